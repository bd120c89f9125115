// What the main window keeps between runs: saved column widths used only when they are whole and
// sensible, and a saved place pulled back onto a monitor.
#include "ui/WindowSettings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST(WindowSettings, ColumnWidthsAreUsedOnlyWhenWhole)
{
    const std::vector<int> widths = {70, 70, 70, 80, 80, 90, 65, 65, 120, 120, 150};
    EXPECT_EQ(FormatColumnWidths(widths), L"70,70,70,80,80,90,65,65,120,120,150");
    EXPECT_EQ(ParseColumnWidths(FormatColumnWidths(widths), widths.size()), widths);
    EXPECT_EQ(ParseColumnWidths(L"0,2000", 2), (std::vector<int>{0, 2000}));
    struct Bad
    {
        const char* name;
        const wchar_t* text;
    };
    const Bad bad[] = {
        {"empty", L""},           {"too few", L"70,70"},          {"a word", L"70,abc,70"},
        {"negative", L"70,-5,70"}, {"too wide", L"70,2001,70"},    {"empty field", L"70,,70"},
        {"trailing comma", L"70,70,70,"}, {"spaces", L"70, 70,70"}, {"huge", L"70,99999999999,70"},
    };
    for (const Bad& b : bad)
    {
        SCOPED_TRACE(b.name);
        EXPECT_TRUE(ParseColumnWidths(b.text, 3).empty());
    }
}

TEST(WindowSettings, APlaceOffEveryMonitorIsPulledBack)
{
    const PlaceRect work = {0, 0, 1920, 1160};
    struct Case
    {
        const char* name;
        PlaceRect place;
        PlaceRect pulled;
    };
    const Case cases[] = {
        {"inside stays", {100, 100, 900, 500}, {100, 100, 900, 500}},
        {"far right", {30000, 200, 30800, 600}, {1120, 200, 1920, 600}},
        {"above and left", {-5000, -900, -4200, -500}, {0, 0, 800, 400}},
        {"larger than the screen", {-10, -10, 2500, 1500}, {0, 0, 1920, 1160}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PullInto(c.place, work), c.pulled);
    }
    EXPECT_TRUE(PlaceUsable({0, 0, 1000, 400}, 1000, 380, 2000, 2000));
    EXPECT_FALSE(PlaceUsable({0, 0, 999, 400}, 1000, 380, 2000, 2000));
    EXPECT_FALSE(PlaceUsable({0, 0, 1000, 2001}, 1000, 380, 2000, 2000));
    EXPECT_FALSE(PlaceUsable({500, 0, 100, 400}, 0, 0, 2000, 2000)); // upside down
}

