// Address planning and reordering: list operations, the order checks, index normalisation, the
// gas-controller placement and the whole plan on worked examples.
#include "engine/StackEngine.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <ostream>
#include <utility>
#include <vector>

namespace
{
// Modification numbers of the gas-controller kinds (type code 16 or 17 decides the classic ones).
constexpr uint32_t CLASSIC = 5;
constexpr uint32_t UNIFIED_CARRIER = 15000;
constexpr uint32_t UNIFIED_HYDROGEN_AIR = 25000;
constexpr uint32_t INDICATOR = 35000;
constexpr uint32_t NO_CLASS = 40000;

// Packs the address into bits 24 and up and the serial number into the low 24 bits, so 0x41 and
// 0x12 give the identity 0x41000012. A serial above 0xFFFFFF would spill into the address. The old
// address starts equal to the current one.
ModuleEntry PlannedEntry(uint32_t address, uint32_t serial, uint32_t modification = 0)
{
    ModuleEntry e;
    e.m_nIdentity = (address << 24) | serial;
    e.m_nModification = static_cast<int32_t>(modification);
    e.m_nOldAddress = static_cast<int32_t>(address);
    return e;
}

// An entry whose every field differs from those of the entries made with another n.
ModuleEntry Distinct(uint32_t n)
{
    // Each number is an offset plus n, so an operation that moves only some of the fields leaves
    // an entry that equals none of the others. For n = 0..4 the addresses are 0x10..0x14.
    ModuleEntry e = PlannedEntry(0x10 + n, 0x100 + n, 10 + n);
    e.m_nFirmware = 0x200 + n;
    e.m_nBoardSerial = 1000 + n;
    e.m_nAssemblySerial = 2000 + n;
    e.m_nFoundPoll = static_cast<int32_t>(n);
    e.m_nFoundSteps = static_cast<int32_t>(n + 3);
    e.m_strBefore = L"b" + std::to_wstring(n);
    e.m_strNow = L"n" + std::to_wstring(n);
    // A flag holds only 0 or 1, so the two flags carry the two low bits of n. Entries 0 to 3 get
    // different pairs; 0 and 4 share a pair and are told apart by the other fields.
    e.m_bFound = static_cast<int32_t>(n & 1);
    e.m_bPlaced = static_cast<int32_t>((n >> 1) & 1);
    return e;
}

// Unlike a comparison by identity, this one includes the scratch flag m_bPlaced, which the test
// for refused gas plans needs to show that nothing at all was written. A field added to
// ModuleEntry has to be added here too, or a move that loses it goes unnoticed.
bool Same(const ModuleEntry& a, const ModuleEntry& b)
{
    return a.m_nIdentity == b.m_nIdentity && a.m_nModification == b.m_nModification &&
           a.m_nFirmware == b.m_nFirmware && a.m_nBoardSerial == b.m_nBoardSerial &&
           a.m_nAssemblySerial == b.m_nAssemblySerial && a.m_nFoundPoll == b.m_nFoundPoll &&
           a.m_nFoundSteps == b.m_nFoundSteps && a.m_nOldAddress == b.m_nOldAddress &&
           a.m_strBefore == b.m_strBefore && a.m_strNow == b.m_strNow && a.m_bFound == b.m_bFound &&
           a.m_bPlaced == b.m_bPlaced;
}

// Position matters: the same entries in another order are not the same list.
bool Same(const std::vector<ModuleEntry>& a, const std::vector<ModuleEntry>& b)
{
    // Must come first, because the loop below indexes b with positions taken from a.
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (!Same(a[i], b[i]))
            return false;
    return true;
}

// (address, serial) of every entry in list order: what the plan is judged by.
using Placed = std::vector<std::pair<uint32_t, uint32_t>>;

// The serial number is what identifies a module here, since planning may change its address. The
// pair therefore shows both where a module ended up in the list and which address it was given.
Placed PlacedOf(const std::vector<ModuleEntry>& list)
{
    Placed out;
    for (const ModuleEntry& e : list)
        out.emplace_back(e.Address(), e.Serial());
    return out;
}

// Leaves the serial numbers out; a test that uses this has to check separately that the entries
// were not reordered.
std::vector<uint32_t> AddressesOf(const std::vector<ModuleEntry>& list)
{
    std::vector<uint32_t> out;
    for (const ModuleEntry& e : list)
        out.push_back(e.Address());
    return out;
}
} // namespace

