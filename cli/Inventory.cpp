#include "cli/Inventory.h"

#include "catalogue/Catalogue.h"
#include "catalogue/ModuleRow.h"
#include "catalogue/TableText.h"
#include "cli/Console.h"
#include "cli/Report.h"
#include "link/NetPort.h"
#include "link/PortNames.h"
#include "platform/TextFormat.h"
#include "policy/BackupFile.h"
#include "platform/Files.h"
#include "records/RecordStore.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <thread>

namespace
{
const char kHelp[] = R"(kordex-cli inventory — прочитать стеки многих приборов сразу (в прибор ничего не пишется).

Вызов:
  kordex-cli inventory (--port УСТРОЙСТВО [--port ...] | --ports-file ФАЙЛ) [--jobs N]
                       [--retries N] [--csv ФАЙЛ] [--json] [--firmware] [--require-firmware ФАЙЛ]
                       [--records ПАПКА]

Каждый прибор читается так же, как командой read (то же подключение, чтение стека и повторы
запросов), несколько приборов — одновременно. Сбой одного прибора (порт занят или не найден,
подключение отклонено, нет ответа, плохая линия, чтение прервано) не останавливает остальные:
прибор получает свою строку с причиной.

Параметры:
  --port УСТРОЙСТВО  Порт прибора: COMn, путь к устройству или tcp://УЗЕЛ:ПОРТ; можно несколько раз.
  --ports-file ФАЙЛ  Файл со списком приборов (UTF-8): в каждой строке порт и, через пробел,
                     необязательная метка до конца строки. Пустые строки и строки, начинающиеся
                     с #, пропускаются. Ошибка в строке (не порт, порт повторён) называет файл и
                     строку, и ни один порт не открывается. Пример:
                         # лаборатория 2
                         COM3                  ГХ-3, лаборатория 2
                         tcp://10.0.5.21:4001  ГХ-7, лаборатория 2
  --jobs N           Сколько приборов читать одновременно (1..256, по умолчанию 32).
  --retries N        Повторы запроса без ответа, как у read (0..5, по умолчанию 2).
  --csv ФАЙЛ         Записать в ФАЙЛ (CSV, UTF-8) по строке на каждый модуль приборов, прочитанных
                     целиком: метка, порт, серийный номер ЦБ и столбцы read --csv.
  --json             Вывести один документ JSON: каждый прибор с состоянием, модулями и
                     счётчиками линии, перепись прошивок и (с --require-firmware) модули ниже
                     минимальных версий.
  --firmware         Перепись прошивок: для каждого вида модуля каждая встреченная версия, на
                     скольких приборах и на каких.
  --require-firmware ФАЙЛ
                     Минимальные версии по видам модулей, строки «ВИД = ВЕРСИЯ», например
                         ИМТ = 1.05
                         ГН = 2.10
                     (вид — название модуля без номера позиции, версия — как в столбце прошивки).
                     Выводятся модули ниже минимальной версии.
  --records ПАПКА    Папка записей обслуживания (по умолчанию — папка записей этой машины, как у
                     history). Если в ней есть записи прибора, столбец «С последнего обслуживания»
                     (в JSON "changed_since_service") говорит, изменился ли его стек после последней
                     записи.

На терминале — итоговая таблица (метка, порт, серийный номер ЦБ, число модулей, состояние), затем
приборы, прочитанные не целиком, с причинами. Пока идёт работа, в терминал выводится строка хода
работы («прочитано 12 из 40, ошибок 1»). Ctrl+C останавливает все подключения; выводится
прочитанное, с пометкой, что список неполный.

Коды завершения:
  0    все приборы прочитаны целиком
  1    неверный вызов или непригодный файл (порты, минимальные версии, CSV)
  10   не все приборы прочитаны целиком (они названы в конце)
  130  остановлено по Ctrl+C
)";

// Options that take a value, and what a call that leaves it out is told.
struct ValueOption
{
    const char* m_name;
    const wchar_t* m_missing;
    std::string InventoryOptions::*m_field; // nullptr for --port, which may come many times
};
const ValueOption kValueOptions[] = {
    {"--port", L"После --port нужно имя порта.", nullptr},
    {"--ports-file", L"После --ports-file нужен файл.", &InventoryOptions::portsFile},
    {"--jobs", L"После --jobs нужно число от 1 до 256.", &InventoryOptions::jobs},
    {"--csv", L"После --csv нужен файл.", &InventoryOptions::csvFile},
    {"--require-firmware", L"После --require-firmware нужен файл.", &InventoryOptions::requireFirmware},
    {"--retries", L"После --retries нужно число от 0 до 5.", &InventoryOptions::retries},
    {"--records", L"После --records нужна папка.", &InventoryOptions::records},
};
struct FlagOption
{
    const char* m_name;
    bool InventoryOptions::*m_field;
};
const FlagOption kFlags[] = {
    {"--json", &InventoryOptions::json},
    {"--firmware", &InventoryOptions::firmware},
    {"--help", &InventoryOptions::help},
};

