// Reading the stack, driven through whole conversations with a scripted instrument.
#include "EngineHarness.h"

#include <gtest/gtest.h>

namespace
{
// Builds the requests that open a complete stack read: the central unit's serial, then each table
// slot in ascending order. The tests compare it with h.sent element by element, so an extra,
// missing or reordered request fails them.
std::vector<Req> TableReads()
{
    std::vector<Req> r{Read(CPU_ADDR, REG_SERIAL)};
    for (uint32_t i = 0; i < STACK_SLOTS; ++i)
        r.push_back(Read(CPU_ADDR, REG_STACK + i));
    return r;
}

// Appends the three reads for one listed module, in the order the engine makes them. They go to
// the module's own address, not to CPU_ADDR, and one module is finished before the next begins.
void AppendModuleReads(std::vector<Req>& r, uint32_t address)
{
    r.push_back(Read(address, REG_SERIAL));
    r.push_back(Read(address, REG_MODIFICATION));
    r.push_back(Read(address, REG_FIRMWARE));
}
} // namespace

TEST(StackRead, FullSixteenModuleStack)
{
    EngineHarness h;
    std::vector<Req> want = TableReads();
    for (uint32_t i = 0; i < 16; ++i)
    {
        const uint32_t address = 0x40 + i;
        // The modification runs from -8 at i = 0 through 1 at i = 3 to 37 at i = 15, so both signs
        // pass through the reply's value field.
        h.AddStacked(address, 0x100 + i, static_cast<int32_t>(i * 3) - 8, 0x100 + i);
        AppendModuleReads(want, address);
    }
    h.Start(false);
    ASSERT_TRUE(h.Run());
    EXPECT_EQ(h.engine.m_nState, STATE_IDLE);
    EXPECT_EQ(h.sent, want);
    EXPECT_EQ(h.engine.m_nCpuSerial, 0xC0FFEEu);
    ASSERT_EQ(h.engine.m_modules.size(), 16u);
    for (uint32_t i = 0; i < 16; ++i)
    {
        const ModuleEntry& e = h.engine.m_modules[i];
        // The address fills the top byte and the serial the 24 bits below it: i = 0 gives
        // 0x40000100 and i = 15 gives 0x4F00010F.
        EXPECT_EQ(e.m_nIdentity, ((0x40 + i) << 24) | (0x100 + i));
        EXPECT_EQ(e.m_nOldAddress, static_cast<int32_t>(0x40 + i));
        EXPECT_EQ(e.m_nModification, static_cast<int32_t>(i * 3) - 8); // negative ones included
        EXPECT_EQ(e.m_nFirmware, 0x100 + i);
        // This field and the three after it are not filled by a plain stack read, so they must
        // keep their starting values.
        EXPECT_EQ(e.m_nBoardSerial, 0u);
        EXPECT_EQ(e.m_nFoundPoll, -1);
        EXPECT_EQ(e.m_nFoundSteps, -1);
        EXPECT_EQ(e.m_bFound, 0);
    }
}

TEST(StackRead, EmptyStackEndsAfterTheTableWithAnEmptyList)
{
    EngineHarness h;
    h.inst.stack[1] = 0x40; // slot 0 empty: nothing after it is read
    h.engine.m_modules.resize(3); // left from before: the read starts from nothing
    h.Start(false);
    ASSERT_TRUE(h.Run());
    // The complete table is requested although slot 0 is already empty: the walk over the slots
    // begins only after the last one has been read.
    EXPECT_EQ(h.sent, TableReads());
    EXPECT_TRUE(h.engine.m_modules.empty());
    EXPECT_EQ(h.engine.m_nState, STATE_IDLE);
}

