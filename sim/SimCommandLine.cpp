#include "sim/SimCommandLine.h"

#include "sim/SimText.h"

#include <charconv>
#include <cstring>

namespace
{
enum class ValueKind
{
    Flag,        // no value
    Count,       // integer >= 0
    Probability, // 0 to 1
    Kinds,       // list of frame kinds, "0,1,3"
    Pair,        // two module positions, "0,2"
    Times,       // times in ms, "1200,3400"
};

struct Setting
{
    const char* m_name;
    ValueKind m_kind;
    int64_t m_nMax; // for counts
};

constexpr int64_t kBig = 0x7FFFFFFF;
// The name that --heartbeat-kinds takes for kSimLightHeartbeatKinds.
constexpr const char* kLightKinds = "light";

const Setting kSettings[] = {
    {"heartbeat-ms", ValueKind::Count, SIM_MAX_HEARTBEAT_MS},
    {"heartbeat-kinds", ValueKind::Kinds, 0},
    {"reply-delay-ms", ValueKind::Count, SIM_MAX_REPLY_DELAY_MS},
    {"pace", ValueKind::Flag, 0},
    {"no-pace", ValueKind::Flag, 0},
    {"seed", ValueKind::Count, INT64_MAX},
    {"drop", ValueKind::Probability, 0},
    {"drop-every", ValueKind::Count, kBig},
    {"bad-checksum", ValueKind::Probability, 0},
    {"bad-checksum-every", ValueKind::Count, kBig},
    {"stray", ValueKind::Probability, 0},
    {"stray-every", ValueKind::Count, kBig},
    {"stray-bytes", ValueKind::Count, SIM_MAX_STRAY_BYTES},
    {"no-value", ValueKind::Probability, 0},
    {"no-value-every", ValueKind::Count, kBig},
    {"all-ones", ValueKind::Probability, 0},
    {"all-ones-every", ValueKind::Count, kBig},
    {"wrong-address", ValueKind::Probability, 0},
    {"wrong-address-every", ValueKind::Count, kBig},
    {"silent", ValueKind::Flag, 0},
    {"silence-after-ms", ValueKind::Count, kBig},
    {"silence-after-requests", ValueKind::Count, kBig},
    {"collide", ValueKind::Pair, 0},
    {"modules", ValueKind::Count, kBig},
    {"late", ValueKind::Probability, 0},
    {"late-every", ValueKind::Count, kBig},
    {"late-ms", ValueKind::Count, SIM_MAX_REPLY_DELAY_MS},
    {"burst", ValueKind::Count, SIM_MAX_BURST_FRAMES},
    {"burst-at", ValueKind::Times, 0},
};

const Setting* FindSetting(const std::string& name)
{
    for (const Setting& s : kSettings)
        if (name == s.m_name)
            return &s;
    return nullptr;
}

bool ParseProbability(const std::string& text, double& out)
{
    const char* first = text.data();
    const char* last = first + text.size();
    const auto result = std::from_chars(first, last, out);
    return result.ec == std::errc() && result.ptr == last && out >= 0.0 && out <= 1.0;
}

bool ParseList(const std::string& text, std::vector<int64_t>& out)
{
    out.clear();
    std::size_t start = 0;
    for (;;)
    {
        const std::size_t comma = text.find(',', start);
        int64_t v = 0;
        if (!ParseSimInteger(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start), v))
            return false;
        out.push_back(v);
        if (comma == std::string::npos)
            return true;
        start = comma + 1;
    }
}

bool CheckValue(const Setting& s, const std::string& value, std::string& error)
{
    int64_t n = 0;
    double p = 0;
    std::vector<int64_t> list;
    bool ok = true;
    const wchar_t* expected = L"";
    switch (s.m_kind)
    {
    case ValueKind::Flag:
        return true;
    case ValueKind::Count:
        ok = ParseSimInteger(value, n) && n >= 0 && n <= s.m_nMax;
        expected = L"a whole number in range";
        break;
    case ValueKind::Probability:
        ok = ParseProbability(value, p);
        expected = L"a probability from 0 to 1";
        break;
    case ValueKind::Kinds:
        if (value == kLightKinds)
            return true;
        ok = ParseList(value, list);
        for (int64_t k : list)
            ok = ok && k >= 0 && k <= 4;
        expected = L"frame kinds 0 to 4, separated by commas";
        break;
    case ValueKind::Pair:
        ok = ParseList(value, list) && list.size() == 2 && list[0] >= 0 && list[1] >= 0 &&
             list[0] <= kBig && list[1] <= kBig;
        expected = L"two module positions, such as 0,2";
        break;
    case ValueKind::Times:
        ok = ParseList(value, list);
        for (int64_t t : list)
            ok = ok && t >= 0 && t <= kBig;
        expected = L"times in ms, separated by commas";
        break;
    }
    if (!ok)
        error = SimText(L"--%s: \"%s\" is not %s", SimArg(s.m_name), SimArg(value), expected);
    return ok;
}
} // namespace

