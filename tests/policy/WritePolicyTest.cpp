// The write policy on the whole chain against the simulated instrument in process: the backup
// before every write, the guard on plans that lose modules, the read-back, restore by serial
// number, and what a user's stop means before and during a write.
#include "ScratchDir.h"
#include "e2e/SimRig.h"
#include "policy/BackupFile.h"
#include "policy/WritePolicy.h"
#include "platform/TextFormat.h"
#include "protocol/Frame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>

namespace
{

// A connected rig with a policy over it that saves its backup into a scratch folder.
struct PolicyRig
{
    explicit PolicyRig(const SimConfig& config, bool force = false, uint32_t retries = 0)
        : rig(config), policy(rig.session, stop, Settings(force))
    {
        policy.m_onEvent = [this](PolicyEvent e) { events.push_back(e); };
        rig.session.SetRetries(retries);
        first = rig.server.Snapshot();
        read = rig.session.Connect(rig.server.SlavePath());
        policy.TakeSnapshot();
    }
    WriteSettings Settings(bool force) const
    {
        WriteSettings s;
        s.m_bForce = force;
        s.m_strBackup = dir.File("backup.json");
        s.m_record.m_folder = dir.File("records");
        return s;
    }
    // The stack as the engine holds it now, as a backup.
    StackBackup SavedBackupOfNow()
    {
        return rig.session.WithEngine(
            [](CStackEngine& e) { return BackupOfStack(e.m_nCpuSerial, e.m_stackTable, e.m_modules); });
    }
    // The backup the policy saved, parsed.
    StackBackup SavedBackup() const
    {
        std::string text;
        std::wstring error;
        StackBackup b;
        BackupError bad;
        EXPECT_TRUE(ReadTextFile(dir.File("backup.json"), text, error));
        EXPECT_TRUE(ParseBackup(text, b, bad)) << bad.m_nLine;
        return b;
    }

    ScratchDir dir;
    CStopToken stop;
    SimRig rig;
    CWritePolicy policy;
    std::vector<PolicyEvent> events;
    SimState first;
    SessionResult read = SessionResult::NotConnected;
};
} // namespace

TEST(WritePolicy, PlanIsBackedUpWrittenAndCheckedThenRestoredExactly)
{
    PolicyRig p(LoadInstrument("pnp-replan.json"));
    ASSERT_EQ(p.read, SessionResult::Ok);
    ASSERT_EQ(p.rig.session.PlugAndPlay(), SessionResult::Ok);
    const std::vector<ModuleEntry> plan = p.rig.Modules();
    const WriteResult w = p.policy.WritePlan();
    EXPECT_EQ(w.m_nOutcome, WriteOutcome::Written);
    EXPECT_TRUE(w.m_bReadComplete);
    EXPECT_TRUE(w.m_check.Matches());
    EXPECT_FALSE(w.m_bStopHeld);
    EXPECT_EQ(w.m_strBackup, p.dir.File("backup.json"));
    EXPECT_EQ(p.events, std::vector<PolicyEvent>{PolicyEvent::BackupSaved});
    ExpectInstrumentHolds(p.rig.server.Snapshot(), plan);
    ASSERT_NE(SimTable(p.rig.server.Snapshot()), SimTable(p.first)) << "the plan was to change the stack";
    // The backup holds the board and assembly serial numbers that discovery read.
    const StackBackup saved = p.SavedBackup();
    ASSERT_FALSE(saved.m_modules.empty());
    for (const BackupModule& m : saved.m_modules)
        for (const ModuleEntry& e : plan)
            if (e.Serial() == m.m_nSerial)
            {
                EXPECT_EQ(m.m_nBoardSerial, e.m_nBoardSerial) << std::hex << m.m_nSerial;
                EXPECT_EQ(m.m_nAssemblySerial, e.m_nAssemblySerial) << std::hex << m.m_nSerial;
                EXPECT_NE(m.m_nBoardSerial, 0u) << std::hex << m.m_nSerial;
            }

    // The backup holds the stack as the first read found it, and puts it back.
    const StackBackup backup = p.SavedBackup();
    EXPECT_EQ(backup.m_nCpuSerial, p.first.m_nCpuSerial);
    EXPECT_EQ(std::vector<uint32_t>(std::begin(backup.m_stackTable), std::end(backup.m_stackTable)), SimTable(p.first));
    std::vector<ModuleEntry> list;
    std::wstring why;
    ASSERT_TRUE(RestoreList(backup, list, why));
    std::filesystem::remove(p.dir.File("backup.json")); // the restore saves a backup of its own there
    const WriteResult r = p.policy.Restore(backup, list);
    EXPECT_EQ(r.m_nOutcome, WriteOutcome::Written);
    EXPECT_EQ(SimTable(p.rig.server.Snapshot()), SimTable(p.first));
    EXPECT_EQ(SimAddresses(p.rig.server.Snapshot()), SimAddresses(p.first));
}

