/*
 * Turns benchmark figures into text and sends them to the console or to a tab-separated file.
 * Numbers go through Fixed, which scales them to an integer; RatioRow builds on it to fill a row,
 * and the summary writes the rows in the order they were added. Text stays wide until it is
 * output, when it becomes UTF-8.
 */
#include "bench/BenchReport.h"

#include <cmath>
#include <cstdio>

std::wstring Fixed(double value, int decimals)
{
    if (decimals < 0)
        decimals = 0;
    if (decimals > 6)
        decimals = 6;
    if (!std::isfinite(value))
        return L"?";
    int64_t scale = 1;
    for (int i = 0; i < decimals; ++i)
        scale *= 10;
    const bool negative = value < 0;
    const int64_t n = std::llround(std::fabs(value) * static_cast<double>(scale));
    // The sign is printed apart from the digits, and dropped when the value rounds to zero: -0.004
    // with 2 decimals gives "0.00".
    const wchar_t* sign = negative && n != 0 ? L"-" : L"";
    if (decimals == 0)
        return FormatText(L"%s%d", sign, n);
    // The padding keeps zeros after the point: 3.07 with 2 decimals is n = 307, split into 3 and
    // 7, and must print as "3.07", not "3.7".
    const std::wstring format = FormatText(L"%%s%%d.%%0%dd", decimals); // e.g. "%s%d.%02d"
    return FormatText(format.c_str(), sign, n / scale, n % scale);
}

void Say(const std::wstring& text)
{
    const std::string line = ToUtf8(text) + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

BenchRow RatioRow(const std::wstring& name, double measured, double limit, const std::wstring& unit,
                  int decimals, double maxRatio)
{
    BenchRow row;
    row.m_strName = name;
    row.m_strMeasured = Fixed(measured, decimals) + L" " + unit;
    row.m_strLimit = Fixed(limit, decimals) + L" " + unit;
    const double ratio = limit > 0 ? measured / limit : 0.0;
    row.m_strRatio = Fixed(ratio, 3);
    if (maxRatio > 0)
    {
        row.m_strTarget = L"<= " + Fixed(maxRatio, 2);
        // Compares the unrounded ratio, so 1.0504 against 1.05 is shown as 1.050 and still says
        // "NO".
        row.m_strMet = ratio <= maxRatio ? L"yes" : L"NO";
    }
    return row;
}

bool CBenchSummary::Write(const std::string& path) const
{
    std::FILE* f = std::fopen(path.c_str(), "w");
    if (!f)
        return false;
    for (const BenchRow& r : m_rows)
    {
        const std::string line = ToUtf8(r.m_strName + L"\t" + r.m_strMeasured + L"\t" + r.m_strLimit + L"\t" +
                                        r.m_strRatio + L"\t" + r.m_strTarget + L"\t" + r.m_strMet) +
                                 "\n";
        std::fwrite(line.data(), 1, line.size(), f);
    }
    // fclose writes out what is still buffered, so an error can first show here.
    return std::fclose(f) == 0;
}

bool OptionValue(const std::string& arg, const char* name, std::string& value)
{
    // The "=" is part of the match, so a longer option that merely starts with the same name is
    // refused; "--name=" matches with an empty value.
    const std::string prefix = std::string(name) + "=";
    if (arg.compare(0, prefix.size(), prefix) != 0)
        return false;
    value = arg.substr(prefix.size());
    return true;
}
