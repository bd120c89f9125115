// The module table as delimited text: CSV for files and the command line, tab-separated text for
// the clipboard. One quoting rule for all of them.
#pragma once

#include <string>
#include <vector>

// One field: as it is, or in double quotes (inner quotes doubled) when it holds the separator, a
// double quote, a line break, or starts or ends with a space.
std::wstring DelimitedField(const std::wstring& text, wchar_t separator);

// Rows of fields, each row's fields quoted as above and joined by the separator, each line ended
// by `lineEnd`.
std::wstring DelimitedText(const std::vector<std::vector<std::wstring>>& rows, wchar_t separator,
                           const wchar_t* lineEnd = L"\r\n");
