// End-to-end timings and resource figures of the link: the real serial-port code on a
// pseudo-terminal, the frame reader, the engine and the link worker with its thread, against the
// simulated instrument (or, for the latency, a small peer of our own on a pty). Built for Windows,
// the same measurements run through the Win32 port under Wine, against simulators on COM ports.
//
//     kordex-bench-link [--summary=FILE] [--quick] [--heartbeat-ms=N] [--only=LIST] [--cli=PATH]
//                       [--prototype=gap-receive] [--prototype=timer-slack]
//
//     kordex-bench-link --plan [--heartbeat-ms=N]
//     kordex-bench-link.exe --port-base=N [...]      (a Windows build; see bench/wine-link.sh)
//
// LIST: any of period, paced, pnp, idle, rss, latency (comma-separated); all by default.
// --heartbeat-ms: the cadence of the instrument's unasked frames in the paced runs (default 50).
// --cli: the kordex-cli whose peak memory is measured (default: the one built beside this program).
// --prototype=gap-receive: the port of bench/PrototypePort.h in place of CComPort (rows are marked).
// --prototype=timer-slack: the link thread runs with a timer slack of 1 ns (rows are marked).
// --summary writes the rows of the overall table (scripts/bench.sh) to FILE.
// --plan prints the simulated instruments the measurements run against, one a line: a name and the
// kordex-sim options that make it (the instrument file is named without its folder).
// --port-base: a Windows build cannot run the simulator itself (it lives on the Linux side of the
// line); it finds the instruments of the plan, in order, on COMn, COMn+1, ... (bench/wine-link.sh
// starts them there). The rows then say which port code ran; rss and latency are native only.
#include "bench/BenchReport.h"
#include "bench/LinkRig.h"
#include "protocol/Frame.h"
#include "sim/SimConfig.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <numeric>
#include <random>
#include <thread>
#ifdef _WIN32
#include <windows.h>
#else
#include "sim/SimServer.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;
#endif

namespace
{
constexpr double kPassPauseSeconds = 0.010; // the worker's pause after every pass
// The request period's target, as a multiple of that pause.
#ifdef _WIN32
constexpr double kPeriodTarget = 1.25;
#else
constexpr double kPeriodTarget = 1.05;
#endif

struct Options
{
    bool m_bQuick = false;
    uint32_t m_nHeartbeatMs = 50;
    std::string m_strOnly;
    std::string m_strCli;
    std::string m_strSummary;
    bool m_bGapReceive = false;   // --prototype=gap-receive
    uint64_t m_nTimerSlackNs = 0; // --prototype=timer-slack: 1 ns instead of the default 50 us
    int m_nPortBase = 0;          // --port-base: the first COM port of the instruments (Windows)

