#include "ui/grid/GridCtrlEditCell.h"

CGridCtrlEditCell::CGridCtrlEditCell(int nItem, int nSubItem, const std::wstring& strInitText)
    : m_nItem(nItem), m_nSubItem(nSubItem), m_strInitText(strInitText)
{
}

BOOL CGridCtrlEditCell::PreTranslateMessage(MSG* pMsg)
{
    // Enter and Escape must not reach the dialog's default-button and cancel handling; Delete and
    // the Ctrl combinations (copy, cut, paste, select) belong to the edit box.
    if (pMsg->message == WM_KEYDOWN &&
        (pMsg->wParam == VK_RETURN || pMsg->wParam == VK_DELETE || pMsg->wParam == VK_ESCAPE ||
         ::GetKeyState(VK_CONTROL) < 0))
    {
        ::TranslateMessage(pMsg);
        ::DispatchMessageW(pMsg);
        return TRUE;
    }
    return CEdit::PreTranslateMessage(pMsg);
}

LRESULT CGridCtrlEditCell::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message)
    {
    case WM_CREATE:
    {
        if (CEdit::WindowProc(message, wParam, lParam) == -1)
            return -1;
        const LRESULT font = ::SendMessageW(GetParent(), WM_GETFONT, 0, 0);
        SendMessage(WM_SETFONT, static_cast<WPARAM>(font), TRUE);
        SetWindowText(m_strInitText);
        SetFocus();
        SetSel(0, -1);
        SendMessage(EM_SCROLLCARET);
        return 0;
    }
    case WM_CHAR:
        if (wParam == VK_ESCAPE || wParam == VK_RETURN)
        {
            // The end itself comes with the loss of the focus (which also deletes this object).
            if (wParam == VK_ESCAPE)
                m_bCancelled = TRUE;
            ::SetFocus(GetParent());
            return 0;
        }
        break;
    case WM_KILLFOCUS:
        return OnKillFocus(wParam, lParam);
    default:
        break;
    }
    return CEdit::WindowProc(message, wParam, lParam);
}

LRESULT CGridCtrlEditCell::OnKillFocus(WPARAM wParam, LPARAM lParam)
{
    const LRESULT result = CEdit::WindowProc(WM_KILLFOCUS, wParam, lParam);
    std::wstring text = GetWindowText();
    const HWND hWnd = m_hWnd;
    const HWND hGrid = GetParent();

    NMLVDISPINFOW info = {};
    info.hdr.hwndFrom = hGrid;
    info.hdr.idFrom = static_cast<UINT_PTR>(GetDlgCtrlID());
    info.hdr.code = LVN_ENDLABELEDITW;
    info.item.mask = LVIF_TEXT;
    info.item.iItem = m_nItem;
    info.item.iSubItem = m_nSubItem;
    info.item.pszText = m_bCancelled ? nullptr : text.data();
    info.item.cchTextMax = static_cast<int>(text.size());
    ::SendMessageW(hGrid, WM_NOTIFY, static_cast<WPARAM>(::GetDlgCtrlID(hGrid)), reinterpret_cast<LPARAM>(&info));

    // The grid's parent may have done anything meanwhile: from here on only the saved handle.
    if (::IsWindow(hWnd))
        ::DestroyWindow(hWnd); // deletes this object
    return result;
}

void CGridCtrlEditCell::PostNcDestroy()
{
    if (m_bOwnsSelf)
        delete this;
}
