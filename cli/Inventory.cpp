/*
 * Runs the inventory command from its arguments to its exit code. The argument list is matched
 * against one option table, and the resulting options, still text for the counts, lead to a
 * checked list of ports and, if asked for, firmware minimums and an open CSV file. ReadInventory
 * then reads the instruments in parallel and reports progress through a callback. Once it has
 * returned, one thread compares the results with the service records and formats them as CSV, as
 * JSON or a table, and as a list of failures. The order matters: bad input is refused before a
 * port is opened, and the results are complete before output starts.
 */
#include "cli/Inventory.h"

#include "cli/CommandLine.h"
#include "cli/Console.h"
#include "platform/TextFormat.h"
#include "policy/BackupFile.h"
#include "platform/Files.h"
#include "records/RecordStore.h"
#include "res/StringIds.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace
{
// Printed as it stands, so the numbers in it are kept in step by hand: 256 and 32 with
// INVENTORY_MAX_JOBS and INVENTORY_DEFAULT_JOBS, 0..5 and 2 with the retries check and
// RetryCount(), and code 10 with EXIT_PARTIAL.
const char kHelp[] = R"(kordex-cli inventory — прочитать стеки многих приборов сразу (в прибор ничего не пишется).

Вызов:
  kordex-cli inventory (--port УСТРОЙСТВО [--port ...] | --ports-file ФАЙЛ) [--jobs N]
                       [--retries N] [--csv ФАЙЛ [--force]] [--json] [--firmware]
                       [--require-firmware ФАЙЛ] [--records ПАПКА]

Каждый прибор читается так же, как командой read (то же подключение, чтение стека и повторы
запросов), несколько приборов — одновременно. Сбой одного прибора (порт занят или не найден,
подключение отклонено, нет ответа, плохая линия, чтение прервано) не останавливает остальные:
прибор получает свою строку с причиной.

Параметры:
  --port УСТРОЙСТВО  Порт прибора: COMn, путь к устройству или tcp://УЗЕЛ:ПОРТ; можно несколько раз.
  --ports-file ФАЙЛ  Файл со списком приборов (UTF-8): в каждой строке порт и, через пробел,
                     необязательная метка до конца строки. Пустые строки и строки, начинающиеся
                     с #, пропускаются. Ошибка в строке (не порт, порт повторён — в том числе
                     в другом написании: COM3 и \\.\COM3, путь и ссылка на то же устройство)
                     называет файл и строку, и ни один порт не открывается. Пример:
                         # лаборатория 2
                         COM3                  ГХ-3, лаборатория 2
                         tcp://10.0.5.21:4001  ГХ-7, лаборатория 2
  --jobs N           Сколько приборов читать одновременно (1..256, по умолчанию 32).
  --retries N        Повторы запроса без ответа, как у read (0..5, по умолчанию 2).
  --csv ФАЙЛ         Записать в ФАЙЛ (CSV, UTF-8) по строке на каждый модуль приборов, прочитанных
                     целиком: метка, порт, серийный номер ЦБ и столбцы read --csv. Существующий
                     файл не перезаписывается: тогда ни один порт не открывается.
  --force            С --csv: заменить существующий ФАЙЛ.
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
  -h, --help         Эта справка.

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

// The options in the order of ReadCommandLine's table; each one's place in InventoryOptions.
struct Option
{
    // TakesValue compares an argument with this whole string, so an option that takes a value must
    // have a single spelling here. A pair such as "-h,--help" works for a flag because flags are
    // skipped there.
    const char* m_names;
    // The sentence for a missing or bad value. It also marks the option as taking one: with 0 here
    // TakesValue would not skip the value, and IsInventoryCall would take that value for the
    // command.
    unsigned m_nMissing;                      // 0 for a flag
    std::string InventoryOptions::*m_value;   // nullptr for --port and the flags
    bool InventoryOptions::*m_flag;           // nullptr for the options with a value
};
// Row i here is found.values[i] in ParseInventoryCommandLine, because OptionTable keeps this
// order. --port has neither member pointer and is recognised by that, so a second row with two
// nulls would overwrite the list of ports.
const Option kOptions[] = {
    {"--port", IDS_INV_MISSING_PORT, nullptr, nullptr},
    {"--ports-file", IDS_INV_MISSING_PORTS_FILE, &InventoryOptions::portsFile, nullptr},
    {"--jobs", IDS_INV_BAD_JOBS, &InventoryOptions::jobs, nullptr},
    {"--retries", IDS_INV_BAD_RETRIES, &InventoryOptions::retries, nullptr},
    {"--csv", IDS_INV_MISSING_CSV, &InventoryOptions::csvFile, nullptr},
    {"--require-firmware", IDS_INV_MISSING_MINIMUMS, &InventoryOptions::requireFirmware, nullptr},
    {"--records", IDS_INV_MISSING_RECORDS, &InventoryOptions::records, nullptr},
    {"--force", 0, nullptr, &InventoryOptions::force},
    {"--json", 0, nullptr, &InventoryOptions::json},
    {"--firmware", 0, nullptr, &InventoryOptions::firmware},
    {"-h,--help", 0, nullptr, &InventoryOptions::help},
};

