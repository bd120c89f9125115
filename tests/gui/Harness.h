// What the window tests share: dialog templates built in memory, real input through SendInput, a
// message pump that runs until the queue stays empty, and pixels read back from a window.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

// A dialog template (DLGTEMPLATE with its items) built in memory, in dialog units.
class DialogTemplate
{
public:
    DialogTemplate(DWORD dwStyle, short cx, short cy, const wchar_t* pszTitle);
    void Add(const wchar_t* pszClass, WORD nID, DWORD dwStyle, short x, short y, short cx, short cy,
             const wchar_t* pszText = L"");
    const DLGTEMPLATE* Get() const { return reinterpret_cast<const DLGTEMPLATE*>(m_data.data()); }

private:
    void AddText(const wchar_t* pszText);
    void Align();
    std::vector<WORD> m_data;
};

// Processes messages until the queue has stayed empty for a moment (two waits of 20 ms without a
// message), at most a few seconds. Input given with SendInput is queued before SendInput returns,
// so after this everything it caused has been handled.
void PumpUntilIdle();

// Mouse input at screen points: the pointer is placed with SetCursorPos (exact pixels), the buttons
// go through SendInput. Both clicks of a double-click go in one SendInput call, so they are never too
// slow for a double-click, however loaded the machine.
void Click(POINT pt, bool bRight = false);
void DoubleClick(POINT pt);
void Drag(POINT from, POINT to);

// Keys through SendInput: one key with modifiers held around it, or text as Unicode characters.
void PressKey(WORD vk, std::vector<WORD> modifiers = {});
void TypeText(const std::wstring& text);

// Puts a text on the clipboard.
bool SetClipboardText(HWND hOwner, const std::wstring& text);

// Repaints a window and reads one pixel of its client area.
COLORREF PixelAt(HWND hWnd, POINT ptClient);
// Whether any pixel of a client rectangle has exactly the colour.
bool AnyPixelIs(HWND hWnd, const RECT& rcClient, COLORREF color);
