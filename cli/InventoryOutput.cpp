/*
 * Turns the results of an inventory run into text, CSV and JSON, keeping nothing between calls.
 * The table formatters gather rows of wide strings, the heading row first, and leave the layout to
 * AlignedText, while the CSV goes through DelimitedText. The terminal report and the JSON document
 * take the firmware census and the modules below minimum from the same two functions,
 * FirmwareCensus and ModulesBelowMinimum, so both forms agree. How much of an instrument counts
 * differs: the CSV takes whole reads only, the census and the minimums also those cut short.
 */
#include "cli/InventoryOutput.h"

#include "catalogue/Catalogue.h"
#include "catalogue/ModuleRow.h"
#include "catalogue/TableText.h"
#include "cli/Report.h"
#include "platform/TextFormat.h"
#include "res/StringIds.h"

#include <algorithm>

namespace
{
std::wstring VersionText(uint32_t word)
{
    return FirmwareText(word); // as `read` shows it
}

// Lower-case hexadecimal padded with zeros to six digits, so 0x1a2b is shown as 001a2b. The JSON
// gives serials as plain numbers instead.
std::wstring Serial(uint32_t serial)
{
    return FormatText(L"%06x", serial);
}

// The cast hands FormatText one fixed width whatever the size of size_t on the platform.
std::wstring Count(std::size_t n)
{
    return FormatText(L"%u", static_cast<uint64_t>(n));
}

// A label or a port as a table or a list shows it: each control character (C0, DEL, C1) a blank,
// so that a tab cannot shift the columns nor an escape reach the terminal.
std::wstring Shown(const std::string& text)
{
    // Decoding comes first because the ranges below are characters, not bytes: the UTF-8 form of
    // the Cyrillic letter А is D0 90, and its second byte would pass for a C1 control. Each
    // replacement is one for one, so the length stays.
    std::wstring shown = FromUtf8(text);
    for (wchar_t& c : shown)
        if (c < 0x20 || (c >= 0x7F && c < 0xA0))
            c = L' ';
    return shown;
}

std::wstring StatusText(const InventoryResult& r)
{
    switch (r.m_nStatus)
    {
    case InventoryStatus::Read:
    {
        // A whole read that needed requests sent again still counts as read; the number of them is
        // added to the text only when it is not zero.
        const uint64_t resent = r.m_counters[LINK_REQUESTS_RESENT];
        return resent == 0 ? LoadText(IDS_INV_STATUS_READ) : FormatTextId(IDS_INV_STATUS_READ_RESENT, resent);
    }
    case InventoryStatus::Incomplete:
        return LoadText(IDS_INV_STATUS_INCOMPLETE);
    case InventoryStatus::Failed:
        return LoadText(IDS_INV_STATUS_FAILED);
    case InventoryStatus::Stopped:
        return LoadText(IDS_INV_STATUS_STOPPED);
    case InventoryStatus::NotRead:
        return LoadText(IDS_INV_STATUS_NOT_STARTED);
    }
    // Reached only by a value outside the enumeration; the switch has no default, so a compiler
    // can warn when a new status is left out.
    return std::wstring();
}

// Fixed words for the JSON, unlike StatusText, whose wording comes from the string resources.
// Programs that read the document compare these, so changing one changes the format.
const char* StatusKey(InventoryStatus s)
{
    switch (s)
    {
    case InventoryStatus::Read: return "read";
    case InventoryStatus::Incomplete: return "incomplete";
    case InventoryStatus::Failed: return "failed";
    case InventoryStatus::Stopped: return "stopped";
    case InventoryStatus::NotRead: return "not_read";
    }
    return "";
}
} // namespace

std::wstring InventoryProgressText(std::size_t done, std::size_t total, std::size_t failed)
{
    return FormatTextId(IDS_INV_PROGRESS, static_cast<uint64_t>(done), static_cast<uint64_t>(total),
                        static_cast<uint64_t>(failed));
}

