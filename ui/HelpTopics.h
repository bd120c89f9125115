// Where the user's guide explains what the program shows: the anchor of each window's section and
// of each message's entry. Portable, so that the guide's tests can check that every anchor the
// program opens is in the guide.
#pragma once

#include <string>
#include <vector>

// The guide's file, installed beside the programs (kordex.exe, kordex-cli.exe) and, on Debian,
// under /usr/share/doc/kordex/.
inline constexpr wchar_t GUIDE_FILE_NAME[] = L"kordex-guide.html";

// The anchor of a dialog's section by its template id (res/AppIds.h); the guide's start (empty)
// for a dialog without one.
std::wstring HelpAnchorOfDialog(unsigned nIDTemplate);

// The anchor of the entry that explains a message box's text: "msg-<id>" of the string-table text
// it was made from (its fixed parts found in order, the first at the start of the box's text; the
// longest such match wins), or the entry of one of the fixed texts of res/Messages.h; "messages",
// the list of all, when none fits.
std::wstring HelpAnchorOfMessage(const std::wstring& text);

// Every anchor the program may open besides "msg-<id>" of the string table: the windows' sections,
// the fixed texts' entries and "messages".
std::vector<std::wstring> FixedHelpAnchors();