// Turns the rows into what ReadCommandLine wants. The sentence for --jobs has the upper limit put
// into it, so it cannot go through plain LoadText like the others. The last field is true for the
// flags and for --port, false for the options that fill one string.
std::vector<CommandLineOption> OptionTable()
{
    std::vector<CommandLineOption> table;
    for (const Option& o : kOptions)
        table.push_back({o.m_names,
                         o.m_nMissing == 0                  ? std::wstring()
                         : o.m_nMissing == IDS_INV_BAD_JOBS ? FormatTextId(IDS_INV_BAD_JOBS, INVENTORY_MAX_JOBS)
                                                            : LoadText(o.m_nMissing),
                         o.m_flag != nullptr || o.m_value == nullptr});
    return table;
}

// Looks at the options of the other commands too: IsInventoryCall runs before the command is known
// and must step over their values as well.
bool TakesValue(const std::string& arg)
{
    for (const Option& o : kOptions)
        if (o.m_nMissing != 0 && arg == o.m_names)
            return true;
    return CliOptionTakesValue(arg);
}

// Accepts plain digits, with no sign or blank. The limit of four characters is checked before
// std::stoul, which therefore can neither throw nor overflow. With the range 1..256, "256" passes
// and "257" is refused, though `out` has been written by then.
bool ParseCount(const std::string& text, unsigned low, unsigned high, unsigned& out)
{
    if (text.empty() || text.size() > 4 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    out = static_cast<unsigned>(std::stoul(text));
    return out >= low && out <= high;
}

std::wstring SystemReason(int err)
{
    return FromUtf8(std::strerror(err));
}

// Reads a small file named on the command line; the exit code of a failure, EXIT_OK_ else.
int ReadListFile(const std::string& path, std::string& text)
{
    std::wstring error;
    if (!ReadTextFile(PathFromUtf8(path), text, error))
        return Fail(EXIT_USAGE, error);
    return EXIT_OK_;
}

// Opens the CSV file before any port is: an existing file only with --force (else the name is taken
// at once, with no file replaced); null with the exit code in `rc` when it cannot be.
std::FILE* OpenCsv(const InventoryOptions& o, int& rc)
{
    const std::wstring name = FromUtf8(o.csvFile);
    const std::filesystem::path path = PathFromUtf8(o.csvFile);
    if (!o.force)
    {
        // Creates an empty file under the name. The result 0 means that the name was taken
        // already, a negative one that creation failed with the cause in errno. After a success
        // the "wb" open below truncates nothing but this empty file.
        const int made = WriteNewFile(path, std::string());
        if (made == 0)
        {
            rc = Fail(EXIT_USAGE, FormatTextId(IDS_INV_CSV_EXISTS, name));
            return nullptr;
        }
        if (made < 0)
        {
            rc = Fail(EXIT_USAGE, FormatTextId(IDS_INV_CSV_CREATE_FAILED, name, SystemReason(errno)));
            return nullptr;
        }
    }
    // Cleared so that a failed open is not explained by the error of some earlier call.
    errno = 0;
    // Binary mode keeps the line ends as FormatInventoryCsv made them. With --force an existing
    // file loses its contents here, before the first instrument is read.
    std::FILE* csv = OpenFile(path, "wb");
    if (!csv)
        rc = Fail(EXIT_USAGE, FormatTextId(IDS_INV_CSV_CREATE_FAILED, name, SystemReason(errno)));
    return csv;
}

// Writes the CSV and closes the file; the system's error code, 0 when all went well.
int WriteCsv(std::FILE* csv, const std::vector<InventoryResult>& results)
{
    const std::string text = FormatInventoryCsv(results);
    errno = 0;
    int err = 0;
    // A full disk may show up only when the buffer is flushed, hence the flush inside the test.
    // EIO stands in when the library left errno at 0; otherwise a failed write would return 0 and
    // pass for a success.
    if (std::fwrite(text.data(), 1, text.size(), csv) != text.size() || std::fflush(csv) != 0)
        err = errno != 0 ? errno : EIO;
    // Closes the file after a failed write too, and keeps the first error, which is closer to the
    // cause than one from closing.
    if (std::fclose(csv) != 0 && err == 0)
        err = errno != 0 ? errno : EIO;
    return err;
}
} // namespace

