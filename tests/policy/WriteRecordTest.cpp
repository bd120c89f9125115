// The service record every job that sent a write leaves, made by the write policy against the
// simulated instrument in process: whatever the job's end, with the front-end's verdict, and a
// records folder that cannot take a record stopping the job before any request.
#include "ScratchDir.h"
#include "e2e/SimRig.h"
#include "policy/BackupFile.h"
#include "policy/WritePolicy.h"
#include "policy/WriteVerdict.h"
#include "platform/Files.h"
#include "platform/TextFormat.h"
#include "records/RecordStore.h"
#include "records/Sha256.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

namespace
{
// A load that fails marks the test failed but still returns, because an ASSERT cannot be used in a
// function with a result. Callers that index the list therefore assert its size first.
std::vector<StoredRecord> Load(const std::string& folder)
{
    std::vector<StoredRecord> records;
    std::wstring error;
    EXPECT_TRUE(LoadRecords(folder, records, error)) << ToUtf8(error);
    return records;
}

void WriteFile(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// A connected rig with a policy whose backup and records go into a scratch folder.
struct RecordRig
{
    // The initialiser list runs in member order: Settings() already reads dir, and the policy is
    // given rig.session and stop, so those three must stay declared before policy.
    explicit RecordRig(const SimConfig& config, uint32_t retries = 0,
                       std::function<std::wstring(const WriteResult&)> verdict = {})
        : rig(config), policy(rig.session, stop, Settings(std::move(verdict)))
    {
        rig.session.SetRetries(retries);
        // Taken before Connect, so it is the instrument's state before this session touches it,
        // and the "before" part of a record can be held against it.
        first = rig.server.Snapshot();
        // A constructor cannot use ASSERT, so the result is kept for the test to assert.
        read = rig.session.Connect(rig.server.SlavePath());
        // Must follow Connect: it gives the policy the stack just read as the one a job writes
        // over.
        policy.TakeSnapshot();
    }
    // Uses nothing but dir, so it can run while policy is still being built. A test can also call
    // it later for a second policy that shares the same backup path and records folder.
    WriteSettings Settings(std::function<std::wstring(const WriteResult&)> verdict = {}) const
    {
        WriteSettings s;
        s.m_verdict = std::move(verdict);
        s.m_strBackup = dir.File("backup.json");
        s.m_record.m_folder = dir.File("records");
        s.m_record.m_strEngineer = "Иванов И. И.";
        s.m_record.m_strReason = "плановое обслуживание";
        s.m_record.m_strTool = "kordex-test";
        s.m_record.m_strToolVersion = "1.2.3";
        return s;
    }
    ScratchDir dir;
    CStopToken stop;
    SimRig rig;
    CWritePolicy policy;
    SimState first;
    // Holds NotConnected only until the constructor's body stores what Connect returned.
    SessionResult read = SessionResult::NotConnected;
};
} // namespace

// One table of jobs goes through the same checks: three end written and three end early, at the
// check, by a stop and by silence. What differs between them is in the table: the job's name, its
// outcome and how much of the stack was read afterwards.
TEST(ServiceRecord, EveryJobThatSentAWriteIsRecordedWhateverItsEnd)
{
    // The requests of a clean read of three-modules.json, for faults placed after it.
    uint64_t afterRead = 0;
    {
        // The probe uses the same instrument file and the same zero retries as the cases below, so
        // its request count is also theirs at the moment the job starts. Changing either on one
        // side alone would shift where the faults fall.
        RecordRig probe(LoadInstrument("three-modules.json"));
        ASSERT_EQ(probe.read, SessionResult::Ok);
        afterRead = probe.rig.server.Snapshot().m_nRequests;
    }
    SimConfig quiet = LoadInstrument("three-modules.json");
    // The fault is placed late enough for the write to go through and early enough to hit the
    // read-back, which is why this case expects check_cut_short with a stack read but not whole.
    quiet.m_faults.m_nQuietModulesAfterRequests = static_cast<int64_t>(afterRead + 3 + STACK_SLOTS);
    SimConfig silent = LoadInstrument("three-modules.json");
    // Two more requests pass after the read, then silence: were afterRead 20, the threshold would
    // be 22. The job has then begun sending but cannot finish, so it ends as write_failed with no
    // read-back.
    silent.m_faults.m_nSilenceAfterRequests = static_cast<int64_t>(afterRead + 2);
    struct Case
    {
        const char* name;
        SimConfig config;
        std::function<WriteResult(RecordRig&)> run;
        const char* job;
        // Checked twice: against the name of the returned result's outcome and against the text
        // kept in the record.
        const char* outcome;
        bool after;         // the record holds a stack read after the write
        bool afterComplete; // ... read whole
    } cases[] = {
        {"pnp --write, checked", LoadInstrument("pnp-replan.json"),
         [](RecordRig& p) {
             // WritePlan needs this call first. The check is an EXPECT because the lambda returns
             // a value, which rules out ASSERT.
             EXPECT_EQ(p.rig.session.PlugAndPlay(), SessionResult::Ok);
             return p.policy.WritePlan();
         },
         "pnp --write", "written", true, true},
        {"write, checked", LoadInstrument("three-modules.json"), [](RecordRig& p) { return p.policy.Write(); }, "write",
         "written", true, true},
        {"restore, checked", LoadInstrument("three-modules.json"),
         [](RecordRig& p) {
             // The backup is built from the session's own stack instead of a stored file, so the
             // restore is given the very modules this rig has just read.
             const StackBackup file = p.rig.session.WithEngine(
                 [](CStackEngine& e) { return BackupOfStack(e.m_nCpuSerial, e.m_stackTable, e.m_modules); });
             std::vector<ModuleEntry> list;
             std::wstring why;
             EXPECT_TRUE(RestoreList(file, list, why));
             return p.policy.Restore(file, list);
         },
         "restore", "written", true, true},
        {"write, its check cut short", quiet, [](RecordRig& p) { return p.policy.Write(); }, "write",
         "check_cut_short", true, false},
        {"write, broken off by a second stop", LoadInstrument("three-modules.json"),
         [](RecordRig& p) {
             int sent = 0;
             p.rig.session.m_onSend = [&](const uint8_t*, uint32_t) {
                 // Equality, not "at least", so the pair of stops is requested once, while the
                 // second request is going out. The job is then expected to break off as
                 // write_stopped, without reading the stack back.
                 if (++sent == 2)
                 {
                     p.stop.Request();
                     p.stop.Request();
                 }
             };
             const WriteResult r = p.policy.Write();
             // The callback holds a reference to the local counter, so it has to be removed before
             // this lambda returns; that is why the result is kept in r first.
             p.rig.session.m_onSend = nullptr;
             return r;
         },
         "write", "write_stopped", false, false},
        {"write, the instrument falls silent", silent, [](RecordRig& p) { return p.policy.Write(); }, "write",
         "write_failed", false, false},
    };
    for (Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Each case gets its own scratch folder and simulator, so the records folder starts empty
        // and the request count matches the probe's.
        RecordRig p(c.config, 0);
        ASSERT_EQ(p.read, SessionResult::Ok);
        // Taken after the rig has read the stack and before the job runs. The check that m_started
        // is no later than this moment would fail for a record dated from the write instead of the
        // read.
        const std::time_t start = std::time(nullptr);
        const WriteResult w = c.run(p);
        EXPECT_EQ(RecordOutcomeName(w.m_nOutcome), c.outcome);
        EXPECT_TRUE(w.m_strRecordError.empty()) << ToUtf8(w.m_strRecordError);
        const std::vector<StoredRecord> records = Load(p.dir.File("records"));
        // An ASSERT, since both entries are indexed below: 0 is the begun record and 1 the ended
        // one.
        ASSERT_EQ(records.size(), 2u) << "the job begun, and the job ended";
        const StoredRecord& s = records[1];
        EXPECT_EQ(w.m_strRecord, Utf8OfPath(s.m_path));
        // The begun record took number 1 for this serial, so the ended one is number 2.
        EXPECT_EQ(s.m_strName, RecordFileName(p.first.m_nCpuSerial, 2));
        EXPECT_TRUE(s.m_bIntact);
        EXPECT_TRUE(VerifyRecords(records).empty());
        const ServiceRecord& r = s.m_record;
        // The begun record: the same job, its plan and backup, named by the ended one.
        const ServiceRecord& begun = records[0].m_record;
        EXPECT_EQ(begun.m_strStage, RECORD_STAGE_BEGUN);
        EXPECT_EQ(r.m_strStage, RECORD_STAGE_ENDED);
        EXPECT_EQ(begun.m_strJobId, r.m_strJobId);
        EXPECT_EQ(r.m_strBegun, records[0].m_strName);
        // The ended record carries the begun one's hash as well as its name, so it is tied to that
        // file's content and not just to a file so named.
        EXPECT_EQ(r.m_strBegunSha256, records[0].m_strSha256);
        EXPECT_EQ(begun.m_strBackupSha256, r.m_strBackupSha256);
        EXPECT_EQ(begun.m_plan.size(), r.m_plan.size());
        EXPECT_FALSE(begun.m_after.m_bRead);
        EXPECT_EQ(r.m_nCpuSerial, p.first.m_nCpuSerial);
        EXPECT_EQ(r.m_strJob, c.job);
        EXPECT_EQ(r.m_strOutcome, c.outcome);
        // This rig passes no verdict callback, so the record is expected to hold the standard text
        // for the same result.
        EXPECT_EQ(FromUtf8(r.m_strVerdict), WriteVerdictText(w));
        EXPECT_EQ(r.m_strEngineer, "Иванов И. И.");
        EXPECT_EQ(r.m_strReason, "плановое обслуживание");
        EXPECT_FALSE(r.m_strComputer.empty());
        EXPECT_EQ(r.m_strTool, "kordex-test");
        EXPECT_EQ(r.m_strToolVersion, "1.2.3");
        // Twenty characters is the length of an ISO 8601 UTC time to the second. At a fixed width
        // such texts sort in time order, so the comparisons below can work on strings; equal times
        // are allowed because a job may start and end within one second.
        EXPECT_EQ(r.m_started.m_strUtc.size(), 20u);
        EXPECT_LE(r.m_started.m_strUtc, r.m_ended.m_strUtc);
        EXPECT_LE(r.m_started.m_strUtc, RecordTimeOf(start).m_strUtc) << "the job began with its read";
        // Before: the stack as first read.
        EXPECT_EQ(std::vector<uint32_t>(std::begin(r.m_before.m_table), std::end(r.m_before.m_table)), SimTable(p.first));
        StackBackup backup;
        BackupError bad;
        ASSERT_TRUE(ParseBackup(ReadFile(p.dir.File("backup.json")), backup, bad));
        // The backup file stands for the first read here. Sizes are asserted first because the
        // loop indexes both lists by the same i.
        ASSERT_EQ(r.m_before.m_modules.size(), backup.m_modules.size()) << "as the first read found them";
        for (std::size_t i = 0; i < backup.m_modules.size(); ++i)
        {
            EXPECT_EQ(r.m_before.m_modules[i].m_nSerial, backup.m_modules[i].m_nSerial);
            EXPECT_EQ(r.m_before.m_modules[i].m_nAddress, backup.m_modules[i].m_nAddress);
        }
        for (const RecordModule& m : r.m_before.m_modules)
            EXPECT_FALSE(m.m_strKind.empty());
        EXPECT_FALSE(r.m_plan.empty());
        // After: what the read-back found, which is the instrument's stack.
        EXPECT_EQ(r.m_after.m_bRead, c.after);
        if (c.after)
        {
            EXPECT_EQ(r.m_after.m_bComplete, c.afterComplete);
            // Also checked when the read-back was cut short: m_bComplete is false there, yet the
            // table it did obtain must match the instrument's.
            EXPECT_EQ(std::vector<uint32_t>(std::begin(r.m_after.m_table), std::end(r.m_after.m_table)),
                      SimTable(p.rig.server.Snapshot()));
        }
        // The backup by name and fingerprint; the line's counters.
        EXPECT_EQ(r.m_strBackup, p.dir.File("backup.json"));
        // Hashed from the bytes on disk, so the fingerprint must be that of the file as saved.
        EXPECT_EQ(r.m_strBackupSha256, Sha256Hex(ReadFile(p.dir.File("backup.json"))));
        ASSERT_FALSE(r.m_line.empty());
        EXPECT_EQ(r.m_line[0].first, "bytes_received");
        EXPECT_GT(r.m_line[0].second, 0u);
    }
}

// The verdict a record keeps is what the front-end told its user of that very result, asked once,
// when the job has ended; a text JSON must escape reads back whole.
TEST(ServiceRecord, TheVerdictIsTheFrontEndsWordsForTheResult)
{
    // Comparing the whole list with a single Written proves two things at once: the callback ran
    // once, and it saw the final outcome.
    std::vector<WriteOutcome> asked;
    const std::wstring words = L"Записано и проверено (окно: \"Записать\")\nвторая строка";
    RecordRig p(LoadInstrument("three-modules.json"), 0, [&](const WriteResult& r) {
        asked.push_back(r.m_nOutcome);
        // The other text is returned when the result has no read-back, so finding words in the
        // record shows that the callback was asked after the check.
        return r.m_bReadBack ? words : std::wstring(L"нет повторного чтения");
    });
    ASSERT_EQ(p.read, SessionResult::Ok);
    const WriteResult w = p.policy.Write();
    ASSERT_EQ(w.m_nOutcome, WriteOutcome::Written);
    EXPECT_EQ(asked, std::vector<WriteOutcome>{WriteOutcome::Written});
    const std::vector<StoredRecord> records = Load(p.dir.File("records"));
    ASSERT_EQ(records.size(), 2u);
    EXPECT_TRUE(records[1].m_bIntact);
    EXPECT_EQ(FromUtf8(records[1].m_record.m_strVerdict), words);
    // Guards the test itself: if words equalled the standard text, a record that ignored the
    // callback would pass too.
    EXPECT_NE(FromUtf8(records[1].m_record.m_strVerdict), WriteVerdictText(w));
}

// The begun record is on the disk before the first write request leaves: every request sent once
// the backup is saved finds it there, and the room its completion needs beside it.
TEST(ServiceRecord, TheBegunRecordIsOnTheDiskBeforeTheFirstWriteRequest)
{
    RecordRig p(LoadInstrument("three-modules.json"), 0);
    ASSERT_EQ(p.read, SessionResult::Ok);
    std::atomic<int> sent{0}, without{0};
    p.rig.session.m_onSend = [&](const uint8_t*, uint32_t) {
        // Requests sent before the backup exists are not counted, as the begun record is not
        // promised until then.
        if (!std::filesystem::exists(p.dir.File("backup.json")))
            return;
        ++sent;
        std::vector<StoredRecord> records;
        std::wstring error;
        bool room = false;
        // rfind with position 0 matches at the start alone, so this is a prefix test on the file
        // name.
        for (const auto& e : std::filesystem::directory_iterator(p.dir.File("records")))
            room = room || e.path().filename().string().rfind(".kordex-room-", 0) == 0;
        // With one record the room file must still be there; with two, the ended record has used
        // it, so its absence is fine. The empty check comes before records[0] is read.
        if (!LoadRecords(p.dir.File("records"), records, error) || records.empty() ||
            records[0].m_record.m_strStage != RECORD_STAGE_BEGUN || (records.size() == 1 && !room))
            ++without;
    };
    const WriteResult w = p.policy.Write();
    p.rig.session.m_onSend = nullptr;
    ASSERT_EQ(w.m_nOutcome, WriteOutcome::Written);
    // Without this, a callback that never got past the backup check would leave the count of
    // failures at zero and prove nothing.
    EXPECT_GT(sent.load(), 3);
    EXPECT_EQ(without.load(), 0);
    EXPECT_EQ(Load(p.dir.File("records")).size(), 2u);
    // Counts every directory entry, not just those LoadRecords returns, so a room file left behind
    // would make three.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(p.dir.File("records")),
                            std::filesystem::directory_iterator()),
              2)
        << "the room went to the ended record";
}

