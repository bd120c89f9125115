// The main window's connection and the supervision of its link: Connect, Disconnect and
// PlugAndPlay, the timers that judge the first frame and the silence, and the status line.
#include "ui/KordexDlg.h"
#include "ui/KordexDlgShared.h"

#include "link/PortNames.h"
#include "framework/App.h"
#include "platform/Platform.h"
#include "res/AppIds.h"
#include "policy/SessionLines.h"
#include "res/Messages.h"
#include "ui/LinkDlg.h"
#include "ui/LinkRules.h"
#include "ui/PortList.h"
#include "ui/RestoreText.h"

#include <mutex>

void CLoggingSink::Send(const uint8_t* buf, uint32_t len)
{
    m_pLog->Add(FrameLine(true, buf, len));
    m_pPort->Send(buf, len);
}

void CKordexDlg::DropLostLink()
{
    KillTimer(TIMER_WATCH);
    TearDownLink();
    ResetConnectButton();
    m_btnPlugAndPlay.EnableWindow(FALSE);
    m_bConnecting = false;
    SetLinkPhase(LinkPhase::Lost);
}

void CKordexDlg::TearDownLink()
{
    KillTimer(TIMER_GONE);
    m_worker.Stop();
    m_activePort.Close();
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
                    if (m_activity.m_task == WindowTask::Read)
                        NoteSinceLastRecord();
                }
                if (m_activity.m_task == WindowTask::RestoreRead)
                    m_activity.m_task = WindowTask::Restored; // the table shows the restored stack
                break;
            default:
                break;
            }
        }
        m_activity.m_counters = LinkCountersNow();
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

void CKordexDlg::ResetConnectButton()
{
    m_btnConnect.EnableWindow(TRUE);
    m_btnConnect.SetWindowText(msg::kButtonConnect);
}

void CKordexDlg::OnConnect()
{
    if (m_bWriting)
        return; // the Write has the line
    if (m_bOpening)
    {
        CancelOpening(); // the button said "Подключение...": pressed again, it gives up the wait
        return;
    }
    if (m_openThread.joinable())
        return; // a connect given up still waits for its server: the port is not free yet
    // A port that reports a line error is still open, with the link thread on it: it must be torn
    // down like a connected one, never opened again under the running thread.
    if (m_activePort.IsConnected() || m_bPortOpen)
    {
        TearDownLink();
        SetLinkPhase(LinkPhase::Offline);
        return;
    }
    // The port by its name; "Сетевой порт…" asks for the server first. After a restore the window
    // takes back the port it handed over, whatever the list shows.
    std::wstring name = m_bKeepLog ? m_strPortName : SelectedPortName();
    if (!m_bKeepLog && NetEntrySelected() && !AskNetworkPort(name))
        return;
    if (name.empty())
        return;

    m_btnConnect.EnableWindow(FALSE);
    m_btnConnect.SetWindowText(msg::kButtonConnecting);
    m_linkWatch.Start();
    m_nConnectTick = TickCount();
    m_bConnecting = true;

    if (IsNetPortName(ToUtf8(name)))
    {
        // A server may take up to the connect wait to answer, or never: the window goes on
        // answering meanwhile, and the button (enabled) gives the wait up. The port is the open
        // thread's until it has posted WM_PORT_OPENED; nothing else opens or closes it meanwhile.
        m_bOpening = true;
        m_bOpenCancelled = false;
        m_strOpening = name;
        m_activity.m_strPort = name;
        m_btnConnect.EnableWindow(TRUE);
        SetLinkPhase(LinkPhase::Connecting);
        HWND hWnd = m_hWnd;
        m_openThread = std::thread([this, hWnd, name] {
            const bool bOk = m_activePort.Open(name);
            ::PostMessageW(hWnd, WM_PORT_OPENED, bOk ? 1 : 0, 0);
        });
        return;
    }
    if (!m_activePort.Open(name))
    {
        SetLinkPhase(LinkPhase::Offline);
        AppMessageBox(m_activePort.OpenFailureText(), MB_OK);
        m_bConnecting = false;
        ResetConnectButton();
        return;
    }
    StartConnectedLink(name);
}

void CKordexDlg::EndOpenThread()
{
    if (m_openThread.joinable())
        m_openThread.join();
}

