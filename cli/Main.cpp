// kordex-cli: the headless companion of Kordex. Reads the module stack, runs PlugAndPlay and writes
// addresses and the stack table, over a serial port or on the embedded simulated instrument.
#include "catalogue/AddressRanges.h"
#include "cli/LinkSession.h"
#include "cli/Ports.h"
#include "cli/Report.h"
#include "cli/SessionLog.h"
#include "platform/Platform.h"
#include "platform/TextFormat.h"
#include "res/Messages.h"
#ifdef KORDEX_HAS_SIM
#include "sim/SimConfig.h"
#include "sim/SimServer.h"
#endif

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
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
};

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

const char kHelp[] = R"(kordex-cli — работа со стеком модулей прибора без окна.

Вызов:
  kordex-cli ports
  kordex-cli read  (--port УСТРОЙСТВО | --demo) [--json | --csv] [--log ФАЙЛ] [--trace]
  kordex-cli pnp   (--port УСТРОЙСТВО | --demo) [--write] [--json | --csv] [--log ФАЙЛ] [--trace]
  kordex-cli write (--port УСТРОЙСТВО | --demo) --set СЕРИЙНЫЙ=АДРЕС [--set ...] [--force]
                   [--json | --csv] [--log ФАЙЛ] [--trace]

Команды:
  ports   Показать последовательные порты этой машины.
  read    Подключиться, прочитать стек (таблицу стека центрального блока и у каждого
          модуля идентификатор, модификацию и версию прошивки) и показать таблицу модулей.
  pnp     Подключиться, прочитать стек, выполнить PlugAndPlay (поиск модулей на шине и
          планирование новых адресов) и показать найденные модули с новыми адресами.
          С --write запланированные адреса и новая таблица стека записываются в прибор.
  write   Подключиться, прочитать стек, сменить адреса модулей, заданные --set, и записать
          адреса всех модулей и таблицу стека в прибор.

Параметры:
  --port УСТРОЙСТВО  Порт прибора: COMn (в Linux COM1 — это /dev/ttyS0) или путь к устройству,
                     например /dev/ttyUSB0 или псевдотерминал имитатора kordex-sim; либо
                     tcp://УЗЕЛ:ПОРТ — сервер последовательных портов в сети (режим raw TCP,
                     линия 19200 8N1), ожидание подключения 5 с.
  --demo             Вместо прибора — встроенный имитатор прибора (устройство не нужно).
  --instrument ФАЙЛ  С --demo: описание имитируемого прибора (JSON, как у kordex-sim).
  --set СЕР=АДР      Для write: модулю с серийным номером СЕР (шестнадцатеричный, как в
                     столбце «Сер. номер») дать адрес АДР (шестнадцатеричный). Адрес должен
                     лежать в диапазоне адресов модулей его типа, как в окне редактирования
                     модуля (например 04..07 для ИМТ, 40..47 для газовых блоков).
  --force            Для write: записать, даже если два модуля получат один адрес.
  --write            Для pnp: записать результат PlugAndPlay в прибор.
  --json             Вывести результат в JSON (для сценариев) вместо таблицы.
  --csv              Вывести таблицу в CSV (UTF-8, через запятую, заголовки первой строкой).
  --log ФАЙЛ         Записать журнал сеанса: все кадры в обе стороны с временем до миллисекунды
                     в разобранном виде, тексты состояния, версия программы, порт и дата.
  --trace            Выводить в stderr то же, что пишется в журнал (<- принятые кадры,
                     -> посланные запросы, == тексты состояния).
  --help             Эта справка.

Пока идёт работа, в терминал выводится строка хода работы (этап и номер опроса).

Коды завершения:
  0  успешно
  1  неверный вызов
  2  не удалось открыть порт (нет такого порта, он занят, нет доступа, это не порт) или
     подключиться к сетевому порту (узел не найден, подключение отклонено, нет ответа)
  3  прибор не отвечает: нет данных в течение 3 с после подключения
  4  прибор перестал отвечать: нет данных более 5 с
  5  операция прервана: прибор не ответил на запрос (показано прочитанное)
  6  изменение отклонено (неверный --set, адрес вне диапазона, два модуля с одним адресом)
)";

struct Options
{
    std::string command;
    std::string port;
    bool demo = false;
    std::string instrument;
    bool json = false;
    bool csv = false;
    std::string log;
    bool trace = false;
    bool write = false;
    bool force = false;
    std::vector<std::string> sets;
};

void PrintError(const std::wstring& text)
{
    std::fprintf(stderr, "kordex-cli: %s\n", ToUtf8(text).c_str());
}