TEST(WritePolicy, RefusalsWriteNothing)
{
    // three-modules.json with a fourth slot that names no module on the bus.
    SimConfig lost = LoadInstrument("three-modules.json");
    for (uint32_t& slot : lost.m_stackTable)
        if (slot == 0)
        {
            slot = 0x7a;
            break;
        }
    struct Case
    {
        const char* name;
        SimConfig config;
        bool force;
        std::function<WriteResult(PolicyRig&)> run;
        WriteOutcome outcome;
        std::function<void(const WriteResult&)> more;
    } cases[] = {
        {"a plan that loses a module of the table", lost, false,
         [](PolicyRig& p) {
             EXPECT_EQ(p.rig.session.PlugAndPlay(), SessionResult::Ok);
             return p.policy.WritePlan();
         },
         WriteOutcome::PlanLosesModules,
         [](const WriteResult& r) { EXPECT_EQ(r.m_missingAddresses, std::vector<uint32_t>{0x7a}); }},
        {"a plan of nothing", LoadInstrument("empty.json"), false,
         [](PolicyRig& p) {
             EXPECT_EQ(p.rig.session.PlugAndPlay(), SessionResult::Ok);
             return p.policy.WritePlan();
         },
         WriteOutcome::PlanEmpty,
         [](const WriteResult& r) { EXPECT_TRUE(r.m_missingAddresses.empty()); }},
        {"a plan of nothing where the table named modules", [] {
             SimConfig gone = LoadInstrument("three-modules.json");
             gone.m_modules.clear(); // the table still names 04, 08 and 40
             return gone;
         }(), false,
         [](PolicyRig& p) {
             EXPECT_EQ(p.rig.session.PlugAndPlay(), SessionResult::Ok);
             return p.policy.WritePlan();
         },
         WriteOutcome::PlanEmpty,
         [](const WriteResult& r) { EXPECT_EQ(r.m_missingAddresses, (std::vector<uint32_t>{0x04, 0x08, 0x40})); }},
        {"a backup of another instrument", LoadInstrument("three-modules.json"), false,
         [](PolicyRig& p) {
             StackBackup file = p.SavedBackupOfNow();
             file.m_nCpuSerial ^= 1;
             std::vector<ModuleEntry> list;
             std::wstring why;
             EXPECT_TRUE(RestoreList(file, list, why));
             return p.policy.Restore(file, list);
         },
         WriteOutcome::OtherInstrument,
         [](const WriteResult& r) { EXPECT_EQ(r.m_nCpuSerial ^ 1, r.m_nFileCpuSerial); }},
        {"a backup with a module the bus does not have", LoadInstrument("three-modules.json"), false,
         [](PolicyRig& p) {
             StackBackup file = p.SavedBackupOfNow();
             file.m_modules[0].m_nSerial = 0xabcdef;
             std::vector<ModuleEntry> list;
             std::wstring why;
             EXPECT_TRUE(RestoreList(file, list, why));
             return p.policy.Restore(file, list);
         },
         WriteOutcome::ModulesNotFound,
         [](const WriteResult& r) {
             EXPECT_EQ(r.m_nSession, SessionResult::Ok); // the search ran, and found not that one
             ASSERT_EQ(r.m_missingModules.size(), 1u);
             EXPECT_EQ(r.m_missingModules[0].m_nSerial, 0xabcdefu);
         }},
        {"a backup that puts a detector at a gas controller's address, forced", LoadInstrument("three-modules.json"), true,
         [](PolicyRig& p) {
             StackBackup file = p.SavedBackupOfNow();
             for (BackupModule& m : file.m_modules)
                 if (m.m_nAddress == 0x04)
                     m.m_nAddress = 0x41;
             for (uint32_t& slot : file.m_stackTable)
                 if (slot == 0x04)
                     slot = 0x41;
             std::vector<ModuleEntry> list;
             std::wstring why;
             EXPECT_TRUE(RestoreList(file, list, why)) << "the file alone cannot tell";
             return p.policy.Restore(file, list);
         },
         WriteOutcome::MoveOutOfRange,
         [](const WriteResult& r) { EXPECT_EQ(r.m_badMove, (RestoreMove{0x010203, 0x04, 0x41, true, 0x04, 0x07})); }},
        {"a module only the search finds, which the file moves out of its kind's range", [] {
             SimConfig hidden = LoadInstrument("three-modules.json");
             hidden.m_stackTable[2] = 0; // the table no longer names the gas controller at 40
             return hidden;
         }(), false,
         [](PolicyRig& p) {
             StackBackup file = p.SavedBackupOfNow();
             EXPECT_EQ(file.m_modules.size(), 2u);
             file.m_modules.push_back({0x030405, 0x05});
             file.m_stackTable[2] = 0x05;
             std::vector<ModuleEntry> list;
             std::wstring why;
             EXPECT_TRUE(RestoreList(file, list, why)) << ToUtf8(why);
             const WriteResult r = p.policy.Restore(file, list);
             EXPECT_EQ(p.events, std::vector<PolicyEvent>{PolicyEvent::SearchingBus});
             return r;
         },
         WriteOutcome::MoveOutOfRange,
         [](const WriteResult& r) { EXPECT_EQ(r.m_badMove, (RestoreMove{0x030405, 0x40, 0x05, true, 0x40, 0x47})); }},
        {"a backup that cannot be saved", LoadInstrument("three-modules.json"), false,
         [](PolicyRig& p) {
             WriteSettings s;
             s.m_strBackup = p.dir.File("no-such-folder/backup.json");
             CWritePolicy other(p.rig.session, p.stop, s);
             other.TakeSnapshot();
             return other.Write();
         },
         WriteOutcome::BackupFailed,
         [](const WriteResult& r) { EXPECT_NE(r.m_strError.find(L"no-such-folder"), std::wstring::npos); }},
    };
    for (Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        PolicyRig p(c.config, c.force);
        ASSERT_NE(p.read, SessionResult::PortOpenFailed);
        const SimState before = p.rig.server.Snapshot();
        const WriteResult r = c.run(p);
        EXPECT_EQ(r.m_nOutcome, c.outcome);
        if (c.more)
            c.more(r);
        EXPECT_EQ(SimTable(p.rig.server.Snapshot()), SimTable(before));
        EXPECT_EQ(SimAddresses(p.rig.server.Snapshot()), SimAddresses(before));
        EXPECT_FALSE(std::filesystem::exists(p.dir.File("backup.json"))) << "no backup before a refusal";
    }
}

