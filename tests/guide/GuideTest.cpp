// The user's guide kept true: every message of the string table has its entry, quoting its text;
// every anchor the program opens is there; every command and option of kordex-cli's help is in the
// reference; and the built page opens in a browser with every picture and link whole and prints on A4.
#include "ScratchDir.h"
#include "platform/TextFormat.h"
#include "ui/HelpTopics.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

namespace
{
const std::string kSource = KORDEX_SOURCE_DIR;

// One row of the string table without its id, which is the key of the map.
struct TableText
{
    std::string name;
    std::string text;
};

// Reads rows of id, name and text parted by tabs. Lines of another shape are passed over, and if
// an id comes twice the later row wins.
std::map<unsigned, TableText> StringTable()
{
    std::map<unsigned, TableText> table;
    std::istringstream in(ReadFile(kSource + "/res/strings.txt"));
    std::string line;
    const std::regex row("^(\\d+)\\t(\\w+)\\t(.*)$");
    std::smatch m;
    while (std::getline(in, line))
        if (std::regex_match(line, m, row))
            table[static_cast<unsigned>(std::stoul(m[1]))] = {m[2], m[3]};
    return table;
}

// "<id> <name>" lines; # comments and blank lines aside.
std::map<unsigned, std::string> NotMessages()
{
    std::map<unsigned, std::string> ids;
    std::istringstream in(ReadFile(kSource + "/tests/guide/not-messages.txt"));
    std::string line;
    // Exactly one space parts id and name; blanks at the end of the line are allowed.
    const std::regex row("^(\\d+) (\\w+)\\s*$");
    std::smatch m;
    while (std::getline(in, line))
        if (std::regex_match(line, m, row))
            ids[static_cast<unsigned>(std::stoul(m[1]))] = m[2];
    return ids;
}

// The guide's Markdown, all parts in one text.
std::string GuideSource()
{
    std::string text;
    // The order of the files is unspecified, which does no harm as the callers only search the
    // text. The added newline keeps the end of one part from joining the start of the next.
    for (const auto& e : std::filesystem::directory_iterator(kSource + "/docs/guide"))
        if (e.path().extension() == ".md")
            text += ReadFile(e.path().string()) + "\n";
    return text;
}

// Collects the names without their braces: "{#msg-101}" gives "msg-101". More attributes may
// follow the name inside the braces.
std::set<std::string> Anchors(const std::string& guide)
{
    std::set<std::string> anchors;
    const std::regex anchor("\\{#([A-Za-z0-9_-]+)");
    for (auto it = std::sregex_iterator(guide.begin(), guide.end(), anchor); it != std::sregex_iterator(); ++it)
        anchors.insert((*it)[1]);
    return anchors;
}

// A message as its entry quotes it: every conversion (%s, %d, %06x...) as "…".
std::string Quoted(const std::string& text)
{
    // Takes flags, width, precision and length along with the letter: "Sent %d of %5.1f" becomes
    // "Sent … of …".
    return std::regex_replace(text, std::regex("%[-+ #0]*\\d*(\\.\\d+)?[lhz]*[a-zA-Z]"), "…");
}

// Runs the command through the shell and returns its standard output; errors are included only
// where the command redirects them. The exit status is not passed on, so callers judge by the
// text, which is empty if the command could not be started.
std::string Output(const std::string& command)
{
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r"))
    {
        char buf[4096];
        for (std::size_t n; (n = std::fread(buf, 1, sizeof(buf), p)) > 0;)
            out.append(buf, n);
        ::pclose(p);
    }
    return out;
}

// A plain search that minds case. An empty part is found in every text, so a message without text
// counts as quoted.
bool Has(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}
} // namespace

