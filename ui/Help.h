// The user's guide from the program: F1 in every dialog and in every message box, and "Справка" in
// the main window's system menu, open the guide installed beside the program at the section of that
// window or the entry of that message (ui/HelpTopics.h). Where no guide lies beside the program (a
// build tree), F1 says so in a message box.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

// The system-menu command "Справка" (beside the main window's own IDM_ commands).
constexpr UINT IDM_HELP = 0x0070;

// Opens the guide's file at an anchor (empty: at its start). By default a small page in the user's
// temporary folder that moves on to FILE#ANCHOR, opened with the program the system has for HTML
// (a file opened by the shell loses its #anchor). The window tests note what was asked instead.
using GuideOpener = std::function<void(const std::wstring& file, const std::wstring& anchor)>;
void SetGuideOpener(GuideOpener opener);

// Where the guide is looked for: by default GUIDE_FILE_NAME beside the executable. Empty: back to
// the default.
void SetGuideFile(const std::wstring& file);

// The guide's file when it is there, else empty.
std::wstring InstalledGuide();

// Opens the guide at the anchor, or says that it is not installed. False when it could not be
// opened.
bool ShowHelp(const std::wstring& anchor);

// Binds F1 of every dialog and the Help button of every message box to the guide (the framework's
// hooks). Called once the application's main window starts.
void InstallHelp();
