/*
 * Turns member calls on list, header, edit and combo box controls into the window messages those
 * controls understand. The wrappers here keep no copy of a control's contents: each call asks or
 * changes the control itself, and its result is the control's own answer, cast to a handier type.
 * The convenience overloads fill in the message's structure and pass it on, while the text readers
 * also manage a buffer and return a string. Indexes are not checked here, so a bad one shows up
 * only as the control's failure value.
 */
#include "framework/Controls.h"

#include <vector>

int CHeaderCtrl::GetItemCount() const
{
    return static_cast<int>(SendMessage(HDM_GETITEMCOUNT));
}

// The caller sets the mask in pItem beforehand; it selects which fields the control fills in.
BOOL CHeaderCtrl::GetItem(int nIndex, HDITEMW* pItem) const
{
    return static_cast<BOOL>(SendMessage(HDM_GETITEMW, static_cast<WPARAM>(nIndex), reinterpret_cast<LPARAM>(pItem)));
}

BOOL CHeaderCtrl::SetItem(int nIndex, const HDITEMW* pItem)
{
    return static_cast<BOOL>(SendMessage(HDM_SETITEMW, static_cast<WPARAM>(nIndex), reinterpret_cast<LPARAM>(pItem)));
}

int CListCtrl::InsertColumn(int nCol, const LVCOLUMNW* pColumn)
{
    return static_cast<int>(SendMessage(LVM_INSERTCOLUMNW, static_cast<WPARAM>(nCol), reinterpret_cast<LPARAM>(pColumn)));
}

// A width or subitem of -1 means "not given": its mask bit stays clear, and the control ignores
// the field and uses its own default.
int CListCtrl::InsertColumn(int nCol, const wchar_t* pszHeading, int nFormat, int nWidth, int nSubItem)
{
    LVCOLUMNW column = {};
    column.mask = LVCF_TEXT | LVCF_FMT;
    column.fmt = nFormat;
    // The structure serves both reading and writing, so its text pointer is not const; inserting
    // only reads the text.
    column.pszText = const_cast<wchar_t*>(pszHeading);
    if (nWidth != -1)
    {
        column.mask |= LVCF_WIDTH;
        column.cx = nWidth;
    }
    if (nSubItem != -1)
    {
        column.mask |= LVCF_SUBITEM;
        column.iSubItem = nSubItem;
    }
    return InsertColumn(nCol, &column);
}

BOOL CListCtrl::GetColumn(int nCol, LVCOLUMNW* pColumn) const
{
    return static_cast<BOOL>(SendMessage(LVM_GETCOLUMNW, static_cast<WPARAM>(nCol), reinterpret_cast<LPARAM>(pColumn)));
}

int CListCtrl::GetColumnWidth(int nCol) const
{
    return static_cast<int>(SendMessage(LVM_GETCOLUMNWIDTH, static_cast<WPARAM>(nCol)));
}

// -1 (LVSCW_AUTOSIZE) arrives as 0xFFFF in the low word, the form in which the control expects it.
BOOL CListCtrl::SetColumnWidth(int nCol, int nWidth)
{
    // The width travels as 16 bits.
    return static_cast<BOOL>(SendMessage(LVM_SETCOLUMNWIDTH, static_cast<WPARAM>(nCol), MAKELPARAM(nWidth, 0)));
}

int CListCtrl::GetItemCount() const
{
    return static_cast<int>(SendMessage(LVM_GETITEMCOUNT));
}

// Counts only the rows that fit completely into the view in list and report mode, so it can be
// smaller than the number partly visible.
int CListCtrl::GetCountPerPage() const
{
    return static_cast<int>(SendMessage(LVM_GETCOUNTPERPAGE));
}

int CListCtrl::InsertItem(const LVITEMW* pItem)
{
    return static_cast<int>(SendMessage(LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(pItem)));
}

// Returns the index the item really got, or -1 on failure. In a list with a sort style this can
// differ from nItem, so later calls for the item should use the result.
int CListCtrl::InsertItem(int nItem, const wchar_t* pszText)
{
    LVITEMW item = {};
    item.mask = LVIF_TEXT;
    item.iItem = nItem;
    item.pszText = const_cast<wchar_t*>(pszText);
    return InsertItem(&item);
}

BOOL CListCtrl::GetItem(LVITEMW* pItem) const
{
    return static_cast<BOOL>(SendMessage(LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(pItem)));
}

