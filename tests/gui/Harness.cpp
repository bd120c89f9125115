/*
 * Builds dialog templates word by word in one growing buffer, and drives windows with system-level
 * input. The mouse and keyboard helpers share one pattern: put the whole gesture into INPUT
 * records, hand them over with Send, then pump until idle so that the caller sees the result. The
 * pump runs on the calling thread, so the windows under test must belong to that thread. The pixel
 * readers force a synchronous repaint first and need no pump.
 */
#include "Harness.h"

#include "framework/Wnd.h"

#include <cstring>

// Writes the fixed header and the variable parts in the order the dialog manager reads them. The
// header is 18 bytes, thus 9 words; its item count starts at zero and Add raises it.
DialogTemplate::DialogTemplate(DWORD dwStyle, short cx, short cy, const wchar_t* pszTitle)
{
    DLGTEMPLATE header = {};
    // DS_SETFONT announces the point size and face name after the title; without it those words
    // would be taken for the first item.
    header.style = dwStyle | DS_SETFONT;
    header.cx = cx;
    header.cy = cy;
    m_data.resize(sizeof(header) / sizeof(WORD));
    std::memcpy(m_data.data(), &header, sizeof(header));
    m_data.push_back(0); // no menu
    m_data.push_back(0); // the dialog class
    AddText(pszTitle);
    m_data.push_back(8); // font size in points
    AddText(L"MS Shell Dlg");
}

void DialogTemplate::AddText(const wchar_t* pszText)
{
    // The text must not be null. An empty one leaves just the terminating zero, which is how a
    // template says "no text".
    for (const wchar_t* p = pszText; *p; ++p)
        m_data.push_back(static_cast<WORD>(*p));
    m_data.push_back(0);
}

// Every item must start on a DWORD boundary. An empty title gives 26 words up to the font name, so
// nothing is added; a title of one letter gives 27, and one zero makes 28.
void DialogTemplate::Align()
{
    if (m_data.size() % 2)
        m_data.push_back(0);
}

// Appends one control after those already there. The buffer may move as it grows, so a pointer
// taken from Get before this call must not be used after it.
void DialogTemplate::Add(const wchar_t* pszClass, WORD nID, DWORD dwStyle, short x, short y, short cx, short cy,
                         const wchar_t* pszText)
{
    Align();
    DLGITEMTEMPLATE item = {};
    item.style = dwStyle | WS_CHILD | WS_VISIBLE;
    item.x = x;
    item.y = y;
    item.cx = cx;
    item.cy = cy;
    item.id = nID;
    static_assert(sizeof(item) % sizeof(WORD) == 0);
    // Kept as an index, because resize may move the data.
    const std::size_t at = m_data.size();
    m_data.resize(at + sizeof(item) / sizeof(WORD));
    std::memcpy(m_data.data() + at, &item, sizeof(item));
    AddText(pszClass);
    AddText(pszText);
    m_data.push_back(0); // no creation data
    reinterpret_cast<DLGTEMPLATE*>(m_data.data())->cdit++;
}

void PumpUntilIdle()
{
    const DWORD start = ::GetTickCount();
    int quiet = 0;
    // Unsigned subtraction keeps the elapsed time right even when the tick count wraps to zero.
    // The limit is tested between passes only.
    while (quiet < 2 && ::GetTickCount() - start < 5000)
    {
        MSG msg;
        // Only looks: the message stays queued for PumpWaitingMessages.
        if (::PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE))
        {
            quiet = 0;
            PumpWaitingMessages();
        }
        else
        {
            // The wait ends early if input arrives, and the next pass then sets the count back to
            // zero.
            ++quiet;
            ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
        }
    }
}

namespace
{
INPUT MouseButton(DWORD flags)
{
    INPUT in = {};
    in.type = INPUT_MOUSE;
    in.mi.dwFlags = flags;
    return in;
}

INPUT Key(WORD vk, bool up)
{
    INPUT in = {};
    in.type = INPUT_KEYBOARD;
    in.ki.wVk = vk;
    in.ki.wScan = static_cast<WORD>(::MapVirtualKeyW(vk, MAPVK_VK_TO_VSC));
    in.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
    switch (vk)
    {
    case VK_DELETE:
    case VK_INSERT:
    case VK_LEFT:
    case VK_RIGHT:
    case VK_UP:
    case VK_DOWN:
    case VK_HOME:
    case VK_END:
    case VK_PRIOR:
    case VK_NEXT:
    case VK_APPS:
        // These keys share scan codes with the numeric keypad; the extended flag tells them apart.
        in.ki.dwFlags |= KEYEVENTF_EXTENDEDKEY;
        break;
    default:
        break;
    }
    return in;
}

// One SendInput call keeps the events together: no other input can slip in between them.
void Send(std::vector<INPUT> inputs)
{
    ::SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
}

void MoveTo(POINT pt)
{
    ::SetCursorPos(pt.x, pt.y);
    // Lets the window handle the move, and any hover effect, before a button goes down.
    PumpUntilIdle();
}
} // namespace

