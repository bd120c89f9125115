// The whole chain on Linux: the link worker, the engine and the POSIX serial port talking to the
// simulated instrument over a real pseudo-terminal, through the same session as kordex-cli.
#include "catalogue/ModuleRow.h"
#include "SimRig.h"
#include "policy/LinkSession.h"
#include "cli/Report.h"
#include "sim/SimConfig.h"
#include "res/Messages.h"
#include "sim/SimServer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <filesystem>

namespace
{



// What a read of `config` must list: the modules of the stack table up to its first empty slot.
std::vector<ModuleEntry> ExpectedRead(const SimConfig& config)
{
    std::vector<ModuleEntry> list;
    for (uint32_t slot : config.m_stackTable)
    {
        if (slot == 0)
            break;
        ModuleEntry e;
        e.m_nOldAddress = static_cast<int32_t>(slot);
        for (const SimModule& m : config.m_modules)
            if (m.m_nAddress == slot) // the first module at an address answers its reads
            {
                e.m_nIdentity = m.Identity();
                e.m_nModification = static_cast<int32_t>(m.m_nModification);
                e.m_nFirmware = m.m_nFirmware;
                break;
            }
        list.push_back(e);
    }
    return list;
}

std::vector<uint32_t> Addresses(const std::vector<ModuleEntry>& list)
{
    std::vector<uint32_t> a;
    for (const ModuleEntry& e : list)
        a.push_back(e.Address());
    return a;
}
} // namespace

TEST(EndToEnd, ReadsTheStackOfEveryReadyInstrument)
{
    int instruments = 0;
    for (const auto& file : std::filesystem::directory_iterator(kInstruments))
    {
        if (file.path().extension() != ".json")
            continue;
        SCOPED_TRACE(file.path().filename().string());
        ++instruments;
        const SimConfig config = LoadInstrument(file.path().filename().string());
        SimRig rig(config);
        ASSERT_EQ(rig.session.Connect(rig.server.SlavePath()), SessionResult::Ok);
        const std::vector<ModuleEntry> got = rig.session.LabelledModules();
        const std::vector<ModuleEntry> want = ExpectedRead(config);
        ASSERT_EQ(got.size(), want.size());
        for (std::size_t i = 0; i < want.size(); ++i)
        {
            EXPECT_EQ(got[i].m_nIdentity, want[i].m_nIdentity) << i;
            EXPECT_EQ(got[i].m_nOldAddress, want[i].m_nOldAddress) << i;
            // The table row: every cell but the label, which depends on the whole list.
            auto gotRow = ModuleRowTexts(got[i]);
            auto wantRow = ModuleRowTexts(want[i]);
            gotRow[9].clear();
            EXPECT_EQ(gotRow, wantRow) << i;
        }
        const std::string table = FormatModuleTable(got);
        EXPECT_EQ(std::count(table.begin(), table.end(), '\n'), static_cast<long>(want.size() + 1));
        const SimState state = rig.server.Snapshot();
        EXPECT_EQ(rig.session.WithEngine([](CStackEngine& e) { return e.m_nCpuSerial; }), state.m_nCpuSerial);
    }
    EXPECT_GE(instruments, 5);
}

TEST(EndToEnd, PlugAndPlayPlansAndWriteMovesTheModules)
{
    const SimConfig config = LoadInstrument("pnp-replan.json");
    SimRig rig(config);
    ASSERT_EQ(rig.session.Connect(rig.server.SlavePath()), SessionResult::Ok);
    ASSERT_EQ(rig.session.PlugAndPlay(), SessionResult::Ok);
    const std::vector<ModuleEntry> planned = rig.session.LabelledModules();
    ASSERT_EQ(planned.size(), config.m_modules.size());
    // The plan that the instrument's description promises, in the order of discovery: the first
    // detector moves to 0x05, the second keeps 0x04, the type-2 detector goes to 0x08 and the gas
    // controller to 0x40.
    const std::vector<std::pair<uint32_t, uint32_t>> want = {
        {0x200001, 0x05}, {0x200002, 0x04}, {0x200003, 0x08}, {0x200004, 0x40}};
    std::vector<std::pair<uint32_t, uint32_t>> got;
    for (const ModuleEntry& e : planned)
        got.emplace_back(e.Serial(), e.Address());
    EXPECT_EQ(got, want);
    bool anyChanged = false;
    for (const ModuleEntry& e : planned)
    {
        anyChanged |= static_cast<int32_t>(e.Address()) != e.m_nOldAddress;
        EXPECT_NE(e.m_nBoardSerial, 0u); // the details came
    }
    EXPECT_TRUE(anyChanged) << "the ready instrument is meant to need new addresses";

    ASSERT_EQ(rig.session.Write(), SessionResult::Ok);
    const SimState state = rig.server.Snapshot();
    ExpectInstrumentHolds(state, planned);

    // A fresh read now finds the planned stack.
    ASSERT_EQ(rig.session.ReadStack(), SessionResult::Ok);
    EXPECT_EQ(Addresses(rig.session.LabelledModules()), Addresses(planned));
}

