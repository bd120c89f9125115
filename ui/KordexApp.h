// CKordexApp: the program's application object. Its start-up runs the main window as a modal dialog;
// the dialog's loop is the program's only loop, and the program ends when the dialog closes.
#pragma once
#include "framework/App.h"

#include <string>

// Restart support asked of the system: restart only (no recovery, no autosave).
constexpr unsigned KORDEX_RESTART_MANAGER_SUPPORT_RESTART = 1;

class CKordexApp : public CWinApp
{
public:
    CKordexApp();
    BOOL InitInstance() override;

    // Settings of the application object; nothing is ever stored under the registry key.
    unsigned m_dwRestartManagerSupportFlags = 0;
    std::wstring m_strRegistryKey;
};
