// A Write cut short by the engine's time-out is finished by serial number before its read-back
// (ui/WriteFinish.h): driven here against the scripted instrument, one frame at a time, as the link
// worker drives the engine.
#include "engine/EngineHarness.h"
#include "ui/WriteFinish.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <optional>
#include <vector>

namespace
{
constexpr uint32_t kSerialA = 0x100001;
constexpr uint32_t kSerialB = 0x100002;

ModuleEntry Planned(uint32_t serial, uint32_t address, uint32_t oldAddress)
{
    ModuleEntry e;
    e.m_nIdentity = (address << 24) | serial;
    e.m_nOldAddress = static_cast<int32_t>(oldAddress);
    return e;
}

// Two modules at 04 and 0a, planned to 05 and 08 by PlugAndPlay; the engine rests with the plan.
struct PlannedWrite
{
    EngineHarness h;
    std::vector<ModuleEntry> plan = {Planned(kSerialA, 0x05, 0x04), Planned(kSerialB, 0x08, 0x0a)};

    PlannedWrite()
    {
        h.AddStacked(0x04, kSerialA);
        h.AddStacked(0x0a, kSerialB);
        h.engine.m_modules = plan;
        h.engine.m_nState = STATE_PNP_DONE;
        h.engine.m_nOutcome = OUTCOME_DONE;
    }
    // The requests of the finishing write: every module of the plan by serial number at the
    // PlugAndPlay address, then the 16 slots of the plan's table.
    std::vector<Req> FinishRequests() const
    {
        std::vector<Req> out;
        for (const ModuleEntry& e : plan)
            out.push_back(Write(PNP_ADDR, REG_IDENTITY, e.m_nIdentity));
        for (uint32_t slot = 0; slot < STACK_SLOTS; ++slot)
            out.push_back(Write(CPU_ADDR, REG_STACK + slot, slot < plan.size() ? plan[slot].Address() : 0));
        return out;
    }
    uint32_t AddressOf(uint32_t serial)
    {
        const FakeModule* m = h.inst.BySerial(serial);
        return m ? m->identity >> 24 : 0;
    }
};

bool IsTableSlot(const Req& r, uint32_t slot)
{
    return r.kind == REQ_WRITE && r.address == CPU_ADDR && r.reg == REG_STACK + slot;
}
} // namespace

TEST(WriteFinish, ACutShortWriteIsFinishedBySerialNumberThenRests)
{
    PlannedWrite w;
    // The first write loses module A's acknowledgement (it moved all the same) and the central
    // unit's answers from slot 1 of the table on: the engine drops A and ends cut short.
    bool firstWrite = true;
    w.h.inst.fault = [&](const Req& r, std::optional<Reply> reply) -> std::optional<Reply> {
        if (!firstWrite)
            return reply;
        if (r.address == PNP_ADDR && r.reg == REG_IDENTITY && (r.value & 0xFFFFFF) == kSerialA)
            return std::nullopt;
        if (r.address == CPU_ADDR && r.kind == REQ_WRITE && r.reg > REG_STACK)
            return std::nullopt;
        return reply;
    };
    w.h.engine.StartWrite();
    ASSERT_TRUE(w.h.Run());
    ASSERT_EQ(w.h.engine.m_nOutcome, OUTCOME_TIMED_OUT);
    EXPECT_EQ(w.h.engine.m_modules.size(), 1u) << "the write after PlugAndPlay dropped the silent module";
    EXPECT_TRUE(WriteCutShort(w.h.engine));

    firstWrite = false;
    int finishes = 0;
    w.h.sent.clear();
    ASSERT_TRUE(FinishCutShortWrite(w.h.engine, w.plan, finishes));
    EXPECT_EQ(finishes, 1);
    EXPECT_EQ(w.h.engine.m_nState, static_cast<uint32_t>(STATE_WRITE_ALL));
    ASSERT_TRUE(w.h.Run());
    EXPECT_EQ(w.h.engine.m_nOutcome, OUTCOME_DONE);
    EXPECT_EQ(w.h.sent, w.FinishRequests());
    // The instrument holds the plan: each module where the plan puts it, the plan's table.
    EXPECT_EQ(w.AddressOf(kSerialA), 0x05u);
    EXPECT_EQ(w.AddressOf(kSerialB), 0x08u);
    EXPECT_EQ(w.h.inst.stack[0], 0x05u);
    EXPECT_EQ(w.h.inst.stack[1], 0x08u);
    for (uint32_t slot = 2; slot < STACK_SLOTS; ++slot)
        EXPECT_EQ(w.h.inst.stack[slot], 0u) << slot;

    // Whole now: nothing more to finish, the read-back follows.
    EXPECT_FALSE(FinishCutShortWrite(w.h.engine, w.plan, finishes));
    EXPECT_EQ(finishes, 1);
}

