// A host that stands still for a while (a loaded laptop, a debugger) finds a backlog of unasked
// frames queued when it goes on. The simulator delivers such backlogs on demand: bursts of 30
// frames at once, at moments drawn from a seed over the span of the operation. Reading,
// PlugAndPlay and both writes must come out exactly as without them.
#include "SimRig.h"
#include "policy/LinkSession.h"
#include "sim/SimConfig.h"
#include "sim/SimServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>

namespace
{
constexpr uint32_t kBurstFrames = 30;
using Clock = std::chrono::steady_clock;


// `count` moments from 100 ms to `spanMs`, the same for the same seed on every machine.
std::vector<uint32_t> BurstMoments(uint64_t seed, uint32_t count, uint32_t spanMs)
{
    std::vector<uint32_t> moments;
    uint64_t x = seed * 0x9E3779B97F4A7C15ULL + 1;
    for (uint32_t i = 0; i < count; ++i)
    {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        moments.push_back(100 + static_cast<uint32_t>(x % (spanMs > 100 ? spanMs - 100 : 1)));
    }
    return moments;
}

// What an operation leaves: the engine's list and table, and the instrument's state.
struct Outcome
{
    std::vector<SessionResult> results;
    std::vector<ModuleEntry> modules;
    uint32_t engineTable[STACK_SLOTS] = {};
    uint32_t cpuSerial = 0;
    SimState instrument;
    uint32_t elapsedMs = 0;
    uint64_t burstsWithin = 0; // bursts that came while the operation ran
};

// An operation on a session, given the simulator's device; returns the result of each step.
using Operation = std::function<std::vector<SessionResult>(CLinkSession&, const std::string&)>;

Outcome Run(SimConfig config, const Operation& op)
{
    Outcome out;
    CSimServer server(config);
    EXPECT_TRUE(server.Start()) << server.Error();
    CLinkSession session;
    session.SetReceiveWait(300);
    const Clock::time_point start = Clock::now();
    out.results = op(session, server.SlavePath());
    out.elapsedMs = static_cast<uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
    out.modules = session.LabelledModules();
    session.WithEngine([&](CStackEngine& e) {
        std::copy(std::begin(e.m_stackTable), std::end(e.m_stackTable), out.engineTable);
        out.cpuSerial = e.m_nCpuSerial;
    });
    session.Disconnect();
    server.Stop();
    out.instrument = server.Snapshot();
    for (uint32_t t : config.m_faults.m_burstAtMs)
        out.burstsWithin += t < out.elapsedMs;
    return out;
}

void ExpectSame(const Outcome& clean, const Outcome& bursty)
{
    EXPECT_EQ(bursty.results, clean.results);
    ASSERT_EQ(bursty.modules.size(), clean.modules.size());
    for (std::size_t i = 0; i < clean.modules.size(); ++i)
    {
        const ModuleEntry& a = clean.modules[i];
        const ModuleEntry& b = bursty.modules[i];
        EXPECT_EQ(b.m_nIdentity, a.m_nIdentity) << i;
        EXPECT_EQ(b.m_nOldAddress, a.m_nOldAddress) << i;
        EXPECT_EQ(b.m_nModification, a.m_nModification) << i;
        EXPECT_EQ(b.m_nFirmware, a.m_nFirmware) << i;
        EXPECT_EQ(b.m_nBoardSerial, a.m_nBoardSerial) << i;
        EXPECT_EQ(b.m_nAssemblySerial, a.m_nAssemblySerial) << i;
        EXPECT_EQ(b.m_strNow, a.m_strNow) << i;
    }
    EXPECT_EQ(bursty.cpuSerial, clean.cpuSerial);
    for (int i = 0; i < STACK_SLOTS; ++i)
    {
        EXPECT_EQ(bursty.engineTable[i], clean.engineTable[i]) << "engine slot " << i;
        EXPECT_EQ(bursty.instrument.m_stackTable[i], clean.instrument.m_stackTable[i]) << "instrument slot " << i;
    }
    ASSERT_EQ(bursty.instrument.m_modules.size(), clean.instrument.m_modules.size());
    for (std::size_t i = 0; i < clean.instrument.m_modules.size(); ++i)
        EXPECT_EQ(bursty.instrument.m_modules[i].m_nAddress, clean.instrument.m_modules[i].m_nAddress)
            << "serial " << clean.instrument.m_modules[i].m_nSerial;
}

// Runs `op` once without faults, then with bursts at the moments of each seed over the first half
// of the span the fault-free run took, and compares.
void CompareWithBursts(const std::string& instrument, const Operation& op, std::initializer_list<uint64_t> seeds,
                       uint32_t bursts)
{
    const Outcome clean = Run(LoadInstrument(instrument), op);
    for (SessionResult r : clean.results)
        ASSERT_EQ(r, SessionResult::Ok);
    for (uint64_t seed : seeds)
    {
        SCOPED_TRACE(instrument + ", seed " + std::to_string(seed));
        SimConfig config = LoadInstrument(instrument);
        config.m_faults.m_nBurstFrames = kBurstFrames;
        // Within the first half of the fault-free run's span: the bursts also cut the pauses that
        // the engine counts in frames, so a run with them may end sooner.
        config.m_faults.m_burstAtMs = BurstMoments(seed, bursts, std::max<uint32_t>(300, clean.elapsedMs / 2));
        const Outcome bursty = Run(config, op);
        ExpectSame(clean, bursty);
        // The bursts were there: the operation ran while some came.
        EXPECT_GE(bursty.burstsWithin, 1u);
        EXPECT_GE(bursty.instrument.m_nHeartbeats, bursty.burstsWithin * kBurstFrames);
    }
}
} // namespace

TEST(Bursts, ReadingTheStack)
{
    CompareWithBursts(
        "full-stack.json",
        [](CLinkSession& s, const std::string& device) { return std::vector<SessionResult>{s.Connect(device)}; },
        {11, 12, 13}, 6);
}

TEST(Bursts, PlugAndPlayAndItsWrite)
{
    CompareWithBursts(
        "pnp-replan.json",
        [](CLinkSession& s, const std::string& device) {
            std::vector<SessionResult> r{s.Connect(device)};
            r.push_back(s.PlugAndPlay());
            r.push_back(s.Write());
            return r;
        },
        {21}, 12);
}

TEST(Bursts, WriteWithoutPlugAndPlay)
{
    CompareWithBursts(
        "three-modules.json",
        [](CLinkSession& s, const std::string& device) {
            std::vector<SessionResult> r{s.Connect(device)};
            // The first module moves to the next address of its kind, as the edit dialog would.
            s.WithEngine([](CStackEngine& e) {
                ModuleEntry& m = e.m_modules.at(0);
                const uint32_t old = m.Address();
                m.m_nIdentity = (m.m_nIdentity & 0xFFFFFF) | (((old & ~3u) | ((old + 1) & 3u)) << 24);
            });
            r.push_back(s.Write());
            r.push_back(s.ReadStack());
            return r;
        },
        {31, 32}, 6);
}
