// kordex-sim's command line: both value forms, order kept, help in groups, the version, and the
// suggestion after a mistyped option.
#include "sim/SimCommandLine.h"

#include <gtest/gtest.h>

namespace
{
using Settings = std::vector<std::pair<std::string, std::string>>;

// The same six options are parsed twice, once as separate words and once joined with "=". The two
// file options land in members of their own, so m_settings holds the other four pairs, their names
// without dashes. A value such as "0,1" stays one string here.
TEST(SimOptions, EqualsFormAndSpaceFormAreTheSame)
{
    SimCommandLine spaced;
    SimCommandLine joined;
    std::string error;
    ASSERT_TRUE(ParseSimCommandLine({"--instrument", "x.json", "--drop", "0.25", "--collide", "0,1", "--burst-at",
                                     "5,6", "--heartbeat-kinds", "light", "--log", "a.log"},
                                    spaced, error))
        << error;
    ASSERT_TRUE(ParseSimCommandLine({"--instrument=x.json", "--drop=0.25", "--collide=0,1", "--burst-at=5,6",
                                     "--heartbeat-kinds=light", "--log=a.log"},
                                    joined, error))
        << error;
    EXPECT_EQ(joined.m_strInstrument, "x.json");
    EXPECT_EQ(joined.m_strLog, "a.log");
    EXPECT_EQ(joined.m_settings, spaced.m_settings);
    EXPECT_EQ(joined.m_settings, (Settings{{"drop", "0.25"}, {"collide", "0,1"}, {"burst-at", "5,6"},
                                           {"heartbeat-kinds", "light"}}));
}

TEST(SimOptions, SettingsKeepTheirCommandLineOrderAndRepeats)
{
    SimCommandLine cl;
    std::string error;
    ASSERT_TRUE(ParseSimCommandLine({"--no-pace", "--collide", "0,1", "--instrument", "x", "--pace", "--collide=1,2",
                                     "--no-pace"},
                                    cl, error))
        << error;
    // An option without a value is stored with an empty string. The list is no map: both --collide
    // pairs survive, and so does each change between pace and no-pace, so applying them in order
    // can let a later one win.
    EXPECT_EQ(cl.m_settings, (Settings{{"no-pace", ""}, {"collide", "0,1"}, {"pace", ""}, {"collide", "1,2"},
                                       {"no-pace", ""}}));
    SimConfig config;
    // The members are filled by position, so a new or moved member in the module type shifts what
    // these numbers mean.
    config.m_modules = {{"a", 1, 4, 0, 0, 0, 0, 0}, {"b", 2, 8, 0, 0, 0, 0, 1}, {"c", 3, 9, 0, 0, 0, 0, 2}};
    ASSERT_TRUE(ApplySimCommandLine(cl, config, error)) << error;
    EXPECT_FALSE(config.m_bPace); // the last word counts
    // Repeats of --collide add up, while those of --pace and --no-pace override each other.
    EXPECT_EQ(config.m_faults.m_collide.size(), 2u);
}

// The message is matched as a part of the error, so a row needs only the telling words. Rows that
// begin with a complete --instrument leave the later argument as the single mistake. --frobnicate
// resembles no option, so it gets the pointer to --help instead of a guess.
TEST(SimOptions, MistypedOptionsNameTheClosestOne)
{
    struct Case
    {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"--instrment", "x"}, "unknown option --instrment; did you mean --instrument?"},
        {{"--instrument", "x", "--drp", "0.1"}, "did you mean --drop?"},
        {{"--instrument", "x", "--heartbeat-kind=3"}, "did you mean --heartbeat-kinds?"},
        {{"--instrument", "x", "--silence-after-request", "3"}, "did you mean --silence-after-requests?"},
        {{"--instrument", "x", "--frobnicate"}, "unknown option --frobnicate (see --help)"},
        {{"--instrument", "x", "--pace=yes"}, "--pace takes no value"},
        {{"--instrument", "x", "--drop=2"}, "--drop: \"2\" is not a probability from 0 to 1"},
        {{"--instrument", "x", "loose"}, "unexpected argument \"loose\""},
        {{"--instrument="}, "--instrument: 1 required FILE missing"},
    };
    for (const Case& c : cases)
    {
        SimCommandLine cl;
        std::string error;
        EXPECT_FALSE(ParseSimCommandLine(c.args, cl, error)) << c.message;
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
    }
}

TEST(SimOptions, VersionAndGroupedHelp)
{
    SimCommandLine cl;
    std::string error;
    ASSERT_TRUE(ParseSimCommandLine({"--version"}, cl, error)) << error; // no --instrument needed
    EXPECT_TRUE(cl.m_bVersion);
    EXPECT_EQ(SimVersionText(), std::string("kordex-sim ") + KORDEX_TEST_VERSION + "\n");

    const std::string help = SimHelpText();
    std::size_t last = 0;
    for (const char* group : {"Files:", "Line (", "Bus:", "Faults of replies", "Bursts (", "Silence (", "PlugAndPlay:"})
    {
        // The newline in front ties the match to the start of a line, so the same word inside an
        // option's text is not taken for a heading.
        const std::size_t at = help.find(std::string("\n") + group);
        ASSERT_NE(at, std::string::npos) << group;
        EXPECT_GT(at, last) << group; // in this order
        last = at;
    }
    // Every option is in the help, each in its group.
    for (const char* option : {"--late-ms N", "--burst-at LIST", "--collide A,B", "--modules N", "--version"})
        EXPECT_NE(help.find(option), std::string::npos) << option;
    // The " N" keeps --burst-at from matching. A missing option gives npos, the largest value, and
    // fails this check; with the next one it places --burst between the two headings.
    EXPECT_LT(help.find("--burst N"), help.find("\nSilence ("));
    EXPECT_GT(help.find("--burst N"), help.find("\nBursts ("));
}
} // namespace