// Runs both operations on five entries with valid positions 0 to 4. A refused call has to return
// false and leave the list as it was, which is why the false rows expect 0, 1, 2, 3, 4.
TEST(PlanningListOps, BoundsAndWholeEntryMoves)
{
    struct Case
    {
        bool swap; // SwapEntries, else MoveEntry
        int32_t a, b;
        bool result;
        // The number at place i is the n of the entry expected there. Swapping 0 and 4 exchanges
        // just those two, giving 4, 1, 2, 3, 0. Moving 0 to 3 gives 1, 2, 3, 0, 4: the entries
        // between shift by one and the moved entry ends at index 3 itself, not in front of the old
        // third one.
        std::vector<uint32_t> order; // of the Distinct(n) entries afterwards
    } cases[] = {
        {true, 2, 2, true, {0, 1, 2, 3, 4}},
        {true, 7, 7, true, {0, 1, 2, 3, 4}}, // equal positions: true before any bounds check
        {true, 0, 4, true, {4, 1, 2, 3, 0}},
        {true, 3, 1, true, {0, 3, 2, 1, 4}},
        {true, -1, 0, false, {0, 1, 2, 3, 4}},
        {true, 0, 5, false, {0, 1, 2, 3, 4}},
        {false, 0, 5, false, {0, 1, 2, 3, 4}},
        {false, 5, 0, false, {0, 1, 2, 3, 4}},
        {false, -1, 2, false, {0, 1, 2, 3, 4}},
        {false, 3, 3, true, {0, 1, 2, 3, 4}},
        {false, 0, 3, true, {1, 2, 3, 0, 4}},
        {false, 4, 1, true, {0, 4, 1, 2, 3}},
        {false, 0, 4, true, {1, 2, 3, 4, 0}},
    };
    for (const Case& c : cases)
    {
        // A new engine for each row, because the operations change the list in place and the next
        // row counts on the order 0 to 4.
        CStackEngine engine;
        for (uint32_t n = 0; n < 5; ++n)
            engine.m_modules.push_back(Distinct(n));
        const bool result = c.swap ? engine.SwapEntries(c.a, c.b) : engine.MoveEntry(c.a, c.b);
        // Builds the expected entries afresh from n instead of copying them from the engine, so a
        // damaged field cannot end up in the expectation as well.
        std::vector<ModuleEntry> want;
        for (uint32_t n : c.order)
            want.push_back(Distinct(n));
        SCOPED_TRACE(testing::Message() << (c.swap ? "swap " : "move ") << c.a << ", " << c.b);
        EXPECT_EQ(result, c.result);
        EXPECT_TRUE(Same(engine.m_modules, want));
    }
}

// The table agrees when it holds the same addresses as the modules, each once, in whatever order
// and with empty slots between. The rows break this one way at a time: a missing address, an extra
// one, and doubles on either side.
TEST(PlanningTableMatches, OldStackTableAgainstFoundModules)
{
    struct Case
    {
        const char* what;
        std::vector<uint32_t> modules;
        // Zero marks an empty slot, so {0x41, 0, 0x40} holds two addresses and not three. The
        // longest row has sixteen values and puts its address at index 15.
        std::vector<uint32_t> table; // slots from 0, the rest 0
        bool match;
    } cases[] = {
        {"empty list, empty table", {}, {}, true},
        {"a value twice", {0x40, 0x41}, {0x40, 0x40}, false},
        {"other order with a hole", {0x40, 0x41}, {0x41, 0, 0x40}, true},
        {"last slot", {0x48}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x48}, true},
        {"one slot short", {0x40, 0x41}, {0x40}, false},
        {"one slot more", {0x40}, {0x40, 0x41}, false},
        {"modules but empty table", {0x40}, {}, false},
        {"two modules at one address", {0x40, 0x40}, {0x40, 0x41}, false},
        {"an address not in the table", {0x40, 0x42}, {0x40, 0x41}, false},
        // A module at address 0 is not paired with the empty slots.
        {"module at 0", {0x00, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A},
         {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17}, false},
    };
    for (const Case& c : cases)
    {
        CStackEngine engine;
        // Serial numbers count from 1, so two modules at one address are still different entries
        // and only the addresses can decide the result.
        for (std::size_t i = 0; i < c.modules.size(); ++i)
            engine.m_modules.push_back(PlannedEntry(c.modules[i], static_cast<uint32_t>(i + 1)));
        // Writes just the slots named by the row. The others keep what a new engine holds, so
        // reusing one engine would leave addresses of an earlier row in the table.
        for (std::size_t i = 0; i < c.table.size(); ++i)
            engine.m_stackTable[i] = c.table[i];
        EXPECT_EQ(engine.TableMatchesModules(), c.match) << c.what;
    }
}

