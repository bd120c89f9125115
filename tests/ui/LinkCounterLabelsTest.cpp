// The "Связь…" dialog's labels: one table, every counter of the line in it once, no label twice.
#include "../TextLines.h"
#include "ui/LinkCounterLabels.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

// Coverage follows from three checks together: the table has as many rows as there are counter
// kinds, each row's index is below that number, and no index repeats, so no kind can be left out.
TEST(LinkCounterLabels, EveryCounterHasOneLabelAndNoLabelIsRepeated)
{
    ASSERT_EQ(LINK_COUNTER_LABEL_COUNT, static_cast<std::size_t>(LINK_COUNT_KINDS));
    std::set<uint32_t> counts;
    std::set<std::wstring> labels;
    for (std::size_t i = 0; i < LINK_COUNTER_LABEL_COUNT; ++i)
    {
        // The null check below is an ASSERT because the following lines build a std::wstring from
        // the pointer, which a null would make undefined.
        const LinkCounterLabel& l = LINK_COUNTER_LABELS[i];
        SCOPED_TRACE(i);
        ASSERT_NE(l.m_pszLabel, nullptr);
        EXPECT_FALSE(std::wstring(l.m_pszLabel).empty());
        EXPECT_LE(std::wstring(l.m_pszLabel).size(), 40u) << "labels stay short";
        EXPECT_LT(static_cast<uint32_t>(l.m_nCount), static_cast<uint32_t>(LINK_COUNT_KINDS));
        EXPECT_TRUE(counts.insert(l.m_nCount).second) << "counter " << l.m_nCount << " labelled twice";
        EXPECT_TRUE(labels.insert(l.m_pszLabel).second) << "a label used twice";
    }
    EXPECT_EQ(counts.size(), static_cast<std::size_t>(LINK_COUNT_KINDS));
}

TEST(LinkCounterLabels, ColumnsShowEachCounterOnTheLineOfItsLabel)
{
    LinkCounters c;
    // Distinct values tie a line to its counter: the row whose m_nCount is 3 must show 1003, so a
    // value column in another order than the labels fails.
    for (uint32_t k = 0; k < LINK_COUNT_KINDS; ++k)
        c.m_counts[k] = 1000 + k; // each counter a value of its own
    const std::vector<std::wstring> labels = TextLines(LinkCounterLabelColumn());
    const std::vector<std::wstring> values = TextLines(LinkCounterValueColumn(c));
    // The sizes are asserted first because the loop indexes both vectors up to the table's length.
    ASSERT_EQ(labels.size(), LINK_COUNTER_LABEL_COUNT);
    ASSERT_EQ(values.size(), LINK_COUNTER_LABEL_COUNT);
    for (std::size_t i = 0; i < LINK_COUNTER_LABEL_COUNT; ++i)
    {
        EXPECT_EQ(labels[i], std::wstring(LINK_COUNTER_LABELS[i].m_pszLabel) + L":");
        EXPECT_EQ(values[i], std::to_wstring(1000 + LINK_COUNTER_LABELS[i].m_nCount));
    }
    EXPECT_EQ(labels[0], L"Принято байтов:");
    // Zero counters still get a line, so the two columns stay level.
    EXPECT_EQ(TextLines(LinkCounterValueColumn(LinkCounters())), std::vector<std::wstring>(LINK_COUNTER_LABEL_COUNT, L"0"));
}