TEST(EndToEnd, EditedAddressIsWrittenWithoutPlugAndPlay)
{
    const SimConfig config = LoadInstrument("three-modules.json");
    SimRig rig(config);
    ASSERT_EQ(rig.session.Connect(rig.server.SlavePath()), SessionResult::Ok);
    std::vector<ModuleEntry> read = rig.session.LabelledModules();
    ASSERT_FALSE(read.empty());
    // Move the first module to the next free address of its kind, as the edit dialog would.
    const uint32_t old = read[0].Address();
    uint32_t target = (old & ~3u) | ((old + 1) & 3u);
    rig.session.WithEngine([&](CStackEngine& e) {
        e.m_modules[0].m_nIdentity = (e.m_modules[0].m_nIdentity & 0xFFFFFF) | (target << 24);
    });
    ASSERT_EQ(rig.session.Write(), SessionResult::Ok);
    // The whole table and every module: the moved one at its new address, the rest where they were.
    const SimState state = rig.server.Snapshot();
    for (std::size_t i = 0; i < STACK_SLOTS; ++i)
    {
        const uint32_t slot = i == 0 ? target : i < read.size() ? read[i].Address() : 0u;
        EXPECT_EQ(state.m_stackTable[i], slot) << "slot " << i;
    }
    ASSERT_EQ(state.m_modules.size(), read.size());
    for (const SimModuleState& m : state.m_modules)
    {
        const auto e = std::find_if(read.begin(), read.end(), [&](const ModuleEntry& r) { return r.Serial() == m.m_nSerial; });
        ASSERT_NE(e, read.end()) << "serial " << m.m_nSerial;
        EXPECT_EQ(m.m_nAddress, e == read.begin() ? target : e->Address()) << "serial " << m.m_nSerial;
    }
    ASSERT_EQ(rig.session.ReadStack(), SessionResult::Ok);
    read = rig.session.LabelledModules();
    EXPECT_EQ(read[0].Address(), target);
    EXPECT_EQ(read[0].m_nOldAddress, static_cast<int32_t>(target));
}

TEST(EndToEnd, NoisyLineStillReadsRight)
{
    SimConfig config = LoadInstrument("full-stack.json");
    config.m_faults.m_stray = {0.3, 0};
    config.m_faults.m_nStrayBytes = 3; // three stray sync bytes do not lose the frame after them
    SimRig rig(config);
    ASSERT_EQ(rig.session.Connect(rig.server.SlavePath()), SessionResult::Ok);
    EXPECT_EQ(rig.session.LabelledModules().size(), ExpectedRead(config).size());

    // Lost and corrupted replies end a read early; the link recovers and a later read gets it all.
    SimConfig lossy = LoadInstrument("three-modules.json");
    lossy.m_faults.m_drop = {0.03, 0};
    lossy.m_faults.m_badChecksum = {0.03, 0};
    lossy.m_faults.m_stray = {0.03, 0};
    SimRig rig2(lossy);
    SessionResult r = rig2.session.Connect(rig2.server.SlavePath());
    int attempts = 1;
    for (; attempts < 20 && r == SessionResult::Incomplete; ++attempts)
        r = rig2.session.ReadStack();
    ASSERT_EQ(r, SessionResult::Ok) << attempts << " attempts";
    int struck = 0; // replies that the faults spoilt or swallowed
    for (const SimLogEntry& entry : rig2.server.Log())
        struck += !entry.m_bIncoming && entry.m_strAnswer != "sent";
    EXPECT_GT(struck, 0);
    const std::vector<ModuleEntry> got = rig2.session.LabelledModules();
    const std::vector<ModuleEntry> want = ExpectedRead(lossy);
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i)
        EXPECT_EQ(got[i].m_nIdentity, want[i].m_nIdentity) << i;
}

TEST(EndToEnd, SilentAndFallingSilentInstrumentsAreDetected)
{
    SimConfig silent = LoadInstrument("three-modules.json");
    silent.m_faults.m_bSilent = true;
    SimRig rig(silent);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(rig.session.Connect(rig.server.SlavePath()), SessionResult::NoData);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(3000));
    EXPECT_FALSE(rig.session.Connected());

    SimConfig falling = LoadInstrument("full-stack.json");
    falling.m_faults.m_nSilenceAfterRequests = 20;
    SimRig rig2(falling);
    EXPECT_EQ(rig2.session.Connect(rig2.server.SlavePath()), SessionResult::StoppedAnswering);
    EXPECT_FALSE(rig2.session.Connected());
}

TEST(EndToEnd, ALineWhoseDeviceVanishesIsSaidAsSuch)
{
    // The simulator goes away in the middle of a read (its pseudo-terminal closes, as an adapter
    // pulled out): the session says the device is gone rather than waiting out the silence and
    // calling it an instrument that stopped answering; the same session then reads another
    // instrument as usual.
    SimRig rig(LoadInstrument("full-stack.json"));
    std::atomic<int> sent{0};
    rig.session.m_onSend = [&sent](const uint8_t*, uint32_t) { ++sent; };
    std::thread closer([&] {
        while (sent < 10)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        rig.server.Stop();
    });
    const SessionResult r = rig.session.Connect(rig.server.SlavePath());
    closer.join();
    EXPECT_EQ(r, SessionResult::DeviceGone);
    EXPECT_FALSE(rig.session.Connected());
    EXPECT_EQ(LinkFailureText(r, false), msg::kDeviceGone);

    SimRig other(LoadInstrument("three-modules.json"));
    rig.session.m_onSend = nullptr;
    EXPECT_EQ(rig.session.Connect(other.server.SlavePath()), SessionResult::Ok);
}

TEST(EndToEnd, MissingAndBusyPortsAreRefused)
{
    CLinkSession session;
    EXPECT_EQ(session.Connect("/dev/kordex-no-such-port"), SessionResult::PortOpenFailed);

    SimRig rig(LoadInstrument("empty.json"));
    CComPort holder;
    ASSERT_TRUE(holder.OpenDevice(rig.server.SlavePath()));
    EXPECT_EQ(rig.session.Connect(rig.server.SlavePath()), SessionResult::PortOpenFailed);
    holder.Close();
    EXPECT_EQ(rig.session.Connect(rig.server.SlavePath()), SessionResult::Ok);
    EXPECT_TRUE(rig.session.LabelledModules().empty());
}
