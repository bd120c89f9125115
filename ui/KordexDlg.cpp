#include "ui/KordexDlg.h"

#include "catalogue/ModuleRow.h"
#include "framework/App.h"
#include "link/PortNames.h"
#include "platform/Platform.h"
#include "res/AppIds.h"
#include "res/Messages.h"
#include "res/StringIds.h"
#include "ui/AboutDlg.h"
#include "ui/AddressChoice.h"
#include "ui/DlgEditModule.h"
#include "ui/LinkDlg.h"
#include "ui/LinkRules.h"
#include "ui/PortList.h"
#include "ui/RestoreText.h"
#include "policy/SessionLines.h"
#include "ui/WindowSettings.h"
#include "ui/WriteText.h"
#include "policy/ReadBack.h"
#include "policy/BackupFile.h"

#include <commdlg.h>
#include <shlobj.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <ctime>
#include <iterator>

#include <mutex>
#include <vector>

namespace
{
std::wstring LocalTimeNow()
{
    SYSTEMTIME st;
    ::GetLocalTime(&st);
    return ReadTimeText(st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond);
}

// Writes the bytes to a temporary file beside the target and moves it over the target only when
// all of them are on the disk, so a failure leaves any earlier file as it was. 0 or the error.
DWORD WriteFileWhole(const std::wstring& path, const std::string& bytes)
{
    const std::wstring temp = path + L".tmp";
    HANDLE hFile = ::CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (hFile == INVALID_HANDLE_VALUE)
        return ::GetLastError();
    DWORD dwError = 0;
    std::size_t done = 0;
    while (done < bytes.size() && dwError == 0)
    {
        DWORD written = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 20));
        if (!::WriteFile(hFile, bytes.data() + done, chunk, &written, nullptr))
            dwError = ::GetLastError();
        else if (written == 0)
            dwError = ERROR_WRITE_FAULT;
        done += written;
    }
    if (dwError == 0 && !::FlushFileBuffers(hFile))
        dwError = ::GetLastError();
    if (!::CloseHandle(hFile) && dwError == 0)
        dwError = ::GetLastError();
    if (dwError == 0 && !::MoveFileExW(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        dwError = ::GetLastError();
    if (dwError != 0)
        ::DeleteFileW(temp.c_str());
    return dwError;
}
// The standard open or save dialog for one kind of file (then all files), `path` proposed and, on
// OK, the chosen one. False when cancelled.
bool RunFileDialog(HWND hOwner, bool bSave, std::wstring& path, unsigned nFilterId, const wchar_t* pattern,
                   const wchar_t* ext, const wchar_t* initialDir)
{
    wchar_t file[MAX_PATH * 4] = {};
    wcsncpy(file, path.c_str(), MAX_PATH);
    std::wstring filter = LoadText(nFilterId);
    filter += L'\0';
    filter += pattern;
    filter += L'\0';
    filter += LoadText(IDS_FILTER_ALL);
    filter += L'\0';
    filter += L"*.*";
    filter += L'\0';
    OPENFILENAMEW ofn = {};
    ofn.lStructSize = sizeof(ofn);
    ofn.hwndOwner = hOwner;
    ofn.lpstrFilter = filter.c_str();
    ofn.nFilterIndex = 1;
    ofn.lpstrFile = file;
    ofn.nMaxFile = static_cast<DWORD>(std::size(file));
    ofn.lpstrDefExt = ext;
    ofn.lpstrInitialDir = initialDir;
    // No OFN_PATHMUSTEXIST on saving: a folder that is not there is reported with the system's reason.
    ofn.Flags = OFN_EXPLORER | OFN_HIDEREADONLY | OFN_NOCHANGEDIR | (bSave ? OFN_OVERWRITEPROMPT : OFN_FILEMUSTEXIST);
    if (!(bSave ? ::GetSaveFileNameW(&ofn) : ::GetOpenFileNameW(&ofn)))
        return false;
    path = file;
    return true;
}
} // namespace

void CLoggingSink::Send(const uint8_t* buf, uint32_t len)
{
    m_pLog->Add(FrameLine(true, buf, len));
    m_pPort->Send(buf, len);
}

std::wstring BackupFolder()
{
    wchar_t base[MAX_PATH] = {};
    if (FAILED(::SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, base)))
        return {};
    return std::wstring(base) + L"\\Kordex\\backups";
}

CKordexDlg::CKordexDlg(HWND hParent)
    : CDialog(IDD_KORDEX_DIALOG, hParent),
      m_hIcon(::LoadIconW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDR_MAINFRAME))),
      m_reader(&m_port),
      m_logSink(&m_port, &m_sessionLog),
      m_worker(&m_logSink, &m_reader, &m_engine),
      m_strBackupFolder(BackupFolder())
{
    // The reader counts into m_worker.m_counters already (the worker's constructor sets it so).
    m_worker.m_retry.m_nRetries = WINDOW_REQUEST_RETRIES;
}

CKordexDlg::~CKordexDlg()
{
    // The link threads go first, so they never touch a member that is gone; the port closes
    // itself afterwards, with the members.
    EndRestoreThread();
    EndWriteThread();
    m_worker.Stop();
    delete m_pEditDlg;
    m_pEditDlg = nullptr;
}

void CKordexDlg::DoDataExchange(CDataExchange* pDX)
{
    DDX_Control(pDX, IDC_COMBO_PORT, m_comboPort);
    DDX_Control(pDX, IDC_BUTTON_CONNECT, m_btnConnect);
    DDX_Control(pDX, IDC_BUTTON_DISCONNECT, m_btnDisconnect);
    DDX_Control(pDX, IDC_LIST_MODULES, m_grid);
    DDX_Control(pDX, IDC_BUTTON_PNP, m_btnPlugAndPlay);
}

