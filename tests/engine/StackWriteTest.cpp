// Writing addresses and the stack table, after PlugAndPlay and without it.
#include "EngineHarness.h"

#include <gtest/gtest.h>

namespace
{
// Makes an entry whose identity already carries the new address while the old one is kept beside
// it. An entry counts as changed when the two differ: MovedEntry(0x41, 0x42, 2) has identity
// 0x42000002 and old address 0x41.
ModuleEntry MovedEntry(uint32_t oldAddress, uint32_t address, uint32_t serial)
{
    ModuleEntry e;
    e.m_nIdentity = (address << 24) | serial;
    e.m_nOldAddress = static_cast<int32_t>(oldAddress);
    return e;
}

// The instrument's modules as the list describes them before the write: at their old addresses.
void Populate(EngineHarness& h, const std::vector<ModuleEntry>& list)
{
    h.engine.m_modules = list;
    for (const ModuleEntry& e : list)
    {
        FakeModule m;
        // The instrument's module keeps the serial but has the old address in its top byte,
        // 0x41000002 for the entry 0x42000002. The write then has something to change.
        m.identity = (static_cast<uint32_t>(e.m_nOldAddress) << 24) | e.Serial();
        h.inst.modules.push_back(m);
    }
}

// The writes that store a complete table. Slots beyond the given addresses are written as 0, so
// entries of a longer, older table do not survive.
std::vector<Req> TableWrites(const std::vector<uint32_t>& addresses)
{
    std::vector<Req> r;
    for (uint32_t i = 0; i < STACK_SLOTS; ++i)
        r.push_back(Write(CPU_ADDR, REG_STACK + i, i < addresses.size() ? addresses[i] : 0));
    return r;
}

// Takes the first list by value, so the caller's list stays as it was and can serve again.
std::vector<Req> Concat(std::vector<Req> a, const std::vector<Req>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
} // namespace

// Compares the two ways of writing. After PlugAndPlay only changed entries get an identity write,
// and those that do not acknowledge it leave the list. Without it each entry is written and silent
// ones stay. Both finish with the stack table, built from the entries that remain.
TEST(StackWrite, Sequences)
{
    // Only the middle entry is changed, which separates the two ways: one identity write after
    // PlugAndPlay, three without it.
    const std::vector<ModuleEntry> threeChanged = {MovedEntry(0x40, 0x40, 1), MovedEntry(0x41, 0x42, 2), MovedEntry(0x44, 0x44, 3)};
    std::vector<ModuleEntry> eighteen;
    // Addresses 0x48 to 0x59, two more than the table has slots.
    for (uint32_t i = 0; i < 18; ++i)
        eighteen.push_back(MovedEntry(0x48 + i, 0x48 + i, 0x10 + i));
    std::vector<Req> eighteenIds;
    std::vector<uint32_t> first16;
    for (uint32_t i = 0; i < 18; ++i)
    {
        eighteenIds.push_back(Write(PNP_ADDR, REG_IDENTITY, ((0x48 + i) << 24) | (0x10 + i)));
        // The table is expected to end at 0x57. The last two modules still get their identity
        // write but no slot.
        if (i < 16)
            first16.push_back(0x48 + i);
    }

    // One write and its outcome. The flag selects the state the engine starts from; want is the
    // exact request sequence. A wantTable shorter than the table means that the remaining slots
    // must hold 0.
    struct Case
    {
        const char* name;
        bool afterPlugAndPlay;
        std::vector<ModuleEntry> list;
        std::function<std::optional<Reply>(const Req&, std::optional<Reply>)> fault;
        std::vector<Req> want;
        std::vector<uint32_t> wantSerials; // the list afterwards
        std::vector<uint32_t> wantTable;   // the instrument's table afterwards
    };
    const Case cases[] = {
        {"after PlugAndPlay, nothing changed: the table at once", true,
         {MovedEntry(0x04, 0x04, 1), MovedEntry(0x40, 0x40, 2)}, nullptr,
         TableWrites({0x04, 0x40}), {1, 2}, {0x04, 0x40}},
        {"after PlugAndPlay with no module: sixteen zeros", true, {}, nullptr, TableWrites({}), {}, {}},
        {"after PlugAndPlay, one changed address", true, threeChanged, nullptr,
         Concat({Write(PNP_ADDR, REG_IDENTITY, 0x42000002)}, TableWrites({0x40, 0x42, 0x44})),
         {1, 2, 3}, {0x40, 0x42, 0x44}},
        {"after PlugAndPlay, a changed module that does not answer is dropped", true,
         {MovedEntry(0x04, 0x05, 1), MovedEntry(0x08, 0x09, 2), MovedEntry(0x40, 0x40, 3)},
         [](const Req& r, std::optional<Reply> a) { return r.value == 0x09000002 ? std::nullopt : a; },
         Concat({Write(PNP_ADDR, REG_IDENTITY, 0x05000001), Write(PNP_ADDR, REG_IDENTITY, 0x09000002)},
                TableWrites({0x05, 0x40})),
         {1, 3}, {0x05, 0x40}},
        {"after PlugAndPlay, an echo of 0 is no acknowledgement", true, {MovedEntry(0x04, 0x05, 1)},
         [](const Req& r, std::optional<Reply> a) {
             // The identity 0x05000001 is echoed as 0, so the only entry is dropped. What follows
             // is a table of zeros and an empty list.
             if (r.reg == REG_IDENTITY)
                 a->value = 0;
             return a;
         },
         Concat({Write(PNP_ADDR, REG_IDENTITY, 0x05000001)}, TableWrites({})), {}, {}},
        {"without PlugAndPlay: every entry, changed or not, in list order", false, threeChanged, nullptr,
         Concat({Write(PNP_ADDR, REG_IDENTITY, 0x40000001), Write(PNP_ADDR, REG_IDENTITY, 0x42000002),
                 Write(PNP_ADDR, REG_IDENTITY, 0x44000003)},
                TableWrites({0x40, 0x42, 0x44})),
         {1, 2, 3}, {0x40, 0x42, 0x44}},
        {"without PlugAndPlay, a module that does not answer stays", false, threeChanged,
         [](const Req& r, std::optional<Reply> a) { return r.value == 0x42000002 ? std::nullopt : a; },
         Concat({Write(PNP_ADDR, REG_IDENTITY, 0x40000001), Write(PNP_ADDR, REG_IDENTITY, 0x42000002),
                 Write(PNP_ADDR, REG_IDENTITY, 0x44000003)},
                TableWrites({0x40, 0x42, 0x44})),
         {1, 2, 3}, {0x40, 0x42, 0x44}},
        {"more than sixteen entries: all written, the first sixteen in the table", false, eighteen, nullptr,
         Concat(eighteenIds, TableWrites(first16)), {}, first16},
        {"a stack-slot echo with another value ends the write after the time-out", false, threeChanged,
         [](const Req& r, std::optional<Reply> a) {
             // Only the echo is altered, so the instrument does store 0x42 in slot 1. The engine
             // waits for an echo of 0x42, gets 0x77 and gives up: slot 2 is not written, and the
             // serials in the list stay.
             if (r.reg == REG_STACK + 1 && r.kind == REQ_WRITE)
                 a->value = 0x77;
             return a;
         },
         Concat({Write(PNP_ADDR, REG_IDENTITY, 0x40000001), Write(PNP_ADDR, REG_IDENTITY, 0x42000002),
                 Write(PNP_ADDR, REG_IDENTITY, 0x44000003)},
                {Write(CPU_ADDR, REG_STACK, 0x40), Write(CPU_ADDR, REG_STACK + 1, 0x42)}),
         {1, 2, 3}, {0x40, 0x42}},
        {"without PlugAndPlay on an empty list: nothing is sent", false, {}, nullptr, {}, {}, {0x11, 0x22}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EngineHarness h;
        Populate(h, c.list);
        h.inst.stack[0] = 0x11; // an old table, to see what the write leaves
        h.inst.stack[1] = 0x22;
        h.inst.fault = c.fault;
        // StartWrite chooses its way from the state it finds, so the state has to be set before
        // the call.
        h.engine.m_nState = c.afterPlugAndPlay ? STATE_PNP_DONE : STATE_IDLE;
        h.engine.StartWrite();
        ASSERT_TRUE(h.Run());
        EXPECT_EQ(h.engine.m_nState, STATE_IDLE);
        EXPECT_EQ(h.sent, c.want);
        // The case with eighteen entries leaves wantSerials empty, so its list is not compared
        // here.
        if (c.list.size() <= 16)
        {
            std::vector<uint32_t> serials;
            for (const ModuleEntry& e : h.engine.m_modules)
                serials.push_back(e.Serial());
            EXPECT_EQ(serials, c.wantSerials);
        }
        // Checks the whole table. The old 0x11 and 0x22 may remain only in the case that sends
        // nothing.
        for (uint32_t i = 0; i < STACK_SLOTS; ++i)
            EXPECT_EQ(h.inst.stack[i], i < c.wantTable.size() ? c.wantTable[i] : 0u) << "slot " << i;
    }
}

TEST(StackWrite, StatusTexts)
{
    EngineHarness h;
    Populate(h, {MovedEntry(0x04, 0x05, 1), MovedEntry(0x08, 0x09, 2)});
    h.engine.m_nState = STATE_PNP_DONE;
    h.engine.StartWrite();
    ASSERT_TRUE(h.Run());
    // Two modules are written but the address text appears once: it marks the change of state, not
    // each module.
    EXPECT_EQ(h.texts, (std::vector<std::wstring>{L"\nPNP_Stage2_Start\n", L"\nPNP_WriteAddress\n",
                                                  L"\nPNP_SetStack\n", L"PNP_Stop"}));
    h.texts.clear();
    // The first write ended in the idle state, so this second one, on the same list, takes the way
    // without PlugAndPlay and announces itself with other texts.
    h.engine.StartWrite();
    ASSERT_TRUE(h.Run());
    EXPECT_EQ(h.texts, (std::vector<std::wstring>{L"\nNOPNP_SetNewAddress\n", L"\nPNP_SetStack\n", L"PNP_Stop"}));
}

// PlugAndPlay, then Write: the instrument ends with the planned addresses and stack table.
TEST(StackWrite, PlannedAddressesReachTheInstrument)
{
    EngineHarness h;
    // The first two modules share address 0x04, so one of them has to move. The plan gives 0x05 to
    // the first, leaves 0x04 to the second, moves the third from 0x0A to 0x08 and keeps 0x48.
    const uint32_t ids[] = {0x04000001, 0x04000002, 0x0A000003, 0x48000004};
    for (int i = 0; i < 4; ++i)
    {
        FakeModule m;
        m.identity = ids[i];
        m.poll = i;
        h.inst.modules.push_back(m);
    }
    h.Start(true);
    ASSERT_TRUE(h.Run());
    // Asserted, because from another state StartWrite would take the other way and the checks
    // below would test something else.
    ASSERT_EQ(h.engine.m_nState, STATE_PNP_DONE);
    h.engine.StartWrite();
    ASSERT_TRUE(h.Run());
    EXPECT_EQ(h.engine.m_nState, STATE_IDLE);
    // Slot i belongs to module i, so the table follows the order of the modules and is not sorted
    // by address.
    const uint32_t wantTable[] = {0x05, 0x04, 0x08, 0x48};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(h.inst.stack[i], wantTable[i]) << i;
    EXPECT_EQ(h.inst.stack[4], 0u);
    // Only the top byte changes in a move; the serial in the lower 24 bits stays.
    EXPECT_EQ(h.inst.modules[0].identity, 0x05000001u);
    EXPECT_EQ(h.inst.modules[1].identity, 0x04000002u);
    EXPECT_EQ(h.inst.modules[2].identity, 0x08000003u);
    EXPECT_EQ(h.inst.modules[3].identity, 0x48000004u);
}
