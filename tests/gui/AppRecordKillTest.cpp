// The program ended in the middle of a Write, as the Task Manager ends it: kordex.exe itself runs
// against the simulated instrument of three-modules.json on the kill case's COM port (--kill), which
// takes one address write and holds the next one unanswered (--silence-after-writes 1) until the
// host lets go of the line. Once the simulator's log (--kill-log) shows the held write, the program
// is ended by TerminateProcess. The begun record is then on the disk, kordex-cli.exe of the same
// build lists the job as cut short with its backup and verifies the chain, the next start of
// kordex.exe says so, and its Connect completes the job: a closed record, and the status line says
// what the instrument holds against the plan and against the backup.
#include "AppHarness.h"

#include "platform/TextFormat.h"
#include "records/RecordJobs.h"
#include "records/RecordStore.h"
#include "res/StringIds.h"

#include <sstream>

namespace
{
// Beside this test program in the build tree: ../../ui/kordex.exe, ../../cli/kordex-cli.exe.
std::wstring BuiltProgram(const wchar_t* relative)
{
    wchar_t self[MAX_PATH] = {};
    ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring path = self;
    path.erase(path.find_last_of(L"\\/") + 1);
    return path + L"..\\..\\" + relative;
}

std::wstring Quoted(const std::wstring& text)
{
    return L"\"" + text + L"\"";
}

// The whole text of a window of any process.
std::wstring WholeText(HWND hWnd)
{
    std::wstring text(static_cast<std::size_t>(::GetWindowTextLengthW(hWnd)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(::GetWindowTextW(hWnd, text.data(), static_cast<int>(text.size()))));
    return text;
}

bool Has(const std::wstring& text, const std::wstring& part)
{
    return text.find(part) != std::wstring::npos;
}

// A started program, ended by TerminateProcess if it is still there when this goes.
struct Program
{
    PROCESS_INFORMATION m_pi = {};
    bool Start(const std::wstring& commandLine, HANDLE hOut = nullptr, HANDLE hErr = nullptr)
    {
        STARTUPINFOW si = {};
        si.cb = sizeof(si);
        if (hOut)
        {
            si.dwFlags = STARTF_USESTDHANDLES;
            si.hStdInput = nullptr;
            si.hStdOutput = hOut;
            si.hStdError = hErr;
        }
        std::wstring line = commandLine;
        return ::CreateProcessW(nullptr, line.data(), nullptr, nullptr, hOut ? TRUE : FALSE, CREATE_NO_WINDOW, nullptr,
                                nullptr, &si, &m_pi) != FALSE;
    }
    // Its exit code once it ended within the time; -1 otherwise.
    long Wait(DWORD ms) const
    {
        DWORD code = 0;
        if (::WaitForSingleObject(m_pi.hProcess, ms) != WAIT_OBJECT_0 || !::GetExitCodeProcess(m_pi.hProcess, &code))
            return -1;
        return static_cast<long>(code);
    }
    ~Program()
    {
        if (!m_pi.hProcess)
            return;
        if (::WaitForSingleObject(m_pi.hProcess, 0) != WAIT_OBJECT_0)
        {
            ::TerminateProcess(m_pi.hProcess, 1);
            ::WaitForSingleObject(m_pi.hProcess, 10000);
        }
        ::CloseHandle(m_pi.hThread);
        ::CloseHandle(m_pi.hProcess);
    }
};

struct CliRun
{
    long code = -1;
    std::string out, err; // UTF-8
};

// kordex-cli.exe of the same build with `args`, its output into files of `folder`.
CliRun RunCli(const std::wstring& args, const ScratchFolder& folder)
{
    CliRun r;
    SECURITY_ATTRIBUTES sa = {sizeof(sa), nullptr, TRUE};
    // Files of each run's own: the last run's may still be held while its process goes.
    static unsigned s_nRun = 0;
    const std::wstring run = std::to_wstring(++s_nRun);
    const std::wstring outPath = folder.m_strWide + L"\\cli-out-" + run + L".txt",
                       errPath = folder.m_strWide + L"\\cli-err-" + run + L".txt";
    HANDLE hOut = ::CreateFileW(outPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &sa, CREATE_ALWAYS, 0, nullptr);
    HANDLE hErr = ::CreateFileW(errPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &sa, CREATE_ALWAYS, 0, nullptr);
    {
        Program cli;
        if (hOut != INVALID_HANDLE_VALUE && hErr != INVALID_HANDLE_VALUE &&
            cli.Start(Quoted(BuiltProgram(L"cli\\kordex-cli.exe")) + L" " + args, hOut, hErr))
            r.code = cli.Wait(60000);
    }
    ::CloseHandle(hOut);
    ::CloseHandle(hErr);
    r.out = FileBytes(outPath);
    r.err = FileBytes(errPath);
    EXPECT_NE(r.code, -1) << "kordex-cli.exe did not run or did not end: " << Utf8(args);
    return r;
}

struct Window
{
    HWND hWnd = nullptr;
    DWORD pid = 0;
};

BOOL CALLBACK FindMainWindow(HWND hWnd, LPARAM lParam)
{
    Window* w = reinterpret_cast<Window*>(lParam);
    DWORD pid = 0;
    ::GetWindowThreadProcessId(hWnd, &pid);
    if (pid == w->pid && ::IsWindowVisible(hWnd) && ::GetDlgItem(hWnd, IDC_BUTTON_CONNECT))
    {
        w->hWnd = hWnd;
        return FALSE;
    }
    return TRUE;
}

// The main window of kordex.exe, once it shows.
HWND MainWindowOf(const Program& program)
{
    Window w;
    w.pid = program.m_pi.dwProcessId;
    WaitFor([&] {
        ::EnumWindows(FindMainWindow, reinterpret_cast<LPARAM>(&w));
        return w.hWnd != nullptr;
    }, 30000);
    return w.hWnd;
}

void Click(HWND hMain, int id)
{
    ::PostMessageW(::GetDlgItem(hMain, id), BM_CLICK, 0, 0);
}

std::wstring Status(HWND hMain)
{
    return WholeText(::GetDlgItem(hMain, IDC_STATIC_STATUS));
}

// Connect on the port the settings chose, up to the whole read.
void ConnectAndRead(HWND hMain)
{
    Click(hMain, IDC_BUTTON_CONNECT);
    ASSERT_TRUE(WaitFor([&] { return TextOf(::GetDlgItem(hMain, IDC_BUTTON_CONNECT)) == msg::kButtonConnected; }, 15000));
    ASSERT_TRUE(WaitFor([&] { return StartsWith(Status(hMain), L"Прочитано модулей: 3"); }, 30000))
        << testing::PrintToString(Status(hMain));
}

// Requests the simulator's log holds: address writes it answered, and writes it held unanswered.
struct LoggedWrites
{
    int answeredAddressWrites = 0;
    int held = 0;
};

LoggedWrites WritesIn(const std::wstring& log)
{
    LoggedWrites w;
    std::istringstream in(FileBytes(log));
    for (std::string line; std::getline(in, line);)
    {
        if (line.find("\"dir\":\"in\"") == std::string::npos || line.find("\"write\":true") == std::string::npos)
            continue;
        if (line.find("\"answer\":\"silent: not answered\"") != std::string::npos)
            ++w.held;
        else if (line.find("\"address\":40,") != std::string::npos && line.find("\"register\":16355,") != std::string::npos)
            ++w.answeredAddressWrites; // 0x28, REG_IDENTITY
    }
    return w;
}

std::vector<StoredRecord> Records(const std::string& folder)
{
    std::vector<StoredRecord> records;
    std::wstring error;
    EXPECT_TRUE(LoadRecords(folder, records, error)) << Utf8(error);
    return records;
}

// The program's settings for its next starts (its own key, beside this test program's), gone with this.
struct ProgramSettings
{
    std::wstring m_strKey = std::wstring(L"Software\\Kordex\\kordex\\") + SETTINGS_SECTION;
    bool Set(const wchar_t* name, const std::wstring& value) const
    {
        return ::RegSetKeyValueW(HKEY_CURRENT_USER, m_strKey.c_str(), name, REG_SZ, value.c_str(),
                                 static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
    }
    ~ProgramSettings() { ::RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Kordex\\kordex"); }
};
} // namespace

TEST(Records, TheProgramEndedInTheMiddleOfAWriteLeavesItsJobCutShortAndTheNextConnectCompletesIt)
{
    ASSERT_FALSE(g_kill.empty()) << "--kill COMn";
    ASSERT_FALSE(g_killLog.empty()) << "--kill-log FILE";
    const ScratchFolder folder, scratch;
    const ProgramSettings settings;
    ASSERT_TRUE(settings.Set(SETTING_PORT, g_kill));
    ASSERT_TRUE(settings.Set(SETTING_RECORDS, folder.m_strWide));
    const std::wstring reason = L"замена модуля, акт 18";
    const std::wstring program = Quoted(BuiltProgram(L"ui\\kordex.exe"));
    const std::string from = RecordTimeOf(std::time(nullptr)).m_strUtc;

    {
        Program first;
        ASSERT_TRUE(first.Start(program)) << ::GetLastError();
        HWND hMain = MainWindowOf(first);
        ASSERT_TRUE(hMain) << "kordex.exe showed no window";
        const DWORD tid = ::GetWindowThreadProcessId(hMain, nullptr);
        ASSERT_NO_FATAL_FAILURE(ConnectAndRead(hMain));
        Click(hMain, IDC_BUTTON_WRITE);
        HWND hReason = nullptr;
        ASSERT_TRUE(WaitFor([&] { return (hReason = FindThreadDialog(tid, hMain, L"Запись обслуживания")) != nullptr; }, 15000));
        ::SetWindowTextW(::GetDlgItem(hReason, IDC_EDIT_REASON), reason.c_str());
        ::PostMessageW(hReason, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), reinterpret_cast<LPARAM>(::GetDlgItem(hReason, IDOK)));
        // The instrument took one address write of three and holds the next: the program waits on it.
        ASSERT_TRUE(WaitFor([&] { return WritesIn(g_killLog).held > 0; }, 60000))
            << "no write held; status: " << Utf8(Status(hMain));
        ASSERT_TRUE(::TerminateProcess(first.m_pi.hProcess, 1));
        ASSERT_EQ(first.Wait(10000), 1);
    }
    const LoggedWrites written = WritesIn(g_killLog);
    EXPECT_EQ(written.answeredAddressWrites, 1) << "some, not all, address writes reached the instrument";

    // The begun record, whole on the disk, with its backup.
    std::vector<StoredRecord> records = Records(folder.m_strPath);
    ASSERT_EQ(records.size(), 1u);
    const StoredRecord begun = records[0];
    EXPECT_TRUE(begun.m_bParsed && begun.m_bIntact) << Utf8(begun.m_strError);
    EXPECT_EQ(begun.m_record.m_strStage, RECORD_STAGE_BEGUN);
    EXPECT_EQ(begun.m_record.m_strJob, "write");
    EXPECT_EQ(FromUtf8(begun.m_record.m_strReason), reason);
    EXPECT_EQ(begun.m_record.m_strTool, "kordex");
    EXPECT_EQ(begun.m_record.m_plan.size(), 3u);
    EXPECT_GE(begun.m_record.m_started.m_strUtc, from) << "dated when it ran";
    EXPECT_LE(begun.m_record.m_started.m_strUtc, RecordTimeOf(std::time(nullptr)).m_strUtc);
    const std::wstring backup = FromUtf8(begun.m_record.m_strBackup);
    ASSERT_FALSE(backup.empty());
    EXPECT_NE(::GetFileAttributesW(backup.c_str()), INVALID_FILE_ATTRIBUTES) << Utf8(backup);

    // kordex-cli.exe: the chain holds, and the listing shows the job cut short with its backup.
    const std::wstring records_ = L" --records " + Quoted(folder.m_strWide);
    const CliRun verify = RunCli(L"history --verify" + records_, scratch);
    EXPECT_EQ(verify.code, 0) << verify.out << verify.err;
    const CliRun list = RunCli(L"history" + records_, scratch);
    EXPECT_EQ(list.code, 0) << list.err;
    const std::string cutShort = Utf8(FormatTextId(IDS_JOB_INTERRUPTED_ROW, backup));
    EXPECT_NE(list.out.find(cutShort), std::string::npos) << list.out;
    EXPECT_NE(list.err.find("Работа «write» с прибором 00a001 была прервана"), std::string::npos) << list.err;

    // The next start says so; its Connect completes the job.
    {
        Program second;
        ASSERT_TRUE(second.Start(program)) << ::GetLastError();
        HWND hMain = MainWindowOf(second);
        ASSERT_TRUE(hMain) << "kordex.exe showed no window";
        const DWORD tid = ::GetWindowThreadProcessId(hMain, nullptr);
        HWND hBox = nullptr;
        ASSERT_TRUE(WaitFor([&] { return (hBox = FindThreadDialog(tid, hMain, L"")) != nullptr; }, 15000))
            << "no notice of the job cut short";
        const std::wstring notice = WholeText(::GetDlgItem(hBox, 0xFFFF));
        EXPECT_EQ(notice, InterruptedJobNotice(begun));
        EXPECT_TRUE(Has(notice, L"Работа «write» с прибором 00a001 была прервана")) << Utf8(notice);
        EXPECT_TRUE(Has(notice, L"Резервная копия: " + backup)) << Utf8(notice);
        ::PostMessageW(hBox, WM_COMMAND, IDOK, 0);
        ASSERT_TRUE(WaitFor([&] { return !::IsWindow(hBox) || !::IsWindowVisible(hBox); }, 5000));

        ASSERT_NO_FATAL_FAILURE(ConnectAndRead(hMain));
        const std::wstring closed = L"Работа «write» от ";
        EXPECT_TRUE(WaitFor([&] { return Has(Status(hMain), closed); }, 15000)) << Utf8(Status(hMain));
        const std::wstring status = Status(hMain);
        // One address write of three went, each to the address the module had: the instrument holds
        // the plan, which is the stack of the backup.
        EXPECT_TRUE(Has(status, L"была прервана во время записи. Стек прибора сейчас против плана: " +
                                    LoadText(IDS_JOB_AS_PLANNED) + L"; против резервной копии " + backup + L": " +
                                    LoadText(IDS_JOB_AS_BACKUP) + L"."))
            << Utf8(status);
        ::PostMessageW(hMain, WM_CLOSE, 0, 0);
        EXPECT_NE(second.Wait(30000), -1) << "kordex.exe did not end when its window closed";
    }

    // The job's account is completed: begun, then closed by that read, and the chain holds.
    records = Records(folder.m_strPath);
    ASSERT_EQ(records.size(), 2u);
    const ServiceRecord& c = records[1].m_record;
    EXPECT_EQ(c.m_strStage, RECORD_STAGE_CLOSED);
    EXPECT_EQ(c.m_strBegun, begun.m_strName);
    EXPECT_EQ(c.m_strBegunSha256, begun.m_strSha256);
    EXPECT_EQ(c.m_strJobId, begun.m_record.m_strJobId);
    EXPECT_TRUE(c.m_after.m_bRead && c.m_after.m_bComplete);
    EXPECT_EQ(c.m_after.m_modules.size(), 3u);
    EXPECT_EQ(RunCli(L"history --verify" + records_, scratch).code, 0);
    const CliRun again = RunCli(L"history" + records_, scratch);
    EXPECT_EQ(again.err.find("была прервана"), std::string::npos) << "completed: " << again.err;
    ::DeleteFileW(backup.c_str());
}
