/*
 * Lists the bus addresses open to a module and puts a chosen one into the top byte of its identity
 * word, with the serial bits below left alone.
 */
#include "ui/AddressChoice.h"

#include "catalogue/AddressRanges.h"
#include "platform/TextFormat.h"

#include <cwchar>

std::vector<std::wstring> AddressChoices(int32_t oldAddress)
{
    std::vector<std::wstring> choices;
    if (const AddressRange* range = FindAddressRange(oldAddress))
        for (uint32_t a = range->first; a <= range->last; ++a)
            choices.push_back(FormatText(L"%02x", a));
    return choices;
}

uint32_t IdentityWithAddress(uint32_t identity, const std::wstring& hexText)
{
    const unsigned long value = std::wcstoul(hexText.c_str(), nullptr, 16);
    // Identity 0x12000345 with the text "4a" gives 0x4A000345. Text without hexadecimal digits
    // parses as 0, so the address byte becomes 0.
    return (identity & 0x00FFFFFFu) | (static_cast<uint32_t>(value & 0xFF) << 24);
}

bool ApplyEditedAddress(std::vector<ModuleEntry>& modules, std::size_t row, const ModuleEntry& edited)
{
    if (row >= modules.size() || modules[row].Serial() != edited.Serial())
        return false;
    ModuleEntry& entry = modules[row];
    entry.m_nIdentity = (entry.m_nIdentity & 0x00FFFFFFu) | (edited.m_nIdentity & 0xFF000000u);
    return true;
}