// The engineer's name is kept only when it is another than the system's user, whom the record
// names anyway; the blanks a user types around it count for nothing.
TEST(WindowSettings, EngineerIsKeptOnlyWhenItIsNotTheSystemsUser)
{
    const struct
    {
        const wchar_t* typed;
        const wchar_t* system;
        const wchar_t* kept;
    } cases[] = {
        {L"Петров П. П.", L"Иванов И. И.", L"Петров П. П."},
        {L"  Петров П. П.\t", L"Иванов И. И.", L"Петров П. П."},
        {L"Иванов И. И.", L"Иванов И. И.", L""},
        {L" Иванов И. И. ", L"Иванов И. И.", L""},
        {L"", L"Иванов И. И.", L""},
        {L" \r\n ", L"Иванов И. И.", L""},
        {L"ivanov", L"", L"ivanov"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(EngineerToKeep(c.typed, c.system), c.kept) << testing::PrintToString(std::wstring(c.typed));
    EXPECT_EQ(TrimmedText(L"\t причина \n"), L"причина");
    EXPECT_EQ(TrimmedText(L"a  b"), L"a  b");
}

// Either the user's setting or the laboratory's policy asks for a reason; only the value 1 does.
TEST(WindowSettings, AReasonIsRequiredByEitherSettingOfOne)
{
    const struct
    {
        int user, policy;
        bool required;
    } cases[] = {{0, 0, false}, {1, 0, true}, {0, 1, true}, {1, 1, true}, {2, 0, false}, {-1, 7, false}};
    for (const auto& c : cases)
        EXPECT_EQ(ReasonRequired(c.user, c.policy), c.required) << c.user << " " << c.policy;
}

// The servers used are offered again, most recent first: only names that connect as kordex-cli's
// tcp:// does, each once, a few at most; whatever else a saved text holds is dropped.
TEST(WindowSettings, NetworkPortsReadBackAsValidNamesOnce)
{
    struct Case
    {
        const char* name;
        const wchar_t* text;
        std::vector<std::wstring> ports;
    };
    const Case cases[] = {
        {"empty", L"", {}},
        {"one", L"tcp://10.0.5.21:4001", {L"tcp://10.0.5.21:4001"}},
        {"order kept", L"tcp://b:2;tcp://a:1;tcp://[fd00::20]:4001", {L"tcp://b:2", L"tcp://a:1", L"tcp://[fd00::20]:4001"}},
        {"bad ones dropped",
         L"COM5;tcp://a:0;tcp://a:65536;tcp://:1;tcp://fd00::20:1;;tcp://ok:65535;tcp://a:1x;http://a:1",
         {L"tcp://ok:65535"}},
        {"a repeat, also in other case, dropped", L"tcp://Lab:4001;tcp://lab:4001;tcp://x:1;tcp://LAB:4001",
         {L"tcp://Lab:4001", L"tcp://x:1"}},
        {"at most eight", L"tcp://a:1;tcp://a:2;tcp://a:3;tcp://a:4;tcp://a:5;tcp://a:6;tcp://a:7;tcp://a:8;tcp://a:9",
         {L"tcp://a:1", L"tcp://a:2", L"tcp://a:3", L"tcp://a:4", L"tcp://a:5", L"tcp://a:6", L"tcp://a:7", L"tcp://a:8"}},
        {"bad ones do not take a place", L"x;x;x;x;x;x;x;x;tcp://a:1", {L"tcp://a:1"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ParseNetPorts(c.text), c.ports);
        // What is written reads back as it was.
        EXPECT_EQ(ParseNetPorts(FormatNetPorts(c.ports)), c.ports);
    }
    EXPECT_EQ(FormatNetPorts({L"tcp://b:2", L"tcp://a:1"}), L"tcp://b:2;tcp://a:1");
    // A name that would not read back is not written: it would split into others.
    EXPECT_EQ(FormatNetPorts({L"tcp://a;b:1", L"nonsense", L"tcp://c:3"}), L"tcp://c:3");
}

TEST(WindowSettings, TheNetworkPortUsedLastComesFirst)
{
    const std::vector<std::wstring> three = {L"tcp://a:1", L"tcp://b:2", L"tcp://c:3"};
    EXPECT_EQ(RememberNetPort({}, L"tcp://a:1"), std::vector<std::wstring>{L"tcp://a:1"});
    EXPECT_EQ(RememberNetPort(three, L"tcp://d:4"), (std::vector<std::wstring>{L"tcp://d:4", L"tcp://a:1", L"tcp://b:2", L"tcp://c:3"}));
    // One already listed moves to the top, its old place goes (in any case of its letters).
    EXPECT_EQ(RememberNetPort(three, L"tcp://c:3"), (std::vector<std::wstring>{L"tcp://c:3", L"tcp://a:1", L"tcp://b:2"}));
    EXPECT_EQ(RememberNetPort(three, L"tcp://B:2"), (std::vector<std::wstring>{L"tcp://B:2", L"tcp://a:1", L"tcp://c:3"}));
    // The oldest goes when the list is full.
    std::vector<std::wstring> full;
    for (int i = 1; i <= 8; ++i)
        full.push_back(L"tcp://h:" + std::to_wstring(i));
    const std::vector<std::wstring> after = RememberNetPort(full, L"tcp://new:9");
    ASSERT_EQ(after.size(), NET_PORTS_KEPT);
    EXPECT_EQ(after.front(), L"tcp://new:9");
    EXPECT_EQ(after.back(), L"tcp://h:7");
    // A name that is no network port is not remembered.
    EXPECT_EQ(RememberNetPort(three, L"COM5"), three);
}
