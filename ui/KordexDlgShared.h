// What the rooms of the main window share: the local time of a read, a file written whole, and the
// standard open and save dialogs. Only the files of CKordexDlg include this.
#pragma once

#include <windows.h>

#include <string>

// The local time now, as the table's saved copy names the read.
std::wstring LocalTimeNow();

// Writes the bytes to a temporary file beside the target and moves it over the target only when
// all of them are on the disk, so a failure leaves any earlier file as it was. 0 or the error.
DWORD WriteFileWhole(const std::wstring& path, const std::string& bytes);

// The standard open or save dialog for one kind of file (then all files), `path` proposed and, on
// OK, the chosen one. False when cancelled.
bool RunFileDialog(HWND hOwner, bool bSave, std::wstring& path, unsigned nFilterId, const wchar_t* pattern,
                   const wchar_t* ext, const wchar_t* initialDir);