BOOL CKordexDlg::OnInitDialog()
{
    CDialog::OnInitDialog();

    if (HMENU hSysMenu = ::GetSystemMenu(m_hWnd, FALSE))
    {
        const std::wstring about = LoadText(IDS_ABOUT_MENU);
        if (!about.empty())
        {
            ::AppendMenuW(hSysMenu, MF_SEPARATOR, 0, nullptr);
            ::AppendMenuW(hSysMenu, MF_STRING, IDM_ABOUTBOX, about.c_str());
            ::AppendMenuW(hSysMenu, MF_STRING, IDM_SAVETABLE, LoadText(IDS_SAVE_TABLE).c_str());
            ::AppendMenuW(hSysMenu, MF_STRING, IDM_RESTORE, LoadText(IDS_RESTORE_MENU).c_str());
            ::AppendMenuW(hSysMenu, MF_STRING, IDM_SAVELOG, LoadText(IDS_SAVE_LOG_MENU).c_str());
            ::AppendMenuW(hSysMenu, MF_STRING, IDM_LINK, LoadText(IDS_LINK_MENU).c_str());
        }
    }

    SendMessage(WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_hIcon));
    SendMessage(WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_hIcon));

    RECT rc;
    GetWindowRect(&rc);
    m_sizeMinTrack = {rc.right - rc.left, rc.bottom - rc.top};

    m_pEditDlg = new CDlgEditModule(m_hWnd);

    m_grid.SetExtendedStyle(LVS_EX_FULLROWSELECT);
    for (std::size_t i = 0; i < MODULE_COLUMNS.size(); ++i)
        m_grid.InsertColumn(static_cast<int>(i), MODULE_COLUMNS[i].m_nHeadingId, MODULE_COLUMNS[i].m_nWidth);
    GrowWithDialog(IDC_LIST_MODULES);
    // The status line keeps to the bottom edge and takes the width; the progress bar keeps to the
    // bottom right corner.
    AnchorToDialog(IDC_STATIC_STATUS, 0, 100, 100, 0);
    AnchorToDialog(IDC_PROGRESS, 100, 100, 0, 0);

    FillPortList();

    m_btnConnect.EnableWindow(TRUE);
    m_btnConnect.SetWindowText(msg::kButtonConnect);
    m_btnPlugAndPlay.EnableWindow(FALSE);
    LoadSettings();
    UpdateStatus();
    return TRUE;
}

void CKordexDlg::LoadSettings()
{
    const CWinApp* pApp = GetApp();
    if (!pApp)
        return;
    // The port of the last run, when it is still there; otherwise the list's first, as ever.
    const std::wstring port = pApp->GetProfileString(SETTINGS_SECTION, SETTING_PORT);
    if (!port.empty())
    {
        const int nIndex = static_cast<int>(
            m_comboPort.SendMessage(CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(port.c_str())));
        if (nIndex >= 0)
            m_comboPort.SetCurSel(nIndex);
    }

    const std::vector<int> widths =
        ParseColumnWidths(pApp->GetProfileString(SETTINGS_SECTION, SETTING_COLUMNS), MODULE_COLUMNS.size());
    for (std::size_t i = 0; i < widths.size(); ++i)
        m_grid.SetColumnWidth(static_cast<int>(i), widths[i]);

    // A place of another size than the window may take is not used; one off every monitor (a
    // monitor unplugged since) is pulled back onto the nearest.
    const int nMissing = INT_MIN;
    PlaceRect place = {pApp->GetProfileInt(SETTINGS_SECTION, SETTING_LEFT, nMissing),
                       pApp->GetProfileInt(SETTINGS_SECTION, SETTING_TOP, nMissing),
                       pApp->GetProfileInt(SETTINGS_SECTION, SETTING_RIGHT, nMissing),
                       pApp->GetProfileInt(SETTINGS_SECTION, SETTING_BOTTOM, nMissing)};
    if (place.m_nLeft == nMissing || place.m_nTop == nMissing || place.m_nRight == nMissing || place.m_nBottom == nMissing ||
        !PlaceUsable(place, m_sizeMinTrack.cx, m_sizeMinTrack.cy, m_sizeMaxTrack.cx, m_sizeMaxTrack.cy))
        return;
    RECT rc = {place.m_nLeft, place.m_nTop, place.m_nRight, place.m_nBottom};
    HMONITOR hMonitor = ::MonitorFromRect(&rc, MONITOR_DEFAULTTONULL);
    if (!hMonitor)
    {
        MONITORINFO mi = {};
        mi.cbSize = sizeof(mi);
        if (!::GetMonitorInfoW(::MonitorFromRect(&rc, MONITOR_DEFAULTTONEAREST), &mi))
            return;
        place = PullInto(place, {mi.rcWork.left, mi.rcWork.top, mi.rcWork.right, mi.rcWork.bottom});
    }
    WINDOWPLACEMENT wp = {};
    wp.length = sizeof(wp);
    ::GetWindowPlacement(m_hWnd, &wp);
    wp.rcNormalPosition = {place.m_nLeft, place.m_nTop, place.m_nRight, place.m_nBottom};
    wp.showCmd = pApp->GetProfileInt(SETTINGS_SECTION, SETTING_MAXIMIZED, 0) == 1 ? SW_SHOWMAXIMIZED : SW_SHOWNORMAL;
    ::SetWindowPlacement(m_hWnd, &wp);
}

void CKordexDlg::SaveSettings()
{
    const CWinApp* pApp = GetApp();
    if (!pApp || !m_hWnd)
        return;
    const int nSel = m_comboPort.GetCurSel();
    if (nSel != CB_ERR)
        pApp->WriteProfileString(SETTINGS_SECTION, SETTING_PORT, m_comboPort.GetLBText(nSel));
    std::vector<int> widths;
    for (std::size_t i = 0; i < MODULE_COLUMNS.size(); ++i)
        widths.push_back(m_grid.GetColumnWidth(static_cast<int>(i)));
    pApp->WriteProfileString(SETTINGS_SECTION, SETTING_COLUMNS, FormatColumnWidths(widths));
    // The normal place, also of a maximised or minimised window; a minimised one starts normal.
    WINDOWPLACEMENT wp = {};
    wp.length = sizeof(wp);
    if (!::GetWindowPlacement(m_hWnd, &wp))
        return;
    pApp->WriteProfileInt(SETTINGS_SECTION, SETTING_LEFT, wp.rcNormalPosition.left);
    pApp->WriteProfileInt(SETTINGS_SECTION, SETTING_TOP, wp.rcNormalPosition.top);
    pApp->WriteProfileInt(SETTINGS_SECTION, SETTING_RIGHT, wp.rcNormalPosition.right);
    pApp->WriteProfileInt(SETTINGS_SECTION, SETTING_BOTTOM, wp.rcNormalPosition.bottom);
    pApp->WriteProfileInt(SETTINGS_SECTION, SETTING_MAXIMIZED, wp.showCmd == SW_SHOWMAXIMIZED ? 1 : 0);
}

