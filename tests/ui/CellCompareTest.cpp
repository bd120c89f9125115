// The grid's cell comparisons. Natively the dates go through our own reading; the same program under
// Wine reads them with the system's parser (in the locale of the test run, hence only forms that
// read the same everywhere here; tests/gui runs the dotted forms under a Russian locale).
#include "ui/CellCompareCases.h"
#include "ui/grid/CellCompare.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
int Sign(int v)
{
    return (v > 0) - (v < 0);
}

void ExpectCases(int nSortKind, const CompareCase* begin, const CompareCase* end)
{
    for (const CompareCase* c = begin; c != end; ++c)
        EXPECT_EQ(Sign(CompareCells(nSortKind, c->a, c->b)), c->expected)
            << "kind " << nSortKind << ": '" << c->a << "' vs '" << c->b << "'";
}
} // namespace

TEST(CellCompare, Numbers)
{
    ExpectCases(GRIDSORT_NUMBER, std::begin(kNumberCases), std::end(kNumberCases));
}

TEST(CellCompare, TextsFoldOnlyLatinCapitals)
{
    ExpectCases(GRIDSORT_TEXT, std::begin(kTextCases), std::end(kTextCases));
    // Every kind other than numbers and dates compares as text.
    for (int kind : {1, 4, -1, 100})
        EXPECT_EQ(Sign(CompareCells(kind, L"b", L"A")), 1) << kind;
}

TEST(CellCompare, DatesInEveryLocale)
{
    ExpectCases(GRIDSORT_DATE, std::begin(kIsoDateCases), std::end(kIsoDateCases));
}

TEST(CellCompare, ContinuousScaleBeforeTheEpoch)
{
    EXPECT_DOUBLE_EQ(ContinuousDate(-1.25), -0.75);
    EXPECT_DOUBLE_EQ(ContinuousDate(-1.75), -0.25);
    EXPECT_DOUBLE_EQ(ContinuousDate(-2.0), -2.0);
    EXPECT_DOUBLE_EQ(ContinuousDate(0.5), 0.5);
    // Half a second before the epoch is the border: later values are kept as they are.
    EXPECT_DOUBLE_EQ(ContinuousDate(-5.0e-6), -5.0e-6);
    EXPECT_DOUBLE_EQ(ContinuousDate(-1.0e-5), 1.0e-5);
}

TEST(CellCompare, OurDateReading)
{
    for (const DateText& t : kDateTexts)
    {
        double value = 12345;
        const bool parses = ParseCellDatePortable(t.text, &value);
        EXPECT_EQ(parses, t.parses) << "'" << t.text << "'";
        if (parses && t.parses)
        {
            EXPECT_NEAR(value, t.value, 1e-9) << "'" << t.text << "'";
        }
    }
    double value = 0;
    for (const wchar_t* text : {L"25.12.20", L"2020-12-25T10:30:00", L"25.12.2020 10:30 PM", L"25/12/2020",
                                L"25.12.2020 10:3", L"2020-12-25 10", L"25.12.2020x"})
        EXPECT_FALSE(ParseCellDatePortable(text, &value)) << "'" << text << "'";
}

#ifndef _WIN32
TEST(CellCompare, DottedDatesNatively)
{
    // Natively the comparison reads dates our way; under Wine these run in tests/gui.
    ExpectCases(GRIDSORT_DATE, std::begin(kDottedDateCases), std::end(kDottedDateCases));
}
#endif
