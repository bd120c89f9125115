// The grid hosted in a test dialog and driven with real input (SendInput), so that the list view
// itself produces the notifications the grid handles.
#include "GridHost.h"

#include "platform/Platform.h"

#include <gtest/gtest.h>

#include <commctrl.h>

#include <string>
#include <vector>

namespace
{
const DWORD kListStyle = LVS_REPORT | WS_BORDER | WS_TABSTOP;

class GridTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        if (m_pDlg)
        {
            // The list's own notifications that the grid handles never reach the parent.
            for (const Note& note : m_pDlg->m_notes)
            {
                EXPECT_NE(note.code, static_cast<UINT>(NM_CUSTOMDRAW));
                EXPECT_NE(note.code, static_cast<UINT>(NM_DBLCLK));
                EXPECT_NE(note.code, static_cast<UINT>(LVN_ENDLABELEDITW));
                EXPECT_NE(note.code, static_cast<UINT>(LVN_COLUMNCLICK));
            }
            Close();
        }
    }

    // The test dialog with its grid (bound when the dialog initialises), shown at the screen's
    // top-left and active.
    void Open(DWORD dwListStyle = kListStyle, DWORD dwExStyleBeforeAttach = 0)
    {
        m_pTemplate = std::make_unique<DialogTemplate>(WS_POPUP | WS_BORDER, 340, 215, L"Grid");
        m_pTemplate->Add(WC_LISTVIEWW, IDC_GRID, dwListStyle, 5, 5, 330, 170);
        m_pTemplate->Add(L"BUTTON", IDC_NEXT, BS_PUSHBUTTON | WS_TABSTOP, 5, 182, 50, 14, L"Next");
        m_pDlg = std::make_unique<CGridHostDlg>(m_pTemplate->Get());
        m_pDlg->m_dwExStyleBeforeAttach = dwExStyleBeforeAttach;
        ASSERT_TRUE(m_pDlg->Create());
        ::SetWindowPos(m_pDlg->m_hWnd, HWND_TOP, 10, 10, 0, 0, SWP_NOSIZE | SWP_SHOWWINDOW);
        ::SetForegroundWindow(m_pDlg->m_hWnd);
        PumpUntilIdle();
        m_grid = &m_pDlg->m_grid;
        ASSERT_NE(m_grid->m_hWnd, nullptr);
    }

    void Close()
    {
        if (m_pDlg && m_pDlg->m_hWnd)
            m_pDlg->DestroyWindow();
        PumpUntilIdle();
    }

    // Three columns of 120 pixels and a row per text list; rows get a record unless told.
    void Fill(const std::vector<std::vector<std::wstring>>& rows, bool bRecords = true)
    {
        if (m_grid->GetHeaderCtrl().GetItemCount() == 0)
        {
            for (int c = 0; c < 3; ++c)
                ASSERT_EQ(m_grid->InsertColumn(c, 103u + c, 120), c);
        }
        for (const auto& cells : rows)
        {
            const int row = m_grid->InsertItem(m_grid->GetItemCount(), L"");
            ASSERT_GE(row, 0);
            if (bRecords)
                m_grid->SetRowColors(row, CLR_DEFAULT, CLR_DEFAULT);
            for (std::size_t c = 0; c < cells.size(); ++c)
                m_grid->SetItemText(row, static_cast<int>(c), cells[c].c_str());
        }
        PumpUntilIdle();
    }

    std::vector<std::wstring> Column(int column) const
    {
        std::vector<std::wstring> texts;
        for (int row = 0; row < m_grid->GetItemCount(); ++row)
            texts.push_back(m_grid->GetItemText(row, column));
        return texts;
    }

    // A screen point inside a cell, dx pixels from the cell's left edge (its middle when -1).
    POINT CellPoint(int row, int column, int dx = -1) const
    {
        RECT rc = {};
        m_grid->GetSubItemRect(row, column, LVIR_LABEL, &rc);
        POINT pt = {dx < 0 ? (rc.left + rc.right) / 2 : rc.left + dx, (rc.top + rc.bottom) / 2};
        m_grid->ClientToScreen(&pt);
        return pt;
    }

    // A screen point on a column's header item, dx pixels from its left edge.
    POINT HeaderPoint(int column, int dx) const
    {
        HWND hHeader = m_grid->GetHeaderCtrl().m_hWnd;
        RECT rc = {};
        ::SendMessageW(hHeader, HDM_GETITEMRECT, static_cast<WPARAM>(column), reinterpret_cast<LPARAM>(&rc));
        POINT pt = {rc.left + dx, (rc.top + rc.bottom) / 2};
        ::ClientToScreen(hHeader, &pt);
        return pt;
    }

    HWND Editor() const { return ::FindWindowExW(m_grid->m_hWnd, nullptr, L"Edit", nullptr); }

    std::unique_ptr<DialogTemplate> m_pTemplate;
    std::unique_ptr<CGridHostDlg> m_pDlg;
    CSpyGrid* m_grid = nullptr;
};

const std::vector<std::vector<std::wstring>> kThreeRows = {
    {L"r0c0", L"r0c1", L"r0c2"}, {L"r1c0", L"abc", L"r1c2"}, {L"r2c0", L"r2c1", L"r2c2"}};
} // namespace

