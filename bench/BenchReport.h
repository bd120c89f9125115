// Output of the benchmark programs: figures formatted by our own formatter, and the summary rows
// that scripts/bench.sh gathers into one table (measured, limit, ratio, target, met?).
#pragma once

#include "platform/TextFormat.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

using BenchClock = std::chrono::steady_clock;

// Nanoseconds on the steady clock, comparable across the threads of one process.
inline int64_t NowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(BenchClock::now().time_since_epoch()).count();
}

// `value` with a fixed count of decimals (0 to 6). Our formatter has no floating conversions, so the
// number is rounded and printed as its whole and fractional parts.
std::wstring Fixed(double value, int decimals);

// Prints one line on stdout, as UTF-8.
void Say(const std::wstring& text);

template <typename... Args>
void SayF(const wchar_t* format, const Args&... args)
{
    Say(FormatText(format, args...));
}

struct BenchRow
{
    std::wstring m_strName;
    std::wstring m_strMeasured;
    std::wstring m_strLimit = L"-";
    std::wstring m_strRatio = L"-";
    std::wstring m_strTarget = L"-";
    std::wstring m_strMet = L"-";
};

// A row whose target is "ratio at most `maxRatio`" (or no target when maxRatio <= 0).
BenchRow RatioRow(const std::wstring& name, double measured, double limit, const std::wstring& unit,
                  int decimals, double maxRatio);

class CBenchSummary
{
public:
    void Add(BenchRow row) { m_rows.push_back(std::move(row)); }
    // Tab-separated, one row a line, the six columns in order; false when the file cannot be written.
    bool Write(const std::string& path) const;

    std::vector<BenchRow> m_rows;
};

// "--name=value" of a command line: true with `value` set when `arg` is that option.
bool OptionValue(const std::string& arg, const char* name, std::string& value);
