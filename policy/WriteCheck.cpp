/*
 * Works out what a write should leave and where a later read departs from it. WriteTargetOf fixes
 * the target, CheckWrite pairs it with the fresh read, and the WriteCheck methods filter those
 * pairs down to the differences. OldTableAddressesNotFound stands apart: it holds the engine's
 * stack table against its module list, with no target involved.
 */
#include "policy/WriteCheck.h"

#include <algorithm>

WriteTarget WriteTargetOf(const std::vector<ModuleEntry>& modules)
{
    WriteTarget t;
    for (std::size_t i = 0; i < modules.size(); ++i)
    {
        // Modules past the last slot enter only m_modules; with three modules, slots 3 and up keep
        // their initial 0.
        if (i < STACK_SLOTS)
            t.m_stackTable[i] = modules[i].Address(); // the stack-table write takes the whole top byte
        t.m_modules.push_back({modules[i].Serial(), modules[i].Address()});
    }
    return t;
}

bool WriteCheck::Matches() const
{
    return DifferingSlots().empty() && DifferingModules().empty();
}

std::vector<WriteCheck::Slot> WriteCheck::DifferingSlots() const
{
    std::vector<Slot> out;
    std::copy_if(m_slots.begin(), m_slots.end(), std::back_inserter(out),
                 [](const Slot& s) { return s.m_nMeant != s.m_nFound; });
    return out;
}

std::vector<WriteCheck::Module> WriteCheck::DifferingModules() const
{
    std::vector<Module> out;
    std::copy_if(m_modules.begin(), m_modules.end(), std::back_inserter(out),
                 [](const Module& m) { return !m.Matches(); });
    return out;
}

bool WriteCutShort(bool endedEarly, std::size_t modulesLeft, std::size_t planned)
{
    // With 5 planned, 4 left is cut short, while 5 left is so only if the write ended early.
    return planned > 0 && (endedEarly || modulesLeft < planned);
}

WriteCheck CheckWrite(const WriteTarget& meant, const uint32_t (&table)[STACK_SLOTS],
                      const std::vector<ModuleEntry>& read)
{
    WriteCheck check;
    for (int32_t i = 0; i < STACK_SLOTS; ++i)
        check.m_slots.push_back({i, meant.m_stackTable[i], table[i]});
    // Goes by the target, so a module met only in the read gets no entry here; one the read lacks
    // stays unseen and therefore differs, whatever its address.
    for (const WriteTarget::Module& m : meant.m_modules)
    {
        WriteCheck::Module c;
        c.m_nSerial = m.m_nSerial;
        c.m_nMeant = m.m_nAddress;
        // An entry whose identity never came holds 0: serial 0 is no module.
        const auto it = std::find_if(read.begin(), read.end(), [&](const ModuleEntry& e) {
            return e.m_nIdentity != 0 && e.Serial() == m.m_nSerial;
        });
        if (it != read.end())
        {
            c.m_bSeen = true;
            c.m_nFound = it->Address();
        }
        check.m_modules.push_back(c);
    }
    return check;
}

std::vector<uint32_t> OldTableAddressesNotFound(const CStackEngine& engine)
{
    std::vector<uint32_t> missing;
    for (uint32_t slot : engine.m_stackTable)
    {
        if (slot == 0)
            continue;
        // m_nOldAddress is the address discovery found the module at, whatever was planned since.
        const bool found = std::any_of(engine.m_modules.begin(), engine.m_modules.end(), [&](const ModuleEntry& e) {
            return static_cast<uint32_t>(e.m_nOldAddress) == slot;
        });
        // An address repeated in the table is reported once, in the place of its first slot.
        if (!found && std::find(missing.begin(), missing.end(), slot) == missing.end())
            missing.push_back(slot);
    }
    return missing;
}