TEST(WritePolicy, AStopBeforeTheWriteEndsTheRunAndOneDuringItIsHeld)
{
    struct Case
    {
        const char* name;
        int before;              // stops asked for as the backup is saved
        std::vector<int> during; // the requests sent for the write at which a stop is asked for
        WriteOutcome outcome;
    } cases[] = {
        {"a stop before the write", 1, {}, WriteOutcome::StoppedBeforeWrite},
        {"one stop during the write", 0, {1}, WriteOutcome::Written},
        {"a second stop during the write", 0, {1, 4}, WriteOutcome::WriteStopped},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        PolicyRig p(LoadInstrument("pnp-replan.json"));
        ASSERT_EQ(p.read, SessionResult::Ok);
        ASSERT_EQ(p.rig.session.PlugAndPlay(), SessionResult::Ok);
        const std::vector<ModuleEntry> plan = p.rig.Modules();
        std::atomic<int> sent{-1}; // counts from the backup on
        p.policy.m_onEvent = [&](PolicyEvent e) {
            p.events.push_back(e);
            if (e != PolicyEvent::BackupSaved)
                return;
            for (int i = 0; i < c.before; ++i)
                p.stop.Request();
            sent = 0;
        };
        p.rig.session.m_onSend = [&](const uint8_t*, uint32_t) {
            if (sent < 0)
                return;
            const int n = ++sent;
            for (int at : c.during)
                if (n == at)
                    p.stop.Request();
        };
        const WriteResult r = p.policy.WritePlan();
        p.rig.session.m_onSend = nullptr;
        EXPECT_EQ(r.m_nOutcome, c.outcome);
        EXPECT_EQ(r.m_strBackup, p.dir.File("backup.json")) << "the backup comes first in every case";
        if (c.outcome == WriteOutcome::StoppedBeforeWrite)
        {
            EXPECT_EQ(sent, 0) << "nothing was sent after the stop";
            EXPECT_EQ(SimTable(p.rig.server.Snapshot()), SimTable(p.first));
            EXPECT_EQ(SimAddresses(p.rig.server.Snapshot()), SimAddresses(p.first));
        }
        if (c.outcome == WriteOutcome::Written)
        {
            EXPECT_TRUE(r.m_bStopHeld);
            EXPECT_EQ(p.events, (std::vector<PolicyEvent>{PolicyEvent::BackupSaved, PolicyEvent::StopHeld}));
            ExpectInstrumentHolds(p.rig.server.Snapshot(), plan);
        }
        if (c.outcome == WriteOutcome::WriteStopped)
        {
            EXPECT_EQ(p.rig.session.WithEngine([](CStackEngine& e) { return e.m_nOutcome; }), OUTCOME_CANCELLED);
            EXPECT_LT(sent, 4 + 16) << "the write stopped before its end";
        }
    }
}