TEST(StackRead, WalkStopsAtTheFirstEmptySlot)
{
    EngineHarness h;
    h.AddStacked(0x40, 1);
    h.AddStacked(0x44, 2);
    h.inst.stack[3] = 0x60; // after the gap: never asked
    // A module with address 0x60 does exist on the instrument, so the missing requests show that
    // the walk ended at empty slot 2, not that nobody was there to answer.
    h.inst.modules.push_back({.identity = 0x60000003});
    h.Start(false);
    ASSERT_TRUE(h.Run());
    std::vector<Req> want = TableReads();
    AppendModuleReads(want, 0x40);
    AppendModuleReads(want, 0x44);
    EXPECT_EQ(h.sent, want);
    ASSERT_EQ(h.engine.m_modules.size(), 2u);
    EXPECT_EQ(h.engine.m_modules[0].m_nOldAddress, 0x40);
    EXPECT_EQ(h.engine.m_modules[1].m_nOldAddress, 0x44);
}

TEST(StackRead, StatusTextAtEveryChangeOfState)
{
    EngineHarness h;
    h.AddStacked(0x04, 7);
    h.AddStacked(0x08, 8);
    h.Start(false);
    ASSERT_TRUE(h.Run());
    // Three texts come before the first module, three for each of the two modules and one at the
    // end, ten in all. The module texts repeat because the engine passes through the same three
    // states again for each module.
    const std::vector<std::wstring> want = {
        L"\nNOPNP_Start\n",        L"\nNOPNP_LoadCPUSerial\n", L"\nNOPNP_LoadOldStack\n",
        L"\nNOPNP_LoadSerial\n",   L"\nNOPNP_LoadModificator\n", L"\nNOPNP_LoadVersion\n",
        L"\nNOPNP_LoadSerial\n",   L"\nNOPNP_LoadModificator\n", L"\nNOPNP_LoadVersion\n",
        L"PNP_Stop",
    };
    EXPECT_EQ(h.texts, want);
}

