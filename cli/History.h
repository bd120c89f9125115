// kordex-cli and the service records: history (the list, --verify, show), report, compare, and the
// sentence after a read that says whether the stack changed since the last record.
#pragma once

#include "cli/CommandLine.h"
#include "policy/LinkSession.h"
#include "records/RecordStore.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>

// The records folder of a call: --records, else the default one.
std::filesystem::path RecordsFolderOf(const CliOptions& o);

// Says of every job cut short in the records folder that it was (on stderr): what a start says.
void TellInterruptedJobs(const CliOptions& o);

// history and report, which need no instrument: the exit code.
int RunRecordsCommand(const CliOptions& o);

// After a whole read: a job on this instrument cut short is completed with a closed record and
// said against its plan and its backup ("interrupted_jobs" with --json); else, when the records
// hold the instrument, whether its stack changed since the last record. Said on stdout after the table (on stderr with --csv); with --json as "since_last_record"
// in `doc`.
void TellSinceLastRecord(const CliOptions& o, CLinkSession& session, nlohmann::ordered_json* doc);

// compare's file, a service record or a backup, read before the instrument is touched.
struct CompareFile
{
    std::string m_strPath;
    uint32_t m_nCpuSerial = 0;
    RecordStack m_stack;
    std::wstring m_strWhat; // "записи обслуживания X от <дата> (<инженер>)" / "резервной копии X"
};
// The exit code of a failure, 0 else.
int LoadCompareFile(const std::string& path, CompareFile& file);
// Compares the stack read now with the file: 0 the same, 9 (EXIT_DIFFERS) different.
int CompareWithFile(const CliOptions& o, const CompareFile& file, CLinkSession& session);
