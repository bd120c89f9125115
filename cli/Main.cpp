// kordex-cli: the headless companion of Kordex. Reads the module stack, runs PlugAndPlay and writes
// addresses and the stack table, over a serial port or on the embedded simulated instrument. Every
// write saves the stack first, is read back and compared, and can be undone with `restore`.
#include "catalogue/AddressRanges.h"
#include "cli/Backup.h"
#include "cli/CommandLine.h"
#include "cli/Files.h"
#include "cli/Interrupt.h"
#include "cli/LinkSession.h"
#include "cli/Ports.h"
#include "cli/Report.h"
#include "cli/SafeWrite.h"
#include "cli/SessionLog.h"
#include "engine/WriteCheck.h"
#include "platform/Platform.h"
#include "platform/TextFormat.h"
#include "res/Messages.h"
#ifdef KORDEX_HAS_SIM
#include "sim/SimConfig.h"
#include "sim/SimServer.h"
#endif

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>
#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace
{

#ifdef KORDEX_HAS_SIM
const char kDemoInstrument[] =
#include "DemoInstrument.inc"
    ;
#endif

// The progress line erases itself with ESC [ K where the terminal takes escape sequences, and by
// overwriting with spaces where it does not (an old Windows console).
bool g_bTerminalEscapes = true;

#ifdef _WIN32
UINT g_nOldConsoleCodePage = 0;

void RestoreConsoleCodePage()
{
    if (g_nOldConsoleCodePage != 0)
        SetConsoleOutputCP(g_nOldConsoleCodePage);
}

// A Windows console shows our UTF-8 output in its own code page (866 or 437 as a rule) unless told
// otherwise, and takes escape sequences only when asked to. Both are set for this run only (the
// code page is put back at exit); output into a file or a pipe stays the same bytes.
void PrepareConsole()
{
    const UINT old = GetConsoleOutputCP();
    if (old != 0 && old != CP_UTF8 && SetConsoleOutputCP(CP_UTF8))
    {
        g_nOldConsoleCodePage = old;
        std::atexit(RestoreConsoleCodePage);
    }
    const HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    if (err != nullptr && err != INVALID_HANDLE_VALUE && GetConsoleMode(err, &mode))
        g_bTerminalEscapes = (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0 ||
                             SetConsoleMode(err, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
}
#endif

bool StderrIsTerminal()
{
#ifdef _WIN32
    return _isatty(_fileno(stderr)) != 0;
#else
    return isatty(STDERR_FILENO) != 0;
#endif
}

// Exit codes, also listed in the help.
enum Exit
{
    EXIT_OK_ = 0,
    EXIT_USAGE = 1,
    EXIT_PORT = 2,
    EXIT_NO_DATA = 3,
    EXIT_SILENT = 4,
    EXIT_INCOMPLETE = 5,
    EXIT_REFUSED = 6,
    EXIT_CHECK = 7,
    EXIT_STOPPED = 130,
};

// --json: failures also become a JSON document on stdout. Known before the options are read, so
// that a bad call is answered in the form asked for.
bool g_bJson = false;

void PrintError(const std::wstring& text)
{
    std::fprintf(stderr, "kordex-cli: %s\n", ToUtf8(text).c_str());
}

void PrintNote(const std::wstring& text)
{
    std::fprintf(stderr, "%s\n", ToUtf8(text).c_str());
    std::fflush(stderr);
}

void PrintJson(const nlohmann::ordered_json& doc)
{
    std::fputs((doc.dump(2) + "\n").c_str(), stdout);
    std::fflush(stdout);
}

// Every failure ends here: the text on stderr and, with --json, the document on stdout.
int Fail(int code, const std::wstring& text, nlohmann::ordered_json doc = nlohmann::ordered_json::object())
{
    PrintError(text);
    if (g_bJson)
    {
        doc["error"] = ToUtf8(text);
        doc["exit"] = code;
        PrintJson(doc);
    }
    return code;
}

int Usage(const std::wstring& problem)
{
    PrintError(problem + L" Справка: kordex-cli --help");
    if (g_bJson)
        PrintJson({{"error", ToUtf8(problem)}, {"exit", static_cast<int>(EXIT_USAGE)}});
    return EXIT_USAGE;
}

// The progress line: rewritten in place on a terminal, absent otherwise.
class Progress
{
public:
    explicit Progress(bool enabled) : m_bEnabled(enabled) {}
    ~Progress() { Clear(); }
    void Show(const SessionProgress& p)
    {
        if (!m_bEnabled)
            return;
        const std::wstring text = ProgressText(p);
        Erase();
        std::fprintf(stderr, "%s", ToUtf8(text).c_str());
        std::fflush(stderr);
        m_nShownChars = text.size();
        m_bShown = true;
    }
    void Clear()
    {
        if (m_bShown)
        {
            Erase();
            std::fprintf(stderr, "\r");
            std::fflush(stderr);
        }
        m_bShown = false;
    }

private:
    void Erase()
    {
        if (g_bTerminalEscapes)
            std::fprintf(stderr, "\r\033[K");
        else if (m_bShown)
            std::fprintf(stderr, "\r%s\r", std::string(m_nShownChars, ' ').c_str());
        else
            std::fprintf(stderr, "\r");
    }

    bool m_bEnabled;
    bool m_bShown = false;
    std::size_t m_nShownChars = 0; // the texts are Cyrillic and Latin: a character a column
};


// Says why an operation failed and gives its exit code; `incomplete` says what an operation that
// ended early means, `stopped` what a stop by Ctrl+C means there.
int ReportFailure(SessionResult r, const std::string& device, const wchar_t* incomplete = nullptr,
                  const wchar_t* stopped = nullptr)
{
    switch (r)
    {
    case SessionResult::Ok:
        return EXIT_OK_;
    case SessionResult::PortOpenFailed:
        return Fail(EXIT_PORT, std::wstring(msg::kPortOpenFailed) + L" (" + FromUtf8(device) + L")");
    case SessionResult::ThreadFailed:
        return Fail(EXIT_PORT, L"Не удалось запустить поток обмена с прибором.");
    case SessionResult::NoData:
        return Fail(EXIT_NO_DATA, msg::kNoData);
    case SessionResult::StoppedAnswering:
        return Fail(EXIT_SILENT, msg::kStoppedAnswering);
    case SessionResult::NotConnected:
        return Fail(EXIT_PORT, msg::kConnectFirst);
    case SessionResult::Incomplete:
        return Fail(EXIT_INCOMPLETE, incomplete ? incomplete : L"Операция прервана: прибор не ответил на запрос.");
    case SessionResult::Stopped:
        return Fail(EXIT_STOPPED, stopped ? stopped : L"Остановлено (Ctrl+C): в прибор ничего не записано.");
    }
    return EXIT_INCOMPLETE;
}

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
        PrintJson(ModulesDocument(session, result));
    else if (o.csv)
    {
        std::fputs(FormatModuleCsv(session.LabelledModules()).c_str(), stdout);
        std::fflush(stdout);
    }
    else
    {
        std::fputs(FormatModuleTable(session.LabelledModules()).c_str(), stdout);
        std::fflush(stdout);
    }
}

bool ParseHex(const std::string& text, uint32_t limit, uint32_t& out)
{
    if (text.empty() || text.size() > 8)
        return false;
    uint32_t v = 0;
    for (char c : text)
    {
        const int d = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                    : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
        if (d < 0)
            return false;
        v = v * 16 + static_cast<uint32_t>(d);
    }
    if (v > limit)
        return false;
    out = v;
    return true;
}

// The --set changes, serial -> address, in the order given. Refuses a malformed one and a serial
// number given twice (which of the two was meant?).
int ParseSets(const CliOptions& o, std::vector<std::pair<uint32_t, uint32_t>>& changes)
{
    for (const std::string& s : o.sets)
    {
        const std::size_t eq = s.find('=');
        uint32_t serial = 0, address = 0;
        if (eq == std::string::npos || !ParseHex(s.substr(0, eq), 0xFFFFFF, serial) ||
            !ParseHex(s.substr(eq + 1), 0x7F, address))
            return Fail(EXIT_REFUSED, L"Неверное значение --set: " + FromUtf8(s) +
                                          L" (ожидается СЕРИЙНЫЙ=АДРЕС, оба шестнадцатеричные, адрес до 7f).");
        for (const auto& [earlier, unused] : changes)
            if (earlier == serial)
                return Fail(EXIT_REFUSED, FormatText(L"Модуль %04x указан в --set дважды: оставьте одно значение.", serial));
        changes.emplace_back(serial, address);
    }
    return EXIT_OK_;
}

// Applies the --set changes to the read list under the engine's lock. Refuses a change that names
// no listed module, leaves the module's address range, or (without --force) gives two modules one
// address; then nothing is changed.
int ApplyChanges(CLinkSession& session, const CliOptions& o, const std::vector<std::pair<uint32_t, uint32_t>>& changes)
{
    std::wstring problem;
    session.WithEngine([&](CStackEngine& e) {
        std::vector<ModuleEntry> planned = e.m_modules;
        for (const auto& [serial, address] : changes)
        {
            ModuleEntry* target = nullptr;
            for (ModuleEntry& m : planned)
                if (m.Serial() == serial)
                {
                    target = &m;
                    break;
                }
            if (!target)
            {
                problem = FormatText(L"Модуль с серийным номером %04x не найден в стеке.", serial);
                return;
            }
            const AddressRange* range = FindAddressRange(target->m_nOldAddress);
            if (!range)
            {
                problem = FormatText(L"Адрес модуля %04x (%02x) сменить нельзя: для модулей его типа нет "
                                     L"диапазона адресов.",
                                     serial, target->m_nOldAddress);
                return;
            }
            if (address < range->first || address > range->last)
            {
                problem = FormatText(L"Адрес %02x вне диапазона модуля %04x: %02x..%02x.", address, serial,
                                     range->first, range->last);
                return;
            }
            // Only the top byte changes; the serial number stays.
            target->m_nIdentity = (target->m_nIdentity & 0x00FFFFFF) | (address << 24);
        }
        for (std::size_t a = 0; a < planned.size() && !o.force; ++a)
            for (std::size_t b = a + 1; b < planned.size(); ++b)
                if (planned[a].Address() == planned[b].Address())
                {
                    problem = FormatText(L"Два модуля получили бы адрес %02x (%04x и %04x). Чтобы записать "
                                         L"всё равно, добавьте --force.",
                                         planned[a].Address(), planned[a].Serial(), planned[b].Serial());
                    return;
                }
        e.m_modules = planned;
    });
    return problem.empty() ? EXIT_OK_ : Fail(EXIT_REFUSED, problem);
}

// Where a run is, for what Ctrl+C means: before a write it stops at once; from the start of a
// write to the end of its check the first one is held and only a second one stops.
enum class Phase
{
    BeforeWrite,
    Writing,
};

// One run of a command on a connected instrument.
class CCliRun
{
public:
    CCliRun(const CliOptions& o, CLinkSession& session, Progress& progress, const std::string& device)
        : m_o(o), m_session(session), m_progress(progress), m_device(device)
    {
        m_session.m_stopRequested = [this] { return StopNow(); };
    }
    ~CCliRun() { m_session.m_stopRequested = nullptr; }
    CCliRun(const CCliRun&) = delete;
    CCliRun& operator=(const CCliRun&) = delete;

    // The stack as the first read left it; what every write saves first.
    void TakeSnapshot()
    {
        m_session.WithEngine([this](CStackEngine& e) {
            m_snapshot = BackupOfStack(e.m_nCpuSerial, e.m_stackTable, e.m_modules);
            m_bTableRead = e.m_nStackPos >= STACK_SLOTS;
        });
    }

    bool StopBeforeWrite() const { return InterruptCount() > 0; }
    int Stopped() { return Fail(EXIT_STOPPED, L"Остановлено (Ctrl+C): в прибор ничего не записано."); }

    int PlugAndPlay();
    int Write();
    int Restore(const StackBackup& file, const std::vector<ModuleEntry>& list);

private:
    bool StopNow();
    // Writes the engine's list with the Write command, or `list` as the write without PlugAndPlay.
    int WriteAndCheck(const std::vector<ModuleEntry>* list = nullptr);
    int ReportCheck(const WriteCheck& check, bool readComplete);
    std::wstring BackupHint() const;

    const CliOptions& m_o;
    CLinkSession& m_session;
    Progress& m_progress;
    std::string m_device;
    StackBackup m_snapshot;
    bool m_bTableRead = false;
    Phase m_phase = Phase::BeforeWrite;
    bool m_bHeldNoted = false;
    std::string m_strBackup; // where the backup went
};

bool CCliRun::StopNow()
{
    const int n = InterruptCount();
    if (m_phase == Phase::BeforeWrite)
        return n >= 1;
    if (n == 1 && !m_bHeldNoted)
    {
        m_bHeldNoted = true;
        m_progress.Clear();
        PrintNote(L"Ctrl+C: запись уже идёт и будет доведена до конца и проверена (прерванная запись оставила бы "
                  L"прибор записанным наполовину). Второе Ctrl+C прервёт её сразу.");
    }
    return n >= 2;
}

std::wstring CCliRun::BackupHint() const
{
    const std::wstring where = m_o.demo ? L"--demo" : L"--port " + FromUtf8(m_o.port);
    return FormatText(L"Прежний стек сохранён в %s; вернуть его: kordex-cli restore %s %s", FromUtf8(m_strBackup),
                      FromUtf8(m_strBackup), where);
}

int CCliRun::PlugAndPlay()
{
    SessionResult r = m_session.PlugAndPlay();
    m_progress.Clear();
    if (r != SessionResult::Ok)
        return ReportFailure(r, m_device,
                             m_o.write ? L"PlugAndPlay завершён без результата: центральный блок не ответил. В прибор "
                                         L"ничего не записано."
                                       : L"PlugAndPlay завершён без результата: центральный блок не ответил.");
    if (!m_o.write || !m_o.json) // with --write and --json, one document after the write
        PrintModules(m_session, m_o, "planned");
    if (!m_o.write)
    {
        // Said apart from the table, so that a document on standard output stays clean.
        std::fputs("Пробный прогон: в прибор ничего не записано.\n", stderr);
        return EXIT_OK_;
    }

    // A plan that found nothing, or lost modules that the instrument's table lists, would write
    // those modules out of the stack.
    std::vector<uint32_t> missing;
    bool empty = false;
    m_session.WithEngine([&](CStackEngine& e) {
        missing = OldTableAddressesNotFound(e);
        empty = e.m_modules.empty();
    });
    if (empty && !m_o.force)
        return Fail(EXIT_REFUSED, L"PlugAndPlay не нашёл ни одного модуля: запись оставила бы таблицу стека пустой. "
                                  L"В прибор ничего не записано. Чтобы записать всё равно, добавьте --force.");
    if (!missing.empty() && !m_o.force)
    {
        std::wstring list;
        nlohmann::ordered_json doc;
        doc["missing_addresses"] = nlohmann::ordered_json::array();
        for (uint32_t a : missing)
        {
            list += (list.empty() ? L"" : L", ") + FormatText(L"%02x", a);
            doc["missing_addresses"].push_back(a);
        }
        return Fail(EXIT_REFUSED,
                    FormatText(L"PlugAndPlay не нашёл модули с адресами %s из прежней таблицы стека: запись убрала бы "
                               L"их из стека. В прибор ничего не записано. Чтобы записать всё равно, добавьте --force.",
                               list),
                    doc);
    }
    return WriteAndCheck();
}

int CCliRun::Write()
{
    return WriteAndCheck();
}

int CCliRun::Restore(const StackBackup& file, const std::vector<ModuleEntry>& list)
{
    const uint32_t cpu = m_session.WithEngine([](CStackEngine& e) { return e.m_nCpuSerial; });
    if (cpu != file.m_nCpuSerial && !m_o.force)
        return Fail(EXIT_REFUSED,
                    FormatText(L"Резервная копия снята с другого прибора: серийный номер центрального блока %06x, в "
                               L"файле %06x. В прибор ничего не записано. Чтобы восстановить всё равно, добавьте --force.",
                               cpu, file.m_nCpuSerial));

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
    std::vector<BackupModule> missing = notOnBus(m_session.WithEngine([](CStackEngine& e) { return e.m_modules; }));
    if (!missing.empty())
    {
        PrintNote(L"Не все модули из файла названы в таблице стека прибора: поиск на шине (PlugAndPlay).");
        const SessionResult r = m_session.PlugAndPlay();
        m_progress.Clear();
        if (r != SessionResult::Ok)
            return ReportFailure(r, m_device, L"PlugAndPlay завершён без результата: центральный блок не ответил. В "
                                              L"прибор ничего не записано.");
        missing = notOnBus(m_session.WithEngine([](CStackEngine& e) { return e.m_modules; }));
    }
    if (!missing.empty())
    {
        std::wstring names;
        nlohmann::ordered_json doc;
        doc["missing_serials"] = nlohmann::ordered_json::array();
        for (const BackupModule& m : missing)
        {
            names += (names.empty() ? L"" : L", ") + FormatText(L"%06x (адрес в файле %02x)", m.m_nSerial, m.m_nAddress);
            doc["missing_serials"].push_back(m.m_nSerial);
        }
        return Fail(EXIT_INCOMPLETE,
                    L"Модули из резервной копии не найдены на шине: " + names + L". В прибор ничего не записано.", doc);
    }

    // Every module of the file by its serial number, then the saved table.
    return WriteAndCheck(&list);
}

int CCliRun::WriteAndCheck(const std::vector<ModuleEntry>* list)
{
    if (!m_bTableRead)
        return Fail(EXIT_INCOMPLETE, L"Таблица стека не прочитана: резервную копию сделать нельзя, поэтому запись не "
                                     L"выполняется.");
    // Taken before the write: a write after PlugAndPlay drops the modules that do not answer, and
    // the check must still count them.
    const WriteTarget target =
        WriteTargetOf(list ? *list : m_session.WithEngine([](CStackEngine& e) { return e.m_modules; }));

    StackBackup backup = m_snapshot;
    backup.m_strSavedUtc = UtcStamp(std::time(nullptr));
    const std::string path = m_o.backup.empty() ? DefaultBackupName(backup.m_nCpuSerial, backup.m_strSavedUtc) : m_o.backup;
    std::wstring error;
    if (!SaveBackupFile(path, FormatBackup(backup), m_o.backup.empty(), m_strBackup, error))
        return Fail(EXIT_USAGE, error + L" В прибор ничего не записано.");
    PrintNote(L"Резервная копия стека: " + FromUtf8(m_strBackup));
    if (StopBeforeWrite())
        return Stopped();

    m_phase = Phase::Writing;
    SessionResult r = list ? m_session.WriteList(*list) : m_session.Write();
    m_progress.Clear();
    const std::wstring halfWritten = L"Прибор может остаться записанным наполовину. " + BackupHint();
    if (r == SessionResult::Stopped)
        return Fail(EXIT_STOPPED, L"Запись прервана (Ctrl+C). " + halfWritten, {{"backup", m_strBackup}});
    if (r == SessionResult::Incomplete)
        PrintError(L"Запись не завершена: центральный блок не подтвердил запись таблицы стека. Что записано, покажет "
                   L"проверка.");
    else if (r != SessionResult::Ok)
    {
        const int code = ReportFailure(r, m_device);
        PrintError(halfWritten);
        return code;
    }

    const ReadBack back = ReadBackAndCheck(m_session, target);
    m_progress.Clear();
    if (back.m_result == SessionResult::Stopped)
        return Fail(EXIT_STOPPED, L"Проверка прервана (Ctrl+C): запись закончена, но не проверена. " + BackupHint(),
                    {{"backup", m_strBackup}});
    if (back.m_result != SessionResult::Ok && back.m_result != SessionResult::Incomplete)
    {
        const std::wstring why = back.m_result == SessionResult::NoData             ? msg::kNoData
                                 : back.m_result == SessionResult::StoppedAnswering ? msg::kStoppedAnswering
                                                                                    : msg::kConnectFirst;
        return Fail(EXIT_CHECK, L"Проверить запись не удалось: повторное чтение стека не получилось (" + why + L"). " +
                                    BackupHint(),
                    {{"backup", m_strBackup}});
    }
    if (!back.m_bTableRead)
        return Fail(EXIT_CHECK, L"Проверить запись не удалось: центральный блок не ответил при повторном чтении "
                                L"таблицы стека. " + BackupHint(),
                    {{"backup", m_strBackup}});
    return ReportCheck(back.m_check, back.m_result == SessionResult::Ok);
}

int CCliRun::ReportCheck(const WriteCheck& check, bool readComplete)
{
    const bool held = InterruptCount() > 0;
    if (held)
        PrintNote(L"Ctrl+C пришло во время записи и было отложено до её конца.");
    const bool ok = readComplete && check.Matches();
    nlohmann::ordered_json doc = ModulesDocument(m_session, ok ? "written" : "check_failed");
    doc["check"] = CheckJson(check);
    doc["check"]["read_complete"] = readComplete;
    doc["backup"] = m_strBackup;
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
            std::fputs("Записано и проверено.\n", stdout);
            std::fflush(stdout);
        }
        return EXIT_OK_;
    }
    if (!m_o.json)
    {
        std::fputs(FormatCheckTable(check).c_str(), stdout);
        std::fflush(stdout);
    }
    std::wstring text = readComplete ? L"Записанное не подтвердилось: повторное чтение стека отличается от записанного."
                                     : L"Записанное не подтвердилось: повторное чтение стека прервано (прибор не ответил "
                                       L"на запрос), сравнено прочитанное.";
    if (m_o.json)
        return Fail(EXIT_CHECK, text + L" " + BackupHint(), doc);
    return Fail(EXIT_CHECK, text + L" " + BackupHint());
}
} // namespace