TEST_F(GridTest, DoubleClickBelowTheLastRowReportsNoRowAndChangesNothing)
{
    ASSERT_NO_FATAL_FAILURE(Open());
    ASSERT_NO_FATAL_FAILURE(Fill(kThreeRows));
    m_pDlg->m_answers[GRIDN_BEGINEDIT] = 1;
    RECT rcLast = {};
    m_grid->GetItemRect(2, &rcLast, LVIR_BOUNDS);
    POINT pt = {60, rcLast.bottom + 40};
    m_grid->ClientToScreen(&pt);
    DoubleClick(pt);

    const Note* pDbl = m_pDlg->Last(GRIDN_DBLCLK);
    ASSERT_NE(pDbl, nullptr);
    EXPECT_EQ(pDbl->first, -1);
    EXPECT_EQ(m_pDlg->Count(GRIDN_BEGINEDIT), 0);
    EXPECT_EQ(Editor(), nullptr);
    for (int row = 0; row < 3; ++row) // the grid selects and focuses no row
        EXPECT_EQ(m_grid->GetItemState(row, LVIS_SELECTED), 0u) << row;
}

TEST_F(GridTest, AttachingMakesAReportListWithExactlyGridLinesFullRowAndInfoTips)
{
    // A list made as an icon view with check boxes: attaching adds the report style and replaces
    // every extended style.
    ASSERT_NO_FATAL_FAILURE(Open(WS_BORDER | WS_TABSTOP, LVS_EX_CHECKBOXES | LVS_EX_HEADERDRAGDROP));
    EXPECT_EQ(m_grid->GetStyle() & LVS_TYPEMASK, static_cast<DWORD>(LVS_REPORT));
    EXPECT_EQ(m_grid->GetExtendedStyle(), static_cast<DWORD>(0x421));
}

TEST_F(GridTest, CreatedByItsRunTimeClassNameAddsFullRowAndGridLines)
{
    ASSERT_NO_FATAL_FAILURE(Open());
    const RuntimeClass* pClass = RuntimeClass::Find(L"CGridCtrl");
    ASSERT_NE(pClass, nullptr);
    std::unique_ptr<CWnd> pWnd(pClass->CreateObject());
    CGridCtrl* pGrid = dynamic_cast<CGridCtrl*>(pWnd.get());
    ASSERT_NE(pGrid, nullptr);
    EXPECT_EQ(pGrid->m_nSortColumn, -1);
    EXPECT_EQ(pGrid->m_bSortAscending, TRUE);
    EXPECT_EQ(pGrid->m_nSortKind, 0);
    EXPECT_EQ(pGrid->m_nStretchColumn, -1);

    ASSERT_TRUE(pGrid->Create(WS_CHILD | WS_VISIBLE | WS_BORDER | LVS_SHOWSELALWAYS, RECT{10, 10, 200, 100},
                              m_pDlg->m_hWnd, 1003));
    EXPECT_EQ(pGrid->GetStyle() & LVS_TYPEMASK, static_cast<DWORD>(LVS_REPORT));
    EXPECT_NE(pGrid->GetStyle() & LVS_SHOWSELALWAYS, 0u);
    EXPECT_EQ(pGrid->GetExtendedStyle() & (LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES | LVS_EX_INFOTIP),
              static_cast<DWORD>(LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES));
    EXPECT_EQ(RuntimeClass::Find(L"CNoSuchClass"), nullptr);
    const long before = GridRowColors::LiveCount();
    pGrid->InsertItem(0, L"x");
    pGrid->SetRowColors(0, CLR_DEFAULT, CLR_DEFAULT);
    pGrid->DestroyWindow();
    EXPECT_EQ(GridRowColors::LiveCount(), before);
    EXPECT_EQ(pGrid->m_hWnd, nullptr);
}

TEST_F(GridTest, ColumnHeadingsComeFromTheStringTableAndCellsFromFormats)
{
    ASSERT_NO_FATAL_FAILURE(Open());
    EXPECT_EQ(m_grid->InsertColumn(0, 103u, 70), 0);
    EXPECT_EQ(m_grid->InsertColumn(1, 9999u, 55), 1); // no such string: an empty heading
    wchar_t text[64] = {};
    LVCOLUMNW column = {};
    column.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_FMT;
    column.pszText = text;
    column.cchTextMax = 64;
    ASSERT_TRUE(m_grid->GetColumn(0, &column));
    EXPECT_EQ(std::wstring(text), LoadText(103));
    EXPECT_EQ(std::wstring(text), L"\u0421\u0435\u0440. \u043d\u043e\u043c\u0435\u0440"); // "Сер. номер"
    EXPECT_EQ(column.cx, 70);
    EXPECT_EQ(column.fmt & LVCFMT_JUSTIFYMASK, LVCFMT_LEFT);
    text[0] = L'?';
    ASSERT_TRUE(m_grid->GetColumn(1, &column));
    EXPECT_EQ(std::wstring(text), L"");
    EXPECT_EQ(column.cx, 55);

    ASSERT_EQ(m_grid->InsertItem(0, L"old"), 0);
    EXPECT_TRUE(m_grid->SetItemTextFormat(0, 0, L"%02x", 0x4D));
    EXPECT_EQ(m_grid->GetItemText(0, 0), L"4d");
    EXPECT_TRUE(m_grid->SetItemTextFormat(0, 1, L"%x.%02x", 1, 2));
    EXPECT_EQ(m_grid->GetItemText(0, 1), L"1.02");
    EXPECT_TRUE(m_grid->SetItemTextFormat(0, 0, L""));
    EXPECT_EQ(m_grid->GetItemText(0, 0), L"");
}

