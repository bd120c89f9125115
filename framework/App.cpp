/*
 * Holds the program's one application object and the services around it: start-up, per-user
 * settings in the registry, the program's path and name, and message boxes. RunApplication takes
 * the object that registered itself on construction, initialises it and, if that succeeds, runs
 * its message loop. The settings methods build their key with ProfileKey and treat an empty key as
 * a failure. AppMessageBox shows a plain system box until a help handler is set; after that a
 * thread hook finds the box's window and subclasses it, so that its help requests reach the
 * handler.
 */
#include "framework/App.h"

#include "platform/TextFormat.h"

#include <commctrl.h>

#include <cwchar>
#include <vector>

namespace
{
// The object constructed last wins; its destructor clears the pointer only if it still points to
// that object.
CWinApp* g_pApp = nullptr;
MessageBoxHelpHandler g_boxHelp;

// A message box being opened with a Help button: the hook that finds its window, and its text.
struct BoxCall
{
    // Non-null while the box's window is still awaited. The hook clears it once the window is
    // found, which also tells AppMessageBox that nothing is left to unhook.
    HHOOK hHook = nullptr;
    const std::wstring* pText = nullptr;
};
// A hook procedure gets no user data, so the call in progress is reached through this pointer, one
// per thread like the hook itself.
thread_local BoxCall* t_pBoxCall = nullptr;

// The box's window takes its Help button and F1 (WM_HELP, passed from the focused button on to
// the box) itself, so that both open the help the same way on every system.
LRESULT CALLBACK MessageBoxHelpProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR refData)
{
    const bool bHelp = message == WM_HELP || (message == WM_COMMAND && LOWORD(wParam) == IDHELP);
    if (bHelp && g_boxHelp)
    {
        // refData points to the string passed to AppMessageBox, which stays alive because
        // MessageBoxW does not return before the box is closed.
        g_boxHelp(*reinterpret_cast<const std::wstring*>(refData));
        return message == WM_HELP ? TRUE : 0;
    }
    // The subclass is removed on the last message a window receives; the message itself still goes
    // on to the default handling below.
    if (message == WM_NCDESTROY)
        ::RemoveWindowSubclass(hWnd, &MessageBoxHelpProc, 1);
    return ::DefSubclassProc(hWnd, message, wParam, lParam);
}

// The first dialog window made on this thread after the hook was set is the box.
LRESULT CALLBACK MessageBoxHook(int nCode, WPARAM wParam, LPARAM lParam)
{
    BoxCall* pCall = t_pBoxCall;
    if (nCode == HCBT_CREATEWND && pCall && pCall->hHook)
    {
        HWND hWnd = reinterpret_cast<HWND>(wParam);
        wchar_t cls[16] = {};
        ::GetClassNameW(hWnd, cls, 16);
        // "#32770" is the system's window class for dialogs, message boxes included. Longer class
        // names are cut to 15 characters and cannot match by accident.
        if (std::wcscmp(cls, L"#32770") == 0)
        {
            ::SetWindowSubclass(hWnd, &MessageBoxHelpProc, 1, reinterpret_cast<DWORD_PTR>(pCall->pText));
            // The handle is copied and cleared first, so a dialog created later on this thread is
            // not taken for the box and AppMessageBox does not unhook a second time.
            const HHOOK hHook = pCall->hHook;
            pCall->hHook = nullptr;
            const LRESULT result = ::CallNextHookEx(hHook, nCode, wParam, lParam);
            ::UnhookWindowsHookEx(hHook);
            return result;
        }
    }
    return ::CallNextHookEx(nullptr, nCode, wParam, lParam);
}
} // namespace

