// The inventory's fleet and its reading: the instruments named (on the command line or in a ports
// file), the firmware minimums they are held to, and each instrument read as `read` reads one. Each
// instrument is one CLinkSession (the same link, read sequence and retries as `read`); at most
// --jobs of them run at once. One instrument's failure is a row of its own; the rest go on.
#pragma once

#include "link/LinkCounters.h"
#include "records/RecordStore.h"
#include "policy/StopToken.h"
#include "protocol/ModuleEntry.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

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

// What makes two names one port, so that a port named twice in two spellings is caught: COMn and
// \\.\COMn are one, and a device path is the device it leads to (cli/Ports.h DevicePortKey).
// Ports whose keys are equal are the same port.
std::string SamePortKey(const std::string& port);

// A ports file (UTF-8): one instrument a line, the port and after blanks an optional label (the
// rest of the line); blank lines and lines whose first character other than a blank is '#' are
// skipped. False with the problem naming the file (`name`) and the line: not UTF-8, not a port, a
// port named twice (in any spelling, SamePortKey).
bool ParsePortsFile(const std::string& text, const std::string& name, std::vector<InventoryPort>& out,
                    std::wstring& problem);

// The ports of --port (in order) and of the ports file together, each port once: false with the
// problem when one port is named twice, in any spelling.
bool JoinInventoryPorts(const std::vector<std::string>& options, const std::vector<InventoryPort>& fromFile,
                        std::vector<InventoryPort>& out, std::wstring& problem);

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
    // Whether any of its stack was read (whole or cut short).
    bool AnyRead() const { return m_nStatus == InventoryStatus::Read || m_nStatus == InventoryStatus::Incomplete; }
    // The label, or the port when there is none: how lists name the instrument.
    std::string Name() const { return m_port.m_strLabel.empty() ? m_port.m_strPort : m_port.m_strLabel; }
};

// Notes in each instrument read whole whether its stack changed since its last service record in
// `records` (records/RecordStore.h); an instrument the records do not hold is left without (no
// column, no JSON member).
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
