/*
 * Turns headings and rows into delimited text: tab-separated for the clipboard, or with a
 * separator the caller passes for a CSV file. Both paths put the headings in front through
 * WithHeadings and leave the joining to DelimitedText; the CSV path then adds a line about the
 * read and encodes the whole as UTF-8.
 */
#include "ui/TableExport.h"

#include "catalogue/TableText.h"
#include "platform/Platform.h"
#include "platform/TextFormat.h"
#include "res/StringIds.h"

namespace
{
TableRows WithHeadings(const std::vector<std::wstring>& headings, const TableRows& rows)
{
    TableRows all;
    all.reserve(rows.size() + 1);
    all.push_back(headings);
    all.insert(all.end(), rows.begin(), rows.end());
    return all;
}
} // namespace

std::wstring ClipboardTableText(const std::vector<std::wstring>& headings, const TableRows& rows)
{
    return DelimitedText(WithHeadings(headings, rows), L'\t');
}

wchar_t CsvSeparator(const std::wstring& listSeparator)
{
    if (listSeparator.empty())
        return L',';
    const wchar_t c = listSeparator[0];
    // These characters have a meaning of their own in the file, so a comma replaces them; a list
    // separator of "; " gives just the semicolon.
    if (c == L'"' || c == L'\r' || c == L'\n' || c == L'\0')
        return L',';
    return c;
}

std::wstring ReadTimeText(int year, int month, int day, int hour, int minute, int second)
{
    return FormatText(L"%04d-%02d-%02d %02d:%02d:%02d", year, month, day, hour, minute, second);
}

std::string CsvTableBytes(const std::vector<std::wstring>& headings, const TableRows& rows, wchar_t separator,
                          uint32_t cpuSerial, const std::wstring& readTime)
{
    TableRows all = WithHeadings(headings, rows);
    // Without a read (a table never read from an instrument) there is no serial number to give.
    const std::wstring serial = readTime.empty() ? std::wstring() : FormatText(L"%06x", cpuSerial);
    // The labels stay even when both values are empty. The serial is padded to six hex digits, so
    // 0x1a2b is written as 001a2b.
    all.push_back({LoadText(IDS_CPU_SERIAL), serial, LoadText(IDS_READ_TIME), readTime});
    return "\xEF\xBB\xBF" + ToUtf8(DelimitedText(all, separator));
}
