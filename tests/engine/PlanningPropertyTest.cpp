// Properties of the address plan over seeded random module lists.
//
// What always holds after PlanAddresses (once, and twice as discovery runs it), derived from its
// steps: the gas step and the normalisation change address bits only, every move is of whole
// entries, detectors are moved to the front in their order and never sorted, the normalisation
// runs after the gas step and only the final sort (which changes no address) follows it. The gas
// slots themselves are not a property of the result: the normalisation may move a gas controller
// after it was placed, and a controller that fits no slot keeps its address.
#include "engine/StackEngine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace
{
bool IsDetector(const ModuleEntry& e)
{
    return e.TypeCode() >= 1 && e.TypeCode() <= 3;
}

bool IsGasController(const ModuleEntry& e)
{
    return e.TypeCode() == 16 || e.TypeCode() == 17;
}

uint32_t Pick(std::mt19937& rng, uint32_t count)
{
    return static_cast<uint32_t>(rng() % count);
}

// Lists that reach every branch of the plan: detectors, gas controllers of every kind (and of none),
// crowded type codes with clashes and more than four entries, lists longer than the stack table.
std::vector<ModuleEntry> RandomList(std::mt19937& rng)
{
    static const uint32_t gasModifications[] = {0,     5,     1000,  9999,  10000, 10001,
                                                15002, 19999, 20000, 25001, 29999, 30000,
                                                35000, 39999, 40000, 99999, 110000, 0xFFFFFFFF};
    const bool crowded = Pick(rng, 3) == 0;
    const uint32_t n = Pick(rng, 21);
    std::vector<ModuleEntry> list;
    for (uint32_t i = 0; i < n; ++i)
    {
        uint32_t address = 0;
        uint32_t modification = Pick(rng, 5000);
        const uint32_t kind = Pick(rng, 10);
        if (kind < 3)
            address = crowded ? 0x04 + Pick(rng, 8) : 0x04 + Pick(rng, 12);
        else if (kind < 7)
        {
            address = 0x40 + Pick(rng, 8);
            modification = gasModifications[Pick(rng, std::size(gasModifications))];
        }
        else
            address = crowded ? 0x48 + Pick(rng, 4) : Pick(rng, 0x80);

        ModuleEntry e;
        // Unique serial numbers let every entry be followed through the plan.
        e.m_nIdentity = (address << 24) | ((Pick(rng, 0x10000) << 8) | i);
        e.m_nModification = static_cast<int32_t>(modification);
        e.m_nFirmware = rng();
        e.m_nBoardSerial = Pick(rng, 2) ? rng() : 0;
        e.m_nAssemblySerial = Pick(rng, 2) ? rng() : 0;
        e.m_nFoundPoll = static_cast<int32_t>(Pick(rng, 100));
        e.m_nFoundSteps = static_cast<int32_t>(Pick(rng, 20));
        e.m_nOldAddress = static_cast<int32_t>(address);
        e.m_strBefore = std::to_wstring(rng());
        e.m_strNow = std::to_wstring(rng());
        e.m_bFound = static_cast<int32_t>(Pick(rng, 2));
        e.m_bPlaced = static_cast<int32_t>(Pick(rng, 2));
        list.push_back(e);
    }
    return list;
}

// Everything but the address bits and the planning's scratch flag.
bool SameModule(const ModuleEntry& a, const ModuleEntry& b)
{
    return (a.m_nIdentity & 0xFFFFFF) == (b.m_nIdentity & 0xFFFFFF) &&
           a.m_nModification == b.m_nModification && a.m_nFirmware == b.m_nFirmware &&
           a.m_nBoardSerial == b.m_nBoardSerial && a.m_nAssemblySerial == b.m_nAssemblySerial &&
           a.m_nFoundPoll == b.m_nFoundPoll && a.m_nFoundSteps == b.m_nFoundSteps &&
           a.m_nOldAddress == b.m_nOldAddress && a.m_strBefore == b.m_strBefore &&
           a.m_strNow == b.m_strNow && a.m_bFound == b.m_bFound;
}

// Type codes 1..30 up to the first one with more than four entries have the indexes 0..count-1,
// each once. Empty when that holds, else what is wrong.
std::string IndexViolation(const std::vector<ModuleEntry>& list)
{
    for (uint32_t t = 1; t <= 30; ++t)
    {
        int cnt[4] = {0, 0, 0, 0};
        int total = 0;
        for (const ModuleEntry& e : list)
            if (e.TypeCode() == t)
            {
                ++cnt[e.PositionIndex()];
                ++total;
            }
        if (total > 4)
            return ""; // the normalisation stops here
        for (int i = 0; i < 4; ++i)
            if (cnt[i] != (i < total ? 1 : 0))
                return "type code " + std::to_string(t) + ": index " + std::to_string(i) + " held " +
                       std::to_string(cnt[i]) + " times";
    }
    return "";
}

// Empty when the plan `out` of `in` keeps every property, else the first one it breaks.
std::string PlanViolation(const std::vector<ModuleEntry>& in, const std::vector<ModuleEntry>& out)
{
    if (in.size() != out.size())
        return "entry count changed";

    // Whole entries: each module is found once, with all its fields but the address.
    std::vector<bool> used(in.size(), false);
    for (const ModuleEntry& e : out)
    {
        auto it = std::find_if(in.begin(), in.end(), [&](const ModuleEntry& x) {
            return x.Serial() == e.Serial();
        });
        if (it == in.end())
            return "an entry appeared";
        const auto k = static_cast<std::size_t>(it - in.begin());
        if (used[k])
            return "an entry appears twice";
        used[k] = true;
        if (!SameModule(*it, e))
            return "fields separated from their module";
        if (e.Address() > 0x7F)
            return "address above 0x7F";
        // Only gas controllers change type code, and only between 16 and 17.
        if (IsGasController(*it) ? !IsGasController(e) : it->TypeCode() != e.TypeCode())
            return "type code changed";
    }

    // Detectors first, in their relative order.
    std::vector<uint32_t> detectors;
    for (const ModuleEntry& e : in)
        if (IsDetector(e))
            detectors.push_back(e.Serial());
    for (std::size_t i = 0; i < out.size(); ++i)
    {
        if (i < detectors.size() && out[i].Serial() != detectors[i])
            return "detector order at " + std::to_string(i);
        if (i >= detectors.size() && IsDetector(out[i]))
            return "detector behind a non-detector at " + std::to_string(i);
    }

    // The rest ordered by identity word.
    for (std::size_t i = detectors.size(); i + 1 < out.size(); ++i)
        if (out[i].m_nIdentity > out[i + 1].m_nIdentity)
            return "not sorted at " + std::to_string(i);

    return IndexViolation(out);
}

std::string Describe(const std::vector<ModuleEntry>& list)
{
    std::ostringstream os;
    os << std::hex;
    for (const ModuleEntry& e : list)
        os << "0x" << e.Address() << "/" << e.Serial() << "/m" << std::dec << e.m_nModification
           << std::hex << " ";
    return os.str();
}
} // namespace