int main(int argc, char** argv)
{
#ifdef _WIN32
    PrepareConsole();
#endif
    InstallInterruptHandler();
    const std::vector<std::string> args = ProgramArguments(argc, argv);
    // With --json a bad call is answered in the form asked for as well.
    g_bJson = std::find(args.begin(), args.end(), "--json") != args.end();
    CliOptions o;
    if (std::wstring problem; !ParseCliCommandLine(args, o, problem))
        return Usage(problem);
    if (o.version)
    {
        std::fputs(CliVersionText().c_str(), stdout);
        return EXIT_OK_;
    }
    if (o.command == "help" || o.command.empty())
    {
        std::fputs(CliHelpText(), stdout);
        return EXIT_OK_;
    }
    if (o.command == "ports")
    {
        const std::vector<SerialDevice> devices = ListSerialDevices();
        if (devices.empty())
            std::fputs("Последовательных портов не найдено.\n", stdout);
        for (const SerialDevice& d : devices)
            std::printf("%s\t%s\n", d.m_strName.c_str(), d.m_strNote.c_str());
        return EXIT_OK_;
    }

    // What can be refused without the instrument is refused before it is touched.
    std::vector<std::pair<uint32_t, uint32_t>> changes;
    if (const int rc = ParseSets(o, changes); rc != EXIT_OK_)
        return rc;
    if (!o.backup.empty() && FileExistsUtf8(o.backup))
        return Fail(EXIT_USAGE, FormatText(L"Файл %s уже есть: резервная копия не пишется поверх файлов. Укажите в "
                                           L"--backup другое имя.",
                                           FromUtf8(o.backup)));
    StackBackup restoreFile;
    std::vector<ModuleEntry> restoreList;
    if (o.command == "restore")
    {
        std::string text;
        std::wstring error;
        BackupError bad;
        if (!ReadTextFile(o.file, text, error))
            return Fail(EXIT_USAGE, error);
        if (!ParseBackup(text, restoreFile, bad))
            return Fail(EXIT_USAGE, FormatText(L"%s, строка %d: %s", FromUtf8(o.file), bad.m_nLine, bad.m_strText),
                        {{"file", o.file}, {"line", bad.m_nLine}});
        if (!RestoreList(restoreFile, restoreList, error))
            return Fail(EXIT_REFUSED, FromUtf8(o.file) + L": " + error);
    }

    std::string device = o.port;
#ifdef KORDEX_HAS_SIM
    // The embedded simulated instrument, on a pseudo-terminal of its own.
    std::unique_ptr<CSimServer> demo;
    if (o.demo)
    {
        SimConfig config;
        std::string error;
        const bool loaded = o.instrument.empty()
                                ? ParseSimConfig(kDemoInstrument, "встроенный прибор", config, error)
                                : LoadSimConfig(o.instrument, config, error);
        if (!loaded || !ValidateSimConfig(config, o.instrument.empty() ? "встроенный прибор" : o.instrument, error))
            return Fail(EXIT_USAGE, FromUtf8(error));
        config.m_nHeartbeatMs = 20;
        config.m_heartbeatKinds = kSimLightHeartbeatKinds;
        demo = std::make_unique<CSimServer>(config);
        if (!demo->Start())
            return Fail(EXIT_PORT, L"Не удалось запустить имитатор прибора: " + FromUtf8(demo->Error()));
        device = demo->SlavePath();
    }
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
    CCliRun run(o, session, progress, device);

    SessionResult r = session.Connect(device);
    if (r == SessionResult::PortOpenFailed)
        return Fail(EXIT_PORT, session.PortFailureMessage(device));
    progress.Clear();
    if (r == SessionResult::Incomplete && (o.command == "pnp" || o.command == "restore"))
    {
        // A stack table that names a module no longer there is what PlugAndPlay is for: it polls
        // the bus whatever the read found.
        PrintError(o.command == "pnp" ? L"Чтение стека прервано: прибор не ответил на запрос. Выполняется PlugAndPlay."
                                      : L"Чтение стека прервано: прибор не ответил на запрос.");
    }
    else if (r == SessionResult::Incomplete)
    {
        const std::wstring text = L"Чтение стека прервано: прибор не ответил на запрос. Показано прочитанное.";
        if (!o.json)
        {
            PrintModules(session, o, "incomplete");
            PrintError(text);
            return EXIT_INCOMPLETE;
        }
        return Fail(EXIT_INCOMPLETE, text, ModulesDocument(session, "incomplete"));
    }
    else if (r != SessionResult::Ok)
        return ReportFailure(r, device);
    run.TakeSnapshot();
    if (run.StopBeforeWrite())
        return run.Stopped();

    if (o.command == "read")
    {
        PrintModules(session, o, "ok");
        return EXIT_OK_;
    }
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