void CKordexDlg::FillPortList()
{
    // The system's device list as the tool lists it too (link/PortNames); the window picks its
    // ports from it by its own rule (ui/PortList.h).
    const std::wstring devices = DosDeviceNames();
    if (!devices.empty())
    {
        m_comboPort.ResetContent();
        for (const PortName& port : ParsePortNames(devices.data(), devices.size()))
        {
            const int nIndex = m_comboPort.AddString(port.m_strName.c_str());
            if (nIndex >= 0)
                m_comboPort.SetItemData(nIndex, static_cast<DWORD_PTR>(port.m_nNumber));
        }
    }
    if (m_comboPort.GetCount() > 0)
        m_comboPort.SetCurSel(0);
}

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
        m_grid.SetRowColors(nRow, CLR_DEFAULT, CLR_DEFAULT);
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
    m_grid.SendMessage(WM_SETREDRAW, TRUE);
    m_grid.Invalidate();
}

void CKordexDlg::TearDownLink()
{
    m_worker.Stop();
    m_port.Close();
    m_bPortOpen = false;
}

FrameListener CKordexDlg::ConnectListener()
{
    HWND hWnd = m_hWnd;
    return [this, hWnd](const uint8_t* frame, uint32_t len) {
        if (!frame || len == 0)
            return;
        m_sessionLog.Add(FrameLine(false, frame, len));
        if (m_linkWatch.NoteFrame())
            ::PostMessageW(hWnd, WM_LINK_STATE, 1, 0);
    };
}

void CKordexDlg::SetLinkPhase(LinkPhase phase)
{
    m_activity.m_link = phase;
    if (phase != LinkPhase::Connected && phase != LinkPhase::Connecting)
        m_activity.m_task = WindowTask::None; // nothing runs without a link
    UpdateStatus();
}

void CKordexDlg::StartStatusTimer()
{
    SetTimer(TIMER_STATUS, TIMER_STATUS_MS);
}

void CKordexDlg::UpdateStatus()
{
    if (!m_hWnd)
        return;
    std::wstring text;
    StatusProgress progress;
    bool bRuns;
    {
        std::lock_guard<std::mutex> lock(m_engine.m_lock);
        const bool bConnected = m_activity.m_link == LinkPhase::Connected;
        const bool bRests = !m_engine.SequenceRuns();
        if (m_bWriting)
        {
            // The Write's link moves the engine: once it reads, that is the read-back.
            const uint32_t s = m_engine.m_nState;
            if (m_activity.m_task == WindowTask::Write && s >= STATE_READ_BEGIN && s <= STATE_READ_FIRMWARE)
                m_activity.m_task = WindowTask::ReadBack;
        }
        else if (bConnected && bRests)
        {
            switch (m_activity.m_task)
            {
            case WindowTask::Read:
            case WindowTask::RestoreRead:
            case WindowTask::PlugAndPlay:
                if (m_strReadTime.empty())
                {
                    // A read's first rest: the stack the next Write backs up (PlugAndPlay's list
                    // is a plan, not the instrument's stack).
                    if (m_activity.m_task != WindowTask::PlugAndPlay)
                        TakeSnapshot();
                    m_nReadCpuSerial = m_engine.m_nCpuSerial;
                    m_strReadTime = LocalTimeNow();
                }
                if (m_activity.m_task == WindowTask::RestoreRead)
                    m_activity.m_task = WindowTask::Restored; // the table shows the restored stack
                break;
            default:
                break;
            }
        }
        m_activity.m_counters = m_worker.m_counters.Snapshot();
        if (m_bWriting)
        {
            // The Write's own link counts apart until it ends.
            std::lock_guard<std::mutex> writeLock(m_writeLock);
            for (uint32_t k = 0; k < LINK_COUNT_KINDS; ++k)
                m_activity.m_counters.m_counts[k] += m_writeCounters.m_counts[k];
        }
        if (m_activity.m_task == WindowTask::Restore)
        {
            // The restore's own link says how far it is; the window's engine rests meanwhile.
            std::lock_guard<std::mutex> restoreLock(m_restoreLock);
            m_activity.m_strVerdict = RestoreProgressText(m_restoreProgress, m_bRestoreSearching);
            progress = RestoreProgressOf(m_restoreProgress, m_nRestoreModules);
            text = StatusText(m_activity, m_engine);
        }
        else
        {
            text = StatusText(m_activity, m_engine);
            progress = ProgressOf(m_activity, m_engine);
        }
        bRuns = m_bWriting || (bConnected && !bRests);
    }

    HWND hStatus = GetDlgItem(IDC_STATIC_STATUS);
    if (hStatus && CWnd(hStatus).GetWindowText() != text)
    {
        ::SetWindowTextW(hStatus, text.c_str());
        m_sessionLog.Add(StatusLogLine(text));
    }
    if (HWND hProgress = GetDlgItem(IDC_PROGRESS))
    {
        if (progress.m_bShown)
        {
            ::SendMessageW(hProgress, PBM_SETRANGE32, 0, progress.m_nRange);
            ::SendMessageW(hProgress, PBM_SETPOS, progress.m_nPos, 0);
        }
        if ((::IsWindowVisible(hProgress) != FALSE) != progress.m_bShown)
            ::ShowWindow(hProgress, progress.m_bShown ? SW_SHOWNA : SW_HIDE);
    }
    if (!bRuns)
        KillTimer(TIMER_STATUS);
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

std::wstring CKordexDlg::AskSaveFile(const std::wstring& name, unsigned nFilterId, const wchar_t* pattern, const wchar_t* ext)
{
    std::wstring path = name;
    return RunFileDialog(m_hWnd, true, path, nFilterId, pattern, ext, nullptr) ? path : std::wstring();
}

void CKordexDlg::SaveTable()
{
    const std::wstring name = m_strReadTime.empty() ? std::wstring(L"kordex-stack.csv")
                                                    : FormatText(L"kordex-stack-%06x.csv", m_nReadCpuSerial);
    const std::wstring file = AskSaveFile(name, IDS_FILTER_CSV, L"*.csv", L"csv");
    if (file.empty())
        return;

    wchar_t sep[8] = {};
    ::GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, LOCALE_SLIST, sep, static_cast<int>(std::size(sep)));
    TableRows rows = TableTexts(false);
    const std::string bytes =
        CsvTableBytes(TableHeadings(), rows, CsvSeparator(sep), m_nReadCpuSerial, m_strReadTime);
    const DWORD dwError = WriteFileWhole(file, bytes);
    if (dwError != 0)
        AppMessageBox(FormatTextId(IDS_SAVE_FAILED, file) + L"\n" + SystemErrorText(dwError), MB_OK);
}

