#include "policy/WritePolicy.h"

#include "platform/Files.h"
#include "policy/BackupFile.h"
#include "policy/ReadBack.h"
#include "policy/WriteVerdict.h"
#include "records/ServiceRecorder.h"
#include "records/Sha256.h"

#include <algorithm>
#include <ctime>
#include <iterator>
#include <optional>

CWritePolicy::CWritePolicy(CLinkSession& session, const CStopToken& stop, const WriteSettings& settings)
    : m_session(session), m_stop(stop), m_settings(settings)
{
    m_session.m_stopRequested = [this] { return StopNow(); };
}

CWritePolicy::~CWritePolicy()
{
    m_session.m_stopRequested = nullptr;
}

void CWritePolicy::TakeSnapshot()
{
    m_tStarted = std::time(nullptr);
    m_session.WithEngine([this](CStackEngine& e) {
        m_snapshot = BackupOfStack(e.m_nCpuSerial, e.m_stackTable, e.m_modules);
        m_bTableRead = TableReadWhole(e);
    });
}

void CWritePolicy::SetSnapshot(const StackBackup& stack)
{
    m_tStarted = std::time(nullptr); // as TakeSnapshot: the records date the job from here
    m_snapshot = stack;
    m_bTableRead = true;
}

bool CWritePolicy::StopNow()
{
    const int n = m_stop.Requests();
    if (!m_bWriting)
        return n >= 1;
    // A write broken off halfway leaves the instrument half written: the first stop waits for the
    // write and its check, a second one means it.
    if (n == 1 && !m_bHeldNoted)
    {
        m_bHeldNoted = true;
        Notify(PolicyEvent::StopHeld);
    }
    return n >= 2;
}

WriteResult CWritePolicy::Ended(WriteOutcome outcome, SessionResult session) const
{
    WriteResult r;
    r.m_nOutcome = outcome;
    r.m_nSession = session;
    r.m_strBackup = m_strBackup;
    r.m_bWrittenWhole = m_bWrittenWhole;
    const SessionResult read = m_lastReadBack.m_result;
    r.m_bReadBack = read == SessionResult::Ok || read == SessionResult::Incomplete;
    if (r.m_bReadBack)
    {
        r.m_readBackModules = m_lastReadBack.m_modules;
        std::copy(std::begin(m_lastReadBack.m_stackTable), std::end(m_lastReadBack.m_stackTable), r.m_readBackTable);
    }
    return r;
}

WriteResult CWritePolicy::WritePlan()
{
    // A plan that found nothing, or lost modules that the instrument's table lists, would write
    // those modules out of the stack.
    std::vector<uint32_t> missing;
    bool empty = false;
    m_session.WithEngine([&](CStackEngine& e) {
        missing = OldTableAddressesNotFound(e);
        empty = e.m_modules.empty();
    });
    if (empty && !m_settings.m_bForce)
    {
        // Named as for a plan that loses some: the user must see what the table held.
        WriteResult r = Ended(WriteOutcome::PlanEmpty);
        r.m_missingAddresses = missing;
        return r;
    }
    if (!missing.empty() && !m_settings.m_bForce)
    {
        WriteResult r = Ended(WriteOutcome::PlanLosesModules);
        r.m_missingAddresses = missing;
        return r;
    }
    return WriteAndCheck();
}

WriteResult CWritePolicy::Write()
{
    return WriteAndCheck();
}

