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
#include "ui/LinkRules.h"
#include "ui/PortList.h"

#include <commdlg.h>

#include <algorithm>
#include <cstring>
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
} // namespace

CKordexDlg::CKordexDlg(HWND hParent)
    : CDialog(IDD_KORDEX_DIALOG, hParent),
      m_hIcon(::LoadIconW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDR_MAINFRAME))),
      m_reader(&m_port),
      m_worker(&m_port, &m_reader, &m_engine)
{
}

CKordexDlg::~CKordexDlg()
{
    // The link thread goes first, so it never touches a member that is gone; the port closes
    // itself afterwards, with the members.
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
    UpdateStatus();
    return TRUE;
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
    bool bStartReadBack = false;
    bool bReport = false;
    std::wstring text;
    StatusProgress progress;
    bool bRuns;
    {
        std::lock_guard<std::mutex> lock(m_engine.m_lock);
        const bool bConnected = m_activity.m_link == LinkPhase::Connected;
        const bool bRests = !m_engine.SequenceRuns();
        if (bConnected && bRests)
        {
            switch (m_activity.m_task)
            {
            case WindowTask::Write:
                // The write has ended, however it ended: read the stack back (on the running link
                // only: a re-arm must never start a link thread of its own).
                bStartReadBack = m_engine.m_nOutcome != OUTCOME_NONE && m_bPortOpen && m_worker.m_bRun.load();
                break;
            case WindowTask::ReadBack:
                m_activity.m_check = CheckWrite(m_writeTarget, m_engine.m_stackTable, m_engine.m_modules);
                m_activity.m_task = m_activity.m_check.Matches() ? WindowTask::Verified : WindowTask::NotVerified;
                bReport = m_activity.m_task == WindowTask::NotVerified;
                [[fallthrough]];
            case WindowTask::Read:
            case WindowTask::PlugAndPlay:
                if (m_strReadTime.empty())
                {
                    m_nReadCpuSerial = m_engine.m_nCpuSerial;
                    m_strReadTime = LocalTimeNow();
                }
                break;
            default:
                break;
            }
        }
        if (!bStartReadBack)
        {
            text = StatusText(m_activity, m_engine);
            progress = ProgressOf(m_activity, m_engine);
        }
        bRuns = bConnected && (!bRests || bStartReadBack);
    }
    if (bStartReadBack)
    {
        // As Connect's read: the running worker re-arms the engine at once (it takes the lock).
        m_worker.Start(ConnectListener(), false);
        m_activity.m_task = WindowTask::ReadBack;
        m_strReadTime.clear();
        UpdateStatus();
        return;
    }

    HWND hStatus = GetDlgItem(IDC_STATIC_STATUS);
    if (hStatus && CWnd(hStatus).GetWindowText() != text)
        ::SetWindowTextW(hStatus, text.c_str());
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
    if (bReport)
        AppMessageBox(WriteCheckReport(m_activity.m_check), MB_OK);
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

void CKordexDlg::SaveTable()
{
    wchar_t file[MAX_PATH * 4] = {};
    const std::wstring name = m_strReadTime.empty() ? std::wstring(L"kordex-stack.csv")
                                                    : FormatText(L"kordex-stack-%06x.csv", m_nReadCpuSerial);
    wcsncpy(file, name.c_str(), MAX_PATH);
    std::wstring filter = LoadText(IDS_FILTER_CSV);
    filter += L'\0';
    filter += L"*.csv";
    filter += L'\0';
    filter += LoadText(IDS_FILTER_ALL);
    filter += L'\0';
    filter += L"*.*";
    filter += L'\0';
    OPENFILENAMEW ofn = {};
    ofn.lStructSize = sizeof(ofn);
    ofn.hwndOwner = m_hWnd;
    ofn.lpstrFilter = filter.c_str();
    ofn.nFilterIndex = 1;
    ofn.lpstrFile = file;
    ofn.nMaxFile = static_cast<DWORD>(std::size(file));
    ofn.lpstrDefExt = L"csv";
    // No OFN_PATHMUSTEXIST: a folder that is not there is reported with the system's reason below.
    ofn.Flags = OFN_EXPLORER | OFN_OVERWRITEPROMPT | OFN_HIDEREADONLY | OFN_NOCHANGEDIR;
    if (!::GetSaveFileNameW(&ofn))
        return; // cancelled

    wchar_t sep[8] = {};
    ::GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, LOCALE_SLIST, sep, static_cast<int>(std::size(sep)));
    TableRows rows = TableTexts(false);
    const std::string bytes =
        CsvTableBytes(TableHeadings(), rows, CsvSeparator(sep), m_nReadCpuSerial, m_strReadTime);
    const DWORD dwError = WriteFileWhole(file, bytes);
    if (dwError != 0)
        AppMessageBox(FormatTextId(IDS_SAVE_FAILED, std::wstring(file)) + L"\n" + SystemErrorText(dwError), MB_OK);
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
    m_activity.m_strPort = m_comboPort.GetLBText(nSel);
    m_activity.m_task = WindowTask::Read;
    m_strReadTime.clear();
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
    TearDownLink();
    KillTimer(TIMER_CONNECT);
    ResetConnectButton();
    m_btnPlugAndPlay.EnableWindow(FALSE);
    m_grid.DeleteAllItems();
    SetLinkPhase(LinkPhase::Offline);
}

void CKordexDlg::OnPlugAndPlay()
{
    // The window's own flag: IsConnected is false for one call after a line error on an open port.
    if (m_bPortOpen)
    {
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
    // A plan that drops modules of the old stack table, or an empty one, is written only when the
    // user says so. No lock while the question is open: the link thread goes on.
    std::wstring question;
    {
        std::lock_guard<std::mutex> lock(m_engine.m_lock);
        question = WriteGuardQuestion(m_engine);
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
        // Taken before the write: a write after PlugAndPlay drops the modules that do not answer.
        m_writeTarget = WriteTargetOf(m_engine.m_modules);
        m_engine.StartWrite();
    }
    // Without PlugAndPlay an empty list writes nothing (the engine ends at once).
    m_activity.m_task = (bEmpty && !bAfterPnp) ? WindowTask::NothingToWrite : WindowTask::Write;
    m_activity.m_bWriteAfterPnp = bAfterPnp;
    StartStatusTimer();
    UpdateStatus();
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
                AppMessageBox(msg::kNoData, MB_OK);
                TearDownLink();
                m_bConnecting = false;
                ResetConnectButton();
            }
        }
    }
    else if (nIDEvent == TIMER_WATCH)
    {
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
            AppMessageBox(msg::kStoppedAnswering, MB_OK);
        }
    }
    FillModuleTable();
    if (nIDEvent == TIMER_WATCH)
        UpdateStatus();
    return true;
}

void CKordexDlg::OnCancel()
{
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
    default:
        break;
    }
    return CDialog::WindowProc(message, wParam, lParam);
}