    bool Wants(const char* part) const
    {
        if (m_strOnly.empty())
            return true;
        // Comma-separated names, compared whole.
        std::size_t start = 0;
        while (start <= m_strOnly.size())
        {
            std::size_t end = m_strOnly.find(',', start);
            if (end == std::string::npos)
                end = m_strOnly.size();
            if (m_strOnly.compare(start, end - start, part) == 0)
                return true;
            start = end + 1;
        }
        return false;
    }
};

// The unasked frames of the paced runs: mostly short register frames with a long frame now and then,
// so every kind crosses the line.
const std::vector<uint8_t> kPacedKinds = {2, 0, 2, 4, 2, 1, 2, 3};

std::wstring KindsText(const std::vector<uint8_t>& kinds)
{
    std::wstring t;
    for (uint8_t k : kinds)
        t += (t.empty() ? L"" : L",") + FormatText(L"%d", k);
    return t;
}

// The simulated instrument of a measurement.
struct InstrumentPlan
{
    const char* m_name;
    const char* m_file; // in sim/instruments
    uint32_t m_nHeartbeatMs;
    std::vector<uint8_t> m_kinds;
    bool m_bPace;
    int m_nModules; // only the first N modules of the file are on the bus; -1: all
};

std::vector<InstrumentPlan> Plans(const Options& o)
{
    const std::vector<uint8_t> replyOnly = {FRAME_KIND_REGISTER};
    return {
        // One unasked frame when the host opens its side, the next a minute later: within a read only
        // replies cross. The all-zero register frame steps the engine, so the first request goes out
        // on it.
        {"period", "full-stack.json", SIM_MAX_HEARTBEAT_MS, replyOnly, false, -1},
        {"paced-quiet", "full-stack.json", SIM_MAX_HEARTBEAT_MS, replyOnly, true, -1},
        {"paced", "full-stack.json", o.m_nHeartbeatMs, kPacedKinds, true, -1},
        {"pnp-0", "empty.json", o.m_nHeartbeatMs, kPacedKinds, true, -1},
        {"pnp-8", "full-stack.json", o.m_nHeartbeatMs, kPacedKinds, true, 8}, // they offer themselves to polls 0..7
        {"pnp-16", "full-stack.json", o.m_nHeartbeatMs, kPacedKinds, true, -1},
        {"idle", "full-stack.json", 20, {0, 1, 2, 3, 4}, false, -1},
    };
}

// The kordex-sim options of a plan, the instrument file without its folder.
std::string SimOptions(const InstrumentPlan& p)
{
    std::string kinds;
    for (uint8_t k : p.m_kinds)
    {
        if (!kinds.empty())
            kinds += ',';
        kinds += std::to_string(k);
    }
    std::string options = std::string("--instrument ") + p.m_file + " --heartbeat-ms " +
                          std::to_string(p.m_nHeartbeatMs) + " --heartbeat-kinds " + kinds +
                          (p.m_bPace ? " --pace" : " --no-pace");
    if (p.m_nModules >= 0)
        options += " --modules " + std::to_string(p.m_nModules);
    return options;
}

#ifdef _WIN32
// Under Wine or on Windows itself, said in the rows.
const wchar_t* PortCode()
{
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    const bool wine = ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
    return wine ? L" (Win32 port under Wine)" : L" (Win32 port)";
}
#endif

// The instrument a measurement runs against: natively the simulator in this process, on a
// pseudo-terminal of its own; in a Windows build the one on its COM port.
class CInstrument
{
public:
    bool Start(const Options& o, const std::string& name)
    {
        const std::vector<InstrumentPlan> plans = Plans(o);
        std::size_t index = 0;
        while (index < plans.size() && name != plans[index].m_name)
            ++index;
        if (index == plans.size())
        {
            SayF(L"    no instrument is planned for %s", FromUtf8(name));
            return false;
        }
#ifdef _WIN32
        if (o.m_nPortBase <= 0)
        {
            Say(L"    a Windows build needs --port-base and the instruments of --plan on those ports "
                L"(bench/wine-link.sh)");
            return false;
        }
        m_strDevice = "COM" + std::to_string(o.m_nPortBase + static_cast<int>(index));
        return true;
#else
        const InstrumentPlan& p = plans[index];
        SimConfig config;
        std::string error;
        if (!LoadSimConfig(std::string(KORDEX_SIM_INSTRUMENTS_DIR) + "/" + p.m_file, config, error))
        {
            Say(FromUtf8(error));
            return false;
        }
        config.m_nHeartbeatMs = p.m_nHeartbeatMs;
        config.m_heartbeatKinds = p.m_kinds;
        config.m_bPace = p.m_bPace;
        if (p.m_nModules >= 0)
            KeepFirstSimModules(config, static_cast<std::size_t>(p.m_nModules));
        m_pSim = std::make_unique<CSimServer>(config);
        if (!m_pSim->Start())
        {
            Say(FromUtf8(m_pSim->Error()));
            return false;
        }
        m_strDevice = m_pSim->SlavePath();
        return true;
#endif
    }
    const std::string& Device() const { return m_strDevice; }

private:
#ifndef _WIN32
    std::unique_ptr<CSimServer> m_pSim;
#endif
    std::string m_strDevice;
};

bool Idle(const CStackEngine& e)
{
    return e.m_nState == STATE_IDLE;
}

bool DiscoveryRests(const CStackEngine& e)
{
    return e.m_nState == STATE_PNP_DONE || e.m_nState == STATE_IDLE;
}

// The time of the first request sent at or after `fromNs`, or -1.
int64_t FirstSendAfter(const CLinkRig& rig, int64_t fromNs)
{
    const auto& sends = rig.m_shim.m_sends;
    for (std::size_t i = 0; i < sends.Count(); ++i)
        if (sends[i].m_nNs >= fromNs)
            return sends[i].m_nNs;
    return -1;
}

// The time of the last frame the listener saw at or before `ns`: the frame whose step ended the
// sequence, since the next frame comes no sooner than one 10 ms pause later and the end is looked
// for every millisecond (a wait of more than a pause for the CPU would take one frame too many).
int64_t LastFrameBefore(const CLinkRig& rig, int64_t ns)
{
    int64_t last = -1;
    const auto& frames = rig.m_frames;
    for (std::size_t i = 0; i < frames.Count(); ++i)
        if (frames[i].m_nNs <= ns)
            last = frames[i].m_nNs;
    return last;
}

double Percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0.0;
    std::sort(v.begin(), v.end());
    const std::size_t i = std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5));
    return v[i];
}

double Mean(const std::vector<double>& v)
{
    return v.empty() ? 0.0 : std::accumulate(v.begin(), v.end(), 0.0) / static_cast<double>(v.size());
}

std::wstring Ms(double seconds, int decimals = 2)
{
    return Fixed(seconds * 1e3, decimals) + L" ms";
}

std::wstring Sec(double seconds)
{
    return Fixed(seconds, 3) + L" s";
}

