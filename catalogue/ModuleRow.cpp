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

std::wstring FirmwareText(uint32_t firmware)
{
    return FormatText(L"%x.%02x", firmware >> 8, firmware & 0xFF);
}

std::array<std::wstring, MODULE_COLUMN_COUNT> ModuleRowTexts(const ModuleEntry& entry)
{
    std::array<std::wstring, MODULE_COLUMN_COUNT> cells;
    cells[COLUMN_SERIAL] = FormatText(L"%04x", entry.Serial());
    cells[COLUMN_MODIFICATION] = FormatText(L"%d", entry.m_nModification);
    cells[COLUMN_FIRMWARE] = FirmwareText(entry.m_nFirmware);
    cells[COLUMN_BOARD_SERIAL] = SerialOrEmpty(entry.m_nBoardSerial);
    cells[COLUMN_ASSEMBLY_SERIAL] = SerialOrEmpty(entry.m_nAssemblySerial);
    cells[COLUMN_MODULE] = ModuleName(entry);
    cells[COLUMN_OLD_ADDRESS] = FormatText(L"%02x", entry.m_nOldAddress);
    // The whole top byte of the identity word is the current address here, bit 31 included.
    if (static_cast<int64_t>(entry.Address()) != entry.m_nOldAddress)
        cells[COLUMN_NEW_ADDRESS] = FormatText(L"%02x", entry.Address());
    cells[COLUMN_BEFORE] = entry.m_strBefore;
    cells[COLUMN_NOW] = entry.m_strNow;
    cells[COLUMN_COMMENT] = ModificationComment(entry.TypeCode(), static_cast<uint32_t>(entry.m_nModification));
    return cells;
}
