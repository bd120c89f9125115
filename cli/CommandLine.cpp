/*
 * Turns the words of a kordex-cli call into a CliOptions record, or into one sentence that says
 * what is wrong with the call. ProgramArguments supplies the words, and ParseCliCommandLine hands
 * them to ReadCommandLine with a table built from kValueOptions and kFlags. ReadCommandLine lets
 * CLI11 place the words and answers with values under the same indexes as that table, so the order
 * of the two tables ties the steps together. ParseCliCommandLine copies the values into the record
 * by index, and CheckCall then judges whether the parts fit each other, passing calls that need
 * only the records folder to CheckRecordsCall.
 */
#include "cli/CommandLine.h"

#include "platform/TextFormat.h"
#include "res/StringIds.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdlib>
#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
#endif

namespace
{

// One raw literal holds the whole help, so line breaks and column alignment reach the reader as
// typed here, and a closing parenthesis followed directly by a double quote would end it. Nothing
// ties the text to the option tables or to the checks below: a new option, or a changed range such
// as 0..5 for --retries, has to be entered here by hand.
const char kHelp[] = R"(kordex-cli — работа со стеком модулей прибора без окна.

Вызов:
  kordex-cli ports
  kordex-cli --help | --version
  kordex-cli read    (--port УСТРОЙСТВО | --demo) [--json | --csv] [--log ФАЙЛ] [--trace]
  kordex-cli pnp     (--port УСТРОЙСТВО | --demo) [--write [--force] [--backup ФАЙЛ]] [--json | --csv]
                     [--log ФАЙЛ] [--trace]
  kordex-cli write   (--port УСТРОЙСТВО | --demo) --set СЕРИЙНЫЙ=АДРЕС [--set ...] [--force]
                     [--backup ФАЙЛ] [--json | --csv] [--log ФАЙЛ] [--trace]
  kordex-cli restore ФАЙЛ (--port УСТРОЙСТВО | --demo) [--force] [--backup ФАЙЛ] [--json | --csv]
                     [--log ФАЙЛ] [--trace]
  kordex-cli compare ФАЙЛ (--port УСТРОЙСТВО | --demo) [--json] [--records ПАПКА]
  kordex-cli history [--instrument СЕРИЙНЫЙ] [--json | --csv] [--records ПАПКА]
  kordex-cli history --verify [--instrument СЕРИЙНЫЙ] [--json] [--records ПАПКА]
  kordex-cli history show ЗАПИСЬ [--json] [--records ПАПКА]
  kordex-cli report ЗАПИСЬ -o ФАЙЛ.html [--records ПАПКА]
  (любая команда с прибором: также [--retries N]; команды записи: также [--reason ТЕКСТ]
   [--engineer ИМЯ] [--records ПАПКА] [--require-reason])
  kordex-cli inventory (--port УСТРОЙСТВО ... | --ports-file ФАЙЛ) [...]   (kordex-cli inventory --help)

Команды:
  ports    Показать последовательные порты этой машины.
  read     Подключиться, прочитать стек (таблицу стека центрального блока и у каждого
           модуля идентификатор, модификацию и версию прошивки) и показать таблицу модулей.
  pnp      Подключиться, прочитать стек, выполнить PlugAndPlay (поиск модулей на шине и
           планирование новых адресов) и показать найденные модули с новыми адресами.
           С --write запланированные адреса и новая таблица стека записываются в прибор.
  write    Подключиться, прочитать стек, сменить адреса модулей, заданные --set, и записать
           адреса всех модулей и таблицу стека в прибор.
  restore  Вернуть прибору стек из резервной копии ФАЙЛ: каждый модуль из файла — на его
           сохранённый адрес (по серийному номеру), и сохранённую таблицу стека.
  compare  Прочитать стек и сравнить его с записью обслуживания или резервной копией ФАЙЛ:
           какие модули добавлены, пропали или перенесены (код 9, если стек отличается).
  history  Записи обслуживания, новые первыми: время, прибор, инженер, работа, итог.
           --verify проверяет цепочки записей и называет первую нарушенную запись (код 8);
           show ЗАПИСЬ выводит одну запись целиком.
  report   Отчёт о работе по записи ЗАПИСЬ для печати (акт): HTML-файл, указанный в -o.
  inventory  Прочитать стеки многих приборов сразу (только чтение): итоговая таблица, CSV,
           JSON, перепись прошивок; подробно — kordex-cli inventory --help.

Запись в прибор (pnp --write, write, restore):
  - перед записью стек в том виде, в каком он прочитан, сохраняется в резервную копию
    (JSON): по умолчанию kordex-backup-<серийный номер ЦБ>-<время UTC>.json в текущей
    папке (занятое имя не перезаписывается: берётся следующее свободное), путь выводится
    до начала записи; без резервной копии запись не начинается, а папку для неё команда
    проверяет до обращения к прибору;
  - после записи стек читается заново и сравнивается с записанным: при совпадении
    выводится «Записано и проверено.», иначе — что где записано и что прочитано (код 7);
  - pnp --write не пишет, если PlugAndPlay не нашёл ни одного модуля или не нашёл модули,
    которые были в прежней таблице стека (их адреса будут названы); --force пишет всё равно;
  - каждая запись оставляет запись обслуживания (кто, когда, зачем, стек до и после,
    итог проверки), см. «Записи обслуживания» ниже;
  - Ctrl+C до начала записи останавливает работу, ничего не записав. Во время записи
    первое Ctrl+C откладывается до её конца (запись доводится до конца и проверяется),
    второе прерывает сразу: прибор может остаться записанным наполовину. Так же действуют
    SIGTERM, SIGHUP (закрытый терминал) и в Windows закрытое окно консоли, выход из системы
    и её выключение. Запись обслуживания о начатой работе сохраняется до первого запроса
    записи: работу, которую оборвало что угодно, покажет history и следующий запуск.

Параметры подключения:
  --port УСТРОЙСТВО  Порт прибора: COMn (в Linux COM1 — это /dev/ttyS0) или путь к устройству,
                     например /dev/ttyUSB0 или псевдотерминал имитатора kordex-sim; либо
                     tcp://УЗЕЛ:ПОРТ — сервер последовательных портов в сети (режим raw TCP,
                     линия 19200 8N1), ожидание подключения 5 с.
  --demo             Вместо прибора — встроенный имитатор прибора (устройство не нужно).
  --instrument ФАЙЛ  С --demo: описание имитируемого прибора (JSON, как у kordex-sim).
                     Для history: --instrument СЕРИЙНЫЙ — только записи прибора с этим
                     серийным номером центрального блока.
  --retries N        Сколько раз повторить запрос, на который не пришёл ответ, прежде чем
                     считать, что прибор не ответил (0..5, по умолчанию 2; 0 — без повторов).
                     Опрос PlugAndPlay без ответа не повторяется: молчание — его обычный ответ.
                     Запись адреса повторяется по серийному номеру модуля, где бы он ни отвечал.
                     Если PlugAndPlay не нашёл модуль прежней таблицы стека, опрос
                     повторяется до N раз.

