// The write policy: every write saves the stack first, is read back and compared, and can be undone
// from its backup. A plan of PlugAndPlay that would lose modules of the instrument's table, or
// leave it empty, is refused unless forced; a restore finds the saved modules by serial number
// (PlugAndPlay looks for those that no table names) and writes the saved table back. A stop asked
// for before a write ends the run at once; from the start of a write to the end of its check the
// first one is held and only a second one stops.
//
// The policy prints nothing: it says what happened as a WriteResult and what it is doing as
// events, and the front-end turns both into its own words.
#pragma once

#include "policy/Backup.h"
#include "policy/LinkSession.h"
#include "policy/ReadBack.h"
#include "policy/StopToken.h"
#include "policy/WriteCheck.h"
#include "records/ServiceRecord.h"

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

struct WriteResult;
class CServiceRecorder;

struct WriteSettings
{
    bool m_bForce = false;    // write a plan that loses modules, restore onto another instrument
    std::string m_strBackup;  // the backup's name as the user gave it; empty: the default name
    RecordSettings m_record;  // the service record every job that sends a write leaves
    std::string m_strBackupFolder; // where the default name goes (made if missing); empty: here
    // The front-end's words for how a job ended, as it tells its user: the record's verdict.
    // Empty: the policy's own sentence (WriteVerdictText).
    std::function<std::wstring(const WriteResult&)> m_verdict;
};

// How a write, a PlugAndPlay write or a restore ended.
enum class WriteOutcome
{
    Written,            // written, read back and found as meant
    CheckDiffers,       // written, and the read-back, read whole, differs (m_check)
    CheckCutShort,      // written, but the read-back was cut short (a reply never came): the write could
                        // not be checked, which is no mismatch; read again (m_check: what the part read shows)
    PlanEmpty,          // refused: PlugAndPlay found no module, the table would be written empty
                        // (m_missingAddresses: the old table's, which all go)
    PlanLosesModules,   // refused: m_missingAddresses of the old table were not found again
    OtherInstrument,    // refused: the backup is of another central unit (m_nCpuSerial, m_nFileCpuSerial)
    SearchFailed,       // restore's PlugAndPlay failed (m_nSession)
    ModulesNotFound,    // restore: m_missingModules are not on the bus
    MoveOutOfRange,     // refused: restore would move a module out of its kind's range (m_badMove);
                        // --force never writes it
    TableNotRead,       // the first read did not get the whole table: no backup, no write
    BackupFailed,       // the backup could not be saved (m_strError)
    StoppedBeforeWrite, // a stop came before the write began: nothing written
    WriteStopped,       // a second stop broke the write off
    WriteFailed,        // the link failed during the write (m_nSession)
    CheckStopped,       // a second stop broke the read-back off: written, not checked
    CheckReadFailed,    // the link failed during the read-back (m_nSession)
    CheckTableNotRead,  // the central unit did not answer the read-back of its table
};

struct WriteResult
{
    WriteOutcome m_nOutcome = WriteOutcome::Written;
    SessionResult m_nSession = SessionResult::Ok; // of the failed operation
    std::string m_strBackup;                       // where the backup went, once saved
    WriteCheck m_check;                            // CheckDiffers, Written
    bool m_bReadComplete = false;                  // the read-back got through (CheckDiffers, Written)
    bool m_bStopHeld = false;                      // a stop came during the write and was held
    uint32_t m_nFinishRounds = 0;                  // times a write cut short was written again by serial
    std::vector<uint32_t> m_missingAddresses;      // PlanLosesModules, PlanEmpty
    std::vector<BackupModule> m_missingModules;    // ModulesNotFound
    RestoreMove m_badMove;                         // MoveOutOfRange
    // The write itself went through whole (every module of the plan kept, the whole table
    // confirmed), whatever came of its check: a check that could not be done then leaves a
    // complete write, which a restore would undo.
    bool m_bWrittenWhole = false;
    uint32_t m_nCpuSerial = 0;                     // OtherInstrument: the instrument's central unit
    uint32_t m_nFileCpuSerial = 0;                 // OtherInstrument: the backup's
    std::wstring m_strError;                       // BackupFailed
    // What the read-back after the write found, when it ran to its end or was cut short (Written,
    // CheckDiffers, CheckCutShort, CheckTableNotRead): the instrument's state as far as it is
    // known, which a failed or interrupted write must show rather than the plan.
    bool m_bReadBack = false;
    std::vector<ModuleEntry> m_readBackModules;    // labelled as the table labels them
    uint32_t m_readBackTable[STACK_SLOTS] = {};
    // The service record of a job that sent a write: its file, or why it could not be saved.
    std::string m_strRecord;
    std::wstring m_strRecordError;
};

