/*
 * Implements a link as a window class with its own procedure, plus a thin wrapper that talks to it
 * by messages. LinkWndProc creates a LinkState in WM_NCCREATE, keeps its pointer in GWLP_USERDATA
 * and frees it in WM_NCDESTROY; painting, fonts and clicks all work from that state. A completed
 * click or a released Space key leads to OpenLink, which calls the opener shared by all links, or
 * the shell when none is set. The class must be registered before a link window can be made.
 */
#include "framework/LinkCtrl.h"

#include <shellapi.h>

namespace
{
// Private message of the class: lParam is the URL (copied).
const UINT LNKM_SETURL = WM_USER + 1;

LinkOpener g_pfnOpen = nullptr;

// One per link window. `hFont` is only borrowed and is never deleted here, while `hUnderline` is
// deleted when the font changes and when the window goes.
struct LinkState
{
    std::wstring url;
    HFONT hFont = nullptr;      // the font given with WM_SETFONT (not ours)
    HFONT hUnderline = nullptr; // its underlined copy (ours)
    bool bPressed = false;
};

LinkState* StateOf(HWND hWnd)
{
    return reinterpret_cast<LinkState*>(::GetWindowLongPtrW(hWnd, GWLP_USERDATA));
}

void OpenLink(HWND hWnd, const LinkState* pState)
{
    // A copy, so that the string handed to the opener stays valid even if the opener gives the
    // link another URL or destroys its window.
    std::wstring url = pState->url;
    if (url.empty())
        url = CWnd(hWnd).GetWindowText();
    if (url.empty())
        return;
    if (g_pfnOpen)
        g_pfnOpen(url);
    else
        ::ShellExecuteW(hWnd, L"open", url.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

// Replaces the underlined copy, built from the stock GUI font when `hFont` is null. If the font
// cannot be read, `hUnderline` stays null and Paint draws with the device context's own font.
// `hFont` is stored as given, so WM_GETFONT returns null for a link that was given none.
void SetLinkFont(LinkState* pState, HFONT hFont)
{
    if (pState->hUnderline)
        ::DeleteObject(pState->hUnderline);
    pState->hUnderline = nullptr;
    pState->hFont = hFont;
    LOGFONTW lf = {};
    HGDIOBJ hBase = hFont ? static_cast<HGDIOBJ>(hFont) : ::GetStockObject(DEFAULT_GUI_FONT);
    if (::GetObjectW(hBase, sizeof(lf), &lf))
    {
        lf.lfUnderline = TRUE;
        pState->hUnderline = ::CreateFontIndirectW(&lf);
    }
}

void Paint(HWND hWnd, LinkState* pState)
{
    PAINTSTRUCT ps;
    HDC hdc = ::BeginPaint(hWnd, &ps);
    RECT rc;
    ::GetClientRect(hWnd, &rc);
    // The parent's background, as for a static text.
    HBRUSH hBrush = reinterpret_cast<HBRUSH>(
        ::SendMessageW(::GetParent(hWnd), WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(hdc), reinterpret_cast<LPARAM>(hWnd)));
    ::FillRect(hdc, &rc, hBrush ? hBrush : ::GetSysColorBrush(COLOR_BTNFACE));
    HGDIOBJ hOld = pState->hUnderline ? ::SelectObject(hdc, pState->hUnderline) : nullptr;
    ::SetBkMode(hdc, TRANSPARENT);
    ::SetTextColor(hdc, ::GetSysColor(::IsWindowEnabled(hWnd) ? COLOR_HOTLIGHT : COLOR_GRAYTEXT));
    const std::wstring text = CWnd(hWnd).GetWindowText();
    RECT rcText = rc;
    ::DrawTextW(hdc, text.c_str(), static_cast<int>(text.size()), &rcText, DT_LEFT | DT_SINGLELINE | DT_NOPREFIX);
    // DT_CALCRECT draws nothing but shrinks `rcText` to the text, so the focus frame surrounds the
    // words and not the whole control.
    if (::GetFocus() == hWnd)
    {
        ::DrawTextW(hdc, text.c_str(), static_cast<int>(text.size()), &rcText,
                    DT_LEFT | DT_SINGLELINE | DT_NOPREFIX | DT_CALCRECT);
        ::DrawFocusRect(hdc, &rcText);
    }
    // The font has to leave the device context before SetLinkFont can delete it.
    if (hOld)
        ::SelectObject(hdc, hOld);
    ::EndPaint(hWnd, &ps);
}

LRESULT CALLBACK LinkWndProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    LinkState* pState = StateOf(hWnd);
    switch (message)
    {
    case WM_NCCREATE:
        pState = new LinkState;
        ::SetWindowLongPtrW(hWnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(pState));
        // Gives the link an underlined font even if no WM_SETFONT ever arrives.
        SetLinkFont(pState, nullptr);
        break;
    case WM_NCDESTROY:
        if (pState)
        {
            if (pState->hUnderline)
                ::DeleteObject(pState->hUnderline);
            delete pState;
            ::SetWindowLongPtrW(hWnd, GWLP_USERDATA, 0);
        }
        break;
    default:
        // Messages can arrive before WM_NCCREATE has made the state; they get default processing.
        if (!pState)
            break;
        switch (message)
        {
        case LNKM_SETURL:
            // The text is copied during the call, so the sender's buffer need not outlive the
            // message. A null pointer clears the URL.
            pState->url = lParam ? reinterpret_cast<const wchar_t*>(lParam) : L"";
            return 0;
        case WM_SETFONT:
            SetLinkFont(pState, reinterpret_cast<HFONT>(wParam));
            if (LOWORD(lParam))
                ::InvalidateRect(hWnd, nullptr, TRUE);
            return 0;
        case WM_GETFONT:
            return reinterpret_cast<LRESULT>(pState->hFont);
        case WM_SETTEXT:
        {
            // The default procedure stores the new text, so it runs before the repaint is
            // requested.
            const LRESULT result = ::DefWindowProcW(hWnd, message, wParam, lParam);
            ::InvalidateRect(hWnd, nullptr, TRUE);
            return result;
        }
        case WM_ERASEBKGND:
            return 1; // WM_PAINT fills the background
        case WM_PAINT:
            Paint(hWnd, pState);
            return 0;
        case WM_SETFOCUS:
        case WM_KILLFOCUS:
        case WM_ENABLE:
            ::InvalidateRect(hWnd, nullptr, TRUE);
            return 0;
        case WM_SETCURSOR:
            ::SetCursor(::LoadCursorW(nullptr, IDC_HAND));
            return TRUE;
        case WM_GETDLGCODE:
            return DLGC_BUTTON;
        case WM_LBUTTONDOWN:
            ::SetFocus(hWnd);
            ::SetCapture(hWnd);
            pState->bPressed = true;
            return 0;
        case WM_LBUTTONUP:
        {
            // Read before ReleaseCapture, because that sends WM_CAPTURECHANGED, which clears the
            // flag.
            const bool bPressed = pState->bPressed;
            pState->bPressed = false;
            if (::GetCapture() == hWnd)
                ::ReleaseCapture();
            RECT rc;
            ::GetClientRect(hWnd, &rc);
            // With the mouse captured, the release can fall left of or above the window, so the
            // coordinates are signed: 0xFFFB means -5, not 65531.
            const POINT pt = {static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
            // Only a press and a release both on the link open it. The opener may destroy the
            // window and with it `pState`, so nothing reads the state afterwards.
            if (bPressed && ::PtInRect(&rc, pt))
                OpenLink(hWnd, pState);
            return 0;
        }
        // Losing the capture to another window abandons the press, so a later release opens
        // nothing.
        case WM_CAPTURECHANGED:
            pState->bPressed = false;
            return 0;
        case WM_KEYUP:
            if (wParam == VK_SPACE)
            {
                OpenLink(hWnd, pState);
                return 0;
            }
            break;
        default:
            break;
        }
        break;
    }
    return ::DefWindowProcW(hWnd, message, wParam, lParam);
}
} // namespace

void RegisterLinkControlClass()
{
    static bool registered = false;
    if (registered)
        return;
    WNDCLASSEXW wc = {};
    wc.cbSize = sizeof(wc);
    wc.style = CS_GLOBALCLASS | CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = &LinkWndProc;
    wc.hInstance = ::GetModuleHandleW(nullptr);
    wc.hCursor = ::LoadCursorW(nullptr, IDC_HAND);
    wc.lpszClassName = kLinkControlClass;
    // A class that already exists counts as success. After any other failure the flag stays false
    // and the next call tries again.
    registered = ::RegisterClassExW(&wc) != 0 || ::GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

void SetLinkOpener(LinkOpener pfnOpen)
{
    g_pfnOpen = pfnOpen;
}

void CLinkCtrl::SetURL(const std::wstring& url)
{
    // SendMessage returns only after the control has copied the string. The number is private to
    // this class, so the wrapper must hold a link window.
    SendMessage(LNKM_SETURL, 0, reinterpret_cast<LPARAM>(url.c_str()));
}

void CLinkCtrl::SizeToText()
{
    if (!m_hWnd)
        return;
    const std::wstring text = GetWindowText();
    HDC hdc = ::GetDC(m_hWnd);
    if (!hdc)
        return;
    // The underlined font the control paints with is as wide as the font it was given.
    HFONT hFont = reinterpret_cast<HFONT>(SendMessage(WM_GETFONT));
    HGDIOBJ hOld = ::SelectObject(hdc, hFont ? static_cast<HGDIOBJ>(hFont) : ::GetStockObject(DEFAULT_GUI_FONT));
    RECT rcText = {0, 0, 0, 0};
    ::DrawTextW(hdc, text.c_str(), static_cast<int>(text.size()), &rcText, DT_LEFT | DT_SINGLELINE | DT_NOPREFIX | DT_CALCRECT);
    ::SelectObject(hdc, hOld);
    ::ReleaseDC(m_hWnd, hdc);
    RECT rc;
    GetWindowRect(&rc);
    // The window's width beyond its client area. With a window 104 wide, a client area of 100 and
    // a text of 57, the new width is 57 + 1 + 4 = 62.
    const int border = (rc.right - rc.left) - [&] { RECT c; GetClientRect(&c); return c.right; }();
    ::SetWindowPos(m_hWnd, nullptr, 0, 0, rcText.right + 1 + border, rc.bottom - rc.top,
                   SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}
