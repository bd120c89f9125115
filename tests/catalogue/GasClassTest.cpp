/*
 * Checks which gas class a module entry falls into and when a list of entries needs the wide gas
 * index. Entries are built in memory by Entry from an address and a modification, then given one
 * at a time to the four predicates, or as a list to NeedsWideGasIndex. The list rules rest on the
 * same classes, so a change to the predicates can show up in both tests.
 */
#include "Entries.h"

#include "catalogue/Catalogue.h"

#include <gtest/gtest.h>

#include <vector>

// Below 10000 the type code (the address without its two low bits) decides. From 10000 on the
// modification's remainder by 100000 decides: 110000 leaves 10000, a carrier even at 0x44, and
// 225000 leaves 25000, hydrogen-air.
TEST(GasClass, FourPredicatesByTypeCodeAndModification)
{
    struct Case
    {
        uint32_t address;
        uint32_t m;
        // In these rows a unified entry also has exactly one of the other three classes, and an
        // indicator is always unified.
        bool unified, carrier, hydrogenAir, indicator;
    } cases[] = {
        {0x40, 0, false, true, false, false},
        {0x43, 9999, false, true, false, false},
        {0x44, 0, false, false, true, false},
        {0x47, 9999, false, false, true, false},
        {0x40, 10000, true, true, false, false},
        {0x44, 19999, true, true, false, false}, // unified: the type code does not decide
        {0x40, 20000, true, false, true, false},
        {0x44, 29999, true, false, true, false},
        {0x40, 30000, true, false, false, true},
        {0x44, 39999, true, false, false, true},
        {0x40, 40000, false, false, false, false},
        {0x44, 40000, false, false, false, false},
        {0x40, 99999, false, false, false, false},
        {0x40, 100000, false, false, false, false}, // r = 0 but m is not below 10000
        {0x44, 110000, true, true, false, false},   // r = 10000
        {0x47, 225000, true, false, true, false},
        {0x40, 0xFFFFFFFF, false, false, false, false}, // unsigned: not "below 10000"
        // Other type codes: never.
        {0x3C, 15000, false, false, false, false},
        {0x48, 0, false, false, false, false},
        {0x48, 30000, false, false, false, false},
        {0x04, 0, false, false, false, false},
    };
    for (const Case& c : cases)
    {
        const ModuleEntry e = Entry(c.address, c.m);
        // Switches back to decimal after the address so that m reads as it does in the table.
        SCOPED_TRACE(testing::Message() << std::hex << "address 0x" << c.address << std::dec
                                        << " m " << c.m);
        EXPECT_EQ(IsUnifiedGasController(e), c.unified);
        EXPECT_EQ(IsCarrierGasController(e), c.carrier);
        EXPECT_EQ(IsHydrogenAirController(e), c.hydrogenAir);
        EXPECT_EQ(IsGasIndicator(e), c.indicator);
    }
}

TEST(GasClass, NeedsWideGasIndex)
{
    const ModuleEntry carrier = Entry(0x40, 0);
    // The unified entries sit on the other class's type code on purpose. "5 carriers" is three at
    // 0x40 and two at 0x45, so counting by type code would see 3 and 2 and miss the fifth.
    const ModuleEntry unifiedCarrier = Entry(0x45, 15000);
    const ModuleEntry hydrogenAir = Entry(0x44, 0);
    const ModuleEntry unifiedHydrogenAir = Entry(0x41, 25000);
    const ModuleEntry indicator = Entry(0x42, 30000);
    // Has a gas type code but satisfies no predicate, so even six of them do not count.
    const ModuleEntry none = Entry(0x40, 40000);
    struct Case
    {
        const char* what;
        std::vector<ModuleEntry> list;
        bool wide;
    } cases[] = {
        {"empty", {}, false},
        {"4 + 4", {carrier, carrier, carrier, unifiedCarrier, hydrogenAir, hydrogenAir,
                   hydrogenAir, unifiedHydrogenAir}, false},
        {"5 carriers", {carrier, carrier, carrier, unifiedCarrier, unifiedCarrier}, true},
        {"5 hydrogen-air", {hydrogenAir, hydrogenAir, unifiedHydrogenAir, unifiedHydrogenAir,
                            unifiedHydrogenAir}, true},
        {"one indicator", {indicator}, true},
        {"indicator last", {carrier, hydrogenAir, indicator}, true},
        {"six of no class", {none, none, none, none, none, none}, false},
        {"not gas controllers", {Entry(0x48, 30000), Entry(0x04, 15000), Entry(0x04, 15000),
                                 Entry(0x04, 15000), Entry(0x04, 15000), Entry(0x04, 15000)},
         false},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(NeedsWideGasIndex(c.list), c.wide) << c.what;
    }
}