// Where the time of a run went, in words.
void Explain(const RunBreakdown& b)
{
    const double pauses = static_cast<double>(b.m_nPasses) * kPassPauseSeconds;
    const double rest = b.m_dSeconds - pauses - b.m_dBlockedSeconds;
    const uint64_t withFrame = b.m_nPasses - b.m_nPartialPasses - b.m_nEmptyPasses;
    SayF(L"    measured %s; wire time of %d requests and the %d replies they wait for: %s; ratio %s",
         Sec(b.m_dSeconds), b.m_nRequests, b.m_nAwaited, Sec(b.m_dWireSeconds),
         Fixed(b.m_dWireSeconds > 0 ? b.m_dSeconds / b.m_dWireSeconds : 0.0, 2));
    SayF(L"    worker passes: %d = %d with a frame + %d that received part of a frame (frames split across "
         L"receives) + %d whose receive brought nothing",
         b.m_nPasses, withFrame, b.m_nPartialPasses, b.m_nEmptyPasses);
    SayF(L"    mandated pauses: %s (%d passes x 10 ms), of which %s after passes without a frame", Sec(pauses),
         b.m_nPasses, Sec(static_cast<double>(b.m_nPartialPasses + b.m_nEmptyPasses) * kPassPauseSeconds));
    SayF(L"    waiting inside Receive for bytes to arrive: %s; the rest (pauses overrunning 10 ms, the work "
         L"of the passes): %s",
         Sec(b.m_dBlockedSeconds), Sec(rest));
    SayF(L"    frames: %d = %d replies waited for + %d echoes the engine drops + %d unasked frames (%d bytes, "
         L"%s of line time)",
         b.m_nFrames, b.m_nFrames - b.m_nEchoes - b.m_nUnasked, b.m_nEchoes, b.m_nUnasked, b.m_nUnaskedBytes,
         Sec(WireSeconds(b.m_nUnaskedBytes)));
    const uint64_t replies = b.m_nFrames - b.m_nEchoes - b.m_nUnasked;
    const double lineBusy = WireSeconds((replies + b.m_nEchoes) * REGISTER_FRAME_LEN + b.m_nUnaskedBytes);
    SayF(L"    the line from the instrument was busy %s of the %s (%s %%): replies %s, echoes %s, unasked frames %s",
         Sec(lineBusy), Sec(b.m_dSeconds), Fixed(lineBusy / b.m_dSeconds * 100.0, 0),
         Sec(WireSeconds(replies * REGISTER_FRAME_LEN)), Sec(WireSeconds(b.m_nEchoes * REGISTER_FRAME_LEN)),
         Sec(WireSeconds(b.m_nUnaskedBytes)));
    SayF(L"    mean time from a request to its answer reaching the listener: %s (the reply alone takes %s on the "
         L"line)",
         Ms(b.m_dExchangeSeconds), Ms(WireSeconds(REGISTER_FRAME_LEN)));
}

// --- 1. The request period with an instrument that answers at once ----------------------------

// Takes the passes that sent a request apart: the wait inside Receive, the work after it up to the
// end of the send (of which the send itself), and the pause from there to the next pass's Receive.
// The first pass of a connection is left out: its Receive waited for the frame that starts the read.
void SplitPasses(const CLinkRig& rig, std::vector<double>& waits, std::vector<double>& works,
                 std::vector<double>& sendTimes, std::vector<double>& pauses)
{
    const auto& sends = rig.m_shim.m_sends;
    const auto& receives = rig.m_shim.m_receives;
    std::size_t r = 0;
    for (std::size_t k = 1; k < sends.Count(); ++k)
    {
        const SendRecord& s = sends[k];
        // The pass's receive: the last one that began before the send.
        while (r + 1 < receives.Count() && receives[r + 1].m_nBeginNs <= s.m_nNs)
            ++r;
        if (r >= receives.Count() || receives[r].m_nBeginNs > s.m_nNs || r + 1 >= receives.Count())
            continue;
        const ReceiveRecord& mine = receives[r];
        const ReceiveRecord& next = receives[r + 1];
        waits.push_back(static_cast<double>(mine.m_nEndNs - mine.m_nBeginNs) * 1e-9);
        works.push_back(static_cast<double>(s.m_nEndNs - mine.m_nEndNs) * 1e-9);
        sendTimes.push_back(static_cast<double>(s.m_nEndNs - s.m_nNs) * 1e-9);
        pauses.push_back(static_cast<double>(next.m_nBeginNs - s.m_nEndNs) * 1e-9);
    }
}

