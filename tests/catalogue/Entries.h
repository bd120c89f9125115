// Building entries for the catalogue tests.
#pragma once

#include "protocol/ModuleEntry.h"

#include <cstdint>

// Packs the address into the identity's top byte above a 24-bit serial, and starts with the old
// address equal to it.
inline ModuleEntry Entry(uint32_t address, uint32_t modification, uint32_t serial = 1)
{
    ModuleEntry e;
    e.m_nIdentity = (address << 24) | (serial & 0xFFFFFF);
    e.m_nModification = static_cast<int32_t>(modification);
    e.m_nOldAddress = static_cast<int32_t>(address);
    return e;
}
