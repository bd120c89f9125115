// The service report of a record: one self-contained HTML page (no script, no file or font from
// elsewhere, print styles for A4) to print and sign, made the same way by both front-ends.
#pragma once

#include "records/RecordStore.h"

#include <string>

// `record` and where it stands: its number in its instrument's chain, how many records the chain
// holds now (0: not known) and what a check of that chain found (empty: not checked).
std::string ServiceReportHtml(const StoredRecord& record, uint32_t chainLength, const std::wstring& chainState = {});
// The line's health sentence from a record's counters.
std::wstring RecordLineHealth(const ServiceRecord& record);
