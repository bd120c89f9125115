/*
 * Turns port names from options and a list file into one list without duplicates, reads firmware
 * minimums from a similar file, and reads the listed instruments on several threads. Both file
 * parsers share one line splitter and stop at the first bad line with a message naming the file
 * and the line. Ports are compared by a key and not by spelling, first within the file and then
 * against the options. ReadInventory hands the ports out to its workers; each reading has a
 * session of its own and ends as a result with a status and, unless it was read whole, a reason.
 * NoteSinceLastService works on the finished results.
 */
#include "cli/InventoryFleet.h"

#include "catalogue/Catalogue.h"
#include "cli/Ports.h"
#include "link/NetPort.h"
#include "link/PortNames.h"
#include "platform/TextFormat.h"
#include "policy/LinkSession.h"
#include "res/StringIds.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <thread>

namespace
{
std::string Trim(const std::string& s)
{
    const std::size_t first = s.find_first_not_of(" \t");
    if (first == std::string::npos)
        return std::string();
    // For "  COM3 " the first kept character is at 2 and the last at 5, so four characters are
    // taken. The second search always finds something, since the first one did.
    return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

// A line of a list file that says something: its number and its text, trimmed.
struct EntryLine
{
    // Counted from 1 over all lines, the skipped ones included, so that it matches what an editor
    // shows.
    uint64_t number;
    std::string text;
};

// The lines of a list file that say something (blank lines and "#" comments left out): a UTF-8
// byte order mark dropped, CR LF taken as LF. False, with the problem, at a line that is no UTF-8.
bool EntryLines(const std::string& text, const std::wstring& file, std::vector<EntryLine>& entries,
                std::wstring& problem)
{
    entries.clear();
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test. A mark left in place would become part of the first port or kind name.
    const std::string body = text.rfind("\xEF\xBB\xBF", 0) == 0 ? text.substr(3) : text;
    uint64_t number = 0;
    // A last line without a line feed ends at the end of the text. One with it adds no empty line,
    // because `start` then equals the size and the loop ends.
    for (std::size_t start = 0; start < body.size();)
    {
        std::size_t end = body.find('\n', start);
        if (end == std::string::npos)
            end = body.size();
        std::string line = body.substr(start, end - start);
        start = end + 1;
        ++number;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // Comes before the test for "#", so a comment in another encoding refuses the file too.
        if (!IsUtf8(line))
        {
            problem = FormatTextId(IDS_INV_NOT_UTF8, file, number);
            return false;
        }
        line = Trim(line);
        if (!line.empty() && line[0] != '#')
            entries.push_back({number, std::move(line)});
    }
    return true;
}

// Why a reply is missing: none came, or what came was damaged.
std::wstring NoReplyText(bool damaged)
{
    return LoadText(damaged ? IDS_INV_DAMAGED_REPLY : IDS_INV_NO_REPLY);
}
} // namespace

// Judges the form alone; whether such a port exists shows when it is opened.
bool IsInventoryPortName(const std::string& port)
{
    if (ComPortNumber(port) > 0)
        return true;
    // A network name is decided here for good: one whose host or number does not parse is refused
    // and not tried as a device path.
    if (IsNetPortName(port))
    {
        std::string host;
        uint16_t number = 0;
        return ParseNetPortName(port, host, number);
    }
    // A device path needs something after the slash, so "/" alone is refused.
    return port.size() > 1 && (port[0] == '/' || port.rfind("\\\\.\\", 0) == 0);
}

// The key under which two spellings of one port meet. COM ports are keyed by their number and
// device paths through DevicePortKey, while network names are compared as written.
std::string SamePortKey(const std::string& port)
{
    if (IsNetPortName(port))
        return port;
    if (const int n = ComPortNumber(port); n > 0)
        return ComPortKey(n);
    return DevicePortKey(port);
}

// On failure `out` may already hold the ports of the lines before the bad one, so it is to be used
// only after true.
bool ParsePortsFile(const std::string& text, const std::string& name, std::vector<InventoryPort>& out,
                    std::wstring& problem)
{
    out.clear();
    const std::wstring file = FromUtf8(name);
    std::vector<EntryLine> entries;
    if (!EntryLines(text, file, entries, problem))
        return false;
    struct Seen
    {
        std::string port;
        std::size_t line;
    };
    std::map<std::string, Seen> seen; // by SamePortKey
    for (const EntryLine& entry : entries)
    {
        const uint64_t number = entry.number;
        const std::string& line = entry.text;
        // The first blank ends the port, and the rest of the line is the label with its own blanks
        // kept. "COM3  GC, lab 2" gives "COM3" and "GC, lab 2"; without a blank the whole line is
        // the port.
        const std::size_t blank = line.find_first_of(" \t");
        const std::string port = line.substr(0, blank);
        const std::string label = blank == std::string::npos ? std::string() : Trim(line.substr(blank));
        if (!IsInventoryPortName(port))
        {
            problem = FormatTextId(IDS_INV_NOT_A_PORT_LINE, file, number, FromUtf8(port));
            return false;
        }
        const std::string key = SamePortKey(port);
        if (const auto it = seen.find(key); it != seen.end())
        {
            const Seen& first = it->second;
            // When the spellings differ the message shows both, since the user would not otherwise
            // see why two unlike names count as a repeat.
            problem = first.port == port
                          ? FormatTextId(IDS_INV_PORT_REPEATED, file, number, FromUtf8(port),
                                         static_cast<uint64_t>(first.line))
                          : FormatTextId(IDS_INV_PORT_REPEATED_AS, file, number, FromUtf8(port),
                                         FromUtf8(first.port), static_cast<uint64_t>(first.line));
            return false;
        }
        seen[key] = {port, static_cast<std::size_t>(number)};
        // The third field records the file and line, which JoinInventoryPorts quotes if the port
        // turns out to be given by --port too.
        out.push_back({port, label, ToUtf8(FormatTextId(IDS_INV_LINE, file, number))});
    }
    // A file of blank lines and comments is refused, as it would otherwise pass for a list while
    // naming no instrument.
    if (out.empty())
    {
        problem = FormatTextId(IDS_INV_NO_PORT_IN_FILE, file);
        return false;
    }
    return true;
}

bool JoinInventoryPorts(const std::vector<std::string>& options, const std::vector<InventoryPort>& fromFile,
                        std::vector<InventoryPort>& out, std::wstring& problem)
{
    out.clear();
    // keys[i] is the key of out[i]. The lookup below relies on it, so the two lists must grow
    // together.
    std::vector<std::string> keys;
    // The earlier port of the same key, or null.
    const auto earlier = [&](const std::string& port) -> const InventoryPort* {
        const auto at = std::find(keys.begin(), keys.end(), SamePortKey(port));
        // Points into `out` and is good until the next push_back; both callers use it at once and
        // return.
        return at == keys.end() ? nullptr : &out[static_cast<std::size_t>(at - keys.begin())];
    };
    for (const std::string& p : options)
    {
        if (const InventoryPort* e = earlier(p))
        {
            problem = e->m_strPort == p ? FormatTextId(IDS_INV_OPTION_PORT_TWICE, FromUtf8(p))
                                        : FormatTextId(IDS_INV_OPTION_PORT_TWICE_AS, FromUtf8(e->m_strPort), FromUtf8(p));
            return false;
        }
        keys.push_back(SamePortKey(p));
        out.push_back({p, "", "--port"});
    }
    for (const InventoryPort& f : fromFile)
    {
        if (const InventoryPort* e = earlier(f.m_strPort))
        {
            // The file was checked on its own: the earlier one is a --port.
            problem = e->m_strPort == f.m_strPort
                          ? FormatTextId(IDS_INV_FILE_PORT_IN_OPTION, FromUtf8(f.m_strFrom), FromUtf8(f.m_strPort))
                          : FormatTextId(IDS_INV_FILE_PORT_IN_OPTION_AS, FromUtf8(f.m_strFrom), FromUtf8(f.m_strPort),
                                         FromUtf8(e->m_strPort));
            return false;
        }
        keys.push_back(SamePortKey(f.m_strPort));
        out.push_back(f);
    }
    return true;
}

// Both parts are hexadecimal, and the major one goes above the low byte: "2.10" gives 0x210 and
// "1.05" gives 0x105. `word` is left alone on failure.
bool ParseFirmwareVersion(const std::string& text, uint32_t& word)
{
    const std::size_t dot = text.find('.');
    // `dot` is also the number of major digits. Six of them fill 24 bits, so the shift by 8 still
    // fits in 32. The minor part must have exactly two digits: "2.1" is refused, not guessed to be
    // 2.01 or 2.10.
    if (dot == std::string::npos || dot == 0 || dot > 6 || text.size() - dot - 1 != 2)
        return false;
    const std::string major = text.substr(0, dot), minor = text.substr(dot + 1);
    const char* hex = "0123456789abcdefABCDEF";
    // Needed before std::stoul, which would accept a sign or stop quietly at a foreign character.
    // It also refuses a second dot, as in "1..5".
    if (major.find_first_not_of(hex) != std::string::npos || minor.find_first_not_of(hex) != std::string::npos)
        return false;
    word = static_cast<uint32_t>(std::stoul(major, nullptr, 16) << 8 | std::stoul(minor, nullptr, 16));
    return true;
}

// Unlike the ports file, a file without entries is accepted and gives an empty list.
bool ParseFirmwareMinimums(const std::string& text, const std::string& name, std::vector<FirmwareMinimum>& out,
                           std::wstring& problem)
{
    out.clear();
    const std::wstring file = FromUtf8(name);
    const std::vector<std::wstring> kinds = ModuleKindNames();
    std::vector<EntryLine> entries;
    if (!EntryLines(text, file, entries, problem))
        return false;
    for (const EntryLine& entry : entries)
    {
        const uint64_t number = entry.number;
        const std::string& line = entry.text;
        const std::size_t eq = line.find('=');
        if (eq == std::string::npos)
        {
            problem = FormatTextId(IDS_INV_MINIMUM_FORM, file, number);
            return false;
        }
        const std::wstring kind = FromUtf8(Trim(line.substr(0, eq)));
        const std::string version = Trim(line.substr(eq + 1));
        // The kind must match a catalogue name exactly, letter case included. The message lists
        // the known names, so that a misspelt kind is refused here and does not become a minimum
        // that matches no module.
        if (std::find(kinds.begin(), kinds.end(), kind) == kinds.end())
        {
            std::wstring known;
            for (const std::wstring& k : kinds)
                known += (known.empty() ? L"" : L", ") + k;
            problem = FormatTextId(IDS_INV_UNKNOWN_KIND, file, number, kind, known);
            return false;
        }
        FirmwareMinimum m;
        m.m_strKind = kind;
        if (!ParseFirmwareVersion(version, m.m_nFirmware))
        {
            problem = FormatTextId(IDS_INV_NOT_A_VERSION, file, number, FromUtf8(version));
            return false;
        }
        // A second minimum for a kind is refused even when the version is the same, so no rule is
        // needed for which one wins.
        for (const FirmwareMinimum& earlier : out)
            if (earlier.m_strKind == kind)
            {
                problem = FormatTextId(IDS_INV_KIND_REPEATED, file, number, kind);
                return false;
            }
        out.push_back(m);
    }
    return true;
}

void NoteSinceLastService(std::vector<InventoryResult>& results, const std::vector<StoredRecord>& records)
{
    for (InventoryResult& r : results)
    {
        // A stack read in part would differ from its record by the modules that were not reached,
        // and so look changed.
        if (!r.Whole())
            continue;
        const SinceLastRecord since =
            CompareWithLastRecord(records, r.m_nCpuSerial, RecordStackOf(r.m_stackTable, r.m_modules));
        // Without a record the field stays as it was, which keeps "nothing to compare with" apart
        // from "unchanged".
        if (since.m_bFound)
            r.m_changedSinceService = since.Changed();
    }
}

InventoryResult ReadInventoryInstrument(const InventoryPort& port, uint32_t retries,
                                        const std::function<bool()>& stopped)
{
    InventoryResult r;
    r.m_port = port;
    CLinkSession session;
    session.SetRetries(retries);
    // Lets the session see a stop while it is reading, not just between instruments.
    session.m_stopRequested = stopped;
    const SessionResult s = session.Connect(port.m_strPort);
    const bool damaged = session.LastRunSawDamage();
    // No instrument was reached, so there is nothing to copy from the engine and the reason is
    // about the port.
    if (s == SessionResult::PortOpenFailed)
    {
        r.m_nStatus = InventoryStatus::Failed;
        r.m_strReason = session.PortFailureMessage(port.m_strPort);
        return r;
    }
    r.m_modules = session.LabelledModules();
    // Copied out while the session exists, since the result outlives it. This is done for every
    // outcome past the opening of the port, so a failed or stopped reading keeps the modules it
    // got.
    session.WithEngine([&r](CStackEngine& e) {
        r.m_nCpuSerial = e.m_nCpuSerial;
        r.m_nState = e.m_nState;
        std::copy(std::begin(e.m_stackTable), std::end(e.m_stackTable), r.m_stackTable);
    });
    session.Disconnect();
    r.m_counters = session.Counters();
    // An entry whose identity never came is no module read.
    r.m_modules.erase(std::remove_if(r.m_modules.begin(), r.m_modules.end(),
                                     [](const ModuleEntry& m) { return m.m_nIdentity == 0; }),
                      r.m_modules.end());
    switch (s)
    {
    case SessionResult::Ok:
        r.m_nStatus = InventoryStatus::Read;
        break;
    case SessionResult::Incomplete:
        r.m_nStatus = InventoryStatus::Incomplete;
        // Relies on the removal above: entries without an identity are gone, so an empty list
        // means that the line was cut before the first module was identified.
        r.m_strReason = FormatTextId(r.m_modules.empty() ? IDS_INV_CUT_BEFORE_FIRST : IDS_INV_CUT, NoReplyText(damaged));
        break;
    case SessionResult::Stopped:
        r.m_nStatus = InventoryStatus::Stopped;
        r.m_strReason = LoadText(IDS_INV_STOPPED_WHILE_READ);
        break;
    case SessionResult::ThreadFailed:
        r.m_nStatus = InventoryStatus::Failed;
        r.m_strReason = LoadText(IDS_INV_THREAD_FAILED);
        break;
    default:
        r.m_nStatus = InventoryStatus::Failed;
        r.m_strReason = LinkFailureText(s, damaged);
        break;
    }
    return r;
}

std::vector<InventoryResult> ReadInventory(const std::vector<InventoryPort>& ports, unsigned jobs, uint32_t retries,
                                           const CStopToken& stop,
                                           const std::function<void(const InventoryResult&)>& onDone)
{
    // One slot per port, filled by index, so the results keep the order of the list whatever order
    // the instruments finish in.
    std::vector<InventoryResult> results(ports.size());
    for (std::size_t i = 0; i < ports.size(); ++i)
        results[i].m_port = ports[i];
    // Stops are counted from here, so a request made before this call does not end the reading.
    const int stopsBefore = stop.Requests();
    const auto stopped = [&stop, stopsBefore] { return stop.Requests() > stopsBefore; };
    std::atomic<std::size_t> next{0};
    std::mutex doneLock;
    auto work = [&] {
        for (;;)
        {
            // Tested before a port is taken: after a stop no further instrument is started, and
            // the slots not taken keep their initial status.
            if (stopped())
                return;
            // The atomic increment gives an index to one worker only, so no port is opened twice.
            // Workers that run past the end get indexes beyond the list and leave.
            const std::size_t i = next.fetch_add(1);
            if (i >= ports.size())
                return;
            // Done outside the lock; inside it the instruments would be read one after another.
            InventoryResult r = ReadInventoryInstrument(ports[i], retries, stopped);
            // Also held during onDone, so the calls come one at a time. A slow callback holds up
            // the other workers as they finish.
            std::lock_guard<std::mutex> guard(doneLock);
            results[i] = std::move(r);
            if (onDone)
                onDone(results[i]);
        }
    };
    // The calling thread is one of the workers: 32 jobs and 12 ports make 12 workers, 11 of them
    // new threads. With an empty list the count is 1, and that worker returns at once.
    const std::size_t threads = std::max<std::size_t>(1, std::min<std::size_t>(jobs, ports.size()));
    std::vector<std::thread> pool;
    for (std::size_t t = 1; t < threads; ++t)
        pool.emplace_back(work);
    work();
    // The workers refer to local variables of this function, and the loop below reads the results
    // without the lock, so all of them must have ended first.
    for (std::thread& t : pool)
        t.join();
    // These are the ports that a stop left untaken. They get a reason here, since no worker wrote
    // to their slots.
    for (InventoryResult& r : results)
        if (r.m_nStatus == InventoryStatus::NotRead && r.m_strReason.empty())
            r.m_strReason = LoadText(IDS_INV_NOT_STARTED);
    return results;
}
