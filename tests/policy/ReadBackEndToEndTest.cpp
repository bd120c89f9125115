// Checked and undoable writes on the whole chain (session, link worker, engine, POSIX port) against
// the simulated instrument in process: a backup taken before PlugAndPlay's write puts the
// instrument back exactly, and the read-back check tells a write that held from one that did not.
#include "e2e/SimRig.h"
#include "policy/Backup.h"
#include "policy/LinkSession.h"
#include "policy/ReadBack.h"
#include "sim/SimConfig.h"
#include "sim/SimServer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>


TEST(ReadBackEndToEnd, BackupBeforePlugAndPlayPutsTheInstrumentBackExactly)
{
    SimRig rig(LoadInstrument("pnp-replan.json"));
    const SimState first = rig.server.Snapshot();
    ASSERT_EQ(rig.session.Connect(rig.server.SlavePath()), SessionResult::Ok);
    const StackBackup backup = rig.session.WithEngine(
        [](CStackEngine& e) { return BackupOfStack(e.m_nCpuSerial, e.m_stackTable, e.m_modules); });

    ASSERT_EQ(rig.session.PlugAndPlay(), SessionResult::Ok);
    const WriteTarget plan = WriteTargetOf(rig.Modules());
    ASSERT_EQ(rig.session.Write(), SessionResult::Ok);
    const ReadBack afterPlan = ReadBackAndCheck(rig.session, plan);
    EXPECT_TRUE(afterPlan.Matches());
    ASSERT_NE(SimTable(rig.server.Snapshot()), SimTable(first)) << "the plan was to change the stack";

    // Through the file's text, as restore reads it.
    StackBackup read;
    BackupError error;
    ASSERT_TRUE(ParseBackup(FormatBackup(backup), read, error));
    std::vector<ModuleEntry> list;
    std::wstring why;
    ASSERT_TRUE(RestoreList(read, list, why));
    const WriteTarget saved = WriteTargetOf(list);
    ASSERT_EQ(rig.session.WriteList(list), SessionResult::Ok);
    const ReadBack afterRestore = ReadBackAndCheck(rig.session, saved);
    EXPECT_TRUE(afterRestore.Matches());

    const SimState last = rig.server.Snapshot();
    EXPECT_EQ(SimTable(last), SimTable(first));
    EXPECT_EQ(SimAddresses(last), SimAddresses(first));
}

TEST(ReadBackEndToEnd, ReadBackTellsAWriteThatDidNotHold)
{
    // The reply to the first identity write of the write after PlugAndPlay, counted as the
    // simulator counts replies, in a run without faults.
    uint64_t reply = 0;
    {
        SimRig rig(LoadInstrument("pnp-replan.json"));
        ASSERT_EQ(rig.session.Connect(rig.server.SlavePath()), SessionResult::Ok);
        ASSERT_EQ(rig.session.PlugAndPlay(), SessionResult::Ok);
        const uint64_t before = rig.server.Snapshot().m_nReplies;
        ASSERT_EQ(rig.session.Write(), SessionResult::Ok);
        reply = before + 1;
    }
    // That reply lost: the detector moved to 0x05, but the engine takes it for absent and writes
    // the table without it.
    SimConfig config = LoadInstrument("pnp-replan.json");
    config.m_faults.m_drop.m_nEvery = static_cast<uint32_t>(reply);
    SimRig rig(config);
    ASSERT_EQ(rig.session.Connect(rig.server.SlavePath()), SessionResult::Ok);
    ASSERT_EQ(rig.session.PlugAndPlay(), SessionResult::Ok);
    const WriteTarget plan = WriteTargetOf(rig.Modules());
    ASSERT_EQ(rig.session.Write(), SessionResult::Ok);
    ASSERT_EQ(rig.server.Snapshot().m_nDropped, 1u);
    const ReadBack back = ReadBackAndCheck(rig.session, plan);
    EXPECT_EQ(back.m_result, SessionResult::Ok);
    EXPECT_TRUE(back.m_bTableRead);
    EXPECT_FALSE(back.Matches());
    const std::vector<WriteCheck::Module> wrong = back.m_check.DifferingModules();
    ASSERT_EQ(wrong.size(), 1u);
    EXPECT_EQ(wrong[0].m_nSerial, 0x200001u);
    EXPECT_EQ(wrong[0].m_nMeant, 0x05u);
    EXPECT_FALSE(wrong[0].m_bSeen);
    EXPECT_EQ(back.m_check.DifferingSlots().size(), 4u);
}