void Click(POINT pt, bool bRight)
{
    MoveTo(pt);
    if (bRight)
        Send({MouseButton(MOUSEEVENTF_RIGHTDOWN), MouseButton(MOUSEEVENTF_RIGHTUP)});
    else
        Send({MouseButton(MOUSEEVENTF_LEFTDOWN), MouseButton(MOUSEEVENTF_LEFTUP)});
    PumpUntilIdle();
}

void DoubleClick(POINT pt)
{
    MoveTo(pt);
    Send({MouseButton(MOUSEEVENTF_LEFTDOWN), MouseButton(MOUSEEVENTF_LEFTUP), MouseButton(MOUSEEVENTF_LEFTDOWN),
          MouseButton(MOUSEEVENTF_LEFTUP)});
    PumpUntilIdle();
}

void Drag(POINT from, POINT to)
{
    MoveTo(from);
    Send({MouseButton(MOUSEEVENTF_LEFTDOWN)});
    PumpUntilIdle();
    // Moves in quarters so that the window sees a real drag and not one jump. From x 10 to 20 the
    // stops are 12, 15, 17 and 20; multiplying before dividing makes the last stop exactly the
    // target.
    for (int step = 1; step <= 4; ++step)
        MoveTo({from.x + (to.x - from.x) * step / 4, from.y + (to.y - from.y) * step / 4});
    Send({MouseButton(MOUSEEVENTF_LEFTUP)});
    PumpUntilIdle();
}

void PressKey(WORD vk, std::vector<WORD> modifiers)
{
    std::vector<INPUT> inputs;
    for (WORD m : modifiers)
        inputs.push_back(Key(m, false));
    inputs.push_back(Key(vk, false));
    inputs.push_back(Key(vk, true));
    // Released in reverse, as nested keys: Ctrl, Shift and A go down, then A, Shift and Ctrl come
    // up.
    for (auto it = modifiers.rbegin(); it != modifiers.rend(); ++it)
        inputs.push_back(Key(*it, true));
    Send(inputs);
    PumpUntilIdle();
}

void TypeText(const std::wstring& text)
{
    std::vector<INPUT> inputs;
    for (wchar_t c : text)
        for (bool up : {false, true})
        {
            INPUT in = {};
            in.type = INPUT_KEYBOARD;
            // With KEYEVENTF_UNICODE the scan code field carries a UTF-16 unit and the virtual key
            // stays zero, so the text does not depend on the keyboard layout.
            in.ki.wScan = c;
            in.ki.dwFlags = KEYEVENTF_UNICODE | (up ? KEYEVENTF_KEYUP : 0);
            inputs.push_back(in);
        }
    Send(inputs);
    PumpUntilIdle();
}

bool SetClipboardText(HWND hOwner, const std::wstring& text)
{
    if (!::OpenClipboard(hOwner))
        return false;
    ::EmptyClipboard();
    // The terminating zero is counted, since CF_UNICODETEXT needs it.
    const std::size_t bytes = (text.size() + 1) * sizeof(wchar_t);
    HGLOBAL hMem = ::GlobalAlloc(GMEM_MOVEABLE, bytes);
    bool ok = false;
    if (hMem)
    {
        std::memcpy(::GlobalLock(hMem), text.c_str(), bytes);
        ::GlobalUnlock(hMem);
        ok = ::SetClipboardData(CF_UNICODETEXT, hMem) != nullptr;
        // On success the system owns the memory and it must not be freed here; after a refusal it
        // is still ours.
        if (!ok)
            ::GlobalFree(hMem);
    }
    ::CloseClipboard();
    return ok;
}

COLORREF PixelAt(HWND hWnd, POINT ptClient)
{
    ::RedrawWindow(hWnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    HDC hdc = ::GetDC(hWnd);
    // A point outside the visible part of the client area gives CLR_INVALID, not a colour.
    const COLORREF color = ::GetPixel(hdc, ptClient.x, ptClient.y);
    ::ReleaseDC(hWnd, hdc);
    return color;
}

bool AnyPixelIs(HWND hWnd, const RECT& rcClient, COLORREF color)
{
    ::RedrawWindow(hWnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    HDC hdc = ::GetDC(hWnd);
    bool found = false;
    // Right and bottom are excluded, so an empty rectangle finds nothing. The scan stops at the
    // first match.
    for (LONG y = rcClient.top; y < rcClient.bottom && !found; ++y)
        for (LONG x = rcClient.left; x < rcClient.right && !found; ++x)
            found = ::GetPixel(hdc, x, y) == color;
    ::ReleaseDC(hWnd, hdc);
    return found;
}
