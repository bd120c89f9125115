// The application object: a program has one, made as a global object (it registers itself when it is
// constructed). The program's entry point (AppMain.cpp, target kordex_framework_main) runs
// RunApplication, which calls InitInstance; TRUE runs the application's message loop until WM_QUIT,
// FALSE ends the program at once. Either way ExitInstance gives the exit code.
#pragma once

#include "framework/Wnd.h"

#include <functional>
#include <string>

// Restart-manager support flags of an application object: with this one set, InitInstance of the
// base registers the program with the system for a restart after a crash, a hang or an update
// (RegisterApplicationRestart). No recovery, no autosave: nothing else is offered.
constexpr DWORD APP_RESTART_MANAGER_SUPPORT_RESTART = 1;

class CWinApp
{
public:
    CWinApp();
    virtual ~CWinApp();

    CWinApp(const CWinApp&) = delete;
    CWinApp& operator=(const CWinApp&) = delete;

    // The base initialisation: the restart registration above. TRUE.
    virtual BOOL InitInstance();
    virtual int ExitInstance() { return 0; }
    // The message loop of a program that keeps running after InitInstance; returns ExitInstance().
    virtual int Run();

    // The program's settings for the current user, under
    // HKEY_CURRENT_USER\Software\<m_strRegistryKey>\<m_strAppName>\<section>. Without a registry
    // key nothing is kept: reads give the default, writes fail. A value of another type than asked
    // for counts as absent.
    void SetRegistryKey(const std::wstring& key) { m_strRegistryKey = key; }
    int GetProfileInt(const std::wstring& section, const std::wstring& entry, int nDefault) const;
    bool WriteProfileInt(const std::wstring& section, const std::wstring& entry, int nValue) const;
    std::wstring GetProfileString(const std::wstring& section, const std::wstring& entry,
                                  const std::wstring& strDefault = std::wstring()) const;
    bool WriteProfileString(const std::wstring& section, const std::wstring& entry, const std::wstring& value) const;
    // The section's key path below HKEY_CURRENT_USER; empty without a registry key.
    std::wstring ProfileKey(const std::wstring& section) const;

    HINSTANCE m_hInstance = nullptr;
    std::wstring m_strRegistryKey;
    // The program's name: the executable's file name without its extension. Message boxes show it
    // as their caption.
    std::wstring m_strAppName;
    CWnd* m_pMainWnd = nullptr;
    DWORD m_dwRestartManagerSupportFlags = 0;
    bool m_bRestartRegistered = false; // the system took the registration
};

// The program's application object, or null.
CWinApp* GetApp();

// What the entry point does with the application object; returns the exit code (0 without one).
int RunApplication(HINSTANCE hInstance);

// The executable's whole path ("" when Windows cannot say).
std::wstring ProgramPath();
// The executable's file name without directory and extension.
std::wstring ProgramName();

// A message box with the program's name as its caption, owned by the thread's active window. A type
// without an icon gets one: the exclamation mark for OK and OK/Cancel boxes, the question mark for
// Yes/No boxes.
int AppMessageBox(const std::wstring& text, UINT nType = MB_OK);

// What the Help button of a message box (and F1 while it is open) does: told the box's text. While
// a handler is set, every message box of AppMessageBox has that button.
using MessageBoxHelpHandler = std::function<void(const std::wstring& text)>;
void SetMessageBoxHelpHandler(MessageBoxHelpHandler handler);

// The system's text for an error code (GetLastError), without the line break at its end; the code
// in figures when the system has no text for it.
std::wstring SystemErrorText(DWORD dwError);
