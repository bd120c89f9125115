// CGridCtrl: the report-style list view of the main window with per-row colours, in-place cell
// editing, column sorting, rules for its header and notifications of its own to its parent.
//
// The grid decides nothing about the data: every question (may this cell be edited, how does this
// column sort, may this column move or be resized) goes to the parent as a WM_NOTIFY with one of the
// GRIDN_ codes below, and the parent's answer (the return value of the send) decides. A parent that
// does not answer yields 0: no edit, no sort, moves and resizes allowed.
#pragma once

#include "framework/Controls.h"
#include "platform/TextFormat.h"
#include "ui/grid/CellCompare.h"

#include <cstddef>

// Notification codes (WM_NOTIFY to the parent, wParam = the grid's control id). The payload is NMGRID
// {first, second} unless noted; the answer is the return value of the send.
constexpr UINT GRIDN_ENDEDIT = 3426;       // {row, column} a cell was edited; 0 restores the old text
constexpr UINT GRIDN_BEGINEDIT = 3427;     // {row, column} non-zero lets the edit start
constexpr UINT GRIDN_ROWSELECTED = 3428;   // {row, column of the list's report (0)} not read
constexpr UINT GRIDN_CONTEXTMENU = 3429;   // {x, y} in screen coordinates; not read
constexpr UINT GRIDN_SORT = 3430;          // {column, 1 ascending / 0 descending} the sort kind
constexpr UINT GRIDN_COLUMNDRAGGED = 3431; // {column, new display position} exactly 1 cancels
constexpr UINT GRIDN_BEGINRESIZE = 3432;   // {column, 0} non-zero refuses
constexpr UINT GRIDN_ENDRESIZE = 3433;     // {column, new width} exactly 1 refuses
constexpr UINT GRIDN_DBLCLK = 3434;        // NMGRIDDBLCLK; the parent answers through pResult

struct NMGRID
{
    NMHDR hdr;
    int nFirst;
    int nSecond;
};

struct NMGRIDDBLCLK
{
    NMHDR hdr;
    NMITEMACTIVATE* pActivate; // the list's own report of the double-click (row, column)
    LRESULT* pResult;          // 0 when sent; non-zero stops the grid's follow-up
};

// The colours of one row, attached as the row's item data. The grid allocates it (SetRowColors)
// and frees it when the row goes (LVN_DELETEITEM: DeleteItem, DeleteAllItems) and when its window
// is destroyed. A row without a record draws in the list's own colours.
struct GridRowColors
{
    COLORREF m_crText;    // or CLR_DEFAULT for the list's own text colour
    COLORREF m_crBack;    // or CLR_DEFAULT for the list's own background
    DWORD m_dwReserved;   // written as 0, never read

    // Records are counted, so tests can see that every one is freed.
    static void* operator new(std::size_t size);
    static void operator delete(void* p);
    static long LiveCount();
};
static_assert(sizeof(GridRowColors) == 12);

class CGridCtrlEditCell;

class CGridCtrl : public CListCtrl
{
public:
    CGridCtrl() = default;

    int m_nSortColumn = -1;      // column of the last header click not blocked by LVS_NOSORTHEADER
    BOOL m_bSortAscending = TRUE; // direction of the last sort request
    int m_nSortKind = GRIDSORT_NONE; // the parent's answer to the last GRIDN_SORT
    int m_nStretchColumn = -1;   // column that absorbs spare width; -1 none

    // Makes the grid's own list-view window (report view, full-row selection and grid lines added).
    BOOL Create(DWORD dwStyle, const RECT& rect, HWND hParent, UINT nID);

    // A left-aligned column with its heading from the string table (empty for an unknown id).
    // Returns the new column's index, -1 on failure.
    int InsertColumn(int nCol, UINT nIDHeading, int nWidth);
    // Gives the row colours (CLR_DEFAULT: the list's own), in a record of the grid's.
    BOOL SetRowColors(int nItem, COLORREF crText, COLORREF crBack);
    // The row's item data is the grid's record: no one else sets it.
    BOOL SetItemData(int nItem, DWORD_PTR dwData) = delete;
    // Sets one cell's text from a format of platform/TextFormat.h and its arguments.
    template <typename... Args>
    BOOL SetItemTextFormat(int nItem, int nSubItem, const wchar_t* pszFormat, const Args&... args)
    {
        return SetItemText(nItem, nSubItem, FormatText(pszFormat, args...).c_str());
    }
    // Starts an in-place edit of one cell when the parent allows it; returns the editor (which owns
    // itself) or null.
    CGridCtrlEditCell* BeginCellEdit(int nItem, int nSubItem);
    // Widens or narrows m_nStretchColumn to fill the spare width of the window.
    void FitStretchColumn();

    const RuntimeClass* GetRuntimeClass() const override { return &s_class; }
    static const RuntimeClass s_class; // "CGridCtrl", creatable by name

protected:
    void PreSubclassWindow() override;
    BOOL PreCreateWindow(CREATESTRUCTW& cs) override;
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    bool OnNotifyReflect(NMHDR* pHdr, LRESULT* pResult) override;
    bool OnNotify(UINT_PTR nIDFrom, UINT nCode, NMHDR* pHdr, LRESULT* pResult) override;

private:
    LRESULT SendGridNotify(UINT nCode, int nFirst, int nSecond);
    void FreeRowRecords();
    LRESULT OnCustomDraw(NMLVCUSTOMDRAW* pDraw);
    void OnDblClk(NMITEMACTIVATE* pActivate, LRESULT* pResult);
    bool OnItemChanged(const NMLISTVIEW* pList);
    void OnEndLabelEdit(const NMLVDISPINFOW* pInfo);
    void OnColumnClick(const NMLISTVIEW* pList);
    bool OnHeaderNotify(NMHEADERW* pHeader, LRESULT* pResult);
    void OnContextMenu(LPARAM lParam);
    static int CALLBACK CompareRows(LPARAM nRow1, LPARAM nRow2, LPARAM lParamSort);
};
