/*
 * Checks the text that the two labelling passes of CStackEngine write into m_strNow of each list
 * entry. A table of expected labels is compared with what LabelPositions and
 * LabelPositionsAfterPlugAndPlay give for the same hand-made list, with no instrument and no
 * frames involved. A label follows from the entry's address and modification, from its place among
 * the detectors, and, for unified gas controllers after PlugAndPlay, from what else is in the
 * list. The last test makes sure that a pass changes nothing but the label. Expected lists stand
 * in module order, so a pass must not reorder entries.
 */
#include "catalogue/Entries.h"
#include "engine/StackEngine.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace
{
struct Labels
{
    std::vector<std::wstring> plain;     // LabelPositions
    std::vector<std::wstring> afterPnp;  // LabelPositionsAfterPlugAndPlay
};

// Both passes write the same field of the same entries, so the plain labels have to be copied out
// before the second pass overwrites them. The second pass thus starts from filled labels and must
// replace them, not add to them.
Labels LabelBoth(const std::vector<ModuleEntry>& modules)
{
    Labels out;
    CStackEngine engine;
    engine.m_modules = modules;
    engine.LabelPositions();
    for (const ModuleEntry& e : engine.m_modules)
        out.plain.push_back(e.m_strNow);
    engine.LabelPositionsAfterPlugAndPlay();
    for (const ModuleEntry& e : engine.m_modules)
        out.afterPnp.push_back(e.m_strNow);
    return out;
}

using W = std::vector<std::wstring>;
} // namespace

// Type codes 1 and 2 share one counter: 0x05, 0x08 and 0x04 become 1, 2 and 3 in that order,
// although 0x04 is the lowest address.
TEST(Labels, DetectorsAreNumberedByListOrderNotByAddress)
{
    // An ADC (type 3) and a gas controller in between take no detector number.
    const Labels l = LabelBoth({Entry(0x05, 0), Entry(0x0C, 0), Entry(0x08, 0), Entry(0x40, 0),
                                Entry(0x04, 0)});
    const W want = {L"Детектор 1", L"", L"Детектор 2", L"Газ-носитель 1..2", L"Детектор 3"};
    EXPECT_EQ(l.plain, want);
    EXPECT_EQ(l.afterPnp, want);
}

// The type code is the address shifted right by 2 and the position index its low two bits. 0x49
// gives type 18, index 1, and two taps per position: 2*1+1 = 3, so 3..4. 0x4D gives type 19, index
// 1, and four per position: 4*1+1 = 5, so 5..8. Single-number labels show the index plus 1: 0x57
// has index 3 and gets 4.
TEST(Labels, ArgumentsFromPositionIndexPerTypeCode)
{
    const Labels l = LabelBoth({Entry(0x49, 0), Entry(0x4D, 0), Entry(0x4F, 0), Entry(0x5A, 0),
                                Entry(0x46, 0), Entry(0x44, 40000), Entry(0x43, 0), Entry(0x51, 0),
                                Entry(0x57, 0), Entry(0x5C, 0), Entry(0x62, 0), Entry(0x67, 0),
                                Entry(0x69, 0), Entry(0x6C, 0), Entry(0x16, 0), Entry(0x0D, 0),
                                Entry(0x70, 0)});
    const W want = {
        L"Краны 3..4", L"Краны 5..8", L"Краны 13..16", L"Клапаны 5..6",
        L"Водород-3 Воздух-3", L"Водород-1 Воздух-1", // classic type 17, m = 0 and m = 40000
        L"Газ-носитель 7..8", L"Плата поджига 2", L"Система захолаживания 4",
        L"Программируемый испаритель 1", L"Гелий крио 3", L"Индикатор утечек водорода 4",
        L"ИВН питания плазмы для РИД 2", L"Управление переходной линией 1",
        L"", L"", L"", // types 5, 3 and 28 have no label
    };
    EXPECT_EQ(l.plain, want);
    EXPECT_EQ(l.afterPnp, want);
}