TEST_F(GridTest, DoubleClickOnARowThatIsNotFocusedSelectsAndFocusesItWithoutEditing)
{
    ASSERT_NO_FATAL_FAILURE(Open());
    ASSERT_NO_FATAL_FAILURE(Fill(kThreeRows));
    m_pDlg->m_answers[GRIDN_BEGINEDIT] = 1;
    // The list focuses the row at the first click; the parent takes the focus state away while it
    // handles the double-click, as a parent that works with the rows might.
    m_pDlg->m_onDblClk = [this](NMGRIDDBLCLK* pDbl) {
        m_grid->SetItemState(pDbl->pActivate->iItem, 0, LVIS_FOCUSED | LVIS_SELECTED);
    };
    DoubleClick(CellPoint(1, 1));

    const Note* pDbl = m_pDlg->Last(GRIDN_DBLCLK);
    ASSERT_NE(pDbl, nullptr);
    EXPECT_EQ(pDbl->first, 1);
    EXPECT_EQ(pDbl->second, 1);
    EXPECT_EQ(m_grid->GetItemState(1, LVIS_SELECTED | LVIS_FOCUSED), static_cast<UINT>(LVIS_SELECTED | LVIS_FOCUSED));
    EXPECT_EQ(m_pDlg->Count(GRIDN_BEGINEDIT), 0);
    EXPECT_EQ(Editor(), nullptr);
}

TEST_F(GridTest, DoubleClickOnTheFocusedRowAsksBeforeEditing)
{
    ASSERT_NO_FATAL_FAILURE(Open());
    ASSERT_NO_FATAL_FAILURE(Fill(kThreeRows));

    // The parent does not answer: the edit is refused.
    DoubleClick(CellPoint(2, 1));
    const Note* pBegin = m_pDlg->Last(GRIDN_BEGINEDIT);
    ASSERT_NE(pBegin, nullptr);
    EXPECT_EQ(pBegin->first, 2);
    EXPECT_EQ(pBegin->second, 1);
    EXPECT_EQ(Editor(), nullptr);

    // The parent stops the grid through the result pointer: not even asked.
    m_pDlg->m_answers[GRIDN_BEGINEDIT] = 1;
    m_pDlg->m_onDblClk = [](NMGRIDDBLCLK* pDbl) { *pDbl->pResult = 1; };
    DoubleClick(CellPoint(2, 2));
    EXPECT_EQ(m_pDlg->Count(GRIDN_BEGINEDIT), 1);
    EXPECT_EQ(Editor(), nullptr);

    // The parent allows it: an edit box over the cell, holding its text, all selected, focused.
    m_pDlg->m_onDblClk = nullptr;
    DoubleClick(CellPoint(1, 1, 30));
    EXPECT_EQ(m_pDlg->Count(GRIDN_BEGINEDIT), 2);
    HWND hEdit = Editor();
    ASSERT_NE(hEdit, nullptr);
    EXPECT_EQ(::GetDlgCtrlID(hEdit), static_cast<int>(CGridCtrlEditCell::kControlId));
    EXPECT_EQ(::GetFocus(), hEdit);
    EXPECT_EQ(CWnd(hEdit).GetWindowText(), L"abc");
    DWORD selStart = 1;
    DWORD selEnd = 0;
    ::SendMessageW(hEdit, EM_GETSEL, reinterpret_cast<WPARAM>(&selStart), reinterpret_cast<LPARAM>(&selEnd));
    EXPECT_EQ(selStart, 0u);
    EXPECT_EQ(selEnd, 3u);
    RECT rcCell = {};
    m_grid->GetSubItemRect(1, 1, LVIR_LABEL, &rcCell);
    RECT rcEdit = {};
    ::GetWindowRect(hEdit, &rcEdit);
    ::MapWindowPoints(nullptr, m_grid->m_hWnd, reinterpret_cast<POINT*>(&rcEdit), 2);
    EXPECT_EQ(rcEdit.left, rcCell.left);
    EXPECT_EQ(rcEdit.right, rcCell.right);
    EXPECT_EQ(rcEdit.top, rcCell.top - 2);
    EXPECT_EQ(rcEdit.bottom, rcCell.bottom + 2);
    EXPECT_EQ(::SendMessageW(hEdit, WM_GETFONT, 0, 0), m_grid->SendMessage(WM_GETFONT));
}

namespace
{
// One in-place edit of cell (1, 1), which holds "abc": the keys, the parent's answer to
// GRIDN_ENDEDIT and what must come of it.
struct EditCase
{
    const char* name;
    void (*keys)();
    LRESULT endEditAnswer;
    const wchar_t* expectedText;
    bool expectEndEdit;
    bool expectFocusOnNext; // Tab moves on to the next control
};

const EditCase kEditCases[] = {
    {"EnterCommitsTheTypedText", [] { TypeText(L"xyz"); PressKey(VK_RETURN); }, 1, L"xyz", true, false},
    {"EnterWithoutAChangeReportsNothing", [] { PressKey(VK_RETURN); }, 1, L"abc", false, false},
    {"ALetterCaseChangeIsAChange", [] { TypeText(L"ABC"); PressKey(VK_RETURN); }, 1, L"ABC", true, false},
    {"AnEmptiedCellCommitsTheEmptyText", [] { PressKey(VK_DELETE); PressKey(VK_RETURN); }, 1, L"", true, false},
    {"EscapeDiscards", [] { TypeText(L"xyz"); PressKey(VK_ESCAPE); }, 1, L"abc", false, false},
    {"TabCommitsAndMovesOn", [] { TypeText(L"xyz"); PressKey(VK_TAB); }, 1, L"xyz", true, true},
    {"TheParentUndoesTheChange", [] { TypeText(L"xyz"); PressKey(VK_RETURN); }, 0, L"abc", true, false},
    {"CtrlVPastes", [] { PressKey('V', {VK_CONTROL}); PressKey(VK_RETURN); }, 1, L"pasted", true, false},
};
} // namespace