int Usage(const std::wstring& problem)
{
    PrintError(problem + L" Справка: kordex-cli --help");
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
// ended early means.
int ReportFailure(SessionResult r, const std::string& device, const wchar_t* incomplete = nullptr)
{
    switch (r)
    {
    case SessionResult::Ok:
        return EXIT_OK_;
    case SessionResult::PortOpenFailed:
        PrintError(std::wstring(msg::kPortOpenFailed) + L" (" + FromUtf8(device) + L")");
        return EXIT_PORT;
    case SessionResult::ThreadFailed:
        PrintError(L"Не удалось запустить поток обмена с прибором.");
        return EXIT_PORT;
    case SessionResult::NoData:
        PrintError(msg::kNoData);
        return EXIT_NO_DATA;
    case SessionResult::StoppedAnswering:
        PrintError(msg::kStoppedAnswering);
        return EXIT_SILENT;
    case SessionResult::NotConnected:
        PrintError(msg::kConnectFirst);
        return EXIT_PORT;
    case SessionResult::Incomplete:
        if (incomplete)
            PrintError(incomplete);
        return EXIT_INCOMPLETE;
    }
    return EXIT_INCOMPLETE;
}

void PrintModules(CLinkSession& session, const Options& o, const std::string& result)
{
    const std::vector<ModuleEntry> modules = session.LabelledModules();
    if (o.json)
    {
        uint32_t table[STACK_SLOTS];
        uint32_t state = 0, cpu = 0;
        session.WithEngine([&](CStackEngine& e) {
            std::copy(std::begin(e.m_stackTable), std::end(e.m_stackTable), table);
            state = e.m_nState;
            cpu = e.m_nCpuSerial;
        });
        std::fputs(FormatModuleJson(modules, state, cpu, table, result).c_str(), stdout);
    }
    else if (o.csv)
        std::fputs(FormatModuleCsv(modules).c_str(), stdout);
    else
        std::fputs(FormatModuleTable(modules).c_str(), stdout);
    std::fflush(stdout);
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

// Applies the --set changes to the read list under the engine's lock. Refuses a change that names
// no listed module, leaves the module's address range, or (without --force) gives two modules one
// address; then nothing is changed.
int ApplyChanges(CLinkSession& session, const Options& o)
{
    std::map<uint32_t, uint32_t> changes; // serial -> address
    for (const std::string& s : o.sets)
    {
        const std::size_t eq = s.find('=');
        uint32_t serial = 0, address = 0;
        if (eq == std::string::npos || !ParseHex(s.substr(0, eq), 0xFFFFFF, serial) ||
            !ParseHex(s.substr(eq + 1), 0x7F, address))
        {
            PrintError(L"Неверное значение --set: " + FromUtf8(s) +
                       L" (ожидается СЕРИЙНЫЙ=АДРЕС, оба шестнадцатеричные, адрес до 7f).");
            return EXIT_REFUSED;
        }
        changes[serial] = address;
    }
    return session.WithEngine([&](CStackEngine& e) -> int {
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
                PrintError(FormatText(L"Модуль с серийным номером %04x не найден в стеке.", serial));
                return EXIT_REFUSED;
            }
            const AddressRange* range = FindAddressRange(target->m_nOldAddress);
            if (!range)
            {
                PrintError(FormatText(L"Адрес модуля %04x (%02x) сменить нельзя: для модулей его типа нет "
                                      L"диапазона адресов.",
                                      serial, target->m_nOldAddress));
                return EXIT_REFUSED;
            }
            if (address < range->first || address > range->last)
            {
                PrintError(FormatText(L"Адрес %02x вне диапазона модуля %04x: %02x..%02x.", address, serial,
                                      range->first, range->last));
                return EXIT_REFUSED;
            }
            // Only the top byte changes; the serial number stays.
            target->m_nIdentity = (target->m_nIdentity & 0x00FFFFFF) | (address << 24);
        }
        for (std::size_t a = 0; a < planned.size() && !o.force; ++a)
            for (std::size_t b = a + 1; b < planned.size(); ++b)
                if (planned[a].Address() == planned[b].Address())
                {
                    PrintError(FormatText(L"Два модуля получили бы адрес %02x (%04x и %04x). Чтобы записать "
                                          L"всё равно, добавьте --force.",
                                          planned[a].Address(), planned[a].Serial(), planned[b].Serial()));
                    return EXIT_REFUSED;
                }
        e.m_modules = planned;
        return EXIT_OK_;
    });
}

