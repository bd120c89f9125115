#include "policy/WriteCheck.h"

#include <gtest/gtest.h>

namespace
{
ModuleEntry Module(uint32_t address, uint32_t serial, int32_t oldAddress = -1)
{
    ModuleEntry e;
    e.m_nIdentity = address << 24 | serial;
    e.m_nOldAddress = oldAddress < 0 ? static_cast<int32_t>(address) : oldAddress;
    return e;
}
} // namespace

TEST(WriteCheck, TargetIsTheListInOrderWithTheTableCutAtSixteen)
{
    std::vector<ModuleEntry> list;
    for (uint32_t i = 0; i < 17; ++i)
        list.push_back(Module(0x40 + i, 0x100 + i));
    const WriteTarget t = WriteTargetOf(list);
    EXPECT_EQ(t.m_stackTable[0], 0x40u);
    EXPECT_EQ(t.m_stackTable[15], 0x4Fu);
    ASSERT_EQ(t.m_modules.size(), 17u); // the 17th module is still written, only not into the table
    EXPECT_EQ(t.m_modules[16].m_nSerial, 0x110u);
    EXPECT_EQ(t.m_modules[16].m_nAddress, 0x50u);

    const WriteTarget empty = WriteTargetOf({});
    for (uint32_t slot : empty.m_stackTable)
        EXPECT_EQ(slot, 0u);
}

TEST(WriteCheck, ComparesSlotBySlotAndModulesBySerial)
{
    const WriteTarget meant = WriteTargetOf({Module(0x04, 0xA1), Module(0x08, 0xB2), Module(0x40, 0xC3)});
    const uint32_t good[STACK_SLOTS] = {0x04, 0x08, 0x40};

    // Read in another order than written: modules are matched by serial number, not position.
    EXPECT_TRUE(CheckWrite(meant, good, {Module(0x40, 0xC3), Module(0x04, 0xA1), Module(0x08, 0xB2)}).Matches());

    // One module left at its old address, one not seen at all, one slot written wrong.
    const uint32_t bad[STACK_SLOTS] = {0x04, 0x09, 0x40, 0x41};
    const WriteCheck c = CheckWrite(meant, bad, {Module(0x04, 0xA1), Module(0x09, 0xB2)});
    EXPECT_FALSE(c.Matches());
    const auto slots = c.DifferingSlots();
    ASSERT_EQ(slots.size(), 2u);
    EXPECT_EQ(slots[0].m_nSlot, 1);
    EXPECT_EQ(slots[0].m_nMeant, 0x08u);
    EXPECT_EQ(slots[0].m_nFound, 0x09u);
    EXPECT_EQ(slots[1].m_nSlot, 3);
    EXPECT_EQ(slots[1].m_nMeant, 0u);
    const auto modules = c.DifferingModules();
    ASSERT_EQ(modules.size(), 2u);
    EXPECT_EQ(modules[0].m_nSerial, 0xB2u);
    EXPECT_TRUE(modules[0].m_bSeen);
    EXPECT_EQ(modules[0].m_nFound, 0x09u);
    EXPECT_EQ(modules[1].m_nSerial, 0xC3u);
    EXPECT_FALSE(modules[1].m_bSeen);
}

TEST(WriteCheck, AnEntryWhoseIdentityNeverCameIsNoModule)
{
    // A module with serial 0 is meant; the read holds an entry that never got its identity (0).
    const WriteTarget meant = WriteTargetOf({Module(0x04, 0)});
    const uint32_t table[STACK_SLOTS] = {0x04};
    ModuleEntry unanswered;
    unanswered.m_nOldAddress = 0x04;
    EXPECT_FALSE(CheckWrite(meant, table, {unanswered}).Matches());
}

TEST(WriteCheck, OldTableAddressesNotFoundAfterPlugAndPlay)
{
    CStackEngine e;
    const uint32_t old[] = {0x04, 0x0A, 0x41, 0x0A};
    std::copy(std::begin(old), std::end(old), e.m_stackTable);
    // The module found at 0x04 was planned to 0x05: it still counts as found (by where it was found).
    e.m_modules = {Module(0x05, 0x11, 0x04), Module(0x08, 0x12)};
    EXPECT_EQ(OldTableAddressesNotFound(e), (std::vector<uint32_t>{0x0A, 0x41}));

    e.m_modules.push_back(Module(0x0A, 0x13));
    e.m_modules.push_back(Module(0x41, 0x14));
    EXPECT_TRUE(OldTableAddressesNotFound(e).empty());
}

TEST(WriteCheck, AWriteIsCutShortWhenTheEngineEndedEarlyOrModulesWereDropped)
{
    const struct
    {
        const char* name;
        bool endedEarly;
        std::size_t left, planned;
        bool cutShort;
    } cases[] = {
        {"whole", false, 3, 3, false},
        {"a reply never came", true, 3, 3, true},
        {"a module did not confirm its new address and was dropped", false, 2, 3, true},
        {"both", true, 1, 3, true},
        {"nothing planned", true, 0, 0, false},
        {"more left than planned (a list the engine grew)", false, 4, 3, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WriteCutShort(c.endedEarly, c.left, c.planned), c.cutShort) << c.name;
}