Параметры изменения и записи:
  --set СЕР=АДР      Для write: модулю с серийным номером СЕР (шестнадцатеричный, как в
                     столбце «Сер. номер») дать адрес АДР (шестнадцатеричный). Адрес должен
                     лежать в диапазоне адресов модулей его типа, как в окне редактирования
                     модуля (например 04..07 для ИМТ, 40..47 для газовых блоков).
  --write            Для pnp: записать результат PlugAndPlay в прибор.
  --force            Для write: записать, даже если два модуля получат один адрес.
                     Для pnp --write: записать, даже если PlugAndPlay не нашёл модулей прежней
                     таблицы стека или не нашёл ни одного модуля.
                     Для restore: восстановить, даже если файл снят с другого прибора
                     (модуль вне диапазона адресов своего типа не ставится и с --force).
  --backup ФАЙЛ      Куда сохранить резервную копию перед записью (существующий файл не
                     перезаписывается: тогда запись не выполняется).

Записи обслуживания:
  Каждая работа, которая начала запись в прибор (pnp --write, write, restore), чем бы она ни
  кончилась, сохраняет запись обслуживания — файл JSON <серийный номер ЦБ>-<номер>.json, — в
  папку записей: по умолчанию $XDG_DATA_HOME/kordex/records (иначе
  ~/.local/share/kordex/records), в Windows %LOCALAPPDATA%\Kordex\records. Записи одного
  прибора связаны в цепочку: каждая хранит SHA-256 предыдущей. Если запись обслуживания
  сохранить нельзя, работа отклоняется до обращения к прибору. Работа, отклонённая до начала
  записи, записи не оставляет. ЗАПИСЬ — путь к файлу, имя файла в папке записей или
  <серийный номер>-<номер>.
  --reason ТЕКСТ     Причина работы (для записи обслуживания).
  --engineer ИМЯ     Кто работает; по умолчанию — полное имя пользователя системы или его имя
                     входа.
  --records ПАПКА    Папка записей обслуживания (например общая папка сервисной службы).
  --require-reason   Без --reason не записывать (то же — переменная окружения
                     KORDEX_REQUIRE_REASON=1).
  --verify           Для history: проверить цепочки записей.
  --output ФАЙЛ, -o ФАЙЛ
                     Для report: куда сохранить отчёт (HTML; существующий файл не
                     перезаписывается).
  После read, если в записях есть этот прибор, выводится, менялся ли стек с последней записи:
  «Стек не менялся с <дата> (<инженер>)» или «С <дата> изменилось: …».