// Checks both directions: each id of the table needs an entry or a place in the list of
// exceptions, and each exception must still match the table.
TEST(Guide, EveryMessageOfTheStringTableHasItsEntry)
{
    const auto table = StringTable();
    const auto notMessages = NotMessages();
    const std::string guide = GuideSource();
    const auto anchors = Anchors(guide);
    // Without this a table that failed to load would leave the loop below nothing to check, and
    // the test could pass.
    ASSERT_GT(table.size(), 100u);

    // Gathered over the whole run, so that one failure lists all the ids concerned.
    std::string missing, unquoted, stale;
    for (const auto& [id, t] : table)
    {
        const bool bEntry = anchors.count("msg-" + std::to_string(id)) > 0;
        if (!bEntry && !notMessages.count(id))
            missing += "\n  " + std::to_string(id) + " " + t.name + " «" + t.text + "»";
        // An entry is checked for its quote even if the id is also listed as an exception.
        if (bEntry && !Has(guide, Quoted(t.text)))
            unquoted += "\n  " + std::to_string(id) + " " + t.name + ": «" + Quoted(t.text) + "»";
    }
    for (const auto& [id, name] : notMessages)
    {
        const auto it = table.find(id);
        // The name is compared too: if an id is given to another message, the old exception must
        // not silently excuse the new one.
        if (it == table.end() || it->second.name != name)
            stale += "\n  " + std::to_string(id) + " " + name;
    }
    EXPECT_TRUE(missing.empty())
        << "Messages without an entry in docs/guide/ (give each one under an anchor {#msg-<id>} in "
           "docs/guide/12-messages.md, or, if it is a label, heading or progress text, list it in "
           "tests/guide/not-messages.txt):" << missing;
    EXPECT_TRUE(unquoted.empty()) << "Entries that do not quote their message's text (conversions as …):" << unquoted;
    EXPECT_TRUE(stale.empty()) << "tests/guide/not-messages.txt names ids that the string table does not hold "
                                  "under that name:" << stale;
}

TEST(Guide, HoldsEveryAnchorTheProgramOpens)
{
    const auto anchors = Anchors(GuideSource());
    // The program holds its anchors as wide strings; they are turned into UTF-8 to compare with
    // those read from the files.
    for (const std::wstring& anchor : FixedHelpAnchors())
        EXPECT_TRUE(anchors.count(ToUtf8(anchor))) << ToUtf8(anchor);
}

TEST(Guide, ReferenceNamesEveryCommandAndOptionOfTheHelp)
{
    const std::string reference = ReadFile(kSource + "/docs/guide/11-cli.md");
    // Both help texts are joined, so the options of the inventory command are checked as well.
    const std::string help = Output(std::string(KORDEX_CLI_PROGRAM) + " --help 2>&1") +
                             Output(std::string(KORDEX_CLI_PROGRAM) + " inventory --help 2>&1");
    // Must stop the test here: without the heading, find below would return npos and substr would
    // throw.
    ASSERT_TRUE(Has(help, "Команды:")) << help;

    // The commands: the lines of "Команды:" up to the next blank line.
    std::set<std::string> commands;
    const std::string list = help.substr(help.find("Команды:"));
    std::istringstream in(list.substr(0, list.find("\n\n")));
    std::string line;
    // Two spaces, a lower-case word, then two more spaces. Lines indented further, such as
    // continued descriptions, do not match.
    const std::regex command("^  ([a-z]+)  ");
    std::smatch m;
    while (std::getline(in, line))
        if (std::regex_search(line, m, command))
            commands.insert(m[1]);
    // A lower bound, so that a changed help layout which the pattern no longer matches fails
    // instead of checking nothing.
    EXPECT_GE(commands.size(), 9u) << list;
    for (const std::string& c : commands)
        EXPECT_TRUE(Has(reference, "{#cli-" + c + "}")) << "command " << c << " has no section {#cli-" << c << "}";

    std::set<std::string> options;
    // The character before an option must be a blank, bracket, comma or bar, so the hyphen in
    // "read-only" starts none. "[-v|--verbose]" gives "-v" and "--verbose"; the second group
    // leaves the leading character out.
    const std::regex option("(^|[\\s\\[(,|])(--[a-z][a-z-]*|-[a-z])\\b");
    for (auto it = std::sregex_iterator(help.begin(), help.end(), option); it != std::sregex_iterator(); ++it)
        options.insert((*it)[2]);
    EXPECT_GE(options.size(), 20u);
    // The option must open a code span and be followed by its end or a space, as in `--port` or
    // `--port N`. A longer `--port-name` therefore does not count for "--port".
    for (const std::string& o : options)
        EXPECT_TRUE(Has(reference, "`" + o + "`") || Has(reference, "`" + o + " ")) << "option " << o;

    EXPECT_TRUE(Has(help, "kordex-guide.html")) << "the help ends with where the guide is";
}