bool ParseSimCommandLine(const std::vector<std::string>& args, SimCommandLine& out, std::string& error)
{
    out = SimCommandLine();
    for (std::size_t i = 0; i < args.size(); ++i)
    {
        std::string arg = args[i];
        if (arg == "-h" || arg == "--help")
        {
            out.m_bHelp = true;
            continue;
        }
        if (arg.rfind("--", 0) != 0)
        {
            error = SimText(L"unexpected argument \"%s\" (see --help)", SimArg(arg));
            return false;
        }
        std::string name = arg.substr(2);
        std::string value;
        bool hasValue = false;
        const std::size_t eq = name.find('=');
        if (eq != std::string::npos)
        {
            value = name.substr(eq + 1);
            name = name.substr(0, eq);
            hasValue = true;
        }
        std::string* path = name == "instrument" ? &out.m_strInstrument
                            : name == "link"     ? &out.m_strLink
                            : name == "log"      ? &out.m_strLog
                            : name == "dump"     ? &out.m_strDump
                                                 : nullptr;
        const Setting* setting = FindSetting(name);
        if (!path && !setting)
        {
            error = SimText(L"unknown option --%s (see --help)", SimArg(name));
            return false;
        }
        const bool flag = setting && setting->m_kind == ValueKind::Flag;
        if (flag && hasValue)
        {
            error = SimText(L"--%s takes no value", SimArg(name));
            return false;
        }
        if (!flag && !hasValue)
        {
            if (i + 1 >= args.size())
            {
                error = SimText(L"--%s needs a value", SimArg(name));
                return false;
            }
            value = args[++i];
        }
        if (path)
        {
            if (value.empty())
            {
                error = SimText(L"--%s needs a file name", SimArg(name));
                return false;
            }
            *path = value;
            continue;
        }
        if (!CheckValue(*setting, value, error))
            return false;
        out.m_settings.emplace_back(name, value);
    }
    if (!out.m_bHelp && out.m_strInstrument.empty())
    {
        error = "--instrument FILE is required (see --help)";
        return false;
    }
    return true;
}

bool ApplySimCommandLine(const SimCommandLine& cl, SimConfig& config, std::string& error)
{
    for (const auto& [name, value] : cl.m_settings)
    {
        int64_t n = 0;
        double p = 0;
        std::vector<int64_t> list;
        ParseSimInteger(value, n); // values were checked by ParseSimCommandLine
        ParseProbability(value, p);
        ParseList(value, list);
        const auto u = static_cast<uint32_t>(n);
        SimFaults& f = config.m_faults;
        if (name == "heartbeat-ms")
            config.m_nHeartbeatMs = u;
        else if (name == "heartbeat-kinds")
        {
            config.m_heartbeatKinds.clear();
            if (value == kLightKinds)
                config.m_heartbeatKinds = kSimLightHeartbeatKinds;
            for (int64_t k : list)
                config.m_heartbeatKinds.push_back(static_cast<uint8_t>(k));
        }
        else if (name == "reply-delay-ms")
            config.m_nReplyDelayMs = u;
        else if (name == "pace")
            config.m_bPace = true;
        else if (name == "no-pace")
            config.m_bPace = false;
        else if (name == "seed")
            config.m_nSeed = static_cast<uint64_t>(n);
        else if (name == "drop")
            f.m_drop.m_dProbability = p;
        else if (name == "drop-every")
            f.m_drop.m_nEvery = u;
        else if (name == "bad-checksum")
            f.m_badChecksum.m_dProbability = p;
        else if (name == "bad-checksum-every")
            f.m_badChecksum.m_nEvery = u;
        else if (name == "stray")
            f.m_stray.m_dProbability = p;
        else if (name == "stray-every")
            f.m_stray.m_nEvery = u;
        else if (name == "stray-bytes")
            f.m_nStrayBytes = u;
        else if (name == "no-value")
            f.m_noValue.m_dProbability = p;
        else if (name == "no-value-every")
            f.m_noValue.m_nEvery = u;
        else if (name == "all-ones")
            f.m_allOnes.m_dProbability = p;
        else if (name == "all-ones-every")
            f.m_allOnes.m_nEvery = u;
        else if (name == "wrong-address")
            f.m_wrongAddress.m_dProbability = p;
        else if (name == "wrong-address-every")
            f.m_wrongAddress.m_nEvery = u;
        else if (name == "silent")
            f.m_bSilent = true;
        else if (name == "silence-after-ms")
            f.m_nSilenceAfterMs = n;
        else if (name == "silence-after-requests")
            f.m_nSilenceAfterRequests = n;
        else if (name == "collide")
            f.m_collide.emplace_back(static_cast<int32_t>(list[0]), static_cast<int32_t>(list[1]));
        else if (name == "modules")
            KeepFirstSimModules(config, static_cast<std::size_t>(n));
        else if (name == "late")
            f.m_late.m_dProbability = p;
        else if (name == "late-every")
            f.m_late.m_nEvery = u;
        else if (name == "late-ms")
            f.m_nLateMs = u;
        else if (name == "burst")
            f.m_nBurstFrames = u;
        else if (name == "burst-at")
            for (int64_t t : list)
                f.m_burstAtMs.push_back(static_cast<uint32_t>(t));
    }
    return ValidateSimConfig(config, SimText(L"%s (with the command line)", SimArg(cl.m_strInstrument)),
                             error);
}

