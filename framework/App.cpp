#include "framework/App.h"

#include "platform/TextFormat.h"

#include <vector>

namespace
{
CWinApp* g_pApp = nullptr;
}

CWinApp::CWinApp() : m_strAppName(ProgramName())
{
    g_pApp = this;
}

CWinApp::~CWinApp()
{
    if (g_pApp == this)
        g_pApp = nullptr;
}

BOOL CWinApp::InitInstance()
{
    // Restarted with no arguments of its own: the program starts as from its shortcut.
    if (m_dwRestartManagerSupportFlags & APP_RESTART_MANAGER_SUPPORT_RESTART)
        m_bRestartRegistered = SUCCEEDED(::RegisterApplicationRestart(nullptr, 0));
    return TRUE;
}

int CWinApp::Run()
{
    RunMessageLoop(nullptr, false); // until WM_QUIT, which ends the program here
    return ExitInstance();
}

CWinApp* GetApp()
{
    return g_pApp;
}

int RunApplication(HINSTANCE hInstance)
{
    CWinApp* pApp = GetApp();
    if (!pApp)
        return 0;
    pApp->m_hInstance = hInstance;
    if (!pApp->InitInstance())
        return pApp->ExitInstance();
    return pApp->Run();
}

std::wstring ProgramName()
{
    std::vector<wchar_t> path(MAX_PATH);
    for (;;)
    {
        const DWORD len = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (len == 0)
            return std::wstring();
        if (len < path.size())
        {
            std::wstring name(path.data(), len);
            const std::size_t slash = name.find_last_of(L"\\/");
            if (slash != std::wstring::npos)
                name.erase(0, slash + 1);
            const std::size_t dot = name.rfind(L'.');
            if (dot != std::wstring::npos && dot > 0)
                name.erase(dot);
            return name;
        }
        path.resize(path.size() * 2);
    }
}

int AppMessageBox(const std::wstring& text, UINT nType)
{
    CWinApp* pApp = GetApp();
    HWND hOwner = ::GetActiveWindow();
    if (!hOwner && pApp && pApp->m_pMainWnd)
        hOwner = pApp->m_pMainWnd->m_hWnd;
    const std::wstring caption = pApp ? pApp->m_strAppName : ProgramName();
    if ((nType & MB_ICONMASK) == 0)
    {
        const UINT buttons = nType & MB_TYPEMASK;
        nType |= (buttons == MB_YESNO || buttons == MB_YESNOCANCEL) ? MB_ICONQUESTION : MB_ICONEXCLAMATION;
    }
    return ::MessageBoxW(hOwner, text.c_str(), caption.c_str(), nType);
}

std::wstring SystemErrorText(DWORD dwError)
{
    std::wstring text = SystemMessage(dwError);
    if (text.empty())
        text = FormatText(L"%u", static_cast<unsigned>(dwError));
    return text;
}