BOOL CListCtrl::SetItem(const LVITEMW* pItem)
{
    return static_cast<BOOL>(SendMessage(LVM_SETITEMW, 0, reinterpret_cast<LPARAM>(pItem)));
}

std::wstring CListCtrl::GetItemText(int nItem, int nSubItem) const
{
    // The list copies at most the buffer less one character: grow until the text fits.
    std::vector<wchar_t> buf(256);
    for (;;)
    {
        LVITEMW item = {};
        item.iSubItem = nSubItem;
        item.pszText = buf.data();
        item.cchTextMax = static_cast<int>(buf.size());
        const int len = static_cast<int>(
            SendMessage(LVM_GETITEMTEXTW, static_cast<WPARAM>(nItem), reinterpret_cast<LPARAM>(&item)));
        // A length of exactly size - 1 may be a cut text, so it counts as not fitting. With 256
        // characters of buffer, a text of 254 is returned at once, while one of 255 is read again
        // with 512.
        if (len < static_cast<int>(buf.size()) - 1)
            return std::wstring(buf.data(), static_cast<std::size_t>(len > 0 ? len : 0));
        buf.resize(buf.size() * 2);
    }
}

// The row travels in the message's wParam; of the structure the control reads only the subitem and
// the text, so no mask is needed.
BOOL CListCtrl::SetItemText(int nItem, int nSubItem, const wchar_t* pszText)
{
    LVITEMW item = {};
    item.iSubItem = nSubItem;
    item.pszText = const_cast<wchar_t*>(pszText);
    return static_cast<BOOL>(
        SendMessage(LVM_SETITEMTEXTW, static_cast<WPARAM>(nItem), reinterpret_cast<LPARAM>(&item)));
}

// Gives 0 when the item cannot be read, which looks the same as a stored 0.
DWORD_PTR CListCtrl::GetItemData(int nItem) const
{
    LVITEMW item = {};
    item.mask = LVIF_PARAM;
    item.iItem = nItem;
    return GetItem(&item) ? static_cast<DWORD_PTR>(item.lParam) : 0;
}

BOOL CListCtrl::SetItemData(int nItem, DWORD_PTR dwData)
{
    LVITEMW item = {};
    item.mask = LVIF_PARAM;
    item.iItem = nItem;
    item.lParam = static_cast<LPARAM>(dwData);
    return SetItem(&item);
}

// Only the state bits named in nMask are reported.
UINT CListCtrl::GetItemState(int nItem, UINT nMask) const
{
    return static_cast<UINT>(SendMessage(LVM_GETITEMSTATE, static_cast<WPARAM>(nItem), nMask));
}

// Only the bits in nMask change: state 0 with mask LVIS_SELECTED deselects the item and leaves its
// focus alone. An nItem of -1 applies the change to all items.
BOOL CListCtrl::SetItemState(int nItem, UINT nState, UINT nMask)
{
    LVITEMW item = {};
    item.state = nState;
    item.stateMask = nMask;
    return static_cast<BOOL>(
        SendMessage(LVM_SETITEMSTATE, static_cast<WPARAM>(nItem), reinterpret_cast<LPARAM>(&item)));
}

BOOL CListCtrl::DeleteItem(int nItem)
{
    return static_cast<BOOL>(SendMessage(LVM_DELETEITEM, static_cast<WPARAM>(nItem)));
}

BOOL CListCtrl::DeleteAllItems()
{
    return static_cast<BOOL>(SendMessage(LVM_DELETEALLITEMS));
}

BOOL CListCtrl::EnsureVisible(int nItem, BOOL bPartialOK)
{
    return static_cast<BOOL>(SendMessage(LVM_ENSUREVISIBLE, static_cast<WPARAM>(nItem), bPartialOK));
}

BOOL CListCtrl::GetSubItemRect(int nItem, int nSubItem, int nArea, RECT* pRect) const
{
    // The rectangle is input as well as output: the control reads the subitem from top and the
    // wanted area from left, then overwrites both with the result. They must be set anew before
    // each call.
    pRect->top = nSubItem;
    pRect->left = nArea;
    return static_cast<BOOL>(
        SendMessage(LVM_GETSUBITEMRECT, static_cast<WPARAM>(nItem), reinterpret_cast<LPARAM>(pRect)));
}

BOOL CListCtrl::GetItemRect(int nItem, RECT* pRect, int nArea) const
{
    // As in GetSubItemRect, left carries the wanted area in, here without a subitem.
    pRect->left = nArea;
    return static_cast<BOOL>(SendMessage(LVM_GETITEMRECT, static_cast<WPARAM>(nItem), reinterpret_cast<LPARAM>(pRect)));
}