std::string SimHelpText()
{
    return R"(Usage: kordex-sim --instrument FILE [options]

A simulated instrument on a pseudo-terminal. Prints the path of the pty's slave side (the
serial port to open) on the first line of standard output and runs until SIGINT or SIGTERM.

Files:
  --instrument FILE        the instrument, a JSON file (see sim/README.md and sim/instruments/)
  --link PATH              also make a symlink PATH to the slave side (replaces an old symlink,
                           never another file); removed again on exit
  --log FILE               write every request and reply as a JSON line
  --dump FILE              write the final state (stack table, modules, addresses) on exit
  -h, --help               this text

Line (these override the instrument file):
  --heartbeat-ms N         send a frame of its own accord every N ms (1 to 60000; default 20)
  --heartbeat-kinds LIST   kinds of those frames in rotation, e.g. 0,1,2,3,4 (the default) or 3;
                           "light": mostly short register frames, each other kind now and then
                           (2,2,2,0,2,2,2,1,2,2,2,3,2,2,2,4), a load a real line carries at 20 ms
  --reply-delay-ms N       answer a request N ms after it arrived (default 0)
  --pace, --no-pace        let bytes out no faster than 19200 baud 8N1 (default off)
  --seed N                 seed of the random faults (default 1)

Bus:
  --modules N              only the first N modules of the file are on the bus; stack slots
                           that hold none of their addresses are cleared

Faults of replies (P a probability from 0 to 1; N hits replies N, 2N, 3N, ...):
  --drop P, --drop-every N                    do not send the reply
  --bad-checksum P, --bad-checksum-every N    send it with a wrong checksum
  --stray P, --stray-every N                  send 0xDE bytes right before it
  --stray-bytes N                             how many (1 to 16; default 1)
  --no-value P, --no-value-every N            set the no-value flag (bit 14 of the register word)
  --all-ones P, --all-ones-every N            send the value 0xFFFFFFFF
  --wrong-address P, --wrong-address-every N  send it from another address (bit 0 flipped)
  --late P, --late-every N                    send it late, --late-ms N after its request
  --late-ms N                                 how late (1 to 60000)

Bursts (the backlog a host finds after it stood still):
  --burst N                N unasked frames at once, unpaced, behind the replies to every
                           request already received (1 to 1000)
  --burst-at LIST          at these times, ms after the start, e.g. 1200,3400

Silence (no frames at all, replies nor heartbeats):
  --silent                      from the start
  --silence-after-ms T          from T ms after the start
  --silence-after-requests N    once N requests were answered

PlugAndPlay:
  --collide A,B            module B (position in the file's list, from 0) also offers itself to
                           module A's poll: the offers collide (the reply is the OR of both
                           identity words) and the confirmation echo does not match

Exit status: 0 after SIGINT or SIGTERM, 1 when the instrument or a file is unusable,
2 for a bad command line.
)";
}
