// The backup of a stack: what is saved before every write, and what a restore puts back. Its text
// is JSON; the file itself is saved and read by policy/BackupFile.h.
#pragma once

#include "protocol/ModuleEntry.h"
#include "protocol/Protocol.h"

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

constexpr int BACKUP_VERSION = 1;
constexpr const char* BACKUP_FORMAT = "kordex-stack-backup";
constexpr std::size_t BACKUP_MAX_BYTES = 1 << 20; // a backup is a few kilobytes

struct BackupModule
{
    uint32_t m_nSerial = 0;  // 24 bits, never 0
    uint32_t m_nAddress = 0; // 0 to 0x7F
    int32_t m_nModification = 0;
    uint32_t m_nFirmware = 0;
    uint32_t m_nBoardSerial = 0;
    uint32_t m_nAssemblySerial = 0;

    bool operator==(const BackupModule&) const = default;
};

struct StackBackup
{
    uint32_t m_nCpuSerial = 0;
    uint32_t m_stackTable[STACK_SLOTS] = {};
    std::vector<BackupModule> m_modules; // in the order the read listed them
    std::string m_strSavedUtc;           // "YYYYMMDDTHHMMSSZ"; informative only

    bool operator==(const StackBackup&) const = default;
};

// A problem with a backup file's text: the line it is on (1-based) and what is wrong.
struct BackupError
{
    int m_nLine = 0;
    std::wstring m_strText;
};

// The stack as a read left it. Entries whose identity never came (an interrupted read) have no
// serial number to put back and are left out.
StackBackup BackupOfStack(uint32_t cpuSerial, const uint32_t (&table)[STACK_SLOTS],
                          const std::vector<ModuleEntry>& modules);

// The file's text: indented JSON, one value a line, serial numbers and addresses in hex as the
// table shows them.
std::string FormatBackup(const StackBackup& backup);

// Parses a backup file's text. False with `error` set (line and problem) when the text is not a
// backup this program can use.
bool ParseBackup(const std::string& text, StackBackup& backup, BackupError& error);

// "YYYYMMDDTHHMMSSZ" of a moment, in UTC.
std::string UtcStamp(std::time_t when);

// "kordex-backup-<cpu serial hex>-<UTC stamp>.json".
std::string DefaultBackupName(uint32_t cpuSerial, const std::string& utcStamp);
// The default name in `folder` (the system's separator added when the folder lacks one); the name
// alone for an empty folder.
std::string DefaultBackupPath(const std::string& folder, uint32_t cpuSerial, const std::string& utcStamp);

// The module list whose Write without PlugAndPlay leaves exactly the saved stack: the saved
// modules in the saved table's order, each at its saved address. The engine's write puts the
// list's addresses into the first slots and zeros after them, so a table with a gap, or with a slot
// that names no saved module, or a saved module that no slot names, cannot be brought back; then
// false with `error` saying why.
// It first checks the file's addresses as strictly as kordex-cli's --set checks its own
// (CheckBackupAddresses).
bool RestoreList(const StackBackup& backup, std::vector<ModuleEntry>& list, std::wstring& error);

// The addresses of a backup that a restore may write: every module's address in a range of module
// addresses (catalogue/AddressRanges.h; never the central unit's or PlugAndPlay's), no two modules
// (two serial numbers) at one address, and every slot of the table empty or an address a module can
// have. False with `error` naming the module or slot and the rule.
bool CheckBackupAddresses(const StackBackup& backup, std::wstring& error);
