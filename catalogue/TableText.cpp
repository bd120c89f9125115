/*
 * Builds the text from the inside out: DelimitedText appends the fields that DelimitedField has
 * quoted where needed.
 */
#include "catalogue/TableText.h"

std::wstring DelimitedField(const std::wstring& text, wchar_t separator)
{
    // With a comma as separator, a"b,c becomes "a""b,c". An empty field stays bare, and the test
    // for it must precede front() and back().
    const bool quote = text.find_first_of(std::wstring{separator, L'"', L'\r', L'\n'}) != std::wstring::npos ||
                       (!text.empty() && (text.front() == L' ' || text.back() == L' '));
    if (!quote)
        return text;
    std::wstring out = L"\"";
    for (wchar_t c : text)
    {
        if (c == L'"')
            out += L'"';
        out += c;
    }
    out += L'"';
    return out;
}

std::wstring DelimitedText(const std::vector<std::vector<std::wstring>>& rows, wchar_t separator,
                           const wchar_t* lineEnd)
{
    std::wstring out;
    for (const std::vector<std::wstring>& row : rows)
    {
        for (std::size_t i = 0; i < row.size(); ++i)
        {
            if (i)
                out += separator;
            out += DelimitedField(row[i], separator);
        }
        out += lineEnd;
    }
    return out;
}
