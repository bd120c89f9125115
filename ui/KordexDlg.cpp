// CKordexDlg, the main window: its making, its settings and its messages. Its jobs live in rooms of
// their own: the connection and the link's supervision (KordexDlgLink.cpp), the module table
// (KordexDlgTable.cpp), the Write and the restore over the write policy (KordexDlgWrite.cpp), and
// files (KordexDlgFiles.cpp).
#include "ui/KordexDlg.h"

#include "catalogue/ModuleRow.h"
#include "framework/App.h"
#include "framework/Dpi.h"
#include "platform/Platform.h"
#include "res/AppIds.h"
#include "res/Messages.h"
#include "res/StringIds.h"
#include "ui/AboutDlg.h"
#include "ui/DlgEditModule.h"
#include "ui/DpiScale.h"
#include "ui/Help.h"
#include "ui/HelpTopics.h"
#include "ui/LinkRules.h"
#include "ui/WindowSettings.h"

#include <climits>
#include <vector>

CKordexDlg::CKordexDlg(HWND hParent)
    : CDialog(IDD_KORDEX_DIALOG, hParent),
      m_hIcon(nullptr),
      m_activePort(&m_port, &m_net),
      m_reader(&m_activePort),
      m_logSink(&m_activePort, &m_sessionLog),
      m_worker(&m_logSink, &m_reader, &m_engine),
      m_strBackupFolder(BackupFolder()),
      m_strRecordsFolder(RecordsFolderSetting())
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
    EndOpenThread();
    m_worker.Stop();
    delete m_pEditDlg;
    m_pEditDlg = nullptr;
    FreeIcons();
}

void CKordexDlg::FreeIcons()
{
    for (HICON* p : {&m_hIcon, &m_hIconSmall})
        if (*p)
        {
            ::DestroyIcon(*p);
            *p = nullptr;
        }
}

void CKordexDlg::LoadIcons(UINT dpi)
{
    // Drawn from the resource's image of the size at this DPI, never stretched from another.
    HICON hBig = LoadIconForDpi(IDR_MAINFRAME, SM_CXICON, SM_CYICON, dpi);
    HICON hSmall = LoadIconForDpi(IDR_MAINFRAME, SM_CXSMICON, SM_CYSMICON, dpi);
    SendMessage(WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(hBig));
    SendMessage(WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(hSmall));
    FreeIcons();
    m_hIcon = hBig;
    m_hIconSmall = hSmall;
}

void CKordexDlg::OnDpiChanged(UINT nOldDpi, UINT nNewDpi)
{
    RescaleListColumns(m_grid.m_hWnd, nOldDpi, nNewDpi);
    m_sizeMinTrack = {RescaleDpi(m_sizeMinTrack.cx, nOldDpi, nNewDpi), RescaleDpi(m_sizeMinTrack.cy, nOldDpi, nNewDpi)};
    m_sizeMaxTrack = {RescaleDpi(m_sizeMaxTrack.cx, nOldDpi, nNewDpi), RescaleDpi(m_sizeMaxTrack.cy, nOldDpi, nNewDpi)};
    for (PortRowControl& c : m_portRow)
        c.rect = {RescaleDpi(c.rect.left, nOldDpi, nNewDpi), RescaleDpi(c.rect.top, nOldDpi, nNewDpi),
                  RescaleDpi(c.rect.right, nOldDpi, nNewDpi), RescaleDpi(c.rect.bottom, nOldDpi, nNewDpi)};
    m_nPortRowRight = RescaleDpi(m_nPortRowRight, nOldDpi, nNewDpi);
    LoadIcons(nNewDpi);
    m_nDpi = nNewDpi; // the port box is fitted at the new scale
    FitPortBox();
}