TEST(WriteFinish, GivesUpAfterTwoTriesThatEndCutShortToo)
{
    PlannedWrite w;
    // The central unit never confirms slot 3 of the table.
    w.h.inst.fault = [&](const Req& r, std::optional<Reply> reply) -> std::optional<Reply> {
        return IsTableSlot(r, 3) ? std::nullopt : reply;
    };
    w.h.engine.StartWrite();
    ASSERT_TRUE(w.h.Run());
    int finishes = 0;
    int writes = 1;
    while (FinishCutShortWrite(w.h.engine, w.plan, finishes))
    {
        ASSERT_TRUE(w.h.Run());
        EXPECT_EQ(w.h.engine.m_nOutcome, OUTCOME_TIMED_OUT);
        ++writes;
        ASSERT_LE(writes, 10) << "never gives up";
    }
    EXPECT_EQ(finishes, WRITE_FINISH_TRIES);
    EXPECT_EQ(writes, 1 + WRITE_FINISH_TRIES);
    // Each finish wrote every module of the plan again, by serial number.
    const auto identityWrites = std::count_if(w.h.sent.begin(), w.h.sent.end(), [](const Req& r) {
        return r.address == PNP_ADDR && r.reg == REG_IDENTITY;
    });
    EXPECT_EQ(identityWrites, static_cast<std::ptrdiff_t>(2 + WRITE_FINISH_TRIES * 2));
}

TEST(WriteFinish, OnlyAWriteCutShortAndAtRestIsFinished)
{
    struct Case
    {
        const char* name;
        uint32_t state;
        uint32_t outcome;
        int finishes;
        bool planEmpty;
        bool finished;
    };
    const Case cases[] = {
        {"cut short, first try", STATE_IDLE, OUTCOME_TIMED_OUT, 0, false, true},
        {"cut short, second try", STATE_IDLE, OUTCOME_TIMED_OUT, 1, false, true},
        {"cut short, tries spent", STATE_IDLE, OUTCOME_TIMED_OUT, WRITE_FINISH_TRIES, false, false},
        {"written whole", STATE_IDLE, OUTCOME_DONE, 0, false, false},
        {"nothing to write", STATE_IDLE, OUTCOME_NOTHING_TO_DO, 0, false, false},
        {"still writing", STATE_WRITE_STACK, OUTCOME_NONE, 0, false, false},
        {"cut short, empty plan", STATE_IDLE, OUTCOME_TIMED_OUT, 0, true, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CStackEngine engine;
        engine.m_nState = c.state;
        engine.m_nOutcome = c.outcome;
        engine.m_modules = {Planned(kSerialB, 0x08, 0x08)};
        const std::vector<ModuleEntry> plan =
            c.planEmpty ? std::vector<ModuleEntry>{} : std::vector<ModuleEntry>{Planned(kSerialA, 0x05, 0x04), Planned(kSerialB, 0x08, 0x0a)};
        int finishes = c.finishes;
        EXPECT_EQ(FinishCutShortWrite(engine, plan, finishes), c.finished);
        EXPECT_EQ(finishes, c.finishes + (c.finished ? 1 : 0));
        if (c.finished)
        {
            EXPECT_EQ(engine.m_nState, static_cast<uint32_t>(STATE_WRITE_ALL));
            EXPECT_EQ(engine.m_modules.size(), plan.size());
        }
        else
        {
            EXPECT_EQ(engine.m_nState, c.state);
            EXPECT_EQ(engine.m_modules.size(), 1u);
        }
    }
}
