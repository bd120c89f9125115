// The engine's common rules: status texts, dropped replies, waiting, time-outs, entries.
#include "EngineHarness.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{
// Everything of the engine except the step counter, to see that a step changed nothing else.
struct Snapshot
{
    uint32_t state, writePos, reqKind, reqAddress, reqRegister, reqValue, candidate, cpuSerial;
    int32_t pollCount, lastFoundPoll, stackPos, confirming, readSlot;
    uint32_t stack[STACK_SLOTS];
    std::vector<uint32_t> identities;

    explicit Snapshot(const CStackEngine& e)
        : state(e.m_nState), writePos(e.m_nWritePos), reqKind(e.m_nReqKind), reqAddress(e.m_nReqAddress),
          reqRegister(e.m_nReqRegister), reqValue(e.m_nReqValue), candidate(e.m_nCandidate),
          cpuSerial(e.m_nCpuSerial), pollCount(e.m_nPollCount), lastFoundPoll(e.m_nLastFoundPoll),
          stackPos(e.m_nStackPos), confirming(e.m_bConfirming), readSlot(e.m_nReadSlot)
    {
        std::memcpy(stack, e.m_stackTable, sizeof(stack));
        for (const ModuleEntry& m : e.m_modules)
            identities.push_back(m.m_nIdentity ^ static_cast<uint32_t>(m.m_nModification) ^ m.m_nFirmware);
    }
    bool operator==(const Snapshot& o) const
    {
        return state == o.state && writePos == o.writePos && reqKind == o.reqKind &&
               reqAddress == o.reqAddress && reqRegister == o.reqRegister && reqValue == o.reqValue &&
               candidate == o.candidate && cpuSerial == o.cpuSerial && pollCount == o.pollCount &&
               lastFoundPoll == o.lastFoundPoll && stackPos == o.stackPos && confirming == o.confirming &&
               readSlot == o.readSlot && std::memcmp(stack, o.stack, sizeof(stack)) == 0 &&
               identities == o.identities;
    }
};

// An engine in `state` with an empty slot, a step count of 3 and a small list, ready to act.
void Prepare(CStackEngine& e, uint32_t state)
{
    e.m_nState = state;
    e.m_nSteps = 3;
    e.m_nReqKind = REQ_NONE;
    e.m_nReqAddress = CPU_ADDR;
    e.m_nReqRegister = REG_STACK;
    e.m_nStackPos = 0;
    e.m_nWritePos = 1;
    e.m_stackTable[0] = 0x40;
    ModuleEntry m;
    m.m_nIdentity = 0x41000005;
    m.m_nOldAddress = 0x40;
    e.m_modules.assign(2, m);
}
} // namespace

TEST(EngineDescribe, GivesTheFixedTextOfEveryState)
{
    const std::pair<uint32_t, std::wstring> cases[] = {
        {0, L"PNP_Start"},
        {1, L"\nPNP_LoadSerial\n"},
        {2, L"\nPNP_LoadCPUSerial\n"},
        {3, L"\nPNP_LoadOldStack\n"},
        {4, L"\nPNP_LoadSerial\n"},
        {5, L"\nPNP_StopSerial\n"},
        {6, L"\nPNP_LoadModificator\n"},
        {7, L"\nPNP_LoadSerialBoard\n"},
        {8, L"\nPNP_LoadSerialBuild\n"},
        {9, L"\nPNP_Stage1_End\n"},
        {10, L"\nPNP_Stage2_Start\n"},
        {11, L"\nPNP_WriteAddress\n"},
        {12, L"\nPNP_SetStack\n"},
        {13, L"PNP_Stop"},
        {14, L"\nNOPNP_Start\n"},
        {15, L"\nNOPNP_LoadCPUSerial\n"},
        {16, L"\nNOPNP_LoadOldStack\n"},
        {17, L"\nNOPNP_LoadVersion\n"},
        {18, L"\nNOPNP_LoadSerial\n"},
        {19, L"\nNOPNP_LoadModificator\n"},
        {20, L"\nNOPNP_SetNewAddress\n"},
        {21, L"\nPNP_Unknown\n"},
        {0xFFFFFFFF, L"\nPNP_Unknown\n"},
    };
    CStackEngine e;
    for (const auto& [state, text] : cases)
    {
        e.m_nState = state;
        EXPECT_EQ(e.Describe(), text) << "state " << state;
    }
    EXPECT_EQ(e.Describe().size(), 13u); // "\nPNP_Unknown\n"
    e.m_nState = 0;
    EXPECT_EQ(e.Describe().size(), 9u);
}

