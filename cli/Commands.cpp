#include "cli/Commands.h"

#include "cli/CommandFailures.h"
#include "cli/Console.h"
#include "cli/History.h"
#include "cli/Report.h"
#include "cli/SessionLog.h"
#include "cli/SetChanges.h"
#include "platform/TextFormat.h"
#include "policy/BackupFile.h"
#include "records/RecordJobs.h"
#include "platform/Files.h"
#include "policy/WritePolicy.h"
#include "policy/WriteVerdict.h"
#include "res/Messages.h"
#include "res/StringIds.h"
#ifdef KORDEX_HAS_SIM
#include "sim/SimConfig.h"
#include "sim/SimServer.h"
#endif

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace
{
#ifdef KORDEX_HAS_SIM
const char kDemoInstrument[] =
#include "DemoInstrument.inc"
    ;
#endif

nlohmann::ordered_json ModulesDocument(CLinkSession& session, const std::string& result)
{
    const std::vector<ModuleEntry> modules = session.LabelledModules();
    uint32_t table[STACK_SLOTS];
    uint32_t state = 0, cpu = 0;
    session.WithEngine([&](CStackEngine& e) {
        std::copy(std::begin(e.m_stackTable), std::end(e.m_stackTable), table);
        state = e.m_nState;
        cpu = e.m_nCpuSerial;
    });
    return ModuleJson(modules, state, cpu, table, result);
}

void PrintModules(CLinkSession& session, const CliOptions& o, const std::string& result)
{
    if (o.json)
        return PrintJson(ModulesDocument(session, result));
    const std::vector<ModuleEntry> modules = session.LabelledModules();
    std::fputs((o.csv ? FormatModuleCsv(modules) : FormatModuleTable(modules)).c_str(), stdout);
    std::fflush(stdout);
}

// One run of a command on a connected instrument: the write policy does the work, this says what
// it did in the tool's words and exit codes.
class CCliRun
{
public:
    CCliRun(const CliOptions& o, CLinkSession& session, Progress& progress, const std::string& device,
            const CStopToken& stop)
        : m_o(o), m_session(session), m_progress(progress), m_device(device), m_policy(session, stop, Settings(o))
    {
        m_policy.m_onEvent = [this](PolicyEvent e) { OnEvent(e); };
    }
    CCliRun(const CCliRun&) = delete;
    CCliRun& operator=(const CCliRun&) = delete;

    void TakeSnapshot() { m_policy.TakeSnapshot(); }
    bool StopBeforeWrite() const { return m_policy.StopRequested(); }
    int Stopped() { return ReportFailure(SessionResult::Stopped, m_device, false); }

    int PlugAndPlay();
    int Write() { return Recorded(m_policy.Write()); }
    int Restore(const StackBackup& file, const std::vector<ModuleEntry>& list)
    {
        return Recorded(m_policy.Restore(file, list));
    }

private:
    WriteSettings Settings(const CliOptions& o)
    {
        WriteSettings s;
        s.m_bForce = o.force;
        s.m_strBackup = o.backup;
        s.m_record.m_folder = RecordsFolderOf(o);
        s.m_record.m_strEngineer = o.engineer;
        s.m_record.m_strReason = o.reason;
        s.m_record.m_strTool = "kordex-cli";
        s.m_record.m_strToolVersion = KORDEX_VERSION;
        // The record keeps what the tool says of the job (without its advice on what to do next).
        s.m_verdict = [this](const WriteResult& r) { return Verdict(r); };
        return s;
    }
    void OnEvent(PolicyEvent e);
    // How a job that sent a write ended, as the tool says it first.
    std::wstring Verdict(const WriteResult& r) const;
    // Report, then where the service record went (or why it could not be saved).
    int Recorded(const WriteResult& r);
    int Report(const WriteResult& r);
    int ReportCheck(const WriteResult& r);
    // After a write that did not end as meant: what the read-back found, not the plan.
    void PrintReadBack(const WriteResult& r) const;
    nlohmann::ordered_json ReadBackDocument(const WriteResult& r, const std::string& result);
    std::wstring BackupHint(const std::string& backup) const;
    // What to do after a write that could not be checked: read again; restore only a write that
    // was itself cut short (one that went through whole, restore would undo).
    std::wstring UncheckedAdvice(const WriteResult& r) const;
    std::wstring Where() const { return m_o.demo ? L"--demo" : L"--port " + FromUtf8(m_o.port); }
    // The line showed damaged frames during the operation that just ended.
    bool Damaged() const { return m_session.LastRunSawDamage(); }

    const CliOptions& m_o;
    CLinkSession& m_session;
    Progress& m_progress;
    std::string m_device;
    CWritePolicy m_policy;
};

std::wstring CCliRun::Verdict(const WriteResult& r) const
{
    switch (r.m_nOutcome)
    {
    case WriteOutcome::Written: return LoadText(IDS_VERIFIED);
    case WriteOutcome::CheckDiffers: return LoadText(IDS_VERDICT_DIFFERS);
    case WriteOutcome::CheckCutShort: return FormatTextId(IDS_CLI_CUT_SHORT, NoReply(Damaged()));
    case WriteOutcome::WriteStopped: return LoadText(IDS_CLI_WRITE_STOPPED);
    case WriteOutcome::WriteFailed:
        return FailureText(r.m_nSession, m_device, Damaged()) + L" " + LoadText(IDS_CLI_HALF_WRITTEN);
    case WriteOutcome::CheckStopped: return LoadText(IDS_CLI_CHECK_STOPPED);
    case WriteOutcome::CheckReadFailed:
    {
        const std::wstring link = LinkFailureText(r.m_nSession, Damaged());
        return FormatTextId(IDS_CLI_CHECK_READ_FAILED, link.empty() ? std::wstring(msg::kConnectFirst) : link);
    }
    case WriteOutcome::CheckTableNotRead:
        return LoadText(Damaged() ? IDS_CLI_CHECK_TABLE_DAMAGED : IDS_VERDICT_CHECK_TABLE);
    default: return WriteVerdictText(r);
    }
}

void CCliRun::OnEvent(PolicyEvent e)
{
    switch (e)
    {
    case PolicyEvent::BackupSaved:
        PrintNote(L"Резервная копия стека: " + FromUtf8(m_policy.BackupPath()));
        break;
    case PolicyEvent::StopHeld:
        m_progress.Clear();
        PrintNote(L"Ctrl+C: запись уже идёт и будет доведена до конца и проверена (прерванная запись оставила бы "
                  L"прибор записанным наполовину). Второе Ctrl+C прервёт её сразу.");
        break;
    case PolicyEvent::SearchingBus:
        // The usual reason restore searches: information, not a failure.
        PrintNote(L"Не все модули из файла названы в таблице стека прибора: поиск на шине (PlugAndPlay).");
        break;
    case PolicyEvent::FinishingWrite:
        m_progress.Clear();
        PrintNote(L"Запись прервалась: дописываю по серийным номерам (каждый модуль — на адрес по плану, затем таблица "
                  L"стека).");
        break;
    case PolicyEvent::WriteIncomplete:
        m_progress.Clear();
        PrintError(L"Запись не завершена: центральный блок не подтвердил запись таблицы стека. Что записано, покажет "
                   L"проверка.");
        break;
    }
}

std::wstring CCliRun::BackupHint(const std::string& backup) const
{
    return FormatText(L"Прежний стек сохранён в %s; вернуть его: kordex-cli restore %s %s", FromUtf8(backup),
                      FromUtf8(backup), Where());
}

std::wstring CCliRun::UncheckedAdvice(const WriteResult& r) const
{
    const std::wstring readAgain =
        L"Прочитайте стек ещё раз (kordex-cli read " + Where() + L"), чтобы узнать, что записано.";
    if (r.m_bWrittenWhole)
        return L"Запись отправлена целиком, прибор её подтвердил. " + readAgain + L" Прежний стек сохранён в " +
               FromUtf8(r.m_strBackup) + L".";
    return L"Запись не была доведена до конца: прибор может остаться записанным наполовину. " + readAgain + L" " +
           BackupHint(r.m_strBackup);
}

int CCliRun::PlugAndPlay()
{
    SessionResult r = m_session.PlugAndPlay();
    m_progress.Clear();
    if (r != SessionResult::Ok)
        return ReportFailure(r, m_device, Damaged(), PnpEnded(Damaged(), m_o.write));
    // A table of nothing says nothing: the text table is left out when no module was found (the
    // refusal of --write, or the note below, says so); a document or CSV keeps its form.
    const bool none = m_session.WithEngine([](CStackEngine& e) { return e.m_modules.empty(); });
    if ((!m_o.write || !m_o.json) && !(none && !m_o.json && !m_o.csv))
        PrintModules(m_session, m_o, "planned");
    if (none && !m_o.write && !m_o.json)
        PrintNote(L"PlugAndPlay не нашёл ни одного модуля.");
    if (!m_o.write)
    {
        // Said apart from the table, so that a document on standard output stays clean.
        std::fputs("Пробный прогон: в прибор ничего не записано.\n", stderr);
        return EXIT_OK_;
    }
    return Recorded(m_policy.WritePlan());
}

int CCliRun::Recorded(const WriteResult& r)
{
    const int code = Report(r);
    if (!r.m_strRecord.empty())
        PrintNote(L"Запись обслуживания: " + FromUtf8(r.m_strRecord));
    if (r.m_strRecordError.empty())
        return code;
    // The write happened: that nothing records it is a failure of its own.
    PrintError(L"Запись обслуживания не сохранена: " + r.m_strRecordError);
    return code == EXIT_OK_ ? EXIT_USAGE : code;
}

int CCliRun::Report(const WriteResult& r)
{
    m_progress.Clear();
    const std::wstring halfWritten = LoadText(IDS_CLI_HALF_WRITTEN) + L" " + BackupHint(r.m_strBackup);
    const nlohmann::ordered_json backupDoc = {{"backup", r.m_strBackup}, {"written_whole", r.m_bWrittenWhole}};
    switch (r.m_nOutcome)
    {
    case WriteOutcome::Written:
    case WriteOutcome::CheckDiffers:
    case WriteOutcome::CheckCutShort:
        return ReportCheck(r);
    case WriteOutcome::PlanEmpty:
    case WriteOutcome::PlanLosesModules:
    {
        std::wstring list;
        nlohmann::ordered_json doc;
        doc["missing_addresses"] = nlohmann::ordered_json::array();
        for (uint32_t a : r.m_missingAddresses)
        {
            list += (list.empty() ? L"" : L", ") + FormatText(L"%02x", a);
            doc["missing_addresses"].push_back(a);
        }
        if (r.m_nOutcome == WriteOutcome::PlanEmpty && list.empty())
            return Fail(EXIT_REFUSED, L"PlugAndPlay не нашёл ни одного модуля: запись оставила бы таблицу стека пустой. "
                                      L"В прибор ничего не записано. Чтобы записать всё равно, добавьте --force.",
                        doc);
        if (r.m_nOutcome == WriteOutcome::PlanEmpty)
            return Fail(EXIT_REFUSED,
                        FormatText(L"PlugAndPlay не нашёл ни одного модуля, и модулей с адресами %s из прежней таблицы "
                                   L"стека тоже: запись оставила бы таблицу стека пустой. В прибор ничего не записано. "
                                   L"Чтобы записать всё равно, добавьте --force.",
                                   list),
                        doc);
        return Fail(EXIT_REFUSED,
                    FormatText(L"PlugAndPlay не нашёл модули с адресами %s из прежней таблицы стека: запись убрала бы "
                               L"их из стека. В прибор ничего не записано. Чтобы записать всё равно, добавьте --force.",
                               list),
                    doc);
    }
    case WriteOutcome::OtherInstrument:
        return Fail(EXIT_REFUSED,
                    FormatText(L"Резервная копия снята с другого прибора: серийный номер центрального блока %06x, в "
                               L"файле %06x. В прибор ничего не записано. Чтобы восстановить всё равно, добавьте --force.",
                               r.m_nCpuSerial, r.m_nFileCpuSerial));
    case WriteOutcome::SearchFailed:
        return ReportFailure(r.m_nSession, m_device, Damaged(), PnpEnded(Damaged(), true));
    case WriteOutcome::ModulesNotFound:
    {
        std::wstring names;
        nlohmann::ordered_json doc;
        doc["missing_serials"] = nlohmann::ordered_json::array();
        for (const BackupModule& m : r.m_missingModules)
        {
            names += (names.empty() ? L"" : L", ") + FormatText(L"%06x (адрес в файле %02x)", m.m_nSerial, m.m_nAddress);
            doc["missing_serials"].push_back(m.m_nSerial);
        }
        return Fail(EXIT_INCOMPLETE,
                    L"Модули из резервной копии не найдены на шине: " + names + L". В прибор ничего не записано.", doc);
    }
    case WriteOutcome::TableNotRead:
        return Fail(EXIT_INCOMPLETE, L"Таблица стека не прочитана: резервную копию сделать нельзя, поэтому запись не "
                                     L"выполняется.");
    case WriteOutcome::BackupFailed:
        return Fail(EXIT_USAGE, r.m_strError + L" В прибор ничего не записано.");
    case WriteOutcome::StoppedBeforeWrite:
        return Stopped();
    case WriteOutcome::WriteStopped:
        return Fail(EXIT_STOPPED, Verdict(r) + L" " + BackupHint(r.m_strBackup), backupDoc);
    case WriteOutcome::WriteFailed:
    {
        const int code = ReportFailure(r.m_nSession, m_device, Damaged());
        PrintError(halfWritten);
        return code;
    }
    case WriteOutcome::CheckStopped:
        return Fail(EXIT_STOPPED, Verdict(r) + L" " + UncheckedAdvice(r), backupDoc);
    case WriteOutcome::CheckReadFailed:
        return Fail(EXIT_CHECK, Verdict(r) + L" " + UncheckedAdvice(r), backupDoc);
    case WriteOutcome::CheckTableNotRead:
        PrintReadBack(r);
        return Fail(EXIT_CHECK, Verdict(r) + L" " + UncheckedAdvice(r), backupDoc);
    case WriteOutcome::MoveOutOfRange:
    {
        const RestoreMove& m = r.m_badMove;
        nlohmann::ordered_json doc;
        doc["serial"] = m.m_nSerial;
        doc["address"] = m.m_nTo;
        doc["current_address"] = m.m_nNow;
        doc["range"] = m.m_bHasRange ? nlohmann::ordered_json::array({m.m_nFirst, m.m_nLast}) : nlohmann::ordered_json();
        return Fail(EXIT_REFUSED, FromUtf8(m_o.file) + L": " + RestoreMoveText(m) + L" В прибор ничего не записано.",
                    doc);
    }
    }
    return EXIT_INCOMPLETE;
}

void CCliRun::PrintReadBack(const WriteResult& r) const
{
    if (!r.m_bReadBack || m_o.json)
        return;
    std::fputs("Прочитано из прибора после записи:\n", stdout);
    std::fputs((m_o.csv ? FormatModuleCsv(r.m_readBackModules) : FormatModuleTable(r.m_readBackModules)).c_str(), stdout);
    std::fflush(stdout);
}

nlohmann::ordered_json CCliRun::ReadBackDocument(const WriteResult& r, const std::string& result)
{
    if (!r.m_bReadBack)
        return ModulesDocument(m_session, result);
    const uint32_t state = m_session.WithEngine([](CStackEngine& e) { return e.m_nState; });
    const uint32_t cpu = m_session.WithEngine([](CStackEngine& e) { return e.m_nCpuSerial; });
    return ModuleJson(r.m_readBackModules, state, cpu, r.m_readBackTable, result);
}

int CCliRun::ReportCheck(const WriteResult& r)
{
    const WriteCheck& check = r.m_check;
    const bool readComplete = r.m_bReadComplete;
    const bool held = r.m_bStopHeld;
    if (held)
        PrintNote(L"Ctrl+C пришло во время записи и было отложено до её конца.");
    const bool ok = r.m_nOutcome == WriteOutcome::Written;
    nlohmann::ordered_json doc =
        ReadBackDocument(r, ok ? "written" : readComplete ? "check_failed" : "check_incomplete");
    doc["check"] = CheckJson(check);
    doc["check"]["read_complete"] = readComplete;
    doc["backup"] = r.m_strBackup;
    doc["written_whole"] = r.m_bWrittenWhole;
    if (!r.m_strRecord.empty())
        doc["record"] = r.m_strRecord;
    if (held)
        doc["stop_held"] = true;
    if (ok)
    {
        if (m_o.json)
            PrintJson(doc);
        else
        {
            if (m_o.command == "write" || m_o.command == "restore")
                PrintModules(m_session, m_o, "written");
            std::fputs((ToUtf8(Verdict(r)) + "\n").c_str(), stdout);
            std::fflush(stdout);
        }
        return EXIT_OK_;
    }
    if (!m_o.json)
    {
        PrintReadBack(r);
        std::fputs(FormatCheckTable(check).c_str(), stdout);
        std::fflush(stdout);
    }
    // A read-back cut short is no mismatch: the write could not be checked, and reading again tells.
    const std::wstring text =
        Verdict(r) + L" " + (readComplete ? BackupHint(r.m_strBackup) : UncheckedAdvice(r));
    if (m_o.json)
        return Fail(EXIT_CHECK, text, doc);
    return Fail(EXIT_CHECK, text);
}

// Reads and checks the backup `restore` is to put back; the exit code of a failure, EXIT_OK_ else.
int LoadRestore(const std::string& path, StackBackup& file, std::vector<ModuleEntry>& list)
{
    std::string text;
    std::wstring error;
    BackupError bad;
    if (!ReadTextFile(PathFromUtf8(path), text, error))
        return Fail(EXIT_USAGE, error);
    if (!ParseBackup(text, file, bad))
        return Fail(EXIT_USAGE, FormatText(L"%s, строка %d: %s", FromUtf8(path), bad.m_nLine, bad.m_strText),
                    {{"file", path}, {"line", bad.m_nLine}});
    if (!RestoreList(file, list, error))
        return Fail(EXIT_REFUSED, FromUtf8(path) + L": " + error);
    return EXIT_OK_;
}

#ifdef KORDEX_HAS_SIM
// The embedded simulated instrument (--demo), on a pseudo-terminal of its own: `device` becomes its
// path. The exit code of a failure, EXIT_OK_ else.
int StartDemo(const CliOptions& o, std::unique_ptr<CSimServer>& demo, std::string& device)
{
    SimConfig config;
    std::string error;
    const bool loaded = o.instrument.empty() ? ParseSimConfig(kDemoInstrument, "встроенный прибор", config, error)
                                             : LoadSimConfig(o.instrument, config, error);
    if (!loaded || !ValidateSimConfig(config, o.instrument.empty() ? "встроенный прибор" : o.instrument, error))
        return Fail(EXIT_USAGE, FromUtf8(error));
    config.m_nHeartbeatMs = 20;
    config.m_heartbeatKinds = kSimLightHeartbeatKinds;
    demo = std::make_unique<CSimServer>(config);
    if (!demo->Start())
        return Fail(EXIT_PORT, L"Не удалось запустить имитатор прибора: " + FromUtf8(demo->Error()));
    device = demo->SlavePath();
    return EXIT_OK_;
}
#endif
} // namespace

