// A program built on the framework's entry point: the application object registers itself, gets the
// program's name and instance, and InitInstance decides whether the message loop runs. The exit
// code tells ctest whether all held: 0 yes, 3 no.
#include "framework/App.h"

#include <cwchar>

namespace
{
class CProbeApp : public CWinApp
{
public:
    BOOL InitInstance() override
    {
        m_bInitOk = GetApp() == this && m_strAppName == L"kordex_tests_gui_app" &&
                    m_hInstance == ::GetModuleHandleW(nullptr);
        if (std::wcsstr(::GetCommandLineW(), L"--run-loop"))
        {
            // The loop runs and ends with WM_QUIT; its message is left in the queue for it.
            m_bLoop = true;
            ::PostQuitMessage(0);
            return TRUE;
        }
        return FALSE;
    }
    int ExitInstance() override
    {
        MSG msg;
        const bool queueEmpty = !::PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_NOREMOVE);
        return m_bInitOk && (!m_bLoop || queueEmpty) ? 0 : 3;
    }

private:
    bool m_bInitOk = false;
    bool m_bLoop = false;
};

CProbeApp theApp;
} // namespace
