// The address ranges within which a module may be moved: a module keeps to the places of its own
// kind. Shared by the edit-module dialog and the command-line tool.
#pragma once

#include <cstdint>

struct AddressRange
{
    uint32_t first;
    uint32_t last;
};

// Searched in this order; the gas controllers of type codes 16 and 17 share one range of eight.
constexpr AddressRange kAddressRanges[] = {
    {0x04, 0x07}, {0x08, 0x0B}, {0x0C, 0x0F}, {0x40, 0x47}, {0x48, 0x4B},
    {0x4C, 0x4F}, {0x50, 0x53}, {0x54, 0x57}, {0x58, 0x5B}, {0x5C, 0x5F},
};

// The first range that holds `oldAddress`, or null when none does (the module cannot be moved).
inline const AddressRange* FindAddressRange(int32_t oldAddress)
{
    for (const AddressRange& r : kAddressRanges)
        if (oldAddress >= static_cast<int32_t>(r.first) && oldAddress <= static_cast<int32_t>(r.last))
            return &r;
    return nullptr;
}
