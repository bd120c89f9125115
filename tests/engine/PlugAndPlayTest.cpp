// PlugAndPlay discovery, driven through whole sessions with a scripted instrument.
#include "EngineHarness.h"

#include <gtest/gtest.h>

namespace
{
// The requests up to and including the first poll: start, CPU serial, the old table.
std::vector<Req> Opening()
{
    // The settle pause between these two requests sends nothing, so it leaves no trace here. The
    // list ends with the last table slot; callers append the polls themselves, starting at 0.
    std::vector<Req> r{Write(PNP_ADDR, REG_PNP_START, 0), Read(CPU_ADDR, REG_SERIAL)};
    for (uint32_t i = 0; i < STACK_SLOTS; ++i)
        r.push_back(Read(CPU_ADDR, REG_STACK + i));
    return r;
}

// Both ends are included: 0 to 40 adds 41 requests.
void AppendPolls(std::vector<Req>& r, uint32_t first, uint32_t last)
{
    for (uint32_t n = first; n <= last; ++n)
        r.push_back(Write(PNP_ADDR, REG_PNP_POLL, n));
}

// Offer, confirmation, stop and the three detail reads of a module found at poll `poll`.
void AppendFound(std::vector<Req>& r, uint32_t poll, uint32_t identity)
{
    // Only the confirmation carries the whole identity word. The stop and the detail reads name
    // the module by its low 24 bits, so 0x04000123 is asked for as 0x123.
    const uint32_t serial = identity & 0xFFFFFF;
    r.push_back(Write(PNP_ADDR, REG_PNP_POLL, poll));
    r.push_back(Write(PNP_ADDR, REG_IDENTITY, identity));
    r.push_back(Write(PNP_ADDR, REG_PNP_STOP, serial));
    r.push_back(Write(PNP_ADDR, REG_PNP_MODIFICATION, serial));
    r.push_back(Write(PNP_ADDR, REG_PNP_BOARD_SERIAL, serial));
    r.push_back(Write(PNP_ADDR, REG_PNP_ASSEMBLY_SERIAL, serial));
}

// The board and assembly numbers come from the low byte of the identity, so a detail stored with
// the wrong module shows up. For 0x23, which is 35, they are 1035 and 2035. Modules with the same
// low byte get the same numbers.
FakeModule Offering(uint32_t identity, int poll, int32_t modification = 0)
{
    FakeModule m;
    m.identity = identity;
    m.poll = poll;
    m.modification = modification;
    m.board = 1000 + (identity & 0xFF);
    m.assembly = 2000 + (identity & 0xFF);
    return m;
}
} // namespace

// With nothing found the poll limit stays at its lowest value, 40, and poll 40 itself is still
// sent. That makes 41 polls and as many poll texts. An empty result still ends in the done state,
// not in idle.
TEST(PlugAndPlay, InstrumentWithoutModulesPollsZeroToFortyAndEndsEmpty)
{
    EngineHarness h;
    h.Start(true);
    ASSERT_TRUE(h.Run());
    std::vector<Req> want = Opening();
    AppendPolls(want, 0, 40);
    EXPECT_EQ(h.sent, want);
    EXPECT_EQ(h.engine.m_nState, STATE_PNP_DONE);
    EXPECT_TRUE(h.engine.m_modules.empty());
    EXPECT_EQ(h.engine.m_nCpuSerial, 0xC0FFEEu);
    // Status texts: start, settle, CPU serial, old table, one per poll, done.
    std::vector<std::wstring> texts = {L"PNP_Start", L"\nPNP_LoadSerial\n", L"\nPNP_LoadCPUSerial\n",
                                       L"\nPNP_LoadOldStack\n"};
    texts.insert(texts.end(), 41, L"\nPNP_LoadSerial\n");
    texts.push_back(L"\nPNP_Stage1_End\n");
    EXPECT_EQ(h.texts, texts);
}

