#include "catalogue/ModuleRow.h"

#include "catalogue/Catalogue.h"
#include "platform/TextFormat.h"

namespace
{
// Signed decimal, as the modification: the register's 32 bits are shown as they come, so an
// all-ones word reads -1 rather than 4294967295.
std::wstring SerialOrEmpty(uint32_t serial)
{
    return serial != 0 ? FormatText(L"%d", static_cast<int32_t>(serial)) : std::wstring();
}
} // namespace

std::array<std::wstring, MODULE_COLUMN_COUNT> ModuleRowTexts(const ModuleEntry& entry)
{
    std::array<std::wstring, MODULE_COLUMN_COUNT> cells;
    cells[0] = FormatText(L"%04x", entry.Serial());
    cells[1] = FormatText(L"%d", entry.m_nModification);
    cells[2] = FormatText(L"%x.%02x", entry.m_nFirmware >> 8, entry.m_nFirmware & 0xFF);
    cells[3] = SerialOrEmpty(entry.m_nBoardSerial);
    cells[4] = SerialOrEmpty(entry.m_nAssemblySerial);
    cells[5] = entry.ModuleName();
    cells[6] = FormatText(L"%02x", entry.m_nOldAddress);
    // The whole top byte of the identity word is the current address here, bit 31 included.
    if (static_cast<int64_t>(entry.Address()) != entry.m_nOldAddress)
        cells[7] = FormatText(L"%02x", entry.Address());
    cells[8] = entry.m_strBefore;
    cells[9] = entry.m_strNow;
    cells[10] = ModificationComment(entry.TypeCode(), static_cast<uint32_t>(entry.m_nModification));
    return cells;
}
