/*
 * Ties C++ objects to window handles and runs the loop that feeds them messages. Attach stores the
 * object's pointer in a window property and installs StaticWndProc, which looks the object up for
 * each message and calls its virtual WindowProc; the base version passes what it does not handle
 * to the saved procedure. The tie ends on WM_NCDESTROY, or earlier through UnsubclassWindow.
 * RunMessageLoop shows input to the wrappers' PreTranslateMessage before dispatching it.
 * Separately, RuntimeClass records chain themselves into a list that is searched by name.
 */
#include "framework/Wnd.h"

#include <vector>

namespace
{
// The wrapper of a window lives in a window property.
const wchar_t kWrapperProp[] = L"Kordex.CWnd";

const RuntimeClass* g_pFirstClass = nullptr; // constant-initialised: safe before dynamic init

// The wrapper that CreateEx is creating a window for; the creation hook attaches it.
thread_local CWnd* t_pCreating = nullptr;
thread_local HHOOK t_hCreationHook = nullptr;
} // namespace

// Puts the record at the head of the list, so of two records with the same name Find returns the
// one constructed last. Records are never unlinked and must therefore live as long as lookups are
// made.
RuntimeClass::RuntimeClass(const wchar_t* pszName, CWnd* (*pfnCreate)())
    : m_pszName(pszName), m_pfnCreate(pfnCreate), m_pNext(g_pFirstClass)
{
    g_pFirstClass = this;
}

const RuntimeClass* RuntimeClass::Find(const wchar_t* pszName)
{
    for (const RuntimeClass* p = g_pFirstClass; p; p = p->m_pNext)
        if (pszName && wcscmp(p->m_pszName, pszName) == 0)
            return p;
    return nullptr;
}

// A plain view has no saved procedure, so temporaries such as CWnd(hWnd) leave the window as it
// was.
CWnd::~CWnd()
{
    // A wrapper that goes before its window hands the window back to its own procedure.
    if (m_pfnSuper && m_hWnd && ::IsWindow(m_hWnd))
        UnsubclassWindow();
}

CWnd* CWnd::FromHandle(HWND hWnd)
{
    return hWnd ? static_cast<CWnd*>(::GetPropW(hWnd, kWrapperProp)) : nullptr;
}

// The property is set before the procedure is swapped, so StaticWndProc can find the wrapper from
// its first message on. The procedure that was replaced is kept for DefWindowProc and for
// UnsubclassWindow.
void CWnd::Attach(HWND hWnd)
{
    m_hWnd = hWnd;
    ::SetPropW(hWnd, kWrapperProp, this);
    m_pfnSuper = reinterpret_cast<WNDPROC>(
        ::SetWindowLongPtrW(hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&CWnd::StaticWndProc)));
}

// Only forgets the window: StaticWndProc stays installed unless the caller has put the old
// procedure back, as UnsubclassWindow does. Messages that still arrive then find no wrapper and go
// to the system's default procedure.
void CWnd::Detach()
{
    if (m_hWnd)
        ::RemovePropW(m_hWnd, kWrapperProp);
    m_hWnd = nullptr;
    m_pfnSuper = nullptr;
}

BOOL CWnd::SubclassWindow(HWND hWnd)
{
    // Keeps the pairing one to one: this wrapper must be free and the window must have no wrapper
    // yet. A null handle, such as SubclassDlgItem passes for an unknown id, also ends here.
    if (!hWnd || m_hWnd || FromHandle(hWnd))
        return FALSE;
    Attach(hWnd);
    PreSubclassWindow();
    return TRUE;
}

BOOL CWnd::SubclassDlgItem(int nID, HWND hParent)
{
    return SubclassWindow(::GetDlgItem(hParent, nID));
}

HWND CWnd::UnsubclassWindow()
{
    HWND hWnd = m_hWnd;
    // Null for a plain view too, which has nothing to restore.
    if (!hWnd || !m_pfnSuper)
        return nullptr;
    ::SetWindowLongPtrW(hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(m_pfnSuper));
    Detach();
    return hWnd;
}