TEST(WritePolicy, AWriteCutShortIsFinishedBySerialNumberThenChecked)
{
    // The requests a clean line takes up to the write, counted on a first instrument.
    uint64_t before = 0;
    {
        PolicyRig probe(LoadInstrument("pnp-replan.json"), false, 2);
        ASSERT_EQ(probe.read, SessionResult::Ok);
        ASSERT_EQ(probe.rig.session.PlugAndPlay(), SessionResult::Ok);
        before = probe.rig.server.Snapshot().m_nRequests;
    }
    // Two ways a write is cut short, each as often as the link sends the request: once without
    // retries, three times with two.
    // - The table's write: after three address writes, slot 1's write goes unanswered. The engine
    //   alone leaves the table half written, naming addresses the modules have left, so the
    //   read-back finds no module there and ends early: unchecked, never Written.
    // - A module's address write: the first one goes unanswered, and the engine drops that module
    //   from its list and writes the table without it. The write ends whole, yet it holds fewer
    //   modules than planned. The engine alone leaves the module out and the check says so.
    struct Case
    {
        const char* name;
        std::function<void(SimFaults&, uint32_t retries)> fault;
        PolicyEvent ended; // the event of the cut, or BackupSaved when the write ends whole
        WriteOutcome alone;
    };
    const Case cases[] = {
        {"a stack slot's write unanswered",
         [&](SimFaults& f, uint32_t retries) {
             f.m_nDeafAfterRequests = static_cast<int64_t>(before + 3 + 1);
             f.m_nDeafFor = retries + 1;
         },
         PolicyEvent::WriteIncomplete, WriteOutcome::CheckCutShort},
        {"a module does not confirm its new address",
         [](SimFaults& f, uint32_t retries) { f.m_nUnconfirmedAddressWrites = retries + 1; }, PolicyEvent::BackupSaved,
         WriteOutcome::CheckDiffers},
    };
    for (const Case& c : cases)
        for (uint32_t retries : {2u, 0u})
        {
            SCOPED_TRACE(std::string(c.name) + ", retries " + std::to_string(retries));
            SimConfig config = LoadInstrument("pnp-replan.json");
            c.fault(config.m_faults, retries);
            PolicyRig p(config, false, retries);
            ASSERT_EQ(p.read, SessionResult::Ok);
            ASSERT_EQ(p.rig.session.PlugAndPlay(), SessionResult::Ok);
            const std::vector<ModuleEntry> plan = p.rig.Modules();
            const WriteResult w = p.policy.WritePlan();
            std::vector<PolicyEvent> events = {PolicyEvent::BackupSaved};
            if (c.ended != PolicyEvent::BackupSaved)
                events.push_back(c.ended);
            if (retries != 0)
            {
                // Finished by serial number: the plan holds, and says so only after the check.
                EXPECT_EQ(w.m_nOutcome, WriteOutcome::Written);
                EXPECT_EQ(w.m_nFinishRounds, 1u);
                events.push_back(PolicyEvent::FinishingWrite);
                EXPECT_EQ(p.events, events);
                ExpectInstrumentHolds(p.rig.server.Snapshot(), plan);
            }
            else
            {
                EXPECT_EQ(w.m_nOutcome, c.alone);
                EXPECT_NE(SimTable(p.rig.server.Snapshot()), SimTable(p.first));
                EXPECT_EQ(w.m_nFinishRounds, 0u);
                EXPECT_EQ(p.events, events);
            }
        }
}