void CKordexDlg::CancelOpening()
{
    // The thread's wait ends by itself (at most the connect wait); what it opened is closed then.
    m_bOpening = false;
    m_bOpenCancelled = true;
    m_bConnecting = false;
    m_btnConnect.EnableWindow(FALSE);
    m_btnConnect.SetWindowText(msg::kButtonConnect);
    SetLinkPhase(LinkPhase::Offline);
}

void CKordexDlg::OnPortOpened(bool bOk)
{
    EndOpenThread(); // it has posted: it ends at once
    const std::wstring name = m_strOpening;
    const bool bReattach = m_bReattaching;
    m_bReattaching = false;
    if (m_bOpenCancelled)
    {
        m_bOpenCancelled = false;
        if (bOk)
            m_activePort.Close();
        ResetConnectButton();
        // The link back after a Write was given up; what the Write says is news all the same.
        const std::wstring said = std::move(m_strAfterReattach);
        m_strAfterReattach.clear();
        if (bReattach && !said.empty())
            AppMessageBox(said, MB_OK);
        return;
    }
    m_bOpening = false;
    if (bReattach)
    {
        OnReattached(bOk);
        return;
    }
    if (!bOk)
    {
        SetLinkPhase(LinkPhase::Offline);
        AppMessageBox(m_activePort.OpenFailureText(), MB_OK);
        m_bConnecting = false;
        ResetConnectButton();
        return;
    }
    m_btnConnect.EnableWindow(FALSE);
    // The silence watch counts from the connection, not from the wait for it.
    m_linkWatch.Start();
    m_nConnectTick = TickCount();
    StartConnectedLink(name);
}

void CKordexDlg::StartConnectedLink(const std::wstring& name)
{
    m_bPortOpen = true;
    m_strPortName = name;
    m_activity.m_strPort = name;
    if (m_activePort.IsNet())
        NoteNetPortUsed(name); // a server that took the connection is offered again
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
        SetTimer(TIMER_GONE, TIMER_GONE_MS);
        StartStatusTimer();
    }
}

void CKordexDlg::OnDisconnect()
{
    if (m_bWriting)
        return; // the Write has the line
    if (m_bOpening)
    {
        CancelOpening();
        return;
    }
    TearDownLink();
    KillTimer(TIMER_CONNECT);
    ResetConnectButton();
    m_btnPlugAndPlay.EnableWindow(FALSE);
    m_grid.DeleteAllItems();
    SetLinkPhase(LinkPhase::Offline);
}

void CKordexDlg::OnPlugAndPlay()
{
    if (m_bWriting || m_bOpening)
        return; // the Write has the line, or the port is not open yet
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
        const bool bConnected = m_activePort.IsConnected();
        // A port whose other end went (the server closed the connection) brings nothing more: said
        // at once, in the tool's words, not after the silence.
        const SessionResult lost = m_bPortOpen ? m_activePort.Lost() : SessionResult::Ok;
        WatchTick tick = JudgeWatchTick(bConnected, m_bPortOpen, m_linkWatch.Judge(), TickCount(), m_nConnectTick);
        if (lost != SessionResult::Ok)
            tick = WatchTick::Silence;
        if (tick == WatchTick::Stop)
        {
            KillTimer(TIMER_WATCH);
            return false;
        }
        if (tick == WatchTick::Silence)
        {
            DropLostLink();
            const SessionResult why = lost != SessionResult::Ok ? lost : SessionResult::StoppedAnswering;
            AppMessageBox(LinkFailureText(why, LinkSawDamage()), MB_OK);
        }
    }
    FillModuleTable();
    if (nIDEvent == TIMER_WATCH)
        UpdateStatus();
    return true;
}

void CKordexDlg::ShowLinkCounters()
{
    CLinkDlg dlg({[this] { return LinkCountersNow(); }, [this] { ResetLinkCounters(); }}, m_hWnd);
    dlg.DoModal();
}

LinkCounters CKordexDlg::LinkCountersNow()
{
    LinkCounters counts = m_worker.m_counters.Snapshot();
    // The Write's own link counts apart until it ends (less what a reset meanwhile took away).
    std::lock_guard<std::mutex> writeLock(m_writeLock);
    for (uint32_t k = 0; k < LINK_COUNT_KINDS; ++k)
        counts.m_counts[k] += m_writeCounters.m_counts[k] - m_writeCountersReset.m_counts[k];
    return counts;
}

void CKordexDlg::ResetLinkCounters()
{
    m_worker.m_counters.Reset();
    std::lock_guard<std::mutex> writeLock(m_writeLock);
    m_writeCountersReset = m_writeCounters;
}