// The order is not a plain sort by identity. Gas controllers are ranked by function first, and
// some pairs of them are never exchanged: two indicators at 0x43 and 0x40 stay as given, although
// sorting by identity would swap them. Replacing the routine with a library sort on the identity
// word would fail these rows.
TEST(PlanningSortFallback, IdentityOrderExceptBetweenGasControllers)
{
    struct Case
    {
        const char* what;
        std::vector<ModuleEntry> list;
        // Holds the same address and serial pairs as the list, only rearranged, since sorting must
        // not assign addresses.
        Placed want;
    } cases[] = {
        {"by identity: address, then serial",
         {PlannedEntry(0x60, 1), PlannedEntry(0x04, 2), PlannedEntry(0x04, 1)},
         {{0x04, 1}, {0x04, 2}, {0x60, 1}}},
        {"carrier before hydrogen-air before indicator, whatever the addresses",
         {PlannedEntry(0x40, 1, INDICATOR), PlannedEntry(0x44, 2, CLASSIC), PlannedEntry(0x41, 3, CLASSIC)},
         {{0x41, 3}, {0x44, 2}, {0x40, 1}}},
        {"two carriers by identity", {PlannedEntry(0x42, 1, CLASSIC), PlannedEntry(0x40, 2, UNIFIED_CARRIER)},
         {{0x40, 2}, {0x42, 1}}},
        {"two indicators never", {PlannedEntry(0x43, 1, INDICATOR), PlannedEntry(0x40, 2, INDICATOR)},
         {{0x43, 1}, {0x40, 2}}},
        {"no class never", {PlannedEntry(0x47, 1, NO_CLASS), PlannedEntry(0x40, 2, CLASSIC)},
         {{0x47, 1}, {0x40, 2}}},
        // The hydrogen-air controller and the indicator are never compared by address, so the
        // indicator at 0x40 stays behind the one at 0x44.
        {"mixed", {PlannedEntry(0x48, 1), PlannedEntry(0x40, 2, INDICATOR), PlannedEntry(0x04, 3), PlannedEntry(0x44, 4, CLASSIC)},
         {{0x04, 3}, {0x44, 4}, {0x40, 2}, {0x48, 1}}},
    };
    for (Case& c : cases)
    {
        CStackEngine engine;
        engine.m_modules = c.list;
        engine.SortFallback();
        EXPECT_EQ(PlacedOf(engine.m_modules), c.want) << c.what;
    }
}

