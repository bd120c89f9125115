/*
 * Logs the notifications that pass between a grid, its header and its parent dialog, and plays the
 * parent's part with replies that a test sets beforehand. Header notifications are logged once the
 * grid has answered them, while the grid's own are logged before the dialog replies. Tests then
 * search the dialog's log by code.
 */
#include "GridHost.h"

LRESULT CSpyGrid::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    const LRESULT result = CGridCtrl::WindowProc(message, wParam, lParam);
    if (message == WM_NOTIFY)
    {
        const NMHDR* pHdr = reinterpret_cast<const NMHDR*>(lParam);
        switch (pHdr->code)
        {
        case HDN_BEGINTRACKA:
        case HDN_BEGINTRACKW:
        case HDN_ENDTRACKA:
        case HDN_ENDTRACKW:
        case HDN_ENDDRAG:
            // The ANSI and Unicode header structures agree up to iItem, so one cast serves both
            // sets of codes.
            m_headerNotes.push_back({pHdr->code, reinterpret_cast<const NMHEADERW*>(lParam)->iItem, result});
            break;
        default:
            break;
        }
    }
    return result;
}

int CGridHostDlg::Count(UINT code) const
{
    int n = 0;
    for (const Note& note : m_notes)
        n += note.code == code;
    return n;
}

// The pointer goes into m_notes, so a later push_back or clear can invalidate it.
const Note* CGridHostDlg::Last(UINT code) const
{
    for (auto it = m_notes.rbegin(); it != m_notes.rend(); ++it)
        if (it->code == code)
            return &*it;
    return nullptr;
}

BOOL CGridHostDlg::OnInitDialog()
{
    // Goes to the raw control because m_grid is not bound yet. The zero mask replaces all extended
    // styles.
    if (m_dwExStyleBeforeAttach)
        ::SendMessageW(GetDlgItem(IDC_GRID), LVM_SETEXTENDEDLISTVIEWSTYLE, 0, m_dwExStyleBeforeAttach);
    return CDialog::OnInitDialog();
}

void CGridHostDlg::DoDataExchange(CDataExchange* pDX)
{
    DDX_Control(pDX, IDC_GRID, m_grid);
}

LRESULT CGridHostDlg::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_SYSCOMMAND && (wParam & 0xFFF0) == SC_KEYMENU)
        return 0; // Shift+F10 must not put the test dialog into menu mode
    if (message != WM_NOTIFY)
        return CDialog::WindowProc(message, wParam, lParam);
    const NMHDR* pHdr = reinterpret_cast<const NMHDR*>(lParam);
    // Before binding, m_hWnd is null and would match a null sender.
    if (pHdr->hwndFrom != m_grid.m_hWnd || !m_grid.m_hWnd)
        return CDialog::WindowProc(message, wParam, lParam);

    Note note = {pHdr->code, 0, 0, 0};
    if (pHdr->code == GRIDN_DBLCLK)
    {
        NMGRIDDBLCLK* pDbl = reinterpret_cast<NMGRIDDBLCLK*>(lParam);
        note.first = pDbl->pActivate->iItem;
        note.second = pDbl->pActivate->iSubItem;
        m_notes.push_back(note);
        // The callback gets the writable structure, so it can set *pResult; m_answers is not
        // consulted for this code.
        if (m_onDblClk)
            m_onDblClk(pDbl);
        return 0;
    }
    if (pHdr->code >= GRIDN_ENDEDIT && pHdr->code <= GRIDN_ENDRESIZE)
    {
        const NMGRID* pGrid = reinterpret_cast<const NMGRID*>(lParam);
        note.first = pGrid->nFirst;
        note.second = pGrid->nSecond;
    }
    else if (pHdr->code == LVN_ITEMCHANGED)
    {
        const NMLISTVIEW* pList = reinterpret_cast<const NMLISTVIEW*>(lParam);
        note.first = pList->iItem;
        note.second = static_cast<int>(pList->uNewState);
        note.third = static_cast<int>(pList->uOldState);
    }
    m_notes.push_back(note);
    if (pHdr->code == GRIDN_SORT)
    {
        // Replies by column: with {0, GRIDSORT_NUMBER} set, column 0 gets that kind and an
        // unlisted column gets 0.
        const auto it = m_sortKinds.find(note.first);
        return it == m_sortKinds.end() ? 0 : it->second;
    }
    const auto it = m_answers.find(pHdr->code);
    return it == m_answers.end() ? 0 : it->second;
}
