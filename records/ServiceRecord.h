// The service record: what a job that sent a write to an instrument did, whoever ran it and however
// it ended (who, when, why, the stack before, the plan, the stack read back after, the verdict, the
// line's counters, the backup). Its text is JSON; each record carries the SHA-256 of the previous
// record of the same instrument and of its own text, so that an edited, removed or reordered record
// shows (records/RecordStore.h keeps them).
#pragma once

#include "link/LinkCounters.h"
#include "protocol/ModuleEntry.h"
#include "protocol/Protocol.h"

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

constexpr int RECORD_VERSION = 2;
constexpr const char* RECORD_FORMAT = "kordex-service-record";

// A job leaves two records in its instrument's chain: the begun one, saved and flushed before its
// first write request leaves, and the ended one after it, which names the begun one. A job that
// never ended (killed, a crash, a power cut) is completed by the next read of its instrument with
// a closed one: what the instrument held then against the plan and the backup. Records of the
// first version have no stage: each is a whole job, as an ended one.
constexpr const char* RECORD_STAGE_BEGUN = "begun";
constexpr const char* RECORD_STAGE_ENDED = "ended";
constexpr const char* RECORD_STAGE_CLOSED = "closed";
constexpr const char* RECORD_OUTCOME_INTERRUPTED = "interrupted"; // the closed record's outcome

// What the front-end wants recorded besides what the write policy knows itself.
struct RecordSettings
{
    std::filesystem::path m_folder; // where the records go; empty: DefaultRecordsFolder()
    std::string m_strEngineer; // empty: the system's user (UserDisplayName)
    std::string m_strReason;   // may be empty
    std::string m_strTool = "kordex";
    std::string m_strToolVersion;
};

struct RecordModule
{
    uint32_t m_nSerial = 0;
    uint32_t m_nAddress = 0;    // where it is (before, after) or is to go (the plan)
    uint32_t m_nOldAddress = 0; // the plan: where it was found
    std::string m_strKind;      // the catalogue's name of the module
    int32_t m_nModification = 0;
    uint32_t m_nFirmware = 0;
    // Whether the firmware was read from the module: discovery finds a module without asking its
    // version, so a plan made from it holds none (null in the record's text).
    bool m_bFirmwareRead = true;
};

// A module's firmware as `read` shows it ("1.01"), or "—" when nobody read it.
std::wstring RecordFirmwareText(const RecordModule& m);

// A stack as read: the central unit's table and the modules.
struct RecordStack
{
    bool m_bRead = false;     // there is one (a job broken off before its read-back has no "after")
    bool m_bComplete = true;  // the read ran to its end
    uint32_t m_table[STACK_SLOTS] = {};
    std::vector<RecordModule> m_modules;
};

// A moment as the record keeps it: the local time with its offset and the same moment in UTC.
struct RecordTime
{
    std::string m_strLocal; // "2026-12-17T18:33:05+03:00"
    std::string m_strUtc;   // "2026-12-17T15:33:05Z"
};
RecordTime RecordTimeOf(std::time_t when);

struct ServiceRecord
{
    uint32_t m_nCpuSerial = 0;
    uint32_t m_nSequence = 0;    // 1 for an instrument's first record
    std::string m_strPrevious;   // the previous record's SHA-256; empty for the first
    std::string m_strPreviousName; // and its file's name
    std::string m_strEngineer;
    std::string m_strComputer;
    RecordTime m_started;
    RecordTime m_ended;
    std::string m_strReason;
    std::string m_strJob;        // "pnp --write", "write", "restore"
    RecordStack m_before;
    std::vector<RecordModule> m_plan;
    RecordStack m_after;
    std::string m_strOutcome;    // "written", "check_differs", ... (RecordOutcomeName)
    std::string m_strVerdict;    // the sentence the user was told
    std::vector<std::pair<std::string, uint64_t>> m_line; // the line's counters by name
    std::string m_strBackup;
    std::string m_strBackupSha256;
    std::string m_strTool;
    std::string m_strToolVersion;
    std::string m_strStage = RECORD_STAGE_ENDED; // RECORD_STAGE_...
    std::string m_strJobId;      // the same in the begun record and the one that completes it
    std::string m_strBegun;      // ended, closed: the begun record's file name
    std::string m_strBegunSha256; // and the SHA-256 of its file
    std::string m_strClosedBy;   // closed: who read the instrument, "<engineer> (<computer>)"

    bool Begun() const { return m_strStage == RECORD_STAGE_BEGUN; }
};

// A job's id, unique across computers (128 random bits in hex).
std::string NewJobId();

// A module of a stack, with its kind from the catalogue.
RecordModule RecordModuleOf(const ModuleEntry& e);
RecordModule RecordModuleOf(uint32_t serial, uint32_t address, int32_t modification, uint32_t firmware);
// The line's counters as the record keeps them.
std::vector<std::pair<std::string, uint64_t>> RecordLineOf(const LinkCounters& c);

// The record's text: indented JSON, ending with its own SHA-256 ("content_sha256": that of the text
// with those 64 digits as zeros). The file's SHA-256 is what the next record chains to.
std::string FormatRecord(const ServiceRecord& record);
// Parses a record's text. False with `error` set when it is no record this program can read.
bool ParseRecord(const std::string& text, ServiceRecord& record, std::wstring& error);
// Whether the text's own SHA-256 still matches it (any character changed breaks it).
bool RecordTextIntact(const std::string& text);
