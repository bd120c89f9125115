/*
 * Runs a report list view whose rows may carry colour records and whose user actions become
 * questions to the parent window. Window messages enter through WindowProc, the header's
 * notifications through OnNotify and the list's own through OnNotifyReflect; these hand the work
 * to the handlers, which mostly ask through SendGridNotify and act on the number that comes back.
 * A row's item data is either 0 or a pointer to a heap record, and painting, recolouring and
 * deletion all rely on that. Sorting passes its column, kind and direction to the comparison
 * callback through members, so they are set before the sort starts.
 */
#include "ui/grid/GridCtrl.h"

#include "framework/Dpi.h"
#include "platform/Platform.h"
#include "ui/grid/GridCtrlEditCell.h"

#include <atomic>
#include <string>

namespace
{
// Atomic, so that the count stays right even if records are made and freed on different threads.
std::atomic<long> g_nLiveRecords{0};

// Styles the grid gives a list-view window that it is attached to.
const DWORD kAttachedExStyle = LVS_EX_GRIDLINES | LVS_EX_FULLROWSELECT | LVS_EX_INFOTIP;
} // namespace

void* GridRowColors::operator new(std::size_t size)
{
    // The allocation comes before the count: if it throws, no record is counted.
    void* p = ::operator new(size);
    ++g_nLiveRecords;
    return p;
}

void GridRowColors::operator delete(void* p)
{
    // Deleting null must leave the count alone. It can happen here, because a row without colours
    // reaches the delete in OnNotifyReflect with an lParam of 0.
    if (!p)
        return;
    --g_nLiveRecords;
    ::operator delete(p);
}

long GridRowColors::LiveCount()
{
    return g_nLiveRecords.load();
}

const RuntimeClass CGridCtrl::s_class(L"CGridCtrl", []() -> CWnd* { return new CGridCtrl; });

BOOL CGridCtrl::Create(DWORD dwStyle, const RECT& rect, HWND hParent, UINT nID)
{
    return CreateEx(0, WC_LISTVIEWW, L"", dwStyle, rect, hParent, nID);
}

void CGridCtrl::PreSubclassWindow()
{
    ModifyStyle(0, LVS_REPORT);
    SetExtendedStyle(kAttachedExStyle);
}

BOOL CGridCtrl::PreCreateWindow(CREATESTRUCTW& cs)
{
    cs.style |= LVS_REPORT;
    return TRUE;
}

int CGridCtrl::InsertColumn(int nCol, UINT nIDHeading, int nWidth)
{
    const std::wstring heading = LoadText(nIDHeading);
    return CListCtrl::InsertColumn(nCol, heading.c_str(), LVCFMT_LEFT, nWidth);
}

// Returns FALSE for a row outside the list or when the list does not take the new record. A row
// that already has a record is recoloured in place, so it never has more than one and no pointer
// is lost.
BOOL CGridCtrl::SetRowColors(int nItem, COLORREF crText, COLORREF crBack)
{
    if (nItem < 0 || nItem >= GetItemCount())
        return FALSE;
    if (const DWORD_PTR data = GetItemData(nItem))
    {
        GridRowColors* pColors = reinterpret_cast<GridRowColors*>(data);
        pColors->m_crText = crText;
        pColors->m_crBack = crBack;
    }
    else
    {
        GridRowColors* pColors = new GridRowColors{crText, crBack, 0};
        // The list owns nothing until this call succeeds, so a failure frees the record here. The
        // base class is named because the grid deletes its own SetItemData to keep other callers
        // from overwriting the pointer.
        if (!CListCtrl::SetItemData(nItem, reinterpret_cast<DWORD_PTR>(pColors)))
        {
            delete pColors;
            return FALSE;
        }
    }
    ::InvalidateRect(m_hWnd, nullptr, FALSE);
    return TRUE;
}