TEST(WritePolicy, AReadBackCutShortIsNoMismatch)
{
    // The modules fall quiet right after the write, the central unit answers on: the read-back gets
    // the table and no module. The write could not be checked; nothing says it differs.
    uint64_t before = 0;
    std::size_t modules = 0;
    {
        PolicyRig probe(LoadInstrument("three-modules.json"), false, 2);
        ASSERT_EQ(probe.read, SessionResult::Ok);
        before = probe.rig.server.Snapshot().m_nRequests;
        modules = probe.rig.Modules().size();
    }
    SimConfig config = LoadInstrument("three-modules.json");
    config.m_faults.m_nQuietModulesAfterRequests = static_cast<int64_t>(before + modules + STACK_SLOTS);
    PolicyRig p(config, false, 2);
    ASSERT_EQ(p.read, SessionResult::Ok);
    const WriteResult w = p.policy.Write();
    EXPECT_EQ(w.m_nOutcome, WriteOutcome::CheckCutShort);
    EXPECT_FALSE(w.m_bReadComplete);
    EXPECT_EQ(w.m_nSession, SessionResult::Incomplete);
    EXPECT_EQ(w.m_strBackup, p.dir.File("backup.json"));
}

TEST(WritePolicy, TheToolsOwnBackupOfTheFullInstrumentRestoresExactly)
{
    // Sixteen modules, among them two of kinds without an address range (60 and 64). A write
    // moves one detector; the backup it saved puts everything back, those two where they are.
    PolicyRig p(LoadInstrument("full-stack.json"));
    ASSERT_EQ(p.read, SessionResult::Ok);
    p.rig.session.WithEngine([](CStackEngine& e) {
        for (ModuleEntry& m : e.m_modules)
            if (m.Address() == 0x05)
                m.m_nIdentity = (m.m_nIdentity & 0x00FFFFFF) | (0x06u << 24);
    });
    ASSERT_EQ(p.policy.Write().m_nOutcome, WriteOutcome::Written);
    ASSERT_NE(SimAddresses(p.rig.server.Snapshot()), SimAddresses(p.first));

    const StackBackup saved = p.SavedBackup();
    ASSERT_EQ(saved.m_modules.size(), 16u);
    std::vector<ModuleEntry> list;
    std::wstring why;
    ASSERT_TRUE(RestoreList(saved, list, why)) << ToUtf8(why);
    std::filesystem::remove(p.dir.File("backup.json")); // the restore saves a backup of its own there
    const WriteResult r = p.policy.Restore(saved, list);
    EXPECT_EQ(r.m_nOutcome, WriteOutcome::Written);
    EXPECT_TRUE(r.m_bWrittenWhole);
    EXPECT_EQ(SimTable(p.rig.server.Snapshot()), SimTable(p.first));
    EXPECT_EQ(SimAddresses(p.rig.server.Snapshot()), SimAddresses(p.first));
}

