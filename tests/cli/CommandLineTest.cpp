// kordex-cli's command line: both value forms, the calls it refuses and in which words, and a help
// that names every option the parser knows.
#include "cli/CommandLine.h"
#include "platform/TextFormat.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

namespace
{
// Puts a call on one line for SCOPED_TRACE, so that a failing row of a table can be recognised.
std::string Joined(const std::vector<std::string>& args)
{
    std::string s;
    for (const std::string& a : args)
        s += a + " ";
    return s;
}

// Options may stand before or after the command, as write does in the two calls. In the joined
// form the name ends at the first equals sign, so --set=200001=05 has the value 200001=05.
TEST(CliCommandLine, EqualsFormAndSpaceFormAreTheSame)
{
    CliOptions spaced;
    CliOptions joined;
    // Receives the sentence that explains a refusal. It is wide text, so it is turned into UTF-8
    // for the failure messages.
    std::wstring problem;
    ASSERT_TRUE(ParseCliCommandLine({"write", "--port", "tcp://lab:4001", "--set", "200001=05", "--set", "200002=06",
                                     "--backup", "b.json", "--log", "s.log", "--csv", "--force", "--trace"},
                                    spaced, problem))
        << ToUtf8(problem);
    ASSERT_TRUE(ParseCliCommandLine({"--port=tcp://lab:4001", "--set=200001=05", "write", "--set=200002=06",
                                     "--backup=b.json", "--log=s.log", "--csv", "--force", "--trace"},
                                    joined, problem))
        << ToUtf8(problem);
    for (const CliOptions* o : {&spaced, &joined})
    {
        EXPECT_EQ(o->command, "write");
        EXPECT_EQ(o->port, "tcp://lab:4001");
        // Repeated --set options add up and keep their order, whereas a repeated --port is
        // refused.
        EXPECT_EQ(o->sets, (std::vector<std::string>{"200001=05", "200002=06"}));
        EXPECT_EQ(o->backup, "b.json");
        EXPECT_EQ(o->log, "s.log");
        EXPECT_TRUE(o->csv && o->force && o->trace);
        // The write member stands for the --write option of pnp, so it stays false although the
        // command is write.
        EXPECT_FALSE(o->demo || o->json || o->write || o->version);
    }

    CliOptions restore;
    // After a bare -- the arguments are no longer options. Without it a name that starts with a
    // hyphen would be refused as an unknown option, as -x is below.
    ASSERT_TRUE(ParseCliCommandLine({"restore", "--demo", "--", "-odd name.json"}, restore, problem))
        << ToUtf8(problem);
    EXPECT_EQ(restore.file, "-odd name.json");
}

// Covers where the free arguments of history, report and compare end up. The first one goes to
// file, even when it is the word show; the identifier after show goes to record. For report the
// identifier is therefore in file, and record stays empty.
TEST(CliCommandLine, TheRecordsCommandsTakeTheirArguments)
{
    struct Case
    {
        std::vector<std::string> args;
        // The rows fill these by position, so a new member has to go into the rows at the same
        // place.
        std::string command, file, record, output, records;
        bool verify;
    } cases[] = {
        {{"history"}, "history", "", "", "", "", false},
        {{"history", "--verify", "--records", "/r"}, "history", "", "", "", "/r", true},
        {{"history", "show", "00a001-000002", "--json"}, "history", "show", "00a001-000002", "", "", false},
        {{"report", "00a001-000002", "-o", "a.html"}, "report", "00a001-000002", "", "a.html", "", false},
        {{"report", "--output=a.html", "r.json"}, "report", "r.json", "", "a.html", "", false},
        {{"compare", "b.json", "--demo", "--records", "r"}, "compare", "b.json", "", "", "r", false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(Joined(c.args));
        CliOptions o;
        std::wstring problem;
        ASSERT_TRUE(ParseCliCommandLine(c.args, o, problem)) << ToUtf8(problem);
        EXPECT_EQ(o.command, c.command);
        EXPECT_EQ(o.file, c.file);
        EXPECT_EQ(o.record, c.record);
        EXPECT_EQ(o.output, c.output);
        EXPECT_EQ(o.records, c.records);
        EXPECT_EQ(o.verify, c.verify);
    }
    // The requirement for a reason is met here by --reason; the same call without it is refused in
    // the next test. The value 1=2 passes because the parser does not check serials and addresses:
    // CliTest.cpp gets code 6, not 1, for --set nonsense.
    CliOptions o;
    std::wstring problem;
    ASSERT_TRUE(ParseCliCommandLine({"write", "--demo", "--set", "1=2", "--reason", "калибровка", "--engineer", "Иванов",
                                     "--require-reason"},
                                    o, problem))
        << ToUtf8(problem);
    EXPECT_EQ(o.reason, "калибровка");
    EXPECT_EQ(o.engineer, "Иванов");
    EXPECT_TRUE(o.requireReason);
}

// A misspelt option or command gets a suggestion when a known one is close: --prot leads to
// --port, --jsn to --json and raed to read, while frobnicate gets none. A value counts as missing
// when it is empty, as in --port=, or when the next argument is an option, as in --port --demo. A
// plain switch refuses a value, even in --json=false.
TEST(CliCommandLine, BadCallsAreToldInOneSentence)
{
    // Many rows hold options that are valid alone but not with their command. pnp counts as a
    // writing command only together with --write, so --force, --engineer and --records are refused
    // without it. The meaning of --instrument also depends on the command: a file for read with
    // --demo, but a hexadecimal serial number of the central unit for history, which is why xyz is
    // refused there.
    struct Case
    {
        std::vector<std::string> args;
        // The complete sentence, full stop included. It is compared exactly, so a change of
        // wording in the parser has to be repeated here.
        const wchar_t* problem;
    } cases[] = {
        {{"read", "--demo", "--prot", "x"}, L"Неизвестный параметр: --prot. Может быть, --port?"},
        {{"pnp", "--demo", "--wirte"}, L"Неизвестный параметр: --wirte. Может быть, --write?"},
        {{"read", "--demo", "--jsn=1"}, L"Неизвестный параметр: --jsn. Может быть, --json?"},
        {{"read", "--demo", "--frobnicate"}, L"Неизвестный параметр: --frobnicate."},
        {{"read", "--demo", "-x"}, L"Неизвестный параметр: -x."},
        {{"raed", "--demo"}, L"Неизвестная команда: raed. Может быть, read?"},
        {{"frobnicate", "--demo"}, L"Неизвестная команда: frobnicate."},
        {{"--demo"}, L"Не указана команда."},
        {{"read", "--demo", "extra"}, L"Лишний аргумент: extra."},
        {{"restore", "a.json", "b.json", "--demo"}, L"Лишний аргумент: b.json."},
        {{"ports", "COM1"}, L"Лишний аргумент: COM1."},
        {{"read", "--port"}, L"После --port нужно имя порта."},
        {{"read", "--port="}, L"После --port нужно имя порта."},
        {{"read", "--port", "--demo"}, L"После --port нужно имя порта."},
        {{"read", "--demo", "--instrument"}, L"После --instrument нужен файл."},
        {{"read", "--demo", "--log="}, L"После --log нужен файл."},
        {{"pnp", "--demo", "--write", "--backup"}, L"После --backup нужен файл."},
        {{"write", "--demo", "--set"}, L"После --set нужно СЕРИЙНЫЙ=АДРЕС."},
        {{"read", "--port", "a", "--port=b"}, L"--port указан дважды."},
        {{"read", "--demo", "--json=false"}, L"--json не принимает значения."},
        {{"read"}, L"Укажите либо --port УСТРОЙСТВО, либо --demo."},
        {{"read", "--demo", "--port", "COM1"}, L"Укажите либо --port УСТРОЙСТВО, либо --demo."},
        {{"read", "--port", "COM1", "--instrument", "i.json"}, L"--instrument действует только вместе с --demo."},
        {{"read", "--demo", "--write"}, L"--write действует только с командой pnp."},
        {{"pnp", "--demo", "--set", "1=2"}, L"--set действует только с командой write."},
        {{"write", "--demo"}, L"Для write нужен хотя бы один --set СЕРИЙНЫЙ=АДРЕС."},
        {{"restore", "--demo"},
         L"Для restore нужен файл резервной копии: kordex-cli restore ФАЙЛ --port УСТРОЙСТВО."},
        {{"pnp", "--demo", "--force"}, L"--force действует только с командами записи: pnp --write, write, restore."},
        {{"read", "--demo", "--backup", "b.json"},
         L"--backup действует только с командами записи: pnp --write, write, restore."},
        {{"read", "--demo", "--json", "--csv"}, L"Укажите либо --json, либо --csv."},
        // The service records.
        {{"read", "--demo", "--reason", "x"},
         L"--reason и --engineer действуют только с командами записи: pnp --write, write, restore."},
        {{"pnp", "--demo", "--engineer", "x"},
         L"--reason и --engineer действуют только с командами записи: pnp --write, write, restore."},
        {{"pnp", "--demo", "--records", "r"},
         L"--records действует с командами, которые пишут или читают записи обслуживания."},
        {{"write", "--demo", "--set", "1=2", "--require-reason"},
         L"Нужна причина работы: укажите --reason ТЕКСТ (причина обязательна: --require-reason или "
         L"KORDEX_REQUIRE_REASON=1). В прибор ничего не записано."},
        {{"pnp", "--demo", "--write", "--reason"}, L"После --reason нужен текст причины."},
        {{"history", "--port", "COM1"}, L"Командам history и report прибор не нужен: уберите --port и --demo."},
        {{"history", "list"}, L"Лишний аргумент: list. Может быть, history show list?"},
        {{"history", "show"}, L"Для history show нужна запись: kordex-cli history show ЗАПИСЬ."},
        {{"history", "show", "a", "--verify"}, L"--verify действует только с командой history."},
        {{"history", "--instrument", "xyz"},
         L"После --instrument нужен серийный номер центрального блока (шестнадцатеричный)."},
        {{"history", "--verify", "--csv"}, L"--csv действует только со списком записей (history)."},
        {{"history", "--write"},
         L"Командам history и report нужны только записи: параметры работы с прибором здесь не действуют."},
        {{"report", "r1"}, L"Для report нужен файл отчёта: -o ФАЙЛ.html."},
        {{"report", "-o", "a.html"}, L"Для report нужна запись: kordex-cli report ЗАПИСЬ -o ФАЙЛ.html."},
        {{"report", "r1", "r2", "-o", "a.html"}, L"Лишний аргумент: r2."},
        {{"read", "--demo", "--verify"}, L"--verify действует только с командой history."},
        {{"read", "--demo", "-o", "a.html"}, L"-o действует только с командой report."},
        {{"compare", "--demo"}, L"Для compare нужен файл: запись обслуживания или резервная копия."},
        {{"compare", "f.json"}, L"Укажите либо --port УСТРОЙСТВО, либо --demo."},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(Joined(c.args));
        // New for each row, so that a port or a sentence left from the previous call cannot affect
        // this one.
        CliOptions o;
        std::wstring problem;
        EXPECT_FALSE(ParseCliCommandLine(c.args, o, problem));
        // Compared as UTF-8 because GoogleTest prints Cyrillic in wide strings as escape codes,
        // which would make a failure hard to read.
        EXPECT_EQ(ToUtf8(problem), ToUtf8(c.problem));
    }
}

// An empty call is accepted with an empty command, while --demo alone is refused for lacking one.
// A request for help wins over the command beside it: read -h becomes help and needs neither
// --port nor --demo.
TEST(CliCommandLine, HelpVersionAndPortsNeedNothingElse)
{
    struct Case
    {
        std::vector<std::string> args;
        const char* command;
        // Tells --version from an empty call, as both leave the command empty.
        bool version;
    } cases[] = {
        {{}, "", false},
        {{"--help"}, "help", false},
        {{"read", "-h"}, "help", false},
        {{"help"}, "help", false},
        {{"--version"}, "", true},
        {{"ports"}, "ports", false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(Joined(c.args));
        CliOptions o;
        std::wstring problem;
        EXPECT_TRUE(ParseCliCommandLine(c.args, o, problem)) << ToUtf8(problem);
        EXPECT_EQ(o.command, c.command);
        EXPECT_EQ(o.version, c.version);
    }
    // The same text, with its line end, that CliTest.cpp expects from the program itself.
    EXPECT_EQ(CliVersionText(), std::string("kordex-cli ") + KORDEX_VERSION + "\n");
}

// The help is written by hand (in Russian, in groups); it must describe the options the parser has.
TEST(CliCommandLine, HelpDescribesExactlyTheOptionsTheParserKnows)
{
    // The option names are cut out of the help text and compared with the parser's own list, so an
    // option added to just one of them fails the test.
    const std::string help = CliHelpText();
    std::vector<std::string> described; // the options at the head of a help line, "  --port ..."
    std::istringstream lines(help);
    for (std::string line; std::getline(lines, line);)
    {
        // Where the name starts: 2 in a line that opens with "  --port", 6 in one that opens with
        // "  -h, --help". It is used only if one of the two prefixes below matches, and both
        // contain the hyphens, so it is then a valid position. The name runs to the next space or
        // equals sign, or to the end of the line if there is neither.
        const std::size_t at = line.find("--");
        if (line.rfind("  --", 0) == 0 || line.rfind("  -h, --", 0) == 0)
            described.push_back(line.substr(at, line.find_first_of(" =", at) - at));
    }
    std::vector<std::string> known = CliOptionNames();
    // Sorting both lists takes the order of the help's groups out of the comparison. Duplicates
    // still count, so an option that heads two help lines fails.
    std::sort(described.begin(), described.end());
    std::sort(known.begin(), known.end());
    EXPECT_EQ(described, known);
    // The line breaks on both sides make sure the heading has a line to itself and is not just
    // words within a sentence.
    for (const char* group : {"Параметры подключения:", "Параметры изменения и записи:", "Параметры вывода:",
                              "Справка:", "Коды завершения:"})
        EXPECT_NE(help.find(std::string("\n") + group + "\n"), std::string::npos) << group;
}
} // namespace
