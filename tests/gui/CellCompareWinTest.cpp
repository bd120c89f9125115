// The grid's comparisons with the system's date parser (VarDateFromStr) under the users' Russian
// locale: the same cases as the native tests, the dotted dates included, and our own date reading
// checked against the system's.
#include "ui/CellCompareCases.h"
#include "ui/grid/CellCompare.h"

#include <gtest/gtest.h>

#include <windows.h>

namespace
{
int Sign(int v)
{
    return (v > 0) - (v < 0);
}

template <std::size_t N>
void ExpectCases(int nSortKind, const CompareCase (&cases)[N])
{
    for (const CompareCase& c : cases)
        EXPECT_EQ(Sign(CompareCells(nSortKind, c.a, c.b)), c.expected)
            << "kind " << nSortKind << ": '" << c.a << "' vs '" << c.b << "'";
}
} // namespace

TEST(CellCompareWin, RunsUnderTheRussianLocale)
{
    // The test driver sets it; without it the dotted dates below would not be dates at all.
    ASSERT_EQ(::GetUserDefaultLCID(), 0x419u);
}

TEST(CellCompareWin, TheSameCasesAsNatively)
{
    ExpectCases(GRIDSORT_NUMBER, kNumberCases);
    ExpectCases(GRIDSORT_TEXT, kTextCases);
    ExpectCases(GRIDSORT_DATE, kIsoDateCases);
    ExpectCases(GRIDSORT_DATE, kDottedDateCases);
}

TEST(CellCompareWin, OurDateReadingAgreesWithTheSystems)
{
    for (const DateText& t : kDateTexts)
    {
        double system = 12345;
        double ours = 54321;
        const bool systemParses = ParseCellDate(t.text, &system);
        EXPECT_EQ(systemParses, t.parses) << "'" << t.text << "'";
        EXPECT_EQ(ParseCellDatePortable(t.text, &ours), t.parses) << "'" << t.text << "'";
        if (systemParses && t.parses)
        {
            EXPECT_NEAR(system, t.value, 1e-9) << "'" << t.text << "'";
            EXPECT_NEAR(ours, system, 1e-9) << "'" << t.text << "'";
        }
    }
}