// Two refusals are tried, each on its own rig: a plan that would lose modules, and a stop
// requested before the write. Both must end with an empty list of records, not even a begun one.
TEST(ServiceRecord, AJobRefusedBeforeAnythingWasSentLeavesNoRecord)
{
    SimConfig lost = LoadInstrument("three-modules.json");
    // Fills just the first empty slot: a table of 5, 0, 0 would become 5, 0x7a, 0. The plan made
    // from this stack is then refused with PlanLosesModules.
    for (uint32_t& slot : lost.m_stackTable)
        if (slot == 0)
        {
            slot = 0x7a;
            break;
        }
    {
        RecordRig p(lost);
        ASSERT_EQ(p.rig.session.PlugAndPlay(), SessionResult::Ok);
        EXPECT_EQ(p.policy.WritePlan().m_nOutcome, WriteOutcome::PlanLosesModules);
        EXPECT_TRUE(Load(p.dir.File("records")).empty());
    }
    {
        RecordRig p(LoadInstrument("three-modules.json"));
        // Requested after the rig's read and before Write, so a single stop is enough to end the
        // job with nothing sent.
        p.stop.Request();
        EXPECT_EQ(p.policy.Write().m_nOutcome, WriteOutcome::StoppedBeforeWrite);
        EXPECT_TRUE(Load(p.dir.File("records")).empty());
    }
}