void RequestPeriod(const Options& o, CBenchSummary& summary)
{
    Say(L"");
    Say(L"== request period while reading 16 modules: the instrument answers at once, no pacing");
    CInstrument sim;
    if (!sim.Start(o, "period"))
        return;

    const int runs = o.m_bQuick ? 2 : 6;
    std::vector<double> periods;
    std::vector<double> waits, works, sendTimes, pauses;
    double cpuSeconds = 0;
    double wallSeconds = 0;
    uint64_t unasked = 0;
    RunBreakdown total;
    int good = 0;
    for (int run = 0; run < runs; ++run)
    {
        for (int attempt = 0; attempt < 3; ++attempt)
        {
            CLinkRig rig(o.m_bGapReceive, o.m_nTimerSlackNs);
            const int64_t connected = NowNs();
            if (!rig.Connect(sim.Device(), false))
            {
                SayF(L"    cannot open %s", FromUtf8(sim.Device()));
                return;
            }
            const int64_t cpu0 = rig.LinkThreadCpuNs();
            const int64_t seen = rig.WaitFor(Idle, 3000);
            const int64_t cpu1 = rig.LinkThreadCpuNs();
            const std::size_t modules = rig.WithEngine([](CStackEngine& e) { return e.m_modules.size(); });
            rig.Disconnect();
            std::this_thread::sleep_for(std::chrono::milliseconds(60)); // the simulator notices the host left
            const auto& sends = rig.m_shim.m_sends;
            if (seen < 0 || sends.Count() < 2 || modules != 16)
            {
                // The unasked frame can be lost in the flush of the port's open; connect again.
                SayF(L"    run %d: no complete read (attempt %d); again", run + 1, attempt + 1);
                continue;
            }
            for (std::size_t i = 1; i < sends.Count(); ++i)
                periods.push_back(static_cast<double>(sends[i].m_nNs - sends[i - 1].m_nNs) * 1e-9);
            SplitPasses(rig, waits, works, sendTimes, pauses);
            const int64_t from = sends[0].m_nNs;
            const int64_t to = LastFrameBefore(rig, seen);
            const RunBreakdown b = Analyse(rig, from, to);
            unasked += b.m_nUnasked;
            total.m_nPasses += b.m_nPasses;
            total.m_nPartialPasses += b.m_nPartialPasses;
            total.m_dSeconds += b.m_dSeconds;
            total.m_dBlockedSeconds += b.m_dBlockedSeconds;
            cpuSeconds += static_cast<double>(cpu1 - cpu0) * 1e-9;
            wallSeconds += static_cast<double>(seen - connected) * 1e-9;
            ++good;
            break;
        }
    }
    if (periods.empty())
    {
        summary.Add({L"request period, instant instrument", L"no complete read", L"10.00 ms", L"-",
                     L"<= " + Fixed(kPeriodTarget, 2), L"NO"});
        return;
    }
    const double mean = Mean(periods);
    SayF(L"    %d reads of 16 modules, %d request periods: mean %s, median %s, p95 %s, max %s, min %s", good,
         periods.size(), Ms(mean, 3), Ms(Percentile(periods, 0.5), 3), Ms(Percentile(periods, 0.95), 3),
         Ms(Percentile(periods, 1.0), 3), Ms(Percentile(periods, 0.0), 3));
    SayF(L"    unasked frames within the reads, besides the one that starts each: %d (the simulator's period "
         L"for them is 60 s)",
         unasked);
    const double perPass = total.m_nPasses ? total.m_dSeconds / static_cast<double>(total.m_nPasses) : 0.0;
    SayF(L"    passes %d (%d without a frame); per pass %s = 10 ms pause + %s waiting in Receive + %s "
         L"overrun of the pause and work",
         total.m_nPasses, total.m_nPartialPasses, Ms(perPass, 3),
         Ms(total.m_dBlockedSeconds / static_cast<double>(std::max<uint64_t>(total.m_nPasses, 1)), 3),
         Ms(perPass - kPassPauseSeconds -
                total.m_dBlockedSeconds / static_cast<double>(std::max<uint64_t>(total.m_nPasses, 1)),
            3));
    SayF(L"    one pass: inside Receive median %s, mean %s; the work after it (frame reader, listener, lock, "
         L"Step, encoding, Send) median %s, mean %s, of which Send median %s; the pause (10 ms asked) median %s, "
         L"mean %s, p95 %s",
         Ms(Percentile(waits, 0.5), 3), Ms(Mean(waits), 3), Ms(Percentile(works, 0.5), 3), Ms(Mean(works), 3),
         Ms(Percentile(sendTimes, 0.5), 3), Ms(Percentile(pauses, 0.5), 3), Ms(Mean(pauses), 3),
         Ms(Percentile(pauses, 0.95), 3));
    const double own = Mean(waits) + Mean(works);
    SayF(L"    of the %s a period takes beyond 10 ms on average, the passes themselves take %s (ratio %s) and the "
         L"pause's overrun (the system waking the thread late) %s",
         Ms(mean - kPassPauseSeconds, 3), Ms(own, 3), Fixed((kPassPauseSeconds + own) / kPassPauseSeconds, 3),
         Ms(Mean(pauses) - kPassPauseSeconds, 3));
    summary.Add(RatioRow(L"request period, instant instrument (mean)", mean * 1e3, 10.0, L"ms", 3, kPeriodTarget));
    summary.Add(RatioRow(L"request period, instant instrument (median)", Percentile(periods, 0.5) * 1e3, 10.0,
                         L"ms", 3, kPeriodTarget));
    const double cpu = wallSeconds > 0 ? cpuSeconds / wallSeconds * 100.0 : 0.0;
    SayF(L"    link thread CPU while reading: %s of %s (%s %% of one core)", Ms(cpuSeconds), Sec(wallSeconds),
         Fixed(cpu, 2));
    BenchRow row;
    row.m_strName = L"link thread CPU, reading (instant instrument)";
    row.m_strMeasured = Fixed(cpu, 2) + L" % of a core";
    summary.Add(row);
}

// --- 2. Paced like a 19200-baud line -----------------------------------------------------------