TEST_F(GridTest, InPlaceEditsEndAsTheKeysSay)
{
    for (const EditCase& c : kEditCases)
    {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(Open());
        ASSERT_NO_FATAL_FAILURE(Fill(kThreeRows));
        ASSERT_TRUE(SetClipboardText(m_pDlg->m_hWnd, L"pasted"));
        m_pDlg->m_answers[GRIDN_BEGINEDIT] = 1;
        m_pDlg->m_answers[GRIDN_ENDEDIT] = c.endEditAnswer;
        DoubleClick(CellPoint(1, 1));
        ASSERT_NE(Editor(), nullptr);

        c.keys();

        EXPECT_EQ(Editor(), nullptr);
        EXPECT_EQ(m_grid->GetItemText(1, 1), c.expectedText);
        EXPECT_EQ(m_pDlg->Count(GRIDN_ENDEDIT), c.expectEndEdit ? 1 : 0);
        if (const Note* pEnd = m_pDlg->Last(GRIDN_ENDEDIT))
        {
            EXPECT_EQ(pEnd->first, 1);
            EXPECT_EQ(pEnd->second, 1);
        }
        EXPECT_EQ(::GetFocus(), c.expectFocusOnNext ? m_pDlg->GetDlgItem(IDC_NEXT) : m_grid->m_hWnd);
        // Enter and Escape belong to the edit box: the dialog never saw them.
        EXPECT_EQ(m_pDlg->m_nOK, 0);
        EXPECT_EQ(m_pDlg->m_nCancel, 0);
        EXPECT_EQ(m_grid->GetItemText(1, 0), L"r1c0"); // the neighbours are untouched
        EXPECT_EQ(m_grid->GetItemText(0, 1), L"r0c1");
        Close();
    }
}

TEST_F(GridTest, EditBoxesFollowTheColumnsAlignment)
{
    ASSERT_NO_FATAL_FAILURE(Open());
    const struct
    {
        int format;
        DWORD align;
    } columns[] = {{LVCFMT_LEFT, ES_LEFT}, {LVCFMT_RIGHT, ES_RIGHT}, {LVCFMT_CENTER, ES_CENTER}};
    for (int c = 0; c < 3; ++c)
        ASSERT_EQ(m_grid->CListCtrl::InsertColumn(c, L"h", columns[c].format, 100), c);
    ASSERT_EQ(m_grid->InsertItem(0, L"x"), 0);
    m_pDlg->m_answers[GRIDN_BEGINEDIT] = 1;
    for (int c = 0; c < 3; ++c)
    {
        ASSERT_NE(m_grid->BeginCellEdit(0, c), nullptr);
        HWND hEdit = Editor();
        ASSERT_NE(hEdit, nullptr);
        EXPECT_EQ(::GetWindowLongPtrW(hEdit, GWL_STYLE) & (ES_LEFT | ES_RIGHT | ES_CENTER), columns[c].align) << c;
        m_grid->SetFocus(); // ends the edit
        PumpUntilIdle();
    }
    EXPECT_EQ(Editor(), nullptr);
    EXPECT_EQ(m_grid->BeginCellEdit(-1, 0), nullptr);
    EXPECT_EQ(m_grid->BeginCellEdit(0, -1), nullptr);
    EXPECT_EQ(m_grid->BeginCellEdit(5, 0), nullptr);
    EXPECT_EQ(m_pDlg->Count(GRIDN_BEGINEDIT), 3); // none for the cells that do not exist
}

TEST_F(GridTest, UsingTheScrollBarCommitsTheEditBeforeTheViewMoves)
{
    ASSERT_NO_FATAL_FAILURE(Open());
    std::vector<std::vector<std::wstring>> rows;
    for (int i = 0; i < 40; ++i)
        rows.push_back({L"row" + std::to_wstring(i), L"abc", L""});
    ASSERT_NO_FATAL_FAILURE(Fill(rows));
    m_pDlg->m_answers[GRIDN_BEGINEDIT] = 1;
    m_pDlg->m_answers[GRIDN_ENDEDIT] = 1;
    DoubleClick(CellPoint(0, 1));
    ASSERT_NE(Editor(), nullptr);
    TypeText(L"xyz");

    // The down arrow of the vertical scroll bar: the bottom right of the window, inside the border.
    RECT rc;
    m_grid->GetWindowRect(&rc);
    const int cx = ::GetSystemMetrics(SM_CXVSCROLL);
    const int cy = ::GetSystemMetrics(SM_CYVSCROLL);
    Click({rc.right - 2 - cx / 2, rc.bottom - 2 - cy - cy / 2});

    EXPECT_EQ(Editor(), nullptr);
    EXPECT_EQ(m_grid->GetItemText(0, 1), L"xyz");
    EXPECT_EQ(m_pDlg->Count(GRIDN_ENDEDIT), 1);
    EXPECT_GT(m_grid->SendMessage(LVM_GETTOPINDEX), 0);
}