TEST(ServiceRecord, ARecordsFolderThatCannotTakeARecordStopsTheJobBeforeAnyRequest)
{
    RecordRig p(LoadInstrument("three-modules.json"));
    ASSERT_EQ(p.read, SessionResult::Ok);
    // A regular file stands where a parent folder is needed, so creating the records folder fails
    // with ENOTDIR. Unlike a permission bit, this also holds for a privileged user.
    WriteFile(p.dir.File("plain-file"), "x");
    WriteSettings s = p.Settings();
    s.m_record.m_folder = p.dir.File("plain-file/records");
    CWritePolicy other(p.rig.session, p.stop, s);
    other.TakeSnapshot();
    // Read after TakeSnapshot, so whatever that call sends is already counted and a later
    // difference could come from Write alone.
    const uint64_t requests = p.rig.server.Snapshot().m_nRequests;
    const WriteResult r = other.Write();
    // A records folder that cannot be used is reported under the same outcome as a failed backup;
    // the error text, with the folder and the system's reason, tells them apart.
    EXPECT_EQ(r.m_nOutcome, WriteOutcome::BackupFailed);
    EXPECT_NE(r.m_strError.find(PathText(s.m_record.m_folder)), std::wstring::npos) << ToUtf8(r.m_strError);
    EXPECT_NE(r.m_strError.find(FromUtf8(std::strerror(ENOTDIR))), std::wstring::npos) << ToUtf8(r.m_strError);
    EXPECT_EQ(p.rig.server.Snapshot().m_nRequests, requests) << "nothing was sent";
    EXPECT_FALSE(std::filesystem::exists(p.dir.File("backup.json"))) << "nor a backup saved";
}

