// Checking a write: what a Write is meant to leave on the instrument, and how a fresh read of the
// stack compares with it. Shared by the command-line tool and the window, so both judge a write
// by the same rule.
#pragma once

#include "engine/StackEngine.h"

#include <cstdint>
#include <vector>

// What a write is meant to leave: the stack table slot by slot, and every module's address by its
// serial number.
struct WriteTarget
{
    struct Module
    {
        uint32_t m_nSerial = 0;
        uint32_t m_nAddress = 0;
    };
    uint32_t m_stackTable[STACK_SLOTS] = {};
    std::vector<Module> m_modules;
};

// The target of a Write of `modules` as the engine writes it: each module at its current address,
// the stack table the first 16 addresses in list order and 0 after. Take it before the Write
// starts: a write after PlugAndPlay drops the modules that do not answer, and the check must still
// count them.
WriteTarget WriteTargetOf(const std::vector<ModuleEntry>& modules);

// A write that left the instrument half written, which is finished by serial number before it is
// checked: the engine ended it early (a reply never came, `endedEarly`), or its list holds fewer
// modules than were planned (`modulesLeft` < `planned`: after PlugAndPlay the engine drops a module
// that did not confirm its new address). A write of nothing planned is never cut short.
bool WriteCutShort(bool endedEarly, std::size_t modulesLeft, std::size_t planned);

struct WriteCheck
{
    struct Slot
    {
        int32_t m_nSlot = 0;
        uint32_t m_nMeant = 0;
        uint32_t m_nFound = 0;
    };
    struct Module
    {
        uint32_t m_nSerial = 0;
        uint32_t m_nMeant = 0;    // the address the write was to leave
        uint32_t m_nFound = 0;    // the address the read found it at (valid when m_bSeen)
        bool m_bSeen = false;     // the read found a module with this serial number
        bool Matches() const { return m_bSeen && m_nFound == m_nMeant; }
    };
    std::vector<Slot> m_slots;     // every slot, in order
    std::vector<Module> m_modules; // every module of the target, in its order

    bool Matches() const;
    // The slots and modules that differ from the target.
    std::vector<Slot> DifferingSlots() const;
    std::vector<Module> DifferingModules() const;
};

// Compares a read of the stack (the central unit's table and the module list as reading the stack
// left them) with the target. A module counts as found when the list holds an entry with its serial
// number; its address is the one it answered with.
WriteCheck CheckWrite(const WriteTarget& meant, const uint32_t (&table)[STACK_SLOTS],
                      const std::vector<ModuleEntry>& read);

// After PlugAndPlay (state 9): the addresses of the old stack table (as discovery read it) at which
// no module was found again, in slot order. Writing the plan would drop those modules from the
// stack table. Caller holds the engine's lock.
std::vector<uint32_t> OldTableAddressesNotFound(const CStackEngine& engine);