std::wstring PacedNote(const Options& o)
{
    return FormatText(L"19200 baud, unasked frames every %d ms (kinds %s)", o.m_nHeartbeatMs, KindsText(kPacedKinds));
}

std::size_t ModuleCount(CLinkRig& rig)
{
    return rig.WithEngine([](CStackEngine& e) { return e.m_modules.size(); });
}

// One sequence on a running rig, from `armedNs` on: measured from its first request to the frame
// that ended it. `seenNs` (when given) is when its end was seen.
bool MeasureSequence(CLinkRig& rig, bool (*done)(const CStackEngine&), int64_t armedNs, uint32_t timeoutMs,
                     RunBreakdown& b, int64_t* seenNs = nullptr)
{
    const int64_t seen = rig.WaitFor(done, timeoutMs);
    if (seenNs)
        *seenNs = seen;
    if (seen < 0)
        return false;
    const int64_t from = FirstSendAfter(rig, armedNs);
    const int64_t to = LastFrameBefore(rig, seen);
    if (from < 0 || to < from)
        return false;
    b = Analyse(rig, from, to);
    return true;
}

void AddPacedRow(CBenchSummary& summary, const std::wstring& name, const RunBreakdown& b)
{
    summary.Add(RatioRow(name + L", 19200 baud", b.m_dSeconds, b.m_dWireSeconds, L"s", 3, 0));
}

// Idle CPU of the link thread on a rig whose sequence has ended.
void IdleCpu(CLinkRig& rig, const Options& o, const std::wstring& name, CBenchSummary& summary)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const double seconds = o.m_bQuick ? 3.0 : 10.0;
    int64_t user0 = 0, system0 = 0, user1 = 0, system1 = 0;
    const bool usage0 = rig.LinkThreadUsage(user0, system0, 2000);
    const int64_t t0 = NowNs();
    const int64_t cpu0 = rig.LinkThreadCpuNs();
    const int64_t switches0 = rig.LinkThreadSwitches();
    const std::size_t frames0 = rig.m_frames.Count();
    std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int64_t>(seconds * 1000)));
    const int64_t t1 = NowNs();
    const int64_t cpu1 = rig.LinkThreadCpuNs();
    const int64_t switches1 = rig.LinkThreadSwitches();
    const std::size_t frames1 = rig.m_frames.Count();
    const bool usage1 = rig.LinkThreadUsage(user1, system1, 2000);
    const double wall = static_cast<double>(t1 - t0) * 1e-9;
    const double cpu = static_cast<double>(cpu1 - cpu0) * 1e-9;
    const double frames = static_cast<double>(frames1 - frames0);
    SayF(L"    idle for %s: %s frames/s, %s wake-ups/s, link thread CPU %s (%s %% of one core, %s us per frame)",
         Sec(wall), Fixed(frames / wall, 1), Fixed(static_cast<double>(switches1 - switches0) / wall, 1), Ms(cpu, 3),
         Fixed(cpu / wall * 100.0, 3), Fixed(frames > 0 ? cpu / frames * 1e6 : 0.0, 1));
    if (usage0 && usage1)
        SayF(L"    getrusage(RUSAGE_THREAD) inside the link thread over about the same time: user %s, system %s",
             Ms(static_cast<double>(user1 - user0) * 1e-9, 3), Ms(static_cast<double>(system1 - system0) * 1e-9, 3));
    BenchRow row;
    row.m_strName = name;
    row.m_strMeasured = Fixed(cpu / wall * 100.0, 3) + L" % of a core";
    row.m_strTarget = L"< 1 %";
    row.m_strMet = cpu / wall * 100.0 < 1.0 ? L"yes" : L"NO";
    summary.Add(row);
}

void PacedReadWrite(const Options& o, CBenchSummary& summary)
{
    Say(L"");
    SayF(L"== reading and writing 16 modules, %s", PacedNote(o));
    CInstrument sim;
    if (!sim.Start(o, "paced"))
        return;
    CLinkRig rig(o.m_bGapReceive, o.m_nTimerSlackNs);
    const int64_t armed = NowNs();
    if (!rig.Connect(sim.Device(), false))
        return;
    const int64_t cpu0 = rig.LinkThreadCpuNs();
    RunBreakdown read;
    int64_t readSeen = 0;
    if (!MeasureSequence(rig, Idle, armed, 60000, read, &readSeen) || ModuleCount(rig) != 16)
    {
        Say(L"    the read did not complete");
        summary.Add({L"read 16 modules, 19200 baud", L"did not complete"});
        return;
    }
    const int64_t cpu1 = rig.LinkThreadCpuNs();
    Say(L"  read 16 modules:");
    Explain(read);
    SayF(L"    on a real line Send also waits for its 10 bytes to leave (5.2 ms a request), which a pty does "
         L"not: %s more for this read",
         Sec(WireSeconds(read.m_nRequests * REQUEST_FRAME_LEN)));
    AddPacedRow(summary, L"read 16 modules", read);
    {
        // From the connect to the end of the read, as the CPU time.
        const double wall = static_cast<double>(readSeen - armed) * 1e-9;
        BenchRow row;
        row.m_strName = L"link thread CPU, reading (19200 baud)";
        row.m_strMeasured = Fixed(wall > 0 ? static_cast<double>(cpu1 - cpu0) * 1e-9 / wall * 100.0 : 0.0, 2) +
                            L" % of a core";
        summary.Add(row);
    }

    RunBreakdown write;
    const int64_t writeArmed = NowNs();
    rig.WithEngine([](CStackEngine& e) {
        e.m_nStackPos = 0; // so that a write that ends early is told from a complete one
        e.StartWrite();
    });
    if (!MeasureSequence(rig, Idle, writeArmed, 60000, write) ||
        rig.WithEngine([](CStackEngine& e) { return e.m_nStackPos; }) < STACK_SLOTS)
    {
        Say(L"    the write did not complete");
        summary.Add({L"write 16 entries, 19200 baud", L"did not complete"});
        return;
    }
    Say(L"  write 16 entries (every identity, then the 16 stack slots):");
    Explain(write);
    AddPacedRow(summary, L"write 16 entries", write);

    Say(L"  connected and idle:");
    IdleCpu(rig, o, L"link thread CPU, idle (19200 baud, " + FormatText(L"%d", o.m_nHeartbeatMs) + L" ms frames)",
            summary);
}