// The wide index takes the low three bits of the address, the narrow one the low two. For 0x45
// that is 5 or 1, hence 11..12 or 3..4. After PlugAndPlay the wide one is needed once either gas
// kind has more than four modules, or a gas indicator is present. The unified carrier counts among
// the carriers, so three classic ones beside it make four and stay narrow.
TEST(Labels, UnifiedGasIndexIsWideAlwaysInPlainLabellingAndOnlyWhenNeededAfterPlugAndPlay)
{
    const ModuleEntry unifiedCarrier = Entry(0x45, 10001);
    const ModuleEntry classicCarrier = Entry(0x40, 0);
    const ModuleEntry classicHydrogenAir = Entry(0x44, 0);
    struct Case
    {
        const char* what;
        std::vector<ModuleEntry> others;
        const wchar_t* plain;
        const wchar_t* afterPnp;
    } cases[] = {
        {"alone", {}, L"Газ-носитель 11..12", L"Газ-носитель 3..4"},
        {"four carriers", {classicCarrier, classicCarrier, classicCarrier},
         L"Газ-носитель 11..12", L"Газ-носитель 3..4"},
        {"five carriers", {classicCarrier, classicCarrier, classicCarrier, classicCarrier},
         L"Газ-носитель 11..12", L"Газ-носитель 11..12"},
        {"four hydrogen-air",
         {classicHydrogenAir, classicHydrogenAir, classicHydrogenAir, classicHydrogenAir},
         L"Газ-носитель 11..12", L"Газ-носитель 3..4"},
        {"five hydrogen-air",
         {classicHydrogenAir, classicHydrogenAir, classicHydrogenAir, classicHydrogenAir,
          Entry(0x40, 25000)},
         L"Газ-носитель 11..12", L"Газ-носитель 11..12"},
        {"a gas indicator", {Entry(0x47, 30000)}, L"Газ-носитель 11..12", L"Газ-носитель 11..12"},
    };
    for (const Case& c : cases)
    {
        std::vector<ModuleEntry> list = c.others;
        // The carrier under test goes last, so back() finds its label whatever stands before it.
        list.push_back(unifiedCarrier);
        const Labels l = LabelBoth(list);
        EXPECT_EQ(l.plain.back(), c.plain) << c.what;
        EXPECT_EQ(l.afterPnp.back(), c.afterPnp) << c.what;
    }
}

TEST(Labels, UnifiedLabelByFunctionWithTwoConsecutiveNumbers)
{
    // Hydrogen-air at type code 16 and a carrier at type code 17: the function decides.
    const Labels l = LabelBoth({Entry(0x40, 25000), Entry(0x46, 15002), Entry(0x43, 30000)});
    EXPECT_EQ(l.plain, (W{L"Водород-1 Воздух-2", L"Газ-носитель 13..14", L"Индикатор газа 7..8"}));
    EXPECT_EQ(l.afterPnp, l.plain); // the indicator makes the index wide

    // Without an indicator the passes differ: 0x46 has wide index 6, giving 13 and 14, and narrow
    // index 2, giving 5 and 6.
    const Labels narrow = LabelBoth({Entry(0x46, 25000), Entry(0x45, 10000)});
    EXPECT_EQ(narrow.plain, (W{L"Водород-13 Воздух-14", L"Газ-носитель 11..12"}));
    EXPECT_EQ(narrow.afterPnp, (W{L"Водород-5 Воздух-6", L"Газ-носитель 3..4"}));
}

// The fields get nonzero values, mostly distinct, so that a pass which cleared or mixed them up
// would show.
TEST(Labels, WriteOnlyTheCurrentLabelAndReplaceAStaleOne)
{
    CStackEngine engine;
    ModuleEntry e = Entry(0x16, 7, 0x1234);
    e.m_nFirmware = 0x0102;
    e.m_nBoardSerial = 5;
    e.m_nAssemblySerial = 6;
    e.m_nFoundPoll = 3;
    e.m_nFoundSteps = 4;
    e.m_nOldAddress = 0x20;
    e.m_strBefore = L"before";
    e.m_strNow = L"stale";
    e.m_bFound = 1;
    e.m_bPlaced = 1;
    engine.m_modules = {e, Entry(0x04, 0)};
    engine.m_nState = STATE_PNP_DONE;

    for (bool afterPnp : {false, true})
    {
        if (afterPnp)
            engine.LabelPositionsAfterPlugAndPlay();
        else
            engine.LabelPositions();
        ASSERT_EQ(engine.m_modules.size(), 2u);
        const ModuleEntry& got = engine.m_modules[0];
        EXPECT_EQ(got.m_strNow, L""); // type code 5 has no label
        EXPECT_EQ(engine.m_modules[1].m_strNow, L"Детектор 1"); // the number restarts each pass
        EXPECT_EQ(got.m_nIdentity, e.m_nIdentity);
        EXPECT_EQ(got.m_nModification, e.m_nModification);
        EXPECT_EQ(got.m_nFirmware, e.m_nFirmware);
        EXPECT_EQ(got.m_nBoardSerial, e.m_nBoardSerial);
        EXPECT_EQ(got.m_nAssemblySerial, e.m_nAssemblySerial);
        EXPECT_EQ(got.m_nFoundPoll, e.m_nFoundPoll);
        EXPECT_EQ(got.m_nFoundSteps, e.m_nFoundSteps);
        EXPECT_EQ(got.m_nOldAddress, e.m_nOldAddress);
        EXPECT_EQ(got.m_strBefore, e.m_strBefore);
        EXPECT_EQ(got.m_bFound, e.m_bFound);
        EXPECT_EQ(got.m_bPlaced, e.m_bPlaced);
        EXPECT_EQ(engine.m_nState, STATE_PNP_DONE);
        // The first pass has emptied the label, so the stale text is put back to make the second
        // pass prove the same.
        engine.m_modules[0].m_strNow = L"stale";
    }
}
