// What the edit-module dialog offers and what its OK makes of the choice. Portable, so the rules are
// tested natively; CDlgEditModule puts them on screen.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// The addresses a module found at `oldAddress` may take, as "%02x" texts in ascending order: the
// whole range of its kind (catalogue/AddressRanges.h), or none when the old address lies in no range.
std::vector<std::wstring> AddressChoices(int32_t oldAddress);

// The identity word with its address byte (bits 24 to 31) replaced by the low 8 bits of the
// hexadecimal text; the serial number (bits 0 to 23) stays.
uint32_t IdentityWithAddress(uint32_t identity, const std::wstring& hexText);