std::string FormatInventoryTable(const std::vector<InventoryResult>& results)
{
    // One instrument with a service comparison is enough to bring in the column. The same flag
    // governs the heading and every row, which keeps the number of cells equal throughout.
    const bool service = std::any_of(results.begin(), results.end(),
                                     [](const InventoryResult& r) { return r.m_changedSinceService.has_value(); });
    const std::wstring none = LoadText(IDS_INV_NONE);
    std::vector<std::vector<std::wstring>> rows;
    rows.push_back({LoadText(IDS_INV_COL_LABEL), LoadText(IDS_INV_COL_PORT), LoadText(IDS_INV_COL_CPU_SERIAL),
                    LoadText(IDS_INV_COL_MODULES), LoadText(IDS_INV_COL_STATUS)});
    if (service)
        rows.back().push_back(LoadText(IDS_INV_COL_SINCE_SERVICE));
    for (const InventoryResult& r : results)
    {
        // Without a reading the serial and the module count would be mere defaults, so the "none"
        // text stands there. An instrument that was read but gave no modules shows 0, which is a
        // different statement.
        rows.push_back({Shown(r.m_port.m_strLabel), Shown(r.m_port.m_strPort), r.AnyRead() ? Serial(r.m_nCpuSerial) : none,
                        r.AnyRead() ? Count(r.m_modules.size()) : none, StatusText(r)});
        // Three outcomes: no comparison made, changed, unchanged. The first test asks whether the
        // optional holds a value, the second looks at the value itself.
        if (service)
            rows.back().push_back(!r.m_changedSinceService   ? none
                                  : *r.m_changedSinceService ? LoadText(IDS_INV_CHANGED)
                                                             : LoadText(IDS_INV_UNCHANGED));
    }
    return AlignedText(rows);
}

std::string FormatInventoryFailures(const std::vector<InventoryResult>& results)
{
    // The lines are collected before the heading because the heading gives their number.
    std::wstring text;
    std::size_t notWhole = 0;
    for (const InventoryResult& r : results)
    {
        if (r.Whole())
            continue;
        ++notWhole;
        // The two strings take different arguments: without a label the port alone names the
        // instrument, with one both are given.
        text += (r.m_port.m_strLabel.empty()
                     ? FormatTextId(IDS_INV_FAILURE_LINE, Shown(r.m_port.m_strPort), r.m_strReason)
                     : FormatTextId(IDS_INV_FAILURE_LINE_PORT, Shown(r.m_port.m_strLabel), Shown(r.m_port.m_strPort),
                                    r.m_strReason)) +
                L"\n";
    }
    // Nothing at all is returned here, so no heading appears with an empty list under it.
    if (notWhole == 0)
        return std::string();
    return ToUtf8(FormatTextId(IDS_INV_NOT_WHOLE_HEADING, static_cast<uint64_t>(notWhole),
                               static_cast<uint64_t>(results.size())) +
                  L"\n" + text);
}

std::string FormatInventoryCsv(const std::vector<InventoryResult>& results)
{
    std::vector<std::vector<std::wstring>> rows;
    std::vector<std::wstring> headings = {LoadText(IDS_INV_COL_LABEL), LoadText(IDS_INV_COL_PORT),
                                          LoadText(IDS_INV_COL_CPU_SERIAL)};
    // An empty module list yields just the heading row, so the module columns are taken from
    // ModuleCsvRows itself and follow it when it changes. front() relies on that row being there
    // even with no modules.
    const std::vector<std::vector<std::wstring>> plain = ModuleCsvRows({});
    headings.insert(headings.end(), plain.front().begin(), plain.front().end());
    rows.push_back(headings);
    for (const InventoryResult& r : results)
    {
        if (!r.Whole())
            continue;
        const std::vector<std::vector<std::wstring>> modules = ModuleCsvRows(r.m_modules);
        // Row 0 is the heading already taken above, so three modules make four rows and indices 1
        // to 3 are copied.
        for (std::size_t i = 1; i < modules.size(); ++i)
        {
            std::vector<std::wstring> row = {FromUtf8(r.m_port.m_strLabel), FromUtf8(r.m_port.m_strPort),
                                             Serial(r.m_nCpuSerial)};
            row.insert(row.end(), modules[i].begin(), modules[i].end());
            rows.push_back(std::move(row));
        }
    }
    return ToUtf8(DelimitedText(rows, L','));
}