void CKordexDlg::SetFirstStartColumnWidths()
{
    // The described widths are widths at 96 DPI; at any scale each heading fits whole.
    CHeaderCtrl header = m_grid.GetHeaderCtrl();
    std::vector<int> described;
    std::vector<int> extents;
    for (const ModuleColumn& column : MODULE_COLUMNS)
    {
        described.push_back(column.m_nWidth);
        extents.push_back(header.m_hWnd ? TextWidthInFont(header.m_hWnd, LoadText(column.m_nHeadingId)) : 0);
    }
    const std::vector<int> widths = FirstStartWidths(described, extents, m_nDpi);
    for (std::size_t i = 0; i < widths.size(); ++i)
        m_grid.SetColumnWidth(static_cast<int>(i), widths[i]);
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
    InstallHelp();

    if (HMENU hSysMenu = ::GetSystemMenu(m_hWnd, FALSE))
    {
        const std::wstring about = LoadText(IDS_ABOUT_MENU);
        if (!about.empty())
        {
            ::AppendMenuW(hSysMenu, MF_SEPARATOR, 0, nullptr);
            ::AppendMenuW(hSysMenu, MF_STRING, IDM_ABOUTBOX, about.c_str());
            // Ctrl+S works in the window (its accelerator); the menu says so, as Windows menus do.
            ::AppendMenuW(hSysMenu, MF_STRING, IDM_SAVETABLE, (LoadText(IDS_SAVE_TABLE) + L"\tCtrl+S").c_str());
            ::AppendMenuW(hSysMenu, MF_STRING, IDM_RESTORE, LoadText(IDS_RESTORE_MENU).c_str());
            ::AppendMenuW(hSysMenu, MF_STRING, IDM_SAVELOG, LoadText(IDS_SAVE_LOG_MENU).c_str());
            ::AppendMenuW(hSysMenu, MF_STRING, IDM_LINK, LoadText(IDS_LINK_MENU).c_str());
            ::AppendMenuW(hSysMenu, MF_STRING, IDM_RECORDS, LoadText(IDS_RECORDS_MENU).c_str());
            ::AppendMenuW(hSysMenu, MF_STRING, IDM_HELP, (LoadText(IDS_HELP_MENU) + L"\tF1").c_str());
        }
    }

    LoadIcons(m_nDpi);

    RECT rc;
    GetWindowRect(&rc);
    m_sizeMinTrack = {rc.right - rc.left, rc.bottom - rc.top};
    m_sizeMaxTrack = {ScaleToDpi(WINDOW_TRACK_MAX, m_nDpi), ScaleToDpi(WINDOW_TRACK_MAX, m_nDpi)};

    m_pEditDlg = new CDlgEditModule(m_hWnd);

    // A cut cell shows its whole text on hover.
    m_grid.SetExtendedStyle(LVS_EX_FULLROWSELECT | LVS_EX_LABELTIP);
    for (std::size_t i = 0; i < MODULE_COLUMNS.size(); ++i)
        m_grid.InsertColumn(static_cast<int>(i), MODULE_COLUMNS[i].m_nHeadingId, MODULE_COLUMNS[i].m_nWidth);
    SetFirstStartColumnWidths();
    GrowWithDialog(IDC_LIST_MODULES);
    // The status line keeps to the bottom edge and takes the width; the progress bar keeps to the
    // bottom right corner.
    AnchorToDialog(IDC_STATIC_STATUS, 0, 100, 100, 0);
    AnchorToDialog(IDC_PROGRESS, 100, 100, 0, 0);

    NotePortRow();
    FillPortList();

    m_btnConnect.EnableWindow(TRUE);
    m_btnConnect.SetWindowText(msg::kButtonConnect);
    m_btnPlugAndPlay.EnableWindow(FALSE);
    LoadSettings();
    m_strLastChosen = SelectedPortName();
    UpdateStatus();
    return TRUE;
}