TEST(PlugAndPlay, ModuleAtPollZeroIsRegisteredWithItsDetailsAndPollsGoOnToForty)
{
    EngineHarness h;
    h.inst.modules.push_back(Offering(0x04000123, 0, 1001));
    h.Start(true);
    ASSERT_TRUE(h.Run());
    std::vector<Req> want = Opening();
    // Includes poll 0 itself, so the plain polls go on from 1.
    AppendFound(want, 0, 0x04000123);
    AppendPolls(want, 1, 40);
    EXPECT_EQ(h.sent, want);
    ASSERT_EQ(h.engine.m_modules.size(), 1u);
    const ModuleEntry& e = h.engine.m_modules[0];
    EXPECT_EQ(e.m_nIdentity, 0x04000123u);
    EXPECT_EQ(e.m_nOldAddress, 0x04);
    EXPECT_EQ(e.m_nFoundPoll, 0);
    EXPECT_EQ(e.m_nFoundSteps, 1); // the echo came with the first frame after the confirmation
    EXPECT_EQ(e.m_nModification, 1001);
    EXPECT_EQ(e.m_nBoardSerial, 1000u + 0x23);
    EXPECT_EQ(e.m_nAssemblySerial, 2000u + 0x23);
    // Discovery asks for no firmware version, so the field keeps its zero.
    EXPECT_EQ(e.m_nFirmware, 0u);
    EXPECT_EQ(h.engine.m_nLastFoundPoll, 0);
    // Texts around the find: the confirmation writes none; stop, three details, then the next poll.
    const std::vector<std::wstring> around(h.texts.begin() + 4, h.texts.begin() + 10);
    EXPECT_EQ(around, (std::vector<std::wstring>{L"\nPNP_LoadSerial\n", L"\nPNP_StopSerial\n",
                                                 L"\nPNP_LoadModificator\n", L"\nPNP_LoadSerialBoard\n",
                                                 L"\nPNP_LoadSerialBuild\n", L"\nPNP_LoadSerial\n"}));
}

// The limit follows from the group of eight in which the module answered: 13 div 8 is 1, and 8 * 1
// + 40 = 48.
TEST(PlugAndPlay, ModuleAtPollThirteenExtendsPollingToFortyEight)
{
    EngineHarness h;
    h.inst.modules.push_back(Offering(0x08000007, 13));
    h.Start(true);
    ASSERT_TRUE(h.Run());
    std::vector<Req> want = Opening();
    AppendPolls(want, 0, 12);
    AppendFound(want, 13, 0x08000007);
    AppendPolls(want, 14, 48);
    EXPECT_EQ(h.sent, want);
    ASSERT_EQ(h.engine.m_modules.size(), 1u);
    EXPECT_EQ(h.engine.m_modules[0].m_nFoundPoll, 13);
}

// Sets the states by hand and steps the engine without replies, so that the length of each pause
// can be counted. The settle pause lasts through 20 steps and ends on the 21st; the stop pause
// lasts through 4 and ends on the 5th.
TEST(PlugAndPlay, SettleAndStopPausesAreCountedInSteps)
{
    CStackEngine e;
    e.m_nState = STATE_PNP_SETTLE;
    e.m_nSteps = 0;
    for (int i = 1; i <= 20; ++i)
    {
        e.Step(0, 0, 0);
        ASSERT_EQ(e.m_nState, STATE_PNP_SETTLE) << i;
    }
    e.Step(0, 0, 0);
    EXPECT_EQ(e.m_nState, STATE_PNP_CPU_SERIAL);
    EXPECT_EQ(e.m_nReqKind, REQ_READ);
    EXPECT_EQ(e.m_nReqRegister, REG_SERIAL);

    // The request after the stop pause takes its serial number from the list, so one entry has to
    // exist before that state is entered.
    e.m_modules.resize(1);
    e.m_modules[0].m_nIdentity = 0x44ABCDEF;
    e.m_nState = STATE_PNP_STOP;
    // Clears the CPU serial read left over from the first half, and the step counter below
    // restarts so that the second pause is counted from zero.
    e.m_nReqKind = REQ_NONE;
    e.m_nSteps = 0;
    for (int i = 1; i <= 4; ++i)
    {
        e.Step(0, 0, 0);
        ASSERT_EQ(e.m_nState, STATE_PNP_STOP) << i;
    }
    e.Step(0, 0, 0);
    EXPECT_EQ(e.m_nState, STATE_PNP_MODIFICATION);
    // The address byte 0x44 is cut off and only the serial number is sent.
    EXPECT_EQ(e.m_nReqValue, 0xABCDEFu);
}

