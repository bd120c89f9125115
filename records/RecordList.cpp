/*
 * Prepares stored records for display and export. Records are filtered and sorted, then turned
 * into rows of text that the CSV export extends by a reason column. For a single record it reloads
 * the folder the record lies in, checks its instrument's chain and produces an HTML report, which
 * can be saved under a name not yet taken. Nothing is kept between calls, so each report reflects
 * the folder as it is at that moment.
 */
#include "records/RecordList.h"

#include "catalogue/TableText.h"
#include "platform/Files.h"
#include "platform/TextFormat.h"
#include "records/RecordJobs.h"
#include "records/RecordReport.h"
#include "res/StringIds.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

std::vector<StoredRecord> RecordsNewestFirst(std::vector<StoredRecord> records, std::optional<uint32_t> cpuSerial)
{
    // Here 0 is a serial like any other, and only an empty optional means all instruments.
    // Filtering first loses no completing record, because JobCompleted wants the same serial
    // anyway.
    if (cpuSerial)
        records.erase(std::remove_if(records.begin(), records.end(),
                                     [&](const StoredRecord& r) { return r.m_nCpuSerial != *cpuSerial; }),
                      records.end());
    // A begun record is the job only until a later record completes it.
    const std::vector<StoredRecord> all = records;
    // The predicate searches the copy `all`, since remove_if moves elements of `records` around
    // while it runs.
    records.erase(std::remove_if(records.begin(), records.end(),
                                 [&](const StoredRecord& r) { return r.m_record.Begun() && JobCompleted(all, r); }),
                  records.end());
    // Times are compared as text, which gives time order only while all UTC texts share one
    // fixed-width format. An empty time sorts last, and equal times fall back to the name,
    // descending.
    std::stable_sort(records.begin(), records.end(), [](const StoredRecord& a, const StoredRecord& b) {
        const std::string& ea = a.m_record.Begun() ? a.m_record.m_started.m_strUtc : a.m_record.m_ended.m_strUtc;
        const std::string& eb = b.m_record.Begun() ? b.m_record.m_started.m_strUtc : b.m_record.m_ended.m_strUtc;
        return ea != eb ? ea > eb : a.m_strName > b.m_strName;
    });
    return records;
}

std::vector<std::wstring> RecordListHeadings()
{
    // RecordListRow fills its cells in this same order; a column changed here must change in all
    // three of its rows.
    return {LoadText(IDS_HISTORY_TIME),  LoadText(IDS_HISTORY_INSTRUMENT), LoadText(IDS_HISTORY_ENGINEER),
            LoadText(IDS_HISTORY_JOB),   LoadText(IDS_HISTORY_VERDICT),    LoadText(IDS_HISTORY_RECORD)};
}

std::vector<std::wstring> RecordListRow(const StoredRecord& s)
{
    const ServiceRecord& r = s.m_record;
    const std::wstring serial = FormatText(L"%06x", s.m_nCpuSerial);
    // Nothing from the content is used for an unparsed record: serial, name and error come from
    // the StoredRecord around it.
    if (!s.m_bParsed)
        return {L"", serial, L"", L"", FormatTextId(IDS_HISTORY_DAMAGED, s.m_strError), FromUtf8(s.m_strName)};
    if (r.Begun())
        return {RecordDateText(r.m_started.m_strLocal), FormatText(L"%06x", r.m_nCpuSerial), FromUtf8(r.m_strEngineer),
                FromUtf8(r.m_strJob), BegunJobVerdict(s), FromUtf8(s.m_strName)};
    return {RecordDateText(r.m_ended.m_strLocal), FormatText(L"%06x", r.m_nCpuSerial), FromUtf8(r.m_strEngineer),
            FromUtf8(r.m_strJob), FromUtf8(r.m_strVerdict), FromUtf8(s.m_strName)};
}

std::wstring SpreadsheetCell(const std::wstring& text)
{
    // The empty test must come before front(). Only the first character counts: "-5" becomes
    // "'-5", while "3-5" stays as it is.
    return !text.empty() && std::wstring(L"=+-@\t\r").find(text.front()) != std::wstring::npos ? L"'" + text : text;
}