Параметры вывода:
  --json             Вывести результат в JSON (для сценариев) вместо таблицы; при ошибке —
                     документ {"error": текст, "exit": код, ...}.
  --csv              Вывести таблицу в CSV (UTF-8, через запятую, заголовки первой строкой).
  --log ФАЙЛ         Записать журнал сеанса: все кадры в обе стороны с временем до миллисекунды
                     в разобранном виде, тексты состояния, версия программы, порт и дата.
  --trace            Выводить в stderr то же, что пишется в журнал (<- принятые кадры,
                     -> посланные запросы, == тексты состояния).

Справка:
  -h, --help         Эта справка.
  --version          Версия программы.

Значение параметра можно дать и через знак равенства: --port=COM3, --set=200001=05.
Для ошибочно набранного параметра или команды программа предложит ближайший.

Пока идёт работа, в терминал выводится строка хода работы (этап и номер опроса).

Коды завершения:
  0    успешно
  1    неверный вызов, непригодный файл резервной копии или её не удалось сохранить;
       запись обслуживания нельзя сохранить или прочитать; нет обязательной причины
  2    не удалось открыть порт (нет такого порта, он занят, нет доступа, это не порт) или
       подключиться к сетевому порту (узел не найден, подключение отклонено, нет ответа)
  3    прибор не отвечает: нет данных в течение 3 с после подключения
  4    прибор перестал отвечать: нет данных более 5 с; или сервер портов закрыл соединение,
       или порт пропал (устройство отключено)
  5    операция прервана: прибор не ответил на запрос или ответ пришёл искажённым (показано
       прочитанное);
       для restore: модуля из файла нет на шине
  6    изменение отклонено (неверный --set, адрес вне диапазона, два модуля с одним адресом,
       один модуль в --set дважды, PlugAndPlay не нашёл модулей, файл другого прибора,
       таблицу стека из файла нельзя записать)
  7    записанное не подтвердилось: повторное чтение стека отличается от записанного
       или не удалось; если повторное чтение прервано, запись не проверена (сообщение
       «Запись не удалось проверить», в JSON "result": "check_incomplete"): прочитайте
       стек ещё раз
  8    history --verify: цепочка записей обслуживания нарушена (запись изменена,
       перед ней не хватает записи или она не на своём месте)
  9    compare: стек прибора отличается от файла
  10   inventory: не все приборы прочитаны целиком
  130  остановлено по Ctrl+C

Руководство пользователя: kordex-guide.html рядом с программой (в Debian /usr/share/doc/kordex/).
)";

// CheckCall passes these to ClosestName to find a suggestion for a mistyped command. Being in the
// list does not make a command valid; the comparisons in CheckCall and ParseCliCommandLine decide
// that.
const char* const kCommands[] = {"read", "pnp", "write", "restore", "ports", "help", "history", "report", "compare", "inventory"};

