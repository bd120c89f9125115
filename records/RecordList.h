// The service records as both front-ends list them (kordex-cli history, the window's "Журнал
// обслуживания…"): newest first, of one instrument or all, in the same columns; and the report of
// one of them with its place in its instrument's chain, as `report` makes it.
#pragma once

#include "records/RecordStore.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// Newest first (by the end of the job, a job still begun by its start, then by name), without the
// begun records that a later record completes; with `cpuSerial`, only that instrument's.
std::vector<StoredRecord> RecordsNewestFirst(std::vector<StoredRecord> records,
                                             std::optional<uint32_t> cpuSerial = std::nullopt);

// The list's columns: time, instrument, engineer, job, verdict, record.
std::vector<std::wstring> RecordListHeadings();
// A record's row under those headings; one that could not be read says why in its verdict.
std::vector<std::wstring> RecordListRow(const StoredRecord& record);

// The list for a spreadsheet: the list's columns and the reason, as CSV (CR LF, UTF-8 as wide text).
// No cell can run as a formula: one that begins with = + - @, a tab or a CR is written as text by a
// leading apostrophe (SpreadsheetCell).
std::wstring RecordListCsv(const std::vector<StoredRecord>& records);
// A cell as a spreadsheet keeps it as text: a leading apostrophe before = + - @, a tab or a CR.
std::wstring SpreadsheetCell(const std::wstring& text);

// The service report of `record` (records/RecordReport.h), its place and the state of its chain
// taken from the folder the record lies in.
std::string ServiceReportOf(const StoredRecord& record);

// "<record's name>-report.html": the name a report of it is saved under by default.
std::string ReportFileName(const StoredRecord& record);

// Saves the report of `record` in `folder` under ReportFileName, or the first free "-2", "-3", ...
// beside it: never over an existing file. `saved`: the path written; false with `error`.
bool SaveReportFile(const std::filesystem::path& folder, const StoredRecord& record, std::filesystem::path& saved,
                    std::wstring& error);

// The serial numbers of the modules that were added or moved since the last record: the rows a
// front-end marks.
std::vector<uint32_t> ChangedSerials(const SinceLastRecord& since);