// The same read with pacing but without unasked frames: what pacing and the pause cost on their own.
void PacedReadQuiet(const Options& o, CBenchSummary& summary)
{
    Say(L"");
    Say(L"== reading 16 modules, 19200 baud, no unasked frames besides the one that starts the read");
    CInstrument sim;
    if (!sim.Start(o, "paced-quiet"))
        return;
    for (int attempt = 0; attempt < 3; ++attempt)
    {
        CLinkRig rig(o.m_bGapReceive, o.m_nTimerSlackNs);
        const int64_t armed = NowNs();
        if (!rig.Connect(sim.Device(), false))
            return;
        RunBreakdown b;
        if (MeasureSequence(rig, Idle, armed, 3000, b) && ModuleCount(rig) == 16)
        {
            Explain(b);
            summary.Add(RatioRow(L"read 16 modules, 19200 baud, no unasked frames", b.m_dSeconds, b.m_dWireSeconds,
                                 L"s", 3, 0));
            return;
        }
        rig.Disconnect();
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
    }
    summary.Add({L"read 16 modules, 19200 baud, no unasked frames", L"did not complete"});
}

void PacedPlugAndPlay(const Options& o, std::size_t modules, CBenchSummary& summary)
{
    Say(L"");
    SayF(L"== PlugAndPlay on %d modules, %s", modules, PacedNote(o));
    CInstrument sim;
    if (!sim.Start(o, "pnp-" + std::to_string(modules)))
        return;
    CLinkRig rig(o.m_bGapReceive, o.m_nTimerSlackNs);
    const int64_t armed = NowNs();
    if (!rig.Connect(sim.Device(), true))
        return;
    RunBreakdown b;
    const std::wstring name = FormatText(L"PlugAndPlay on %d modules", modules);
    const bool measured = MeasureSequence(rig, DiscoveryRests, armed, 300000, b);
    uint32_t state = 0;
    std::size_t found = 0;
    int32_t lastPoll = 0;
    rig.WithEngine([&](CStackEngine& e) {
        state = e.m_nState;
        found = e.m_modules.size();
        lastPoll = e.m_nPollCount;
    });
    if (!measured || state != STATE_PNP_DONE || found != modules)
    {
        SayF(L"    discovery did not complete (state %d, %d modules)", state, found);
        summary.Add({name + L", 19200 baud", L"did not complete"});
        return;
    }
    SayF(L"    polls sent: %d (the last poll number %d)", lastPoll + 1, lastPoll);
    Explain(b);
    const uint64_t counted = b.m_nFrames - (b.m_nFrames - b.m_nEchoes - b.m_nUnasked);
    SayF(L"    the engine counts its settle (21 steps), stop pauses (5) and time-outs (11 steps) in frames: %d "
         L"unasked frames and echoes went to that, at %s frames/s",
         counted, Fixed(static_cast<double>(b.m_nFrames) / b.m_dSeconds, 1));
    AddPacedRow(summary, name, b);
}

// --- 3. Resources -----------------------------------------------------------------------------

void IdleUnpaced(const Options& o, CBenchSummary& summary)
{
    Say(L"");
    Say(L"== link thread connected and idle, no pacing, the simulator's default unasked frames (every 20 ms, "
        L"kinds 0,1,2,3,4)");
    CInstrument sim;
    if (!sim.Start(o, "idle"))
        return;
    CLinkRig rig(o.m_bGapReceive, o.m_nTimerSlackNs);
    if (!rig.Connect(sim.Device(), false) || rig.WaitFor(Idle, 30000) < 0)
    {
        Say(L"    the read did not complete");
        return;
    }
    IdleCpu(rig, o, L"link thread CPU, idle (no pacing, 20 ms frames)", summary);
}