TEST(WritePolicy, ARestoreAfterAWriteCutShortSearchesOnlyUntilTheFileIsFound)
{
    // A PlugAndPlay write cut short (the engine alone: slot 1 of the table goes unanswered) leaves
    // a table that names an address no module has. Restore's search then looks for the file's
    // modules and stops at the first poll after the last of them: no poll goes out twice (no new
    // round for the old table's lost address) and none further.
    uint64_t before = 0;
    {
        PolicyRig probe(LoadInstrument("pnp-replan.json"));
        ASSERT_EQ(probe.read, SessionResult::Ok);
        ASSERT_EQ(probe.rig.session.PlugAndPlay(), SessionResult::Ok);
        before = probe.rig.server.Snapshot().m_nRequests;
    }
    SimConfig config = LoadInstrument("pnp-replan.json");
    config.m_faults.m_nDeafAfterRequests = static_cast<int64_t>(before + 3 + 1);
    PolicyRig p(config);
    ASSERT_EQ(p.read, SessionResult::Ok);
    ASSERT_EQ(p.rig.session.PlugAndPlay(), SessionResult::Ok);
    ASSERT_EQ(p.policy.WritePlan().m_nOutcome, WriteOutcome::CheckCutShort);
    const StackBackup saved = p.SavedBackup();
    std::vector<ModuleEntry> list;
    std::wstring why;
    ASSERT_TRUE(RestoreList(saved, list, why)) << ToUtf8(why);

    // Restore as kordex-cli runs it: a new connection, with retries.
    p.rig.session.Disconnect();
    p.rig.session.SetRetries(2);
    p.rig.session.Connect(p.rig.server.SlavePath());
    WriteSettings settings;
    settings.m_strBackup = p.dir.File("before-restore.json");
    CWritePolicy restore(p.rig.session, p.stop, settings);
    restore.TakeSnapshot();
    std::vector<ModuleEntry> found;
    std::vector<PolicyEvent> events;
    restore.m_onEvent = [&](PolicyEvent e) {
        events.push_back(e);
        if (e == PolicyEvent::BackupSaved) // the search's list, before the write replaces it
            found = p.rig.Modules();
    };
    const std::size_t logFrom = p.rig.server.Log().size();
    const WriteResult r = restore.Restore(saved, list);
    EXPECT_EQ(r.m_nOutcome, WriteOutcome::Written);
    EXPECT_EQ(SimTable(p.rig.server.Snapshot()), SimTable(p.first));
    EXPECT_EQ(SimAddresses(p.rig.server.Snapshot()), SimAddresses(p.first));
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events[0], PolicyEvent::SearchingBus);

    int32_t lastFound = -1;
    for (const BackupModule& m : saved.m_modules)
        for (const ModuleEntry& e : found)
            if (e.Serial() == m.m_nSerial)
                lastFound = std::max(lastFound, e.m_nFoundPoll);
    ASSERT_GE(lastFound, 0) << "the search found the file's modules";
    std::vector<uint32_t> polls;
    const std::vector<SimLogEntry> log = p.rig.server.Log();
    for (std::size_t i = logFrom; i < log.size(); ++i)
        if (log[i].m_bIncoming && log[i].m_bWrite && log[i].m_nRegister == REG_PNP_POLL)
            polls.push_back(log[i].m_nValue);
    ASSERT_FALSE(polls.empty());
    for (std::size_t i = 1; i < polls.size(); ++i)
        EXPECT_EQ(polls[i], polls[i - 1] + 1) << "one round, each poll once";
    EXPECT_LE(polls.back(), static_cast<uint32_t>(lastFound) + 1) << "no poll past the one after the last module";
}

