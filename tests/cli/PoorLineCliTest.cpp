// kordex-cli on a poor line: the simulator loses, damages and pads replies at independent seeded
// rates, and the requests sent again keep read and PlugAndPlay with Write whole; on a clean line the
// retries change no request at all.
#include "CliProcess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <thread>
#include <tuple>

namespace
{
// The poor line: per reply, drop 3 %, damaged checksum 3 %, garbage in front 2 %, stray sync 3 %.
const std::vector<std::string> kPoorLine = {"--drop", "0.03", "--bad-checksum", "0.03", "--garbage", "0.02",
                                            "--stray", "0.03"};
constexpr int kSeeds = 20;
// Seeds run side by side, each with its own simulator and folder: the runs wait on the line's pace,
// not on the processor, and one after the other they would take minutes.
constexpr int kSideBySide = 5;

struct SeedRun
{
    Outcome outcome;
    nlohmann::json dump; // the simulator's state at the end
};

// Runs `args` (the port added) against pnp-replan.json or another instrument on the poor line, for
// every seed.
std::vector<SeedRun> RunSeeds(const std::string& instrument, const std::vector<std::string>& args)
{
    std::vector<SeedRun> runs(kSeeds);
    for (int first = 0; first < kSeeds; first += kSideBySide)
    {
        std::vector<std::thread> threads;
        for (int i = first; i < std::min(kSeeds, first + kSideBySide); ++i)
            threads.emplace_back([&, i] {
                const ScratchDir dir;
                std::vector<std::string> faults = kPoorLine;
                faults.insert(faults.end(), {"--seed", std::to_string(i + 1)});
                SimProcess sim(instrument, faults);
                std::vector<std::string> call = args;
                call.insert(call.end(), {"--port", sim.Port()});
                runs[i].outcome = RunCli(call, dir.Path());
                runs[i].dump = sim.Stop();
            });
        for (std::thread& t : threads)
            t.join();
    }
    return runs;
}

// What a read shows of each module, in order: serial, address, modification, firmware.
using ReadRow = std::tuple<unsigned, unsigned, long long, long long>;

std::vector<ReadRow> Rows(const std::string& json)
{
    std::vector<ReadRow> rows;
    const nlohmann::json doc = nlohmann::json::parse(json, nullptr, false);
    if (!doc.is_object() || !doc.contains("modules"))
        return rows;
    for (const auto& m : doc["modules"])
        rows.emplace_back(m["serial"].get<unsigned>(), m["address"].get<unsigned>(),
                          m["modification"].get<long long>(), m["firmware"].get<long long>());
    return rows;
}

// The instrument's state that a write leaves: every module's address by serial, and the table.
std::pair<std::map<unsigned, unsigned>, std::vector<unsigned>> State(const nlohmann::json& dump)
{
    std::map<unsigned, unsigned> addresses;
    for (const auto& m : dump["modules"])
        addresses[m["serial"].get<unsigned>()] = m["address"].get<unsigned>();
    return {addresses, dump["stack"].get<std::vector<unsigned>>()};
}

std::vector<std::string> With(std::vector<std::string> a, const std::vector<std::string>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The requests the simulator received, as it logged them: direction, address, register, value.
std::vector<std::string> RequestLines(const SimProcess& sim)
{
    std::vector<std::string> out;
    for (const nlohmann::json& e : sim.Log())
        if (e.is_object() && e["dir"] == "in")
            out.push_back(e["address"].dump() + " " + e["register"].dump() + " " + e["value"].dump() + " " +
                          e["write"].dump());
    return out;
}
} // namespace

TEST(CliPoorLine, ReadReturnsTheWholeStackOnEverySeed)
{
    const ScratchDir dir;
    SimProcess clean("full-stack.json");
    const Outcome reference = RunCli({"read", "--port", clean.Port(), "--json"}, dir.Path());
    ASSERT_EQ(reference.code, 0) << reference.err;
    const std::vector<ReadRow> expected = Rows(reference.out);
    ASSERT_FALSE(expected.empty());

    int whole = 0;
    const std::vector<SeedRun> runs = RunSeeds("full-stack.json", {"read", "--json"});
    for (int seed = 1; seed <= kSeeds; ++seed)
    {
        const Outcome& o = runs[seed - 1].outcome;
        const bool right = o.code == 0 && Rows(o.out) == expected;
        whole += right ? 1 : 0;
        EXPECT_TRUE(right) << "seed " << seed << ": exit " << o.code << "\n" << o.err;
        // An exit 0 is a whole and right stack, whatever else happens.
        if (o.code == 0)
        {
            EXPECT_EQ(Rows(o.out), expected) << "seed " << seed;
        }
    }
    EXPECT_EQ(whole, kSeeds);
}

TEST(CliPoorLine, PlugAndPlayWriteEndsAtThePlanAndNeverClaimsAWrongState)
{
    const ScratchDir dir;
    SimProcess clean("pnp-replan.json");
    const Outcome reference = RunCli({"pnp", "--port", clean.Port(), "--write"}, dir.Path());
    ASSERT_EQ(reference.code, 0) << reference.err;
    const auto plan = State(clean.Stop());

    int atPlan = 0;
    const std::vector<SeedRun> runs = RunSeeds("pnp-replan.json", {"pnp", "--write"});
    for (int seed = 1; seed <= kSeeds; ++seed)
    {
        const Outcome& o = runs[seed - 1].outcome;
        const bool reached = State(runs[seed - 1].dump) == plan;
        atPlan += reached ? 1 : 0;
        if (o.code == 0)
        {
            EXPECT_TRUE(reached) << "seed " << seed << ": exit 0 over a state that is not the plan\n" << o.err;
        }
        if (!reached)
            std::fprintf(stderr, "seed %d: exit %d, not at the plan\n%s\n", seed, o.code, o.err.c_str());
    }
    EXPECT_GE(atPlan, kSeeds - 1);
}

TEST(CliPoorLine, OnACleanLineRetriesChangeNoRequest)
{
    // read, PlugAndPlay with its write, and write --set: the simulator's log of requests with the
    // default retries and with none, request for request.
    const std::vector<std::vector<std::string>> calls = {
        {"read"}, {"pnp", "--write"}, {"write", "--set", "200001=05"}};
    for (const auto& call : calls)
    {
        std::vector<std::string> logs[2];
        for (int retries = 0; retries < 2; ++retries)
        {
            const ScratchDir dir;
            SimProcess sim("pnp-replan.json");
            std::vector<std::string> args = With(call, {"--port", sim.Port()});
            if (retries == 0)
                args = With(args, {"--retries", "0"});
            const Outcome o = RunCli(args, dir.Path());
            EXPECT_EQ(o.code, 0) << call[0] << ": " << o.err;
            sim.Stop();
            logs[retries] = RequestLines(sim);
        }
        EXPECT_FALSE(logs[0].empty()) << call[0];
        EXPECT_EQ(logs[1], logs[0]) << call[0];
    }
}
