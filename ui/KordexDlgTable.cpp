// The main window's module table: its fill from the engine (keeping the user's selection), the
// copy to the clipboard, and the double-click that edits a module's address.
#include "ui/KordexDlg.h"

#include "framework/Dpi.h"
#include "ui/DpiScale.h"

#include "catalogue/ModuleRow.h"
#include "framework/App.h"
#include "platform/Platform.h"
#include "res/AppIds.h"
#include "res/Messages.h"
#include "res/StringIds.h"
#include "ui/AddressChoice.h"
#include "ui/DlgEditModule.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

void CKordexDlg::FillModuleTable()
{
    // The rows the user chose, and the focus row, by serial number: the list may have
    // changed its order since, and Ctrl+C must copy what was chosen.
    std::vector<std::wstring> selected;
    for (int r = -1; (r = static_cast<int>(m_grid.SendMessage(LVM_GETNEXTITEM, static_cast<WPARAM>(r), LVNI_SELECTED))) >= 0;)
        selected.push_back(m_grid.GetItemText(r, COLUMN_SERIAL));
    const int nFocus = static_cast<int>(m_grid.SendMessage(LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_FOCUSED));
    const std::wstring focus = nFocus >= 0 ? m_grid.GetItemText(nFocus, COLUMN_SERIAL) : std::wstring();

    std::lock_guard<std::mutex> lock(m_engine.m_lock);
    m_engine.LabelForTable();

    m_grid.SendMessage(WM_SETREDRAW, FALSE);
    m_grid.DeleteAllItems();
    for (const ModuleEntry& entry : m_engine.m_modules)
    {
        const int nRow = m_grid.InsertItem(m_grid.GetItemCount(), L"");
        if (nRow < 0)
            continue;
        // A module added or moved since the instrument's last service record is marked.
        const bool bChanged = std::find(m_changedSinceRecord.begin(), m_changedSinceRecord.end(), entry.Serial()) !=
                              m_changedSinceRecord.end();
        m_grid.SetRowColors(nRow, CLR_DEFAULT, bChanged ? COLOR_CHANGED_SINCE_RECORD : CLR_DEFAULT);
        LVITEMW item = {};
        item.mask = LVIF_IMAGE;
        item.iItem = nRow;
        if (m_grid.GetItem(&item))
        {
            item.iImage = entry.m_bFound ? 0 : 1;
            m_grid.SetItem(&item);
        }
        const auto texts = ModuleRowTexts(entry);
        for (std::size_t col = 0; col < texts.size(); ++col)
        {
            // The new-address cell stays untouched while the address is unchanged.
            if (col == COLUMN_NEW_ADDRESS && texts[col].empty())
                continue;
            m_grid.SetItemText(nRow, static_cast<int>(col), texts[col].c_str());
        }
        LVITEMW state = {};
        if (std::find(selected.begin(), selected.end(), texts[COLUMN_SERIAL]) != selected.end())
            state.state |= LVIS_SELECTED;
        if (!focus.empty() && texts[COLUMN_SERIAL] == focus)
        {
            state.state |= LVIS_FOCUSED;
            m_grid.SendMessage(LVM_SETSELECTIONMARK, 0, nRow); // Shift+click extends from here
        }
        if (state.state != 0)
        {
            state.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
            m_grid.SendMessage(LVM_SETITEMSTATE, static_cast<WPARAM>(nRow), reinterpret_cast<LPARAM>(&state));
        }
    }
    if (!m_bWidthsChosen)
        FitColumnsToText();
    m_grid.SendMessage(WM_SETREDRAW, TRUE);
    m_grid.Invalidate();
}

void CKordexDlg::FitColumnsToText()
{
    // Until the user sets widths (or has set them before), no cell is cut: a column narrower than
    // its longest text is widened to it, never narrowed.
    const int margins = 2 * ScaleToDpi(HEADING_MARGIN, m_nDpi);
    const bool bIcons = m_grid.SendMessage(LVM_GETIMAGELIST, LVSIL_SMALL) != 0;
    for (std::size_t col = 0; col < MODULE_COLUMNS.size(); ++col)
    {
        int widest = 0;
        for (int row = 0; row < m_grid.GetItemCount(); ++row)
        {
            const std::wstring text = m_grid.GetItemText(row, static_cast<int>(col));
            if (!text.empty())
                widest = std::max(widest, static_cast<int>(m_grid.SendMessage(LVM_GETSTRINGWIDTHW, 0, reinterpret_cast<LPARAM>(text.c_str()))));
        }
        if (widest == 0)
            continue;
        const int wanted = widest + margins + (col == 0 && bIcons ? MetricForDpi(SM_CXSMICON, m_nDpi) : 0);
        if (m_grid.GetColumnWidth(static_cast<int>(col)) < wanted)
            m_grid.SetColumnWidth(static_cast<int>(col), wanted);
    }
}