// Options that take a value, with what a call that leaves it out is told.
struct ValueOption
{
    // The long name with its dashes. It is compared with what the user typed, so a short form is
    // added only in MainOptions.
    const char* m_name;
    // Must not be empty: ReadCommandLine takes an option with an empty text here for a flag and
    // would then refuse "--name=value".
    const wchar_t* m_missing;
    // ParseCliCommandLine stores the one given value through this pointer. A null pointer also
    // makes MainOptions mark the option as repeatable, so a second such entry would need its own
    // branch in both places.
    std::string CliOptions::*m_field; // nullptr for --set, which may come many times
};

// The position in this table is the index of the option's values in CommandLineValues. Entries may
// be added or moved freely, because MainOptions and ParseCliCommandLine both walk the table itself
// and take its size from std::size.
const ValueOption kValueOptions[] = {
    {"--port", L"После --port нужно имя порта.", &CliOptions::port},
    {"--instrument", L"После --instrument нужен файл.", &CliOptions::instrument},
    {"--log", L"После --log нужен файл.", &CliOptions::log},
    {"--backup", L"После --backup нужен файл.", &CliOptions::backup},
    {"--set", L"После --set нужно СЕРИЙНЫЙ=АДРЕС.", nullptr},
    {"--retries", L"После --retries нужно число от 0 до 5.", &CliOptions::retries},
    {"--records", L"После --records нужна папка.", &CliOptions::records},
    {"--reason", L"После --reason нужен текст причины.", &CliOptions::reason},
    {"--engineer", L"После --engineer нужно имя.", &CliOptions::engineer},
    {"--output", L"После -o (--output) нужен файл.", &CliOptions::output},
};

// A flag is either present or absent; giving it twice means the same as giving it once.
struct FlagOption
{
    const char* m_name;
    bool CliOptions::*m_field; // nullptr for --help, which becomes the command "help"
};

// These follow the value options in the combined list, so with ten value options --demo has index
// 10 there.
const FlagOption kFlags[] = {
    {"--demo", &CliOptions::demo},   {"--json", &CliOptions::json},   {"--csv", &CliOptions::csv},
    {"--trace", &CliOptions::trace}, {"--write", &CliOptions::write}, {"--force", &CliOptions::force},
    {"--version", &CliOptions::version}, {"--require-reason", &CliOptions::requireReason},
    {"--verify", &CliOptions::verify},   {"--help", nullptr},
};

std::wstring Hint(const std::string& suggestion)
{
    return SuggestionText(suggestion);
}

std::wstring ExtraArgument(const std::string& arg)
{
    return FormatTextId(IDS_CLI_EXTRA_ARGUMENT, FromUtf8(arg));
}

// The tool's own table as ReadCommandLine takes it: the value options, then the flags.
std::vector<CommandLineOption> MainOptions()
{
    // The value options must come first and the flags second, because ParseCliCommandLine finds
    // the flags by adding the size of kValueOptions. Wrapping the literals in std::string makes
    // the comparisons look at the characters; two plain char pointers would be compared as
    // addresses.
    std::vector<CommandLineOption> options;
    for (const ValueOption& v : kValueOptions)
        options.push_back({v.m_name == std::string("--output") ? "-o,--output" : v.m_name, v.m_missing,
                           v.m_field == nullptr});
    for (const FlagOption& f : kFlags)
        options.push_back({f.m_name == std::string("--help") ? "-h,--help" : f.m_name, L"", true});
    return options;
}

// The long name among CLI11's names ("--output" of "-o,--output").
std::string LongName(const std::string& names)
{
    // For "-o,--output" the dashes are found at 3 and no comma follows, so the length is huge and
    // substr stops at the end of the text. For names in the order "--output,-o" the comma at 8
    // would end the name.
    const std::size_t at = names.find("--");
    return at == std::string::npos ? names : names.substr(at, names.find(',', at) - at);
}