#ifndef _WIN32
void PeakMemory(const Options& o, CBenchSummary& summary)
{
    Say(L"");
    SayF(L"== peak resident memory of %s read --demo", FromUtf8(o.m_strCli));
    if (o.m_strCli.empty() || access(o.m_strCli.c_str(), X_OK) != 0)
    {
        Say(L"    no kordex-cli to run");
        return;
    }
    long peakKb = 0;
    for (int run = 0; run < 3; ++run)
    {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        std::string a0 = o.m_strCli, a1 = "read", a2 = "--demo";
        char* argv[] = {a0.data(), a1.data(), a2.data(), nullptr};
        pid_t pid = 0;
        const int64_t t0 = NowNs();
        const int err = posix_spawn(&pid, o.m_strCli.c_str(), &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        if (err != 0)
        {
            SayF(L"    cannot start it: %s", FromUtf8(std::strerror(err)));
            return;
        }
        int status = 0;
        rusage usage{};
        while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR)
        {
        }
        const double seconds = static_cast<double>(NowNs() - t0) * 1e-9;
        const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        SayF(L"    run %d: exit %d, %s, peak RSS %d KiB, CPU %s user + %s system", run + 1, code, Sec(seconds),
             usage.ru_maxrss, Ms(static_cast<double>(usage.ru_utime.tv_sec) + usage.ru_utime.tv_usec * 1e-6, 1),
             Ms(static_cast<double>(usage.ru_stime.tv_sec) + usage.ru_stime.tv_usec * 1e-6, 1));
        if (code != 0)
        {
            summary.Add({L"peak RSS, kordex-cli read --demo", FormatText(L"exit %d", code)});
            return;
        }
        peakKb = std::max(peakKb, usage.ru_maxrss);
    }
    BenchRow row;
    row.m_strName = L"peak RSS, kordex-cli read --demo";
    row.m_strMeasured = Fixed(static_cast<double>(peakKb) / 1024.0, 1) + L" MiB";
    summary.Add(row);
}

constexpr uint8_t kLatencyAddress = 0x55;

// A frame of `kind` laid out as a register frame from kLatencyAddress, register word 0x1234, with
// `sequence` as the value (bytes 3..9, for every kind); the rest of a longer body holds no sync pair.
std::vector<uint8_t> LatencyFrame(uint8_t kind, uint32_t sequence)
{
    std::vector<uint8_t> body(kFrameLengths[kind] - 4);
    for (std::size_t i = 0; i < body.size(); ++i)
        body[i] = static_cast<uint8_t>((i + 3) * 7);
    const std::vector<uint8_t> fields = EncodeRegisterFrame({kLatencyAddress, 0x1234, sequence});
    std::copy(fields.begin() + 3, fields.end() - 1, body.begin()); // no module the engine asks
    return EncodeIncomingFrame(kind, body);
}

void SleepUntil(int64_t ns)
{
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(ns / 1000000000);
    ts.tv_nsec = static_cast<long>(ns % 1000000000);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR)
    {
    }
}