void CGridCtrl::FreeRowRecords()
{
    // The rows' own notifications reach the grid only through a parent of ours; a window that goes
    // frees what is left here, and clears it, so that no later notification frees it twice.
    const int count = GetItemCount();
    for (int i = 0; i < count; ++i)
        if (const DWORD_PTR data = GetItemData(i))
        {
            // The pointer is cleared before the record is freed, so the row never refers to freed
            // memory.
            CListCtrl::SetItemData(i, 0);
            delete reinterpret_cast<GridRowColors*>(data);
        }
}

// The send is synchronous, which is why the structure can live on the stack and the parent's
// answer is simply the return value.
LRESULT CGridCtrl::SendGridNotify(UINT nCode, int nFirst, int nSecond)
{
    NMGRID nm = {};
    nm.hdr.hwndFrom = m_hWnd;
    nm.hdr.idFrom = static_cast<UINT_PTR>(GetDlgCtrlID());
    nm.hdr.code = nCode;
    nm.nFirst = nFirst;
    nm.nSecond = nSecond;
    return ::SendMessageW(GetParent(), WM_NOTIFY, nm.hdr.idFrom, reinterpret_cast<LPARAM>(&nm));
}

// Gives the stretch column what the other columns leave over. With columns of 100, 150 and 80, the
// last one stretching, other is 250; in a window 400 wide with no scroll bar allowance and a
// margin of 7, available is 393 and the column becomes 143 wide. If the others already fill the
// space, its width stays as it is.
void CGridCtrl::FitStretchColumn()
{
    if (m_nStretchColumn < 0)
        return;
    int sum = 0;
    int count = 0;
    // Columns are counted by asking for each in turn until the list has no more, adding up their
    // widths on the way.
    for (;; ++count)
    {
        LVCOLUMNW column = {};
        column.mask = LVCF_WIDTH;
        if (!GetColumn(count, &column))
            break;
        sum += column.cx;
    }
    if (m_nStretchColumn >= count)
        return;
    const int other = sum - GetColumnWidth(m_nStretchColumn);
    const UINT dpi = WindowDpi(m_hWnd);
    // Room for the vertical scroll bar is set aside only when there are more rows than fit on a
    // page.
    const int allowance = GetItemCount() > GetCountPerPage() ? MetricForDpi(SM_CXVSCROLL, dpi) : 0;
    RECT rc;
    GetWindowRect(&rc);
    const int available = (rc.right - rc.left) - allowance - ScaleForDpi(7, dpi);
    if (other < available)
        SetColumnWidth(m_nStretchColumn, available - other);
}

LRESULT CGridCtrl::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message)
    {
    case WM_CREATE:
    {
        const LRESULT result = CListCtrl::WindowProc(message, wParam, lParam);
        // A result of -1 means that creation failed, so styles are set only on a window that will
        // exist. The bits already present are kept.
        if (result != -1)
            SetExtendedStyle(GetExtendedStyle() | LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES);
        return result;
    }
    case WM_DESTROY:
        FreeRowRecords(); // the rows themselves go with the window
        break;
    case WM_SIZE:
    {
        // The list handles the new size first, so that the page count read by FitStretchColumn
        // matches it.
        const LRESULT result = CListCtrl::WindowProc(message, wParam, lParam);
        FitStretchColumn();
        return result;
    }
    case WM_HSCROLL:
    case WM_VSCROLL:
        // Taking the focus ends an in-place edit before the view moves.
        if (::GetFocus() != m_hWnd)
            SetFocus();
        break;
    case WM_CONTEXTMENU:
        OnContextMenu(lParam);
        // The message ends here; the default handling would pass WM_CONTEXTMENU on to the parent
        // as well, on top of the grid's own notification.
        return 0;
    default:
        break;
    }
    return CListCtrl::WindowProc(message, wParam, lParam);
}

bool CGridCtrl::OnNotify(UINT_PTR nIDFrom, UINT nCode, NMHDR* pHdr, LRESULT* pResult)
{
    // The header is a child of the list, so its notifications arrive here and not by reflection.
    // What OnHeaderNotify does not settle goes on to the base class.
    if (pHdr->hwndFrom == GetHeaderCtrl().m_hWnd && OnHeaderNotify(reinterpret_cast<NMHEADERW*>(pHdr), pResult))
        return true;
    return CListCtrl::OnNotify(nIDFrom, nCode, pHdr, pResult);
}

