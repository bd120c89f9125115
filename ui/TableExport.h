// The module table as the clipboard and a CSV file take it: the headings first, then the rows as
// the grid shows them. Portable, so the bytes are tested natively; the window only gathers the
// texts and hands the result on.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

using TableRows = std::vector<std::vector<std::wstring>>;

// Tab-separated text with the headings, lines ended by CR LF (what spreadsheets paste).
std::wstring ClipboardTableText(const std::vector<std::wstring>& headings, const TableRows& rows);

// The separator of a CSV file from the user's list separator (LOCALE_SLIST): its first character;
// a comma when it is empty or a character that cannot separate (a quote, a line break).
wchar_t CsvSeparator(const std::wstring& listSeparator);

// "2026-12-15 10:15:07": the time of a read as a CSV file carries it.
std::wstring ReadTimeText(int year, int month, int day, int hour, int minute, int second);

// A CSV file's bytes: UTF-8 with a byte-order mark; the headings, the rows, then one line with the
// central unit's serial number and the time of the read (both empty when the table was never read);
// every field quoted where it needs to be.
std::string CsvTableBytes(const std::vector<std::wstring>& headings, const TableRows& rows, wchar_t separator,
                          uint32_t cpuSerial, const std::wstring& readTime);
