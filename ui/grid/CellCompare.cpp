/*
 * Orders two cell texts as numbers, dates or plain text, by the sort kind given to CompareCells.
 * Dates go through ParseCellDate, which asks the system on Windows and uses the portable parser
 * elsewhere. Both give days from 30 December 1899 with the time as a fraction, and before that day
 * the fraction counts away from zero, so ContinuousDate straightens the values before they are
 * compared.
 */
#include "ui/grid/CellCompare.h"

#include <cmath>
#include <cwchar>

#ifdef _WIN32
#include <windows.h>
#include <oleauto.h>
#endif

int CompareCellNumbers(const wchar_t* a, const wchar_t* b)
{
    // Text after the number is ignored, and a cell that starts with no number counts as 0.
    const double va = std::wcstod(a, nullptr);
    const double vb = std::wcstod(b, nullptr);
    return va - vb > 0 ? 1 : -1;
}

// Mirrors the time part of a negative date so that later times compare greater. For -1.25, which
// is 06:00 on day -1, the ceiling is -1 and the result -2 + 1.25 = -0.75.
double ContinuousDate(double date)
{
    if (date > -5.787037037037037e-6)
        return date;
    return 2 * std::ceil(date) - date;
}

int CompareCellDates(const wchar_t* a, const wchar_t* b)
{
    double da = 0;
    double db = 0;
    // A pair in which either text is no date counts as equal.
    if (!ParseCellDate(a, &da) || !ParseCellDate(b, &db))
        return 0;
    da = ContinuousDate(da);
    db = ContinuousDate(db);
    if (da < db)
        return -1;
    return da > db ? 1 : 0;
}

int CompareCellTexts(const wchar_t* a, const wchar_t* b)
{
    // Folds A to Z only; other letters compare by their character codes.
    auto fold = [](wchar_t c) -> unsigned { return (c >= L'A' && c <= L'Z') ? c - L'A' + L'a' : c; };
    for (;; ++a, ++b)
    {
        const unsigned ca = fold(*a);
        const unsigned cb = fold(*b);
        // The terminating zero takes part in the comparison, so a text that is the beginning of a
        // longer one sorts before it.
        if (ca != cb)
            return ca < cb ? -1 : 1;
        if (ca == 0)
            return 0;
    }
}

int CompareCells(int nSortKind, const wchar_t* a, const wchar_t* b)
{
    switch (nSortKind)
    {
    case GRIDSORT_NUMBER:
        return CompareCellNumbers(a, b);
    case GRIDSORT_DATE:
        return CompareCellDates(a, b);
    default:
        return CompareCellTexts(a, b);
    }
}

bool ParseCellDate(const wchar_t* text, double* pDate)
{
#ifdef _WIN32
    DATE date = 0;
    if (FAILED(::VarDateFromStr(const_cast<OLECHAR*>(text), LOCALE_USER_DEFAULT, LOCALE_NOUSEROVERRIDE, &date)))
        return false;
    *pDate = date;
    return true;
#else
    return ParseCellDatePortable(text, pDate);
#endif
}

namespace
{
// Reads 1 to maxDigits decimal digits.
bool ReadNumber(const wchar_t*& p, int minDigits, int maxDigits, int* pValue)
{
    int value = 0;
    int digits = 0;
    while (digits < maxDigits && *p >= L'0' && *p <= L'9')
    {
        value = value * 10 + (*p - L'0');
        ++p;
        ++digits;
    }
    *pValue = value;
    // A digit left over fails the read, so a number that is too long is refused, not split.
    return digits >= minDigits && !(*p >= L'0' && *p <= L'9');
}

bool Skip(const wchar_t*& p, wchar_t c)
{
    if (*p != c)
        return false;
    ++p;
    return true;
}

void SkipSpace(const wchar_t*& p)
{
    while (*p == L' ' || *p == L'\t')
        ++p;
}

// Days from 1 January 1970 of a date of the proleptic Gregorian calendar.
long long DaysFromCivil(int y, int m, int d)
{
    // Counts years from March, which puts the leap day at the end of the year; January and
    // February belong to the year before. For 1 January 1970 that gives year 1969, day 306, and a
    // result of 0.
    y -= m <= 2;
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * static_cast<unsigned>(m > 2 ? m - 3 : m + 9) + 2) / 5 + static_cast<unsigned>(d) - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<long long>(doe) - 719468;
}

bool ValidDate(int y, int m, int d)
{
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (y < 100 || y > 9999 || m < 1 || m > 12 || d < 1)
        return false;
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return d <= kDays[m - 1] + (m == 2 && leap ? 1 : 0);
}

// h:mm[:ss] as a fraction of a day.
bool ReadTime(const wchar_t*& p, double* pFraction)
{
    int h = 0;
    int mi = 0;
    int s = 0;
    if (!ReadNumber(p, 1, 2, &h) || !Skip(p, L':') || !ReadNumber(p, 2, 2, &mi))
        return false;
    // Seconds may be left out, but a second colon must be followed by two digits.
    if (Skip(p, L':') && !ReadNumber(p, 2, 2, &s))
        return false;
    if (h > 23 || mi > 59 || s > 59)
        return false;
    *pFraction = (h * 3600 + mi * 60 + s) / 86400.0;
    return true;
}
} // namespace

bool ParseCellDatePortable(const wchar_t* text, double* pDate)
{
    const wchar_t* p = text;
    SkipSpace(p);
    const wchar_t* start = p;
    // Day zero of the count, kept when the text is a time alone, so that "6:00" gives 0.25.
    int y = 1899;
    int m = 12;
    int d = 30;
    double fraction = 0;
    bool timeAlone = false;

    int first = 0;
    if (!ReadNumber(p, 1, 4, &first))
        return false;
    // The number of digits tells a day or an hour (one or two) from a year (four); the character
    // after it then picks the form.
    const int firstDigits = static_cast<int>(p - start);
    if (*p == L'.' && firstDigits <= 2)
    {
        d = first;
        ++p;
        if (!ReadNumber(p, 1, 2, &m) || !Skip(p, L'.') || !ReadNumber(p, 4, 4, &y))
            return false;
    }
    else if (*p == L'-' && firstDigits == 4)
    {
        y = first;
        ++p;
        if (!ReadNumber(p, 1, 2, &m) || !Skip(p, L'-') || !ReadNumber(p, 1, 2, &d))
            return false;
    }
    else if (*p == L':' && firstDigits <= 2)
    {
        // Goes back to the start because ReadTime reads the hour itself.
        p = start;
        if (!ReadTime(p, &fraction))
            return false;
        timeAlone = true;
    }
    else
    {
        return false;
    }
    if (!ValidDate(y, m, d))
        return false;

    if (!timeAlone)
    {
        // A time follows the date after white space.
        const wchar_t* beforeTime = p;
        SkipSpace(p);
        // Spaces at the end alone are accepted. Text directly after the date is not read as a time
        // and fails at the end check below.
        if (*p != 0 && p != beforeTime && !ReadTime(p, &fraction))
            return false;
    }
    SkipSpace(p);
    if (*p != 0)
        return false;

    // Before day zero the time is subtracted: 06:00 on 29 December 1899 gives -1 - 0.25 = -1.25,
    // the form ContinuousDate expects.
    const long long days = DaysFromCivil(y, m, d) - DaysFromCivil(1899, 12, 30);
    *pDate = days >= 0 ? static_cast<double>(days) + fraction : static_cast<double>(days) - fraction;
    return true;
}
