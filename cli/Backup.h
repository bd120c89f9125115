// The backup of a stack: what kordex-cli saves before it writes, and what `restore` puts back.
// A JSON file, written so that an existing file is never replaced and a half-written one never
// takes a final name.
#pragma once

#include "protocol/ModuleEntry.h"
#include "protocol/Protocol.h"

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

constexpr int BACKUP_VERSION = 1;
constexpr const char* BACKUP_FORMAT = "kordex-stack-backup";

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

// Writes `text` to `path` through a temporary file beside it that is flushed to the disk and then
// given the final name without replacing anything. When `path` exists: with `pickFreeName` the
// first free "<stem>-2<ext>", "-3", ... is taken instead, otherwise it fails. On success `saved`
// is the name written; on failure `error` says why and nothing is left behind.
bool SaveBackupFile(const std::string& path, const std::string& text, bool pickFreeName, std::string& saved,
                    std::wstring& error);

// Reads a whole file; false with `error` set when it cannot be read.
bool ReadTextFile(const std::string& path, std::string& text, std::wstring& error);

// The module list whose Write without PlugAndPlay leaves exactly the saved stack: the saved
// modules in the saved table's order, each at its saved address. The engine's write puts the
// list's addresses into the first slots and zeros after them, so a table with a gap, or with a slot
// that names no saved module, or a saved module that no slot names, cannot be brought back; then
// false with `error` saying why.
bool RestoreList(const StackBackup& backup, std::vector<ModuleEntry>& list, std::wstring& error);