// From the moment a frame's last byte is written on the pty to the listener's call, with a peer of
// our own that writes frames at random gaps, whole or byte by byte at the pace of 19200 baud.
void FrameLatency(const Options& o, bool paced, uint8_t kind, CBenchSummary& summary)
{
    static_assert(std::is_same_v<BenchClock, std::chrono::steady_clock>, "NowNs must be CLOCK_MONOTONIC");
    const int frames = o.m_bQuick ? 40 : (paced && kind != FRAME_KIND_REGISTER ? 60 : 150);
    const std::wstring what = FormatText(L"%d-byte frames, %s", kFrameLengths[kind],
                                         paced ? L"19200 baud" : L"written whole");
    Say(L"");
    SayF(L"== frame's last byte to the listener: %s (our own pty peer, %d frames)", what, frames);

    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
    {
        Say(L"    cannot open a pseudo-terminal");
        if (master >= 0)
            close(master);
        return;
    }
    char name[128] = {};
    std::string error;
    if (ptsname_r(master, name, sizeof name) != 0 || !MakeSimPtyRaw(name, error))
    {
        Say(L"    cannot prepare the pseudo-terminal");
        close(master);
        return;
    }
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);

    std::vector<int64_t> written(static_cast<std::size_t>(frames), 0);
    {
        CLinkRig rig(o.m_bGapReceive, o.m_nTimerSlackNs);
        if (!rig.Connect(name, false))
        {
            Say(L"    cannot open the pty");
            close(master);
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::mt19937 rng(7);
        for (int i = 0; i < frames; ++i)
        {
            // A random gap, so the frames meet the worker at every point of its pass.
            std::this_thread::sleep_for(std::chrono::microseconds(15000 + rng() % 20000));
            const std::vector<uint8_t> f = LatencyFrame(kind, static_cast<uint32_t>(i));
            // The time is taken just before the write that puts the last byte on the line: the
            // listener may run before that write has even returned.
            if (paced)
            {
                const int64_t start = NowNs();
                for (std::size_t k = 0; k < f.size(); ++k)
                {
                    SleepUntil(start + static_cast<int64_t>(k * CSimPacer::kByteNs));
                    if (k + 1 == f.size())
                        written[static_cast<std::size_t>(i)] = NowNs();
                    while (write(master, &f[k], 1) < 0 && errno == EINTR)
                    {
                    }
                }
            }
            else
            {
                written[static_cast<std::size_t>(i)] = NowNs();
                while (write(master, f.data(), f.size()) < 0 && errno == EINTR)
                {
                }
            }
            uint8_t drain[256];
            while (read(master, drain, sizeof drain) > 0) // the requests the worker sends
            {
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        rig.Disconnect();

        std::vector<double> latencies;
        for (std::size_t i = 0; i < rig.m_frames.Count(); ++i)
        {
            const FrameRecord& f = rig.m_frames[i];
            if (f.m_nKind == kind && f.m_nAddress == kLatencyAddress && f.m_nValue < written.size())
                latencies.push_back(static_cast<double>(f.m_nNs - written[f.m_nValue]) * 1e-9);
        }
        SayF(L"    %d of %d frames reached the listener; latency median %s, mean %s, p99 %s, max %s, min %s",
             latencies.size(), frames, Ms(Percentile(latencies, 0.5), 3), Ms(Mean(latencies), 3),
             Ms(Percentile(latencies, 0.99), 3), Ms(Percentile(latencies, 1.0), 3), Ms(Percentile(latencies, 0.0), 3));
        BenchRow row;
        row.m_strName = L"last byte to listener, " + what;
        row.m_strMeasured = latencies.empty()
                                ? std::wstring(L"no frames")
                                : L"median " + Ms(Percentile(latencies, 0.5), 3) + L", max " +
                                      Ms(Percentile(latencies, 1.0), 3);
        summary.Add(row);
    }
    close(master);
}
#endif
} // namespace

int main(int argc, char** argv)
{
    Options o;
    bool plan = false;
#ifdef KORDEX_CLI_PROGRAM
    o.m_strCli = KORDEX_CLI_PROGRAM;
#endif
    for (int i = 1; i < argc; ++i)
    {
        const std::string a = argv[i];
        std::string v;
        if (a == "--quick")
            o.m_bQuick = true;
        else if (OptionValue(a, "--summary", v))
            o.m_strSummary = v;
        else if (OptionValue(a, "--only", v))
            o.m_strOnly = v;
        else if (OptionValue(a, "--cli", v))
            o.m_strCli = v;
        else if (a == "--prototype=gap-receive")
            o.m_bGapReceive = true;
        else if (a == "--prototype=timer-slack")
            o.m_nTimerSlackNs = 1;
        else if (OptionValue(a, "--heartbeat-ms", v) && std::atoi(v.c_str()) > 0)
            o.m_nHeartbeatMs = static_cast<uint32_t>(std::atoi(v.c_str()));
        else if (OptionValue(a, "--port-base", v) && std::atoi(v.c_str()) > 0)
            o.m_nPortBase = std::atoi(v.c_str());
        else if (a == "--plan")
            plan = true;
        else
        {
            SayF(L"kordex-bench-link: unknown option %s", FromUtf8(a));
            return 2;
        }
    }

    if (plan)
    {
        for (const InstrumentPlan& p : Plans(o))
            std::printf("%s %s\n", p.m_name, SimOptions(p).c_str());
        return 0;
    }
#ifdef _WIN32
    if (o.m_bGapReceive || o.m_nTimerSlackNs > 0)
    {
        Say(L"kordex-bench-link: the prototypes are of the POSIX port");
        return 2;
    }
#endif

    CBenchSummary summary;
    if (o.Wants("period"))
        RequestPeriod(o, summary);
    if (o.Wants("paced"))
    {
        PacedReadQuiet(o, summary);
        PacedReadWrite(o, summary);
    }
    if (o.Wants("pnp"))
        for (std::size_t n : {std::size_t{0}, std::size_t{8}, std::size_t{16}})
            PacedPlugAndPlay(o, n, summary);
    if (o.Wants("idle"))
        IdleUnpaced(o, summary);
#ifndef _WIN32
    if (o.Wants("rss"))
        PeakMemory(o, summary);
    if (o.Wants("latency"))
    {
        FrameLatency(o, false, FRAME_KIND_REGISTER, summary);
        FrameLatency(o, true, FRAME_KIND_REGISTER, summary);
        FrameLatency(o, true, 3, summary);
    }
#endif

    for (BenchRow& row : summary.m_rows)
    {
        if (row.m_strName.rfind(L"peak RSS", 0) == 0)
            continue; // the tool runs the program's own link
        if (o.m_bGapReceive)
            row.m_strName += L" [prototype: gap receive]";
        if (o.m_nTimerSlackNs > 0)
            row.m_strName += L" [prototype: timer slack]";
#ifdef _WIN32
        row.m_strName += PortCode();
#endif
    }
    if (!o.m_strSummary.empty() && !summary.Write(o.m_strSummary))
    {
        SayF(L"kordex-bench-link: cannot write %s", FromUtf8(o.m_strSummary));
        return 1;
    }
    return 0;
}
