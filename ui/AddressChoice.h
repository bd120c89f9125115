// What the edit-module dialog offers and what its OK makes of the choice. Portable, so the rules are
// tested natively; CDlgEditModule puts them on screen.
#pragma once
#include "protocol/ModuleEntry.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The addresses a module found at `oldAddress` may take, as "%02x" texts in ascending order: the
// whole range of its kind (catalogue/AddressRanges.h), or none when the old address lies in no range.
std::vector<std::wstring> AddressChoices(int32_t oldAddress);

// The identity word with its address byte (bits 24 to 31) replaced by the low 8 bits of the
// hexadecimal text; the serial number (bits 0 to 23) stays.
uint32_t IdentityWithAddress(uint32_t identity, const std::wstring& hexText);

// The dialog's OK onto the list: only the address byte of `edited` goes to the entry at `row`, and
// only when that entry is still the same module (same serial number). Everything else of the entry
// stays as the list has it now: a read may have refreshed it while the dialog was open. False when
// the row is gone or holds another module.
bool ApplyEditedAddress(std::vector<ModuleEntry>& modules, std::size_t row, const ModuleEntry& edited);