// What is wrong with the call as a whole, once every argument has found its place; "" for nothing.
// The commands that read only the records folder.
std::wstring CheckRecordsCall(const CliOptions& o)
{
    // Whatever is not history is judged as report from here on, so another command that reads only
    // records would need its own branches. The first problem found is the one told.
    const bool history = o.command == "history";
    // In "history X" the X lands in the file field, where history accepts nothing but the word
    // "show"; the answer proposes "history show X".
    if (history && !o.file.empty() && o.file != "show")
        return ExtraArgument(o.file) + L" Может быть, history show " + FromUtf8(o.file) + L"?";
    if (history && o.file == "show" && o.record.empty())
        return L"Для history show нужна запись: kordex-cli history show ЗАПИСЬ.";
    // The plain arguments fill command, file and record by position. For "report X" the record X
    // therefore arrives in the file field, while for "history show X" it is in the record field; a
    // filled record field after report is one argument too many.
    if (!history && o.file.empty())
        return L"Для report нужна запись: kordex-cli report ЗАПИСЬ -o ФАЙЛ.html.";
    if (!history && !o.record.empty())
        return ExtraArgument(o.record);
    if (!history && o.output.empty())
        return L"Для report нужен файл отчёта: -o ФАЙЛ.html.";
    if (history && !o.output.empty())
        return L"-o действует только с командой report.";
    if (!o.port.empty() || o.demo)
        return L"Командам history и report прибор не нужен: уберите --port и --demo.";
    if (o.verify && (!history || o.file == "show"))
        return L"--verify действует только с командой history.";
    if (!o.instrument.empty() && (!history || o.file == "show"))
        return L"--instrument СЕРИЙНЫЙ действует только с командой history.";
    // One field serves two meanings: here --instrument is a serial number, while with --demo it
    // names a file. One to six hexadecimal digits pass, which is 24 bits at most; "200001" is
    // accepted, "0x2000" is not because of the x.
    if (!o.instrument.empty() &&
        (o.instrument.size() > 6 || o.instrument.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos))
        return L"После --instrument нужен серийный номер центрального блока (шестнадцатеричный).";
    // CSV exists for the list of records alone, so both --verify and show rule it out, whereas
    // --json goes with all three forms of history.
    if (o.csv && (!history || o.verify || o.file == "show"))
        return L"--csv действует только со списком записей (history).";
    if (o.json && !history)
        return L"--json для report не нужен: отчёт — HTML.";
    if (o.json && o.csv)
        return L"Укажите либо --json, либо --csv.";
    // These options would have no effect on records, so they are refused instead of being silently
    // ignored. That is also why the number after --retries is not examined here: its mere presence
    // is the problem.
    if (o.write || o.force || !o.backup.empty() || !o.sets.empty() || !o.reason.empty() || !o.engineer.empty() ||
        !o.log.empty() || o.trace || !o.retries.empty())
        return L"Командам history и report нужны только записи: параметры работы с прибором здесь не действуют.";
    return std::wstring();
}