// Offers that do not become modules, and details that never come.
TEST(PlugAndPlay, FaultsDuringDiscovery)
{
    struct Case
    {
        const char* name;
        // Gets each request with the reply the instrument would give and returns what the engine
        // is to receive. An empty result means that no reply arrives.
        std::function<std::optional<Reply>(const Req&, std::optional<Reply>)> fault;
        std::vector<Req> tail; // requests from poll 0 on
        std::size_t found;
    };
    const uint32_t id = 0x50000042;
    // The expected requests when a confirmation fails: it is sent once and not repeated, no stop
    // or detail read follows, and polling goes on with the next number up to the unextended limit
    // of 40.
    std::vector<Req> notFound;
    AppendPolls(notFound, 0, 0);
    notFound.push_back(Write(PNP_ADDR, REG_IDENTITY, id));
    AppendPolls(notFound, 1, 40);
    std::vector<Req> foundNormally;
    AppendFound(foundNormally, 0, id);
    AppendPolls(foundNormally, 1, 40);

    const Case cases[] = {
        {"confirmation echo differs",
         [](const Req& r, std::optional<Reply> a) {
             // Flips one bit of the echo, turning 0x50000042 into 0x50000052. The test for a reply
             // is needed because the request may have none to change.
             if (r.reg == REG_IDENTITY && a)
                 a->value ^= 0x10;
             return a;
         },
         notFound, 0},
        {"confirmation never comes",
         [](const Req& r, std::optional<Reply> a) { return r.reg == REG_IDENTITY ? std::nullopt : a; },
         notFound, 0},
        {"offer of 0xFFFFFFFF is no offer",
         [](const Req& r, std::optional<Reply> a) {
             // Changes only replies that carry an offer; a zero value is passed on as it is. No
             // confirmation may follow, so the expected requests are the bare polls.
             if (r.reg == REG_PNP_POLL && a && a->value != 0)
                 a->value = 0xFFFFFFFF;
             return a;
         },
         [] {
             std::vector<Req> v;
             AppendPolls(v, 0, 40);
             return v;
         }(),
         0},
        {"confirmation with the no-value flag and from another address still confirms",
         [](const Req& r, std::optional<Reply> a) {
             if (r.reg == REG_IDENTITY && a)
             {
                 // Only the echoed value may decide. Neither the flag nor the foreign address is a
                 // reason to reject the confirmation.
                 a->regWord |= REG_FLAG_NO_VALUE;
                 a->address = 0x11;
             }
             return a;
         },
         foundNormally, 1},
        {"board serial never comes: discovery goes on",
         [](const Req& r, std::optional<Reply> a) { return r.reg == REG_PNP_BOARD_SERIAL ? std::nullopt : a; },
         foundNormally, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EngineHarness h;
        h.inst.modules.push_back(Offering(id, 0, 20001));
        h.inst.fault = c.fault;
        h.Start(true);
        ASSERT_TRUE(h.Run());
        EXPECT_EQ(h.engine.m_nState, STATE_PNP_DONE);
        std::vector<Req> want = Opening();
        want.insert(want.end(), c.tail.begin(), c.tail.end());
        EXPECT_EQ(h.sent, want);
        ASSERT_EQ(h.engine.m_modules.size(), c.found);
        // Has to be clear at the end in every case, also after a confirmation that was wrong or
        // never came.
        EXPECT_FALSE(h.engine.m_bConfirming);
    }
}

TEST(PlugAndPlay, DetailsWithoutValuesLeaveZerosAndValuesZeroAreStored)
{
    EngineHarness h;
    FakeModule m = Offering(0x50000042, 0, 20001);
    // A zero sent as a real value, in contrast to the modification below, whose reply is flagged
    // as having no value. Both fields end up as zero, and neither stops the discovery.
    m.board = 0;
    h.inst.modules.push_back(m);
    h.inst.fault = [](const Req& r, std::optional<Reply> a) {
        if (r.reg == REG_PNP_MODIFICATION && a)
            a->regWord |= REG_FLAG_NO_VALUE;
        if (r.reg == REG_PNP_ASSEMBLY_SERIAL && a)
            a->address = 0x66; // the address is not looked at
        return a;
    };
    h.Start(true);
    ASSERT_TRUE(h.Run());
    ASSERT_EQ(h.engine.m_modules.size(), 1u);
    EXPECT_EQ(h.engine.m_modules[0].m_nModification, 0);
    EXPECT_EQ(h.engine.m_modules[0].m_nBoardSerial, 0u);
    EXPECT_EQ(h.engine.m_modules[0].m_nAssemblySerial, 2000u + 0x42);
}

// The serial number alone decides whether a module is already listed: 0x58000042 has another
// address than 0x50000042 but is still taken as the same one.
TEST(PlugAndPlay, SerialAlreadyListedIsNotListedTwice)
{
    EngineHarness h;
    h.inst.modules.push_back(Offering(0x50000042, 0));
    h.inst.modules.push_back(Offering(0x54000099, 1));
    h.inst.modules.push_back(Offering(0x58000042, 2)); // the same serial number again
    h.Start(true);
    ASSERT_TRUE(h.Run());
    std::vector<Req> want = Opening();
    AppendFound(want, 0, 0x50000042);
    AppendFound(want, 1, 0x54000099);
    // The repeated serial: confirmed and stopped, but the details go to the last entry's module.
    want.push_back(Write(PNP_ADDR, REG_PNP_POLL, 2));
    want.push_back(Write(PNP_ADDR, REG_IDENTITY, 0x58000042));
    want.push_back(Write(PNP_ADDR, REG_PNP_STOP, 0x42));
    want.push_back(Write(PNP_ADDR, REG_PNP_MODIFICATION, 0x99));
    want.push_back(Write(PNP_ADDR, REG_PNP_BOARD_SERIAL, 0x99));
    want.push_back(Write(PNP_ADDR, REG_PNP_ASSEMBLY_SERIAL, 0x99));
    AppendPolls(want, 3, 40); // found at poll 2: 8 * (2 div 8) + 40
    // Stops the test when the lengths differ, since the loop reads both lists by the same index.
    // Comparing one by one names the first request that is off.
    ASSERT_EQ(h.sent.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i)
        EXPECT_EQ(h.sent[i], want[i]) << i;
    EXPECT_EQ(h.engine.m_modules.size(), 2u);
    // The repeated module adds no entry, but its poll still counts as the last finding.
    EXPECT_EQ(h.engine.m_nLastFoundPoll, 2);
}

TEST(PlugAndPlay, OldTableDecidesTheOrderWhenItAgreesWithTheFoundModules)
{
    // Detectors keep their relative order through the planning, so the order seen here is the one
    // discovery gave them. The modules answer in poll order 0x04, 0x08, 0x0C.
    struct Case
    {
        const char* name;
        std::vector<uint32_t> table;
        // Addresses can be compared directly, because each of the three detectors is alone in its
        // type code and already has index 0, so the planning changes none of them.
        std::vector<uint32_t> wantOrder;
        // The value expected in m_bFound of all three entries: 1 when the old table was used for
        // the order, 0 after the fallback.
        int found;
    } cases[] = {
        {"table agrees: its slot order, all found", {0x0C, 0, 0x08, 0x04}, {0x0C, 0x08, 0x04}, 1},
        {"table lacks one: fallback order by identity", {0x0C, 0x08}, {0x04, 0x08, 0x0C}, 0},
        {"table has an extra address: fallback", {0x0C, 0x08, 0x04, 0x60}, {0x04, 0x08, 0x0C}, 0},
        {"an address twice: fallback", {0x0C, 0x08, 0x08}, {0x04, 0x08, 0x0C}, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EngineHarness h;
        // Added out of order on purpose: the poll number, not the place in this list, decides when
        // a module answers.
        h.inst.modules.push_back(Offering(0x0C000003, 2));
        h.inst.modules.push_back(Offering(0x04000001, 0));
        h.inst.modules.push_back(Offering(0x08000002, 1));
        for (std::size_t i = 0; i < c.table.size(); ++i)
            h.inst.stack[i] = c.table[i];
        h.Start(true);
        ASSERT_TRUE(h.Run());
        ASSERT_EQ(h.engine.m_modules.size(), 3u);
        for (std::size_t i = 0; i < 3; ++i)
        {
            EXPECT_EQ(h.engine.m_modules[i].Address(), c.wantOrder[i]) << i;
            EXPECT_EQ(h.engine.m_modules[i].m_bFound, c.found) << i;
        }
    }
}

TEST(PlugAndPlay, DiscoveryPlansNewAddresses)
{
    // Two type-1 detectors at one address and a type-2 detector out of place.
    EngineHarness h;
    h.inst.modules.push_back(Offering(0x04000001, 0));
    h.inst.modules.push_back(Offering(0x04000002, 1));
    h.inst.modules.push_back(Offering(0x0A000003, 2));
    h.inst.modules.push_back(Offering(0x48000004, 3));
    h.Start(true);
    ASSERT_TRUE(h.Run());
    ASSERT_EQ(h.engine.m_modules.size(), 4u);
    // Pairs of planned and old address, in list order. The two detectors at 0x04 clash; the later
    // one keeps index 0 and the first becomes 0x05. The lone type-2 detector at 0x0A drops to
    // index 0, which is 0x08.
    const uint32_t want[][2] = {{0x05, 0x04}, {0x04, 0x04}, {0x08, 0x0A}, {0x48, 0x48}};
    for (std::size_t i = 0; i < 4; ++i)
    {
        EXPECT_EQ(h.engine.m_modules[i].Address(), want[i][0]) << i;
        // The old address must remain the one the module answered with, even where the plan gave
        // it a new one.
        EXPECT_EQ(h.engine.m_modules[i].m_nOldAddress, static_cast<int32_t>(want[i][1])) << i;
    }
}

TEST(PlugAndPlay, CentralUnitSilentEndsIdleWithAnEmptyList)
{
    // Silence is tried at two points: at the very first read and halfway through the old table, at
    // slot 7.
    for (uint32_t silentReg : {REG_SERIAL, REG_STACK + 7})
    {
        EngineHarness h;
        h.inst.modules.push_back(Offering(0x04000001, 0));
        h.inst.fault = [silentReg](const Req& r, std::optional<Reply> a) {
            return r.reg == silentReg ? std::nullopt : a;
        };
        h.Start(true);
        ASSERT_TRUE(h.Run());
        EXPECT_EQ(h.engine.m_nState, STATE_IDLE);
        EXPECT_TRUE(h.engine.m_modules.empty());
        // The unanswered read is the last request, so no poll was sent and the module waiting at
        // poll 0 was never asked.
        EXPECT_EQ(h.sent.back(), Read(CPU_ADDR, silentReg));
    }
}

TEST(PlugAndPlay, StartedWhileAReadRunsTakesOverAtTheNextStep)
{
    EngineHarness h;
    h.AddStacked(0x40, 1);
    h.AddStacked(0x44, 2);
    h.Start(false);
    // Runs the ordinary read until both modules are listed, so that the discovery has something to
    // discard.
    while (h.engine.m_modules.size() < 2)
    {
        // Copied and cleared before the frame is run, so that a reply produced during the frame is
        // not wiped afterwards.
        std::optional<Reply> next = h.pending;
        h.pending.reset();
        h.Frame(next);
    }
    h.Start(true);
    h.Frame(h.pending); // the read's reply still arrives; the start acts on this step
    EXPECT_TRUE(h.engine.m_modules.empty());
    EXPECT_EQ(h.engine.m_nState, STATE_PNP_SETTLE);
    // Drops any waiting reply. The start request shows up among the sent ones only after one more
    // frame, which here carries nothing.
    h.pending.reset();
    h.Frame(std::nullopt);
    EXPECT_EQ(h.sent.back(), Write(PNP_ADDR, REG_PNP_START, 0));
}

TEST(PlugAndPlay, PollLimitFollowsTheLastFinding)
{
    CStackEngine e;
    struct Case
    {
        int32_t lastFound;
        int32_t limit;
    };
    // 40 polls after the start of the finding's group of 8.
    for (const Case c : {Case{0, 40}, Case{7, 40}, Case{13, 48}, Case{16, 56}})
    {
        // Sets the last finding directly instead of running a session. Polls 0 and 7 share the
        // first group and give 40, while 16 opens the third and gives 16 + 40 = 56.
        e.m_nLastFoundPoll = c.lastFound;
        EXPECT_EQ(e.PollLimit(), c.limit) << c.lastFound;
    }
}