int ParseOptions(int argc, char** argv, Options& o)
{
    for (int i = 1; i < argc; ++i)
    {
        const std::string a = argv[i];
        auto value = [&](std::string& out) {
            if (i + 1 >= argc)
                return false;
            out = argv[++i];
            return true;
        };
        if (a == "--help" || a == "-h")
            o.command = "help";
        else if (a == "--port")
        {
            if (!value(o.port))
                return Usage(L"После --port нужно имя порта.");
        }
        else if (a == "--instrument")
        {
            if (!value(o.instrument))
                return Usage(L"После --instrument нужен файл.");
        }
        else if (a == "--log")
        {
            if (!value(o.log))
                return Usage(L"После --log нужен файл.");
        }
        else if (a == "--set")
        {
            std::string s;
            if (!value(s))
                return Usage(L"После --set нужно СЕРИЙНЫЙ=АДРЕС.");
            o.sets.push_back(s);
        }
        else if (a == "--demo")
            o.demo = true;
        else if (a == "--json")
            o.json = true;
        else if (a == "--csv")
            o.csv = true;
        else if (a == "--trace")
            o.trace = true;
        else if (a == "--write")
            o.write = true;
        else if (a == "--force")
            o.force = true;
        else if (!a.empty() && a[0] == '-')
            return Usage(L"Неизвестный параметр: " + FromUtf8(a) + L".");
        else if (o.command.empty())
            o.command = a;
        else
            return Usage(L"Лишний аргумент: " + FromUtf8(a) + L".");
    }
    return -1;
}
} // namespace

int main(int argc, char** argv)
{
#ifdef _WIN32
    PrepareConsole();
#endif
    Options o;
    if (const int rc = ParseOptions(argc, argv, o); rc >= 0)
        return rc;
    if (o.command == "help" || (o.command.empty() && argc == 1))
    {
        std::fputs(kHelp, stdout);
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
    if (o.command != "read" && o.command != "pnp" && o.command != "write")
        return Usage(o.command.empty() ? L"Не указана команда." : L"Неизвестная команда: " + FromUtf8(o.command) + L".");
    if (o.demo == !o.port.empty())
        return Usage(L"Укажите либо --port УСТРОЙСТВО, либо --demo.");
    if (!o.instrument.empty() && !o.demo)
        return Usage(L"--instrument действует только вместе с --demo.");
    if (o.write && o.command != "pnp")
        return Usage(L"--write действует только с командой pnp.");
    if (!o.sets.empty() && o.command != "write")
        return Usage(L"--set действует только с командой write.");
    if (o.command == "write" && o.sets.empty())
        return Usage(L"Для write нужен хотя бы один --set СЕРИЙНЫЙ=АДРЕС.");
    if (o.json && o.csv)
        return Usage(L"Укажите либо --json, либо --csv.");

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
        {
            PrintError(FromUtf8(error));
            return EXIT_USAGE;
        }
        config.m_nHeartbeatMs = 20;
        config.m_heartbeatKinds = kSimLightHeartbeatKinds;
        demo = std::make_unique<CSimServer>(config);
        if (!demo->Start())
        {
            PrintError(L"Не удалось запустить имитатор прибора: " + FromUtf8(demo->Error()));
            return EXIT_PORT;
        }
        device = demo->SlavePath();
    }
#else
    if (o.demo)
    {
        PrintError(L"Встроенный имитатор прибора есть только в сборке для Linux: укажите --port COMn.");
        return EXIT_USAGE;
    }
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
        {
            PrintError(error);
            return EXIT_USAGE;
        }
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

    SessionResult r = session.Connect(device);
    if (r == SessionResult::PortOpenFailed)
    {
        PrintError(session.PortFailureMessage(device));
        return EXIT_PORT;
    }
    progress.Clear();
    if (r == SessionResult::Incomplete && o.command == "pnp")
    {
        // A stack table that names a module no longer there is what PlugAndPlay is for: it polls
        // the bus whatever the read found.
        PrintError(L"Чтение стека прервано: прибор не ответил на запрос. Выполняется PlugAndPlay.");
    }
    else if (r == SessionResult::Incomplete)
    {
        PrintError(L"Чтение стека прервано: прибор не ответил на запрос. Показано прочитанное.");
        PrintModules(session, o, "incomplete");
        return EXIT_INCOMPLETE;
    }
    else if (r != SessionResult::Ok)
        return ReportFailure(r, device);

    if (o.command == "read")
    {
        PrintModules(session, o, "ok");
        return EXIT_OK_;
    }

    if (o.command == "pnp")
    {
        r = session.PlugAndPlay();
        progress.Clear();
        if (r != SessionResult::Ok)
            return ReportFailure(r, device, L"PlugAndPlay завершён без результата: центральный блок не ответил.");
        if (!o.write || !o.json) // with --write and --json, one document after the write
            PrintModules(session, o, "planned");
        if (!o.write)
            return EXIT_OK_;
    }
    else
    {
        const bool empty = session.WithEngine([](CStackEngine& e) { return e.m_modules.empty(); });
        if (empty)
        {
            PrintError(L"Стек пуст: записывать нечего.");
            return EXIT_REFUSED;
        }
        if (const int rc = ApplyChanges(session, o); rc != EXIT_OK_)
            return rc;
    }

    r = session.Write();
    progress.Clear();
    if (r != SessionResult::Ok)
        return ReportFailure(r, device, L"Запись не завершена: центральный блок не подтвердил запись таблицы стека.");
    if (o.command == "write" || o.json)
        PrintModules(session, o, "written");
    else
        std::fputs("Записано.\n", stdout);
    return EXIT_OK_;
}