TEST(Guide, OpensInABrowserWholeAndPrintsOnA4)
{
    const std::string guide = KORDEX_GUIDE_HTML;
    ASSERT_TRUE(std::filesystem::exists(guide)) << guide;
    const char* chromium = "/usr/bin/chromium";
    // Only a missing browser skips the test; a missing page has already failed above.
    if (!std::filesystem::exists(chromium))
        GTEST_SKIP() << "Chromium is not installed (Debian package chromium): the guide's page is not checked";
    ScratchDir dir;
    // The timeout ends a browser that hangs, and the profile in the scratch directory keeps the
    // user's own out of it. Both runs below use this command.
    const std::string browser = std::string("timeout 180 ") + chromium +
                                " --headless --no-sandbox --disable-gpu --no-first-run --disable-background-networking"
                                " --disable-component-update --disable-sync --user-data-dir=" + dir.File("profile");

    // The page in a frame of the checker (file pages may read each other with the flag).
    const std::string dom = Output(browser + " --allow-file-access-from-files --virtual-time-budget=15000 --dump-dom 'file://" +
                                kSource + "/tests/guide/check.html?guide=file://" + guide + "' 2>" + dir.File("check.log"));
    std::smatch m;
    // The checker's verdict is the text of the element "result". If it is absent, the page and the
    // browser's log are shown instead.
    ASSERT_TRUE(std::regex_search(dom, m, std::regex("<pre id=\"result\">([^<]*)</pre>"))) << dom << ReadFile(dir.File("check.log"));
    const std::string result = m[1];
    // Searching backwards from position 0 tests only the start of the text.
    EXPECT_EQ(result.rfind("OK ", 0), 0u) << result;
    std::cout << "[ guide    ] " << result << "\n";

    const std::string pdf = dir.File("guide.pdf");
    // A timeout fails here too, as it gives a non-zero status.
    ASSERT_EQ(std::system((browser + " --no-pdf-header-footer --print-to-pdf=" + pdf + " 'file://" + guide + "' >" +
                           dir.File("print.log") + " 2>&1").c_str()), 0)
        << ReadFile(dir.File("print.log"));
    const std::string info = Output("pdfinfo " + pdf + " 2>&1");
    // If pdfinfo cannot be run, the shell's own message lands in this text and is shown with the
    // failure.
    ASSERT_TRUE(std::regex_search(info, m, std::regex("Pages:\\s+(\\d+)"))) << info;
    const int pages = std::stoi(m[1]);
    std::cout << "[ guide    ] printed on " << pages << " A4 pages\n";
    RecordProperty("pages", pages);
    EXPECT_TRUE(Has(info, "(A4)")) << info;
    EXPECT_GT(pages, 10) << "every chapter starts a page";
    // The lone hyphen sends the text to standard output. Finding the headings shows that the PDF's
    // Cyrillic text can be extracted as letters, not merely drawn.
    const std::string text = Output("pdftotext -layout " + pdf + " - 2>&1");
    for (const char* part : {"Руководство пользователя Kordex", "Сообщения программы", "kordex-cli: команда за командой"})
        EXPECT_TRUE(Has(text, part)) << part;
}