// What the policy is doing, as it does it.
enum class PolicyEvent
{
    BackupSaved,     // the backup is saved (BackupPath); the write comes next
    StopHeld,        // the first stop during a write: held until the write is checked
    SearchingBus,    // restore: not every saved module is named by the table, PlugAndPlay looks
                     // until it has found every one of them
    WriteIncomplete, // the central unit did not confirm the table's write; the check follows
    FinishingWrite,  // a write cut short is finished by serial number: every module of the plan
                     // where the plan puts it, then the table (before the check)
};

class CWritePolicy
{
public:
    // Installs itself as the session's stop test for as long as it lives.
    CWritePolicy(CLinkSession& session, const CStopToken& stop, const WriteSettings& settings);
    ~CWritePolicy();
    CWritePolicy(const CWritePolicy&) = delete;
    CWritePolicy& operator=(const CWritePolicy&) = delete;

    // The stack as the first read left it: what every write saves first.
    void TakeSnapshot();
    // The stack as a whole read on the front-end's own link found it earlier (a window reads, then
    // plans with PlugAndPlay, then writes): what every write saves first.
    void SetSnapshot(const StackBackup& stack);
    // A stop was asked for (before a write that means: stop now).
    bool StopRequested() const { return m_stop.Requests() > 0; }

    // Writes the plan PlugAndPlay left in the engine (state 9), unless the guard refuses it.
    WriteResult WritePlan();
    // Writes the engine's list with the Write command.
    WriteResult Write();
    // Puts `file` back: `list` is its RestoreList.
    WriteResult Restore(const StackBackup& file, const std::vector<ModuleEntry>& list);

    const std::string& BackupPath() const { return m_strBackup; }

    // Told of every PolicyEvent, on the caller's thread.
    std::function<void(PolicyEvent)> m_onEvent;

private:
    bool StopNow();
    void Notify(PolicyEvent e)
    {
        if (m_onEvent)
            m_onEvent(e);
    }
    // Writes the engine's list with the Write command, or `list` as the write without PlugAndPlay.
    WriteResult WriteAndCheck(const std::vector<ModuleEntry>* list = nullptr);
    // WriteAndCheck without the service record.
    WriteResult SendAndCheck(const std::vector<ModuleEntry>* list);
    WriteResult Ended(WriteOutcome outcome, SessionResult session = SessionResult::Ok) const;

    CLinkSession& m_session;
    const CStopToken& m_stop;
    WriteSettings m_settings;
    StackBackup m_snapshot;
    bool m_bTableRead = false;
    std::time_t m_tStarted = 0; // the job's start: the read before it
    bool m_bWriting = false; // from the start of a write to the end of its check
    bool m_bHeldNoted = false;
    bool m_bWrittenWhole = false; // the last write went through whole
    std::string m_strBackup;
    std::string m_strBackupSha256; // of the backup's text, for the service record
    ReadBack m_lastReadBack; // the read-back of the write, once it ran
    CServiceRecorder* m_pRecorder = nullptr; // the job's, while WriteAndCheck runs
};
