// CAboutDlg: the program's name with its version (from the executable's own version resource) and
// the maker's two links.
#pragma once
#include "framework/Dialog.h"
#include "platform/TextFormat.h"

#include <string>

// The running executable's file version as the About box shows it, or the empty text when the
// executable has no readable version resource.
std::wstring GetVersionString();

// Formats the control's current text as the format with the arguments and writes the result back.
template <typename... Args>
void FormatDlgItemText(HWND hDlg, int nID, const Args&... args)
{
    HWND hItem = ::GetDlgItem(hDlg, nID);
    if (!hItem)
        return;
    CWnd item(hItem);
    const std::wstring format = item.GetWindowText();
    item.SetWindowText(FormatText(format.c_str(), args...));
}

class CAboutDlg : public CDialog
{
public:
    CAboutDlg();
    BOOL OnInitDialog() override;
};