std::vector<std::wstring> CKordexDlg::TableHeadings() const
{
    std::vector<std::wstring> headings;
    CHeaderCtrl header = m_grid.GetHeaderCtrl();
    const int n = header.GetItemCount();
    for (int i = 0; i < n; ++i)
    {
        wchar_t text[256] = {};
        HDITEMW item = {};
        item.mask = HDI_TEXT;
        item.pszText = text;
        item.cchTextMax = 256;
        header.GetItem(i, &item);
        headings.emplace_back(text);
    }
    return headings;
}

TableRows CKordexDlg::TableTexts(bool bSelectedOnly) const
{
    const int nColumns = m_grid.GetHeaderCtrl().GetItemCount();
    TableRows rows;
    for (int r = -1;;)
    {
        if (bSelectedOnly)
            r = static_cast<int>(m_grid.SendMessage(LVM_GETNEXTITEM, static_cast<WPARAM>(r), LVNI_SELECTED));
        else
            r = r + 1 < m_grid.GetItemCount() ? r + 1 : -1;
        if (r < 0)
            break;
        std::vector<std::wstring> row;
        for (int c = 0; c < nColumns; ++c)
            row.push_back(m_grid.GetItemText(r, c));
        rows.push_back(std::move(row));
    }
    return rows;
}

bool CKordexDlg::CopyTable()
{
    TableRows rows = TableTexts(true);
    if (rows.empty())
        rows = TableTexts(false);
    const std::wstring text = ClipboardTableText(TableHeadings(), rows);
    if (!::OpenClipboard(m_hWnd))
        return false;
    bool bDone = false;
    if (::EmptyClipboard())
    {
        const std::size_t size = (text.size() + 1) * sizeof(wchar_t);
        if (HGLOBAL hMem = ::GlobalAlloc(GMEM_MOVEABLE, size))
        {
            if (void* p = ::GlobalLock(hMem))
            {
                memcpy(p, text.c_str(), size);
                ::GlobalUnlock(hMem);
                bDone = ::SetClipboardData(CF_UNICODETEXT, hMem) != nullptr;
            }
            if (!bDone)
                ::GlobalFree(hMem); // the clipboard did not take it
        }
    }
    ::CloseClipboard();
    return bDone;
}

void CKordexDlg::OnGridContextMenu(int x, int y)
{
    HMENU hMenu = ::CreatePopupMenu();
    if (!hMenu)
        return;
    ::AppendMenuW(hMenu, MF_STRING, IDM_COPYTABLE, LoadText(IDS_COPY).c_str());
    const UINT cmd = static_cast<UINT>(
        ::TrackPopupMenu(hMenu, TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON, x, y, 0, m_hWnd, nullptr));
    ::DestroyMenu(hMenu);
    if (cmd == IDM_COPYTABLE && !CopyTable())
        AppMessageBox(LoadText(IDS_COPY_FAILED), MB_OK);
}

void CKordexDlg::OnModuleDblClk(NMGRIDDBLCLK* pNotify)
{
    bool bPnpDone;
    {
        std::lock_guard<std::mutex> lock(m_engine.m_lock);
        bPnpDone = m_engine.m_nState == STATE_PNP_DONE;
    }
    if (bPnpDone)
        AppMessageBox(msg::kFinishPlugAndPlay, MB_OK);
    else if (pNotify->pActivate && m_pEditDlg)
    {
        const int nRow = pNotify->pActivate->iItem;
        bool bValid = false;
        {
            std::lock_guard<std::mutex> lock(m_engine.m_lock);
            if (nRow >= 0 && static_cast<std::size_t>(nRow) < m_engine.m_modules.size())
            {
                m_pEditDlg->m_module = m_engine.m_modules[nRow];
                m_pEditDlg->m_pEngine = &m_engine;
                bValid = true;
            }
        }
        if (bValid && m_pEditDlg->DoModal() == IDOK)
        {
            // The link thread may have changed the list while the dialog was open: only the chosen
            // address goes back, and only onto the same module.
            std::lock_guard<std::mutex> lock(m_engine.m_lock);
            ApplyEditedAddress(m_engine.m_modules, static_cast<std::size_t>(nRow), m_pEditDlg->m_module);
        }
    }
    // The answer is this handler's own message result (1, returned by OnNotify), not the grid's
    // result behind the payload's pointer: after the dialog the grid goes on as after any
    // double-click (select and focus the row, or try an edit, which the missing GRIDN_BEGINEDIT
    // answer refuses).
}