// Replies that the sequence takes or passes over in special ways.
TEST(StackRead, RepliesWithFlagsOtherAddressesAndOddValues)
{
    // One altered conversation. The fault receives each request with the reply the instrument
    // would give, and returns what the engine gets instead; nullopt means silence. The check looks
    // at the engine after the run has ended.
    struct Case
    {
        const char* name;
        std::function<std::optional<Reply>(const Req&, std::optional<Reply>)> fault;
        std::function<void(const EngineHarness&)> check;
    };
    const Case cases[] = {
        {"central unit serial without a value: 0, and the read goes on",
         [](const Req& r, std::optional<Reply> a) {
             // Only the flag is added and the value stays in the reply, so the 0 expected below
             // shows that the engine ignores a value marked this way.
             if (r.address == CPU_ADDR && r.reg == REG_SERIAL)
                 a->regWord |= REG_FLAG_NO_VALUE;
             return a;
         },
         [](const EngineHarness& h) {
             EXPECT_EQ(h.engine.m_nCpuSerial, 0u);
             EXPECT_EQ(h.engine.m_modules.size(), 2u);
         }},
        {"central unit answers the serial read with another register: still the answer",
         [](const Req& r, std::optional<Reply> a) {
             // The wrong register ends the wait but its value is not stored: the serial stays 0
             // and both modules are still listed.
             if (r.address == CPU_ADDR && r.reg == REG_SERIAL)
                 a->regWord = REG_STACK;
             return a;
         },
         [](const EngineHarness& h) {
             EXPECT_EQ(h.engine.m_nCpuSerial, 0u);
             EXPECT_EQ(h.engine.m_modules.size(), 2u);
         }},
        {"stack slot 1 without a value: an empty slot ends the walk",
         [](const Req& r, std::optional<Reply> a) {
             // Slot 1 holds 0x44, but the flag makes it count as 0. The walk therefore ends after
             // the module at 0x40.
             if (r.reg == REG_STACK + 1)
                 a->regWord |= REG_FLAG_NO_VALUE;
             return a;
         },
         [](const EngineHarness& h) {
             EXPECT_EQ(h.engine.m_stackTable[1], 0u);
             EXPECT_EQ(h.engine.m_modules.size(), 1u);
         }},
        {"stack slot answered with another register number: empty",
         [](const Req& r, std::optional<Reply> a) {
             // Slot 0 is the one spoiled, so the list stays empty even though slot 1 still names a
             // module.
             if (r.reg == REG_STACK)
                 a->regWord = REG_STACK + 5;
             return a;
         },
         [](const EngineHarness& h) { EXPECT_TRUE(h.engine.m_modules.empty()); }},
        {"modification from another address is taken",
         [](const Req& r, std::optional<Reply> a) {
             // Neither module has address 0x33. Unlike the identity, the modification is accepted
             // whatever address the reply carries.
             if (r.reg == REG_MODIFICATION)
                 a->address = 0x33;
             return a;
         },
         [](const EngineHarness& h) {
             ASSERT_EQ(h.engine.m_modules.size(), 2u);
             EXPECT_EQ(h.engine.m_modules[0].m_nModification, 1001);
         }},
        {"firmware from another address, bit 7 of the address byte set: taken",
         [](const Req& r, std::optional<Reply> a) {
             // The address byte becomes 0x91, which matches neither module, yet 0x203 still ends
             // up in the second entry.
             if (r.reg == REG_FIRMWARE)
                 a->address = 0x80 | 0x11;
             return a;
         },
         [](const EngineHarness& h) {
             ASSERT_EQ(h.engine.m_modules.size(), 2u);
             EXPECT_EQ(h.engine.m_modules[1].m_nFirmware, 0x203u);
         }},
        {"identity, modification and firmware without values: stored as 0",
         [](const Req& r, std::optional<Reply> a) {
             // Matches all three reads of the first module. The second must still arrive complete,
             // so a module without values does not end the walk.
             if (r.address == 0x40 && a)
                 a->regWord |= REG_FLAG_NO_VALUE;
             return a;
         },
         [](const EngineHarness& h) {
             ASSERT_EQ(h.engine.m_modules.size(), 2u);
             EXPECT_EQ(h.engine.m_modules[0].m_nIdentity, 0u);
             EXPECT_EQ(h.engine.m_modules[0].m_nModification, 0);
             EXPECT_EQ(h.engine.m_modules[0].m_nFirmware, 0u);
             EXPECT_EQ(h.engine.m_modules[1].m_nModification, 1002);
         }},
        {"identity whose top byte differs from the slot: both kept",
         [](const Req& r, std::optional<Reply> a) {
             // The slot says 0x44 and the identity says 0x45. The old address comes from the slot
             // and Address() from the identity's top byte, so the two may disagree.
             if (r.address == 0x44 && r.reg == REG_SERIAL)
                 a->value = 0x45000002;
             return a;
         },
         [](const EngineHarness& h) {
             ASSERT_EQ(h.engine.m_modules.size(), 2u);
             EXPECT_EQ(h.engine.m_modules[1].m_nOldAddress, 0x44);
             EXPECT_EQ(h.engine.m_modules[1].Address(), 0x45u);
         }},
        {"identity of 0xFFFFFFFF is never taken: time-out, the entry stays with identity 0",
         [](const Req& r, std::optional<Reply> a) {
             // The entry is appended with its old address before its identity arrives. That is why
             // the time-out leaves two entries, the second without an identity.
             if (r.address == 0x44 && r.reg == REG_SERIAL)
                 a->value = 0xFFFFFFFF;
             return a;
         },
         [](const EngineHarness& h) {
             ASSERT_EQ(h.engine.m_modules.size(), 2u);
             EXPECT_EQ(h.engine.m_modules[0].m_nFirmware, 0x103u);
             EXPECT_EQ(h.engine.m_modules[1].m_nIdentity, 0u);
             EXPECT_EQ(h.engine.m_modules[1].m_nOldAddress, 0x44);
         }},
        {"identity from another address is not taken: time-out",
         [](const Req& r, std::optional<Reply> a) {
             // A reply from 0x41 does not count for the module at 0x40. The time-out ends the
             // whole read, so the second module is not even listed.
             if (r.address == 0x40 && r.reg == REG_SERIAL)
                 a->address = 0x41;
             return a;
         },
         [](const EngineHarness& h) {
             ASSERT_EQ(h.engine.m_modules.size(), 1u);
             EXPECT_EQ(h.engine.m_modules[0].m_nIdentity, 0u);
         }},
        {"central unit silent: idle with an empty list",
         [](const Req& r, std::optional<Reply> a) { return r.address == CPU_ADDR ? std::nullopt : a; },
         [](const EngineHarness& h) {
             EXPECT_TRUE(h.engine.m_modules.empty());
             // One request in all: the silent read is not repeated before the engine gives up.
             EXPECT_EQ(h.sent.size(), 1u);
         }},
        {"stack table read stops answering at slot 3: idle, nothing listed",
         [](const Req& r, std::optional<Reply> a) { return r.reg == REG_STACK + 3 ? std::nullopt : a; },
         [](const EngineHarness& h) {
             EXPECT_TRUE(h.engine.m_modules.empty());
             // The serial read plus slots 0 to 3 make five requests. Slot 0 was already known to
             // hold 0x40, but entries are created only once the table is complete.
             EXPECT_EQ(h.sent.size(), 5u);
         }},
        {"second module silent on its modification: the first stays complete, the second partial",
         [](const Req& r, std::optional<Reply> a) {
             return (r.address == 0x44 && r.reg == REG_MODIFICATION) ? std::nullopt : a;
         },
         [](const EngineHarness& h) {
             ASSERT_EQ(h.engine.m_modules.size(), 2u);
             EXPECT_EQ(h.engine.m_modules[0].m_nFirmware, 0x103u);
             // The identity had been stored before the silence, so it stays. The modification
             // keeps its initial 0.
             EXPECT_EQ(h.engine.m_modules[1].m_nIdentity, 0x44000002u);
             EXPECT_EQ(h.engine.m_modules[1].m_nModification, 0);
         }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Each case gets a new harness, so no fault or half-read list carries over. All cases
        // start from the same two modules, whose values the checks above rely on.
        EngineHarness h;
        h.AddStacked(0x40, 1, 1001, 0x103);
        h.AddStacked(0x44, 2, 1002, 0x203);
        h.inst.fault = c.fault;
        h.Start(false);
        ASSERT_TRUE(h.Run());
        EXPECT_EQ(h.engine.m_nState, STATE_IDLE);
        c.check(h);
    }
}

TEST(StackRead, SilentCentralUnitTimesOutAfterElevenFrames)
{
    EngineHarness h;
    h.inst.fault = [](const Req&, std::optional<Reply>) { return std::nullopt; };
    h.Start(false);
    // Run succeeds for a time-out too: it reports that the conversation came to an end, not that
    // data was read.
    ASSERT_TRUE(h.Run());
    // The first frame lets state 14 set its request, the second sends it, and then every frame
    // steps the engine once with zeros: the eleventh such step ends the read.
    EXPECT_EQ(h.frames, 13);
    // A time-out closes with the same text as a completed read, so the text alone does not tell
    // them apart.
    EXPECT_EQ(h.texts.back(), L"PNP_Stop");
}

TEST(StackRead, RestartWhileReadingBeginsAfresh)
{
    EngineHarness h;
    for (uint32_t i = 0; i < 4; ++i)
        h.AddStacked(0x40 + i, 10 + i);
    h.Start(false);
    // Run until two modules are listed, then start again as a second Connect would.
    while (h.engine.m_modules.size() < 2)
    {
        // The reply is taken out and cleared before the frame runs, because the frame may leave
        // the next one in the same place; clearing afterwards would lose it.
        std::optional<Reply> next = h.pending;
        h.pending.reset();
        h.Frame(next);
    }
    h.Start(false);
    // This reply answers a request of the abandoned read. It must not be taken as the first answer
    // of the new one.
    std::optional<Reply> late = h.pending; // the reply in flight still arrives
    h.pending.reset();
    h.Frame(late);
    EXPECT_TRUE(h.engine.m_modules.empty()); // emptied at the next step
    EXPECT_EQ(h.engine.m_nState, STATE_READ_CPU_SERIAL);
    ASSERT_TRUE(h.Run());
    // Four and not six: the two entries listed before the restart are gone. The last has address
    // 0x43 and serial 13, hence 0x4300000D.
    EXPECT_EQ(h.engine.m_modules.size(), 4u);
    EXPECT_EQ(h.engine.m_modules[3].m_nIdentity, 0x4300000Du);
}
