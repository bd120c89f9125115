// The module table's columns and the cell texts of one row, shared by the Windows table and the
// command-line tool.
#pragma once

#include "protocol/ModuleEntry.h"
#include "res/StringIds.h"

#include <array>
#include <cstddef>
#include <string>

constexpr std::size_t MODULE_COLUMN_COUNT = 11;

struct ModuleColumn
{
    unsigned m_nHeadingId; // string-table id of the heading
    int m_nWidth;          // initial width in pixels
};

// The columns by index, in their order in the table.
enum ModuleColumnIndex : std::size_t
{
    COLUMN_SERIAL = 0,
    COLUMN_MODIFICATION,
    COLUMN_FIRMWARE,
    COLUMN_BOARD_SERIAL,
    COLUMN_ASSEMBLY_SERIAL,
    COLUMN_MODULE,
    COLUMN_OLD_ADDRESS,
    COLUMN_NEW_ADDRESS,
    COLUMN_BEFORE,
    COLUMN_NOW,
    COLUMN_COMMENT,
};
static_assert(COLUMN_COMMENT + 1 == MODULE_COLUMN_COUNT);

// Heading and initial width of each column, indexed by ModuleColumnIndex.
constexpr std::array<ModuleColumn, MODULE_COLUMN_COUNT> MODULE_COLUMNS = {{
    {IDS_COL_SERIAL, 70},
    {IDS_COL_MODIFICATION, 70},
    {IDS_COL_FIRMWARE, 70},
    {IDS_COL_BOARD_SERIAL, 80},
    {IDS_COL_ASSEMBLY_SERIAL, 80},
    {IDS_COL_MODULE, 90},
    {IDS_COL_OLD_ADDRESS, 65},
    {IDS_COL_NEW_ADDRESS, 65},
    {IDS_COL_BEFORE, 120},
    {IDS_COL_NOW, 120},
    {IDS_COL_COMMENT, 150},
}};

// A firmware version word as every table and paper shows it: 0x0101 is "1.01", 0x0110 "1.10".
std::wstring FirmwareText(uint32_t firmware);

// The eleven cell texts of the row that shows `entry`. The new-address cell is empty while the
// current address equals the old one; the board and assembly serial cells are empty while 0.
std::array<std::wstring, MODULE_COLUMN_COUNT> ModuleRowTexts(const ModuleEntry& entry);
