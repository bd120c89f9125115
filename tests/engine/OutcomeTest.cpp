// How a sequence ended, as the engine says it: done, timed out (and in which state), cancelled,
// nothing to do; every start clears the outcome and the counters a front-end would judge by.
#include "EngineHarness.h"

#include <gtest/gtest.h>

#include <optional>

namespace
{
enum class Run
{
    Read,
    PlugAndPlay,
    Write,
};

struct OutcomeCase
{
    const char* name;
    Run run;
    // Silences the instrument's answers from the request that matches, when set.
    std::optional<Req> silentFrom;
    // No modules are added then, which leaves the stack table all zero for a read and the module
    // list empty for a write.
    bool emptyStack;
    uint32_t outcome;
    // The state the sequence was in when it ended, as opposed to restsIn, where the engine stands
    // afterwards. A read cut at the table reports STATE_READ_STACK but rests in STATE_IDLE.
    uint32_t outcomeState;
    uint32_t restsIn;
};

// The value is left out on purpose: the pattern for slot 2 of the table matches a write there
// whatever address is being stored.
bool Matches(const Req& r, const Req& pattern)
{
    return r.kind == pattern.kind && r.address == pattern.address && r.reg == pattern.reg;
}
} // namespace

TEST(EngineOutcome, EverySequenceSaysHowItEnded)
{
    // Each silenced request belongs to the state expected in outcomeState, so a new waiting state
    // needs a row whose silentFrom is a request sent in it. Discovery that succeeds is the one
    // ending here that rests in STATE_PNP_DONE instead of STATE_IDLE.
    const OutcomeCase cases[] = {
        {"read whole", Run::Read, std::nullopt, false, OUTCOME_DONE, STATE_READ_FIRMWARE, STATE_IDLE},
        {"read of an empty stack", Run::Read, std::nullopt, true, OUTCOME_DONE, STATE_READ_STACK, STATE_IDLE},
        {"read: central unit silent", Run::Read, Read(CPU_ADDR, REG_SERIAL), false, OUTCOME_TIMED_OUT,
         STATE_READ_CPU_SERIAL, STATE_IDLE},
        {"read: table cut", Run::Read, Read(CPU_ADDR, REG_STACK + 3), false, OUTCOME_TIMED_OUT, STATE_READ_STACK,
         STATE_IDLE},
        {"read: module silent", Run::Read, Read(0x41, REG_SERIAL), false, OUTCOME_TIMED_OUT, STATE_READ_IDENTITY,
         STATE_IDLE},
        {"read: modification silent", Run::Read, Read(0x40, REG_MODIFICATION), false, OUTCOME_TIMED_OUT,
         STATE_READ_MODIFICATION, STATE_IDLE},
        {"read: firmware silent", Run::Read, Read(0x40, REG_FIRMWARE), false, OUTCOME_TIMED_OUT,
         STATE_READ_FIRMWARE, STATE_IDLE},
        {"discovery to its end", Run::PlugAndPlay, std::nullopt, false, OUTCOME_DONE, STATE_PNP_POLL,
         STATE_PNP_DONE},
        {"discovery: central unit silent", Run::PlugAndPlay, Read(CPU_ADDR, REG_SERIAL), false, OUTCOME_TIMED_OUT,
         STATE_PNP_CPU_SERIAL, STATE_IDLE},
        {"discovery: old table cut", Run::PlugAndPlay, Read(CPU_ADDR, REG_STACK + 1), false, OUTCOME_TIMED_OUT,
         STATE_PNP_OLD_STACK, STATE_IDLE},
        {"write whole", Run::Write, std::nullopt, false, OUTCOME_DONE, STATE_WRITE_STACK, STATE_IDLE},
        {"write: table not confirmed", Run::Write, Write(CPU_ADDR, REG_STACK + 2, 0), false, OUTCOME_TIMED_OUT,
         STATE_WRITE_STACK, STATE_IDLE},
        {"write of an empty list", Run::Write, std::nullopt, true, OUTCOME_NOTHING_TO_DO, STATE_WRITE_ALL,
         STATE_IDLE},
    };
    for (const OutcomeCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        EngineHarness h;
        if (!c.emptyStack)
        {
            h.AddStacked(0x40, 0x100001);
            h.AddStacked(0x41, 0x100002);
        }
        bool silent = false;
        if (c.silentFrom)
            h.inst.fault = [&](const Req& r, std::optional<Reply> reply) -> std::optional<Reply> {
                // The flag latches: from the first match on nothing is answered, so repeating the
                // request or moving on to another one cannot rescue the sequence.
                silent = silent || Matches(r, *c.silentFrom);
                return silent ? std::nullopt : reply;
            };
        if (c.run == Run::Write)
        {
            h.engine.m_nStackPos = 7; // left by an earlier walk: the start clears it
            h.engine.m_nOutcome = OUTCOME_TIMED_OUT;
            // A write works from the engine's own list, which no read has filled here, so the
            // entries are built from the fake modules. The address is the top byte of the
            // identity: 0x40100001 gives 0x40.
            for (const FakeModule& m : h.inst.modules)
            {
                ModuleEntry e;
                e.m_nIdentity = m.identity;
                e.m_nOldAddress = static_cast<int32_t>(m.identity >> 24);
                h.engine.m_modules.push_back(e);
            }
            h.engine.StartWrite();
            EXPECT_EQ(h.engine.m_nStackPos, 0);
        }
        else
        {
            h.engine.m_nStackPos = 9;
            h.engine.m_nOutcome = OUTCOME_CANCELLED;
            h.Start(c.run == Run::PlugAndPlay);
            EXPECT_EQ(h.engine.m_nStackPos, 0);
        }
        // Checked before any frame is fed, which also fixes that an empty write list is not judged
        // by StartWrite itself: OUTCOME_NOTHING_TO_DO comes only while Run steps the engine.
        EXPECT_EQ(h.engine.m_nOutcome, OUTCOME_NONE); // the start cleared the last one
        // With no answer pending, Run keeps calling Step(0, 0, 0), and the engine has to give up
        // within the frame budget. A sequence that never rests makes Run return false and ends the
        // whole test, later cases included.
        ASSERT_TRUE(h.Run());
        EXPECT_EQ(h.engine.m_nState, c.restsIn);
        EXPECT_EQ(h.engine.m_nOutcome, c.outcome);
        EXPECT_EQ(h.engine.m_nOutcomeState, c.outcomeState);
    }
}

