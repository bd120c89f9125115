// How the grid compares two cells of the column being sorted, by the sort kind that the grid's parent
// names for the column. Portable: the native tests run the same cases as the Windows ones.
#pragma once

// Sort kinds, the parent's answers to GRIDN_SORT.
constexpr int GRIDSORT_NONE = 0;   // no sorting
constexpr int GRIDSORT_TEXT = 1;   // text (so is every other non-zero value than 2 and 3)
constexpr int GRIDSORT_NUMBER = 2; // numbers
constexpr int GRIDSORT_DATE = 3;   // dates and times

// Numbers as the C library's wcstod reads them (leading white space, sign, digits with a full stop,
// exponent; a text without a number is 0). +1 when a - b > 0, otherwise -1: equal numbers give -1.
int CompareCellNumbers(const wchar_t* a, const wchar_t* b);

// Dates and times: -1, 0 or +1 as a is earlier than, at the same moment as, or later than b; 0 when
// either text is not a date.
int CompareCellDates(const wchar_t* a, const wchar_t* b);

// Texts character by character after mapping A-Z to a-z (nothing else is folded, Cyrillic included);
// the first differing UTF-16 code unit decides and a text that begins the other goes first.
// Negative, 0 or positive.
int CompareCellTexts(const wchar_t* a, const wchar_t* b);

// The comparison of a sort kind: 2 numbers, 3 dates, anything else text.
int CompareCells(int nSortKind, const wchar_t* a, const wchar_t* b);

// A date text as an automation date: days since 30 December 1899 00:00 in the whole part, the time
// of day as the fraction, also for negative values (-1.25 is 29 December 1899, 06:00). On Windows
// this is VarDateFromStr under the user's default locale with its standard formats; elsewhere
// ParseCellDatePortable.
bool ParseCellDate(const wchar_t* text, double* pDate);

// Our own reading of the date texts that the program and its tests meet, as VarDateFromStr reads them
// under a Russian locale. It accepts, with white space around:
//   d.m.yyyy [h:mm[:ss]]        day and month of one or two digits, a four-digit year
//   yyyy-m-d [h:mm[:ss]]        the ISO order (with a space before the time, not a 'T')
//   h:mm[:ss]                   a time alone, on 30 December 1899
// Years 100 to 9999, real calendar days (leap years), hours 0-23, minutes and seconds 0-59.
// Nothing else parses: no month names, no two-digit years, no AM/PM (where VarDateFromStr would
// accept some of these, this reading is stricter).
bool ParseCellDatePortable(const wchar_t* text, double* pDate);

// An automation date on a continuous scale: a value before half a second before the epoch has its
// whole part counting backwards but its fraction forwards; 2 * ceil(v) - v puts it in time order
// (-1.25 becomes -0.75). Later values are used as they are.
double ContinuousDate(double date);
