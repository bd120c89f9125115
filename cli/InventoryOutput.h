// What the inventory shows of its fleet: the progress line, the summary table and the instruments
// not read whole, the CSV of every module, the firmware census with the modules below the
// minimums, and the whole as one JSON document. Labels and ports are shown as given, but a control
// character (a tab, a carriage return, an escape) is shown as a blank in the tables and lists,
// where it would break the columns or the terminal; CSV and JSON keep it, quoted or escaped.
#pragma once

#include "cli/InventoryFleet.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The progress line: "прочитано 12 из 40, ошибок 1".
std::wstring InventoryProgressText(std::size_t done, std::size_t total, std::size_t failed);

// The summary table (label, port, central unit's serial, modules, status), aligned. UTF-8.
std::string FormatInventoryTable(const std::vector<InventoryResult>& results);
// The heading and one line per instrument not read whole: its name, port and reason; "" when every
// one was read whole. UTF-8.
std::string FormatInventoryFailures(const std::vector<InventoryResult>& results);
// One CSV row per module of the instruments read whole: label, port and the central unit's serial in
// front of the columns of `read --csv`. UTF-8, CR LF.
std::string FormatInventoryCsv(const std::vector<InventoryResult>& results);

// The firmware census: for each module kind, each version seen, on which instruments.
struct CensusVersion
{
    uint32_t m_nFirmware = 0;
    std::size_t m_nModules = 0;
    std::vector<std::string> m_instruments; // names, in the order of the results, each once
};
struct CensusKind
{
    std::wstring m_strKind;
    std::vector<CensusVersion> m_versions; // by version, lowest first
};
std::vector<CensusKind> FirmwareCensus(const std::vector<InventoryResult>& results);
std::string FormatFirmwareCensus(const std::vector<CensusKind>& census);

// A module below the minimum for its kind.
struct BelowMinimum
{
    std::size_t m_nInstrument = 0; // index into the results
    ModuleEntry m_module;
    uint32_t m_nMinimum = 0;
};
std::vector<BelowMinimum> ModulesBelowMinimum(const std::vector<InventoryResult>& results,
                                              const std::vector<FirmwareMinimum>& minimums);
std::string FormatBelowMinimum(const std::vector<InventoryResult>& results, const std::vector<BelowMinimum>& below);

// The report on the terminal: the summary table, with `census` the firmware census, with
// `minimums` the modules below them. UTF-8.
std::string FormatInventoryReport(const std::vector<InventoryResult>& results, bool census,
                                  const std::vector<FirmwareMinimum>* minimums);

// The whole result as one document: every instrument with its status, modules and link counters,
// the census and, with minimums, the modules below them. `complete` is false after a stop.
nlohmann::ordered_json InventoryJson(const std::vector<InventoryResult>& results, bool complete,
                                     const std::vector<FirmwareMinimum>* minimums);