LRESULT CALLBACK CWnd::CreationHook(int nCode, WPARAM wParam, LPARAM lParam)
{
    // The first window made on this thread after CreateEx armed the hook is the one it asked for
    // (windows made while it is being created come later). Attaching here, before WM_NCCREATE,
    // lets the wrapper see the window's creation messages.
    if (nCode == HCBT_CREATEWND && t_pCreating)
    {
        CWnd* pWnd = t_pCreating;
        // Cleared before attaching, so that child windows made during the creation are not taken
        // for this one. It also keeps an outer CreateEx's hook, reached through CallNextHookEx,
        // from attaching the same window again.
        t_pCreating = nullptr;
        pWnd->Attach(reinterpret_cast<HWND>(wParam));
    }
    return ::CallNextHookEx(t_hCreationHook, nCode, wParam, lParam);
}

BOOL CWnd::CreateEx(DWORD dwExStyle, const wchar_t* pszClass, const wchar_t* pszText, DWORD dwStyle,
                    const RECT& rect, HWND hParent, UINT nID)
{
    if (m_hWnd)
        return FALSE;
    // The values are gathered in a structure so that PreCreateWindow can change them; the window
    // is made from what it leaves. A `rect` of (10, 20, 110, 50) gives position 10, 20 and size
    // 100 by 30.
    CREATESTRUCTW cs = {};
    cs.dwExStyle = dwExStyle;
    cs.lpszClass = pszClass;
    cs.lpszName = pszText;
    cs.style = dwStyle;
    cs.x = rect.left;
    cs.y = rect.top;
    cs.cx = rect.right - rect.left;
    cs.cy = rect.bottom - rect.top;
    cs.hwndParent = hParent;
    // For a child window this field carries the control id; for any other window the system reads
    // it as a menu handle.
    cs.hMenu = reinterpret_cast<HMENU>(static_cast<UINT_PTR>(nID));
    cs.hInstance = ::GetModuleHandleW(nullptr);
    if (!PreCreateWindow(cs))
        return FALSE;

    // Creations can nest, since a window's creation handlers may call CreateEx for its children.
    // The outer values are saved here and put back afterwards. When creation fails, PostNcDestroy
    // may already have deleted this object, so the final test looks at the local `hWnd` before any
    // member.
    CWnd* pOuter = t_pCreating;
    HHOOK hOuterHook = t_hCreationHook;
    t_pCreating = this;
    t_hCreationHook = ::SetWindowsHookExW(WH_CBT, &CWnd::CreationHook, nullptr, ::GetCurrentThreadId());
    HWND hWnd = ::CreateWindowExW(cs.dwExStyle, cs.lpszClass, cs.lpszName, cs.style, cs.x, cs.y, cs.cx,
                                  cs.cy, cs.hwndParent, cs.hMenu, cs.hInstance, cs.lpCreateParams);
    if (t_hCreationHook)
        ::UnhookWindowsHookEx(t_hCreationHook);
    t_pCreating = pOuter;
    t_hCreationHook = hOuterHook;
    // A failed creation has already run WM_NCDESTROY, which let go of the window.
    return hWnd != nullptr && m_hWnd == hWnd;
}

BOOL CWnd::DestroyWindow()
{
    return m_hWnd ? ::DestroyWindow(m_hWnd) : FALSE;
}

LRESULT CWnd::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    if (m_pfnSuper)
        return ::CallWindowProcW(m_pfnSuper, m_hWnd, message, wParam, lParam);
    return ::DefWindowProcW(m_hWnd, message, wParam, lParam);
}

LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    // An unhandled command falls through to the window's own procedure. For example, a `wParam` of
    // 0x000003E9 is id 1001 with code 0.
    if (message == WM_COMMAND &&
        OnCommand(LOWORD(wParam), HIWORD(wParam), reinterpret_cast<HWND>(lParam)))
        return 0;
    if (message == WM_NOTIFY && lParam)
    {
        NMHDR* pHdr = reinterpret_cast<NMHDR*>(lParam);
        LRESULT result = 0;
        if (OnNotify(pHdr->idFrom, pHdr->code, pHdr, &result))
            return result;
    }
    return DefWindowProc(message, wParam, lParam);
}