WriteResult CWritePolicy::Restore(const StackBackup& file, const std::vector<ModuleEntry>& list)
{
    const uint32_t cpu = m_session.WithEngine([](CStackEngine& e) { return e.m_nCpuSerial; });
    if (cpu != file.m_nCpuSerial && !m_settings.m_bForce)
    {
        WriteResult r = Ended(WriteOutcome::OtherInstrument);
        r.m_nCpuSerial = cpu;
        r.m_nFileCpuSerial = file.m_nCpuSerial;
        return r;
    }

    // A read sees only the modules the current stack table names; the others may sit at any
    // address, so PlugAndPlay looks for them on the whole bus.
    auto notOnBus = [&](const std::vector<ModuleEntry>& seen) {
        std::vector<BackupModule> out;
        for (const BackupModule& m : file.m_modules)
        {
            const bool there = std::any_of(seen.begin(), seen.end(), [&](const ModuleEntry& e) {
                return e.m_nIdentity != 0 && e.Serial() == m.m_nSerial;
            });
            const bool listed = std::any_of(out.begin(), out.end(), [&](const BackupModule& o) { return o.m_nSerial == m.m_nSerial; });
            if (!there && !listed)
                out.push_back(m);
        }
        return out;
    };
    // A module keeps to its kind's range (--force or not): what the read saw is judged before any
    // search, what the search found before anything is written.
    auto movesOutOfRange = [&](const std::vector<ModuleEntry>& seen) {
        WriteResult r = Ended(WriteOutcome::MoveOutOfRange);
        return CheckRestoreMoves(file, seen, r.m_badMove) ? std::optional<WriteResult>() : std::optional<WriteResult>(r);
    };
    std::vector<ModuleEntry> seen = m_session.WithEngine([](CStackEngine& e) { return e.m_modules; });
    if (auto refused = movesOutOfRange(seen))
        return *refused;
    std::vector<BackupModule> missing = notOnBus(seen);
    if (!missing.empty())
    {
        Notify(PolicyEvent::SearchingBus);
        // The search is for the file's modules: it ends as soon as all of them are found.
        std::vector<uint32_t> serials;
        for (const BackupModule& m : file.m_modules)
            serials.push_back(m.m_nSerial);
        const SessionResult r = m_session.SearchFor(serials);
        if (r != SessionResult::Ok)
            return Ended(WriteOutcome::SearchFailed, r);
        seen = m_session.WithEngine([](CStackEngine& e) { return e.m_modules; });
        missing = notOnBus(seen);
    }
    if (!missing.empty())
    {
        WriteResult r = Ended(WriteOutcome::ModulesNotFound);
        r.m_missingModules = missing;
        return r;
    }
    if (auto refused = movesOutOfRange(seen))
        return *refused;

    // Every module of the file by its serial number, then the saved table.
    return WriteAndCheck(&list);
}

WriteResult CWritePolicy::WriteAndCheck(const std::vector<ModuleEntry>* list)
{
    if (!m_bTableRead)
        return SendAndCheck(list);
    // Every job that sends a write leaves a service record, whatever its end. A folder where none
    // can be saved stops the job before anything is sent, as a backup that cannot be saved does.
    CServiceRecorder recorder(m_settings.m_record);
    std::wstring error;
    if (!recorder.CheckFolder(error))
    {
        WriteResult r = Ended(WriteOutcome::BackupFailed);
        r.m_strError = error;
        return r;
    }
    const bool afterPnp = m_session.WithEngine([](CStackEngine& e) { return e.m_nState == STATE_PNP_DONE; });
    RecordStack before;
    before.m_bRead = true;
    std::copy(std::begin(m_snapshot.m_stackTable), std::end(m_snapshot.m_stackTable), before.m_table);
    for (const BackupModule& m : m_snapshot.m_modules)
        before.m_modules.push_back(RecordModuleOf(m.m_nSerial, m.m_nAddress, m.m_nModification, m.m_nFirmware));
    std::vector<RecordModule> plan;
    for (const ModuleEntry& e : list ? *list : m_session.LabelledModules())
        plan.push_back(RecordModuleOf(e));
    recorder.Begin(list ? "restore" : afterPnp ? "pnp --write" : "write", m_tStarted, m_snapshot.m_nCpuSerial, before,
                   plan);
    m_bWriting = false;
    m_strBackupSha256.clear();
    m_pRecorder = &recorder;
    WriteResult r = SendAndCheck(list);
    m_pRecorder = nullptr;
    if (!m_bWriting)
        return r;
    RecordStack after;
    if (r.m_bReadBack)
        after = RecordStackOf(r.m_readBackTable, r.m_readBackModules,
                              r.m_bReadComplete || r.m_nOutcome == WriteOutcome::Written);
    if (!recorder.End(RecordOutcomeName(r.m_nOutcome), m_settings.m_verdict ? m_settings.m_verdict(r) : WriteVerdictText(r),
                      after, m_session.Counters(), r.m_strBackup, m_strBackupSha256, r.m_strRecord, error))
        r.m_strRecordError = error;
    return r;
}