// The index is the low two bits of the address and the type code is the rest, so 0x49 is type code
// 18 with index 1. Entries of one type code must end with indexes 0, 1, 2 and so on, each held
// once, and only those two bits may change.
TEST(PlanningNormalizeIndexes, UniqueGapFreeIndexesPerTypeCode)
{
    struct Case
    {
        const char* what;
        std::vector<uint32_t> addresses; // serials 1, 2, ... in this order
        // Stays in the order of the given addresses. Example with 0x07, 0x07, 0x04: the last entry
        // at index 3 keeps it, so the first goes to the lowest free index and becomes 0x05. Index
        // 2 is then a gap below 3, and the second entry drops into it as 0x06.
        std::vector<uint32_t> want;
        // False when a type code from 1 to 30 has more than the four entries its indexes can hold.
        // It does not mean an untouched list: type codes handled before the crowded one keep their
        // new indexes.
        bool result;
    } cases[] = {
        {"a gap filled from the next index", {0x05, 0x06}, {0x05, 0x04}, true},
        {"a gap filled from the highest index", {0x04, 0x06, 0x07}, {0x04, 0x06, 0x05}, true},
        {"a clash: the last one keeps the index", {0x04, 0x04, 0x04}, {0x05, 0x06, 0x04}, true},
        {"a clash moves to the lowest free index", {0x04, 0x05, 0x05}, {0x04, 0x06, 0x05}, true},
        {"gaps from a double at 3", {0x07, 0x07, 0x04}, {0x05, 0x06, 0x04}, true},
        {"four at index 3", {0x07, 0x07, 0x07, 0x07}, {0x04, 0x05, 0x06, 0x07}, true},
        {"per type code", {0x49, 0x0B, 0x4A}, {0x49, 0x08, 0x48}, true},
        {"type codes 0 and 31 left alone", {0x01, 0x01, 0x7E, 0x7E}, {0x01, 0x01, 0x7E, 0x7E}, true},
        // Five of type 2: type 1 before it is done, type 2 and 18 after it are left as they are.
        {"five of one type code", {0x05, 0x09, 0x09, 0x09, 0x09, 0x09, 0x49},
         {0x04, 0x09, 0x09, 0x09, 0x09, 0x09, 0x49}, false},
    };
    for (const Case& c : cases)
    {
        CStackEngine engine;
        for (std::size_t i = 0; i < c.addresses.size(); ++i)
            engine.m_modules.push_back(PlannedEntry(c.addresses[i], static_cast<uint32_t>(i + 1)));
        EXPECT_EQ(engine.NormalizeIndexes(), c.result) << c.what;
        EXPECT_EQ(AddressesOf(engine.m_modules), c.want) << c.what;
        for (std::size_t i = 0; i < engine.m_modules.size(); ++i)
            EXPECT_EQ(engine.m_modules[i].Serial(), i + 1) << c.what; // nothing reordered
    }
}

// Each row goes over one limit alone: four classic carriers, four other classic controllers, or
// eight gas controllers in total. The last row has ten entries, but 0x04 is no gas controller, and
// its classic ones number only three, so the total of nine is what refuses it.
TEST(PlanningGasControllers, TooManyChangesNothing)
{
    struct Case
    {
        const char* what;
        std::vector<ModuleEntry> list;
    } cases[] = {
        {"five classic carriers",
         {PlannedEntry(0x43, 1, CLASSIC), PlannedEntry(0x42, 2, CLASSIC), PlannedEntry(0x41, 3, CLASSIC),
          PlannedEntry(0x40, 4, CLASSIC), PlannedEntry(0x40, 5, CLASSIC)}},
        {"five other classic: hydrogen-air and no class",
         {PlannedEntry(0x47, 1, CLASSIC), PlannedEntry(0x46, 2, CLASSIC), PlannedEntry(0x45, 3, CLASSIC),
          PlannedEntry(0x44, 4, CLASSIC), PlannedEntry(0x44, 5, NO_CLASS)}},
        {"nine gas controllers",
         {PlannedEntry(0x42, 1, INDICATOR), PlannedEntry(0x41, 2, UNIFIED_CARRIER), PlannedEntry(0x40, 3, UNIFIED_CARRIER),
          PlannedEntry(0x47, 4, UNIFIED_HYDROGEN_AIR), PlannedEntry(0x46, 5, CLASSIC), PlannedEntry(0x45, 6, CLASSIC),
          PlannedEntry(0x43, 7, CLASSIC), PlannedEntry(0x04, 8), PlannedEntry(0x44, 9, UNIFIED_CARRIER),
          PlannedEntry(0x41, 10, INDICATOR)}},
    };
    for (Case& c : cases)
    {
        for (ModuleEntry& e : c.list)
            e.m_bPlaced = 1; // the scratch flags are not cleared either
        // The engine works on its own copy, so c.list stays as the reference for the comparison
        // after the call.
        CStackEngine engine;
        engine.m_modules = c.list;
        EXPECT_FALSE(engine.PlanGasControllers()) << c.what;
        EXPECT_TRUE(Same(engine.m_modules, c.list)) << c.what;
    }

    // Having no gas controllers counts as success, not as a failed plan.
    CStackEngine empty;
    EXPECT_TRUE(empty.PlanGasControllers());
}

