// kordex-cli inventory against a simulated fleet (kordex-sim --fleet, one process): a fleet with
// unreachable and poor members, the files it refuses before any port is opened, the firmware census
// with minimums, and Ctrl+C in the middle.
#include "CliProcess.h"
#include "cli/Inventory.h"
#include "platform/TextFormat.h"

#include <arpa/inet.h>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <tuple>
#include <fcntl.h>
#include <netinet/in.h>
#include <set>
#include <sys/socket.h>
#include <unistd.h>

namespace
{
// kordex-sim serving a folder of instruments, each on a pty and a loopback TCP port.
class FleetProcess
{
public:
    // One member line of the simulator's listing, held as text. cpu stays a string because the
    // fleet test looks for it as printed in the tool's table row.
    struct Member
    {
        std::string pty;
        std::string tcp;
        std::string cpu;
    };

    // Starts the simulator and blocks until it has printed count member lines or its output ends,
    // so the ports are known when the constructor returns. count has to equal the number of
    // instrument files in dir: a larger one keeps the constructor waiting for as long as the
    // simulator runs. A short list is only recorded as a failure here, so the tests assert
    // Members().size() before they index it.
    FleetProcess(const std::string& dir, std::size_t count)
    {
        int out[2];
        EXPECT_EQ(::pipe(out), 0);
        m_pid = ::fork();
        if (m_pid == 0)
        {
            ::dup2(out[1], 1);
            ::close(out[0]);
            ::execl(KORDEX_SIM_PROGRAM, KORDEX_SIM_PROGRAM, "--fleet", dir.c_str(), "--tcp", "--heartbeat-ms", "20",
                    "--heartbeat-kinds", "light", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(out[1]);
        // The output is taken byte by byte into this buffer, which holds the line being read and
        // is parsed at its newline.
        std::string line;
        char c;
        // The size is tested before the read. Once the last member is stored, another read would
        // block, because the simulator goes on running and may print nothing more.
        while (m_members.size() < count && ::read(out[0], &c, 1) == 1)
        {
            if (c != '\n')
            {
                line += c;
                continue;
            }
            // Blank lines and lines that begin with '#' are no members.
            if (!line.empty() && line[0] != '#')
            {
                // The fields are separated by tabs in the order pty, tcp, cpu. The third getline
                // also stops at a tab, so columns after the serial are dropped.
                std::istringstream fields(line);
                Member m;
                std::getline(fields, m.pty, '\t');
                std::getline(fields, m.tcp, '\t');
                std::getline(fields, m.cpu, '\t');
                m_members.push_back(m);
            }
            // Skipped lines are cleared too; otherwise a '#' line would stay in front of the next
            // member line and that member would be skipped with it.
            line.clear();
        }
        ::close(out[0]);
        EXPECT_EQ(m_members.size(), count) << "kordex-sim did not list the fleet";
    }
    // The tests declare the fleet after their ScratchDir, so it is destroyed first and the
    // simulator has been reaped before the folder's own destructor runs. The check on m_pid
    // matters when fork failed: kill with -1 would signal each process the user may signal.
    ~FleetProcess()
    {
        if (m_pid > 0)
        {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    const std::vector<Member>& Members() const { return m_members; }

private:
    pid_t m_pid = -1;
    std::vector<Member> m_members;
};

// An instrument file: three-modules.json with the central unit's serial `cpu`, module serials moved
// by `shift`, the firmware words given (one per module) and, optionally, faults.
void WriteInstrument(const std::string& path, uint32_t cpu, uint32_t shift, const std::vector<uint32_t>& firmware,
                     const nlohmann::json& faults = nlohmann::json())
{
    nlohmann::json doc = nlohmann::json::parse(ReadFile(std::string(KORDEX_SIM_INSTRUMENTS_DIR) + "/three-modules.json"));
    doc.erase("comment");
    doc["cpu_serial"] = cpu;
    // firmware is indexed by module without a check, so the caller must give at least one word for
    // each module of three-modules.json, in the order of that file.
    for (std::size_t i = 0; i < doc["modules"].size(); ++i)
    {
        auto& m = doc["modules"][i];
        // The template holds the serial as a hex string and the new file gets a number. With shift
        // 0x100, "010203" becomes 0x010303, the serial the census test expects of instrument B.
        m["serial"] = std::stoul(m["serial"].get<std::string>(), nullptr, 16) + shift;
        m["firmware"] = firmware[i];
    }
    // A null faults, the default, leaves the key out of the file altogether.
    if (!faults.is_null())
        doc["faults"] = faults;
    // The stream is a temporary: it is flushed and closed at the end of this statement, so the
    // file is complete before a simulator is started on it.
    std::ofstream(path) << doc.dump(1);
}


// A loopback port that listens but is never accepted from: a connection to it would show.
class Listener
{
public:
    // Binds to port 0 so that the kernel picks a free port, then reads the number back for Url().
    // The kernel completes handshakes for a listening socket by itself, so a client's connection
    // succeeds and waits in the queue although nobody accepts it.
    Listener()
    {
        // Non-blocking, so that the accept in Connected() returns at once when no connection is
        // waiting.
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        EXPECT_EQ(::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        EXPECT_EQ(::listen(m_fd, 8), 0);
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len);
        m_nPort = ntohs(a.sin_port);
    }
    ~Listener() { ::close(m_fd); }
    std::string Url() const { return "tcp://127.0.0.1:" + std::to_string(m_nPort); }
    // Takes one waiting connection out of the queue and closes it, so each true answer stands for
    // one connection and uses it up. The tests ask after RunCli has returned, when a connection
    // made during the run is already queued.
    bool Connected() const
    {
        const int c = ::accept(m_fd, nullptr, nullptr);
        if (c >= 0)
            ::close(c);
        return c >= 0;
    }

private:
    int m_fd = -1;
    int m_nPort = 0;
};

// A loopback port nothing listens on.
std::string RefusingUrl()
{
    // The socket gets a port number from the kernel but is not put to listen, and it is closed
    // before the URL is handed out. A connection to that number is therefore refused at once
    // instead of timing out.
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(s);
    return "tcp://127.0.0.1:" + std::to_string(ntohs(a.sin_port));
}
} // namespace

// 32 ports are named and 30 can be read. The two failures make the exit code EXIT_PARTIAL, while
// the member on the poor line still has to count as read.
TEST(InventoryCli, ReadsAFleetWithUnreachableAndPoorMembers)
{
    // 30 instruments in the simulator, one of them on a poor line; the ports file names them (half
    // through their pty, half through their TCP port) and two that cannot be reached.
    const ScratchDir dir;
    std::filesystem::create_directory(dir.File("fleet"));
    // 7 is odd, so the poor member is reached through its TCP port, and it is not one of the
    // indexes after which an unreachable port is put in.
    constexpr std::size_t kFleet = 30, kPoor = 7;
    for (std::size_t i = 0; i < kFleet; ++i)
    {
        // The zero padding makes name order equal to index order, gc-02 before gc-10. The check of
        // the poor row needs Members()[7] to be the instrument that was written with the faults.
        char name[32];
        std::snprintf(name, sizeof name, "gc-%02zu.json", i);
        // Each instrument gets its own serials. The largest shift is 29 << 8 = 0x1d00, which takes
        // 0x010203 to 0x011f03, still below the next module's 0x020304, so no two of the 90
        // modules share a serial.
        WriteInstrument(dir.File("fleet/") + name, 0xa100 + static_cast<uint32_t>(i), static_cast<uint32_t>(i) << 8,
                        {0x105, 0x203, 0x110},
                        i == kPoor ? nlohmann::json{{"drop", {{"every", 4}}}, {"bad_checksum", {{"every", 7}}}}
                                   : nlohmann::json());
    }
    FleetProcess fleet(dir.File("fleet"), kFleet);
    ASSERT_EQ(fleet.Members().size(), kFleet);
    std::string ports = "# the fleet\n\n";
    for (std::size_t i = 0; i < kFleet; ++i)
    {
        const auto& m = fleet.Members()[i];
        // Even indexes go by pty, odd ones by TCP. The label holds a comma on purpose: index 2
        // gives "ГХ-3, лаборатория 3", which the CSV has to quote.
        ports += (i % 2 ? m.tcp : m.pty) + "  ГХ-" + std::to_string(i + 1) + ", лаборатория " +
                 std::to_string(i % 3 + 1) + "\n";
        // The two bad ports stand in the middle of the list, so the instruments named after them
        // show that a failure does not end the run.
        if (i == 10)
            ports += RefusingUrl() + "  ГХ-закрытый\n";
        if (i == 20)
            ports += "/dev/kordex-no-such-port  ГХ-снятый\n";
    }
    std::ofstream(dir.File("ports.txt")) << ports;

    const Outcome o = RunCli({"inventory", "--ports-file", dir.File("ports.txt"), "--csv", dir.File("out.csv")});
    EXPECT_EQ(o.code, EXIT_PARTIAL) << o.err;
    // The table: one line per instrument, the poor one read with requests sent again.
    std::size_t read = 0;
    for (std::size_t i = 0; i < kFleet; ++i)
    {
        // The comma belongs to the search text: without it "ГХ-1" would also match "ГХ-10" to
        // "ГХ-19".
        const std::string label = "ГХ-" + std::to_string(i + 1) + ",";
        const std::size_t at = o.out.find(label);
        ASSERT_NE(at, std::string::npos) << label << "\n" << o.out;
        // The row is cut from the label to the end of its line, so the checks below cannot be met
        // by another instrument's row.
        const std::string row = o.out.substr(at, o.out.find('\n', at) - at);
        EXPECT_NE(row.find(fleet.Members()[i].cpu), std::string::npos) << row;
        // "не прочитан" contains "прочитан", so this check alone would pass for a failed row; the
        // next one rules that out.
        EXPECT_NE(row.find("прочитан"), std::string::npos) << row;
        EXPECT_EQ(row.find("не прочитан"), std::string::npos) << row;
        // (A clean one may show a request sent again too, when the loaded machine made a reply late.)
        if (i == kPoor)
        {
            EXPECT_NE(row.find("повторено запросов"), std::string::npos) << row;
        }
        ++read;
    }
    EXPECT_EQ(read, kFleet);
    // The two failures, named at the end with their reasons.
    EXPECT_NE(o.err.find("Прочитаны не целиком (2 из 32)"), std::string::npos) << o.err;
    // The port number was picked by the kernel during the run, so the text is matched only up to
    // it.
    EXPECT_NE(o.err.find("ГХ-закрытый (tcp://127.0.0.1:"), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("подключение отклонено"), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("ГХ-снятый (/dev/kordex-no-such-port): Не удалось открыть порт"), std::string::npos) << o.err;

    // The CSV: every module of the 30, with the instrument in front.
    const std::vector<std::string> lines = TextLinesOf(ReadFile(dir.File("out.csv")));
    // One heading and 30 * 3 = 90 module lines. The two unreachable ports add no line.
    ASSERT_EQ(lines.size(), 1 + kFleet * 3);
    EXPECT_EQ(lines[0].rfind("Метка,Порт,Сер. номер ЦБ,Сер. номер,", 0), 0u) << lines[0];
    // Sets, because the order of the rows is not part of this check. With the line count above,
    // equal sets also mean that no module is listed twice: a repeat would leave fewer than 90
    // keys.
    std::set<std::string> got, want;
    for (std::size_t i = 1; i < lines.size(); ++i)
    {
        // "label",port,cpu,serial,...: the label holds a comma and comes quoted.
        const std::size_t afterLabel = lines[i].find("\",") + 2;
        // The label is cut off at its closing quote and comma first, since splitting the whole
        // line at commas would break inside it.
        std::istringstream fields(lines[i].substr(afterLabel));
        std::string port, cpu, serial;
        std::getline(fields, port, ',');
        std::getline(fields, cpu, ',');
        std::getline(fields, serial, ',');
        got.insert(cpu + "/" + serial);
    }
    for (std::size_t i = 0; i < kFleet; ++i)
        for (uint32_t serial : {0x010203u, 0x020304u, 0x030405u})
        {
            char key[32];
            // The CSV gives the central unit's serial in six digits and the module's without
            // leading zeros: index 2 gives "00a102/10403". The terminal table pads module serials,
            // as the 010303 in the census test shows.
            std::snprintf(key, sizeof key, "%06x/%x", 0xa100u + static_cast<unsigned>(i),
                          serial + (static_cast<unsigned>(i) << 8));
            want.insert(key);
        }
    EXPECT_EQ(got, want);
}

TEST(InventoryCli, RefusesABadPortsFileBeforeAnyPortIsOpened)
{
    const ScratchDir dir;
    const Listener first; // the first line's port: a connection to it would show
    // A good first line in front of the bad one. A tool that opened ports while still reading the
    // file would connect here before it met the error.
    const std::string ok = first.Url() + "  ГХ-1\n";
    struct Case
    {
        std::string text;
        std::string message; // after "FILE, строка N: " or alone
        int line;            // 0: the message names no line
    } cases[] = {
        {ok + "ГХ-3 COM4\n", "«ГХ-3» — не порт", 2},
        {ok + "\n# comment\ntcp://127.0.0.1:99999  ГХ-2\n", "«tcp://127.0.0.1:99999» — не порт", 4},
        {ok + "tcp://:4001\n", "не порт", 2},
        {ok + "/dev/ttyUSB0  a\n  " + first.Url() + "  again\n", "уже указан в строке 1", 3},
        {ok + "/dev/ttyUSB0 \xff\xfe\n", "не в кодировке UTF-8", 2},
        {"# nothing but comments\n\n", "в файле нет ни одного порта", 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        // Binary, so the bytes that are not UTF-8 reach the file as they are; trunc drops the text
        // of the case before.
        std::ofstream(dir.File("ports.txt"), std::ios::binary | std::ios::trunc) << c.text;
        const Outcome o = RunCli({"inventory", "--ports-file", dir.File("ports.txt")});
        EXPECT_EQ(o.code, 1);
        const std::string where =
            c.line ? dir.File("ports.txt") + ", строка " + std::to_string(c.line) + ": " : dir.File("ports.txt") + ": ";
        EXPECT_NE(o.err.find(where), std::string::npos) << o.err;
        EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
        // A refused file gives no partial table: standard output stays empty and the reason goes
        // to the error stream.
        EXPECT_TRUE(o.out.empty()) << o.out;
        EXPECT_FALSE(first.Connected()) << "a port was opened";
    }
    // A file that is not there, and bad calls.
    struct Call
    {
        // A whole command line, since most of these calls fail without a ports file. The --jobs
        // values 0 and 257 lie just outside the accepted range of 1 to 256.
        std::vector<std::string> args;
        std::string message;
    } calls[] = {
        {{"inventory", "--ports-file", dir.File("missing.txt")}, "missing.txt"},
        {{"inventory"}, "Укажите приборы"},
        {{"inventory", "--port", first.Url(), "--jobs", "0"}, "--jobs"},
        {{"inventory", "--port", first.Url(), "--jobs", "257"}, "--jobs"},
        {{"inventory", "--port", first.Url(), "--port", first.Url()}, "указан дважды"},
        {{"inventory", "--port", "ГХ-1"}, "не порт"},
        {{"inventory", "--port", first.Url(), "--firmwar"}, "Может быть, --firmware?"},
        {{"inventory", "--port", first.Url(), "--require-firmware", dir.File("missing.txt")}, "missing.txt"},
    };
    for (const Call& c : calls)
    {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const Outcome o = RunCli(c.args);
        EXPECT_EQ(o.code, 1);
        EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
        EXPECT_FALSE(first.Connected()) << "a port was opened";
    }
}

TEST(InventoryCli, PortsFileTakesPortsAndLabelsAsWritten)
{
    // A byte order mark, CR LF, tabs, comments after blanks, a label with '#' and commas in it.
    const std::string text = "\xEF\xBB\xBF# лаборатория 2\r\n"
                             "COM3\tГХ-3, лаборатория 2\r\n"
                             "\r\n"
                             "   # снят на ремонт\r\n"
                             "  tcp://[fd00::20]:4001   ГХ #7  \r\n"
                             "/dev/serial/by-id/usb-x\n"
                             "\\\\.\\COM12 ГХ-12";
    std::vector<InventoryPort> ports;
    std::wstring problem;
    // The port ends at the first blank or tab and the rest of the line, trimmed at both ends, is
    // the label. '#' starts a comment only as the first character that is not blank, so "ГХ #7"
    // stays whole. The byte order mark must go first, or the opening comment would not be seen as
    // one.
    ASSERT_TRUE(ParsePortsFile(text, "f", ports, problem)) << ToUtf8(problem);
    const std::vector<std::pair<std::string, std::string>> want = {
        {"COM3", "ГХ-3, лаборатория 2"},
        {"tcp://[fd00::20]:4001", "ГХ #7"},
        {"/dev/serial/by-id/usb-x", ""},
        {"\\\\.\\COM12", "ГХ-12"},
    };
    ASSERT_EQ(ports.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i)
    {
        EXPECT_EQ(ports[i].m_strPort, want[i].first);
        EXPECT_EQ(ports[i].m_strLabel, want[i].second);
    }
    EXPECT_EQ(ports[1].m_strFrom, "f, строка 5");
}

TEST(InventoryCli, FirmwareMinimumsFileIsCheckedLineByLine)
{
    struct Case
    {
        std::string text;
        bool ok;
        std::string message;
    } cases[] = {
        {"# minimums\n\nИМТ = 1.05\nГН=2.10\nИВН РИД = 10.ff\n", true, ""},
        {"ИМТ 1.05\n", false, "f, строка 1: ожидается «ВИД = ВЕРСИЯ»"},
        {"ИМТ = 1.05\nIMT = 1.05\n", false, "f, строка 2: неизвестный вид модуля «IMT»"},
        {"ИМТ = 1.5\n", false, "f, строка 1: «1.5» — не версия"},
        {"ИМТ = v1.05\n", false, "«v1.05» — не версия"},
        {"ИМТ = 1.05\nИМТ = 1.06\n", false, "f, строка 2: вид «ИМТ» уже указан"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        std::vector<FirmwareMinimum> out;
        std::wstring problem;
        // The cases fix the form of a line: blanks around '=' may be left out, a kind may contain
        // a blank, and the version needs two digits after the dot, so "1.5" is refused. "IMT" in
        // Latin letters is not the Cyrillic "ИМТ".
        EXPECT_EQ(ParseFirmwareMinimums(c.text, "f", out, problem), c.ok) << ToUtf8(problem);
        EXPECT_NE(ToUtf8(problem).find(c.message), std::string::npos) << ToUtf8(problem);
        if (c.ok)
        {
            ASSERT_EQ(out.size(), 3u);
            EXPECT_EQ(out[1].m_strKind, L"ГН");
            // The digits are read as hex, with the part after the dot as the low byte: "2.10" is
            // 0x210 and "10.ff" is 0x10ff. Versions packed this way compare as plain numbers.
            EXPECT_EQ(out[1].m_nFirmware, 0x210u);
            EXPECT_EQ(out[2].m_strKind, L"ИВН РИД");
            EXPECT_EQ(out[2].m_nFirmware, 0x10ffu);
        }
    }
}

TEST(InventoryCli, CensusListsExactlyTheModulesBelowTheMinimums)
{
    // Three instruments: firmware of the detector (ИМТ), the second detector (ДТП) and the carrier
    // gas controller (ГН) per instrument.
    const ScratchDir dir;
    std::filesystem::create_directory(dir.File("fleet"));
    // The three words are in the order ИМТ, ДТП, ГН. Instrument A sits exactly on two of the
    // minimums, 1.05 and 2.03, and must not be listed: only a lower version counts as below.
    WriteInstrument(dir.File("fleet/a.json"), 0xa001, 0x000, {0x105, 0x203, 0x110});
    WriteInstrument(dir.File("fleet/b.json"), 0xa002, 0x100, {0x104, 0x203, 0x110});
    WriteInstrument(dir.File("fleet/c.json"), 0xa003, 0x200, {0x106, 0x201, 0x0ff});
    FleetProcess fleet(dir.File("fleet"), 3);
    ASSERT_EQ(fleet.Members().size(), 3u);
    std::ofstream(dir.File("ports.txt")) << fleet.Members()[0].pty << " A\n"
                                         << fleet.Members()[1].tcp << " B\n"
                                         << fleet.Members()[2].pty << " C\n";
    // Below: B's ИМТ 1.04, C's ДТП 2.01 and C's ГН 0.ff; no КРАН2 in the fleet.
    std::ofstream(dir.File("min.txt")) << "# update list\nИМТ = 1.05\nДТП = 2.03\nГН = 1.00\nКРАН2 = 9.00\n";

    // An empty records folder is named, so the check further down that changed_since_service is
    // absent does not depend on records found elsewhere.
    std::filesystem::create_directory(dir.File("no-records"));
    const Outcome json = RunCli({"inventory", "--ports-file", dir.File("ports.txt"), "--require-firmware",
                                 dir.File("min.txt"), "--firmware", "--json", "--records", dir.File("no-records")});
    ASSERT_EQ(json.code, 0) << json.err;
    const nlohmann::json doc = nlohmann::json::parse(json.out);
    // A set of tuples compares the list whatever its order, and both a missing module and an extra
    // one make it differ.
    std::set<std::tuple<std::string, std::string, unsigned, std::string>> below;
    for (const auto& b : doc["below_minimum"])
        below.insert({b["label"], b["kind"], b["serial"].get<unsigned>(), b["version"]});
    const std::set<std::tuple<std::string, std::string, unsigned, std::string>> want = {
        {"B", "ИМТ", 0x010303, "1.04"},
        {"C", "ДТП", 0x020504, "2.01"},
        {"C", "ГН", 0x030605, "0.ff"},
    };
    EXPECT_EQ(below, want);
    // The census: each kind's versions, on how many instruments and which.
    std::map<std::string, std::vector<std::string>> census;
    // The key is kind and version, the value the labels of the instruments that have it. The map
    // ignores the order of the census entries, but the labels inside one entry are compared in
    // order, A before B.
    for (const auto& v : doc["firmware"])
        census[v["kind"].get<std::string>() + " " + v["version"].get<std::string>()] =
            v["instruments"].get<std::vector<std::string>>();
    const std::map<std::string, std::vector<std::string>> wantCensus = {
        {"ИМТ 1.04", {"B"}},      {"ИМТ 1.05", {"A"}}, {"ИМТ 1.06", {"C"}}, {"ДТП 2.01", {"C"}},
        {"ДТП 2.03", {"A", "B"}}, {"ГН 0.ff", {"C"}},  {"ГН 1.10", {"A", "B"}},
    };
    EXPECT_EQ(census, wantCensus);
    ASSERT_EQ(doc["instruments"].size(), 3u);
    EXPECT_EQ(doc["instruments"][1]["port"], fleet.Members()[1].tcp);
    EXPECT_EQ(doc["instruments"][1]["status"], "read");
    EXPECT_TRUE(doc["instruments"][1]["link"].contains("health"));
    EXPECT_FALSE(doc["instruments"][1].contains("changed_since_service")) << "no service record of it";

    // The same on the terminal: the update list has the three modules and no other.
    const Outcome text = RunCli({"inventory", "--ports-file", dir.File("ports.txt"), "--require-firmware",
                                 dir.File("min.txt"), "--firmware"});
    ASSERT_EQ(text.code, 0) << text.err;
    const std::size_t list = text.out.find("Ниже минимальных версий (3):");
    ASSERT_NE(list, std::string::npos) << text.out;
    // Taken from the heading to the end of the output, so the count of five also takes in anything
    // printed after the list.
    const std::vector<std::string> rows = TextLinesOf(text.out.substr(list));
    ASSERT_EQ(rows.size(), 5u) << text.out; // the heading line, the column line, three modules
    EXPECT_NE(rows[2].find("010303"), std::string::npos) << rows[2];
    EXPECT_NE(rows[2].find("1.04"), std::string::npos) << rows[2];
    // The census line of ДТП 2.03: two modules on two instruments, A and B.
    const std::size_t at = text.out.find("\nДТП  2.03 ");
    // The newline in the search text ties the match to the start of a line, so the same words
    // inside another line do not count. It is also why the line is cut from at + 1.
    ASSERT_NE(at, std::string::npos) << text.out;
    const std::string line = text.out.substr(at + 1, text.out.find('\n', at + 1) - at - 1);
    // "A; B" is four ASCII characters, so the last four bytes can be compared although the rest of
    // the line is UTF-8 with longer characters.
    EXPECT_EQ(line.substr(line.size() - 4), "A; B") << line;
    EXPECT_NE(line.find(" 2  "), std::string::npos) << line;
}

TEST(InventoryCli, SaysWhetherEachStackChangedSinceItsLastServiceRecord)
{
    // A's last record is a write of the detector to 05; B has no record. Then A's detector is moved
    // again by a write recorded elsewhere: the first folder's record no longer holds.
    const ScratchDir dir;
    std::filesystem::create_directory(dir.File("fleet"));
    WriteInstrument(dir.File("fleet/a.json"), 0xa011, 0x000, {0x105, 0x203, 0x110});
    WriteInstrument(dir.File("fleet/b.json"), 0xa012, 0x100, {0x105, 0x203, 0x110});
    FleetProcess fleet(dir.File("fleet"), 2);
    ASSERT_EQ(fleet.Members().size(), 2u);
    const std::string a = fleet.Members()[0].pty, b = fleet.Members()[1].pty;
    const std::string records = dir.File("records");
    // a.json was written with shift 0, so its detector still has the template's serial 010203. The
    // tool runs inside dir, so that whatever it leaves in the current folder lands there.
    const Outcome w = RunCli({"write", "--set", "010203=05", "--port", a, "--records", records}, dir.Path());
    ASSERT_EQ(w.code, 0) << w.err;

    // Runs the inventory over both instruments with the first records folder and returns A's
    // changed_since_service as JSON text. A missing key comes back as "null", so it cannot be
    // taken for "false". B is checked on each call as well.
    auto changed = [&](const char* when) {
        const Outcome o = RunCli({"inventory", "--port", a, "--port", b, "--json", "--records", records});
        EXPECT_EQ(o.code, 0) << when << o.err;
        const nlohmann::json doc = nlohmann::json::parse(o.out);
        EXPECT_FALSE(doc["instruments"][1].contains("changed_since_service")) << when << ": B has no record";
        return doc["instruments"][0].value("changed_since_service", nlohmann::json()).dump();
    };
    EXPECT_EQ(changed("after the recorded write"), "false");
    const Outcome table = RunCli({"inventory", "--port", a, "--port", b, "--records", records});
    EXPECT_NE(table.out.find("С последнего обслуживания"), std::string::npos) << table.out;
    EXPECT_NE(table.out.find("без изменений"), std::string::npos) << table.out;

    // This write is recorded in another folder. The first folder's last record still says 05 while
    // the instrument now holds 06, and that difference is what the next inventory has to report.
    const Outcome again =
        RunCli({"write", "--set", "010203=06", "--port", a, "--records", dir.File("elsewhere")}, dir.Path());
    ASSERT_EQ(again.code, 0) << again.err;
    EXPECT_EQ(changed("after a write the folder did not record"), "true");
}

TEST(InventoryCli, CtrlCStopsEveryLinkAndPrintsWhatWasRead)
{
    // Four slow instruments (a full stack of 16 modules, about a second each), read one at a time.
    const ScratchDir dir;
    std::filesystem::create_directory(dir.File("fleet"));
    for (int i = 0; i < 4; ++i)
        std::filesystem::copy_file(std::string(KORDEX_SIM_INSTRUMENTS_DIR) + "/full-stack.json",
                                   dir.File("fleet/" + std::to_string(i) + ".json"));
    FleetProcess fleet(dir.File("fleet"), 4);
    ASSERT_EQ(fleet.Members().size(), 4u);
    std::string ports;
    for (const auto& m : fleet.Members())
        ports += m.pty + "\n";
    std::ofstream(dir.File("ports.txt")) << ports;

    // One job at a time keeps the last instrument from being started before the signal; with four
    // jobs all of them would be in progress.
    CliProcess cli({"inventory", "--ports-file", dir.File("ports.txt"), "--jobs", "1", "--json", "--csv",
                    dir.File("out.csv")});
    // Long enough for about one instrument to be read and the next begun. The exact number is not
    // assumed: the checks below count what was read whole.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    ::kill(cli.Pid(), SIGINT);
    const auto stopped = std::chrono::steady_clock::now();
    const Outcome o = cli.Finish();
    EXPECT_LT(std::chrono::steady_clock::now() - stopped, std::chrono::seconds(3)) << "the links end promptly";
    // 128 + 2, the usual exit code of a program ended by SIGINT.
    EXPECT_EQ(o.code, 130) << o.err;
    EXPECT_NE(o.err.find("Остановлено (Ctrl+C): список неполный"), std::string::npos) << o.err;
    const nlohmann::json doc = nlohmann::json::parse(o.out);
    EXPECT_EQ(doc["complete"], false);
    // An interrupted run still prints valid JSON with an entry for each port of the file, also for
    // those it did not get to.
    ASSERT_EQ(doc["instruments"].size(), 4u);
    std::size_t whole = 0;
    for (const auto& inst : doc["instruments"])
    {
        const std::string status = inst["status"];
        EXPECT_TRUE(status == "read" || status == "stopped" || status == "not_read") << status;
        if (status == "read")
        {
            ++whole;
            // An instrument that was cut off in the middle must not be reported as "read": that
            // status requires all 16 modules. The CSV check at the end rests on this, with 1 + 16
            // * whole lines.
            EXPECT_EQ(inst["modules"].size(), 16u);
        }
    }
    EXPECT_EQ(doc["instruments"][3]["status"], "not_read") << "nothing started after the stop";
    EXPECT_EQ(doc["instruments_read"], whole);
    // The CSV holds what was read whole, and nothing else.
    EXPECT_EQ(TextLinesOf(ReadFile(dir.File("out.csv"))).size(), 1 + 16 * whole);
}

TEST(InventoryCli, ProgressTextCountsReadAndFailed)
{
    // The arguments are read, total, failed: the total stands in the middle, as in the text.
    EXPECT_EQ(ToUtf8(InventoryProgressText(12, 40, 1)), "прочитано 12 из 40, ошибок 1");
    EXPECT_EQ(ToUtf8(InventoryProgressText(0, 3, 0)), "прочитано 0 из 3, ошибок 0");
}

TEST(InventoryCli, ReadsItsCallAsEveryCommandDoes)
{
    InventoryOptions spaced, joined;
    std::wstring problem;
    ASSERT_TRUE(ParseInventoryCommandLine({"inventory", "--port", "COM3", "--port", "tcp://lab:4001", "--jobs", "4",
                                           "--csv", "f.csv", "--force", "--records", "r"},
                                          spaced, problem))
        << ToUtf8(problem);
    // The same call with '=' in place of a blank, and with the command after the first option
    // instead of in front.
    ASSERT_TRUE(ParseInventoryCommandLine({"--port=COM3", "inventory", "--port=tcp://lab:4001", "--jobs=4",
                                           "--csv=f.csv", "--force", "--records=r"},
                                          joined, problem))
        << ToUtf8(problem);
    for (const InventoryOptions* o : {&spaced, &joined})
    {
        EXPECT_EQ(o->ports, (std::vector<std::string>{"COM3", "tcp://lab:4001"}));
        EXPECT_EQ(o->Jobs(), 4u);
        EXPECT_EQ(o->csvFile, "f.csv");
        EXPECT_TRUE(o->force);
        EXPECT_EQ(o->records, "r");
        // Flags that were not given stay off in both spellings.
        EXPECT_FALSE(o->json || o->firmware || o->help);
    }

    struct Case
    {
        std::vector<std::string> args;
        const char* problem;
    } cases[] = {
        {{"inventory", "--port", "COM3", "--firmwar"}, "Неизвестный параметр: --firmwar. Может быть, --firmware?"},
        {{"inventory", "--port", "COM3", "--demo"}, "--demo не действует с командой inventory."},
        {{"inventory", "--port", "COM3", "--json=1"}, "--json не принимает значения."},
        {{"inventory", "--port"}, "После --port нужно имя порта."},
        {{"inventory", "--port", "--json"}, "После --port нужно имя порта."},
        {{"inventory", "--ports-file="}, "После --ports-file нужен файл."},
        {{"inventory", "--port", "COM3", "--jobs"}, "После --jobs нужно число от 1 до 256."},
        {{"inventory", "--port", "COM3", "--csv", "a", "--csv", "b"}, "--csv указан дважды."},
        {{"inventory", "--port", "COM3", "extra"}, "Лишний аргумент: extra."},
        {{"inventory", "--port", "COM3", "--force"}, "--force действует только вместе с --csv ФАЙЛ."},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        // New options for each case, so that nothing parsed before can influence the next one.
        // problem is shared and compared whole, so each refusal has to replace the text left by
        // the one before.
        InventoryOptions o;
        EXPECT_FALSE(ParseInventoryCommandLine(c.args, o, problem));
        EXPECT_EQ(ToUtf8(problem), c.problem);
    }
    // The command is found past the other commands' options and their values.
    EXPECT_TRUE(IsInventoryCall({"--records", "r", "inventory"}));
    // "x" is the value of -o and is passed over. In the next line "inventory" is itself the value
    // of --port, so the command of that call is read.
    EXPECT_TRUE(IsInventoryCall({"-o", "x", "inventory"}));
    EXPECT_FALSE(IsInventoryCall({"--port", "inventory", "read"}));
}

TEST(InventoryCli, HelpDescribesExactlyTheOptionsTheParserKnows)
{
    std::vector<std::string> described;
    std::istringstream lines(InventoryHelpText());
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("  --", 0) == 0 || line.rfind("  -h, --", 0) == 0)
        {
            // The name runs from "--" to the first blank or '=': a line "  --jobs N" gives
            // "--jobs", and the line that starts with "-h" gives its long name only.
            const std::size_t at = line.find("--");
            described.push_back(line.substr(at, line.find_first_of(" =", at) - at));
        }
    std::vector<std::string> known = InventoryOptionNames();
    // Both lists are sorted because the help may describe the options in another order than the
    // parser names them. Repeats are kept, so an option described twice fails too.
    std::sort(described.begin(), described.end());
    std::sort(known.begin(), known.end());
    EXPECT_EQ(described, known);
}

TEST(InventoryCli, OnePortInTwoSpellingsIsARepeat)
{
    // A device and a symbolic link to it (a pseudo-terminal, as an adapter's /dev/serial/by-id link).
    const ScratchDir dir;
    // The slave device exists only while the master is open, so the descriptor is kept to the end
    // of the test. O_NOCTTY keeps it from becoming the test's controlling terminal.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    // ptsname returns a buffer of its own that a later call may overwrite, so the name is copied
    // at once.
    const std::string device = ::ptsname(master);
    const std::string link = dir.File("by-id-link");
    std::filesystem::create_symlink(device, link);

    struct Case
    {
        std::string file;
        std::string problem;
    } cases[] = {
        {"COM3 a\n\\\\.\\COM3 b\n", "f, строка 2: порт \\\\.\\COM3 — тот же, что COM3 в строке 1."},
        {device + " a\n# b\n" + link + " c\n", "f, строка 3: порт " + link + " — тот же, что " + device + " в строке 1."},
        {device + "\n" + device + "\n", "f, строка 2: порт " + device + " уже указан в строке 1."},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.file);
        std::vector<InventoryPort> ports;
        std::wstring problem;
        // The two messages differ: the same text twice is "already given", while two spellings of
        // one device are "the same as". The second needs the link resolved, and "\\.\COM3"
        // recognised as COM3.
        EXPECT_FALSE(ParsePortsFile(c.file, "f", ports, problem));
        EXPECT_EQ(ToUtf8(problem), c.problem);
    }
    std::vector<InventoryPort> fromFile, all;
    std::wstring problem;
    ASSERT_TRUE(ParsePortsFile(link + " ГХ-1\n", "f", fromFile, problem)) << ToUtf8(problem);
    EXPECT_FALSE(JoinInventoryPorts({"COM3", "\\\\.\\COM3"}, {}, all, problem));
    EXPECT_EQ(ToUtf8(problem), "--port COM3 и --port \\\\.\\COM3 — один и тот же порт.");
    // The repeat is found across both sources, and the message puts the file line first and then
    // the --port it collides with.
    EXPECT_FALSE(JoinInventoryPorts({device}, fromFile, all, problem));
    EXPECT_EQ(ToUtf8(problem), "f, строка 1: порт " + link + " — тот же, что --port " + device + ".");
    EXPECT_TRUE(JoinInventoryPorts({"COM3", "COM4", "tcp://lab:4001"}, fromFile, all, problem)) << ToUtf8(problem);
    // Three ports from the command line and one from the file. The vector was also passed to the
    // two refused calls above, so 4 shows that nothing of theirs stayed in it.
    EXPECT_EQ(all.size(), 4u);

    // The tool refuses the call before it opens either: no row blames "another program".
    const Outcome o = RunCli({"inventory", "--port", device, "--port", link});
    EXPECT_EQ(o.code, 1) << o.err;
    EXPECT_NE(o.err.find("--port " + device + " и --port " + link + " — один и тот же порт."), std::string::npos)
        << o.err;
    // Opening both names would have made the second one find the device busy; the absence of that
    // message shows that the repeat was caught earlier.
    EXPECT_EQ(o.err.find("другой программой"), std::string::npos) << o.err;
    EXPECT_TRUE(o.out.empty()) << o.out;
    ::close(master);
}

TEST(InventoryCli, TableShowsAControlCharacterInALabelAsABlank)
{
    std::vector<InventoryResult> results(2);
    // The tab and the escape character each become one blank, and the rest of the sequence stays
    // as ordinary text: the label is shown as "ГХ 3 [2J".
    results[0].m_port = {"COM3", "ГХ\t3\x1b[2J", "f, строка 1"};
    results[0].m_nStatus = InventoryStatus::Failed;
    results[0].m_strReason = L"нет ответа";
    results[1].m_port = {"COM4", "ГХ-4", "f, строка 2"};
    results[1].m_nStatus = InventoryStatus::Failed;
    results[1].m_strReason = L"нет ответа";
    for (const std::string& text : {FormatInventoryTable(results), FormatInventoryFailures(results)})
    {
        SCOPED_TRACE(text);
        EXPECT_EQ(text.find_first_of("\t\x1b"), std::string::npos);
        EXPECT_NE(text.find("ГХ 3 [2J"), std::string::npos);
    }
    // The columns still line up: the port begins at the same column on every line.
    const std::vector<std::string> lines = TextLinesOf(FormatInventoryTable(results));
    ASSERT_EQ(lines.size(), 3u);
    // Columns are compared in wide characters: in UTF-8 a Cyrillic letter takes two bytes, so byte
    // offsets would differ between lines that look aligned.
    const std::wstring heading = FromUtf8(lines[0]);
    for (std::size_t i = 1; i < lines.size(); ++i)
        EXPECT_EQ(FromUtf8(lines[i]).find(L"COM"), heading.find(L"Порт")) << lines[i];
}

TEST(InventoryCli, CsvFileIsNeverReplacedUnaskedAndItsRefusalsSayWhy)
{
    const ScratchDir dir;
    const Listener listener; // a port that would show a connection
    // The file has content that can be recognised, so a refusal that had already truncated it
    // would show when it is read back after the cases.
    const std::string existing = dir.File("old.csv");
    std::ofstream(existing) << "kept";
    const std::string missing = dir.File("no-such-folder/out.csv");
    struct Case
    {
        std::string csv;
        std::string says;
    } cases[] = {
        {existing, "Файл " + existing + " уже есть: CSV не пишется поверх файла (--force — заменить его)."},
        {missing, "Не удалось создать файл " + missing + ". (" + std::strerror(ENOENT) + ")"},
        {dir.Path(), "Файл " + dir.Path() + " уже есть"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.csv);
        // The CSV path has to be checked before the port is opened, so that a long reading is not
        // lost to a file that cannot be written. A folder in the file's place is refused like an
        // existing file.
        const Outcome o = RunCli({"inventory", "--port", listener.Url(), "--csv", c.csv});
        EXPECT_EQ(o.code, 1) << o.err;
        EXPECT_NE(o.err.find(c.says), std::string::npos) << o.err;
        EXPECT_FALSE(listener.Connected()) << "a port was opened";
    }
    EXPECT_EQ(ReadFile(existing), "kept");
    // --force permits replacing a file, not creating the folder it should be in.
    const Outcome missingForced = RunCli({"inventory", "--port", listener.Url(), "--csv", missing, "--force"});
    EXPECT_EQ(missingForced.code, 1);
    EXPECT_NE(missingForced.err.find("Не удалось создать файл " + missing + ". (" + std::strerror(ENOENT) + ")"),
              std::string::npos)
        << missingForced.err;

    // With --force the file is replaced: by the heading alone, as no instrument answers there.
    const Outcome forced = RunCli({"inventory", "--port", RefusingUrl(), "--csv", existing, "--force"});
    EXPECT_EQ(forced.code, EXIT_PARTIAL) << forced.err;
    const std::vector<std::string> lines = TextLinesOf(ReadFile(existing));
    // The old content is gone although no instrument was read: the file holds the heading and no
    // module line.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("Метка,Порт,Сер. номер ЦБ,", 0), 0u) << lines[0];
}