TEST(WritePolicy, AFrontEndHandsItsEngineAndPortToAWriteWithoutAReadBetween)
{
    // A front-end with a link of its own (the window) reads and plans on the port, closes it and
    // hands its engine to a session that attaches to the same port: nothing is read again, the plan
    // is written with the snapshot of the front-end's read, and the backup goes into the folder
    // under the default name.
    ScratchDir dir;
    SimRig own(LoadInstrument("pnp-replan.json"));
    const SimState first = own.server.Snapshot();
    CStackEngine engine;
    StackBackup read;
    {
        CLinkSession frontEnd(engine);
        ASSERT_EQ(frontEnd.Connect(own.server.SlavePath()), SessionResult::Ok);
        frontEnd.WithEngine([&](CStackEngine& e) { read = BackupOfStack(e.m_nCpuSerial, e.m_stackTable, e.m_modules); });
        ASSERT_EQ(frontEnd.PlugAndPlay(), SessionResult::Ok);
    }
    const std::vector<ModuleEntry> plan = engine.m_modules;
    ASSERT_EQ(engine.m_nState, static_cast<uint32_t>(STATE_PNP_DONE));
    const uint64_t before = own.server.Snapshot().m_nRequests;

    CLinkSession session(engine);
    session.SetReceiveWait(300);
    std::vector<std::vector<uint8_t>> sent;
    session.m_onSend = [&](const uint8_t* f, uint32_t len) { sent.emplace_back(f, f + len); };
    ASSERT_EQ(session.Attach(own.server.SlavePath()), SessionResult::Ok);
    CStopToken stop;
    WriteSettings settings;
    settings.m_strBackupFolder = dir.Path();
    CWritePolicy policy(session, stop, settings);
    policy.SetSnapshot(read);
    const WriteResult w = policy.WritePlan();
    session.Disconnect();

    EXPECT_EQ(w.m_nOutcome, WriteOutcome::Written);
    ExpectInstrumentHolds(own.server.Snapshot(), plan);
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(own.server.Snapshot().m_nRequests - before, sent.size()) << "only this session spoke";
    // The first request is the plan's first address write, not a read.
    RequestFrameFields req;
    ASSERT_TRUE(DecodeRequestFrame(sent[0].data(), static_cast<uint32_t>(sent[0].size()), req));
    EXPECT_TRUE(req.m_bWrite);
    EXPECT_EQ(req.m_nAddress, static_cast<uint32_t>(PNP_ADDR));
    // The backup: the front-end's read, in the folder under the default name.
    ASSERT_EQ(dir.Files().size(), 1u);
    EXPECT_EQ(w.m_strBackup.rfind(dir.Path(), 0), 0u) << w.m_strBackup;
    char name[32];
    std::snprintf(name, sizeof name, "kordex-backup-%06x-", static_cast<unsigned>(first.m_nCpuSerial));
    EXPECT_NE(w.m_strBackup.find(name), std::string::npos) << w.m_strBackup;
    std::string text;
    std::wstring error;
    StackBackup saved;
    BackupError bad;
    ASSERT_TRUE(ReadTextFile(w.m_strBackup, text, error));
    ASSERT_TRUE(ParseBackup(text, saved, bad));
    EXPECT_EQ(std::vector<uint32_t>(std::begin(saved.m_stackTable), std::end(saved.m_stackTable)), SimTable(first));
    EXPECT_EQ(saved.m_modules.size(), read.m_modules.size());
}