// Slot w stands for address 0x40 + w. The controllers are first sorted among the list positions
// they already occupy, then given slots, so an entry of another type keeps its position even in
// the middle of them.
TEST(PlanningGasControllers, SortsByFunctionThenPlacesIntoSlots)
{
    struct Case
    {
        const char* what;
        std::vector<ModuleEntry> list;
        // False reports a controller left without a free slot, but the work done so far remains:
        // the row with the clash expects a sorted list and two entries that still share 0x44. A
        // caller cannot take false to mean that nothing changed.
        bool result;
        // In the first row the gas controllers sit at positions 0, 2, 3 and 4. After sorting, the
        // carriers 0x12 and 0x13 come first and take slots 0 and 1, the hydrogen-air controller
        // takes slot 2 and the indicator slot 3, while the detector stays at position 1.
        Placed want;
    } cases[] = {
        // Other entries keep their places; the gas controllers are sorted among themselves.
        {"indicator, hydrogen-air, two carriers",
         {PlannedEntry(0x44, 1, INDICATOR), PlannedEntry(0x04, 9), PlannedEntry(0x40, 2, UNIFIED_HYDROGEN_AIR),
          PlannedEntry(0x42, 0x13, UNIFIED_CARRIER), PlannedEntry(0x41, 0x12, UNIFIED_CARRIER)},
         true,
         {{0x40, 0x12}, {0x04, 9}, {0x41, 0x13}, {0x42, 2}, {0x43, 1}}},
        {"a second holder of a slot moves on",
         {PlannedEntry(0x40, 2, CLASSIC), PlannedEntry(0x40, 1, CLASSIC)},
         true,
         {{0x40, 1}, {0x41, 2}}},
        {"and skips a slot that another holds",
         {PlannedEntry(0x41, 3, CLASSIC), PlannedEntry(0x40, 2, CLASSIC), PlannedEntry(0x40, 1, CLASSIC)},
         true,
         {{0x40, 1}, {0x42, 2}, {0x41, 3}}},
        // A = 2, B = 2, D = 1: slot 3 fits nobody; the classic hydrogen-air range is slot 4 only,
        // held by both of them, and 4 is the last slot.
        {"a clash at the last slot",
         {PlannedEntry(0x44, 4, CLASSIC), PlannedEntry(0x41, 2, CLASSIC), PlannedEntry(0x42, 5, UNIFIED_HYDROGEN_AIR),
          PlannedEntry(0x44, 3, CLASSIC), PlannedEntry(0x40, 1, CLASSIC)},
         false,
         {{0x40, 1}, {0x41, 2}, {0x42, 5}, {0x44, 3}, {0x44, 4}}},
        // A controller of no class counts among the other classic ones (B), fits no slot and keeps
        // its address, even when the indicator is placed on the same slot.
        {"no class keeps its slot",
         {PlannedEntry(0x41, 1, NO_CLASS), PlannedEntry(0x43, 2, INDICATOR)},
         true,
         {{0x41, 1}, {0x41, 2}}},
    };
    for (Case& c : cases)
    {
        CStackEngine engine;
        engine.m_modules = c.list;
        EXPECT_EQ(engine.PlanGasControllers(), c.result) << c.what;
        EXPECT_EQ(PlacedOf(engine.m_modules), c.want) << c.what;
    }
}