void CKordexDlg::SaveSessionLog()
{
    const std::wstring file = AskSaveFile(L"kordex-session.log", IDS_FILTER_LOG, L"*.log", L"log");
    if (file.empty())
        return;
    const DWORD dwError = WriteFileWhole(file, SessionLogWithCounters(m_sessionLog, m_worker.m_counters.Snapshot()));
    if (dwError != 0)
        AppMessageBox(FormatTextId(IDS_SAVE_LOG_FAILED, file) + L"\n" + SystemErrorText(dwError), MB_OK);
}

void CKordexDlg::ShowLinkCounters()
{
    CLinkDlg dlg(&m_worker.m_counters, m_hWnd);
    dlg.DoModal();
}

void CKordexDlg::OnRestore()
{
    bool bIdle;
    {
        std::lock_guard<std::mutex> lock(m_engine.m_lock);
        bIdle = !m_engine.SequenceRuns();
    }
    // A restore needs the instrument read on a running link, and nothing else under way.
    if (m_bRestoring || m_bWriting || !m_bPortOpen || m_activity.m_link != LinkPhase::Connected || !bIdle)
    {
        AppMessageBox(msg::kConnectFirst, MB_OK);
        return;
    }
    if (!m_strBackupFolder.empty())
        ::SHCreateDirectoryExW(nullptr, m_strBackupFolder.c_str(), nullptr); // the dialog opens there
    std::wstring file;
    if (!RunFileDialog(m_hWnd, false, file, IDS_FILTER_BACKUP, L"*.json", L"json", m_strBackupFolder.c_str()))
        return; // cancelled

    // The file as kordex-cli's restore reads it: whole, parsed, and the list that puts it back.
    const std::string path = ToUtf8(file);
    std::string text;
    std::wstring error;
    BackupError bad;
    StackBackup backup;
    std::vector<ModuleEntry> list;
    if (!ReadTextFile(path, text, error))
    {
        AppMessageBox(error, MB_OK);
        return;
    }
    if (!ParseBackup(text, backup, bad))
    {
        AppMessageBox(FormatTextId(IDS_RESTORE_BAD_FILE, file, bad.m_nLine, bad.m_strText), MB_OK);
        return;
    }
    if (!RestoreList(backup, list, error))
    {
        AppMessageBox(FormatTextId(IDS_RESTORE_CANNOT, file, error), MB_OK);
        return;
    }

    std::wstring question;
    uint32_t nCpu;
    {
        std::lock_guard<std::mutex> lock(m_engine.m_lock);
        nCpu = m_engine.m_nCpuSerial;
        const std::wstring name = file.substr(file.find_last_of(L"\\/") + 1);
        // What the instrument holds is what the last read found (after PlugAndPlay the engine's
        // list is a plan, not the stack).
        SnapshotIfReadRests();
        if (m_snapshot.m_bTaken)
        {
            std::vector<ModuleEntry> found;
            for (const BackupModule& m : m_snapshot.m_stack.m_modules)
            {
                ModuleEntry e;
                e.m_nIdentity = (m.m_nAddress << 24) | m.m_nSerial;
                found.push_back(e);
            }
            question = RestoreQuestion(name, backup, found, m_snapshot.m_stack.m_stackTable);
        }
        else
            question = RestoreQuestion(name, backup, m_engine.m_modules, m_engine.m_stackTable);
    }
    // Another instrument's file is refused before anything is asked (the policy would refuse it too).
    if (nCpu != backup.m_nCpuSerial)
    {
        AppMessageBox(FormatTextId(IDS_RESTORE_OTHER, nCpu, backup.m_nCpuSerial), MB_OK);
        return;
    }
    // No lock while the question is open: the link thread goes on.
    if (AppMessageBox(question, MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) != IDYES)
        return;
    // The link may have gone while the question was open.
    if (!m_bPortOpen || m_activity.m_link != LinkPhase::Connected)
    {
        AppMessageBox(msg::kConnectFirst, MB_OK);
        return;
    }
    StartRestore(backup, list);
}