bool CGridCtrl::OnNotifyReflect(NMHDR* pHdr, LRESULT* pResult)
{
    *pResult = 0;
    switch (pHdr->code)
    {
    case LVN_DELETEALLITEMS:
        return true; // FALSE: the list reports every row with LVN_DELETEITEM, which frees its record
    case LVN_DELETEITEM:
        // The row's record goes with the row; the parent is told as before.
        delete reinterpret_cast<GridRowColors*>(reinterpret_cast<const NMLISTVIEW*>(pHdr)->lParam);
        return false;
    case NM_CUSTOMDRAW:
        *pResult = OnCustomDraw(reinterpret_cast<NMLVCUSTOMDRAW*>(pHdr));
        return true;
    case NM_DBLCLK:
        OnDblClk(reinterpret_cast<NMITEMACTIVATE*>(pHdr), pResult);
        return true;
    case LVN_ITEMCHANGED:
        return OnItemChanged(reinterpret_cast<const NMLISTVIEW*>(pHdr));
    case LVN_ENDLABELEDITW:
        OnEndLabelEdit(reinterpret_cast<const NMLVDISPINFOW*>(pHdr));
        return true;
    case LVN_COLUMNCLICK:
        OnColumnClick(reinterpret_cast<const NMLISTVIEW*>(pHdr));
        return true;
    default:
        return false;
    }
}

LRESULT CGridCtrl::OnCustomDraw(NMLVCUSTOMDRAW* pDraw)
{
    const DWORD stage = pDraw->nmcd.dwDrawStage;
    if (stage == CDDS_ITEMPREPAINT || stage == (CDDS_ITEMPREPAINT | CDDS_SUBITEM))
    {
        const int row = static_cast<int>(pDraw->nmcd.dwItemSpec);
        if (const DWORD_PTR data = GetItemData(row))
        {
            const GridRowColors* pColors = reinterpret_cast<const GridRowColors*>(data);
            pDraw->clrText = pColors->m_crText;
            pDraw->clrTextBk = pColors->m_crBack;
        }
        // Tested after the row's own colours, so that a selected row shows the system highlight
        // whatever its record says.
        if (GetItemState(row, LVIS_SELECTED) & LVIS_SELECTED)
        {
            pDraw->clrText = ::GetSysColor(COLOR_HIGHLIGHTTEXT);
            pDraw->clrTextBk = ::GetSysColor(COLOR_HIGHLIGHT);
        }
    }
    // Asks for the item stage at the control's pre-paint and for the cell stage at the item's.
    return CDRF_NOTIFYITEMDRAW | CDRF_NOTIFYPOSTPAINT;
}

