// Cases of the grid's cell comparisons, shared by the native tests (tests/ui) and the Windows window
// tests (tests/gui), so the same cases pass with our date reading and with the system's.
#pragma once

struct CompareCase
{
    const wchar_t* a;
    const wchar_t* b;
    int expected; // the sign of the result
};

// Numbers: equal numbers are never level (-1); texts without a number read as 0.
inline const CompareCase kNumberCases[] = {
    {L"10", L"9", 1},
    {L"9", L"10", -1},
    {L"abc", L"9", -1},
    {L"9", L"abc", 1},
    {L"abc", L"", -1},    // 0 and 0: equal, so -1
    {L"5", L"5", -1},
    {L"5.0", L"5", -1},
    {L"  -2.5", L"-3", 1}, // leading white space, sign, decimal point
    {L"1e3", L"999", 1},   // exponent
    {L"12abc", L"11.9", 1}, // reading stops at the first character that does not fit
    {L"0.5", L"0,7", 1},   // the comma is no decimal point: '0,7' reads as 0
};

// Texts: only A-Z fold; the first differing code unit decides; a beginning goes first.
inline const CompareCase kTextCases[] = {
    {L"A", L"a", 0},
    {L"a", L"b", -1},
    {L"B", L"a", 1},
    {L"abc", L"ABC", 0},
    {L"ab", L"abc", -1},
    {L"", L"a", -1},
    {L"", L"", 0},
    {L"Z", L"[", 1},              // capitals fold down: 'z' (0x7A) is above '[' (0x5B)
    {L"\u0411", L"\u0431", -1},   // Cyrillic capital and small letter are not level
    {L"\u0431", L"\u0411", 1},
    {L"_", L"A", -1},             // '_' (0x5F) is below 'a' (0x61), though above 'A' (0x41)
};

// Dates in forms that read the same in every locale (the ISO order, a time alone); the dotted forms
// follow in kDateTexts.
inline const CompareCase kIsoDateCases[] = {
    {L"2020-12-25", L"2020-12-26", -1},
    {L"2020-12-25 10:30:00", L"2020-12-25 10:29:59", 1},
    {L"2020-12-25 10:30", L"2020-12-25 10:30:00", 0},
    {L"1899-12-29 06:00", L"1899-12-29 18:00", -1}, // before the epoch: still in time order
    {L"1899-12-29 18:00", L"1899-12-30", -1},
    {L"1899-12-29 23:59:59", L"1899-12-30 00:00:00", -1},
    {L"1899-12-28 12:00", L"1899-12-29 06:00", -1},
    {L"10:30", L"1899-12-30 10:30", 0},
    {L"", L"2020-12-25", 0},    // a text that is not a date is level with everything
    {L"2020-12-25", L"abc", 0},
    {L"2021-02-29", L"2000-01-01", 0}, // no such day
};

struct DateText
{
    const wchar_t* text;
    bool parses;
    double value; // automation date when it parses
};

// Date texts and their automation dates (whole part: days from 30 December 1899, fraction: time).
inline const DateText kDateTexts[] = {
    {L"25.12.2020", true, 44190.0},
    {L"25.12.2020 10:30", true, 44190.4375},
    {L"25.12.2020 10:30:15", true, 44190.0 + 37815.0 / 86400.0},
    {L"1.2.2020", true, 43862.0},
    {L"  25.12.2020  ", true, 44190.0},
    {L"29.02.2020", true, 43890.0},
    {L"30.12.1899", true, 0.0},
    {L"29.12.1899 06:00", true, -1.25},
    {L"29.12.1899 18:00", true, -1.75},
    {L"01.01.0100", true, -657434.0},
    {L"31.12.9999 23:59:59", true, 2958465.0 + 86399.0 / 86400.0},
    {L"2020-12-25 10:30:00", true, 44190.4375},
    {L"1899-12-29 06:00", true, -1.25},
    {L"10:30", true, 0.4375},
    {L"", false, 0},
    {L"abc", false, 0},
    {L"31.02.2020", false, 0},
    {L"29.02.2021", false, 0},
    {L"13.13.2020", false, 0},
    {L"25.12.2020 24:00", false, 0},
};

// Dotted dates compared: the system reads them so under a Russian locale.
inline const CompareCase kDottedDateCases[] = {
    {L"25.12.2020", L"26.12.2020", -1},
    {L"01.02.2020", L"02.01.2020", 1}, // day first
    {L"29.12.1899 06:00", L"29.12.1899 18:00", -1},
    {L"29.12.1899 18:00", L"30.12.1899", -1},
    {L"25.12.2020 10:30", L"2020-12-25 10:30:00", 0},
    {L"31.02.2020", L"25.12.2020", 0},
};
