// The backup of a stack: what is saved before every write, and what a restore puts back. Its text
// is JSON; the file itself is saved and read by policy/BackupFile.h.
#pragma once

#include "protocol/ModuleEntry.h"
#include "protocol/Protocol.h"

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <filesystem>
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
std::filesystem::path DefaultBackupPath(const std::filesystem::path& folder, uint32_t cpuSerial, const std::string& utcStamp);

// The module list whose Write without PlugAndPlay leaves exactly the saved stack: the saved
// modules in the saved table's order, each at its saved address. The engine's write puts the
// list's addresses into the first slots and zeros after them, so a table with a gap, or with a slot
// that names no saved module, or a saved module that no slot names, cannot be brought back; then
// false with `error` saying why.
// It first checks what the file alone can tell of its addresses (CheckBackupAddresses); whether a
// module may go where the file puts it depends on where it is now (CheckRestoreMoves).
bool RestoreList(const StackBackup& backup, std::vector<ModuleEntry>& list, std::wstring& error);

// The addresses of a backup as the file alone shows them: no module at the central unit's or
// PlugAndPlay's address, no two modules (two serial numbers) at one address, and no table slot with
// either of those two addresses. False with `error` naming the module or slot and the rule.
bool CheckBackupAddresses(const StackBackup& backup, std::wstring& error);

// A module that a restore would move where it may not go: from m_nNow, where it answers, to
// m_nTo, the file's address. A module's kind (its address range) never changes by a write, so it
// may move only within the range of its kind, as the edit dialog and --set allow; a kind without a
// range (m_bHasRange false) is not moved at all.
struct RestoreMove
{
    uint32_t m_nSerial = 0;
    uint32_t m_nNow = 0;
    uint32_t m_nTo = 0;
    bool m_bHasRange = false;
    uint32_t m_nFirst = 0; // the range of its kind, when it has one
    uint32_t m_nLast = 0;

    bool operator==(const RestoreMove&) const = default;
};

// Checks every module of `backup` that `onBus` (a read's or a search's list; an entry's
// m_nOldAddress is where the module answered) shows at another address than the file's: false with
// the first one that would leave its kind's range in `bad`. A module the file leaves where it is
// needs no range; one that `onBus` does not show is not judged here.
bool CheckRestoreMoves(const StackBackup& backup, const std::vector<ModuleEntry>& onBus, RestoreMove& bad);

// Why `bad` is refused, in the program's words (res/strings.txt), for both front-ends.
std::wstring RestoreMoveText(const RestoreMove& bad);
