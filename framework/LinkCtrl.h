// The link control: a window class of ours (kLinkControlClass, usable in dialog templates) that shows
// its text underlined in the system's link colour, with a hand cursor, and opens its URL through the
// shell (ShellExecuteW) on a click or on Space. The URL is set with CLinkCtrl::SetURL; a link without
// one opens its own text.
#pragma once

#include "framework/Wnd.h"

#include <string>

inline constexpr const wchar_t* kLinkControlClass = L"KordexLink";

// Registers the window class (once per process). Dialogs call it before they make their windows.
void RegisterLinkControlClass();

// Who opens a link's URL. Tests put a function of their own here; null restores the shell.
using LinkOpener = void (*)(const std::wstring& url);
void SetLinkOpener(LinkOpener pfnOpen);

class CLinkCtrl : public CWnd
{
public:
    void SetURL(const std::wstring& url);
    // Makes the control as wide as its text in its font (and a pixel for the focus frame); the
    // height stays.
    void SizeToText();
};
