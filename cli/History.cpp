/*
 * Serves the commands that work on a folder of service records, and compares the stack held by a
 * session with the last such record or with a file. RunRecordsCommand picks list, verify, show or
 * report: the first two read the folder through Loaded, the other two look up a single record.
 * TellSinceLastRecord and CompareWithFile take the serial number, slot table and modules from a
 * CLinkSession, so the instrument's stack has to be read before they are called. CompareWithFile
 * also needs a CompareFile that LoadCompareFile has filled successfully. The functions that return
 * int give the process exit code, with the message already printed.
 */
#include "cli/History.h"

#include "cli/Console.h"
#include "cli/Report.h"
#include "catalogue/ModuleRow.h"
#include "policy/Backup.h"
#include "platform/Files.h"
#include "policy/BackupFile.h"
#include "records/RecordJobs.h"
#include "records/RecordList.h"
#include "records/RecordReport.h"
#include "platform/Files.h"
#include "platform/TextFormat.h"
#include "res/StringIds.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace
{
using ojson = nlohmann::ordered_json;

// Lower-case hex padded with zeros to at least `digits`: Hex(0x1a, 6) gives "00001a". The width is
// a minimum, so a larger value is not cut: Hex(0x123, 2) gives "123". A 32-bit value needs 8
// digits at most; `digits` has to stay below 16 or the buffer truncates the text.
std::string Hex(uint32_t value, int digits)
{
    char buf[16];
    std::snprintf(buf, sizeof(buf), "%0*x", digits, static_cast<unsigned>(value));
    return buf;
}

// Takes UTF-8 that already has its line ends. The flush keeps this text in order with notes that
// go to stderr.
void Out(const std::string& text)
{
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
}


// These words are values in the JSON output, so scripts may depend on them. Any kind other than
// Added and Gone comes out as "moved".
const char* ChangeName(StackChange::Kind k)
{
    return k == StackChange::Added ? "added" : k == StackChange::Gone ? "gone" : "moved";
}

// A module that moved from 5 to 7 gets "from": "05" and "to": "07"; an added one has no "from" and
// a gone one no "to", so a reader must test for the member. Both lists start as arrays, which
// makes "no changes" an empty list and not null.
ojson ChangesJson(const std::vector<StackChange>& changes, const std::vector<int>& slots)
{
    ojson j = ojson::array();
    for (const StackChange& c : changes)
    {
        ojson one = {{"change", ChangeName(c.m_nKind)}, {"serial", Hex(c.m_nSerial, 6)}, {"kind", c.m_strKind}};
        if (c.m_nKind != StackChange::Added)
            one["from"] = Hex(c.m_nFrom, 2);
        if (c.m_nKind != StackChange::Gone)
            one["to"] = Hex(c.m_nTo, 2);
        j.push_back(one);
    }
    ojson s = ojson::array();
    for (int slot : slots)
        s.push_back(slot);
    return {{"modules", j}, {"stack_slots", s}};
}

// Reads the folder and narrows it to the instrument asked for. On failure the message is already
// printed and `rc` holds the exit code to return; on success `rc` is left alone. A filter that
// matches nothing is still a success with an empty list.
bool Loaded(const CliOptions& o, std::vector<StoredRecord>& records, int& rc)
{
    std::wstring error;
    if (!LoadRecords(RecordsFolderOf(o), records, error))
    {
        rc = Fail(EXIT_USAGE, error);
        return false;
    }
    if (!o.instrument.empty())
    {
        // The serial number is read as hex, as Hex prints it: "00001a" selects 0x1a. std::stoul
        // throws on text that does not begin with a hex number, so the option has to be checked
        // before it gets here.
        const uint32_t cpu = static_cast<uint32_t>(std::stoul(o.instrument, nullptr, 16));
        records.erase(std::remove_if(records.begin(), records.end(),
                                     [cpu](const StoredRecord& r) { return r.m_nCpuSerial != cpu; }),
                      records.end());
    }
    return true;
}

int List(const CliOptions& o)
{
    std::vector<StoredRecord> records;
    int rc = EXIT_OK_;
    if (!Loaded(o, records, rc))
        return rc;
    // One sort serves all three forms of output, so JSON, CSV and the table agree on the order.
    records = RecordsNewestFirst(std::move(records));
    if (o.json)
    {
        // Stays an empty array when there are no records, so the JSON form answers with a document
        // even then.
        ojson list = ojson::array();
        for (const StoredRecord& s : records)
        {
            const ServiceRecord& r = s.m_record;
            ojson one = {{"record", s.m_strName}, {"instrument", Hex(s.m_nCpuSerial, 6)}, {"sequence", s.m_nSequence}};
            // A record that could not be parsed is still listed, with the error in place of its
            // contents. The name, instrument, sequence and hash do not depend on the parsed text
            // and are given either way.
            if (!s.m_bParsed)
                one["error"] = ToUtf8(s.m_strError);
            else
            {
                one["ended"] = r.m_ended.m_strLocal;
                one["ended_utc"] = r.m_ended.m_strUtc;
                one["engineer"] = r.m_strEngineer;
                one["job"] = r.m_strJob;
                one["outcome"] = r.m_strOutcome;
                // For a job that has only begun, the verdict is worked out from the stored record
                // as a whole, not taken from the verdict field.
                one["verdict"] = r.Begun() ? ToUtf8(BegunJobVerdict(s)) : r.m_strVerdict;
                one["stage"] = r.m_strStage; // "begun": a job that nothing completed (yet)
                one["reason"] = r.m_strReason;
            }
            one["sha256"] = s.m_strSha256;
            list.push_back(one);
        }
        PrintJson({{"folder", Utf8OfPath(RecordsFolderOf(o))}, {"records", list}});
        return EXIT_OK_;
    }
    // The heading row is always there, so emptiness has to be judged by `records` and not by
    // `rows`.
    std::vector<std::vector<std::wstring>> rows = {RecordListHeadings()};
    for (const StoredRecord& s : records)
        rows.push_back(RecordListRow(s));
    // CSV is tested before the empty case: with no records a CSV reader still gets what
    // RecordListCsv makes of an empty list. In table form the remark about an empty folder goes to
    // stderr, stdout stays empty and the exit code is still success.
    if (o.csv)
        Out(ToUtf8(RecordListCsv(records)));
    else if (records.empty())
        std::fprintf(stderr, "%s\n", ToUtf8(FormatTextId(IDS_HISTORY_NONE, PathText(RecordsFolderOf(o)))).c_str());
    else
        Out(AlignedText(rows));
    return EXIT_OK_;
}

const char* BreakName(ChainBreakKind k)
{
    return k == ChainBreakKind::Edited ? "edited" : k == ChainBreakKind::MissingBefore ? "missing_before" : "out_of_order";
}

// Checks the chains of the records that Loaded left, which with an instrument given means that
// instrument's alone. With --json the document comes first and the breaks are then repeated on
// stderr; the exit code tells the result in both forms.
int Verify(const CliOptions& o)
{
    std::vector<StoredRecord> records;
    int rc = EXIT_OK_;
    if (!Loaded(o, records, rc))
        return rc;
    const std::vector<ChainBreak> breaks = VerifyRecords(records);
    // Distinct serial numbers, wanted only for the count: records of instruments A, B, A give 2.
    std::vector<uint32_t> instruments;
    for (const StoredRecord& r : records)
        if (std::find(instruments.begin(), instruments.end(), r.m_nCpuSerial) == instruments.end())
            instruments.push_back(r.m_nCpuSerial);
    if (o.json)
    {
        ojson list = ojson::array();
        for (const ChainBreak& b : breaks)
            list.push_back({{"record", b.m_strRecord}, {"break", BreakName(b.m_nKind)}, {"text", ToUtf8(b.m_strText)}});
        PrintJson({{"folder", Utf8OfPath(RecordsFolderOf(o))},
                   {"verified", breaks.empty()},
                   {"records", records.size()},
                   {"instruments", instruments.size()},
                   {"breaks", list}});
    }
    if (!breaks.empty())
    {
        for (const ChainBreak& b : breaks)
            PrintError(b.m_strText);
        return EXIT_CHAIN_BROKEN;
    }
    if (!o.json)
        Out(ToUtf8(FormatText(L"Цепочки записей обслуживания целы: записей %u, приборов %u (%s).\n",
                              static_cast<unsigned>(records.size()), static_cast<unsigned>(instruments.size()),
                              PathText(RecordsFolderOf(o)))));
    return EXIT_OK_;
}

// Without `plan`, prints the slot table and the modules of `s`. With `plan`, the rows come from
// the plan, an extra column shows each module's old address, and `s` is not printed at all.
std::string StackText(const RecordStack& s, const std::vector<RecordModule>* plan = nullptr)
{
    // Only a stack without a plan can be "not read"; a plan is printed even if the stack beside it
    // was never read.
    if (!s.m_bRead && !plan)
        return "  не прочитан\n";
    std::vector<std::vector<std::wstring>> rows = {{L"  Сер. номер", L"Адрес", L"Модуль", L"Модиф.", L"Прошивка"}};
    if (plan)
        rows[0].insert(rows[0].begin() + 1, L"Был на");
    for (const RecordModule& m : plan ? *plan : s.m_modules)
    {
        std::vector<std::wstring> row = {FromUtf8("  " + Hex(m.m_nSerial, 6)), FromUtf8(Hex(m.m_nAddress, 2)),
                                         FromUtf8(m.m_strKind), std::to_wstring(m.m_nModification),
                                         RecordFirmwareText(m)};
        // Goes in at index 1, the same place as the extra heading above; the two must move
        // together or the columns shift.
        if (plan)
            row.insert(row.begin() + 1, FromUtf8(Hex(m.m_nOldAddress, 2)));
        rows.push_back(row);
    }
    std::string text;
    if (!plan)
    {
        text = "  Таблица стека:";
        for (uint32_t a : s.m_table)
            text += " " + Hex(a, 2);
        // An incomplete read is marked here, so that a short module list is not taken for the
        // whole stack.
        text += s.m_bComplete ? "\n" : " (чтение прервано)\n";
    }
    return text + AlignedText(rows);
}

// The stored record's JSON with every module's version beside its stored word as `read` shows it
// ("firmware_text": "1.01"; null for a version nobody read). The text that is no record it can
// read is printed as it is.
std::string RecordJsonWithFirmwareText(const std::string& text)
{
    ServiceRecord r;
    std::wstring error;
    // The text is parsed twice: into a generic tree, which keeps members that ServiceRecord may
    // not know, and into a record, which gives the versions. Exceptions are off, so bad JSON comes
    // back as discarded.
    nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
    if (j.is_discarded() || !ParseRecord(text, r, error))
        return text;
    // Pairs the JSON modules with the parsed ones by index. If the counts differ, the pairing
    // could put a version beside the wrong module, so nothing is added.
    auto annotate = [](nlohmann::json& modules, const std::vector<RecordModule>& parsed) {
        if (!modules.is_array() || modules.size() != parsed.size())
            return;
        for (std::size_t i = 0; i < parsed.size(); ++i)
            modules[i]["firmware_text"] =
                parsed[i].m_bFirmwareRead ? nlohmann::json(ToUtf8(FirmwareText(parsed[i].m_nFirmware))) : nlohmann::json(nullptr);
    };
    // The first letter selects the parsed stack that belongs to the key: 'b' for "before",
    // otherwise "after". A stack without "modules" is passed over.
    for (const char* stack : {"before", "after"})
        if (j[stack].contains("modules"))
            annotate(j[stack]["modules"], (stack[0] == 'b' ? r.m_before : r.m_after).m_modules);
    annotate(j["plan"], r.m_plan);
    // As the record is stored: two spaces, keys in order, non-ASCII as it is.
    return j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

int Show(const CliOptions& o)
{
    StoredRecord s;
    std::wstring error;
    if (!FindRecord(RecordsFolderOf(o), o.record, s, error))
        return Fail(EXIT_USAGE, error);
    // The JSON form prints the file's own text with the versions added, not a document rebuilt
    // from the parsed fields.
    if (o.json)
    {
        std::string text;
        if (!ReadTextFile(s.m_path, text, error))
            return Fail(EXIT_USAGE, error);
        Out(RecordJsonWithFirmwareText(text));
        return EXIT_OK_;
    }
    const ServiceRecord& r = s.m_record;
    // Each value on its own line, whatever the record's text holds.
    auto v = [](const std::string& text) { return ToUtf8(OneLineText(FromUtf8(text))); };
    std::string t;
    t += "Запись обслуживания " + v(s.m_strName) + " (№ " + std::to_string(r.m_nSequence) + " в цепочке прибора " +
         Hex(r.m_nCpuSerial, 6) + ")\n";
    t += "SHA-256:            " + s.m_strSha256 + (s.m_bIntact ? "" : " (текст записи изменён после сохранения!)") + "\n";
    // An empty previous hash marks the first record of an instrument's chain.
    t += "Предыдущая запись:  " + (r.m_strPrevious.empty() ? std::string("нет (первая)") : v(r.m_strPreviousName) + ", SHA-256 " + v(r.m_strPrevious)) + "\n";
    t += "Прибор:             " + Hex(r.m_nCpuSerial, 6) + "\n";
    t += "Инженер:            " + v(r.m_strEngineer) + " (компьютер " + v(r.m_strComputer) + ")\n";
    t += "Начало:             " + v(r.m_started.m_strLocal) + " (" + v(r.m_started.m_strUtc) + ")\n";
    t += "Конец:              " + v(r.m_ended.m_strLocal) + " (" + v(r.m_ended.m_strUtc) + ")\n";
    t += "Причина:            " + v(r.m_strReason) + "\n";
    t += "Работа:             " + v(r.m_strJob) + "\n";
    t += "Итог:               " + v(r.m_strVerdict) + " (" + v(r.m_strOutcome) + ")\n";
    t += "Линия связи:        " + ToUtf8(RecordLineHealth(r)) + "\n";
    for (const auto& [name, value] : r.m_line)
        t += "  " + v(name) + ": " + std::to_string(value) + "\n";
    t += "Резервная копия:    " + v(r.m_strBackup) + (r.m_strBackupSha256.empty() ? "" : ", SHA-256 " + v(r.m_strBackupSha256)) + "\n";
    t += "Программа:          " + v(r.m_strTool + " " + r.m_strToolVersion) + "\n";
    t += "Стек до работы:\n" + StackText(r.m_before);
    // The stack before the job is passed only to satisfy the signature; with a plan given,
    // StackText prints the plan's rows.
    t += "План:\n" + StackText(r.m_before, &r.m_plan);
    t += "Стек после работы:\n" + StackText(r.m_after);
    Out(t);
    return EXIT_OK_;
}

// Here `o.file` names the record and `o.output` the report to create.
int Report(const CliOptions& o)
{
    StoredRecord s;
    std::wstring error;
    if (!FindRecord(RecordsFolderOf(o), o.file, s, error))
        return Fail(EXIT_USAGE, error);
    const int r = WriteNewFile(PathFromUtf8(o.output), ServiceReportOf(s));
    // Zero from WriteNewFile means the file exists and was left alone; a negative result is any
    // other failure, explained by errno.
    if (r == 0)
        return Fail(EXIT_USAGE, FormatText(L"Файл %s уже есть: отчёт не пишется поверх файлов.", FromUtf8(o.output)));
    if (r < 0)
        return Fail(EXIT_USAGE, FormatTextId(IDS_REPORT_SAVE_FAILED, FromUtf8(o.output),
                                           FromUtf8(std::strerror(errno))));
    PrintNote(L"Отчёт: " + FromUtf8(o.output));
    return EXIT_OK_;
}
} // namespace

std::filesystem::path RecordsFolderOf(const CliOptions& o)
{
    return o.records.empty() ? DefaultRecordsFolder() : PathFromUtf8(o.records);
}

// Uses PrintNote, so the notices go to stderr and cannot mix with a JSON document or CSV on
// stdout.
void TellInterruptedJobs(const CliOptions& o)
{
    for (const StoredRecord& job : InterruptedJobs(RecordsFolderOf(o)))
        PrintNote(InterruptedJobNotice(job));
}

int RunRecordsCommand(const CliOptions& o)
{
    TellInterruptedJobs(o);
    // Tested before "show" because `o.file` has two meanings: for this command it is a record's
    // name, for the other it is the action. In the other order, a report on a record called "show"
    // would print it instead.
    if (o.command == "report")
        return Report(o);
    if (o.file == "show")
        return Show(o);
    return o.verify ? Verify(o) : List(o);
}

// With `doc`, the result is added to the caller's document and the caller prints it; with null, it
// is printed here as text. It may also write to the records folder, since it closes jobs that were
// cut short.
void TellSinceLastRecord(const CliOptions& o, CLinkSession& session, nlohmann::ordered_json* doc)
{
    uint32_t cpu = 0;
    uint32_t table[STACK_SLOTS];
    // Serial number and table are copied out in one call, so they belong to the same state of the
    // engine.
    session.WithEngine([&](CStackEngine& e) {
        cpu = e.m_nCpuSerial;
        std::copy(std::begin(e.m_stackTable), std::end(e.m_stackTable), table);
    });
    const RecordStack now = RecordStackOf(table, session.LabelledModules());
    // A job cut short is the last word on this instrument: the read completes its account, and
    // says what the instrument holds against what the job meant to write and what it found.
    RecordSettings who;
    // Identifies who and what completes the account, as opposed to whoever began the job.
    who.m_strEngineer = o.engineer;
    who.m_strTool = "kordex-cli";
    who.m_strToolVersion = KORDEX_VERSION;
    const std::vector<ClosedJob> closed = CloseInterruptedJobs(RecordsFolderOf(o), cpu, now, who);
    if (!closed.empty())
    {
        ojson jobs = ojson::array();
        for (const ClosedJob& c : closed)
        {
            jobs.push_back({{"begun_record", c.m_strBegun},
                            {"record", c.m_strRecord},
                            {"backup", c.m_strBackup},
                            {"against_plan", ChangesJson(c.m_againstPlan, c.m_planSlots)},
                            {"against_backup", ChangesJson(c.m_againstBackup, c.m_backupSlots)},
                            {"text", ToUtf8(c.m_strText)}});
            if (!doc)
            {
                // With --csv, stdout carries the table, so this sentence goes to stderr to keep
                // the CSV parseable.
                std::fputs((ToUtf8(c.m_strText) + "\n").c_str(), o.csv ? stderr : stdout);
                std::fflush(o.csv ? stderr : stdout);
            }
            // A failure to close one job is reported, but the loop goes on and the job's findings
            // are still given.
            if (!c.m_strError.empty())
                PrintError(FormatTextId(IDS_JOB_CLOSE_FAILED, c.m_strError));
        }
        if (doc)
            (*doc)["interrupted_jobs"] = jobs;
        // Closed jobs replace the usual comparison with the last record; a document gets either
        // "interrupted_jobs" or "since_last_record", not both.
        return;
    }
    const SinceLastRecord since = CompareWithLastRecord(RecordsFolderOf(o), cpu, now);
    // With no earlier record there is nothing to compare: no text, and no member in the document.
    if (!since.m_bFound)
        return;
    const std::wstring text = SinceLastRecordText(since);
    if (doc)
    {
        (*doc)["since_last_record"] = {{"record", since.m_strRecord},
                                       {"when", since.m_strWhen},
                                       {"engineer", since.m_strEngineer},
                                       {"changed", since.Changed()},
                                       {"changes", ChangesJson(since.m_changes, since.m_slots)},
                                       {"text", ToUtf8(text)}};
        return;
    }
    std::fputs((ToUtf8(text) + "\n").c_str(), o.csv ? stderr : stdout);
    std::fflush(o.csv ? stderr : stdout);
}

// Accepts a service record or a backup, told apart by trying to parse them in that order, not by
// file name. If both fail, the message quotes the backup parser's line and reason. After a nonzero
// result `file` may be partly filled and must not be used.
int LoadCompareFile(const std::string& path, CompareFile& file)
{
    std::string text;
    std::wstring error;
    if (!ReadTextFile(PathFromUtf8(path), text, error))
        return Fail(EXIT_USAGE, error);
    file.m_strPath = path;
    ServiceRecord record;
    if (ParseRecord(text, record, error))
    {
        // A record can parse and yet lack the stack after the job, if the job stopped before the
        // second read; the message then points to the backup.
        if (!record.m_after.m_bRead)
            return Fail(EXIT_USAGE, FormatText(L"%s: работа этой записи прервана до повторного чтения, стека после неё "
                                               L"в записи нет. Сравните с её резервной копией %s.",
                                               FromUtf8(path), FromUtf8(record.m_strBackup)));
        file.m_nCpuSerial = record.m_nCpuSerial;
        file.m_stack = record.m_after;
        file.m_strWhat = FormatText(L"записи обслуживания %s от %s (%s)", FromUtf8(path),
                                    RecordDateText(record.m_ended.m_strLocal), FromUtf8(record.m_strEngineer));
        return EXIT_OK_;
    }
    StackBackup backup;
    BackupError bad;
    if (!ParseBackup(text, backup, bad))
        return Fail(EXIT_USAGE, FormatText(L"%s не запись обслуживания и не резервная копия (строка %d: %s).",
                                           FromUtf8(path), bad.m_nLine, bad.m_strText));
    file.m_nCpuSerial = backup.m_nCpuSerial;
    // A backup is brought into the same form as a record's stack, so CompareWithFile needs no
    // second path. std::copy checks no lengths: both tables must have the same number of slots.
    file.m_stack.m_bRead = true;
    std::copy(std::begin(backup.m_stackTable), std::end(backup.m_stackTable), file.m_stack.m_table);
    for (const BackupModule& m : backup.m_modules)
        file.m_stack.m_modules.push_back(RecordModuleOf(m.m_nSerial, m.m_nAddress, m.m_nModification, m.m_nFirmware));
    file.m_strWhat = FormatText(L"резервной копии %s", FromUtf8(path));
    return EXIT_OK_;
}

int CompareWithFile(const CliOptions& o, const CompareFile& file, CLinkSession& session)
{
    uint32_t cpu = 0;
    uint32_t table[STACK_SLOTS];
    session.WithEngine([&](CStackEngine& e) {
        cpu = e.m_nCpuSerial;
        std::copy(std::begin(e.m_stackTable), std::end(e.m_stackTable), table);
    });
    const RecordStack now = RecordStackOf(table, session.LabelledModules());
    const std::vector<StackChange> changes = CompareStacks(file.m_stack, now);
    const std::vector<int> slots = DifferingSlots(file.m_stack, now);
    const bool other = cpu != file.m_nCpuSerial;
    // "Same" needs the same instrument too: identical stacks on two instruments still give
    // EXIT_DIFFERS.
    const bool same = !other && changes.empty() && slots.empty();
    std::wstring text;
    // The sentence about another instrument ends in a space because the one on differences may
    // follow it. If the stacks agree on different instruments, it stands alone.
    if (other)
        text = FormatText(L"Файл снят с другого прибора: серийный номер центрального блока %06x, в файле %06x. ", cpu,
                          file.m_nCpuSerial);
    if (same)
        text += L"Стек прибора совпадает со стеком в " + file.m_strWhat + L".";
    else if (!changes.empty() || !slots.empty())
        text += L"Стек прибора отличается от стека в " + file.m_strWhat + L": " + StackChangesText(changes, slots) + L".";
    if (o.json)
    {
        ojson doc = {{"file", file.m_strPath}, {"instrument", Hex(cpu, 6)}, {"file_instrument", Hex(file.m_nCpuSerial, 6)},
                     {"same", same}, {"changes", ChangesJson(changes, slots)}, {"text", ToUtf8(text)}};
        PrintJson(doc);
    }
    else
        Out(ToUtf8(text) + "\n");
    return same ? EXIT_OK_ : EXIT_DIFFERS;
}