// The first argument decides how the two are compared, so callers must not exchange them. An
// indicator in first place matches a unified carrier, but the unified carrier in first place does
// not match the indicator.
TEST(PlanningGasControllers, SameGasClassIsNotSymmetric)
{
    const ModuleEntry classicCarrier = PlannedEntry(0x40, 1, CLASSIC);
    const ModuleEntry unifiedCarrier = PlannedEntry(0x41, 2, UNIFIED_CARRIER);
    const ModuleEntry classicHydrogenAir = PlannedEntry(0x44, 3, CLASSIC);
    const ModuleEntry unifiedHydrogenAir = PlannedEntry(0x42, 4, UNIFIED_HYDROGEN_AIR);
    const ModuleEntry indicator = PlannedEntry(0x43, 5, INDICATOR);
    const ModuleEntry noClass = PlannedEntry(0x45, 6, NO_CLASS);
    struct Case
    {
        const char* what;
        // References to the entries declared above, which therefore have to outlive the table.
        const ModuleEntry& x;
        const ModuleEntry& y;
        bool same;
    } cases[] = {
        {"indicator, unified carrier", indicator, unifiedCarrier, true},
        {"unified carrier, indicator", unifiedCarrier, indicator, false},
        {"indicator, unified hydrogen-air", indicator, unifiedHydrogenAir, true},
        {"unified hydrogen-air, indicator", unifiedHydrogenAir, indicator, false},
        {"indicator, indicator", indicator, indicator, true},
        {"classic carriers", classicCarrier, classicCarrier, true},
        {"classic, unified carrier", classicCarrier, unifiedCarrier, false},
        {"unified, classic carrier", unifiedCarrier, classicCarrier, false},
        {"unified hydrogen-air, classic", unifiedHydrogenAir, classicHydrogenAir, false},
        {"carrier, hydrogen-air", classicCarrier, classicHydrogenAir, false},
        {"hydrogen-air, carrier", classicHydrogenAir, classicCarrier, false},
        {"no class, classic carrier", noClass, classicCarrier, true},
        {"classic carrier, no class", classicCarrier, noClass, false},
        {"no class, indicator", noClass, indicator, false},
    };
    CStackEngine engine;
    for (const Case& c : cases)
        EXPECT_EQ(engine.SameGasClass(c.x, c.y), c.same) << c.what;
}

// Checks the slot ranges directly, without a module list. The ranges follow from running sums of
// the counts: in the first row 1 + 1 = 2, then 2 + 2 = 4, 4 + 1 = 5 and 5 + 1 = 6.
TEST(PlanningGasControllers, FitsGasSlotRanges)
{
    const ModuleEntry classicCarrier = PlannedEntry(0x40, 1, CLASSIC);
    const ModuleEntry unifiedCarrier = PlannedEntry(0x41, 2, UNIFIED_CARRIER);
    const ModuleEntry classicHydrogenAir = PlannedEntry(0x44, 3, CLASSIC);
    const ModuleEntry unifiedHydrogenAir = PlannedEntry(0x42, 4, UNIFIED_HYDROGEN_AIR);
    const ModuleEntry indicator = PlannedEntry(0x43, 5, INDICATOR);
    const ModuleEntry noClass = PlannedEntry(0x45, 6, NO_CLASS);
    // Its modification number is that of a unified carrier, but address 0x48 has type code 18, so
    // it must fit no slot.
    const ModuleEntry notGas = PlannedEntry(0x48, 7, UNIFIED_CARRIER);
    struct Case
    {
        const char* what;
        // The rows list C before B, while GasCounts is filled in the order A, B, C, D, E further
        // down. Read a row by these names: 1, 1, 2, 1, 1 means C = 1 and B = 2.
        uint32_t A, C, B, D, E;
        // Bit w set: the kind fits slot w. Kinds in the order of the entries above.
        uint32_t fits[7];
    } cases[] = {
        // S1 = 2, S2 = 4, S3 = 5, S4 = 6: B > D leaves slot 3 to nobody.
        {"B above D: a gap", 1, 1, 2, 1, 1, {0x01, 0x02, 0x10, 0x04, 0x20, 0, 0}},
        // S1 = 0, S2 = 1, S3 = 4: unified 0..2, classic 1..3 overlap in 1 and 2.
        {"B below D: overlap", 0, 0, 1, 3, 0, {0, 0, 0x0E, 0x07, 0, 0, 0}},
        {"full block", 2, 2, 0, 2, 2, {0x03, 0x0C, 0x30, 0x30, 0xC0, 0, 0}},
        {"nothing counted", 0, 0, 0, 0, 0, {0, 0, 0, 0, 0, 0, 0}},
    };
    CStackEngine engine;
    for (const Case& c : cases)
    {
        // The order must match the columns of fits, because k indexes both arrays. The last two
        // kinds are expected to fit nothing in any row.
        const ModuleEntry* kinds[] = {&classicCarrier, &unifiedCarrier, &classicHydrogenAir,
                                      &unifiedHydrogenAir, &indicator, &noClass, &notGas};
        for (int k = 0; k < 7; ++k)
        {
            // Collects the accepted slots as bits. For the classic hydrogen-air controller in the
            // overlap row, slots 1, 2 and 3 give 2 + 4 + 8 = 0x0E; the unified one gets slots 0, 1
            // and 2, which is 0x07.
            uint32_t got = 0;
            for (uint32_t w = 0; w < 8; ++w)
                if (engine.FitsGasSlot(*kinds[k], w, GasCounts{c.A, c.B, c.C, c.D, c.E}))
                    got |= 1u << w;
            EXPECT_EQ(got, c.fits[k]) << c.what << ", kind " << k;
        }
    }
}

