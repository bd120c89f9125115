// One module of the instrument's stack: plain data. What a module's modification number means
// (its name, its gas-controller class) is the catalogue's (catalogue/Catalogue.h).
#pragma once

#include <cstdint>
#include <string>

struct ModuleEntry
{
    // Identity word: serial number in bits 0..23, current bus address in the top byte. The current
    // address may be the one read, a planned one or one the user picked.
    uint32_t m_nIdentity = 0;
    // Modification number. Planning and the catalogue treat it as unsigned; the table shows it signed.
    int32_t m_nModification = 0;
    // Firmware version word: bits 8 and up the major part, bits 0..7 the minor part.
    uint32_t m_nFirmware = 0;
    uint32_t m_nBoardSerial = 0;    // 0 when none was read
    uint32_t m_nAssemblySerial = 0; // 0 when none was read
    int32_t m_nFoundPoll = -1;      // poll number at which discovery found it; -1 if read from the stack
    int32_t m_nFoundSteps = -1;     // steps from confirmation request to its reply; -1 if read
    int32_t m_nOldAddress = 0;      // the address it was found at; never changed afterwards
    std::wstring m_strBefore;       // earlier position label; nothing writes it
    std::wstring m_strNow;          // current position label, written by the labelling
    int32_t m_bFound = 0;           // discovery found it where the old stack table had it
    int32_t m_bPlaced = 0;          // scratch flag of the gas-controller planning

    uint32_t Serial() const { return m_nIdentity & 0xFFFFFF; }
    // The whole top byte: wherever an address is taken from an identity word, bit 31 comes along.
    uint32_t Address() const { return m_nIdentity >> 24; }
    uint32_t TypeCode() const { return (m_nIdentity >> 26) & 0x1F; }
    uint32_t PositionIndex() const { return (m_nIdentity >> 24) & 3; }
    uint32_t GasSlot() const { return (m_nIdentity >> 24) & 7; }
};