TEST_F(GridTest, RowsDrawInTheirColoursAndSelectedRowsInTheHighlight)
{
    ASSERT_NO_FATAL_FAILURE(Open());
    ASSERT_NO_FATAL_FAILURE(Fill({{L"a", L"plain", L""}, {L"b", L"coloured", L""}, {L"c", L"selected", L""},
                                  {L"d", L"defaults", L""}}, false));
    const COLORREF red = RGB(255, 0, 0);
    const COLORREF green = RGB(0, 160, 0);
    m_grid->SetRowColors(1, red, green);
    m_grid->SetRowColors(2, red, green);
    m_grid->SetRowColors(3, CLR_DEFAULT, CLR_DEFAULT);
    m_grid->SetItemState(2, LVIS_SELECTED, LVIS_SELECTED);
    // The focus elsewhere: the list alone would now draw the selected row in the row's colours.
    ::SetFocus(m_pDlg->GetDlgItem(IDC_NEXT));
    PumpUntilIdle();

    auto background = [this](int row) {
        RECT rc = {};
        m_grid->GetSubItemRect(row, 1, LVIR_LABEL, &rc);
        return PixelAt(m_grid->m_hWnd, {rc.right - 6, (rc.top + rc.bottom) / 2});
    };
    auto hasText = [this](int row, COLORREF color) {
        RECT rc = {};
        m_grid->GetSubItemRect(row, 1, LVIR_LABEL, &rc);
        ::InflateRect(&rc, 0, -1);
        return AnyPixelIs(m_grid->m_hWnd, rc, color);
    };
    const COLORREF window = ::GetSysColor(COLOR_WINDOW);
    EXPECT_EQ(background(0), window);
    EXPECT_EQ(background(1), green);
    EXPECT_TRUE(hasText(1, red));
    EXPECT_EQ(background(2), ::GetSysColor(COLOR_HIGHLIGHT));
    EXPECT_TRUE(hasText(2, ::GetSysColor(COLOR_HIGHLIGHTTEXT)));
    EXPECT_FALSE(hasText(2, red));
    EXPECT_EQ(background(3), window);
    EXPECT_TRUE(hasText(3, ::GetSysColor(COLOR_WINDOWTEXT)));
}

TEST_F(GridTest, ColumnResizesAskTheParentExceptForAHiddenColumn)
{
    ASSERT_NO_FATAL_FAILURE(Open());
    ASSERT_NO_FATAL_FAILURE(Fill(kThreeRows));
    m_grid->SetColumnWidth(1, 0);
    PumpUntilIdle();
    auto lastHeaderNote = [this]() { return m_grid->m_headerNotes.back(); };

    // Just right of the divider of column 0 lies the divider of the hidden column 1: its drag would
    // open it. Refused without asking the parent (which would allow it).
    Drag(HeaderPoint(2, 2), HeaderPoint(2, 42));
    ASSERT_EQ(m_grid->m_headerNotes.size(), 1u);
    EXPECT_EQ(lastHeaderNote().code, static_cast<UINT>(HDN_BEGINTRACKW));
    EXPECT_EQ(lastHeaderNote().column, 1);
    EXPECT_EQ(lastHeaderNote().result, 1);
    EXPECT_EQ(m_pDlg->Count(GRIDN_BEGINRESIZE), 0);
    EXPECT_EQ(m_grid->GetColumnWidth(1), 0);
    EXPECT_EQ(m_grid->GetColumnWidth(2), 120);

    // Column 0's divider: the parent refuses the start.
    m_pDlg->m_answers[GRIDN_BEGINRESIZE] = 1;
    Drag(HeaderPoint(0, 118), HeaderPoint(0, 158));
    const Note* pBegin = m_pDlg->Last(GRIDN_BEGINRESIZE);
    ASSERT_NE(pBegin, nullptr);
    EXPECT_EQ(pBegin->first, 0);
    EXPECT_EQ(pBegin->second, 0);
    EXPECT_EQ(lastHeaderNote().result, 1);
    EXPECT_EQ(m_pDlg->Count(GRIDN_ENDRESIZE), 0);
    EXPECT_EQ(m_grid->GetColumnWidth(0), 120);

    // Column 2's divider (elsewhere, or the press would make a double-click): the parent allows
    // it; the new width is reported at the end and kept.
    m_pDlg->m_answers[GRIDN_BEGINRESIZE] = 0;
    Drag(HeaderPoint(2, 118), HeaderPoint(2, 158));
    EXPECT_EQ(m_pDlg->Count(GRIDN_BEGINRESIZE), 2);
    const Note* pEnd = m_pDlg->Last(GRIDN_ENDRESIZE);
    ASSERT_NE(pEnd, nullptr);
    EXPECT_EQ(pEnd->first, 2);
    EXPECT_EQ(pEnd->second, m_grid->GetColumnWidth(2));
    EXPECT_GT(m_grid->GetColumnWidth(2), 140);
    EXPECT_EQ(lastHeaderNote().code, static_cast<UINT>(HDN_ENDTRACKW));
    EXPECT_EQ(lastHeaderNote().result, 0);

    // The parent refuses at the end: the grid answers the header 1 (what the header then does with
    // a width it has already shown while tracking is the header's business).
    m_pDlg->m_answers[GRIDN_ENDRESIZE] = 1;
    Drag(HeaderPoint(0, 118), HeaderPoint(0, 78));
    pEnd = m_pDlg->Last(GRIDN_ENDRESIZE);
    ASSERT_NE(pEnd, nullptr);
    EXPECT_EQ(pEnd->first, 0);
    EXPECT_EQ(pEnd->second, 80);
    EXPECT_EQ(lastHeaderNote().code, static_cast<UINT>(HDN_ENDTRACKW));
    EXPECT_EQ(lastHeaderNote().result, 1);
}

