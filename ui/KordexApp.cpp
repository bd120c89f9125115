#include "ui/KordexApp.h"

#include "ui/KordexDlg.h"

#include <commctrl.h>

CKordexApp::CKordexApp()
{
    m_dwRestartManagerSupportFlags = APP_RESTART_MANAGER_SUPPORT_RESTART; // restart only
}

BOOL CKordexApp::InitInstance()
{
    INITCOMMONCONTROLSEX icc = {};
    icc.dwSize = sizeof(icc);
    icc.dwICC = ICC_WIN95_CLASSES;
    ::InitCommonControlsEx(&icc);

    CWinApp::InitInstance(); // registers the program for restart
    // Our framework has no control container, shell manager, visual manager or control bars to
    // set up here or release below: the program's windows are plain dialogs and common controls,
    // which follow the system's theme through the manifest.
    // The window's settings (README, Decisions) go under the program's own key.
    SetRegistryKey(L"Kordex");

    {
        CKordexDlg dlg;
        m_pMainWnd = &dlg;
        dlg.DoModal(); // whatever ends the dialog ends the program
        m_pMainWnd = nullptr;
    } // the main window's destructor stops the link worker and closes the port

    // No message loop of the application's own.
    return FALSE;
}
