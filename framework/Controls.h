// Wrappers of the common controls that the program's windows use: thin member functions over the
// controls' messages. A wrapper is bound to a dialog's control with DDX_Control (or made with
// CreateEx); a wrapper made from a bare handle is only a view of the control.
#pragma once

#include "framework/Wnd.h"

#include <commctrl.h>

#include <string>

// The column headings of a list, usually obtained from CListCtrl::GetHeaderCtrl; items are
// addressed by index from 0.
class CHeaderCtrl : public CWnd
{
public:
    CHeaderCtrl() = default;
    // Explicit, so that a bare window handle does not silently turn into a wrapper.
    explicit CHeaderCtrl(HWND hWnd) : CWnd(hWnd) {}

    int GetItemCount() const;
    BOOL GetItem(int nIndex, HDITEMW* pItem) const;
    BOOL SetItem(int nIndex, const HDITEMW* pItem);
};

// Rows and columns count from 0, and subitem 0 is the item's own text. The overloads taking a
// structure give access to all its fields; the others cover the common cases.
class CListCtrl : public CWnd
{
public:
    CListCtrl() = default;
    explicit CListCtrl(HWND hWnd) : CWnd(hWnd) {}

    int InsertColumn(int nCol, const LVCOLUMNW* pColumn);
    // The defaults of -1 leave the width and the subitem to the control.
    int InsertColumn(int nCol, const wchar_t* pszHeading, int nFormat = LVCFMT_LEFT, int nWidth = -1,
                     int nSubItem = -1);
    BOOL GetColumn(int nCol, LVCOLUMNW* pColumn) const;
    int GetColumnWidth(int nCol) const;
    BOOL SetColumnWidth(int nCol, int nWidth);

    int GetItemCount() const;
    int GetCountPerPage() const;
    int InsertItem(const LVITEMW* pItem);
    int InsertItem(int nItem, const wchar_t* pszText);
    BOOL GetItem(LVITEMW* pItem) const;
    BOOL SetItem(const LVITEMW* pItem);
    std::wstring GetItemText(int nItem, int nSubItem) const;
    BOOL SetItemText(int nItem, int nSubItem, const wchar_t* pszText);
    // One pointer-sized value per row for the caller's use; the control stores it without
    // interpreting it, so whatever it points to remains the caller's to free.
    DWORD_PTR GetItemData(int nItem) const;
    BOOL SetItemData(int nItem, DWORD_PTR dwData);
    UINT GetItemState(int nItem, UINT nMask) const;
    BOOL SetItemState(int nItem, UINT nState, UINT nMask);
    BOOL DeleteItem(int nItem);
    BOOL DeleteAllItems();
    BOOL EnsureVisible(int nItem, BOOL bPartialOK);
    BOOL GetSubItemRect(int nItem, int nSubItem, int nArea, RECT* pRect) const;
    BOOL GetItemRect(int nItem, RECT* pRect, int nArea) const;
    DWORD GetExtendedStyle() const;
    DWORD SetExtendedStyle(DWORD dwExStyle);
    CHeaderCtrl GetHeaderCtrl() const;
    BOOL SortItemsEx(PFNLVCOMPARE pfnCompare, LPARAM lParamSort);
};

class CEdit : public CWnd
{
public:
    void SetSel(int nStart, int nEnd);
};

// Adds nothing to CWnd; the type only says which kind of control a member stands for.
class CButton : public CWnd
{
};

// Methods returning int pass on the control's CB_ERR (-1) on failure, so check the result before
// using it as an index.
class CComboBox : public CWnd
{
public:
    int GetCount() const;
    int GetCurSel() const;
    int SetCurSel(int nIndex);
    void ResetContent();
    int AddString(const wchar_t* pszText);
    int SelectString(int nStartAfter, const wchar_t* pszText);
    std::wstring GetLBText(int nIndex) const;
    DWORD_PTR GetItemData(int nIndex) const;
    int SetItemData(int nIndex, DWORD_PTR dwData);
};
