// The table's clipboard and CSV forms.
#include "ui/TableExport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST(TableExport, ClipboardTextHasHeadingsTabsAndQuotes)
{
    const std::vector<std::wstring> headings = {L"Сер. номер", L"Модуль"};
    // The tab inside the last cell would read as a column break on paste, so that cell alone comes
    // out quoted.
    const TableRows rows = {{L"200001", L"Детектор"}, {L"200002", L"a\tb"}};
    EXPECT_EQ(ClipboardTableText(headings, rows), L"Сер. номер\tМодуль\r\n200001\tДетектор\r\n200002\t\"a\tb\"\r\n");
}

TEST(TableExport, CsvBytes)
{
    const std::vector<std::wstring> headings = {L"Сер. номер", L"Комментарий"};
    // One cell holds the separator passed below and the other holds quotes, the two cases here
    // that force quoting; a "b" becomes "a ""b""".
    const TableRows rows = {{L"200001", L"ДРП: есть; 3 полож: есть"}, {L"200002", L"a \"b\""}};
    const std::string bytes = CsvTableBytes(headings, rows, L';', 0xa002, ReadTimeText(2026, 12, 5, 9, 7, 3));
    // The bytes open with the UTF-8 mark, and the closing line pads serial 0xa002 to six hex
    // digits, 00a002.
    const std::string expected = "\xEF\xBB\xBF"
                                 "Сер. номер;Комментарий\r\n"
                                 "200001;\"ДРП: есть; 3 полож: есть\"\r\n"
                                 "200002;\"a \"\"b\"\"\"\r\n"
                                 "Серийный номер центрального блока;00a002;Время чтения;2026-12-05 09:07:03\r\n";
    EXPECT_EQ(bytes, expected);

    // A table that no read filled names no central unit.
    EXPECT_EQ(CsvTableBytes({L"a"}, {}, L',', 0xa002, L""),
              "\xEF\xBB\xBF" "a\r\nСерийный номер центрального блока,,Время чтения,\r\n");
}

TEST(TableExport, SeparatorFromTheListSeparator)
{
    EXPECT_EQ(CsvSeparator(L";"), L';');
    EXPECT_EQ(CsvSeparator(L","), L',');
    EXPECT_EQ(CsvSeparator(L""), L',');
    // A quote as separator would clash with the quoting of cells, so it falls back to the comma as
    // empty text does.
    EXPECT_EQ(CsvSeparator(L"\""), L',');
    // Of a longer list separator only the first character counts.
    EXPECT_EQ(CsvSeparator(L"|;"), L'|');
}
