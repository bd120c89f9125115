/*
 * Checks how table cells become delimited text: DelimitedField quotes one cell where needed, and
 * DelimitedText joins cells into rows and ends them with CR LF unless given another ending.
 */
#include "catalogue/TableText.h"

#include <gtest/gtest.h>

// A quoted field doubles the quotes inside it, and the separator in use decides whether a comma,
// semicolon or tab needs quoting.
TEST(TableText, FieldsAreQuotedOnlyWhereNeeded)
{
    struct Case
    {
        const wchar_t* text;
        wchar_t separator;
        const wchar_t* want;
    };
    const Case cases[] = {
        {L"ГН(M1)", L',', L"ГН(M1)"},
        {L"", L',', L""},
        {L"a,b", L',', L"\"a,b\""},
        {L"a,b", L';', L"a,b"},          // a comma is plain text where the separator is ';'
        {L"a;b", L';', L"\"a;b\""},
        {L"a\tb", L'\t', L"\"a\tb\""},
        {L"say \"x\"", L',', L"\"say \"\"x\"\"\""},
        {L"two\nlines", L',', L"\"two\nlines\""},
        {L"Неизвестный ", L',', L"\"Неизвестный \""}, // a trailing space survives a spreadsheet
    };
    for (const Case& c : cases)
        EXPECT_EQ(DelimitedField(c.text, c.separator), c.want) << c.text;
}

// The empty third row still gets its line end.
TEST(TableText, RowsJoinAndEndEachLine)
{
    const std::vector<std::vector<std::wstring>> rows = {{L"Сер. номер", L"Модуль"}, {L"0012", L"x;y"}, {}};
    EXPECT_EQ(DelimitedText(rows, L';'), L"Сер. номер;Модуль\r\n0012;\"x;y\"\r\n\r\n");
    EXPECT_EQ(DelimitedText(rows, L'\t', L"\n"), L"Сер. номер\tМодуль\n0012\tx;y\n\n");
}