// The other commands' options that take a value: their values are no command either.
const char* const kOtherValueOptions[] = {"--instrument", "--log", "--backup", "--set"};

bool TakesValue(const std::string& arg)
{
    for (const ValueOption& v : kValueOptions)
        if (arg == v.m_name)
            return true;
    for (const char* name : kOtherValueOptions)
        if (arg == name)
            return true;
    return false;
}

std::wstring Hint(const std::string& suggestion)
{
    return suggestion.empty() ? std::wstring() : L" Может быть, " + FromUtf8(suggestion) + L"?";
}

std::string Trim(const std::string& s)
{
    const std::size_t first = s.find_first_not_of(" \t");
    if (first == std::string::npos)
        return std::string();
    return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

bool ValidUtf8(const std::string& s)
{
    std::size_t i = 0;
    while (i < s.size())
    {
        const auto c = static_cast<unsigned char>(s[i]);
        std::size_t more = 0;
        uint32_t cp = 0;
        if (c < 0x80)
        {
            ++i;
            continue;
        }
        if ((c & 0xE0) == 0xC0)
            more = 1, cp = c & 0x1F;
        else if ((c & 0xF0) == 0xE0)
            more = 2, cp = c & 0x0F;
        else if ((c & 0xF8) == 0xF0)
            more = 3, cp = c & 0x07;
        else
            return false;
        if (i + more >= s.size())
            return false;
        for (std::size_t k = 1; k <= more; ++k)
        {
            const auto d = static_cast<unsigned char>(s[i + k]);
            if ((d & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (d & 0x3F);
        }
        // Overlong forms, surrogates and values beyond Unicode are no UTF-8.
        if ((more == 1 && cp < 0x80) || (more == 2 && cp < 0x800) || (more == 3 && cp < 0x10000) ||
            (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF)
            return false;
        i += more + 1;
    }
    return true;
}

// The lines of a text file: a UTF-8 byte order mark dropped, CR LF taken as LF.
std::vector<std::string> Lines(const std::string& text)
{
    std::string body = text.rfind("\xEF\xBB\xBF", 0) == 0 ? text.substr(3) : text;
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start <= body.size())
    {
        std::size_t end = body.find('\n', start);
        if (end == std::string::npos)
            end = body.size();
        std::string line = body.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
        start = end + 1;
    }
    if (!lines.empty() && lines.back().empty())
        lines.pop_back();
    return lines;
}

std::wstring At(const std::string& name, std::size_t line)
{
    return FormatText(L"%s, строка %u: ", FromUtf8(name), static_cast<uint64_t>(line));
}

std::wstring VersionText(uint32_t word)
{
    return FirmwareText(word);
}

std::wstring Serial(uint32_t serial)
{
    return FormatText(L"%06x", serial);
}


std::wstring StatusText(const InventoryResult& r)
{
    switch (r.m_nStatus)
    {
    case InventoryStatus::Read:
    {
        const uint64_t resent = r.m_counters[LINK_REQUESTS_RESENT];
        return resent == 0 ? std::wstring(L"прочитан")
                           : FormatText(L"прочитан (повторено запросов: %u)", resent);
    }
    case InventoryStatus::Incomplete:
        return L"прочитан не целиком";
    case InventoryStatus::Failed:
        return L"не прочитан";
    case InventoryStatus::Stopped:
        return L"остановлен (Ctrl+C)";
    case InventoryStatus::NotRead:
        return L"не начат (Ctrl+C)";
    }
    return std::wstring();
}

const char* StatusKey(InventoryStatus s)
{
    switch (s)
    {
    case InventoryStatus::Read: return "read";
    case InventoryStatus::Incomplete: return "incomplete";
    case InventoryStatus::Failed: return "failed";
    case InventoryStatus::Stopped: return "stopped";
    case InventoryStatus::NotRead: return "not_read";
    }
    return "";
}

// Why a reply is missing: none came, or what came was damaged.
std::wstring NoReplyText(bool damaged)
{
    return damaged ? L"ответ прибора пришёл искажённым, линия связи плохая" : L"прибор не ответил на запрос";
}

bool ParseCount(const std::string& text, unsigned low, unsigned high, unsigned& out)
{
    if (text.empty() || text.size() > 4 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    out = static_cast<unsigned>(std::stoul(text));
    return out >= low && out <= high;
}
} // namespace

bool IsInventoryPortName(const std::string& port)
{
    if (ComPortNumber(port) > 0)
        return true;
    if (IsNetPortName(port))
    {
        std::string host;
        uint16_t number = 0;
        return ParseNetPortName(port, host, number);
    }
    return port.size() > 1 && (port[0] == '/' || port.rfind("\\\\.\\", 0) == 0);
}

bool ParsePortsFile(const std::string& text, const std::string& name, std::vector<InventoryPort>& out,
                    std::wstring& problem)
{
    out.clear();
    const std::vector<std::string> lines = Lines(text);
    std::map<std::string, std::size_t> seen; // port -> line
    for (std::size_t i = 0; i < lines.size(); ++i)
    {
        const std::size_t number = i + 1;
        if (!ValidUtf8(lines[i]))
        {
            problem = At(name, number) + L"текст не в кодировке UTF-8.";
            return false;
        }
        const std::string line = Trim(lines[i]);
        if (line.empty() || line[0] == '#')
            continue;
        const std::size_t blank = line.find_first_of(" \t");
        const std::string port = line.substr(0, blank);
        const std::string label = blank == std::string::npos ? std::string() : Trim(line.substr(blank));
        if (!IsInventoryPortName(port))
        {
            problem = At(name, number) + L"«" + FromUtf8(port) +
                      L"» — не порт: ожидается COMn, путь к устройству или tcp://УЗЕЛ:ПОРТ, затем метка.";
            return false;
        }
        if (const auto it = seen.find(port); it != seen.end())
        {
            problem = At(name, number) +
                      FormatText(L"порт %s уже указан в строке %u.", FromUtf8(port), static_cast<uint64_t>(it->second));
            return false;
        }
        seen[port] = number;
        out.push_back({port, label, ToUtf8(FormatText(L"%s, строка %u", FromUtf8(name), static_cast<uint64_t>(number)))});
    }
    if (out.empty())
    {
        problem = FromUtf8(name) + L": в файле нет ни одного порта.";
        return false;
    }
    return true;
}

bool ParseFirmwareVersion(const std::string& text, uint32_t& word)
{
    const std::size_t dot = text.find('.');
    if (dot == std::string::npos || dot == 0 || dot > 6 || text.size() - dot - 1 != 2)
        return false;
    const std::string major = text.substr(0, dot), minor = text.substr(dot + 1);
    const char* hex = "0123456789abcdefABCDEF";
    if (major.find_first_not_of(hex) != std::string::npos || minor.find_first_not_of(hex) != std::string::npos)
        return false;
    word = static_cast<uint32_t>(std::stoul(major, nullptr, 16) << 8 | std::stoul(minor, nullptr, 16));
    return true;
}

bool ParseFirmwareMinimums(const std::string& text, const std::string& name, std::vector<FirmwareMinimum>& out,
                           std::wstring& problem)
{
    out.clear();
    const std::vector<std::wstring> kinds = ModuleKindNames();
    const std::vector<std::string> lines = Lines(text);
    for (std::size_t i = 0; i < lines.size(); ++i)
    {
        const std::size_t number = i + 1;
        if (!ValidUtf8(lines[i]))
        {
            problem = At(name, number) + L"текст не в кодировке UTF-8.";
            return false;
        }
        const std::string line = Trim(lines[i]);
        if (line.empty() || line[0] == '#')
            continue;
        const std::size_t eq = line.find('=');
        if (eq == std::string::npos)
        {
            problem = At(name, number) + L"ожидается «ВИД = ВЕРСИЯ», например «ИМТ = 1.05».";
            return false;
        }
        const std::wstring kind = FromUtf8(Trim(line.substr(0, eq)));
        const std::string version = Trim(line.substr(eq + 1));
        if (std::find(kinds.begin(), kinds.end(), kind) == kinds.end())
        {
            std::wstring known;
            for (const std::wstring& k : kinds)
                known += (known.empty() ? L"" : L", ") + k;
            problem = At(name, number) + L"неизвестный вид модуля «" + kind + L"». Виды: " + known + L".";
            return false;
        }
        FirmwareMinimum m;
        m.m_strKind = kind;
        if (!ParseFirmwareVersion(version, m.m_nFirmware))
        {
            problem = At(name, number) + L"«" + FromUtf8(version) +
                      L"» — не версия: ожидается версия как в столбце прошивки, например 1.05.";
            return false;
        }
        for (const FirmwareMinimum& earlier : out)
            if (earlier.m_strKind == kind)
            {
                problem = At(name, number) + L"вид «" + kind + L"» уже указан выше.";
                return false;
            }
        out.push_back(m);
    }
    return true;
}

bool IsInventoryCall(const std::vector<std::string>& args)
{
    for (std::size_t i = 0; i < args.size(); ++i)
    {
        if (args[i] == "--")
            return false;
        if (!args[i].empty() && args[i][0] == '-')
        {
            if (TakesValue(args[i]))
                ++i;
            continue;
        }
        return args[i] == "inventory";
    }
    return false;
}

bool ParseInventoryCommandLine(const std::vector<std::string>& args, InventoryOptions& o, std::wstring& problem)
{
    o = InventoryOptions();
    problem.clear();
    std::vector<std::string> names;
    for (const ValueOption& v : kValueOptions)
        names.push_back(v.m_name);
    for (const FlagOption& f : kFlags)
        names.push_back(f.m_name);
    bool command = false;
    for (std::size_t i = 0; i < args.size(); ++i)
    {
        const std::string& arg = args[i];
        if (arg.empty() || arg[0] != '-' || arg == "-")
        {
            if (!command && arg == "inventory")
            {
                command = true;
                continue;
            }
            problem = L"Лишний аргумент: " + FromUtf8(arg) + L".";
            return false;
        }
        if (arg == "-h")
        {
            o.help = true;
            continue;
        }
        const std::size_t eq = arg.find('=');
        const std::string name = arg.substr(0, eq);
        const FlagOption* flag = nullptr;
        for (const FlagOption& f : kFlags)
            if (name == f.m_name)
                flag = &f;
        if (flag)
        {
            if (eq != std::string::npos)
            {
                problem = FromUtf8(name) + L" не принимает значения.";
                return false;
            }
            o.*flag->m_field = true;
            continue;
        }
        const ValueOption* option = nullptr;
        for (const ValueOption& v : kValueOptions)
            if (name == v.m_name)
                option = &v;
        if (!option)
        {
            problem = L"Неизвестный параметр: " + FromUtf8(name) + L" (у команды inventory)." +
                      Hint(ClosestName(name, names));
            return false;
        }
        std::string value;
        if (eq != std::string::npos)
            value = arg.substr(eq + 1);
        else if (i + 1 < args.size())
            value = args[++i];
        if (value.empty() || std::find(names.begin(), names.end(), value) != names.end() || value == "-h")
        {
            problem = option->m_missing;
            return false;
        }
        if (option->m_field == nullptr)
            o.ports.push_back(value);
        else if (!(o.*option->m_field).empty())
        {
            problem = FromUtf8(option->m_name) + L" указан дважды.";
            return false;
        }
        else
            o.*option->m_field = value;
    }
    if (o.help)
        return true;
    unsigned n = 0;
    if (o.ports.empty() && o.portsFile.empty())
        problem = L"Укажите приборы: --port УСТРОЙСТВО (можно несколько раз) или --ports-file ФАЙЛ.";
    else if (!o.jobs.empty() && !ParseCount(o.jobs, 1, INVENTORY_MAX_JOBS, n))
        problem = L"После --jobs нужно число от 1 до 256.";
    else if (!o.retries.empty() && !ParseCount(o.retries, 0, 5, n))
        problem = L"После --retries нужно число от 0 до 5.";
    for (const std::string& port : o.ports)
        if (problem.empty() && !IsInventoryPortName(port))
            problem = L"--port " + FromUtf8(port) + L": не порт: ожидается COMn, путь к устройству или tcp://УЗЕЛ:ПОРТ.";
    return problem.empty();
}

const char* InventoryHelpText()
{
    return kHelp;
}

InventoryResult ReadInventoryInstrument(const InventoryPort& port, uint32_t retries,
                                        const std::function<bool()>& stopped)
{
    InventoryResult r;
    r.m_port = port;
    CLinkSession session;
    session.SetRetries(retries);
    session.m_stopRequested = stopped;
    const SessionResult s = session.Connect(port.m_strPort);
    const bool damaged = session.LastRunSawDamage();
    if (s == SessionResult::PortOpenFailed)
    {
        r.m_nStatus = InventoryStatus::Failed;
        r.m_strReason = session.PortFailureMessage(port.m_strPort);
        return r;
    }
    r.m_modules = session.LabelledModules();
    session.WithEngine([&r](CStackEngine& e) {
        r.m_nCpuSerial = e.m_nCpuSerial;
        r.m_nState = e.m_nState;
        std::copy(std::begin(e.m_stackTable), std::end(e.m_stackTable), r.m_stackTable);
    });
    session.Disconnect();
    r.m_counters = session.Counters();
    // An entry whose identity never came is no module read.
    r.m_modules.erase(std::remove_if(r.m_modules.begin(), r.m_modules.end(),
                                     [](const ModuleEntry& m) { return m.m_nIdentity == 0; }),
                      r.m_modules.end());
    switch (s)
    {
    case SessionResult::Ok:
        r.m_nStatus = InventoryStatus::Read;
        break;
    case SessionResult::Incomplete:
        r.m_nStatus = InventoryStatus::Incomplete;
        r.m_strReason = (r.m_modules.empty() ? L"чтение стека прервано до первого модуля: "
                                             : L"чтение стека прервано: ") +
                        NoReplyText(damaged) + L".";
        break;
    case SessionResult::Stopped:
        r.m_nStatus = InventoryStatus::Stopped;
        r.m_strReason = L"остановлено (Ctrl+C) во время чтения.";
        break;
    case SessionResult::ThreadFailed:
        r.m_nStatus = InventoryStatus::Failed;
        r.m_strReason = L"Не удалось запустить поток обмена с прибором.";
        break;
    default:
        r.m_nStatus = InventoryStatus::Failed;
        r.m_strReason = LinkFailureText(s, damaged);
        break;
    }
    return r;
}

std::vector<InventoryResult> ReadInventory(const std::vector<InventoryPort>& ports, unsigned jobs, uint32_t retries,
                                           const CStopToken& stop,
                                           const std::function<void(const InventoryResult&)>& onDone)
{
    std::vector<InventoryResult> results(ports.size());
    for (std::size_t i = 0; i < ports.size(); ++i)
        results[i].m_port = ports[i];
    const int stopsBefore = stop.Requests();
    const auto stopped = [&stop, stopsBefore] { return stop.Requests() > stopsBefore; };
    std::atomic<std::size_t> next{0};
    std::mutex doneLock;
    auto work = [&] {
        for (;;)
        {
            if (stopped())
                return;
            const std::size_t i = next.fetch_add(1);
            if (i >= ports.size())
                return;
            InventoryResult r = ReadInventoryInstrument(ports[i], retries, stopped);
            std::lock_guard<std::mutex> guard(doneLock);
            results[i] = std::move(r);
            if (onDone)
                onDone(results[i]);
        }
    };
    const std::size_t threads = std::max<std::size_t>(1, std::min<std::size_t>(jobs, ports.size()));
    std::vector<std::thread> pool;
    for (std::size_t t = 1; t < threads; ++t)
        pool.emplace_back(work);
    work();
    for (std::thread& t : pool)
        t.join();
    for (InventoryResult& r : results)
        if (r.m_nStatus == InventoryStatus::NotRead && r.m_strReason.empty())
            r.m_strReason = L"не начат: остановлено (Ctrl+C).";
    return results;
}

std::wstring InventoryProgressText(std::size_t done, std::size_t total, std::size_t failed)
{
    return FormatText(L"прочитано %u из %u, ошибок %u", static_cast<uint64_t>(done), static_cast<uint64_t>(total),
                      static_cast<uint64_t>(failed));
}

std::string FormatInventoryTable(const std::vector<InventoryResult>& results)
{
    const bool service = std::any_of(results.begin(), results.end(),
                                     [](const InventoryResult& r) { return r.m_changedSinceService.has_value(); });
    std::vector<std::vector<std::wstring>> rows;
    rows.push_back({L"Метка", L"Порт", L"Сер. номер ЦБ", L"Модулей", L"Состояние"});
    if (service)
        rows.back().push_back(L"С последнего обслуживания");
    for (const InventoryResult& r : results)
    {
        const bool any = r.m_nStatus == InventoryStatus::Read || r.m_nStatus == InventoryStatus::Incomplete;
        rows.push_back({FromUtf8(r.m_port.m_strLabel), FromUtf8(r.m_port.m_strPort),
                        any ? Serial(r.m_nCpuSerial) : L"—",
                        any ? FormatText(L"%u", static_cast<uint64_t>(r.m_modules.size())) : L"—", StatusText(r)});
        if (service)
            rows.back().push_back(!r.m_changedSinceService ? L"—" : *r.m_changedSinceService ? L"изменился" : L"без изменений");
    }
    return AlignedText(rows);
}

std::string FormatInventoryFailures(const std::vector<InventoryResult>& results)
{
    std::string text;
    for (const InventoryResult& r : results)
        if (!r.Whole())
            text += ToUtf8(FromUtf8(r.Name()) + (r.m_port.m_strLabel.empty() ? L"" : L" (" + FromUtf8(r.m_port.m_strPort) + L")") +
                           L": " + r.m_strReason) +
                    "\n";
    return text;
}

std::string FormatInventoryCsv(const std::vector<InventoryResult>& results)
{
    std::vector<std::vector<std::wstring>> rows;
    std::vector<std::wstring> headings = {L"Метка", L"Порт", L"Сер. номер ЦБ"};
    const std::vector<std::vector<std::wstring>> plain = ModuleCsvRows({});
    headings.insert(headings.end(), plain.front().begin(), plain.front().end());
    rows.push_back(headings);
    for (const InventoryResult& r : results)
    {
        if (!r.Whole())
            continue;
        const std::vector<std::vector<std::wstring>> modules = ModuleCsvRows(r.m_modules);
        for (std::size_t i = 1; i < modules.size(); ++i)
        {
            std::vector<std::wstring> row = {FromUtf8(r.m_port.m_strLabel), FromUtf8(r.m_port.m_strPort),
                                             Serial(r.m_nCpuSerial)};
            row.insert(row.end(), modules[i].begin(), modules[i].end());
            rows.push_back(std::move(row));
        }
    }
    return ToUtf8(DelimitedText(rows, L','));
}

std::vector<CensusKind> FirmwareCensus(const std::vector<InventoryResult>& results)
{
    std::vector<CensusKind> census;
    for (const InventoryResult& r : results)
    {
        if (r.m_nStatus != InventoryStatus::Read && r.m_nStatus != InventoryStatus::Incomplete)
            continue;
        for (const ModuleEntry& m : r.m_modules)
        {
            const std::wstring kind = ModuleKindName(m);
            auto k = std::find_if(census.begin(), census.end(), [&](const CensusKind& c) { return c.m_strKind == kind; });
            if (k == census.end())
            {
                census.push_back({kind, {}});
                k = census.end() - 1;
            }
            auto v = std::find_if(k->m_versions.begin(), k->m_versions.end(),
                                  [&](const CensusVersion& c) { return c.m_nFirmware == m.m_nFirmware; });
            if (v == k->m_versions.end())
            {
                k->m_versions.push_back({m.m_nFirmware, 0, {}});
                v = k->m_versions.end() - 1;
            }
            ++v->m_nModules;
            if (std::find(v->m_instruments.begin(), v->m_instruments.end(), r.Name()) == v->m_instruments.end())
                v->m_instruments.push_back(r.Name());
        }
    }
    std::sort(census.begin(), census.end(), [](const CensusKind& a, const CensusKind& b) { return a.m_strKind < b.m_strKind; });
    for (CensusKind& k : census)
        std::sort(k.m_versions.begin(), k.m_versions.end(),
                  [](const CensusVersion& a, const CensusVersion& b) { return a.m_nFirmware < b.m_nFirmware; });
    return census;
}

std::string FormatFirmwareCensus(const std::vector<CensusKind>& census)
{
    std::vector<std::vector<std::wstring>> rows;
    rows.push_back({L"Вид", L"Прошивка", L"Модулей", L"Приборов", L"Приборы"});
    for (const CensusKind& k : census)
        for (const CensusVersion& v : k.m_versions)
        {
            std::wstring names;
            for (const std::string& n : v.m_instruments)
                names += (names.empty() ? L"" : L"; ") + FromUtf8(n);
            rows.push_back({k.m_strKind, VersionText(v.m_nFirmware), FormatText(L"%u", static_cast<uint64_t>(v.m_nModules)),
                            FormatText(L"%u", static_cast<uint64_t>(v.m_instruments.size())), names});
        }
    return AlignedText(rows);
}

std::vector<BelowMinimum> ModulesBelowMinimum(const std::vector<InventoryResult>& results,
                                              const std::vector<FirmwareMinimum>& minimums)
{
    std::vector<BelowMinimum> below;
    for (std::size_t i = 0; i < results.size(); ++i)
    {
        if (results[i].m_nStatus != InventoryStatus::Read && results[i].m_nStatus != InventoryStatus::Incomplete)
            continue;
        for (const ModuleEntry& m : results[i].m_modules)
        {
            const std::wstring kind = ModuleKindName(m);
            for (const FirmwareMinimum& min : minimums)
                if (min.m_strKind == kind && m.m_nFirmware < min.m_nFirmware)
                    below.push_back({i, m, min.m_nFirmware});
        }
    }
    return below;
}

std::string FormatBelowMinimum(const std::vector<InventoryResult>& results, const std::vector<BelowMinimum>& below)
{
    std::vector<std::vector<std::wstring>> rows;
    rows.push_back({L"Метка", L"Порт", L"Сер. номер ЦБ", L"Модуль", L"Сер. номер", L"Прошивка", L"Минимум"});
    for (const BelowMinimum& b : below)
    {
        const InventoryResult& r = results[b.m_nInstrument];
        rows.push_back({FromUtf8(r.m_port.m_strLabel), FromUtf8(r.m_port.m_strPort), Serial(r.m_nCpuSerial),
                        ModuleName(b.m_module), Serial(b.m_module.Serial()), VersionText(b.m_module.m_nFirmware),
                        VersionText(b.m_nMinimum)});
    }
    return AlignedText(rows);
}

nlohmann::ordered_json InventoryJson(const std::vector<InventoryResult>& results, bool complete,
                                     const std::vector<FirmwareMinimum>* minimums)
{
    nlohmann::ordered_json doc;
    std::size_t whole = 0;
    for (const InventoryResult& r : results)
        whole += r.Whole() ? 1 : 0;
    doc["complete"] = complete;
    doc["instruments_total"] = results.size();
    doc["instruments_read"] = whole;
    doc["instruments"] = nlohmann::ordered_json::array();
    for (const InventoryResult& r : results)
    {
        nlohmann::ordered_json inst;
        inst["label"] = r.m_port.m_strLabel;
        inst["port"] = r.m_port.m_strPort;
        inst["status"] = StatusKey(r.m_nStatus);
        if (!r.m_strReason.empty())
            inst["reason"] = ToUtf8(r.m_strReason);
        if (r.m_changedSinceService)
            inst["changed_since_service"] = *r.m_changedSinceService;
        const nlohmann::ordered_json stack = ModuleJson(r.m_modules, r.m_nState, r.m_nCpuSerial, r.m_stackTable, "");
        for (auto it = stack.begin(); it != stack.end(); ++it)
            if (it.key() != "result")
                inst[it.key()] = it.value();
        inst["link"] = LinkJson(r.m_counters);
        doc["instruments"].push_back(inst);
    }
    doc["firmware"] = nlohmann::ordered_json::array();
    for (const CensusKind& k : FirmwareCensus(results))
        for (const CensusVersion& v : k.m_versions)
            doc["firmware"].push_back({{"kind", ToUtf8(k.m_strKind)},
                                       {"firmware", v.m_nFirmware},
                                       {"version", ToUtf8(VersionText(v.m_nFirmware))},
                                       {"modules", v.m_nModules},
                                       {"instruments", v.m_instruments}});
    if (minimums)
    {
        doc["below_minimum"] = nlohmann::ordered_json::array();
        for (const BelowMinimum& b : ModulesBelowMinimum(results, *minimums))
        {
            const InventoryResult& r = results[b.m_nInstrument];
            doc["below_minimum"].push_back({{"label", r.m_port.m_strLabel},
                                            {"port", r.m_port.m_strPort},
                                            {"cpu_serial", r.m_nCpuSerial},
                                            {"kind", ToUtf8(ModuleKindName(b.m_module))},
                                            {"name", ToUtf8(ModuleName(b.m_module))},
                                            {"serial", b.m_module.Serial()},
                                            {"firmware", b.m_module.m_nFirmware},
                                            {"version", ToUtf8(VersionText(b.m_module.m_nFirmware))},
                                            {"minimum", ToUtf8(VersionText(b.m_nMinimum))}});
        }
    }
    return doc;
}

namespace
{
// Reads a small file named on the command line; the exit code of a failure, EXIT_OK_ else.
int ReadListFile(const std::string& path, std::string& text)
{
    std::wstring error;
    if (!ReadTextFile(path, text, error))
        return Fail(EXIT_USAGE, error);
    return EXIT_OK_;
}
} // namespace

void NoteSinceLastService(std::vector<InventoryResult>& results, const std::vector<StoredRecord>& records)
{
    for (InventoryResult& r : results)
    {
        if (!r.Whole())
            continue;
        const SinceLastRecord since =
            CompareWithLastRecord(records, r.m_nCpuSerial, RecordStackOf(r.m_stackTable, r.m_modules));
        if (since.m_bFound)
            r.m_changedSinceService = since.Changed();
    }
}

int RunInventory(const std::vector<std::string>& args, const CStopToken& stop)
{
    InventoryOptions o;
    if (std::wstring problem; !ParseInventoryCommandLine(args, o, problem))
        return Fail(EXIT_USAGE, problem + L" Справка: kordex-cli inventory --help");
    if (o.help)
    {
        std::fputs(kHelp, stdout);
        return EXIT_OK_;
    }

    // Everything that can be refused is refused before any port is opened.
    std::vector<InventoryPort> ports;
    for (const std::string& p : o.ports)
    {
        for (const InventoryPort& earlier : ports)
            if (earlier.m_strPort == p)
                return Fail(EXIT_USAGE, L"Порт " + FromUtf8(p) + L" указан дважды.");
        ports.push_back({p, "", "--port"});
    }
    if (!o.portsFile.empty())
    {
        std::string text;
        if (const int rc = ReadListFile(o.portsFile, text); rc != EXIT_OK_)
            return rc;
        std::vector<InventoryPort> fromFile;
        std::wstring problem;
        if (!ParsePortsFile(text, o.portsFile, fromFile, problem))
            return Fail(EXIT_USAGE, problem);
        for (const InventoryPort& f : fromFile)
        {
            for (const InventoryPort& earlier : ports)
                if (earlier.m_strPort == f.m_strPort)
                    return Fail(EXIT_USAGE, FromUtf8(f.m_strFrom) + L": порт " + FromUtf8(f.m_strPort) +
                                                L" уже указан в --port.");
            ports.push_back(f);
        }
    }
    std::vector<FirmwareMinimum> minimums;
    if (!o.requireFirmware.empty())
    {
        std::string text;
        if (const int rc = ReadListFile(o.requireFirmware, text); rc != EXIT_OK_)
            return rc;
        std::wstring problem;
        if (!ParseFirmwareMinimums(text, o.requireFirmware, minimums, problem))
            return Fail(EXIT_USAGE, problem);
    }
    std::FILE* csv = nullptr;
    if (!o.csvFile.empty())
    {
        csv = OpenFileUtf8(o.csvFile, "wb");
        if (!csv)
            return Fail(EXIT_USAGE, L"Не удалось открыть файл " + FromUtf8(o.csvFile) + L" для записи.");
    }

    // The progress line, rewritten as instruments end (on a terminal only, as the other commands).
    std::size_t done = 0, failed = 0;
    std::mutex progressLock;
    Progress progress(StderrIsTerminal());
    progress.ShowText(InventoryProgressText(0, ports.size(), 0));
    std::vector<InventoryResult> results =
        ReadInventory(ports, o.Jobs(), o.RetryCount(), stop, [&](const InventoryResult& r) {
            std::lock_guard<std::mutex> guard(progressLock);
            ++done;
            if (!r.Whole())
                ++failed;
            progress.ShowText(InventoryProgressText(done, ports.size(), failed));
        });
    progress.Clear();
    const bool stopped = stop.Requests() > 0;
    {
        std::vector<StoredRecord> records;
        std::wstring unread; // a folder that cannot be read holds nothing to compare with
        if (LoadRecords(o.records.empty() ? DefaultRecordsFolder() : o.records, records, unread))
            NoteSinceLastService(results, records);
    }

    bool csvOk = true;
    if (csv)
    {
        const std::string text = FormatInventoryCsv(results);
        csvOk = std::fwrite(text.data(), 1, text.size(), csv) == text.size();
        csvOk = std::fclose(csv) == 0 && csvOk;
    }
    if (o.json)
        PrintJson(InventoryJson(results, !stopped, o.requireFirmware.empty() ? nullptr : &minimums));
    else
    {
        std::string text = FormatInventoryTable(results);
        if (o.firmware)
            text += "\nПрошивки модулей:\n" + FormatFirmwareCensus(FirmwareCensus(results));
        if (!o.requireFirmware.empty())
        {
            const std::vector<BelowMinimum> below = ModulesBelowMinimum(results, minimums);
            text += below.empty() ? std::string("\nМодулей ниже минимальных версий нет.\n")
                                  : ToUtf8(FormatText(L"\nНиже минимальных версий (%u):\n",
                                                      static_cast<uint64_t>(below.size()))) +
                                        FormatBelowMinimum(results, below);
        }
        std::fputs(text.c_str(), stdout);
        std::fflush(stdout);
    }
    const std::string failures = FormatInventoryFailures(results);
    std::size_t whole = 0;
    for (const InventoryResult& r : results)
        whole += r.Whole() ? 1 : 0;
    if (!failures.empty())
    {
        std::fputs(ToUtf8(FormatText(L"Прочитаны не целиком (%u из %u):\n", static_cast<uint64_t>(results.size() - whole),
                                     static_cast<uint64_t>(results.size())))
                       .c_str(),
                   stderr);
        std::fputs(failures.c_str(), stderr);
        std::fflush(stderr);
    }
    if (!csvOk)
        PrintError(L"Не удалось записать файл " + FromUtf8(o.csvFile) + L".");
    if (stopped)
    {
        PrintError(FormatText(L"Остановлено (Ctrl+C): список неполный, прочитано целиком %u из %u.",
                              static_cast<uint64_t>(whole), static_cast<uint64_t>(results.size())));
        return EXIT_STOPPED;
    }
    if (!csvOk)
        return EXIT_USAGE;
    return whole == results.size() ? EXIT_OK_ : EXIT_PARTIAL;
}