void CGridCtrl::OnDblClk(NMITEMACTIVATE* pActivate, LRESULT* pResult)
{
    NMGRIDDBLCLK nm = {};
    nm.hdr.hwndFrom = m_hWnd;
    nm.hdr.idFrom = static_cast<UINT_PTR>(GetDlgCtrlID());
    nm.hdr.code = GRIDN_DBLCLK;
    nm.pActivate = pActivate;
    nm.pResult = pResult;
    ::SendMessageW(GetParent(), WM_NOTIFY, nm.hdr.idFrom, reinterpret_cast<LPARAM>(&nm));
    // The parent has had its turn by now: a non-zero result stops here, and so does a double-click
    // outside the rows (item -1). Otherwise a row that has the focus opens an editor on the
    // clicked cell, and one without it is only selected and focused.
    if (*pResult != 0 || pActivate->iItem == -1)
        return;
    if (GetItemState(pActivate->iItem, LVIS_FOCUSED) & LVIS_FOCUSED)
        BeginCellEdit(pActivate->iItem, pActivate->iSubItem);
    else
        SetItemState(pActivate->iItem, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
}

bool CGridCtrl::OnItemChanged(const NMLISTVIEW* pList)
{
    // Only the change from unselected to selected counts. A row that merely gains the focus, or
    // loses its selection, does not raise GRIDN_ROWSELECTED.
    if ((pList->uChanged & LVIF_STATE) && (pList->uNewState & LVIS_SELECTED) && !(pList->uOldState & LVIS_SELECTED))
    {
        SendGridNotify(GRIDN_ROWSELECTED, pList->iItem, pList->iSubItem);
        return true;
    }
    return false; // goes on to the parent unchanged
}

void CGridCtrl::OnContextMenu(LPARAM lParam)
{
    // The casts to short keep the sign: on a monitor left of or above the primary one the
    // coordinates are negative, and a low word of 0xFFF6 must read as -10, not 65526. The
    // keyboard's -1, -1 depends on this too.
    POINT pt = {static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
    if (pt.x == -1 && pt.y == -1)
    {
        // Asked for from the keyboard: just inside the client area's top-left corner.
        pt = {0, 0};
        ClientToScreen(&pt);
        pt.x += 5;
        pt.y += 5;
    }
    SendGridNotify(GRIDN_CONTEXTMENU, pt.x, pt.y);
}

bool CGridCtrl::OnHeaderNotify(NMHEADERW* pHeader, LRESULT* pResult)
{
    // HDITEMA and HDITEMW agree on the fields read here (mask, cxy, iOrder).
    const HDITEMW* pItem = pHeader->pitem;
    switch (pHeader->hdr.code)
    {
    case HDN_BEGINTRACKA:
    case HDN_BEGINTRACKW:
        if (GetColumnWidth(pHeader->iItem) == 0)
            *pResult = 1; // a hidden column stays hidden, without asking
        else
            *pResult = SendGridNotify(GRIDN_BEGINRESIZE, pHeader->iItem, 0);
        return true;
    case HDN_ENDTRACKA:
    case HDN_ENDTRACKW:
        if (!pItem || !(pItem->mask & HDI_WIDTH))
            return false;
        // A column of width 0 is not put to the parent. For the others only an answer of exactly 1
        // refuses the new width.
        if (GetColumnWidth(pHeader->iItem) != 0 && SendGridNotify(GRIDN_ENDRESIZE, pHeader->iItem, pItem->cxy) == 1)
        {
            *pResult = 1;
            return true;
        }
        FitStretchColumn();
        return false;
    case HDN_ENDDRAG:
        if (pItem && (pItem->mask & HDI_ORDER) && GetColumnWidth(pHeader->iItem) != 0 &&
            SendGridNotify(GRIDN_COLUMNDRAGGED, pHeader->iItem, pItem->iOrder) == 1)
        {
            *pResult = 1;
            return true;
        }
        return false;
    default:
        return false;
    }
}

void CGridCtrl::OnColumnClick(const NMLISTVIEW* pList)
{
    const int column = pList->iSubItem;
    // A different column starts ascending and the same one turns round: with no sort column yet, a
    // first click on column 2 sorts ascending, a second descending.
    m_bSortAscending = column != m_nSortColumn ? TRUE : !m_bSortAscending;
    if (GetStyle() & LVS_NOSORTHEADER)
        return;
    m_nSortColumn = column;
    m_nSortKind = static_cast<int>(SendGridNotify(GRIDN_SORT, column, m_bSortAscending ? 1 : 0));
    if (m_nSortKind == GRIDSORT_NONE)
        return;

    CHeaderCtrl header = GetHeaderCtrl();
    if (!header.m_hWnd)
        return;
    const int count = header.GetItemCount();
    for (int i = 0; i < count; ++i)
    {
        HDITEMW item = {};
        item.mask = HDI_FORMAT;
        header.GetItem(i, &item);
        // Both arrows are cleared on every column before one is set, so the arrow of the previous
        // sort column disappears.
        item.fmt &= ~(HDF_SORTUP | HDF_SORTDOWN);
        if (i == column)
            item.fmt |= m_bSortAscending ? HDF_SORTUP : HDF_SORTDOWN;
        header.SetItem(i, &item);
    }
    // SortItemsEx hands the callback row indexes, where the plain sort would hand it item data,
    // here the colour record pointers. CompareRows needs the indexes to fetch the texts.
    SortItemsEx(&CGridCtrl::CompareRows, reinterpret_cast<LPARAM>(this));
}

int CALLBACK CGridCtrl::CompareRows(LPARAM nRow1, LPARAM nRow2, LPARAM lParamSort)
{
    // No caching: both texts are fetched and converted again for every comparison.
    const CGridCtrl* pGrid = reinterpret_cast<const CGridCtrl*>(lParamSort);
    const std::wstring a = pGrid->GetItemText(static_cast<int>(nRow1), pGrid->m_nSortColumn);
    const std::wstring b = pGrid->GetItemText(static_cast<int>(nRow2), pGrid->m_nSortColumn);
    const int result = CompareCells(pGrid->m_nSortKind, a.c_str(), b.c_str());
    return pGrid->m_bSortAscending ? result : -result;
}

CGridCtrlEditCell* CGridCtrl::BeginCellEdit(int nItem, int nSubItem)
{
    // Scrolling the row into view comes first, because the cell rectangle measured below has to be
    // the one after the scroll.
    if (!EnsureVisible(nItem, TRUE) || nItem < 0 || nSubItem < 0)
        return nullptr;
    if (SendGridNotify(GRIDN_BEGINEDIT, nItem, nSubItem) == 0)
        return nullptr;

    RECT rc = {};
    // LVIR_LABEL matters for column 0, where the bounds of the item would cover the whole row.
    if (!GetSubItemRect(nItem, nSubItem, LVIR_LABEL, &rc))
        return nullptr; // no such cell: no editor over an undefined rectangle
    const int grow = ScaleForDpi(2, WindowDpi(m_hWnd));
    rc.top -= grow;
    rc.bottom += grow;

    LVCOLUMNW column = {};
    column.mask = LVCF_FMT;
    GetColumn(nSubItem, &column);
    DWORD align = ES_CENTER; // LVCFMT_CENTER, and both justification bits
    switch (column.fmt & LVCFMT_JUSTIFYMASK)
    {
    case LVCFMT_LEFT:
        align = ES_LEFT;
        break;
    case LVCFMT_RIGHT:
        align = ES_RIGHT;
        break;
    default:
        break;
    }

    CGridCtrlEditCell* pEdit = new CGridCtrlEditCell(nItem, nSubItem, GetItemText(nItem, nSubItem));
    if (!pEdit->CreateEx(0, WC_EDITW, L"", WS_CHILD | WS_VISIBLE | WS_BORDER | ES_AUTOHSCROLL | align, rc, m_hWnd,
                         CGridCtrlEditCell::kControlId))
    {
        delete pEdit;
        return nullptr;
    }
    // Set only once the window exists. Until then PostNcDestroy leaves the object alone, so the
    // delete after a failed creation is the only one; from here on the editor deletes itself and
    // the returned pointer is valid only while its window lives.
    pEdit->m_bOwnsSelf = true;
    return pEdit;
}

void CGridCtrl::OnEndLabelEdit(const NMLVDISPINFOW* pInfo)
{
    const int row = pInfo->item.iItem;
    const int column = pInfo->item.iSubItem;
    if (!pInfo->item.pszText)
        return; // cancelled
    const std::wstring oldText = GetItemText(row, column);
    if (oldText == pInfo->item.pszText)
        return; // exactly the same text, letter case included
    // The new text is in the cell before the parent is asked, so the parent can read it there. An
    // answer of 0, also from a parent that ignores the notification, puts the saved text back.
    SetItemText(row, column, pInfo->item.pszText);
    if (SendGridNotify(GRIDN_ENDEDIT, row, column) == 0)
        SetItemText(row, column, oldText.c_str());
}
