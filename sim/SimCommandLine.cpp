#include "sim/SimCommandLine.h"

#include "platform/TextFormat.h"
#include "sim/SimText.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <map>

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

namespace
{
// Help groups, in the order the help shows them.
constexpr const char* kGroupFiles = "Files";
constexpr const char* kGroupLine = "Line (these override the instrument file)";
constexpr const char* kGroupBus = "Bus";
constexpr const char* kGroupFaults = "Faults of replies (P a probability from 0 to 1; N hits replies N, 2N, 3N, ...)";
constexpr const char* kGroupBursts = "Bursts (the backlog a host finds after it stood still)";
constexpr const char* kGroupSilence = "Silence (no frames at all, replies nor heartbeats)";
constexpr const char* kGroupPnp = "PlugAndPlay";

struct SettingHelp
{
    const char* m_name;
    const char* m_group;
    const char* m_value; // the value's name in the help; "" for a flag
    const char* m_text;
};

// Every setting of kSettings with its place in the help.
const SettingHelp kSettingHelp[] = {
    {"heartbeat-ms", kGroupLine, "N", "send a frame of its own accord every N ms (1 to 60000; default 20)"},
    {"heartbeat-kinds", kGroupLine, "LIST",
     "kinds of those frames in rotation, e.g. 0,1,2,3,4 (the default) or 3; \"light\": mostly short "
     "register frames, each other kind now and then (2,2,2,0,2,2,2,1,2,2,2,3,2,2,2,4), a load a real "
     "line carries at 20 ms"},
    {"reply-delay-ms", kGroupLine, "N", "answer a request N ms after it arrived (default 0)"},
    {"pace", kGroupLine, "", "let bytes out no faster than 19200 baud 8N1"},
    {"no-pace", kGroupLine, "", "send bytes as fast as the pty takes them (the default)"},
    {"seed", kGroupLine, "N", "seed of the random faults (default 1)"},
    {"modules", kGroupBus, "N",
     "only the first N modules of the file are on the bus; stack slots that hold none of their "
     "addresses are cleared"},
    {"drop", kGroupFaults, "P", "do not send the reply"},
    {"drop-every", kGroupFaults, "N", "do not send every Nth reply"},
    {"bad-checksum", kGroupFaults, "P", "send the reply with a wrong checksum"},
    {"bad-checksum-every", kGroupFaults, "N", "the same for every Nth reply"},
    {"stray", kGroupFaults, "P", "send 0xDE bytes right before the reply"},
    {"stray-every", kGroupFaults, "N", "the same before every Nth reply"},
    {"stray-bytes", kGroupFaults, "N", "how many stray bytes (1 to 16; default 1)"},
    {"no-value", kGroupFaults, "P", "set the no-value flag (bit 14 of the register word)"},
    {"no-value-every", kGroupFaults, "N", "the same in every Nth reply"},
    {"all-ones", kGroupFaults, "P", "send the value 0xFFFFFFFF"},
    {"all-ones-every", kGroupFaults, "N", "the same in every Nth reply"},
    {"wrong-address", kGroupFaults, "P", "send the reply from another address (bit 0 flipped)"},
    {"wrong-address-every", kGroupFaults, "N", "the same for every Nth reply"},
    {"late", kGroupFaults, "P", "send the reply late, --late-ms N after its request"},
    {"late-every", kGroupFaults, "N", "the same for every Nth reply"},
    {"late-ms", kGroupFaults, "N", "how late (1 to 60000)"},
    {"burst", kGroupBursts, "N",
     "N unasked frames (1 to 1000) go out together with the next reply, in one piece and unpaced, or "
     "on their own when no reply is due within 200 ms"},
    {"burst-at", kGroupBursts, "LIST", "from these times on, ms after the start, e.g. 1200,3400"},
    {"silent", kGroupSilence, "", "from the start"},
    {"silence-after-ms", kGroupSilence, "T", "from T ms after the start"},
    {"silence-after-requests", kGroupSilence, "N", "once N requests were answered"},
    {"collide", kGroupPnp, "A,B",
     "module B (position in the file's list, from 0) also offers itself to module A's poll: the offers "
     "collide (the reply is the OR of both identity words) and the confirmation echo does not match"},
};

const SettingHelp* FindHelp(const std::string& name)
{
    for (const SettingHelp& h : kSettingHelp)
        if (name == h.m_name)
            return &h;
    return nullptr;
}

// The command line's description for CLI11. `out` receives the files and the flags; every setting
// is an option whose values are checked by CheckValue as they are parsed.
struct SimApp
{
    explicit SimApp(SimCommandLine& out)
        : app("A simulated instrument on a pseudo-terminal. Prints the path of the pty's slave side (the "
              "serial port to open) on the first line of standard output and runs until SIGINT or SIGTERM.",
              "kordex-sim")
    {
        app.set_help_flag(); // help and version are ours: no exception for them
        app.allow_extras();  // unknown options come back to us, to be told with a suggestion
        app.get_formatter()->column_width(34);
        app.footer("Exit status: 0 after SIGINT or SIGTERM, 1 when the instrument or a file is unusable,\n"
                   "2 for a bad command line.\n"
                   "Every option also takes its value as --option=value.\n");

        app.add_option("--instrument", out.m_strInstrument,
                       "the instrument, a JSON file (see sim/README.md and sim/instruments/)")
            ->type_name("FILE")
            ->group(kGroupFiles);
        app.add_option("--link", out.m_strLink,
                       "also make a symlink PATH to the slave side (replaces an old symlink, never another "
                       "file); removed again on exit")
            ->type_name("PATH")
            ->group(kGroupFiles);
        app.add_option("--log", out.m_strLog, "write every request and reply as a JSON line")
            ->type_name("FILE")
            ->group(kGroupFiles);
        app.add_option("--dump", out.m_strDump, "write the final state (stack table, modules, addresses) on exit")
            ->type_name("FILE")
            ->group(kGroupFiles);
        for (CLI::Option* o : app.get_options())
            o->check(CLI::Validator(
                [](std::string& v) { return v.empty() ? std::string("needs a file name") : std::string(); }, ""));
        app.add_flag("-h,--help", out.m_bHelp, "this text")->group(kGroupFiles)->disable_flag_override();
        app.add_flag("--version", out.m_bVersion, "the program's version")->group(kGroupFiles)->disable_flag_override();

        // In the order of the help's groups; a setting the help does not place comes last.
        std::vector<const Setting*> order;
        for (const SettingHelp& h : kSettingHelp)
            for (const Setting& s : kSettings)
                if (std::string(s.m_name) == h.m_name)
                    order.push_back(&s);
        for (const Setting& s : kSettings)
            if (!FindHelp(s.m_name))
                order.push_back(&s);
        for (const Setting* ps : order)
        {
            const Setting& s = *ps;
            const SettingHelp* h = FindHelp(s.m_name);
            const std::string name = std::string("--") + s.m_name;
            const std::string text = h ? h->m_text : "";
            CLI::Option* o = nullptr;
            if (s.m_kind == ValueKind::Flag)
                o = app.add_flag(name, text)->disable_flag_override();
            else
            {
                o = app.add_option(name, text)
                        ->type_name(h ? h->m_value : "VALUE")
                        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
                        ->check(CLI::Validator(
                            [&s](std::string& v) {
                                std::string error;
                                if (CheckValue(s, v, error))
                                    return std::string();
                                // CLI11 puts the option's name in front.
                                const std::string prefix = std::string("--") + s.m_name + ": ";
                                return error.rfind(prefix, 0) == 0 ? error.substr(prefix.size()) : error;
                            },
                            ""));
            }
            o->group(h ? h->m_group : kGroupLine);
            m_settings.emplace_back(o, &s);
        }
    }