TEST_F(GridTest, ColumnDragsAskTheParentWhoseAnswerOfOneCancels)
{
    ASSERT_NO_FATAL_FAILURE(Open());
    ASSERT_NO_FATAL_FAILURE(Fill(kThreeRows));
    m_grid->SetExtendedStyle(m_grid->GetExtendedStyle() | LVS_EX_HEADERDRAGDROP);
    PumpUntilIdle();
    // The header's report of a drop, as the header sends it: column, new display position. (Wine's
    // header does not drag under Xvfb, so the report is made here.)
    HWND hHeader = m_grid->GetHeaderCtrl().m_hWnd;
    auto endDrag = [&](int column, int position) {
        HDITEMW item = {};
        item.mask = HDI_ORDER;
        item.iOrder = position;
        NMHEADERW nm = {};
        nm.hdr.hwndFrom = hHeader;
        nm.hdr.idFrom = static_cast<UINT_PTR>(::GetDlgCtrlID(hHeader));
        nm.hdr.code = HDN_ENDDRAG;
        nm.iItem = column;
        nm.pitem = &item;
        return m_grid->SendMessage(WM_NOTIFY, nm.hdr.idFrom, reinterpret_cast<LPARAM>(&nm));
    };
    struct Case
    {
        LRESULT answer;
        LRESULT toHeader; // 1 cancels the drop
    };
    for (const Case& c : {Case{1, 1}, Case{0, 0}, Case{2, 0}})
    {
        m_pDlg->m_answers[GRIDN_COLUMNDRAGGED] = c.answer;
        const int before = m_pDlg->Count(GRIDN_COLUMNDRAGGED);
        EXPECT_EQ(endDrag(2, 0), c.toHeader) << c.answer;
        EXPECT_EQ(m_pDlg->Count(GRIDN_COLUMNDRAGGED), before + 1);
        const Note* pNote = m_pDlg->Last(GRIDN_COLUMNDRAGGED);
        ASSERT_NE(pNote, nullptr);
        EXPECT_EQ(pNote->first, 2);
        EXPECT_EQ(pNote->second, 0);
    }

    // A hidden column moves without asking.
    m_grid->SetColumnWidth(1, 0);
    const int asked = m_pDlg->Count(GRIDN_COLUMNDRAGGED);
    EXPECT_EQ(endDrag(1, 0), 0);
    EXPECT_EQ(m_pDlg->Count(GRIDN_COLUMNDRAGGED), asked);
}

TEST_F(GridTest, ContextMenusAreReportedInScreenCoordinates)
{
    ASSERT_NO_FATAL_FAILURE(Open());
    ASSERT_NO_FATAL_FAILURE(Fill(kThreeRows));
    const POINT pt = CellPoint(1, 2);
    Click(pt, true);
    const Note* pMenu = m_pDlg->Last(GRIDN_CONTEXTMENU);
    ASSERT_NE(pMenu, nullptr);
    EXPECT_EQ(pMenu->first, pt.x);
    EXPECT_EQ(pMenu->second, pt.y);

    // From the keyboard: the client area's top-left corner plus 5, 5.
    m_grid->SetFocus();
    PressKey(VK_F10, {VK_SHIFT});
    EXPECT_EQ(m_pDlg->Count(GRIDN_CONTEXTMENU), 2);
    POINT corner = {0, 0};
    m_grid->ClientToScreen(&corner);
    pMenu = m_pDlg->Last(GRIDN_CONTEXTMENU);
    EXPECT_EQ(pMenu->first, corner.x + 5);
    EXPECT_EQ(pMenu->second, corner.y + 5);
}

TEST_F(GridTest, SelectingARowIsReportedAsRowSelectedInsteadOfTheListsChange)
{
    ASSERT_NO_FATAL_FAILURE(Open());
    ASSERT_NO_FATAL_FAILURE(Fill(kThreeRows));
    Click(CellPoint(2, 0));
    const Note* pSelected = m_pDlg->Last(GRIDN_ROWSELECTED);
    ASSERT_NE(pSelected, nullptr);
    EXPECT_EQ(pSelected->first, 2);
    EXPECT_EQ(pSelected->second, 0);
    for (const Note& note : m_pDlg->m_notes)
    {
        const bool newlySelected = (note.second & LVIS_SELECTED) && !(note.third & LVIS_SELECTED);
        EXPECT_FALSE(note.code == static_cast<UINT>(LVN_ITEMCHANGED) && newlySelected);
    }

    // Other changes (here: row 2 losing its selection and focus) reach the parent as they are.
    m_pDlg->m_notes.clear();
    Click(CellPoint(0, 0, 10));
    EXPECT_EQ(m_pDlg->Count(GRIDN_ROWSELECTED), 1);
    bool sawDeselect = false;
    for (const Note& note : m_pDlg->m_notes)
        sawDeselect = sawDeselect || (note.code == static_cast<UINT>(LVN_ITEMCHANGED) && note.first == 2 &&
                                      (note.third & LVIS_SELECTED) && !(note.second & LVIS_SELECTED));
    EXPECT_TRUE(sawDeselect);
}