TEST(EngineOutcome, CancelEndsOnlyARunningSequence)
{
    EngineHarness h;
    h.AddStacked(0x40, 0x100001);
    h.Start(false);
    // Four frames bring the read past the central unit's serial number and into the table walk;
    // the assertion below guards that count should the sequence change.
    for (int i = 0; i < 4; ++i)
        h.Frame(h.pending);
    ASSERT_EQ(h.engine.m_nState, STATE_READ_STACK);
    // Frame clears a request as it sends it, so one is set by hand to be sure that there is
    // something for the cancel to drop.
    h.engine.m_nReqKind = REQ_READ; // a request waits to go out
    h.engine.CancelSequence();
    EXPECT_EQ(h.engine.m_nState, STATE_IDLE);
    EXPECT_EQ(h.engine.m_nReqKind, REQ_NONE);
    EXPECT_EQ(h.engine.m_nOutcome, OUTCOME_CANCELLED);
    // The outcome keeps the state that was interrupted, although m_nState itself is already idle.
    EXPECT_EQ(h.engine.m_nOutcomeState, STATE_READ_STACK);

    // Resting states stay as they are: a plan waiting in state 9 is no running sequence.
    h.Start(true);
    // The last reply to the cancelled read is still in pending and arrives as the first frame of
    // discovery, which must reach its end all the same.
    ASSERT_TRUE(h.Run());
    ASSERT_EQ(h.engine.m_nState, STATE_PNP_DONE);
    h.engine.CancelSequence();
    EXPECT_EQ(h.engine.m_nState, STATE_PNP_DONE);
    EXPECT_EQ(h.engine.m_nOutcome, OUTCOME_DONE);
}

TEST(EngineOutcome, RunningSequences)
{
    CStackEngine engine;
    // The loop goes one past STATE_WRITE_ALL to cover a number that is no working state: it must
    // count as resting.
    for (uint32_t s = 0; s <= STATE_WRITE_ALL + 1; ++s)
    {
        engine.m_nState = s;
        const bool rests = s == STATE_PNP_DONE || s == STATE_IDLE || s > STATE_WRITE_ALL;
        EXPECT_EQ(engine.SequenceRuns(), !rests) << "state " << s;
    }
}

// For 0x45 the narrow index is 1 (low two bits), giving 3..4, and the wide one 5 (low three bits),
// giving 11..12, so the label alone tells which pass LabelForTable chose. STATE_READ_STACK stands
// for a running sequence, which gets the plain labelling just as idle does.
TEST(EngineOutcome, TheTableIsLabelledAfterPlugAndPlayOnlyWhileItsPlanWaits)
{
    // A unified carrier-gas controller alone: the narrow gas index after PlugAndPlay, the wide one
    // otherwise.
    const std::pair<uint32_t, const wchar_t*> cases[] = {
        {STATE_PNP_DONE, L"Газ-носитель 3..4"},
        {STATE_IDLE, L"Газ-носитель 11..12"},
        {STATE_READ_STACK, L"Газ-носитель 11..12"},
    };
    for (const auto& [state, label] : cases)
    {
        CStackEngine engine;
        ModuleEntry e;
        e.m_nIdentity = (0x45u << 24) | 0x000101;
        e.m_nOldAddress = 0x45;
        e.m_nModification = 10001;
        engine.m_modules.push_back(e);
        engine.m_nState = state;
        engine.LabelForTable();
        EXPECT_EQ(engine.m_modules[0].m_strNow, label) << "state " << state;
    }
}