// Returns the text of the first rule the call breaks, or an empty text. The order matters: the
// command is known to be valid before the rules that compare its name, and the later rules can
// rely on the earlier ones, such as there being either a port or --demo.
std::wstring CheckCall(const CliOptions& o)
{
    if (o.ReadsRecordsOnly())
        return CheckRecordsCall(o);
    // Only the records commands have a use for a third plain argument, and they have left by now.
    if (!o.record.empty())
        return ExtraArgument(o.record);
    // "ports" and "help" are absent because ParseCliCommandLine settles them without calling this
    // function.
    if (o.command != "read" && o.command != "pnp" && o.command != "write" && o.command != "restore" &&
        o.command != "compare")
    {
        if (o.command.empty())
            return L"Не указана команда.";
        const std::vector<std::string> names(std::begin(kCommands), std::end(kCommands));
        return L"Неизвестная команда: " + FromUtf8(o.command) + L"." + Hint(ClosestName(o.command, names));
    }
    if (!o.file.empty() && o.command != "restore" && o.command != "compare")
        return ExtraArgument(o.file);
    if (o.command == "compare" && o.file.empty())
        return L"Для compare нужен файл: запись обслуживания или резервная копия.";
    // True in both wrong cases: with neither option both sides are false, and with both options
    // both sides are true. Exactly one of the two passes.
    if (o.demo == !o.port.empty())
        return L"Укажите либо --port УСТРОЙСТВО, либо --demo.";
    if (!o.instrument.empty() && !o.demo)
        return L"--instrument действует только вместе с --demo.";
    // The write command writes by its nature, so "write --write" is refused too; the flag only
    // turns the planning of pnp into a write.
    if (o.write && o.command != "pnp")
        return L"--write действует только с командой pnp.";
    if (!o.sets.empty() && o.command != "write")
        return L"--set действует только с командой write.";
    if (o.command == "write" && o.sets.empty())
        return L"Для write нужен хотя бы один --set СЕРИЙНЫЙ=АДРЕС.";
    if (o.command == "restore" && o.file.empty())
        return L"Для restore нужен файл резервной копии: kordex-cli restore ФАЙЛ --port УСТРОЙСТВО.";
    // For pnp the answer depends on --write: "pnp --force" on its own is refused, since there is
    // no write whose checks could be overridden.
    if (o.force && !o.Writes())
        return L"--force действует только с командами записи: pnp --write, write, restore.";
    if (!o.backup.empty() && !o.Writes())
        return L"--backup действует только с командами записи: pnp --write, write, restore.";
    if (o.json && o.csv)
        return L"Укажите либо --json, либо --csv.";
    if (o.csv && o.command == "compare")
        return L"--csv для compare не действует: укажите --json или ничего.";
    if ((!o.reason.empty() || !o.engineer.empty()) && !o.Writes())
        return L"--reason и --engineer действуют только с командами записи: pnp --write, write, restore.";
    // Reading commands may name a records folder as well: read and compare are let through here.
    // What remains to be refused is a pnp without --write.
    if (!o.records.empty() && !o.Writes() && o.command != "read" && o.command != "compare")
        return L"--records действует с командами, которые пишут или читают записи обслуживания.";
    if (o.verify)
        return L"--verify действует только с командой history.";
    if (!o.output.empty())
        return L"-o действует только с командой report.";
    // Runs after ParseCliCommandLine has merged the environment variable into requireReason, so
    // both ways of demanding a reason meet here. A command that does not write is let through
    // without a reason even when one is demanded.
    if (o.Writes() && o.requireReason && o.reason.empty())
        return L"Нужна причина работы: укажите --reason ТЕКСТ (причина обязательна: --require-reason или "
               L"KORDEX_REQUIRE_REASON=1). В прибор ничего не записано.";
    // Exactly one character from '0' to '5' passes, so "05", "+2" and "10" are refused. The field
    // stays text, and it stays empty when the option was not given, which keeps "not given"
    // distinct from "0".
    if (!o.retries.empty() && (o.retries.size() != 1 || o.retries[0] < '0' || o.retries[0] > '5'))
        return L"После --retries нужно число от 0 до 5.";
    return std::wstring();
}
} // namespace

std::vector<std::string> ProgramArguments(int argc, char** argv)
{
#ifdef _WIN32
    // On Windows argv comes in the ANSI code page, where a character outside that page is lost.
    // The wide command line keeps every character and is converted to UTF-8, the form FromUtf8
    // expects. The array comes from the system and has to be released with LocalFree; item 0 is
    // the program name and is skipped.
    int count = 0;
    if (LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &count))
    {
        std::vector<std::string> args;
        for (int i = 1; i < count; ++i)
            args.push_back(ToUtf8(wide[i]));
        ::LocalFree(wide);
        return args;
    }
#endif
    // Also reached on Windows when the command line could not be split. With argc 0 there is no
    // program name to skip, and both iterators are then equal, giving an empty list.
    return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

const char* CliHelpText()
{
    return kHelp;
}

std::string CliVersionText()
{
    return std::string("kordex-cli ") + KORDEX_VERSION + "\n";
}

std::vector<std::string> CliOptionNames()
{
    // Long names only; the short forms -h and -o are not part of the tables.
    std::vector<std::string> names;
    for (const ValueOption& v : kValueOptions)
        names.push_back(v.m_name);
    for (const FlagOption& f : kFlags)
        names.push_back(f.m_name);
    return names;
}

std::wstring SuggestionText(const std::string& suggestion)
{
    // The leading space lets callers append the result straight to a finished sentence, and an
    // empty suggestion adds nothing to it, so they need no test of their own.
    return suggestion.empty() ? std::wstring() : L" " + FormatTextId(IDS_CLI_SUGGESTION, FromUtf8(suggestion));
}

std::vector<std::string> LongOptionNames(const std::vector<CommandLineOption>& options)
{
    // One name for each option in the same order, which lets ReadCommandLine use one index for
    // both lists.
    std::vector<std::string> names;
    for (const CommandLineOption& o : options)
        names.push_back(LongName(o.names));
    return names;
}

