// The main window's Write and restore: both run the write policy, as kordex-cli does, on a thread
// of their own while the window's link steps aside (ui/KordexDlg.h says how each hands the line
// over), and say how they ended in the window's words.
#include "ui/KordexDlg.h"
#include "ui/KordexDlgShared.h"

#include "framework/App.h"
#include "platform/Files.h"
#include "platform/Platform.h"
#include "res/AppIds.h"
#include "policy/BackupFile.h"
#include "policy/ReadBack.h"
#include "policy/SessionLines.h"
#include "res/Messages.h"
#include "res/StringIds.h"
#include "ui/LinkRules.h"
#include "ui/RestoreText.h"
#include "ui/WriteText.h"

#include <shlobj.h>

#include <ctime>
#include <mutex>
#include <vector>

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

void CKordexDlg::OnWrite()
{
    if (m_bWriting || m_bRestoring || m_bOpening || m_openThread.joinable())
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
    // A Write that reaches the instrument leaves a service record: why, and who, first.
    RecordSettings record;
    if (m_bPortOpen && bWrites && !AskReason(record))
        return;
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
        StartPolicyWrite(bAfterPnp, !question.empty(), record);
        return;
    }
    m_activity.m_task = (bEmpty && !bAfterPnp) ? WindowTask::NothingToWrite : WindowTask::Write;
    m_activity.m_bWriteAfterPnp = bAfterPnp;
    m_activity.m_strBackup.clear();
    StartStatusTimer();
    UpdateStatus();
}