void CKordexDlg::StartRestore(const StackBackup& file, const std::vector<ModuleEntry>& list)
{
    // The window's link steps aside: the restore's session opens the same port.
    KillTimer(TIMER_CONNECT);
    KillTimer(TIMER_WATCH);
    KillTimer(TIMER_STATUS);
    TearDownLink();
    m_bRestoring = true;
    m_nRestoreModules = list.size();
    {
        std::lock_guard<std::mutex> lock(m_restoreLock);
        m_restoreProgress = SessionProgress();
        m_bRestoreSearching = false;
    }
    m_activity.m_task = WindowTask::Restore;
    m_activity.m_strBackup.clear();
    m_btnPlugAndPlay.EnableWindow(FALSE);
    m_btnDisconnect.EnableWindow(FALSE);
    if (HWND hWrite = GetDlgItem(IDC_BUTTON_WRITE))
        ::EnableWindow(hWrite, FALSE);
    UpdateStatus();

    const std::string port = ToUtf8(m_activity.m_strPort);
    const std::wstring folder = m_strBackupFolder;
    HWND hWnd = m_hWnd;
    m_restoreThread = std::thread([this, hWnd, port, folder, file, list] {
        CLinkSession session;
        session.m_onFrame = [this](const uint8_t* frame, uint32_t len) { m_sessionLog.Add(FrameLine(false, frame, len)); };
        session.m_onSend = [this](const uint8_t* frame, uint32_t len) { m_sessionLog.Add(FrameLine(true, frame, len)); };
        session.m_onProgress = [this, hWnd](const SessionProgress& p) {
            {
                std::lock_guard<std::mutex> lock(m_restoreLock);
                m_restoreProgress = p;
            }
            ::PostMessageW(hWnd, WM_RESTORE, 0, 0);
        };
        WriteResult result;
        const SessionResult connected = session.Connect(port);
        if (connected != SessionResult::Ok)
        {
            // Nothing was written: the first read failed.
            result.m_nOutcome = WriteOutcome::SearchFailed;
            result.m_nSession = connected;
        }
        else
        {
            // The backup before the restore, beside the others, under the tool's default name.
            WriteSettings settings;
            std::string dir = ToUtf8(folder);
            if (!dir.empty())
                dir += '\\';
            settings.m_strBackup = dir + DefaultBackupName(file.m_nCpuSerial, UtcStamp(std::time(nullptr)));
            CWritePolicy policy(session, m_restoreStop, settings);
            policy.m_onEvent = [this, hWnd](PolicyEvent e) {
                if (e != PolicyEvent::SearchingBus)
                    return;
                {
                    std::lock_guard<std::mutex> lock(m_restoreLock);
                    m_bRestoreSearching = true;
                }
                ::PostMessageW(hWnd, WM_RESTORE, 0, 0);
            };
            policy.TakeSnapshot();
            result = policy.Restore(file, list);
        }
        session.Disconnect();
        m_restoreResult = result;
        ::PostMessageW(hWnd, WM_RESTORE, 1, 0);
    });
}

void CKordexDlg::EndRestoreThread()
{
    if (!m_restoreThread.joinable())
        return;
    // Closing the window breaks the restore off: twice, since a write holds the first stop.
    m_restoreStop.Request();
    m_restoreStop.Request();
    m_restoreThread.join();
}