bool CWnd::OnNotifyReflect(NMHDR*, LRESULT*)
{
    return false;
}

bool CWnd::OnCommand(UINT, UINT, HWND)
{
    return false;
}

bool CWnd::OnNotify(UINT_PTR, UINT, NMHDR*, LRESULT*)
{
    return false;
}

BOOL CWnd::PreTranslateMessage(MSG*)
{
    return FALSE;
}

LRESULT CALLBACK CWnd::StaticWndProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    // Looked up for every message, because the wrapper can be detached while the window lives on.
    CWnd* pWnd = FromHandle(hWnd);
    if (!pWnd)
        return ::DefWindowProcW(hWnd, message, wParam, lParam);

    if (message == WM_NOTIFY && lParam)
    {
        NMHDR* pHdr = reinterpret_cast<NMHDR*>(lParam);
        LRESULT result = 0;
        // The sender's wrapper comes first. If there is none, or it declines, the notification
        // goes on to this window's WindowProc.
        CWnd* pFrom = FromHandle(pHdr->hwndFrom);
        if (pFrom && pFrom->OnNotifyReflect(pHdr, &result))
            return result;
    }

    // Nothing of pWnd may be touched after WindowProc unless the message is WM_NCDESTROY: a handler
    // may destroy the window, and a self-owning wrapper is gone with it.
    const LRESULT result = pWnd->WindowProc(message, wParam, lParam);
    // The property is compared before `pWnd` is used, because a handler may have detached or
    // replaced the wrapper. PostNcDestroy comes last since it may delete the object; only the
    // local result is needed after it.
    if (message == WM_NCDESTROY && FromHandle(hWnd) == pWnd)
    {
        pWnd->Detach();
        pWnd->PostNcDestroy();
    }
    return result;
}

LRESULT CWnd::SendMessage(UINT message, WPARAM wParam, LPARAM lParam) const
{
    return ::SendMessageW(m_hWnd, message, wParam, lParam);
}

BOOL CWnd::PostMessage(UINT message, WPARAM wParam, LPARAM lParam) const
{
    return ::PostMessageW(m_hWnd, message, wParam, lParam);
}

DWORD CWnd::GetStyle() const
{
    return static_cast<DWORD>(::GetWindowLongPtrW(m_hWnd, GWL_STYLE));
}

DWORD CWnd::GetExStyle() const
{
    return static_cast<DWORD>(::GetWindowLongPtrW(m_hWnd, GWL_EXSTYLE));
}

void CWnd::ModifyStyle(DWORD dwRemove, DWORD dwAdd)
{
    const DWORD style = GetStyle();
    // Bits are removed before others are added, so a bit in both masks ends up set. Style 0x6 with
    // 0x2 removed and 0x1 added becomes 0x5.
    const DWORD changed = (style & ~dwRemove) | dwAdd;
    if (changed != style)
        ::SetWindowLongPtrW(m_hWnd, GWL_STYLE, static_cast<LONG_PTR>(changed));
}

int CWnd::GetDlgCtrlID() const
{
    return ::GetDlgCtrlID(m_hWnd);
}

HWND CWnd::GetParent() const
{
    return ::GetParent(m_hWnd);
}

HWND CWnd::GetDlgItem(int nID) const
{
    return ::GetDlgItem(m_hWnd, nID);
}

std::wstring CWnd::GetWindowText() const
{
    const int len = ::GetWindowTextLengthW(m_hWnd);
    if (len <= 0)
        return std::wstring();
    std::vector<wchar_t> buf(static_cast<std::size_t>(len) + 1);
    // The reported length can exceed the real one, so the string is built from the count actually
    // copied. The extra element in the buffer holds the terminating null.
    const int got = ::GetWindowTextW(m_hWnd, buf.data(), len + 1);
    return std::wstring(buf.data(), static_cast<std::size_t>(got > 0 ? got : 0));
}