TEST_F(GridTest, RecordsAreFreedByDeleteAllItemsAndWithTheWindow)
{
    const long before = GridRowColors::LiveCount();
    ASSERT_NO_FATAL_FAILURE(Open());
    EXPECT_TRUE(m_grid->DeleteAllItems()); // empty: nothing to free
    ASSERT_NO_FATAL_FAILURE(Fill(kThreeRows));
    ASSERT_NO_FATAL_FAILURE(Fill({{L"no record"}}, false));
    EXPECT_EQ(GridRowColors::LiveCount(), before + 3);

    EXPECT_TRUE(m_grid->DeleteAllItems());
    EXPECT_EQ(m_grid->GetItemCount(), 0);
    EXPECT_EQ(GridRowColors::LiveCount(), before);

    ASSERT_NO_FATAL_FAILURE(Fill(kThreeRows)); // a refill, as every table refresh does
    EXPECT_EQ(GridRowColors::LiveCount(), before + 3);
    // One row deleted on its own takes its record along; new colours reuse the row's record.
    EXPECT_TRUE(m_grid->DeleteItem(1));
    EXPECT_EQ(GridRowColors::LiveCount(), before + 2);
    EXPECT_TRUE(m_grid->SetRowColors(1, RGB(1, 2, 3), CLR_DEFAULT));
    EXPECT_EQ(GridRowColors::LiveCount(), before + 2);
    EXPECT_FALSE(m_grid->SetRowColors(2, RGB(1, 2, 3), CLR_DEFAULT)); // no such row
    EXPECT_EQ(GridRowColors::LiveCount(), before + 2);
    Close();
    EXPECT_EQ(m_grid->m_hWnd, nullptr);
    EXPECT_EQ(GridRowColors::LiveCount(), before);
}

TEST_F(GridTest, TheStretchColumnFillsTheSpareWidth)
{
    ASSERT_NO_FATAL_FAILURE(Open());
    ASSERT_NO_FATAL_FAILURE(Fill(kThreeRows));
    m_grid->m_nStretchColumn = 1;
    auto resize = [this](int width) {
        ::SetWindowPos(m_grid->m_hWnd, nullptr, 0, 0, width, 200, SWP_NOMOVE | SWP_NOZORDER);
        PumpUntilIdle();
    };
    resize(500); // three rows fit: no scroll bar allowance
    EXPECT_EQ(m_grid->GetColumnWidth(1), 500 - 7 - 240);
    resize(420);
    EXPECT_EQ(m_grid->GetColumnWidth(1), 420 - 7 - 240);
    const int before = m_grid->GetColumnWidth(1);
    resize(240); // the other columns alone fill it: the stretch column stays
    EXPECT_EQ(m_grid->GetColumnWidth(1), before);

    m_grid->m_nStretchColumn = 7; // no such column
    resize(600);
    EXPECT_EQ(m_grid->GetColumnWidth(1), before);
}

TEST_F(GridTest, ADoubleClickOnADividerFitsTheColumnToItsLongestText)
{
    // The list's own fitting, through the grid: the header's notification passes it unchanged.
    ASSERT_NO_FATAL_FAILURE(Open());
    const std::wstring longText = L"a cell text far wider than its column of 120 pixels";
    ASSERT_NO_FATAL_FAILURE(Fill({{L"r0c0", longText, L"r0c2"}, {L"r1c0", L"abc", L"r1c2"}}));
    const int textWidth = static_cast<int>(m_grid->SendMessage(LVM_GETSTRINGWIDTHW, 0, reinterpret_cast<LPARAM>(longText.c_str())));
    ASSERT_GT(textWidth, 120);
    DoubleClick(HeaderPoint(1, 118));
    PumpUntilIdle();
    EXPECT_GE(m_grid->GetColumnWidth(1), textWidth);
    EXPECT_LT(m_grid->GetColumnWidth(1), textWidth + 40); // fitted, not just widened
    EXPECT_EQ(m_grid->GetColumnWidth(0), 120);
    EXPECT_EQ(m_grid->GetColumnWidth(2), 120);
}

namespace
{
// The sort arrows of the header, one letter per column: 'u' up, 'd' down, '-' none.
std::string Arrows(const CListCtrl& list)
{
    CHeaderCtrl header = list.GetHeaderCtrl();
    std::string arrows;
    for (int i = 0; i < header.GetItemCount(); ++i)
    {
        HDITEMW item = {};
        item.mask = HDI_FORMAT;
        header.GetItem(i, &item);
        arrows += (item.fmt & HDF_SORTUP) ? (item.fmt & HDF_SORTDOWN ? '?' : 'u') : (item.fmt & HDF_SORTDOWN ? 'd' : '-');
    }
    return arrows;
}

// Two rows whose every column orders differently as text than by its kind: '10' goes before '9' as
// text, '10:30' before '9:30', and 'B' before 'a' without folding.
//
// Two rows, because Wine's list view hands LVM_SORTITEMSEX callbacks the indexes of the items in a
// copy that it sorts while LVM_GETITEMTEXT reads the unsorted list, so with more rows the order it
// makes is not the comparison's (the comparisons themselves are tested on their own).
const std::vector<std::vector<std::wstring>> kSortRows = {
    {L"10", L"2020-12-25 10:30", L"B"},
    {L"9", L"2020-12-25 9:30", L"a"},
};
} // namespace