void CKordexDlg::OnRestoreEnded()
{
    if (!m_restoreThread.joinable())
        return;
    m_restoreThread.join();
    m_bRestoring = false;
    m_btnDisconnect.EnableWindow(TRUE);
    if (HWND hWrite = GetDlgItem(IDC_BUTTON_WRITE))
        ::EnableWindow(hWrite, TRUE);
    const RestoreVerdict verdict = RestoreVerdictOf(m_restoreResult, m_strBackupFolder);
    const bool bWritten = m_restoreResult.m_nOutcome == WriteOutcome::Written ||
                          m_restoreResult.m_nOutcome == WriteOutcome::CheckDiffers;
    if (bWritten)
        m_activity.m_check = m_restoreResult.m_check;

    // The window takes its link back and reads the stack again, so the table shows what the
    // instrument holds now; the verdict stays in the status line after that read.
    m_btnConnect.EnableWindow(TRUE);
    m_bKeepLog = true; // the same session, on the window's link again
    OnConnect();
    m_bKeepLog = false;
    m_activity.m_task = WindowTask::RestoreRead;
    m_activity.m_strVerdict = verdict.m_strStatus;
    UpdateStatus();
    if (!verdict.m_strMessage.empty())
        AppMessageBox(verdict.m_strMessage, MB_OK);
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

void CKordexDlg::ResetConnectButton()
{
    m_btnConnect.EnableWindow(TRUE);
    m_btnConnect.SetWindowText(msg::kButtonConnect);
}

void CKordexDlg::OnConnect()
{
    if (m_bWriting)
        return; // the Write has the line
    // A port that reports a line error is still open, with the link thread on it: it must be torn
    // down like a connected one, never opened again under the running thread.
    if (m_port.IsConnected() || m_bPortOpen)
    {
        TearDownLink();
        SetLinkPhase(LinkPhase::Offline);
        return;
    }
    const int nSel = m_comboPort.GetCurSel();
    if (nSel == CB_ERR)
        return;
    const int nPort = static_cast<int>(m_comboPort.GetItemData(nSel));
    if (nPort == 0)
        return;

    m_btnConnect.EnableWindow(FALSE);
    m_btnConnect.SetWindowText(msg::kButtonConnecting);
    m_linkWatch.Start();
    m_nConnectTick = TickCount();
    m_bConnecting = true;

    if (!m_port.Open(nPort))
    {
        SetLinkPhase(LinkPhase::Offline);
        AppMessageBox(msg::kPortOpenFailed, MB_OK);
        m_bConnecting = false;
        ResetConnectButton();
        return;
    }
    m_bPortOpen = true;
    m_nPortNumber = nPort;
    m_activity.m_strPort = m_comboPort.GetLBText(nSel);
    if (!m_bKeepLog)
    {
        // A new session: its log and the line's counters start afresh (after a restore both go on).
        m_sessionLog.Start(SessionHeaderLines("kordex", KORDEX_VERSION_TEXT, ToUtf8(m_activity.m_strPort)));
        m_worker.m_counters.Reset();
    }
    MarkRunStart();
    m_activity.m_task = WindowTask::Read;
    m_strReadTime.clear();
    m_snapshot = {}; // another port may hold another instrument
    SetLinkPhase(LinkPhase::Connecting);

    // Start takes the engine's lock itself when it re-arms a running engine.
    if (m_worker.Start(ConnectListener(), false))
    {
        SetTimer(TIMER_CONNECT, TIMER_CONNECT_MS);
        SetTimer(TIMER_WATCH, TIMER_WATCH_MS);
        StartStatusTimer();
    }
}

void CKordexDlg::OnDisconnect()
{
    if (m_bWriting)
        return; // the Write has the line
    TearDownLink();
    KillTimer(TIMER_CONNECT);
    ResetConnectButton();
    m_btnPlugAndPlay.EnableWindow(FALSE);
    m_grid.DeleteAllItems();
    SetLinkPhase(LinkPhase::Offline);
}

void CKordexDlg::SnapshotIfReadRests()
{
    // The status line notes a read's end on its next tick; a command given before that tick must
    // not lose the stack the read found.
    const bool bReadTask = m_activity.m_task == WindowTask::Read || m_activity.m_task == WindowTask::RestoreRead ||
                           m_activity.m_task == WindowTask::ReadBack;
    if (bReadTask && m_strReadTime.empty() && m_engine.m_nState == STATE_IDLE)
        TakeSnapshot();
}

void CKordexDlg::TakeSnapshot()
{
    m_snapshot.m_bTaken = TableReadWhole(m_engine);
    if (m_snapshot.m_bTaken)
        m_snapshot.m_stack = BackupOfStack(m_engine.m_nCpuSerial, m_engine.m_stackTable, m_engine.m_modules);
}

void CKordexDlg::OnPlugAndPlay()
{
    if (m_bWriting)
        return; // the Write has the line
    // The window's own flag: IsConnected is false for one call after a line error on an open port.
    if (m_bPortOpen)
    {
        {
            std::lock_guard<std::mutex> lock(m_engine.m_lock);
            SnapshotIfReadRests();
        }
        MarkRunStart();
        m_worker.Start(ConnectListener(), true); // takes the engine's lock itself
        m_activity.m_task = WindowTask::PlugAndPlay;
        m_strReadTime.clear();
        StartStatusTimer();
        UpdateStatus();
        return;
    }
    AppMessageBox(msg::kConnectFirst, MB_OK);
}

void CKordexDlg::OnWrite()
{
    if (m_bWriting || m_bRestoring)
        return;
    // A plan that drops modules of the old stack table, or an empty one, is written only when the
    // user says so. No lock while the question is open: the link thread goes on.
    std::wstring question;
    bool bWrites;
    {
        std::lock_guard<std::mutex> lock(m_engine.m_lock);
        SnapshotIfReadRests();
        question = WriteGuardQuestion(m_engine);
        bWrites = m_engine.m_nState == STATE_PNP_DONE || !m_engine.m_modules.empty();
    }
    if (!question.empty() && AppMessageBox(question, MB_YESNO | MB_ICONEXCLAMATION | MB_DEFBUTTON2) != IDYES)
        return;

    bool bAfterPnp;
    bool bEmpty;
    {
        std::lock_guard<std::mutex> lock(m_engine.m_lock);
        // The plan the user agreed to may be gone (the link fell, a new read began): write nothing.
        if (!question.empty() && m_engine.m_nState != STATE_PNP_DONE)
            return;
        bAfterPnp = m_engine.m_nState == STATE_PNP_DONE;
        bEmpty = m_engine.m_modules.empty();
        // Without a link the new state only waits (the next Connect overwrites it), and an empty
        // list writes nothing (the engine ends at once): neither needs a backup.
        if (!m_bPortOpen || !bWrites)
            m_engine.StartWrite();
    }
    if (m_bPortOpen && bWrites)
    {
        // Nothing reaches the instrument without a backup first: the write policy sees to it.
        StartPolicyWrite(bAfterPnp, !question.empty());
        return;
    }
    m_activity.m_task = (bEmpty && !bAfterPnp) ? WindowTask::NothingToWrite : WindowTask::Write;
    m_activity.m_bWriteAfterPnp = bAfterPnp;
    m_activity.m_strBackup.clear();
    StartStatusTimer();
    UpdateStatus();
}

void CKordexDlg::StartPolicyWrite(bool bAfterPnp, bool bForce)
{
    // The window's link steps aside; the Write's session opens the same port over the same engine.
    KillTimer(TIMER_CONNECT);
    m_bConnecting = false;
    TearDownLink();
    {
        std::lock_guard<std::mutex> lock(m_engine.m_lock);
        m_engine.CancelSequence(); // a read still running goes no further: the Write comes instead
    }
    m_bWriting = true;
    m_nWriteFinishes = 0;
    {
        std::lock_guard<std::mutex> lock(m_writeLock);
        m_writeCounters = LinkCounters();
    }
    m_writeTaskBefore = m_activity.m_task;
    m_activity.m_task = WindowTask::Write;
    m_activity.m_bWriteAfterPnp = bAfterPnp;
    m_activity.m_strBackup.clear();
    m_btnPlugAndPlay.EnableWindow(FALSE);
    m_btnDisconnect.EnableWindow(FALSE);
    if (HWND hWrite = GetDlgItem(IDC_BUTTON_WRITE))
        ::EnableWindow(hWrite, FALSE);
    StartStatusTimer();
    UpdateStatus();

    WriteSettings settings;
    settings.m_bForce = bForce; // the user answered the window's question
    if (!m_strBackupFolder.empty())
        ::SHCreateDirectoryExW(nullptr, m_strBackupFolder.c_str(), nullptr); // its failure the save reports
    settings.m_strBackupFolder = ToUtf8(m_strBackupFolder);
    const std::string port = ToUtf8(m_activity.m_strPort);
    const WindowSnapshot snapshot = m_snapshot;
    HWND hWnd = m_hWnd;
    m_writeThread = std::thread([this, hWnd, port, settings, snapshot, bAfterPnp] {
        CLinkSession session(m_engine);
        session.SetRetries(WINDOW_REQUEST_RETRIES);
        session.m_onFrame = [this](const uint8_t* frame, uint32_t len) { m_sessionLog.Add(FrameLine(false, frame, len)); };
        session.m_onSend = [this](const uint8_t* frame, uint32_t len) { m_sessionLog.Add(FrameLine(true, frame, len)); };
        session.m_onProgress = [this, &session](const SessionProgress&) {
            std::lock_guard<std::mutex> lock(m_writeLock);
            m_writeCounters = session.Counters();
        };
        WriteResult result;
        bool damaged = false;
        const SessionResult attached = session.Attach(port);
        if (attached != SessionResult::Ok)
        {
            // Nothing was written: the port could not be had again.
            result.m_nOutcome = WriteOutcome::WriteFailed;
            result.m_nSession = attached;
        }
        else
        {
            CWritePolicy policy(session, m_writeStop, settings);
            if (snapshot.m_bTaken)
                policy.SetSnapshot(snapshot.m_stack);
            result = bAfterPnp ? policy.WritePlan() : policy.Write();
            damaged = session.LastRunSawDamage();
        }
        session.Disconnect();
        {
            std::lock_guard<std::mutex> lock(m_writeLock);
            m_writeCounters = session.Counters();
        }
        m_writeResult = result;
        m_bWriteDamaged = damaged;
        ::PostMessageW(hWnd, WM_WRITE_ENDED, 0, 0);
    });
}

void CKordexDlg::EndWriteThread()
{
    if (!m_writeThread.joinable())
        return;
    // Closing the window breaks the Write off: twice, since a write holds the first stop.
    m_writeStop.Request();
    m_writeStop.Request();
    m_writeThread.join();
}

void CKordexDlg::OnWriteEnded()
{
    if (!m_writeThread.joinable())
        return;
    m_writeThread.join();
    m_bWriting = false;
    {
        std::lock_guard<std::mutex> lock(m_writeLock);
        for (uint32_t k = 0; k < LINK_COUNT_KINDS; ++k)
            m_worker.m_counters.Add(static_cast<LinkCount>(k), m_writeCounters.m_counts[k]);
        m_writeCounters = LinkCounters();
    }
    m_nWriteFinishes = m_writeResult.m_nFinishRounds;
    m_btnDisconnect.EnableWindow(TRUE);
    if (HWND hWrite = GetDlgItem(IDC_BUTTON_WRITE))
        ::EnableWindow(hWrite, TRUE);
    const WriteEnd end = WriteEndOf(m_writeResult, m_strBackupFolder, m_bWriteDamaged);
    m_activity.m_strBackup = FromUtf8(m_writeResult.m_strBackup);
    if (end.m_bWritten)
    {
        m_activity.m_task = end.m_task;
        if (end.m_task == WindowTask::NotVerified)
            m_activity.m_check = m_writeResult.m_check;
    }
    else
        m_activity.m_task = m_writeTaskBefore; // nothing was written: as before the Write
    if (m_writeResult.m_bReadBack)
    {
        // The read-back is the instrument's state now: what the table shows and the next Write
        // backs up.
        std::lock_guard<std::mutex> lock(m_engine.m_lock);
        TakeSnapshot();
        m_nReadCpuSerial = m_engine.m_nCpuSerial;
        m_strReadTime = LocalTimeNow();
    }
    if (end.m_link != LinkPhase::Connected)
    {
        // The Write's link failed: the window's stays down, as after a silence.
        KillTimer(TIMER_WATCH);
        ResetConnectButton();
        m_btnPlugAndPlay.EnableWindow(FALSE);
        SetLinkPhase(end.m_link);
        AppMessageBox(end.m_strMessage, MB_OK);
        return;
    }
    if (!ReattachLink())
        return;
    m_btnPlugAndPlay.EnableWindow(TRUE);
    FillModuleTable();
    UpdateStatus();
    if (!end.m_strMessage.empty())
        AppMessageBox(end.m_strMessage, MB_OK);
}

bool CKordexDlg::ReattachLink()
{
    // The line was alive a moment ago on the Write's link: its silence counts from now.
    m_linkWatch.Start();
    m_linkWatch.NoteFrame();
    m_nConnectTick = TickCount();
    if (!m_port.Open(m_nPortNumber) || !m_worker.StartResting(ConnectListener()))
    {
        TearDownLink();
        KillTimer(TIMER_WATCH);
        ResetConnectButton();
        m_btnPlugAndPlay.EnableWindow(FALSE);
        SetLinkPhase(LinkPhase::Offline);
        AppMessageBox(msg::kPortOpenFailed, MB_OK);
        return false;
    }
    m_bPortOpen = true;
    MarkRunStart();
    SetTimer(TIMER_WATCH, TIMER_WATCH_MS);
    return true;
}

void CKordexDlg::MarkRunStart()
{
    m_nDamagedAtStart = m_worker.m_counters.Snapshot().DamagedFrames();
}

bool CKordexDlg::LinkSawDamage() const
{
    // A reset of the counters meanwhile leaves fewer than at the start: all of them are new.
    const uint64_t now = m_worker.m_counters.Snapshot().DamagedFrames();
    return now > (now < m_nDamagedAtStart ? 0 : m_nDamagedAtStart);
}

LRESULT CKordexDlg::OnLinkState(WPARAM wParam, LPARAM)
{
    m_btnConnect.EnableWindow(wParam == 0);
    m_btnConnect.SetWindowText(wParam ? msg::kButtonConnected : msg::kButtonConnect);
    m_btnPlugAndPlay.EnableWindow(wParam != 0);
    SetLinkPhase(wParam ? LinkPhase::Connected : LinkPhase::Offline);
    return 0;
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

bool CKordexDlg::OnTimer(UINT_PTR nIDEvent)
{
    if (nIDEvent == TIMER_CONNECT)
    {
        if (m_bConnecting)
        {
            KillTimer(TIMER_CONNECT);
            if (!m_linkWatch.DataSeen())
            {
                SetLinkPhase(LinkPhase::NoData);
                AppMessageBox(LinkFailureText(SessionResult::NoData, LinkSawDamage()), MB_OK);
                TearDownLink();
                m_bConnecting = false;
                ResetConnectButton();
            }
        }
    }
    else if (nIDEvent == TIMER_WATCH)
    {
        // While a Write runs its own link watches the line; the table and the status line go on.
        if (m_bWriting)
        {
            FillModuleTable();
            UpdateStatus();
            return true;
        }
        // IsConnected clears a line error as it reports it; only a closed port ends the watch.
        const bool bConnected = m_port.IsConnected();
        const WatchTick tick =
            JudgeWatchTick(bConnected, m_bPortOpen, m_linkWatch.Judge(), TickCount(), m_nConnectTick);
        if (tick == WatchTick::Stop)
        {
            KillTimer(TIMER_WATCH);
            return false;
        }
        if (tick == WatchTick::Silence)
        {
            KillTimer(TIMER_WATCH);
            TearDownLink();
            ResetConnectButton();
            m_btnPlugAndPlay.EnableWindow(FALSE);
            m_bConnecting = false;
            SetLinkPhase(LinkPhase::Lost);
            AppMessageBox(LinkFailureText(SessionResult::StoppedAnswering, LinkSawDamage()), MB_OK);
        }
    }
    FillModuleTable();
    if (nIDEvent == TIMER_WATCH)
        UpdateStatus();
    return true;
}

void CKordexDlg::OnCancel()
{
    EndRestoreThread();
    EndWriteThread();
    KillTimer(TIMER_CONNECT);
    KillTimer(TIMER_WATCH);
    KillTimer(TIMER_STATUS);
    CDialog::OnCancel();
}

void CKordexDlg::OnPaint()
{
    PAINTSTRUCT ps;
    HDC hdc = ::BeginPaint(m_hWnd, &ps);
    SendMessage(WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(hdc), 0);
    const int cxIcon = ::GetSystemMetrics(SM_CXICON);
    const int cyIcon = ::GetSystemMetrics(SM_CYICON);
    RECT rc;
    GetClientRect(&rc);
    const int x = (rc.right - rc.left - cxIcon + 1) / 2;
    const int y = (rc.bottom - rc.top - cyIcon + 1) / 2;
    ::DrawIcon(hdc, x, y, m_hIcon);
    ::EndPaint(m_hWnd, &ps);
}

bool CKordexDlg::OnCommand(UINT nID, UINT nCode, HWND hSender)
{
    if (nCode == BN_CLICKED)
    {
        switch (nID)
        {
        case IDC_BUTTON_CONNECT:
            OnConnect();
            return true;
        case IDC_BUTTON_DISCONNECT:
            OnDisconnect();
            return true;
        case IDC_BUTTON_PNP:
            OnPlugAndPlay();
            return true;
        case IDC_BUTTON_WRITE:
            OnWrite();
            return true;
        default:
            break;
        }
    }
    return CDialog::OnCommand(nID, nCode, hSender);
}

bool CKordexDlg::OnNotify(UINT_PTR nIDFrom, UINT nCode, NMHDR* pHdr, LRESULT* pResult)
{
    if (nIDFrom != IDC_LIST_MODULES)
        return CDialog::OnNotify(nIDFrom, nCode, pHdr, pResult);
    switch (nCode)
    {
    case GRIDN_DBLCLK:
        OnModuleDblClk(reinterpret_cast<NMGRIDDBLCLK*>(pHdr));
        *pResult = 1;
        return true;
    case GRIDN_CONTEXTMENU:
    {
        const NMGRID* pGrid = reinterpret_cast<const NMGRID*>(pHdr);
        OnGridContextMenu(pGrid->nFirst, pGrid->nSecond);
        *pResult = 0;
        return true;
    }
    case LVN_KEYDOWN:
    {
        const NMLVKEYDOWN* pKey = reinterpret_cast<const NMLVKEYDOWN*>(pHdr);
        if (pKey->wVKey == 'C' && ::GetKeyState(VK_CONTROL) < 0 && !CopyTable())
            AppMessageBox(LoadText(IDS_COPY_FAILED), MB_OK);
        *pResult = 0;
        return true;
    }
    default:
        return CDialog::OnNotify(nIDFrom, nCode, pHdr, pResult);
    }
}

LRESULT CKordexDlg::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message)
    {
    case WM_LINK_STATE:
        return OnLinkState(wParam, lParam);
    case WM_WRITE_ENDED:
        OnWriteEnded();
        return 0;
    case WM_RESTORE:
        if (wParam == 1)
            OnRestoreEnded();
        else if (m_bRestoring)
            UpdateStatus();
        return 0;
    case WM_TIMER:
        if (wParam == TIMER_STATUS)
        {
            UpdateStatus(); // only the status line: the table keeps the once-a-second refresh
            return 0;
        }
        if (!OnTimer(wParam))
            return 0;
        break; // the base's timer handling follows
    case WM_GETMINMAXINFO:
    {
        MINMAXINFO* pInfo = reinterpret_cast<MINMAXINFO*>(lParam);
        if (m_sizeMinTrack.cx > 0) // known once the window has initialised
            pInfo->ptMinTrackSize = {m_sizeMinTrack.cx, m_sizeMinTrack.cy};
        pInfo->ptMaxTrackSize = {m_sizeMaxTrack.cx, m_sizeMaxTrack.cy};
        return 0;
    }
    case WM_SYSCOMMAND:
        if ((wParam & 0xFFF0) == IDM_ABOUTBOX)
        {
            CAboutDlg about;
            about.DoModal();
            return 0;
        }
        if ((wParam & 0xFFF0) == IDM_SAVETABLE)
        {
            SaveTable();
            return 0;
        }
        if ((wParam & 0xFFF0) == IDM_SAVELOG)
        {
            SaveSessionLog();
            return 0;
        }
        if ((wParam & 0xFFF0) == IDM_LINK)
        {
            ShowLinkCounters();
            return 0;
        }
        if ((wParam & 0xFFF0) == IDM_RESTORE)
        {
            OnRestore();
            return 0;
        }
        break;
    case WM_PAINT:
        if (::IsIconic(m_hWnd))
        {
            OnPaint();
            return 0;
        }
        break;
    case WM_QUERYDRAGICON:
        return reinterpret_cast<LRESULT>(m_hIcon);
    case WM_DESTROY:
        SaveSettings(); // whatever ends the window: Cancel, Enter, the close box
        break;
    default:
        break;
    }
    return CDialog::WindowProc(message, wParam, lParam);
}