TEST(EngineCore, StartsIdleWithAnEmptySlotAndList)
{
    CStackEngine e;
    EXPECT_EQ(e.m_nState, STATE_IDLE);
    EXPECT_EQ(e.m_nReqKind, REQ_NONE);
    EXPECT_TRUE(e.m_modules.empty());
}

// Replies that no state may see: only the step counter moves, whatever the state.
TEST(EngineCore, DroppedRepliesOnlyCountTheStepInEveryState)
{
    const Reply dropped[] = {
        {CPU_ADDR, REG_STACK, 0xFFFFFFFF},       // never a reply
        {CPU_ADDR, REG_SERIAL, 0xFFFFFFFF},
        {PNP_ADDR, REG_PNP_POLL, 0xFFFFFFFF},
        {PNP_ADDR, 0x3FE2, 5},                   // stop replies
        {PNP_ADDR, 0xBFE2, 5},
        {PNP_ADDR, 0x3FE0, 5},                   // start replies
        {PNP_ADDR, 0xBFE0, 5},
    };
    for (uint32_t state = 0; state <= 22; ++state)
        for (const Reply& r : dropped)
        {
            CStackEngine e;
            Prepare(e, state);
            const Snapshot before(e);
            e.Step(r.address, r.regWord, r.value);
            EXPECT_EQ(e.m_nSteps, 4) << "state " << state;
            // States 0, 10 and 14 act at once on any step, but these replies never reach them.
            EXPECT_TRUE(Snapshot(e) == before) << "state " << state << " reg 0x" << std::hex << r.regWord;
        }
}

TEST(EngineCore, IdleDoneAndUnknownStatesOnlyCountSteps)
{
    for (uint32_t state : {9u, 13u, 21u, 100u})
    {
        CStackEngine e;
        Prepare(e, state);
        const Snapshot before(e);
        e.Step(CPU_ADDR, REG_STACK, 0x40);
        e.Step(0, 0, 0);
        EXPECT_EQ(e.m_nSteps, 5);
        EXPECT_TRUE(Snapshot(e) == before) << "state " << state;
    }
}

TEST(EngineCore, NoValueFlagWithTheStopRegisterIsNotDropped)
{
    // 0x7FE2 carries bit 14, so it is not the stop register's word and goes on to the state:
    // in state 15 any reply from the central unit counts as the answer.
    CStackEngine e;
    e.m_nState = STATE_READ_CPU_SERIAL;
    e.m_nCpuSerial = 99;
    e.Step(CPU_ADDR, 0x7FE2, 5);
    EXPECT_EQ(e.m_nState, STATE_READ_STACK);
    EXPECT_EQ(e.m_nCpuSerial, 0u);
}

TEST(EngineCore, WaitingStateIgnoresEvenAMatchingReplyWhileItsRequestIsInTheSlot)
{
    EngineHarness h;
    h.Start(false);
    h.Frame(std::nullopt); // state 14 acts: CPU serial request goes out, state 15
    ASSERT_EQ(h.engine.m_nState, STATE_READ_CPU_SERIAL);
    h.engine.m_nReqKind = REQ_READ; // as if the worker had not sent it yet
    h.engine.Step(CPU_ADDR, REG_SERIAL, 77);
    EXPECT_EQ(h.engine.m_nState, STATE_READ_CPU_SERIAL);
    EXPECT_EQ(h.engine.m_nCpuSerial, 0u);
}

TEST(EngineCore, RequestSlotIsFilledWithKindLastAndResetsTheStepCount)
{
    CStackEngine e;
    e.m_nState = STATE_READ_BEGIN;
    e.m_nSteps = 7;
    e.Step(0, 0, 0);
    EXPECT_EQ(e.m_nReqKind, REQ_READ);
    EXPECT_EQ(e.m_nReqAddress, CPU_ADDR);
    EXPECT_EQ(e.m_nReqRegister, REG_SERIAL);
    EXPECT_EQ(e.m_nReqValue, 0u);
    EXPECT_EQ(e.m_nSteps, 0);
}

