#include "ui/KordexDlg.h"

#include "catalogue/ModuleRow.h"
#include "framework/App.h"
#include "platform/Platform.h"
#include "res/AppIds.h"
#include "res/Messages.h"
#include "ui/AboutDlg.h"
#include "ui/DlgEditModule.h"
#include "ui/LinkRules.h"
#include "ui/PortList.h"

#include <mutex>
#include <vector>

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
        const std::wstring about = LoadText(101);
        if (!about.empty())
        {
            ::AppendMenuW(hSysMenu, MF_SEPARATOR, 0, nullptr);
            ::AppendMenuW(hSysMenu, MF_STRING, IDM_ABOUTBOX, about.c_str());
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

    FillPortList();

    m_btnConnect.EnableWindow(TRUE);
    m_btnConnect.SetWindowText(msg::kButtonConnect);
    m_btnPlugAndPlay.EnableWindow(FALSE);
    return TRUE;
}

void CKordexDlg::FillPortList()
{
    std::vector<wchar_t> devices(65535);
    const DWORD nChars = ::QueryDosDeviceW(nullptr, devices.data(), static_cast<DWORD>(devices.size()));
    if (nChars != 0)
    {
        m_comboPort.ResetContent();
        for (const PortName& port : ParsePortNames(devices.data(), nChars))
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
    if (m_engine.m_nState == STATE_PNP_DONE)
        m_engine.LabelPositionsAfterPlugAndPlay();
    else
        m_engine.LabelPositions();

    m_grid.SendMessage(WM_SETREDRAW, FALSE);
    m_grid.DeleteAllItems();
    for (const ModuleEntry& entry : m_engine.m_modules)
    {
        const int nRow = m_grid.InsertItem(m_grid.GetItemCount(), L"");
        if (nRow < 0)
            continue;
        m_grid.SetItemData(nRow, reinterpret_cast<DWORD_PTR>(new GridRowColors{CLR_DEFAULT, CLR_DEFAULT, 0}));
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
            if (col == 7 && texts[col].empty())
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
    m_bDataSeen = false;
    m_bConnecting = true;
    m_nLastFrameTick = TickCount();

    if (!m_port.Open(nPort))
    {
        AppMessageBox(msg::kPortOpenFailed, MB_OK);
        m_bConnecting = false;
        ResetConnectButton();
        return;
    }
    m_bPortOpen = true;

    HWND hWnd = m_hWnd;
    auto listener = [this, hWnd](const uint8_t* frame, uint32_t len) {
        if (!frame || len == 0)
            return;
        if (!m_bDataSeen.exchange(true))
            ::PostMessageW(hWnd, WM_LINK_STATE, 1, 0);
        m_nLastFrameTick = TickCount();
    };
    // Start takes the engine's lock itself when it re-arms a running engine.
    if (m_worker.Start(listener, false))
    {
        SetTimer(TIMER_CONNECT, TIMER_CONNECT_MS);
        SetTimer(TIMER_WATCH, TIMER_WATCH_MS);
    }
}

void CKordexDlg::OnDisconnect()
{
    TearDownLink();
    KillTimer(TIMER_CONNECT);
    ResetConnectButton();
    m_btnPlugAndPlay.EnableWindow(FALSE);
    m_grid.DeleteAllItems();
}

void CKordexDlg::OnPlugAndPlay()
{
    if (m_port.IsConnected())
    {
        auto listener = [this](const uint8_t* frame, uint32_t len) {
            if (frame && len != 0)
                m_nLastFrameTick = TickCount();
        };
        m_worker.Start(listener, true); // takes the engine's lock itself
        return;
    }
    AppMessageBox(msg::kConnectFirst, MB_OK);
}

void CKordexDlg::OnWrite()
{
    std::lock_guard<std::mutex> lock(m_engine.m_lock);
    m_engine.StartWrite();
}

LRESULT CKordexDlg::OnLinkState(WPARAM wParam, LPARAM)
{
    m_btnConnect.EnableWindow(wParam == 0);
    m_btnConnect.SetWindowText(wParam ? msg::kButtonConnected : msg::kButtonConnect);
    m_btnPlugAndPlay.EnableWindow(wParam != 0);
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
        uint32_t nSerial = 0;
        {
            std::lock_guard<std::mutex> lock(m_engine.m_lock);
            if (nRow >= 0 && static_cast<std::size_t>(nRow) < m_engine.m_modules.size())
            {
                m_pEditDlg->m_module = m_engine.m_modules[nRow];
                m_pEditDlg->m_pEngine = &m_engine;
                nSerial = m_pEditDlg->m_module.Serial();
                bValid = true;
            }
        }
        if (bValid && m_pEditDlg->DoModal() == IDOK)
        {
            // The link thread may have changed the list while the dialog was open: the entry goes
            // back only over the same module.
            std::lock_guard<std::mutex> lock(m_engine.m_lock);
            if (static_cast<std::size_t>(nRow) < m_engine.m_modules.size() &&
                m_engine.m_modules[nRow].Serial() == nSerial)
                m_engine.m_modules[nRow] = m_pEditDlg->m_module;
        }
    }
    // The answer is this handler's own message result (1, returned by WindowProc), not the grid's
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
            if (!m_bDataSeen)
            {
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
        const WatchTick tick = JudgeWatchTick(bConnected, m_bPortOpen, TickCount(), m_nLastFrameTick);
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
            AppMessageBox(msg::kStoppedAnswering, MB_OK);
        }
    }
    FillModuleTable();
    return true;
}

void CKordexDlg::OnCancel()
{
    KillTimer(TIMER_CONNECT);
    KillTimer(TIMER_WATCH);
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

LRESULT CKordexDlg::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message)
    {
    case WM_COMMAND:
        if (HIWORD(wParam) == BN_CLICKED)
        {
            switch (LOWORD(wParam))
            {
            case IDC_BUTTON_CONNECT:
                OnConnect();
                return 0;
            case IDC_BUTTON_DISCONNECT:
                OnDisconnect();
                return 0;
            case IDC_BUTTON_PNP:
                OnPlugAndPlay();
                return 0;
            case IDC_BUTTON_WRITE:
                OnWrite();
                return 0;
            default:
                break;
            }
        }
        break;
    case WM_NOTIFY:
    {
        NMHDR* pHdr = reinterpret_cast<NMHDR*>(lParam);
        if (pHdr && pHdr->idFrom == IDC_LIST_MODULES && pHdr->code == GRIDN_DBLCLK)
        {
            OnModuleDblClk(reinterpret_cast<NMGRIDDBLCLK*>(pHdr));
            return 1;
        }
        break;
    }
    case WM_LINK_STATE:
        return OnLinkState(wParam, lParam);
    case WM_TIMER:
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
