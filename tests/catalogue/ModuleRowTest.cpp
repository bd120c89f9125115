/*
 * Checks the cell texts ModuleRowTexts makes of an entry and the headings in MODULE_COLUMNS. Both
 * use the same column order, so a cell's index here is also its heading's index in the last test.
 */
#include "Entries.h"

#include "catalogue/ModuleRow.h"
#include "platform/Platform.h"

#include <gtest/gtest.h>

using Row = std::array<std::wstring, MODULE_COLUMN_COUNT>;

// The serial is hex padded to four digits, and firmware 0x0102 splits into bytes as 1.02. Zero
// board and assembly serials leave their cells empty.
TEST(ModuleRow, ReadFromTheStack)
{
    ModuleEntry e = Entry(0x40, 5, 0x12);
    e.m_nFirmware = 0x0102;
    e.m_strNow = L"Газ-носитель 1..2";
    const Row want = {L"0012", L"5", L"1.02", L"", L"", L"ГН(M1)", L"40", L"", L"",
                      L"Газ-носитель 1..2", L"Неизвестный "};
    EXPECT_EQ(ModuleRowTexts(e), want);
}

TEST(ModuleRow, FoundByPlugAndPlayAndMoved)
{
    ModuleEntry e = Entry(0x45, 10001, 0xABCDE);
    // Differs from the current 0x45, so the new address cell is filled too. The name's M6 is the
    // gas slot: the low three bits of 0x45 are 5, counted from 1.
    e.m_nOldAddress = 0x40;
    e.m_nBoardSerial = 1234;
    e.m_nAssemblySerial = 7;
    e.m_strBefore = L"b";
    const Row want = {L"abcde", L"10001", L"0.00", L"1234", L"7", L"ГН(M6)", L"40", L"45", L"b",
                      L"", L"Газ-носитель унифицированный цифровой, обычный диапазон"};
    EXPECT_EQ(ModuleRowTexts(e), want);
}

TEST(ModuleRow, CellEdges)
{
    ModuleEntry e = Entry(0x04, 0, 0xFFFFFF);
    e.m_nModification = -5;
    e.m_nFirmware = 0x1A0F;
    e.m_nOldAddress = 0x04;
    Row row = ModuleRowTexts(e);
    EXPECT_EQ(row[0], L"ffffff");
    EXPECT_EQ(row[1], L"-5");
    EXPECT_EQ(row[2], L"1a.0f");
    EXPECT_EQ(row[7], L"");
    EXPECT_EQ(row[10], L"ИМТ"); // -5 taken unsigned for the comment

    // The current address is the whole top byte: bit 31 makes it differ from the old address.
    e.m_nIdentity |= 0x80000000;
    row = ModuleRowTexts(e);
    EXPECT_EQ(row[6], L"04");
    EXPECT_EQ(row[7], L"84");
    // 0x84 is 0x04 plus the top bit, which leaves the name unchanged.
    EXPECT_EQ(row[5], L"ИМТ(M1)");

    // Board and assembly serials are signed decimals like the modification.
    e.m_nBoardSerial = 0xFFFFFFFF;
    e.m_nAssemblySerial = 0x80000000;
    row = ModuleRowTexts(e);
    EXPECT_EQ(row[3], L"-1");
    EXPECT_EQ(row[4], L"-2147483648");
}

TEST(ModuleRow, ColumnHeadingsInOrder)
{
    const wchar_t* headings[] = {L"Сер. номер", L"Модифик.", L"Прошивка",
                                 L"Серийный номер платы", L"Серийный номер сборки", L"Модуль",
                                 L"Стар. адр.", L"Нов. адр.", L"Раньше", L"Теперь",
                                 L"Комментарий"};
    // The bound is the column count, not the size of headings, so a new column needs its text
    // added above.
    for (std::size_t i = 0; i < MODULE_COLUMN_COUNT; ++i)
    {
        EXPECT_EQ(LoadText(MODULE_COLUMNS[i].m_nHeadingId), headings[i]) << "column " << i;
        EXPECT_GT(MODULE_COLUMNS[i].m_nWidth, 0);
    }
}