// Runs all planning steps together, so an expected address can be the work of more than one step.
// In the first narrow row the carrier at 0x41 keeps type code 16, and the normalisation then
// closes the gap below it, giving 0x40.
TEST(PlanningPlanAddresses, WorkedExamples)
{
    struct Case
    {
        const char* what;
        std::vector<ModuleEntry> list;
        // In the wide row with the classic hydrogen-air controller, two carriers and that
        // controller are counted ahead of the indicator, which puts the indicator on slot 3,
        // address 0x43. Type code 16 then has the indexes 0, 1 and 3, so the normalisation moves
        // the indicator on to 0x42. The expected address is thus not the gas slot.
        Placed want;
    } cases[] = {
        {"detectors first, the type-1 module to index 0",
         {PlannedEntry(0x60, 9), PlannedEntry(0x05, 1), PlannedEntry(0x40, 3, 5), PlannedEntry(0x08, 2)},
         {{0x04, 1}, {0x08, 2}, {0x40, 3}, {0x60, 9}}},
        {"detectors are not sorted",
         {PlannedEntry(0x04, 1), PlannedEntry(0x04, 2), PlannedEntry(0x0A, 3), PlannedEntry(0x48, 4)},
         {{0x05, 1}, {0x04, 2}, {0x08, 3}, {0x48, 4}}},
        {"narrow: the type code follows the function",
         {PlannedEntry(0x40, 1, UNIFIED_HYDROGEN_AIR), PlannedEntry(0x41, 2, UNIFIED_CARRIER), PlannedEntry(0x04, 3)},
         {{0x04, 3}, {0x40, 2}, {0x44, 1}}},
        {"wide: gas planning",
         {PlannedEntry(0x44, 1, INDICATOR), PlannedEntry(0x40, 2, UNIFIED_HYDROGEN_AIR),
          PlannedEntry(0x41, 0x12, UNIFIED_CARRIER), PlannedEntry(0x42, 0x13, UNIFIED_CARRIER)},
         {{0x40, 0x12}, {0x41, 0x13}, {0x42, 2}, {0x43, 1}}},
        {"wide: a classic hydrogen-air controller fits no slot",
         {PlannedEntry(0x40, 1, CLASSIC), PlannedEntry(0x44, 2, CLASSIC), PlannedEntry(0x41, 3, UNIFIED_CARRIER),
          PlannedEntry(0x45, 4, INDICATOR)},
         {{0x40, 1}, {0x41, 3}, {0x42, 4}, {0x44, 2}}},
        // The position index is kept: the classic controller at 0x44 keeps its index 0.
        {"narrow: the position index stays",
         {PlannedEntry(0x44, 1, CLASSIC), PlannedEntry(0x41, 2, UNIFIED_HYDROGEN_AIR)},
         {{0x44, 1}, {0x45, 2}}},
        {"no unified controller: classic ones keep their type code",
         {PlannedEntry(0x45, 1, CLASSIC), PlannedEntry(0x41, 2, CLASSIC)},
         {{0x40, 2}, {0x44, 1}}},
        {"empty", {}, {}},
    };
    for (Case& c : cases)
    {
        CStackEngine engine;
        engine.m_modules = c.list;
        engine.PlanAddresses();
        EXPECT_EQ(PlacedOf(engine.m_modules), c.want) << c.what;
        // Discovery plans twice; the plan is already settled.
        engine.PlanAddresses();
        EXPECT_EQ(PlacedOf(engine.m_modules), c.want) << c.what << " (second plan)";
    }
}