// The window hands the policy the stack it read (SetSnapshot) rather than letting it take one: its
// records still date the job from when it ran, not from the clock's zero.
TEST(ServiceRecord, AJobGivenTheStackItWritesOverIsDatedWhenItRan)
{
    RecordRig r(LoadInstrument("three-modules.json"));
    ASSERT_EQ(r.read, SessionResult::Ok);
    const StackBackup read =
        r.rig.session.WithEngine([](CStackEngine& e) { return BackupOfStack(e.m_nCpuSerial, e.m_stackTable, e.m_modules); });
    // This policy never calls TakeSnapshot, so it cannot get the job's start time from there.
    CWritePolicy given(r.rig.session, r.stop, r.Settings());
    // The two clock readings enclose SetSnapshot and Write. A start left at the clock's zero would
    // sort before this one, and both the begun and the ended record are held to the range.
    const std::string from = RecordTimeOf(std::time(nullptr)).m_strUtc;
    given.SetSnapshot(read);
    const WriteResult w = given.Write();
    const std::string to = RecordTimeOf(std::time(nullptr)).m_strUtc;
    EXPECT_EQ(w.m_nOutcome, WriteOutcome::Written);
    const std::vector<StoredRecord> records = Load(r.dir.File("records"));
    ASSERT_EQ(records.size(), 2u) << "begun, and ended";
    for (const StoredRecord& s : records)
    {
        SCOPED_TRACE(s.m_strName);
        EXPECT_GE(s.m_record.m_started.m_strUtc, from);
        EXPECT_LE(s.m_record.m_started.m_strUtc, to);
    }
}
