// The module table's columns and the cell texts of one row, shared by the Windows table and the
// command-line tool.
#pragma once

#include "engine/ModuleEntry.h"

#include <array>
#include <cstddef>
#include <string>

constexpr std::size_t MODULE_COLUMN_COUNT = 11;

struct ModuleColumn
{
    unsigned m_nHeadingId; // string-table id of the heading
    int m_nWidth;          // initial width in pixels
};

// In column order: serial number, modification, firmware, board serial, assembly serial, module,
// old address, new address, earlier label, current label, comment.
constexpr std::array<ModuleColumn, MODULE_COLUMN_COUNT> MODULE_COLUMNS = {{
    {103, 70},
    {115, 70},
    {177, 70},
    {122, 80},
    {123, 80},
    {116, 90},
    {117, 65},
    {118, 65},
    {119, 120},
    {120, 120},
    {121, 150},
}};

// The eleven cell texts of the row that shows `entry`. The new-address cell is empty while the
// current address equals the old one; the board and assembly serial cells are empty while 0.
std::array<std::wstring, MODULE_COLUMN_COUNT> ModuleRowTexts(const ModuleEntry& entry);