    // The closest option name to `name` (without dashes), or "" when none is close.
    std::string Suggest(const std::string& name) const
    {
        std::vector<std::string> names;
        for (const CLI::Option* o : app.get_options())
            for (const std::string& candidate : o->get_lnames())
                names.push_back(candidate);
        return ClosestName(name, names);
    }

    CLI::App app;
    std::vector<std::pair<CLI::Option*, const Setting*>> m_settings;
};
} // namespace

bool ParseSimCommandLine(const std::vector<std::string>& args, SimCommandLine& out, std::string& error)
{
    out = SimCommandLine();
    SimApp sim(out);
    // A flag with a value is refused in our words before CLI11 sees it.
    for (const std::string& arg : args)
        for (const Setting& s : kSettings)
            if (s.m_kind == ValueKind::Flag && arg.rfind(std::string("--") + s.m_name + "=", 0) == 0)
            {
                error = SimText(L"--%s takes no value", SimArg(s.m_name));
                return false;
            }
    // CLI11 takes the arguments last first.
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    try
    {
        sim.app.parse(reversed);
    }
    catch (const CLI::ParseError& e)
    {
        error = SimText(L"%s (see --help)", SimArg(e.what()));
        return false;
    }
    const std::vector<std::string> extras = sim.app.remaining();
    if (!extras.empty())
    {
        const std::string& arg = extras.front();
        if (arg.rfind("--", 0) == 0 && arg.size() > 2)
        {
            std::string name = arg.substr(2);
            name = name.substr(0, name.find('='));
            const std::string suggestion = sim.Suggest(name);
            error = suggestion.empty()
                        ? SimText(L"unknown option --%s (see --help)", SimArg(name))
                        : SimText(L"unknown option --%s; did you mean --%s? (see --help)", SimArg(name),
                                  SimArg(suggestion));
        }
        else
            error = SimText(L"unexpected argument \"%s\" (see --help)", SimArg(arg));
        return false;
    }

    // The settings in command-line order: the nth time an option was given takes its nth value.
    std::map<const CLI::Option*, std::size_t> seen;
    for (const CLI::Option* o : sim.app.parse_order())
        for (const auto& [option, setting] : sim.m_settings)
        {
            if (option != o)
                continue;
            const std::size_t n = seen[o]++;
            const std::vector<std::string>& values = o->results();
            const std::string value =
                setting->m_kind == ValueKind::Flag || n >= values.size() ? std::string() : values[n];
            out.m_settings.emplace_back(setting->m_name, value);
        }
    if (!out.m_bHelp && !out.m_bVersion && out.m_strInstrument.empty())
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
    SimCommandLine unused;
    SimApp sim(unused);
    return sim.app.help();
}

std::string SimVersionText()
{
    return std::string("kordex-sim ") + KORDEX_VERSION + "\n";
}