bool CliOptionTakesValue(const std::string& name)
{
    for (const ValueOption& v : kValueOptions)
        if (name == v.m_name)
            return true;
    // Expects a bare name: "--port" gives true, "--port=COM3" gives false. The table knows
    // --output only by its long name, so its short form is tested separately.
    return name == "-o";
}

bool ReadCommandLine(const std::vector<std::string>& args, const std::vector<CommandLineOption>& options,
                     std::size_t plainCount, CommandLineValues& found, std::wstring& problem)
{
    // Everything from an earlier call is dropped first, and values gets one empty list per option,
    // so the caller may index it by the option's position. When the function returns false, the
    // values may be filled only in part and should not be used; the problem text says why.
    found = CommandLineValues();
    found.values.assign(options.size(), {});
    problem.clear();
    const std::vector<std::string> names = LongOptionNames(options);
    // CLI11 would take "--json=false" as a flag turned off; here a flag is there or not.
    for (const std::string& arg : args)
    {
        // Words after "--" are plain arguments, so there "--json=false" may be the name of a file.
        if (arg == "--")
            break;
        // An empty missing text marks a flag. The name is compared together with its equals sign
        // at the very start of the word, so "--json" itself and a longer name that begins the same
        // way do not match.
        for (std::size_t i = 0; i < options.size(); ++i)
            if (options[i].missing.empty() && arg.rfind(names[i] + "=", 0) == 0)
            {
                problem = FormatTextId(IDS_CLI_TAKES_NO_VALUE, FromUtf8(names[i]));
                return false;
            }
    }

    // Help and errors are ours (in the program's language); CLI11 places the arguments: options
    // with their values (also as --option=value) and the plain arguments.
    CLI::App app("", "kordex-cli");
    // Without arguments this removes CLI11's built-in help option. Otherwise --help would end the
    // parsing with an exception and could not be registered as an ordinary flag below.
    app.set_help_flag();
    app.allow_extras(); // unknown options come back to us, to be told with a suggestion
    // Names without dashes are positional to CLI11, which fills them in the order they were added.
    // The pointers in this list and the next belong to the app and are valid only while it lives.
    std::vector<CLI::Option*> plain;
    for (std::size_t i = 0; i < plainCount; ++i)
        plain.push_back(app.add_option("plain" + std::to_string(i)));
    std::vector<CLI::Option*> added;
    // TakeAll keeps every value of a repeated option, as --set needs. For the others it leaves the
    // repetition to be found below and told in the program's language, where CLI11's default would
    // throw its own error.
    for (const CommandLineOption& o : options)
        added.push_back(o.missing.empty()
                            ? app.add_flag(o.names)
                            : app.add_option(o.names)->multi_option_policy(CLI::MultiOptionPolicy::TakeAll));

    // CLI11 takes the arguments last first.
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    try
    {
        app.parse(reversed);
    }
    catch (const CLI::ParseError& e)
    {
        // The one error left to CLI11 is an option whose value is missing ("--port: 1 required
        // TEXT missing"); it names the option first.
        const std::string what = e.what();
        // The index that matches the start of the message leads to the sentence prepared for that
        // option, so "--port" at the end of a call is answered with the text about the port name.
        for (std::size_t i = 0; i < options.size(); ++i)
            if (!options[i].missing.empty() && what.rfind(names[i] + ":", 0) == 0)
            {
                problem = options[i].missing;
                return false;
            }
        // Any other parse error is shown in CLI11's own wording inside the program's sentence.
        problem = FormatTextId(IDS_CLI_BAD_CALL, FromUtf8(what));
        return false;
    }

    std::vector<std::string> extras = app.remaining();
    // CLI11 hands back the "--" that ends the options (after which a file may begin with '-').
    if (const auto end = std::find(extras.begin(), extras.end(), "--"); end != extras.end())
        extras.erase(end);
    if (!extras.empty())
    {
        const std::string& arg = extras.front();
        // A lone "-" counts as a plain argument. For "--prot=COM3" the part from the equals sign
        // is cut off, so that the suggestion is sought for "--prot" and the value does not spoil
        // the comparison. Only the first leftover word is told.
        if (arg.size() > 1 && arg[0] == '-')
        {
            const std::string name = arg.substr(0, arg.find('='));
            found.unknown = name;
            problem = FormatTextId(IDS_CLI_UNKNOWN_OPTION, FromUtf8(name)) + Hint(ClosestName(name, names));
        }
        else
            problem = ExtraArgument(arg);
        return false;
    }

    // Arguments that were not given are skipped, so the list can be shorter than plainCount but
    // not longer; a further plain argument has already been refused as a leftover.
    for (CLI::Option* p : plain)
        if (p->count() > 0)
            found.plain.push_back(p->as<std::string>());
    for (std::size_t i = 0; i < options.size(); ++i)
    {
        if (options[i].missing.empty())
        {
            // A flag has no value to pass on, so its count is turned into that many empty strings:
            // the list is empty exactly when the flag was not given.
            found.values[i].assign(added[i]->count(), std::string());
            continue;
        }
        // In "--port --json" the port receives the value "--json"; this is told as a missing port
        // name. An empty value, as in --reason "", is treated the same way.
        const std::vector<std::string>& given = added[i]->results();
        // CLI11 gives an option that needs a value the next argument, even another option.
        for (const std::string& value : given)
            if (value.empty() || value == "-h" || std::find(names.begin(), names.end(), value) != names.end())
            {
                problem = options[i].missing;
                return false;
            }
        // A second value is refused even when it equals the first, because choosing one silently
        // could address another instrument than the user meant. Repeatable options keep all values
        // in the order given.
        if (given.size() > 1 && !options[i].many)
        {
            problem = FormatTextId(IDS_CLI_GIVEN_TWICE, FromUtf8(names[i]));
            return false;
        }
        found.values[i] = given;
    }
    return true;
}