WriteResult CWritePolicy::SendAndCheck(const std::vector<ModuleEntry>* list)
{
    if (!m_bTableRead)
        return Ended(WriteOutcome::TableNotRead);
    // Taken before the write: a write after PlugAndPlay drops the modules that do not answer, and
    // the check must still count them.
    const std::vector<ModuleEntry> planned = list ? *list : m_session.WithEngine([](CStackEngine& e) { return e.m_modules; });
    const WriteTarget target = WriteTargetOf(planned);

    StackBackup backup = m_snapshot;
    backup.m_strSavedUtc = UtcStamp(std::time(nullptr));
    // A read does not ask for the board and assembly serial numbers; PlugAndPlay's discovery does
    // (pnp --write, restore's search). What it read goes into the backup, by serial number.
    m_session.WithEngine([&backup](CStackEngine& e) {
        for (BackupModule& saved : backup.m_modules)
            for (const ModuleEntry& found : e.m_modules)
                if (found.Serial() == saved.m_nSerial && (found.m_nBoardSerial != 0 || found.m_nAssemblySerial != 0))
                {
                    saved.m_nBoardSerial = found.m_nBoardSerial;
                    saved.m_nAssemblySerial = found.m_nAssemblySerial;
                }
    });
    const bool defaultName = m_settings.m_strBackup.empty();
    // The settings' texts become a path here, and the name saved text again (the record and the
    // front-ends name it): the save in between converts nothing.
    const std::filesystem::path path =
        defaultName ? DefaultBackupPath(PathFromUtf8(m_settings.m_strBackupFolder), backup.m_nCpuSerial,
                                        backup.m_strSavedUtc)
                    : PathFromUtf8(m_settings.m_strBackup);
    std::wstring error;
    const std::string backupText = FormatBackup(backup);
    std::filesystem::path saved;
    if (!SaveBackupFile(path, backupText, defaultName, saved, error))
    {
        WriteResult r = Ended(WriteOutcome::BackupFailed);
        r.m_strError = error;
        return r;
    }
    m_strBackup = Utf8OfPath(saved);
    m_strBackupSha256 = Sha256Hex(backupText);
    Notify(PolicyEvent::BackupSaved);
    if (StopRequested())
        return Ended(WriteOutcome::StoppedBeforeWrite);
    // The job is on the disk before its first request leaves: whatever ends this process from
    // here on, the records show the job, its plan and its backup. No room for that, no write.
    if (m_pRecorder)
    {
        std::string begun;
        if (!m_pRecorder->SaveBegun(m_strBackup, m_strBackupSha256, begun, error))
        {
            WriteResult r = Ended(WriteOutcome::BackupFailed);
            r.m_strError = error;
            return r;
        }
    }

    m_bWriting = true;
    m_bWrittenWhole = false;
    SessionResult w = list ? m_session.WriteList(*list) : m_session.Write();
    if (w == SessionResult::Stopped)
        return Ended(WriteOutcome::WriteStopped, w);
    if (w == SessionResult::Incomplete)
        Notify(PolicyEvent::WriteIncomplete); // what was written, the check shows
    else if (w != SessionResult::Ok)
        return Ended(WriteOutcome::WriteFailed, w);

    // A write cut short (the table's write ended early, or after PlugAndPlay a module that did not
    // confirm its new address was dropped from the table) leaves the instrument half written. With
    // retries on, it is finished by serial number: each module's identity goes to the PlugAndPlay
    // address, which reaches the module wherever it answers now and puts it where the plan says,
    // then the whole table; as often as the retries allow. Without retries the engine alone decides,
    // as described, and the check says what came of it.
    uint32_t finishes = 0;
    auto cutShort = [&] {
        return WriteCutShort(w == SessionResult::Incomplete,
                             m_session.WithEngine([](CStackEngine& e) { return e.m_modules.size(); }), planned.size());
    };
    while (finishes < m_session.Retries() && cutShort())
    {
        ++finishes;
        Notify(PolicyEvent::FinishingWrite);
        w = m_session.WriteList(planned);
        if (w == SessionResult::Stopped)
            return Ended(WriteOutcome::WriteStopped, w);
        if (w != SessionResult::Ok && w != SessionResult::Incomplete)
            return Ended(WriteOutcome::WriteFailed, w);
    }

    m_bWrittenWhole = w == SessionResult::Ok && !cutShort();

    const ReadBack back = ReadBackAndCheck(m_session, target);
    m_lastReadBack = back; // every result from here on carries what it found
    if (back.m_result == SessionResult::Stopped)
        return Ended(WriteOutcome::CheckStopped, back.m_result);
    if (back.m_result != SessionResult::Ok && back.m_result != SessionResult::Incomplete)
        return Ended(WriteOutcome::CheckReadFailed, back.m_result);
    if (!back.m_bTableRead)
        return Ended(WriteOutcome::CheckTableNotRead, back.m_result);

    const bool readComplete = back.m_result == SessionResult::Ok;
    WriteResult r = Ended(!readComplete                ? WriteOutcome::CheckCutShort
                          : back.m_check.Matches() ? WriteOutcome::Written
                                                   : WriteOutcome::CheckDiffers,
                          back.m_result);
    r.m_check = back.m_check;
    r.m_bReadComplete = readComplete;
    r.m_bStopHeld = StopRequested();
    r.m_nFinishRounds = finishes;
    return r;
}