void CKordexDlg::LoadSettings()
{
    LoadRecordSettings();
    const CWinApp* pApp = GetApp();
    if (!pApp)
        return;
    // The port of the last run, when it is still there; otherwise the list's first, as ever.
    const std::wstring port = pApp->GetProfileString(SETTINGS_SECTION, SETTING_PORT);
    if (!port.empty())
        SelectPortNamed(port);

    const std::vector<int> widths =
        ParseColumnWidths(pApp->GetProfileString(SETTINGS_SECTION, SETTING_COLUMNS), MODULE_COLUMNS.size());
    for (std::size_t i = 0; i < widths.size(); ++i)
        m_grid.SetColumnWidth(static_cast<int>(i), ScaleToDpi(widths[i], m_nDpi)); // kept at 96 DPI
    m_bWidthsChosen = !widths.empty();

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
    // The port's name alone ("COM5", "tcp://host:port"): its device's name may change.
    const std::wstring port = SelectedPortName();
    if (!port.empty())
        pApp->WriteProfileString(SETTINGS_SECTION, SETTING_PORT, port);
    std::vector<int> widths;
    for (std::size_t i = 0; i < MODULE_COLUMNS.size(); ++i)
        widths.push_back(UnscaleFromDpi(m_grid.GetColumnWidth(static_cast<int>(i)), m_nDpi));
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

BOOL CKordexDlg::PreTranslateMessage(MSG* pMsg)
{
    // Ctrl+S saves the table, as in every program with a document to save.
    if (pMsg->message == WM_KEYDOWN && pMsg->wParam == 'S' && ::GetKeyState(VK_CONTROL) < 0 &&
        ::GetKeyState(VK_MENU) >= 0 && (pMsg->hwnd == m_hWnd || ::IsChild(m_hWnd, pMsg->hwnd)))
    {
        SaveTable();
        return TRUE;
    }
    return CDialog::PreTranslateMessage(pMsg);
}

void CKordexDlg::OnCancel()
{
    EndRestoreThread();
    EndWriteThread();
    EndOpenThread(); // a server's wait, at most NET_CONNECT_WAIT_MS; the port closes with the window
    KillTimer(TIMER_CONNECT);
    KillTimer(TIMER_WATCH);
    KillTimer(TIMER_STATUS);
    KillTimer(TIMER_GONE);
    KillTimer(TIMER_PORTS);
    CDialog::OnCancel();
}

void CKordexDlg::OnPaint()
{
    PAINTSTRUCT ps;
    HDC hdc = ::BeginPaint(m_hWnd, &ps);
    SendMessage(WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(hdc), 0);
    const int cxIcon = MetricForDpi(SM_CXICON, m_nDpi);
    const int cyIcon = MetricForDpi(SM_CYICON, m_nDpi);
    RECT rc;
    GetClientRect(&rc);
    const int x = (rc.right - rc.left - cxIcon + 1) / 2;
    const int y = (rc.bottom - rc.top - cyIcon + 1) / 2;
    ::DrawIcon(hdc, x, y, m_hIcon);
    ::EndPaint(m_hWnd, &ps);
}

bool CKordexDlg::OnCommand(UINT nID, UINT nCode, HWND hSender)
{
    if (nID == IDC_COMBO_PORT && nCode == CBN_DROPDOWN)
    {
        FillPortList(); // the ports as they are when the user looks
        return true;
    }
    if (nID == IDC_COMBO_PORT)
        OnPortListNotify(nCode);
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
    case GRIDN_ENDRESIZE:
        m_bWidthsChosen = true; // the user's widths: the table no longer widens to its texts
        *pResult = 0;
        return true;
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
    case WM_SINCE_RECORD:
        OnSinceLastRecord();
        return 0;
    case WM_INTERRUPTED_JOBS:
        OnInterruptedJobs();
        return 0;
    case WM_SINCE_RECORD_FOUND:
        OnSinceRecordFound(wParam);
        return 0;
    case WM_INTERRUPTED_FOUND:
        OnInterruptedFound(wParam);
        return 0;
    case WM_QUERYENDSESSION:
    case WM_ENDSESSION:
        return OnEndSession(message, wParam);
    case WM_PORT_CHOSEN:
        OnPortChosen();
        return 0;
    case WM_PORT_OPENED:
        OnPortOpened(wParam == 1);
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
        if (wParam == TIMER_GONE)
        {
            CheckPortGone();
            return 0;
        }
        if (wParam == TIMER_PORTS)
        {
            KillTimer(TIMER_PORTS);
            FillPortList();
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
        if ((wParam & 0xFFF0) == IDM_RECORDS)
        {
            ShowHistory();
            return 0;
        }
        if ((wParam & 0xFFF0) == IDM_RESTORE)
        {
            OnRestore();
            return 0;
        }
        if ((wParam & 0xFFF0) == IDM_HELP)
        {
            ShowHelp(HelpAnchorOfDialog(IDD_KORDEX_DIALOG));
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
    case WM_DEVICECHANGE:
        OnDeviceChange(wParam);
        return TRUE;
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
