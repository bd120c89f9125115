// The one list of settings: each setting that the instrument file names lands in the same member,
// with the same value, whether it comes from the file or from the command line.
#include "sim/SimCommandLine.h"
#include "sim/SimSettings.h"

#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <variant>

namespace
{
// Two modules (for --collide), a late delay and a burst size (so that late replies and burst times
// pass the checks).
const std::string kBase = R"("modules": [{"serial": 1, "address": 4}, {"serial": 2, "address": 8}])";
const std::string kBaseFaults = R"("late_ms": 5, "burst_frames": 1)";

// A value that is not the default, as the command line and as the file write it.
struct Sample
{
    const char* m_cli;
    const char* m_json;
};

Sample SampleOf(const SimSetting& s)
{
    switch (s.m_kind)
    {
    case SimValueKind::Flag: return {"", "true"};
    case SimValueKind::Count: return {"7", "7"};
    case SimValueKind::Probability: return {"0.25", "0.25"};
    case SimValueKind::Kinds: return {"3,1", "[3, 1]"};
    case SimValueKind::Pair: return {"1,0", "[[1, 0]]"};
    case SimValueKind::Times: return {"5,9", "[5, 9]"};
    }
    return {};
}

bool FaultsMember(const SimSetting& s)
{
    return std::visit(SimOverloaded{[](auto SimConfig::*) { return false; }, [](auto SimFaults::*) { return true; }},
                      s.m_field);
}

template <typename T>
bool Equal(const T& a, const T& b)
{
    if constexpr (std::is_same_v<T, SimFaultRate>)
        return a.m_dProbability == b.m_dProbability && a.m_nEvery == b.m_nEvery;
    else if constexpr (std::is_same_v<T, std::vector<SimModule>>)
        return false; // the module list, which no key of the file sets as a setting
    else
        return a == b;
}

// The entry of the file that gives `s` its sample value: its own key, or for an "-every" option the
// "every" of its fault's key. Empty when the file has none.
std::string FileEntry(const SimSetting& s)
{
    if (s.m_jsonKey)
        return std::string("\"") + s.m_jsonKey + "\": " + SampleOf(s).m_json;
    if (!std::holds_alternative<SimFaultRate SimFaults::*>(s.m_field))
        return {};
    for (const SimSetting& other : SimSettings())
        if (other.m_jsonKey && other.m_field == s.m_field)
            return std::string("\"") + other.m_jsonKey + "\": {\"every\": " + SampleOf(s).m_json + "}";
    return {};
}

SimConfig Parsed(const std::string& text)
{
    SimConfig config;
    std::string error;
    EXPECT_TRUE(ParseSimConfig(text, "file", config, error)) << text << ": " << error;
    return config;
}

TEST(SimSettings, FileAndCommandLineSetTheSameMember)
{
    int checked = 0;
    for (const SimSetting& s : SimSettings())
    {
        const std::string entry = FileEntry(s);
        if (entry.empty())
            continue;
        const std::string file =
            FaultsMember(s) ? "{" + kBase + ", \"faults\": {" + kBaseFaults + ", " + entry + "}}"
                            : "{" + kBase + ", " + entry + ", \"faults\": {" + kBaseFaults + "}}";
        const std::string base = "{" + kBase + ", \"faults\": {" + kBaseFaults + "}}";
        std::string error;
        const SimConfig fromFile = Parsed(file);
        const SimConfig defaults = Parsed(base);
        SimConfig fromCli = Parsed(base);
        std::vector<std::string> args = {"--instrument", "base", std::string("--") + s.m_name};
        if (s.m_kind != SimValueKind::Flag)
            args.push_back(SampleOf(s).m_cli);
        SimCommandLine cl;
        ASSERT_TRUE(ParseSimCommandLine(args, cl, error)) << s.m_name << ": " << error;
        ASSERT_TRUE(ApplySimCommandLine(cl, fromCli, error)) << s.m_name << ": " << error;

        // The same value in the same member, and not the default that both would have without it.
        const auto check = [&](const auto& read, const auto& given, const auto& before) {
            EXPECT_TRUE(Equal(read, given)) << s.m_name;
            EXPECT_FALSE(Equal(before, given)) << s.m_name;
        };
        std::visit(SimOverloaded{
                       [&](auto SimConfig::*m) { check(fromFile.*m, fromCli.*m, defaults.*m); },
                       [&](auto SimFaults::*m) { check(fromFile.m_faults.*m, fromCli.m_faults.*m, defaults.m_faults.*m); },
                   },
                   s.m_field);
        ++checked;
    }
    EXPECT_EQ(checked, 37); // every setting but --no-pace and --modules, which the file does not name
}
} // namespace