std::wstring RecordListCsv(const std::vector<StoredRecord>& records)
{
    std::vector<std::vector<std::wstring>> rows = {RecordListHeadings()};
    rows[0].push_back(LoadText(IDS_HISTORY_REASON));
    for (const StoredRecord& s : records)
    {
        rows.push_back(RecordListRow(s));
        // Every row gets this seventh cell, empty for an unparsed record, so that rows and
        // headings stay equally long.
        rows.back().push_back(s.m_bParsed ? FromUtf8(s.m_record.m_strReason) : std::wstring());
    }
    // Done on the finished rows, before they are joined, so that names, reasons and headings all
    // pass through it.
    for (auto& row : rows)
        for (std::wstring& cell : row)
            cell = SpreadsheetCell(cell);
    return DelimitedText(rows, L',');
}

std::string ServiceReportOf(const StoredRecord& s)
{
    // Its place: the chain of its instrument in the folder it lies in.
    std::vector<StoredRecord> records;
    std::wstring error;
    const std::filesystem::path folder = FolderOf(s.m_path);
    uint32_t chain = 0;
    std::wstring state;
    // If the folder cannot be loaded, the report is still made, with a chain length of 0 and an
    // empty state.
    if (LoadRecords(folder.empty() ? std::filesystem::path(".") : folder, records, error))
    {
        records.erase(std::remove_if(records.begin(), records.end(),
                                     [&](const StoredRecord& r) { return r.m_nCpuSerial != s.m_record.m_nCpuSerial; }),
                      records.end());
        chain = static_cast<uint32_t>(records.size());
        // Expects the records of one instrument, hence the filter above. Only the first break is
        // told, and an edit to this very record replaces whatever the chain said.
        const std::vector<ChainBreak> breaks = VerifyRecords(records);
        state = breaks.empty() ? LoadText(IDS_REPORT_CHAIN_INTACT) : FormatTextId(IDS_REPORT_CHAIN_BROKEN, breaks[0].m_strText);
        if (!s.m_bIntact)
            state = LoadText(IDS_REPORT_CHAIN_EDITED);
    }
    return ServiceReportHtml(s, chain, state);
}

std::string ReportFileName(const StoredRecord& s)
{
    std::string stem = s.m_strName;
    // "a.json" gives "a-report.html"; a name that is just ".json" keeps its text, as the stem
    // would otherwise be empty.
    if (stem.size() > 5 && stem.compare(stem.size() - 5, 5, ".json") == 0)
        stem.resize(stem.size() - 5);
    return stem + "-report.html";
}

bool SaveReportFile(const std::filesystem::path& folder, const StoredRecord& record, std::filesystem::path& saved,
                    std::wstring& error)
{
    const std::string html = ServiceReportOf(record);
    const std::string name = ReportFileName(record);
    const std::string stem = name.substr(0, name.size() - 5); // without ".html"
    for (int n = 1; n < 1000; ++n)
    {
        const std::filesystem::path path = PathInFolder(folder, n == 1 ? name : stem + "-" + std::to_string(n) + ".html");
        // A positive result means written and a negative one failed; 0 moves on to the next name,
        // so the sequence is "x-report.html", "x-report-2.html" and so on up to 999.
        const int r = WriteNewFile(path, html);
        if (r > 0)
        {
            saved = path;
            return true;
        }
        if (r < 0)
        {
            error = FormatTextId(IDS_REPORT_SAVE_FAILED, PathText(path), FromUtf8(std::strerror(errno)));
            return false;
        }
    }
    // Reached when all 999 names gave 0; the message then carries the "file exists" error and the
    // first name.
    error = FormatTextId(IDS_REPORT_SAVE_FAILED, PathText(PathInFolder(folder, name)), FromUtf8(std::strerror(EEXIST)));
    return false;
}

std::vector<uint32_t> ChangedSerials(const SinceLastRecord& since)
{
    std::vector<uint32_t> serials;
    for (const StackChange& c : since.m_changes)
        if (c.m_nKind != StackChange::Gone)
            serials.push_back(c.m_nSerial);
    return serials;
}