bool ParseCliCommandLine(const std::vector<std::string>& args, CliOptions& o, std::wstring& problem)
{
    // Starts from the defaults, so nothing of an earlier call survives. The 3 below must equal the
    // number of pointers in the plain array, since the loop that copies the arguments has no
    // bounds check of its own.
    o = CliOptions();
    CommandLineValues found;
    if (!ReadCommandLine(args, MainOptions(), 3, found, problem))
        return false;
    std::string* plain[] = {&o.command, &o.file, &o.record};
    for (std::size_t i = 0; i < found.plain.size(); ++i)
        *plain[i] = found.plain[i];
    // MainOptions lists the value options first, so flag i has its values at this offset plus i:
    // --demo at 10 and --help at 19.
    const std::size_t flags = std::size(kValueOptions);
    for (std::size_t i = 0; i < std::size(kFlags); ++i)
        if (!found.values[flags + i].empty())
        {
            // --help replaces whatever command was given, so "read --help" becomes the command
            // "help" and is not checked as a read.
            if (kFlags[i].m_field != nullptr)
                o.*kFlags[i].m_field = true;
            else
                o.command = "help";
        }
    for (std::size_t i = 0; i < std::size(kValueOptions); ++i)
    {
        const ValueOption& v = kValueOptions[i];
        const std::vector<std::string>& given = found.values[i];
        // Only --set has no field and takes its whole list. For the others ReadCommandLine has
        // ensured at most one value, and an option that was not given leaves its field empty.
        if (v.m_field == nullptr)
            o.sets = given;
        else if (!given.empty())
            o.*v.m_field = given.front();
    }

    // Help, version and a call with no words at all succeed unchecked, so a caller must be ready
    // for an empty command after true. With words but no command, as in "--demo", the checks below
    // answer that the command is missing. Unknown options were refused earlier, even beside
    // --help.
    if (o.command == "help" || o.version || (o.command.empty() && args.empty()))
        return true;
    // A laboratory may demand a reason for every write from the environment, for all its users.
    if (const char* required = std::getenv("KORDEX_REQUIRE_REASON"); required && std::string(required) == "1")
        o.requireReason = true;
    // The ports command works without an instrument and would fail the demand for --port or --demo
    // in CheckCall, so only a further plain argument is tested for it. An empty problem text means
    // success, which is why each check returns an empty string when it finds nothing.
    problem = o.command != "ports" ? CheckCall(o) : o.file.empty() ? std::wstring() : ExtraArgument(o.file);
    return problem.empty();
}
