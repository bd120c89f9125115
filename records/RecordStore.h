// The folder of service records: one file per record, "<central unit's serial>-<number>.json",
// numbered from 1 per instrument and never rewritten. A record is saved under the next free number
// with a name that is never taken twice (a second computer saving the same instrument's next record
// at the same moment finds the number taken, reads the new last record and chains after it). The
// chain is checked here, and what was read compared with the last record.
#pragma once

#include "records/ServiceRecord.h"

#include <filesystem>
#include <string>
#include <vector>

// Windows: %LOCALAPPDATA%\Kordex\records; elsewhere $XDG_DATA_HOME/kordex/records, else
// ~/.local/share/kordex/records. Empty when the system names no such place.
std::filesystem::path DefaultRecordsFolder();

// Creates the folder if needed and tries a file in it as large as the records of a job on a full
// stack (removed again), so that a folder on a full disk refuses before anything is sent. False
// with `error` giving the folder and the system's reason.
bool CheckRecordsFolder(const std::filesystem::path& folder, std::wstring& error);

// The most bytes the record that completes `begun` can take (its stack read after, verdict, line),
// with a file system's block to spare: the room a job keeps from its begun record on.
std::size_t CompletionRoom(const ServiceRecord& begun);
// The file that keeps that room and shows that the job runs: "<folder>/.kordex-room-<job id>".
std::filesystem::path RoomFilePath(const std::filesystem::path& folder, const std::string& jobId);

// Numbers `record` as its instrument's next, chains it to the last record of that instrument and
// saves it. `saved`: the file's path. False with `error` (the folder, the system's reason).
bool SaveRecord(const std::filesystem::path& folder, ServiceRecord& record, std::filesystem::path& saved,
                std::wstring& error);

// "<serial>-<number>.json" of a record.
std::string RecordFileName(uint32_t cpuSerial, uint32_t sequence);

struct StoredRecord
{
    std::filesystem::path m_path;
    std::string m_strName;  // the file's name, which names the record
    uint32_t m_nCpuSerial = 0;
    uint32_t m_nSequence = 0; // by the name
    std::string m_strSha256;  // of the file
    bool m_bParsed = false;
    std::wstring m_strError;  // when not parsed
    bool m_bIntact = false;   // its own SHA-256 matches
    ServiceRecord m_record;
};

// Every record in the folder, by instrument and number; an entry with a record's name that is no
// plain file (a folder, a link to one, a link loop) is listed too, unparsed, its error saying what
// it is. False with `error` when the folder cannot be read (a folder that does not exist holds no
// records).
bool LoadRecords(const std::filesystem::path& folder, std::vector<StoredRecord>& records, std::wstring& error);

// Finds the record `name` names: a record's name ("<serial>-<number>", with or without ".json") in
// the folder, whatever the current folder holds; anything else (a name with a folder in it) a path.
// `name` is the user's text (UTF-8), as messages show it.
// An entry that is no plain file is refused, saying what it is.
bool FindRecord(const std::filesystem::path& folder, const std::string& name, StoredRecord& record,
                std::wstring& error);

enum class ChainBreakKind
{
    Edited,        // the record's text was changed after it was saved
    MissingBefore, // a record before it in its instrument's chain is not there
    OutOfOrder,    // it is not where it was saved in the chain
};

struct ChainBreak
{
    std::string m_strRecord; // the record's file name
    ChainBreakKind m_nKind = ChainBreakKind::Edited;
    std::wstring m_strText;  // the whole sentence
};

// Checks every instrument's chain: the first broken record of each, in the order of their serials.
// Empty: every chain holds.
std::vector<ChainBreak> VerifyRecords(const std::vector<StoredRecord>& records);

// What changed in a stack from an earlier one: modules added, gone and moved, by serial number.
struct StackChange
{
    enum Kind
    {
        Added,
        Gone,
        Moved,
    };
    Kind m_nKind = Added;
    uint32_t m_nSerial = 0;
    uint32_t m_nFrom = 0;  // Gone, Moved
    uint32_t m_nTo = 0;    // Added, Moved
    std::string m_strKind; // the module's kind
};
std::vector<StackChange> CompareStacks(const RecordStack& earlier, const RecordStack& now);
// Slots of the stack table that differ (numbered from 1).
std::vector<int> DifferingSlots(const RecordStack& earlier, const RecordStack& now);

// The stack read now against the last record of the instrument that holds a stack read after its
// write: "Стек не менялся с <дата> (<инженер>)" or "С <дата> изменилось: ...".
struct SinceLastRecord
{
    bool m_bFound = false;      // the records hold this instrument
    std::string m_strRecord;    // the record compared with
    std::string m_strWhen;      // its end, local time with offset
    std::string m_strEngineer;
    std::vector<StackChange> m_changes;
    std::vector<int> m_slots;   // table slots that differ
    bool Changed() const { return !m_changes.empty() || !m_slots.empty(); }
};
SinceLastRecord CompareWithLastRecord(const std::vector<StoredRecord>& records, uint32_t cpuSerial,
                                      const RecordStack& now);
// The same, reading the folder; a folder that cannot be read holds nothing to compare with.
SinceLastRecord CompareWithLastRecord(const std::filesystem::path& folder, uint32_t cpuSerial, const RecordStack& now);
// A stack as read now, for the comparison.
RecordStack RecordStackOf(const uint32_t (&table)[STACK_SLOTS], const std::vector<ModuleEntry>& modules,
                          bool complete = true);

// The sentence for the user; empty when the records do not hold the instrument.
std::wstring SinceLastRecordText(const SinceLastRecord& since);
// The changes alone: "добавлен 010203 (ИМТ) на 05; нет 010204 (...) с 06; 010205 (...): 07 → 08".
std::wstring StackChangesText(const std::vector<StackChange>& changes, const std::vector<int>& slots);
// "17.12.2026 18:33" of a record's local time.
std::wstring RecordDateText(const std::string& local);
