// The "Связь…" dialog's words: one short Russian label per counter of the line (link/LinkCounters.h),
// in one table, so that a counter added there without a label is caught by the native tests.
#pragma once

#include "link/LinkCounters.h"

#include <cstddef>
#include <string>

struct LinkCounterLabel
{
    LinkCount m_nCount;
    const wchar_t* m_pszLabel;
};

// The dialog's lines, top to bottom.
extern const LinkCounterLabel LINK_COUNTER_LABELS[];
extern const std::size_t LINK_COUNTER_LABEL_COUNT;

// The dialog's two columns: the labels, and the values of `c` in the same order, one a line
// (lines joined by "\r\n", as a multi-line static control shows them).
std::wstring LinkCounterLabelColumn();
std::wstring LinkCounterValueColumn(const LinkCounters& c);