// The time-out of a waiting state: given up on the 11th step after the request was set, not
// earlier; a matching reply on that very step is still taken.
TEST(EngineCore, TimeOutComesOnTheEleventhStepAndAMatchOnItIsStillTaken)
{
    for (bool matchOnEleventh : {false, true})
    {
        EngineHarness h;
        h.Start(false);
        h.Frame(std::nullopt); // state 14 acts on the step with zeros: request set, state 15
        h.Frame(std::nullopt); // the next frame lets the request out; no step in that pass
        ASSERT_EQ(h.sent.size(), 1u);
        ASSERT_EQ(h.engine.m_nSteps, 0);
        for (int i = 1; i <= 10; ++i)
        {
            h.engine.Step(0x10, REG_SERIAL, 1); // another address: not taken
            ASSERT_EQ(h.engine.m_nState, STATE_READ_CPU_SERIAL) << "step " << i;
        }
        if (matchOnEleventh)
        {
            h.engine.Step(CPU_ADDR, REG_SERIAL, 42);
            EXPECT_EQ(h.engine.m_nState, STATE_READ_STACK);
            EXPECT_EQ(h.engine.m_nCpuSerial, 42u);
        }
        else
        {
            h.engine.Step(0, 0, 0);
            EXPECT_EQ(h.engine.m_nState, STATE_IDLE);
        }
    }
}

TEST(ModuleEntry, DefaultsAccessorsAndWholeCopies)
{
    const ModuleEntry d;
    EXPECT_EQ(d.Serial(), 0u);
    EXPECT_EQ(d.m_nModification, 0);
    EXPECT_EQ(d.m_nFirmware, 0u);
    EXPECT_EQ(d.m_nFoundPoll, -1);
    EXPECT_EQ(d.m_nFoundSteps, -1);
    EXPECT_TRUE(d.m_strBefore.empty() && d.m_strNow.empty());
    EXPECT_EQ(d.m_bFound | d.m_bPlaced | d.m_nOldAddress, 0);

    ModuleEntry e;
    e.m_nIdentity = 0xC5ABCDEF; // bit 31 set: the address is the whole top byte
    EXPECT_EQ(e.Serial(), 0xABCDEFu);
    EXPECT_EQ(e.Address(), 0xC5u);
    EXPECT_EQ(e.TypeCode(), 0x11u);
    EXPECT_EQ(e.PositionIndex(), 1u);
    EXPECT_EQ(e.GasSlot(), 5u);

    e.m_nModification = -3;
    e.m_nFirmware = 0x102;
    e.m_nBoardSerial = 11;
    e.m_nAssemblySerial = 12;
    e.m_nFoundPoll = 4;
    e.m_nFoundSteps = 2;
    e.m_nOldAddress = 0x44;
    e.m_strBefore = L"a";
    e.m_strNow = L"b";
    e.m_bFound = 1;
    e.m_bPlaced = 1;
    ModuleEntry copy(e);
    ModuleEntry assigned;
    assigned = e;
    for (const ModuleEntry* c : {&copy, &assigned})
    {
        EXPECT_EQ(c->m_nIdentity, e.m_nIdentity);
        EXPECT_EQ(c->m_nModification, -3);
        EXPECT_EQ(c->m_nFirmware, 0x102u);
        EXPECT_EQ(c->m_nBoardSerial, 11u);
        EXPECT_EQ(c->m_nAssemblySerial, 12u);
        EXPECT_EQ(c->m_nFoundPoll, 4);
        EXPECT_EQ(c->m_nFoundSteps, 2);
        EXPECT_EQ(c->m_nOldAddress, 0x44);
        EXPECT_EQ(c->m_strBefore, L"a");
        EXPECT_EQ(c->m_strNow, L"b");
        EXPECT_EQ(c->m_bFound, 1);
        EXPECT_EQ(c->m_bPlaced, 1);
    }
}

TEST(EngineStartWrite, PicksTheSequenceByState)
{
    EngineHarness h;
    h.engine.m_nState = STATE_PNP_DONE;
    h.engine.m_nSteps = 5;
    h.engine.m_nWritePos = 3;
    h.engine.StartWrite();
    EXPECT_EQ(h.engine.m_nState, STATE_WRITE_AFTER_PNP);
    EXPECT_EQ(h.engine.m_nSteps, 0);
    EXPECT_EQ(h.engine.m_nWritePos, 3u);

    for (uint32_t from : {STATE_IDLE, STATE_READ_IDENTITY, STATE_PNP_POLL})
    {
        h.engine.m_nState = from;
        h.engine.m_nWritePos = 3;
        h.engine.StartWrite();
        EXPECT_EQ(h.engine.m_nState, STATE_WRITE_ALL);
        EXPECT_EQ(h.engine.m_nWritePos, 0u);
    }
    EXPECT_EQ(h.texts, (std::vector<std::wstring>{L"\nPNP_Stage2_Start\n", L"\nNOPNP_SetNewAddress\n",
                                                  L"\nNOPNP_SetNewAddress\n", L"\nNOPNP_SetNewAddress\n"}));
}