void CWnd::SetWindowText(const std::wstring& text)
{
    ::SetWindowTextW(m_hWnd, text.c_str());
}

BOOL CWnd::EnableWindow(BOOL bEnable)
{
    return ::EnableWindow(m_hWnd, bEnable);
}

BOOL CWnd::IsWindowEnabled() const
{
    return ::IsWindowEnabled(m_hWnd);
}

BOOL CWnd::ShowWindow(int nCmdShow)
{
    return ::ShowWindow(m_hWnd, nCmdShow);
}

HWND CWnd::SetFocus()
{
    return ::SetFocus(m_hWnd);
}

void CWnd::GetClientRect(RECT* pRect) const
{
    ::GetClientRect(m_hWnd, pRect);
}

void CWnd::GetWindowRect(RECT* pRect) const
{
    ::GetWindowRect(m_hWnd, pRect);
}

void CWnd::ClientToScreen(POINT* pPoint) const
{
    ::ClientToScreen(m_hWnd, pPoint);
}

UINT_PTR CWnd::SetTimer(UINT_PTR nID, UINT nElapse)
{
    return ::SetTimer(m_hWnd, nID, nElapse, nullptr);
}

BOOL CWnd::KillTimer(UINT_PTR nID)
{
    return ::KillTimer(m_hWnd, nID);
}

BOOL CWnd::Invalidate(BOOL bErase)
{
    return ::InvalidateRect(m_hWnd, nullptr, bErase);
}

bool PreTranslateInput(MSG* pMsg)
{
    // Only input needs the walk; everything else is dispatched as it is.
    const bool input = (pMsg->message >= WM_KEYFIRST && pMsg->message <= WM_KEYLAST) ||
                       (pMsg->message >= WM_MOUSEFIRST && pMsg->message <= WM_MOUSELAST);
    if (!input)
        return false;
    // The window with the input is asked first, then its parents; the first wrapper that returns
    // TRUE ends the walk and the message is not dispatched.
    for (HWND hWnd = pMsg->hwnd; hWnd; hWnd = ::GetParent(hWnd))
    {
        CWnd* pWnd = CWnd::FromHandle(hWnd);
        if (pWnd && pWnd->PreTranslateMessage(pMsg))
            return true;
        // If a handler destroyed the window, the style reads as 0 and the walk ends here as well.
        if (!(::GetWindowLongPtrW(hWnd, GWL_STYLE) & WS_CHILD))
            break; // a top-level window: GetParent would give its owner
    }
    return false;
}

bool RunMessageLoop(const std::function<bool()>& keepRunning, bool bUntilIdle, int* pnExitCode)
{
    MSG msg;
    // The condition is tested between messages only. While GetMessageW waits, a change goes
    // unnoticed until another message arrives.
    while (!keepRunning || keepRunning())
    {
        if (bUntilIdle)
        {
            if (!::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
                return true;
        }
        else if (::GetMessageW(&msg, nullptr, 0, 0) == -1)
            return true; // only for a bad window filter, which a null one is not
        // Tested here for both branches: PeekMessageW reports WM_QUIT like any other message, and
        // GetMessageW's return of 0 is not looked at.
        if (msg.message == WM_QUIT)
        {
            if (pnExitCode)
                *pnExitCode = static_cast<int>(msg.wParam);
            return false;
        }
        if (!PreTranslateInput(&msg))
        {
            ::TranslateMessage(&msg);
            ::DispatchMessageW(&msg);
        }
    }
    return true;
}

bool PumpWaitingMessages()
{
    int nExitCode = 0;
    // A quit taken here is posted again with the same code, so that the loop outside ends too.
    // Messages still waiting at that point are left to that loop.
    if (RunMessageLoop(nullptr, true, &nExitCode))
        return true;
    ::PostQuitMessage(nExitCode);
    return false;
}
