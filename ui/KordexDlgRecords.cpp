// The main window and the service records: their settings, the reason asked before a job writes,
// the history dialog, and after a whole read the comparison with the instrument's last record (in
// the status line, and the rows of the modules that changed marked in the table).
#include "ui/KordexDlg.h"

#include "framework/App.h"
#include "platform/Files.h"
#include "platform/Platform.h"
#include "records/RecordJobs.h"
#include "records/RecordList.h"
#include "res/StringIds.h"
#include "ui/AboutDlg.h"
#include "ui/HistoryDlg.h"
#include "ui/ReasonDlg.h"
#include "ui/WindowSettings.h"

#include <mutex>

namespace
{
// The laboratory's policy for every user of the computer: a DWORD under HKEY_LOCAL_MACHINE.
int MachinePolicyInt(const wchar_t* entry)
{
    DWORD value = 0;
    DWORD size = sizeof(value);
    if (::RegGetValueW(HKEY_LOCAL_MACHINE, SETTINGS_POLICY_KEY, entry, RRF_RT_REG_DWORD, nullptr, &value, &size) !=
        ERROR_SUCCESS)
        return 0;
    return static_cast<int>(value);
}
} // namespace

std::filesystem::path RecordsFolderSetting()
{
    const CWinApp* pApp = GetApp();
    const std::wstring folder = pApp ? TrimmedText(pApp->GetProfileString(SETTINGS_SECTION, SETTING_RECORDS)) : L"";
    return folder.empty() ? DefaultRecordsFolder() : PathFromWide(folder);
}

void CKordexDlg::LoadRecordSettings()
{
    const CWinApp* pApp = GetApp();
    m_strEngineer = pApp ? TrimmedText(pApp->GetProfileString(SETTINGS_SECTION, SETTING_ENGINEER)) : L"";
    m_bRequireReason = ReasonRequired(pApp ? pApp->GetProfileInt(SETTINGS_SECTION, SETTING_REQUIRE_REASON, 0) : 0,
                                      MachinePolicyInt(SETTING_REQUIRE_REASON));
    if (m_hWnd)
        ::PostMessageW(m_hWnd, WM_INTERRUPTED_JOBS, 0, 0); // once the window shows
}

void CKordexDlg::OnInterruptedJobs()
{
    const std::filesystem::path folder = m_strRecordsFolder;
    HWND hWnd = m_hWnd;
    m_interruptedJob.Start([folder] { return InterruptedJobs(folder); },
                           [hWnd](uint32_t job) { ::PostMessageW(hWnd, WM_INTERRUPTED_FOUND, job, 0); });
}

void CKordexDlg::OnInterruptedFound(WPARAM job)
{
    const std::optional<std::vector<StoredRecord>> jobs = m_interruptedJob.Take(job);
    if (!jobs)
        return;
    std::wstring text;
    for (const StoredRecord& begun : *jobs)
        text += (text.empty() ? L"" : L"\n\n") + InterruptedJobNotice(begun);
    if (!text.empty())
        AppMessageBox(text, MB_OK | MB_ICONWARNING);
}

bool CKordexDlg::AskReason(RecordSettings& record)
{
    CReasonDlg dlg(m_hWnd);
    const std::wstring user = UserDisplayName();
    dlg.m_strEngineer = m_strEngineer.empty() ? user : m_strEngineer;
    if (dlg.DoModal() != IDOK)
        return false;
    // The name is remembered for the next job, unless it is the system's user anyway.
    const std::wstring keep = EngineerToKeep(dlg.m_strEngineer, user);
    if (keep != m_strEngineer)
    {
        m_strEngineer = keep;
        if (const CWinApp* pApp = GetApp())
            pApp->WriteProfileString(SETTINGS_SECTION, SETTING_ENGINEER, keep);
    }
    const std::wstring reason = TrimmedText(dlg.m_strReason);
    if (m_bRequireReason && reason.empty())
    {
        AppMessageBox(LoadText(IDS_REASON_REQUIRED), MB_OK | MB_ICONEXCLAMATION);
        return false;
    }
    record.m_folder = m_strRecordsFolder;
    record.m_strEngineer = ToUtf8(m_strEngineer); // empty: the recorder names the system's user
    record.m_strReason = ToUtf8(reason);
    record.m_strTool = "kordex";
    record.m_strToolVersion = ToUtf8(GetVersionString());
    return true;
}