// Groups modules by kind, then by firmware word, with linear searches. If instrument A has two
// modules of one kind at 0x0105 and B has one, that version ends with three modules and the
// instruments A and B.
std::vector<CensusKind> FirmwareCensus(const std::vector<InventoryResult>& results)
{
    std::vector<CensusKind> census;
    for (const InventoryResult& r : results)
    {
        if (!r.AnyRead())
            continue;
        for (const ModuleEntry& m : r.m_modules)
        {
            const std::wstring kind = ModuleKindName(m);
            auto k = std::find_if(census.begin(), census.end(), [&](const CensusKind& c) { return c.m_strKind == kind; });
            if (k == census.end())
            {
                census.push_back({kind, {}});
                // Taken afresh after push_back, which may move the elements and invalidates the
                // old end iterator. The same holds for the version below.
                k = census.end() - 1;
            }
            auto v = std::find_if(k->m_versions.begin(), k->m_versions.end(),
                                  [&](const CensusVersion& c) { return c.m_nFirmware == m.m_nFirmware; });
            if (v == k->m_versions.end())
            {
                k->m_versions.push_back({m.m_nFirmware, 0, {}});
                v = k->m_versions.end() - 1;
            }
            ++v->m_nModules;
            // A further module of the same version in the same instrument raises the module count
            // but does not list the name again.
            if (std::find(v->m_instruments.begin(), v->m_instruments.end(), r.Name()) == v->m_instruments.end())
                v->m_instruments.push_back(r.Name());
        }
    }
    // Up to here the order is that of first meeting. Kinds are sorted by character code, and since
    // each kind, and each version within it, occurs once, no ties are left to an unstable sort.
    std::sort(census.begin(), census.end(), [](const CensusKind& a, const CensusKind& b) { return a.m_strKind < b.m_strKind; });
    for (CensusKind& k : census)
        std::sort(k.m_versions.begin(), k.m_versions.end(),
                  [](const CensusVersion& a, const CensusVersion& b) { return a.m_nFirmware < b.m_nFirmware; });
    return census;
}

std::string FormatFirmwareCensus(const std::vector<CensusKind>& census)
{
    std::vector<std::vector<std::wstring>> rows;
    rows.push_back({LoadText(IDS_INV_COL_KIND), LoadText(IDS_INV_COL_FIRMWARE), LoadText(IDS_INV_COL_MODULES),
                    LoadText(IDS_INV_COL_INSTRUMENT_COUNT), LoadText(IDS_INV_COL_INSTRUMENTS)});
    for (const CensusKind& k : census)
        for (const CensusVersion& v : k.m_versions)
        {
            // One row per pair of kind and version, the kind repeated in each; the names of its
            // instruments share one cell.
            std::wstring names;
            for (const std::string& n : v.m_instruments)
                names += (names.empty() ? L"" : L"; ") + Shown(n);
            rows.push_back({k.m_strKind, VersionText(v.m_nFirmware), Count(v.m_nModules), Count(v.m_instruments.size()),
                            names});
        }
    return AlignedText(rows);
}

// The comparison is strict: with a minimum of 0x0105, a module at 0x0104 is listed and one at
// 0x0105 is not. The major part is the high byte, so 0x01ff is below 0x0200. Kinds without a
// minimum are passed over. The order is that of the results, then of the modules in each.
std::vector<BelowMinimum> ModulesBelowMinimum(const std::vector<InventoryResult>& results,
                                              const std::vector<FirmwareMinimum>& minimums)
{
    std::vector<BelowMinimum> below;
    for (std::size_t i = 0; i < results.size(); ++i)
    {
        if (!results[i].AnyRead())
            continue;
        for (const ModuleEntry& m : results[i].m_modules)
        {
            const std::wstring kind = ModuleKindName(m);
            for (const FirmwareMinimum& min : minimums)
                if (min.m_strKind == kind && m.m_nFirmware < min.m_nFirmware)
                    below.push_back({i, m, min.m_nFirmware});
        }
    }
    return below;
}

// `results` must be the vector that `below` was computed from, in the same order, because each
// entry finds its instrument by index.
std::string FormatBelowMinimum(const std::vector<InventoryResult>& results, const std::vector<BelowMinimum>& below)
{
    std::vector<std::vector<std::wstring>> rows;
    rows.push_back({LoadText(IDS_INV_COL_LABEL), LoadText(IDS_INV_COL_PORT), LoadText(IDS_INV_COL_CPU_SERIAL),
                    LoadText(IDS_COL_MODULE), LoadText(IDS_COL_SERIAL), LoadText(IDS_INV_COL_FIRMWARE),
                    LoadText(IDS_INV_COL_MINIMUM)});
    for (const BelowMinimum& b : below)
    {
        const InventoryResult& r = results[b.m_nInstrument];
        rows.push_back({Shown(r.m_port.m_strLabel), Shown(r.m_port.m_strPort), Serial(r.m_nCpuSerial),
                        ModuleName(b.m_module), Serial(b.m_module.Serial()), VersionText(b.m_module.m_nFirmware),
                        VersionText(b.m_nMinimum)});
    }
    return AlignedText(rows);
}

