// kordex-cli inventory: many instruments read side by side, never written. Each instrument is one
// CLinkSession (the same link, read sequence and retries as `read`); at most --jobs of them run at
// once. One instrument's failure is a row of its own; the rest go on. The parts are here apart so
// that the tests drive them: the files (ports, firmware minimums), the command line, the reading
// and the reports (table, CSV, JSON, firmware census).
#pragma once

#include "link/LinkCounters.h"
#include "policy/LinkSession.h"
#include "records/RecordStore.h"
#include "policy/StopToken.h"
#include "protocol/ModuleEntry.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// Exit code of an inventory in which some instrument was not read whole (listed in the help).
constexpr int EXIT_PARTIAL = 10;

constexpr unsigned INVENTORY_DEFAULT_JOBS = 32;
constexpr unsigned INVENTORY_MAX_JOBS = 256;

// One instrument to read: its port (COMn, a device path or tcp://HOST:PORT) and a label for people.
struct InventoryPort
{
    std::string m_strPort;
    std::string m_strLabel; // may be empty
    std::string m_strFrom;  // where it was named: "FILE, строка N" or "--port"
};

// Whether `port` names a port the link can open: COMn, a device path (/dev/..., \\.\...) or
// tcp://HOST:PORT.
bool IsInventoryPortName(const std::string& port);

// A ports file (UTF-8): one instrument a line, the port and after blanks an optional label (the
// rest of the line); blank lines and lines whose first character other than a blank is '#' are
// skipped. False with the problem naming the file (`name`) and the line: not UTF-8, not a port, a
// port named twice.
bool ParsePortsFile(const std::string& text, const std::string& name, std::vector<InventoryPort>& out,
                    std::wstring& problem);

// A firmware version as the table shows it: "1.05" (hexadecimal major part, two hexadecimal digits
// of minor part) into the version word (major << 8 | minor).
bool ParseFirmwareVersion(const std::string& text, uint32_t& word);

struct FirmwareMinimum
{
    std::wstring m_strKind; // a kind name of the catalogue ("ИМТ", "ГН")
    uint32_t m_nFirmware = 0;
};

// A minimums file: "KIND = VERSION" a line (e.g. "ИМТ = 1.05"), blank lines and '#' comments
// skipped. False with the problem naming the file and the line: no '=', an unknown kind, a bad
// version, a kind given twice.
bool ParseFirmwareMinimums(const std::string& text, const std::string& name, std::vector<FirmwareMinimum>& out,
                           std::wstring& problem);

struct InventoryOptions
{
    std::vector<std::string> ports; // --port, in order
    std::string portsFile;
    std::string jobs;    // as given; Jobs() reads it
    std::string csvFile; // --csv FILE
    bool json = false;
    bool firmware = false;
    std::string requireFirmware;
    std::string retries; // as given, 0 to 5
    std::string records; // --records DIR; empty: the default records folder
    bool help = false;

    unsigned Jobs() const { return jobs.empty() ? INVENTORY_DEFAULT_JOBS : static_cast<unsigned>(std::stoul(jobs)); }
    uint32_t RetryCount() const { return retries.empty() ? 2u : static_cast<uint32_t>(retries[0] - '0'); }
};

// Whether the call's command (its first argument that is no option nor an option's value) is
// "inventory".
bool IsInventoryCall(const std::vector<std::string>& args);
// Reads an inventory call; false with the problem in one sentence.
bool ParseInventoryCommandLine(const std::vector<std::string>& args, InventoryOptions& o, std::wstring& problem);
const char* InventoryHelpText();

enum class InventoryStatus
{
    Read,       // read whole
    Incomplete, // the read was cut short: the modules read so far
    Failed,     // no connection, no answer
    Stopped,    // Ctrl+C came while it was read
    NotRead,    // Ctrl+C came before its turn
};

struct InventoryResult
{
    InventoryPort m_port;
    InventoryStatus m_nStatus = InventoryStatus::NotRead;
    std::wstring m_strReason; // why it was not read whole, in the tool's words; empty when it was
    uint32_t m_nCpuSerial = 0;
    uint32_t m_nState = 0;
    uint32_t m_stackTable[STACK_SLOTS] = {};
    std::vector<ModuleEntry> m_modules; // labelled as the table labels them
    LinkCounters m_counters;
    // Whether the stack differs from the instrument's last service record; absent while no service
    // records are consulted (then the table has no such column and the JSON no such member).
    std::optional<bool> m_changedSinceService;

    bool Whole() const { return m_nStatus == InventoryStatus::Read; }
    // The label, or the port when there is none: how lists name the instrument.
    std::string Name() const { return m_port.m_strLabel.empty() ? m_port.m_strPort : m_port.m_strLabel; }
};

// Notes in each instrument read whole whether its stack changed since its last service record in
// `records` (records/RecordStore.h); an instrument the records do not hold, or a folder that cannot be
// read, is left without (no column, no JSON member).
void NoteSinceLastService(std::vector<InventoryResult>& results, const std::vector<StoredRecord>& records);

// Reads one instrument as `read` does; `stopped` is asked while it waits.
InventoryResult ReadInventoryInstrument(const InventoryPort& port, uint32_t retries,
                                        const std::function<bool()>& stopped);

// Reads every port with at most `jobs` at once, in the order of `ports` as far as the results go.
// `onDone` is called (under a lock, on a reading thread) as each one ends. A stop ends the links
// that run and starts no other; those then are Stopped or NotRead.
std::vector<InventoryResult> ReadInventory(const std::vector<InventoryPort>& ports, unsigned jobs, uint32_t retries,
                                           const CStopToken& stop,
                                           const std::function<void(const InventoryResult&)>& onDone = {});

// The progress line: "прочитано 12 из 40, ошибок 1".
std::wstring InventoryProgressText(std::size_t done, std::size_t total, std::size_t failed);

// The summary table (label, port, central unit's serial, modules, status), aligned. UTF-8.
std::string FormatInventoryTable(const std::vector<InventoryResult>& results);
// One line per instrument not read whole: its name, port and reason. UTF-8.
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

// The whole result as one document: every instrument with its status, modules and link counters,
// the census and, with minimums, the modules below them. `complete` is false after a stop.
nlohmann::ordered_json InventoryJson(const std::vector<InventoryResult>& results, bool complete,
                                     const std::vector<FirmwareMinimum>* minimums);

// kordex-cli inventory ...: the exit code.
int RunInventory(const std::vector<std::string>& args, const CStopToken& stop);