TEST(PlanningProperties, PlanKeepsEntriesAndOrdersThem)
{
    int failures = 0;
    for (uint32_t seed = 1; seed <= 3000 && failures < 5; ++seed)
    {
        std::mt19937 rng(seed);
        const std::vector<ModuleEntry> input = RandomList(rng);
        CStackEngine engine;
        engine.m_modules = input;
        for (int plan = 1; plan <= 2; ++plan)
        {
            engine.PlanAddresses();
            const std::string violation = PlanViolation(input, engine.m_modules);
            if (!violation.empty())
            {
                ++failures;
                ADD_FAILURE() << "seed " << seed << ", plan " << plan << ": " << violation
                              << "\n  in:  " << Describe(input)
                              << "\n  out: " << Describe(engine.m_modules);
                break;
            }
        }
    }
}

TEST(PlanningProperties, NormalizeIndexesFailsOnlyOnAFifthEntry)
{
    for (uint32_t seed = 1; seed <= 3000; ++seed)
    {
        std::mt19937 rng(seed);
        CStackEngine engine;
        engine.m_modules = RandomList(rng);
        bool crowded = false;
        for (uint32_t t = 1; t <= 30; ++t)
            crowded |= std::count_if(engine.m_modules.begin(), engine.m_modules.end(),
                                     [t](const ModuleEntry& e) { return e.TypeCode() == t; }) > 4;
        const bool result = engine.NormalizeIndexes();
        const std::string violation = IndexViolation(engine.m_modules);
        if (result == crowded || !violation.empty())
        {
            ADD_FAILURE() << "seed " << seed << ": result " << result << " " << violation << "\n  "
                          << Describe(engine.m_modules);
            break;
        }
    }
}