std::string FormatInventoryReport(const std::vector<InventoryResult>& results, bool census,
                                  const std::vector<FirmwareMinimum>* minimums)
{
    // Appended piece by piece: GCC 12 at -O3 warns falsely (-Wrestrict) on "\n" + std::string.
    std::string text = FormatInventoryTable(results);
    const auto section = [&text](const std::wstring& heading, const std::string& body) {
        text.append(1, '\n').append(ToUtf8(heading)).append(1, '\n').append(body);
    };
    if (census)
        section(LoadText(IDS_INV_CENSUS_HEADING), FormatFirmwareCensus(FirmwareCensus(results)));
    // A null pointer means no check was asked for and leaves the section out. When the check finds
    // nothing, a heading without a body says so.
    if (minimums)
    {
        const std::vector<BelowMinimum> below = ModulesBelowMinimum(results, *minimums);
        if (below.empty())
            section(LoadText(IDS_INV_NONE_BELOW), std::string());
        else
            section(FormatTextId(IDS_INV_BELOW_HEADING, static_cast<uint64_t>(below.size())),
                    FormatBelowMinimum(results, below));
    }
    return text;
}

nlohmann::ordered_json InventoryJson(const std::vector<InventoryResult>& results, bool complete,
                                     const std::vector<FirmwareMinimum>* minimums)
{
    nlohmann::ordered_json doc;
    // Counts whole reads only, so an instrument cut short is in the total but not in
    // instruments_read.
    std::size_t whole = 0;
    for (const InventoryResult& r : results)
        whole += r.Whole() ? 1 : 0;
    doc["complete"] = complete;
    doc["instruments_total"] = results.size();
    doc["instruments_read"] = whole;
    doc["instruments"] = nlohmann::ordered_json::array();
    for (const InventoryResult& r : results)
    {
        nlohmann::ordered_json inst;
        inst["label"] = r.m_port.m_strLabel;
        inst["port"] = r.m_port.m_strPort;
        inst["status"] = StatusKey(r.m_nStatus);
        // This member and the next are left out when there is nothing to say, rather than written
        // as null.
        if (!r.m_strReason.empty())
            inst["reason"] = ToUtf8(r.m_strReason);
        if (r.m_changedSinceService)
            inst["changed_since_service"] = *r.m_changedSinceService;
        // Called for every status, so an instrument that failed has these members too; a reader
        // must look at "status" before using them.
        const nlohmann::ordered_json stack = ModuleJson(r.m_modules, r.m_nState, r.m_nCpuSerial, r.m_stackTable, "");
        // The stack's members are laid directly into the instrument's object, without "result".
        // One named like a member set above would replace its value.
        for (auto it = stack.begin(); it != stack.end(); ++it)
            if (it.key() != "result")
                inst[it.key()] = it.value();
        inst["link"] = LinkJson(r.m_counters);
        doc["instruments"].push_back(inst);
    }
    // Created as an array beforehand, so that an empty census is written as [] and the member is
    // present.
    doc["firmware"] = nlohmann::ordered_json::array();
    for (const CensusKind& k : FirmwareCensus(results))
        for (const CensusVersion& v : k.m_versions)
            doc["firmware"].push_back({{"kind", ToUtf8(k.m_strKind)},
                                       {"firmware", v.m_nFirmware},
                                       {"version", ToUtf8(VersionText(v.m_nFirmware))},
                                       {"modules", v.m_nModules},
                                       {"instruments", v.m_instruments}});
    if (minimums)
    {
        // Present whenever minimums were given: [] means that nothing is below them, a missing
        // member that nothing was compared.
        doc["below_minimum"] = nlohmann::ordered_json::array();
        for (const BelowMinimum& b : ModulesBelowMinimum(results, *minimums))
        {
            const InventoryResult& r = results[b.m_nInstrument];
            // Each inner pair begins with a string, which makes the JSON library build an object
            // from the list rather than an array of arrays.
            doc["below_minimum"].push_back({{"label", r.m_port.m_strLabel},
                                            {"port", r.m_port.m_strPort},
                                            {"cpu_serial", r.m_nCpuSerial},
                                            {"kind", ToUtf8(ModuleKindName(b.m_module))},
                                            {"name", ToUtf8(ModuleName(b.m_module))},
                                            {"serial", b.m_module.Serial()},
                                            {"firmware", b.m_module.m_nFirmware},
                                            {"version", ToUtf8(VersionText(b.m_module.m_nFirmware))},
                                            {"minimum", ToUtf8(VersionText(b.m_nMinimum))}});
        }
    }
    return doc;
}