void CKordexDlg::StartPolicyWrite(bool bAfterPnp, bool bForce, const RecordSettings& record)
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
    ::ShutdownBlockReasonCreate(m_hWnd, LoadText(IDS_WRITE_BLOCKS_SHUTDOWN).c_str());
    m_nWriteFinishes = 0;
    // The write makes a record of its own: what the last read was compared with is past.
    m_changedSinceRecord.clear();
    m_activity.m_strSinceRecord.clear();
    {
        std::lock_guard<std::mutex> lock(m_writeLock);
        m_writeCounters = LinkCounters();
        m_writeCountersReset = LinkCounters();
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
    settings.m_record = record;
    settings.m_strBackupFolder = ToUtf8(m_strBackupFolder);
    const std::string port = ToUtf8(m_activity.m_strPort);
    const WindowSnapshot snapshot = m_snapshot;
    HWND hWnd = m_hWnd;
    const std::wstring backupFolder = m_strBackupFolder;
    m_writeThread = std::thread([this, hWnd, port, settings, snapshot, bAfterPnp, backupFolder] {
        // Made here, not on the window's thread (a redirected profile may lie on a share); its
        // failure the backup's save reports.
        if (!backupFolder.empty())
            ::SHCreateDirectoryExW(nullptr, backupFolder.c_str(), nullptr);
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
            // The record's verdict is what the window will say of the result.
            WriteSettings told = settings;
            told.m_verdict = [&session, &backupFolder, &port](const WriteResult& r) {
                return WriteEndOf(r, backupFolder, session.LastRunSawDamage(), FromUtf8(port)).m_strVerdict;
            };
            CWritePolicy policy(session, m_writeStop, told);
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
    if (!m_bRestoring)
        ::ShutdownBlockReasonDestroy(m_hWnd);
    {
        std::lock_guard<std::mutex> lock(m_writeLock);
        for (uint32_t k = 0; k < LINK_COUNT_KINDS; ++k)
            m_worker.m_counters.Add(static_cast<LinkCount>(k), m_writeCounters.m_counts[k] - m_writeCountersReset.m_counts[k]);
        m_writeCounters = LinkCounters();
        m_writeCountersReset = LinkCounters();
    }
    m_nWriteFinishes = m_writeResult.m_nFinishRounds;
    m_btnDisconnect.EnableWindow(TRUE);
    if (HWND hWrite = GetDlgItem(IDC_BUTTON_WRITE))
        ::EnableWindow(hWrite, TRUE);
    const WriteEnd end = WriteEndOf(m_writeResult, m_strBackupFolder, m_bWriteDamaged, m_activity.m_strPort);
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
    // The table, the status line and the Write's message follow once the link is back.
    ReattachLink(end.m_strMessage);
}

void CKordexDlg::ReattachLink(const std::wstring& message)
{
    // Nothing looks at the port while the open thread has it; the link's timers start again with it.
    KillTimer(TIMER_WATCH);
    KillTimer(TIMER_GONE);
    KillTimer(TIMER_STATUS);
    m_strAfterReattach = message;
    m_bReattaching = true;
    m_bOpening = true; // the other commands wait; Disconnect gives the wait up
    m_bOpenCancelled = false;
    m_strOpening = m_strPortName;
    HWND hWnd = m_hWnd;
    const std::wstring name = m_strPortName;
    m_openThread = std::thread([this, hWnd, name] {
        const bool bOk = m_activePort.Open(name);
        ::PostMessageW(hWnd, WM_PORT_OPENED, bOk ? 1 : 0, 0);
    });
}

void CKordexDlg::OnReattached(bool bOk)
{
    const std::wstring message = std::move(m_strAfterReattach);
    m_strAfterReattach.clear();
    // The line was alive a moment ago on the Write's link: its silence counts from now.
    m_linkWatch.Start();
    m_linkWatch.NoteFrame();
    m_nConnectTick = TickCount();
    if (!bOk || !m_worker.StartResting(ConnectListener()))
    {
        const std::wstring why = bOk ? msg::kPortOpenFailed : m_activePort.OpenFailureText();
        TearDownLink();
        ResetConnectButton();
        m_btnPlugAndPlay.EnableWindow(FALSE);
        SetLinkPhase(LinkPhase::Offline);
        AppMessageBox(why, MB_OK);
        return;
    }
    m_bPortOpen = true;
    MarkRunStart();
    SetTimer(TIMER_WATCH, TIMER_WATCH_MS);
    SetTimer(TIMER_GONE, TIMER_GONE_MS);
    m_btnPlugAndPlay.EnableWindow(TRUE);
    FillModuleTable();
    UpdateStatus();
    if (!message.empty())
        AppMessageBox(message, MB_OK);
}

void CKordexDlg::OnRestore()
{
    bool bIdle;
    {
        std::lock_guard<std::mutex> lock(m_engine.m_lock);
        bIdle = !m_engine.SequenceRuns();
    }
    // A restore needs the instrument read on a running link, and nothing else under way.
    if (m_bRestoring || m_bWriting || m_bOpening || !m_bPortOpen || m_activity.m_link != LinkPhase::Connected || !bIdle)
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
    std::string text;
    std::wstring error;
    BackupError bad;
    StackBackup backup;
    std::vector<ModuleEntry> list;
    if (!ReadTextFile(PathFromWide(file), text, error)) // the dialog's text: a path as it is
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
    // No lock while the dialog or the question is open: the link thread goes on.
    RecordSettings record;
    if (!AskReason(record))
        return;
    if (AppMessageBox(question, MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) != IDYES)
        return;
    // The link may have gone while the question was open.
    if (!m_bPortOpen || m_activity.m_link != LinkPhase::Connected)
    {
        AppMessageBox(msg::kConnectFirst, MB_OK);
        return;
    }
    StartRestore(backup, list, record);
}

void CKordexDlg::StartRestore(const StackBackup& file, const std::vector<ModuleEntry>& list,
                              const RecordSettings& record)
{
    // The window's link steps aside: the restore's session opens the same port.
    KillTimer(TIMER_CONNECT);
    KillTimer(TIMER_WATCH);
    KillTimer(TIMER_STATUS);
    TearDownLink();
    m_bRestoring = true;
    ::ShutdownBlockReasonCreate(m_hWnd, LoadText(IDS_WRITE_BLOCKS_SHUTDOWN).c_str());
    m_nRestoreModules = list.size();
    m_changedSinceRecord.clear();
    m_activity.m_strSinceRecord.clear();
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
    m_restoreThread = std::thread([this, hWnd, port, folder, file, list, record] {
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
        bool damaged = session.LastRunSawDamage();
        if (connected != SessionResult::Ok)
        {
            // Nothing was written: the first read failed.
            result.m_nOutcome = WriteOutcome::SearchFailed;
            result.m_nSession = connected;
        }
        else
        {
            // The backup before the restore, beside the others, under the tool's default name (the
            // next free one when it is taken, as for a Write).
            WriteSettings settings;
            settings.m_strBackupFolder = ToUtf8(folder);
            settings.m_record = record;
            // The record's verdict is what the window will say of the restore.
            settings.m_verdict = [folder, &session, &damaged](const WriteResult& r) {
                return RestoreVerdictOf(r, folder, damaged || session.LastRunSawDamage()).m_strStatus;
            };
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
            damaged = damaged || session.LastRunSawDamage();
        }
        session.Disconnect();
        m_restoreResult = result;
        m_bRestoreDamaged = damaged;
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
    if (!m_bWriting)
        ::ShutdownBlockReasonDestroy(m_hWnd);
    m_btnDisconnect.EnableWindow(TRUE);
    if (HWND hWrite = GetDlgItem(IDC_BUTTON_WRITE))
        ::EnableWindow(hWrite, TRUE);
    const RestoreVerdict verdict =
        RestoreVerdictOf(m_restoreResult, m_strBackupFolder, m_bRestoreDamaged, m_activity.m_strPort);
    const bool bWritten = m_restoreResult.m_nOutcome == WriteOutcome::Written ||
                          m_restoreResult.m_nOutcome == WriteOutcome::CheckDiffers;
    if (bWritten)
        m_activity.m_check = m_restoreResult.m_check;

    if (verdict.m_bDeviceGone)
    {
        // The adapter went: said at once, as during a Write, with no Connect to a port that is
        // not there; the window's link stays down, as after a silence.
        ResetConnectButton();
        m_btnPlugAndPlay.EnableWindow(FALSE);
        SetLinkPhase(LinkPhase::Lost);
        FillPortList();
        AppMessageBox(verdict.m_strMessage, MB_OK);
        return;
    }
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

LRESULT CKordexDlg::OnEndSession(UINT message, WPARAM wParam)
{
    const bool busy = m_bWriting || m_bRestoring;
    if (message == WM_QUERYENDSESSION)
        return busy ? FALSE : TRUE; // Windows shows the reason set when the job began
    if (wParam && busy)
    {
        // One stop: a write holds it to its end, checks and records it; the threads end with that.
        m_writeStop.Request();
        m_restoreStop.Request();
        if (m_writeThread.joinable())
            m_writeThread.join();
        if (m_restoreThread.joinable())
            m_restoreThread.join();
    }
    return 0;
}