DWORD CListCtrl::GetExtendedStyle() const
{
    return static_cast<DWORD>(SendMessage(LVM_GETEXTENDEDLISTVIEWSTYLE));
}

// Returns the previous styles. To add one style and keep the others, combine it with the result of
// GetExtendedStyle first.
DWORD CListCtrl::SetExtendedStyle(DWORD dwExStyle)
{
    // A mask of 0 replaces every extended style.
    return static_cast<DWORD>(SendMessage(LVM_SETEXTENDEDLISTVIEWSTYLE, 0, static_cast<LPARAM>(dwExStyle)));
}

// The header is a child window that belongs to the list; the wrapper returned by value holds just
// its handle.
CHeaderCtrl CListCtrl::GetHeaderCtrl() const
{
    return CHeaderCtrl(reinterpret_cast<HWND>(SendMessage(LVM_GETHEADER)));
}

// With this message the comparison function receives the current indexes of the two items, not
// their item data; lParamSort reaches it unchanged as the third argument. Indexes shift while the
// sort runs, so they must not be stored.
BOOL CListCtrl::SortItemsEx(PFNLVCOMPARE pfnCompare, LPARAM lParamSort)
{
    return static_cast<BOOL>(
        SendMessage(LVM_SORTITEMSEX, static_cast<WPARAM>(lParamSort), reinterpret_cast<LPARAM>(pfnCompare)));
}

// 0 and -1 select the whole text; a start of -1 removes the selection.
void CEdit::SetSel(int nStart, int nEnd)
{
    SendMessage(EM_SETSEL, static_cast<WPARAM>(nStart), static_cast<LPARAM>(nEnd));
}

int CComboBox::GetCount() const
{
    return static_cast<int>(SendMessage(CB_GETCOUNT));
}

int CComboBox::GetCurSel() const
{
    return static_cast<int>(SendMessage(CB_GETCURSEL));
}

// -1 clears the selection, and the control then answers CB_ERR although nothing went wrong.
int CComboBox::SetCurSel(int nIndex)
{
    return static_cast<int>(SendMessage(CB_SETCURSEL, static_cast<WPARAM>(nIndex)));
}

void CComboBox::ResetContent()
{
    SendMessage(CB_RESETCONTENT);
}

// The result is the new item's index, which in a sorted combo box need not be the last one; use it
// for SetItemData.
int CComboBox::AddString(const wchar_t* pszText)
{
    return static_cast<int>(SendMessage(CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(pszText)));
}

// The search begins after nStartAfter and wraps round to the top; -1 searches from the first item.
// An item matches if it begins with the text, regardless of case.
int CComboBox::SelectString(int nStartAfter, const wchar_t* pszText)
{
    return static_cast<int>(
        SendMessage(CB_SELECTSTRING, static_cast<WPARAM>(nStartAfter), reinterpret_cast<LPARAM>(pszText)));
}

std::wstring CComboBox::GetLBText(int nIndex) const
{
    const LRESULT len = SendMessage(CB_GETLBTEXTLEN, static_cast<WPARAM>(nIndex));
    // A bad index and an empty item both give an empty string.
    if (len == CB_ERR || len <= 0)
        return std::wstring();
    // The reported length leaves out the terminator that the control also writes: 5 characters
    // need a buffer of 6.
    std::vector<wchar_t> buf(static_cast<std::size_t>(len) + 1);
    const LRESULT got =
        SendMessage(CB_GETLBTEXT, static_cast<WPARAM>(nIndex), reinterpret_cast<LPARAM>(buf.data()));
    return got == CB_ERR ? std::wstring() : std::wstring(buf.data(), static_cast<std::size_t>(got));
}

// A failure comes back as CB_ERR, which is -1 and so has all bits set in the unsigned result; a
// stored value of -1 looks the same.
DWORD_PTR CComboBox::GetItemData(int nIndex) const
{
    return static_cast<DWORD_PTR>(SendMessage(CB_GETITEMDATA, static_cast<WPARAM>(nIndex)));
}

int CComboBox::SetItemData(int nIndex, DWORD_PTR dwData)
{
    return static_cast<int>(SendMessage(CB_SETITEMDATA, static_cast<WPARAM>(nIndex), static_cast<LPARAM>(dwData)));
}