void SetMessageBoxHelpHandler(MessageBoxHelpHandler handler)
{
    g_boxHelp = std::move(handler);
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

// A refused registration only leaves m_bRestartRegistered false; the start goes on.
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

// With registry key "Acme", program name "Tool" and section "View" the result is
// Software\Acme\Tool\View. The empty result is the signal by which the four settings methods skip
// the registry.
std::wstring CWinApp::ProfileKey(const std::wstring& section) const
{
    if (m_strRegistryKey.empty())
        return {};
    return L"Software\\" + m_strRegistryKey + L"\\" + m_strAppName + L"\\" + section;
}

int CWinApp::GetProfileInt(const std::wstring& section, const std::wstring& entry, int nDefault) const
{
    const std::wstring key = ProfileKey(section);
    DWORD value = 0;
    DWORD size = sizeof(value);
    if (key.empty() || ::RegGetValueW(HKEY_CURRENT_USER, key.c_str(), entry.c_str(), RRF_RT_REG_DWORD, nullptr, &value,
                                      &size) != ERROR_SUCCESS)
        return nDefault;
    return static_cast<int>(value);
}

bool CWinApp::WriteProfileInt(const std::wstring& section, const std::wstring& entry, int nValue) const
{
    const std::wstring key = ProfileKey(section);
    // Negative numbers survive the unsigned storage: -1 is written as 0xFFFFFFFF and GetProfileInt
    // casts it back to -1.
    const DWORD value = static_cast<DWORD>(nValue);
    return !key.empty() && ::RegSetKeyValueW(HKEY_CURRENT_USER, key.c_str(), entry.c_str(), REG_DWORD, &value,
                                             sizeof(value)) == ERROR_SUCCESS;
}

std::wstring CWinApp::GetProfileString(const std::wstring& section, const std::wstring& entry,
                                       const std::wstring& strDefault) const
{
    const std::wstring key = ProfileKey(section);
    DWORD size = 0;
    // The first query passes no buffer and only asks for the size, which is in bytes, as is the
    // limit.
    if (key.empty() ||
        ::RegGetValueW(HKEY_CURRENT_USER, key.c_str(), entry.c_str(), RRF_RT_REG_SZ, nullptr, nullptr, &size) != ERROR_SUCCESS ||
        size > 64 * 1024) // no setting of ours is that long
        return strDefault;
    // Bytes become characters, with one spare that stays zero: 8 bytes, "abc" with its terminator,
    // give 4 + 1 = 5 characters.
    std::vector<wchar_t> text(size / sizeof(wchar_t) + 1, L'\0');
    size = static_cast<DWORD>(text.size() * sizeof(wchar_t));
    // The value may have changed between the two queries; if it no longer fits, this one fails and
    // the default is returned.
    if (::RegGetValueW(HKEY_CURRENT_USER, key.c_str(), entry.c_str(), RRF_RT_REG_SZ, nullptr, text.data(), &size) !=
        ERROR_SUCCESS)
        return strDefault;
    return text.data();
}

bool CWinApp::WriteProfileString(const std::wstring& section, const std::wstring& entry, const std::wstring& value) const
{
    const std::wstring key = ProfileKey(section);
    return !key.empty() &&
           ::RegSetKeyValueW(HKEY_CURRENT_USER, key.c_str(), entry.c_str(), REG_SZ, value.c_str(),
                             static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
}

CWinApp* GetApp()
{
    return g_pApp;
}

// InitInstance runs after m_hInstance is set, so an override can use it. When it returns FALSE,
// Run is skipped and ExitInstance is called from here.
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

std::wstring ProgramPath()
{
    std::vector<wchar_t> path(MAX_PATH);
    for (;;)
    {
        const DWORD len = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (len == 0)
            return std::wstring();
        // A cut-off path is reported as the full buffer size, so only a smaller length proves that
        // the path is whole; otherwise the buffer doubles and the call is repeated.
        if (len < path.size())
            return std::wstring(path.data(), len);
        path.resize(path.size() * 2);
    }
}

std::wstring ProgramName()
{
    std::wstring name = ProgramPath();
    const std::size_t slash = name.find_last_of(L"\\/");
    if (slash != std::wstring::npos)
        name.erase(0, slash + 1);
    const std::size_t dot = name.rfind(L'.');
    // Only the last extension goes: "tool.v2.exe" becomes "tool.v2". A name whose only dot comes
    // first is kept whole, as it would otherwise end up empty.
    if (dot != std::wstring::npos && dot > 0)
        name.erase(dot);
    return name;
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
        // The button set is a number within the type's low bits, not separate flags, so it is
        // masked out and compared as a whole.
        const UINT buttons = nType & MB_TYPEMASK;
        nType |= (buttons == MB_YESNO || buttons == MB_YESNOCANCEL) ? MB_ICONQUESTION : MB_ICONEXCLAMATION;
    }
    if (!g_boxHelp)
        return ::MessageBoxW(hOwner, text.c_str(), caption.c_str(), nType);
    BoxCall call;
    call.pText = &text;
    // Boxes can nest, for instance when the help handler opens one itself; the outer call's
    // pointer is put back once this box is closed.
    BoxCall* pOuter = t_pBoxCall;
    t_pBoxCall = &call;
    call.hHook = ::SetWindowsHookExW(WH_CBT, &MessageBoxHook, nullptr, ::GetCurrentThreadId());
    const int result = ::MessageBoxW(hOwner, text.c_str(), caption.c_str(), nType | MB_HELP);
    // Still set only if the hook never saw a dialog window being created, as when the box could
    // not be made.
    if (call.hHook)
        ::UnhookWindowsHookEx(call.hHook);
    t_pBoxCall = pOuter;
    return result;
}

std::wstring SystemErrorText(DWORD dwError)
{
    std::wstring text = SystemMessage(dwError);
    if (text.empty())
        text = FormatText(L"%u", static_cast<unsigned>(dwError));
    return text;
}