int RunInstrumentCommand(const CliOptions& o, const CStopToken& stop)
{
    // What can be refused without the instrument is refused before it is touched.
    SetChanges changes;
    if (const int rc = ParseSets(o, changes); rc != EXIT_OK_)
        return rc;
    if (!o.backup.empty() && FileExists(PathFromUtf8(o.backup)))
        return Fail(EXIT_USAGE, FormatText(L"Файл %s уже есть: резервная копия не пишется поверх файлов. Укажите в "
                                           L"--backup другое имя.",
                                           FromUtf8(o.backup)));
    StackBackup restoreFile;
    std::vector<ModuleEntry> restoreList;
    if (o.command == "restore")
        if (const int rc = LoadRestore(o.file, restoreFile, restoreList); rc != EXIT_OK_)
            return rc;
    // A backup that cannot be saved stops the write; found out now, not after the instrument was
    // read and searched. The default name's folder is the current one.
    const bool writes = o.command == "write" || o.command == "restore" || (o.command == "pnp" && o.write);
    if (writes)
    {
        std::wstring error;
        const std::filesystem::path probe = PathFromUtf8(o.backup.empty() ? DefaultBackupName(0, UtcStamp(0)) : o.backup);
        if (!CheckBackupFolder(probe, o.backup.empty(), error))
            return Fail(EXIT_USAGE, error + L" В прибор ничего не записано.");
        // The service record too: a folder where it cannot be saved stops the write now.
        if (!CheckRecordsFolder(RecordsFolderOf(o), error))
            return Fail(EXIT_USAGE, error + L" В прибор ничего не записано.");
    }
    TellInterruptedJobs(o);
    CompareFile compareFile;
    if (o.command == "compare")
        if (const int rc = LoadCompareFile(o.file, compareFile); rc != EXIT_OK_)
            return rc;

    std::string device = o.port;
#ifdef KORDEX_HAS_SIM
    std::unique_ptr<CSimServer> demo;
    if (o.demo)
        if (const int rc = StartDemo(o, demo, device); rc != EXIT_OK_)
            return rc;
#else
    if (o.demo)
        return Fail(EXIT_USAGE, L"Встроенный имитатор прибора есть только в сборке для Linux: укажите --port COMn.");
#endif

    // The session log (--log) and its copy on stderr (--trace). Declared before the session, so
    // the link thread has ended before the log goes; closed, and a short log reported, at exit.
    struct LogGuard
    {
        CSessionLog log;
        ~LogGuard()
        {
            SetDebugOutputSink(nullptr);
            std::wstring error;
            if (!log.Close(error))
                PrintError(error);
        }
    } logGuard;
    CSessionLog& sessionLog = logGuard.log;
    if (!o.log.empty())
    {
        std::wstring error;
        if (!sessionLog.OpenFile(o.log, error))
            return Fail(EXIT_USAGE, error);
    }
    if (o.trace)
        sessionLog.SetTrace(stderr);

    CLinkSession session;
    Progress progress(!o.trace && StderrIsTerminal());
    session.m_onProgress = [&progress](const SessionProgress& p) { progress.Show(p); };
    if (sessionLog.Active())
    {
        sessionLog.Header("kordex-cli", KORDEX_VERSION, o.demo ? device + " (встроенный имитатор)" : device);
        SetDebugOutputSink([&sessionLog](const std::wstring& text) { sessionLog.Status(text); });
        session.m_onFrame = [&sessionLog](const uint8_t* f, uint32_t len) { sessionLog.Received(f, len); };
        session.m_onSend = [&sessionLog](const uint8_t* f, uint32_t len) { sessionLog.Sent(f, len); };
    }
    session.SetRetries(o.RetryCount());
    // The line's health, however the command ends: in every --json document, at the end of the
    // log, and in one sentence on stderr when the line was poor or a request went unanswered.
    struct HealthGuard
    {
        CLinkSession& session;
        CSessionLog& log;
        ~HealthGuard()
        {
            SetJsonLink(nullptr);
            const LinkCounters c = session.Counters();
            if (log.Active())
                for (const std::wstring& line : LinkCounterLines(c))
                    log.Status(line);
            if (LinkHealthWorthTelling(c, c[LINK_REQUESTS_UNANSWERED] != 0))
                PrintNote(LinkHealthText(c));
        }
    } healthGuard{session, sessionLog};
    SetJsonLink([&session] { return LinkJson(session.Counters()); });
    CCliRun run(o, session, progress, device, stop);

    SessionResult r = session.Connect(device);
    if (r == SessionResult::PortOpenFailed)
        return Fail(EXIT_PORT, session.PortFailureMessage(device));
    progress.Clear();
    const bool damaged = session.LastRunSawDamage();
    if (r == SessionResult::Incomplete && o.command == "pnp")
    {
        // A stack table that names a module no longer there is what PlugAndPlay is for: it polls
        // the bus whatever the read found.
        PrintNote(L"Чтение стека прервано: " + NoReply(damaged) + L". Выполняется PlugAndPlay.");
    }
    else if (r == SessionResult::Incomplete && o.command == "restore")
    {
        // Restore finds its modules by serial number wherever they answer, searching the bus when
        // the table does not lead to them: a read cut short is information here, the restore goes on.
        PrintNote(L"Чтение стека прервано: " + NoReply(damaged) + L". Восстановление продолжается.");
    }
    else if (r == SessionResult::Incomplete)
    {
        // An entry whose identity never came is no module read.
        const bool anyModule = session.WithEngine([](CStackEngine& e) {
            return std::any_of(e.m_modules.begin(), e.m_modules.end(),
                               [](const ModuleEntry& m) { return m.m_nIdentity != 0; });
        });
        const std::wstring text =
            anyModule ? L"Чтение стека прервано: " + NoReply(damaged) + L". Показано прочитанное."
                      : L"Чтение стека прервано до первого модуля: " + NoReply(damaged) + L". Ни один модуль не прочитан.";
        // A job cut short on this instrument is completed only by a whole read: say why not yet.
        const uint32_t cpu = session.WithEngine([](CStackEngine& e) { return e.m_nCpuSerial; });
        const std::vector<StoredRecord> open = cpu ? InterruptedJobs(RecordsFolderOf(o), cpu) : std::vector<StoredRecord>();
        if (!open.empty())
            PrintNote(FormatTextId(IDS_JOB_READ_INCOMPLETE, FromUtf8(open.back().m_record.m_strBackup)));
        if (!o.json)
        {
            if (anyModule)
                PrintModules(session, o, "incomplete");
            PrintError(text);
            return EXIT_INCOMPLETE;
        }
        return Fail(EXIT_INCOMPLETE, text, ModulesDocument(session, "incomplete"));
    }
    else if (r != SessionResult::Ok)
        return ReportFailure(r, device, damaged);
    run.TakeSnapshot();
    if (run.StopBeforeWrite())
        return run.Stopped();

    if (o.command == "read")
    {
        if (o.json)
        {
            nlohmann::ordered_json doc = ModulesDocument(session, "ok");
            TellSinceLastRecord(o, session, &doc);
            PrintJson(doc);
            return EXIT_OK_;
        }
        PrintModules(session, o, "ok");
        TellSinceLastRecord(o, session, nullptr);
        return EXIT_OK_;
    }
    if (o.command == "compare")
        return CompareWithFile(o, compareFile, session);
    if (o.command == "pnp")
        return run.PlugAndPlay();
    if (o.command == "restore")
        return run.Restore(restoreFile, restoreList);

    const bool empty = session.WithEngine([](CStackEngine& e) { return e.m_modules.empty(); });
    if (empty)
        return Fail(EXIT_REFUSED, L"Стек пуст: записывать нечего.");
    if (const int rc = ApplyChanges(session, o, changes); rc != EXIT_OK_)
        return rc;
    return run.Write();
}