TEST_F(GridTest, HeaderClicksSortByTheParentsKindWithTheArrowOnTheSortedColumn)
{
    ASSERT_NO_FATAL_FAILURE(Open());
    ASSERT_NO_FATAL_FAILURE(Fill(kSortRows));
    m_pDlg->m_sortKinds = {{0, GRIDSORT_NUMBER}, {1, GRIDSORT_DATE}, {2, GRIDSORT_TEXT}};
    // Every click a few pixels from the one before, so no two make a double-click.
    int dx = 10;
    auto clickHeader = [&](int column) {
        Click(HeaderPoint(column, dx));
        dx += 12;
    };
    using Texts = std::vector<std::wstring>;

    clickHeader(0);
    EXPECT_EQ(Column(0), (Texts{L"9", L"10"}));
    EXPECT_EQ(Column(2), (Texts{L"a", L"B"})); // whole rows move
    EXPECT_EQ(Arrows(*m_grid), "u--");
    const Note* pSort = m_pDlg->Last(GRIDN_SORT);
    ASSERT_NE(pSort, nullptr);
    EXPECT_EQ(pSort->first, 0);
    EXPECT_EQ(pSort->second, 1);
    EXPECT_EQ(m_grid->m_nSortColumn, 0);
    EXPECT_EQ(m_grid->m_nSortKind, GRIDSORT_NUMBER);

    clickHeader(0); // the same column again: descending
    EXPECT_EQ(Column(0), (Texts{L"10", L"9"}));
    EXPECT_EQ(Arrows(*m_grid), "d--");
    EXPECT_EQ(m_pDlg->Last(GRIDN_SORT)->second, 0);
    EXPECT_EQ(m_grid->m_bSortAscending, FALSE);

    clickHeader(1); // another column: ascending again, and the arrow moves
    EXPECT_EQ(Column(1), (Texts{L"2020-12-25 9:30", L"2020-12-25 10:30"}));
    EXPECT_EQ(Arrows(*m_grid), "-u-");
    EXPECT_EQ(m_grid->m_bSortAscending, TRUE);
    clickHeader(1);
    EXPECT_EQ(Column(1), (Texts{L"2020-12-25 10:30", L"2020-12-25 9:30"}));
    EXPECT_EQ(Arrows(*m_grid), "-d-");

    clickHeader(2);
    EXPECT_EQ(Column(2), (Texts{L"a", L"B"}));
    EXPECT_EQ(Arrows(*m_grid), "--u");
    clickHeader(2);
    EXPECT_EQ(Column(2), (Texts{L"B", L"a"}));
    EXPECT_EQ(Arrows(*m_grid), "--d");
    EXPECT_EQ(m_grid->m_nSortKind, GRIDSORT_TEXT);

    // A column that the parent does not sort: remembered, but neither arrows nor rows change.
    m_pDlg->m_sortKinds.erase(0);
    clickHeader(0);
    EXPECT_EQ(m_grid->m_nSortColumn, 0);
    EXPECT_EQ(m_grid->m_bSortAscending, TRUE);
    EXPECT_EQ(m_grid->m_nSortKind, GRIDSORT_NONE);
    EXPECT_EQ(Arrows(*m_grid), "--d");
    EXPECT_EQ(Column(0), (Texts{L"10", L"9"}));
    EXPECT_EQ(m_pDlg->Count(GRIDN_SORT), 7);
}

TEST_F(GridTest, AGridWithoutSortHeadersOnlyFlipsTheStoredDirection)
{
    ASSERT_NO_FATAL_FAILURE(Open(kListStyle | LVS_NOSORTHEADER));
    ASSERT_NO_FATAL_FAILURE(Fill(kSortRows));
    m_pDlg->m_sortKinds = {{0, GRIDSORT_NUMBER}, {1, GRIDSORT_DATE}, {2, GRIDSORT_TEXT}};
    m_grid->m_nSortColumn = 0; // as if column 0 had been clicked before the style came

    // A real click: the header has no buttons, so the list reports no click at all.
    Click(HeaderPoint(0, 30));
    EXPECT_EQ(m_grid->m_bSortAscending, TRUE);

    // The list's report of a click, as the list would send it.
    auto columnClick = [this](int column) {
        NMLISTVIEW nm = {};
        nm.hdr.hwndFrom = m_grid->m_hWnd;
        nm.hdr.idFrom = IDC_GRID;
        nm.hdr.code = LVN_COLUMNCLICK;
        nm.iItem = -1;
        nm.iSubItem = column;
        return m_pDlg->SendMessage(WM_NOTIFY, IDC_GRID, reinterpret_cast<LPARAM>(&nm));
    };
    EXPECT_EQ(columnClick(0), 0);
    EXPECT_EQ(m_grid->m_bSortAscending, FALSE);
    columnClick(0);
    EXPECT_EQ(m_grid->m_bSortAscending, TRUE);
    columnClick(0);
    columnClick(2); // another column: ascending, and the remembered column stays
    EXPECT_EQ(m_grid->m_bSortAscending, TRUE);
    EXPECT_EQ(m_grid->m_nSortColumn, 0);

    EXPECT_EQ(m_pDlg->Count(GRIDN_SORT), 0);
    EXPECT_EQ(Arrows(*m_grid), "---");
    EXPECT_EQ(Column(0), (std::vector<std::wstring>{L"10", L"9"}));
}