void CKordexDlg::ShowHistory()
{
    // The instrument the table shows, when the window is connected to it.
    std::optional<uint32_t> cpu;
    if (m_activity.m_link == LinkPhase::Connected && !m_strReadTime.empty())
        cpu = m_nReadCpuSerial;
    CHistoryDlg dlg(m_strRecordsFolder, cpu, m_hWnd);
    dlg.m_onOpen = m_onHistoryOpen;
    dlg.DoModal();
}

void CKordexDlg::NoteSinceLastRecord()
{
    m_activity.m_strSinceRecord.clear();
    m_changedSinceRecord.clear();
    m_sinceJob.GiveUp(); // an earlier read's answer no longer counts
    // The records are read without the engine's lock (they may lie on a network share): soon, from
    // the message queue.
    if (m_engine.m_nOutcome == OUTCOME_DONE)
        ::PostMessageW(m_hWnd, WM_SINCE_RECORD, 0, 0);
}

void CKordexDlg::OnSinceLastRecord()
{
    uint32_t cpu = 0;
    RecordStack now;
    {
        std::lock_guard<std::mutex> lock(m_engine.m_lock);
        // Only the read that asked: a Write or another Connect since makes it moot.
        if (!ReadRestsForRecord())
            return;
        m_engine.LabelForTable();
        cpu = m_engine.m_nCpuSerial;
        now = RecordStackOf(m_engine.m_stackTable, m_engine.m_modules);
    }
    // A job cut short on this instrument is completed by this read; else the read is compared with
    // the last record. Both read (and the first writes) the records folder: on a thread of its own.
    RecordSettings who;
    who.m_strEngineer = ToUtf8(m_strEngineer);
    who.m_strTool = "kordex";
    who.m_strToolVersion = ToUtf8(GetVersionString());
    const std::filesystem::path folder = m_strRecordsFolder;
    HWND hWnd = m_hWnd;
    m_sinceJob.Start(
        [folder, cpu, now, who] {
            SinceRecordFound found;
            found.m_nCpu = cpu;
            found.m_closed = CloseInterruptedJobs(folder, cpu, now, who);
            if (found.m_closed.empty())
                found.m_since = CompareWithLastRecord(folder, cpu, now);
            return found;
        },
        [hWnd](uint32_t job) { ::PostMessageW(hWnd, WM_SINCE_RECORD_FOUND, job, 0); });
}

bool CKordexDlg::ReadRestsForRecord() const
{
    return m_activity.m_task == WindowTask::Read && m_activity.m_link == LinkPhase::Connected &&
           !m_engine.SequenceRuns() && m_engine.m_nOutcome == OUTCOME_DONE && !m_strReadTime.empty();
}

void CKordexDlg::OnSinceRecordFound(WPARAM job)
{
    const std::optional<SinceRecordFound> found = m_sinceJob.Take(job);
    if (!found)
        return;
    {
        // The read that asked must still be the one the table shows.
        std::lock_guard<std::mutex> lock(m_engine.m_lock);
        if (!ReadRestsForRecord() || m_engine.m_nCpuSerial != found->m_nCpu)
            return;
    }
    // A job cut short that this read completed: the status line says what the instrument holds
    // against its plan and its backup, the rows moved since the backup are marked.
    if (!found->m_closed.empty())
    {
        for (const ClosedJob& c : found->m_closed)
        {
            m_activity.m_strSinceRecord += (m_activity.m_strSinceRecord.empty() ? L"" : L" ") + c.m_strText;
            for (const StackChange& change : c.m_againstBackup)
                if (change.m_nKind != StackChange::Gone)
                    m_changedSinceRecord.push_back(change.m_nSerial);
        }
        FillModuleTable();
        UpdateStatus();
        return;
    }
    if (!found->m_since.m_bFound)
        return;
    m_activity.m_strSinceRecord = SinceLastRecordText(found->m_since);
    m_changedSinceRecord = ChangedSerials(found->m_since);
    FillModuleTable();
    UpdateStatus();
}