std::vector<std::string> InventoryOptionNames()
{
    return LongOptionNames(OptionTable());
}

bool IsInventoryCall(const std::vector<std::string>& args)
{
    // Finds the first plain argument. For "--jobs 8 inventory" the option takes a value, so "8" is
    // stepped over and "inventory" decides; without that step "8" would be taken for the command.
    for (std::size_t i = 0; i < args.size(); ++i)
    {
        if (args[i] == "--")
            return false;
        if (!args[i].empty() && args[i][0] == '-')
        {
            // A value joined to its option, as in "--jobs=8", does not equal the name in the
            // table, so the next argument is not skipped for it.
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
    // Drops whatever the caller's object held, so an option absent from this call has its default.
    o = InventoryOptions();
    CommandLineValues found;
    if (!ReadCommandLine(args, OptionTable(), 2, found, problem))
    {
        // An option of the other commands: say it does not belong here rather than that it is unknown.
        const std::vector<std::string> others = CliOptionNames();
        if (!found.unknown.empty() && std::find(others.begin(), others.end(), found.unknown) != others.end())
            problem = FormatTextId(IDS_INV_OTHER_COMMANDS_OPTION, FromUtf8(found.unknown));
        return false;
    }
    // The command word itself is the first plain argument, so the second one is the surplus that
    // the message names.
    if (found.plain.size() > 1)
    {
        problem = FormatTextId(IDS_CLI_EXTRA_ARGUMENT, FromUtf8(found.plain[1]));
        return false;
    }
    // A flag is set by its presence, --port keeps its whole list in the order given, and the other
    // options take their first value. An absent option leaves its string empty, which the code
    // below reads as "use the default" or "not asked for".
    for (std::size_t i = 0; i < std::size(kOptions); ++i)
    {
        const Option& option = kOptions[i];
        const std::vector<std::string>& given = found.values[i];
        if (option.m_flag)
            o.*option.m_flag = !given.empty();
        else if (option.m_value == nullptr)
            o.ports = given;
        else if (!given.empty())
            o.*option.m_value = given.front();
    }
    // Returns before the checks below, so that help is given without a port.
    if (o.help)
        return true;
    unsigned n = 0;
    // The first problem in this chain is the one reported. The parsed number is dropped: the
    // options keep the text, and Jobs() converts it later without checking it again, so it must
    // not be called on options that failed here.
    if (o.ports.empty() && o.portsFile.empty())
        problem = LoadText(IDS_INV_NO_PORTS);
    else if (!o.jobs.empty() && !ParseCount(o.jobs, 1, INVENTORY_MAX_JOBS, n))
        problem = FormatTextId(IDS_INV_BAD_JOBS, INVENTORY_MAX_JOBS);
    else if (!o.retries.empty() && !ParseCount(o.retries, 0, 5, n))
        problem = LoadText(IDS_INV_BAD_RETRIES);
    else if (o.force && o.csvFile.empty())
        problem = LoadText(IDS_INV_FORCE_WITHOUT_CSV);
    // Tests the form of the names and opens nothing. The check for an empty problem keeps the
    // first message, be it from the chain above or from an earlier port.
    for (const std::string& port : o.ports)
        if (problem.empty() && !IsInventoryPortName(port))
            problem = FormatTextId(IDS_INV_NOT_A_PORT_OPTION, FromUtf8(port));
    return problem.empty();
}

const char* InventoryHelpText()
{
    return kHelp;
}

int RunInventory(const std::vector<std::string>& args, const CStopToken& stop)
{
    InventoryOptions o;
    if (std::wstring problem; !ParseInventoryCommandLine(args, o, problem))
        return Fail(EXIT_USAGE, problem + L" " + LoadText(IDS_INV_HELP_HINT));
    if (o.help)
    {
        std::fputs(kHelp, stdout);
        return EXIT_OK_;
    }

    // Everything that can be refused is refused before any port is opened.
    std::vector<InventoryPort> fromFile;
    if (!o.portsFile.empty())
    {
        std::string text;
        if (const int rc = ReadListFile(o.portsFile, text); rc != EXIT_OK_)
            return rc;
        if (std::wstring problem; !ParsePortsFile(text, o.portsFile, fromFile, problem))
            return Fail(EXIT_USAGE, problem);
    }
    // Joined even when there is no ports file: this is also where two --port options for the same
    // device are found.
    std::vector<InventoryPort> ports;
    if (std::wstring problem; !JoinInventoryPorts(o.ports, fromFile, ports, problem))
        return Fail(EXIT_USAGE, problem);
    std::vector<FirmwareMinimum> minimums;
    if (!o.requireFirmware.empty())
    {
        std::string text;
        if (const int rc = ReadListFile(o.requireFirmware, text); rc != EXIT_OK_)
            return rc;
        if (std::wstring problem; !ParseFirmwareMinimums(text, o.requireFirmware, minimums, problem))
            return Fail(EXIT_USAGE, problem);
    }
    // Left until the lists have been accepted, because opening the CSV creates or truncates a
    // file. A mistake in the ports or the minimums thus leaves the disk as it was.
    std::FILE* csv = nullptr;
    if (!o.csvFile.empty())
    {
        int rc = EXIT_OK_;
        if (!(csv = OpenCsv(o, rc)))
            return rc;
    }

    // The progress line, rewritten as instruments end (on a terminal only, as the other commands).
    std::size_t done = 0, failed = 0;
    // The callback below runs on the reading threads, so the two counters and the progress line
    // are changed under this lock.
    std::mutex progressLock;
    Progress progress(StderrIsTerminal());
    progress.ShowText(InventoryProgressText(0, ports.size(), 0));
    std::vector<InventoryResult> results =
        ReadInventory(ports, o.Jobs(), o.RetryCount(), stop, [&](const InventoryResult& r) {
            std::lock_guard<std::mutex> guard(progressLock);
            ++done;
            if (!r.Whole())
                ++failed;
            // `done` includes the failures: with 40 ports, 12 ended and one of those not whole,
            // the line gets 12, 40 and 1. Instruments that were never started are in neither
            // count.
            progress.ShowText(InventoryProgressText(done, ports.size(), failed));
        });
    // Removes the progress line before the table or an error is written to the same terminal.
    progress.Clear();
    // Taken once, so that the completeness told in the JSON and the exit code agree. A stop that
    // arrives later, while the output is written, changes neither.
    const bool stopped = stop.Requests() > 0;
    {
        // Must come before the output below, which is formatted from `results` and shows what is
        // noted here. An unreadable folder does not fail the inventory.
        std::vector<StoredRecord> records;
        std::wstring unread; // a folder that cannot be read holds nothing to compare with
        if (LoadRecords(o.records.empty() ? DefaultRecordsFolder() : PathFromUtf8(o.records), records, unread))
            NoteSinceLastService(results, records);
    }

    // Written after a stop as well, with what was read. An error is kept for later, so that a
    // failed CSV does not cost the user the table or the JSON.
    const int csvError = csv ? WriteCsv(csv, results) : 0;
    // Null means that no minimums were asked for. A minimums file without entries gives an empty
    // list instead, which is not the same thing to the formatters.
    const std::vector<FirmwareMinimum>* required = o.requireFirmware.empty() ? nullptr : &minimums;
    if (o.json)
        PrintJson(InventoryJson(results, !stopped, required));
    else
    {
        std::fputs(FormatInventoryReport(results, o.firmware, required).c_str(), stdout);
        // Flushed before the failures go to the other stream, so that on a terminal they follow
        // the table.
        std::fflush(stdout);
    }
    // Goes to stderr with --json too, which leaves a single JSON document on stdout.
    const std::string failures = FormatInventoryFailures(results);
    if (!failures.empty())
    {
        std::fputs(failures.c_str(), stderr);
        std::fflush(stderr);
    }
    if (csvError != 0)
        PrintError(FormatTextId(IDS_INV_CSV_WRITE_FAILED, FromUtf8(o.csvFile), SystemReason(csvError)));
    const std::size_t whole =
        static_cast<std::size_t>(std::count_if(results.begin(), results.end(), [](const InventoryResult& r) { return r.Whole(); }));
    // A stop outranks a failed CSV, and that outranks an incomplete reading. With 39 of 40
    // instruments whole the code is EXIT_PARTIAL; if the CSV failed as well it is EXIT_USAGE, and
    // after Ctrl+C EXIT_STOPPED in either case.
    if (stopped)
    {
        PrintError(FormatTextId(IDS_INV_STOPPED, static_cast<uint64_t>(whole), static_cast<uint64_t>(results.size())));
        return EXIT_STOPPED;
    }
    if (csvError != 0)
        return EXIT_USAGE;
    return whole == results.size() ? EXIT_OK_ : EXIT_PARTIAL;
}
