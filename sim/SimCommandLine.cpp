/*
 * Turns the arguments of kordex-sim into a SimCommandLine, and later lays the settings among them
 * over a SimConfig. One table, SimSettings(), drives both halves: it supplies the options given to
 * CLI11, the check on each value, and the member of SimConfig or SimFaults that a value lands in.
 * ParseSimCommandLine has to come first, because it stores the settings as checked text in the
 * order they were typed. ApplySimCommandLine converts that text again without testing the
 * conversions, then has the finished configuration validated as a whole. The help text is built
 * from the same option definitions as the parser, so the two stay in step.
 */
#include "sim/SimCommandLine.h"

#include "platform/TextFormat.h"
#include "sim/SimFleet.h"
#include "sim/SimSettings.h"
#include "sim/SimText.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <map>

namespace
{
using ValueKind = SimValueKind;

// Upper bound for module positions and times given on the command line. A Count setting has its
// own limit, m_nMax.
constexpr int64_t kBig = SIM_MAX_COUNT;

// The whole text must be one number: from_chars stops at the first character it cannot use, so
// "0.5x" fails the test on the end pointer. An empty text fails with an error code, and "nan"
// fails because both comparisons are false. The range is tested after the conversion, so out may
// hold a value outside 0 to 1 when the result is false.
bool ParseProbability(const std::string& text, double& out)
{
    const char* first = text.data();
    const char* last = first + text.size();
    const auto result = std::from_chars(first, last, out);
    return result.ec == std::errc() && result.ptr == last && out >= 0.0 && out <= 1.0;
}

// Each piece between commas must be an integer, so an empty text, "1,,2" and "1," are all refused.
// On failure out keeps the numbers read before the bad piece.
bool ParseList(const std::string& text, std::vector<int64_t>& out)
{
    out.clear();
    std::size_t start = 0;
    for (;;)
    {
        // For "0,2" the first comma is at 1, so "0" is stored and start becomes 2. The next search
        // finds no comma, the rest "2" is stored and the loop ends.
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

// Tests a value by the kind of its setting and stores nothing; ApplySetting converts the text
// again later. What ApplySetting takes for granted, such as two numbers in a pair, therefore has
// to be enforced here.
bool CheckValue(const SimSetting& s, const std::string& value, std::string& error)
{
    int64_t n = 0;
    double p = 0;
    std::vector<int64_t> list;
    bool ok = true;
    const wchar_t* expected = L"";
    // Each case sets ok and the words that finish the error message. In the list cases ok is
    // carried through the loop, so a list that failed to parse stays refused even when the numbers
    // read so far are in range.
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
        // The named set is accepted as a word, before the text is tried as a list of numbers.
        if (value == kSimLightKinds)
            return true;
        ok = ParseList(value, list);
        for (int64_t k : list)
            ok = ok && k >= 0 && k <= 4;
        expected = L"frame kinds 0 to 4, separated by commas";
        break;
    case ValueKind::Pair:
        // The size is tested before the elements are read, so a list that is too short never gets
        // indexed.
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
// The group of the files, first in the help; the settings' groups follow (sim/SimSettings.cpp).
constexpr const char* kGroupFiles = "Files";
constexpr const char* kGroupFleet = "Fleet (many instruments in one process; standard output lists them, one a "
                                    "line: pty, tcp://127.0.0.1:PORT or -, central unit serial, instrument)";

// The command line's description for CLI11. `out` receives the files and the flags; every setting
// is an option whose values are checked by CheckValue as they are parsed.
struct SimApp
{
    // CLI11 keeps references to the members of out and fills them during the parse, so out must
    // outlive this object. The settings from the table are not bound to a member; their text stays
    // in the CLI11 options and is collected by ParseSimCommandLine.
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
        // At this point the app holds just the options added above, since the built-in help flag
        // was removed. The position of the loop decides which options get this check: one added
        // above it is covered, one added below it is not.
        for (CLI::Option* o : app.get_options())
            o->check(CLI::Validator(
                [](std::string& v) { return v.empty() ? std::string("needs a file name") : std::string(); }, ""));
        // The range starts at 1, which leaves a count of 0 in SimCommandLine to mean that the
        // option was not given.
        app.add_option("--count", out.m_nCount,
                       "a fleet: N copies of the instrument, each on its own pty; copy k (from 0) has the "
                       "central unit serial plus k, every module serial plus k * 0x100 and the seed plus k")
            ->type_name("N")
            ->check(CLI::Range(1, static_cast<int>(SIM_MAX_FLEET)))
            ->group(kGroupFleet);
        app.add_option("--fleet", out.m_strFleet,
                       "a fleet: every *.json instrument file of DIR, in name order, each on its own pty "
                       "(the settings below apply to each)")
            ->type_name("DIR")
            ->group(kGroupFleet);
        app.add_flag("--tcp", out.m_bTcp,
                     "also serve each instrument on a raw TCP port of 127.0.0.1 (one connection at a time, "
                     "as a serial device server)")
            ->group(kGroupFleet)
            ->disable_flag_override();
        app.add_option("--list", out.m_strList, "also write the fleet's list (as on standard output) to FILE")
            ->type_name("FILE")
            ->group(kGroupFleet);
        app.add_flag("-h,--help", out.m_bHelp, "this text")->group(kGroupFiles)->disable_flag_override();
        app.add_flag("--version", out.m_bVersion, "the program's version")->group(kGroupFiles)->disable_flag_override();

        // The validator below captures s by reference and m_settings stores its address, so the
        // entries of the table must stay in place for as long as this object is used.
        for (const SimSetting& s : SimSettings())
        {
            const std::string name = std::string("--") + s.m_name;
            CLI::Option* o = nullptr;
            if (s.m_kind == ValueKind::Flag)
                o = app.add_flag(name, s.m_help)->disable_flag_override();
            else
            {
                // TakeAll keeps the value of every repetition, where CLI11 would otherwise refuse
                // an option given twice. ParseSimCommandLine relies on this to pair each
                // occurrence with its own value.
                o = app.add_option(name, s.m_help)
                        ->type_name(s.m_value)
                        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
                        ->check(CLI::Validator(
                            [&s](std::string& v) {
                                std::string error;
                                if (CheckValue(s, v, error))
                                    return std::string();
                                // CLI11 puts the option's name in front.
                                const std::string prefix = std::string("--") + s.m_name + ": ";
                                // CheckValue already begins its message with the option's name, so
                                // that part is cut off to keep it from appearing twice. A message
                                // that begins in another way is passed on whole.
                                return error.rfind(prefix, 0) == 0 ? error.substr(prefix.size()) : error;
                            },
                            ""));
            }
            o->group(s.m_group);
            m_settings.emplace_back(o, &s);
        }
    }

    // The closest option name to `name` (without dashes), or "" when none is close.
    std::string Suggest(const std::string& name) const
    {
        // Collects the long names, which CLI11 stores without dashes. The file, fleet, help and
        // version options are candidates along with the settings.
        std::vector<std::string> names;
        for (const CLI::Option* o : app.get_options())
            for (const std::string& candidate : o->get_lnames())
                names.push_back(candidate);
        return ClosestName(name, names);
    }

    CLI::App app;
    // Links each CLI11 option to its table entry. The options belong to app, so these pointers are
    // good only while app lives.
    std::vector<std::pair<CLI::Option*, const SimSetting*>> m_settings;
};
} // namespace

// Works in stages: refuse flags with values, let CLI11 parse, report leftovers, collect the
// settings, then check which file and fleet options go together. The first problem found ends the
// work with a message, and out may be partly filled by then.
bool ParseSimCommandLine(const std::vector<std::string>& args, SimCommandLine& out, std::string& error)
{
    // Starts from the defaults, so nothing from an earlier use of the caller's object is mixed in.
    out = SimCommandLine();
    SimApp sim(out);
    // A flag with a value is refused in our words before CLI11 sees it.
    for (const std::string& arg : args)
        for (const SimSetting& s : SimSettings())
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
    // Leftovers are reported before help and version are considered, so --help together with an
    // unknown option is still an error. Only the first leftover is named.
    const std::vector<std::string> extras = sim.app.remaining();
    if (!extras.empty())
    {
        const std::string& arg = extras.front();
        if (arg.rfind("--", 0) == 0 && arg.size() > 2)
        {
            // Takes off the dashes and any "=value", so "--sede=5" is looked up as "sede". Without
            // an equals sign find returns npos and the whole name is kept.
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
    // parse_order lists an option once for each time it was given, while results() holds its
    // values together. For A=1, B=2, A=3 the order is A, B, A, and the counter in seen gives the
    // second A the value at index 1, which is 3. Keeping this order matters because
    // ApplySimCommandLine applies settings one after another.
    for (const CLI::Option* o : sim.app.parse_order())
        for (const auto& [option, setting] : sim.m_settings)
        {
            if (option != o)
                continue;
            const std::size_t n = seen[o]++;
            // A flag is stored with an empty value, whatever text CLI11 keeps for it; its effect
            // comes from the table entry.
            const std::vector<std::string>& values = o->results();
            const std::string value =
                setting->m_kind == ValueKind::Flag || n >= values.size() ? std::string() : values[n];
            out.m_settings.emplace_back(setting->m_name, value);
        }
    // Help and version need no instrument, so the checks on the file options below are skipped for
    // them.
    if (out.m_bHelp || out.m_bVersion)
        return true;
    // The two are equal when both are missing or both are given, and either way it is an error.
    // Whether the fleet name is empty then tells which message fits.
    if (out.m_strInstrument.empty() == out.m_strFleet.empty())
    {
        error = out.m_strFleet.empty() ? "--instrument FILE is required (see --help)"
                                       : "--fleet DIR takes the place of --instrument: give one of them";
        return false;
    }
    const bool fleet = out.m_nCount > 0 || !out.m_strFleet.empty();
    // Reached with --fleet alone, since --instrument beside it was refused above. A count has
    // nothing to copy in that case.
    if (out.m_nCount > 0 && !out.m_strFleet.empty())
    {
        error = "--count makes copies of --instrument; a --fleet folder has its instruments already";
        return false;
    }
    if (fleet && (!out.m_strLink.empty() || !out.m_strLog.empty() || !out.m_strDump.empty()))
    {
        error = "--link, --log and --dump name one file for one instrument: not with --count or --fleet";
        return false;
    }
    if (!fleet && (out.m_bTcp || !out.m_strList.empty()))
    {
        error = "--tcp and --list serve a fleet: add --count N or --fleet DIR";
        return false;
    }
    return true;
}

namespace
{
// Sets the member of `s` from its value on the command line (checked by ParseSimCommandLine).
void ApplySetting(const SimSetting& s, const std::string& value, SimConfig& config)
{
    // Tries all three readings and ignores the results, because the member's type below decides
    // which one is used. For "3" that gives n = 3 and a list of one; p is then 3 as well, but only
    // a setting of the Probability kind reads it.
    int64_t n = 0;
    double p = 0;
    std::vector<int64_t> list;
    ParseSimInteger(value, n);
    ParseProbability(value, p);
    ParseList(value, list);
    // Keeps the low 32 bits of n, so a setting stored in a uint32_t needs an m_nMax that fits one.
    const auto u = static_cast<uint32_t>(n);
    SimFaults& f = config.m_faults;
    // Single values replace what the file gave, and so does the list of frame kinds, which is
    // cleared first. Collision pairs and burst times are added to those from the file, so
    // repeating such an option adds more. A flag stores m_bFlagSets, which lets a table entry
    // switch a member off as well as on.
    std::visit(SimOverloaded{
                   [&](uint32_t SimConfig::*m) { config.*m = u; },
                   [&](bool SimConfig::*m) { config.*m = s.m_bFlagSets; },
                   [&](uint64_t SimConfig::*m) { config.*m = static_cast<uint64_t>(n); },
                   [&](std::vector<uint8_t> SimConfig::*m) {
                       (config.*m).clear();
                       if (value == kSimLightKinds)
                           config.*m = kSimLightHeartbeatKinds;
                       for (int64_t k : list)
                           (config.*m).push_back(static_cast<uint8_t>(k));
                   },
                   [&](std::vector<SimModule> SimConfig::*) { KeepFirstSimModules(config, static_cast<std::size_t>(n)); },
                   [&](uint32_t SimFaults::*m) { f.*m = u; },
                   [&](bool SimFaults::*m) { f.*m = s.m_bFlagSets; },
                   [&](int64_t SimFaults::*m) { f.*m = n; },
                   [&](SimFaultRate SimFaults::*m) {
                       // Only one half of the rate is written; the other keeps the value it had
                       // from the file or the defaults.
                       if (s.m_kind == ValueKind::Probability)
                           (f.*m).m_dProbability = p;
                       else
                           (f.*m).m_nEvery = u;
                   },
                   [&](std::vector<std::pair<int32_t, int32_t>> SimFaults::*m) {
                       (f.*m).emplace_back(static_cast<int32_t>(list[0]), static_cast<int32_t>(list[1]));
                   },
                   [&](std::vector<uint32_t> SimFaults::*m) {
                       for (int64_t t : list)
                           (f.*m).push_back(static_cast<uint32_t>(t));
                   },
               },
               s.m_field);
}
} // namespace

// Settings are applied in the order they were typed, so the last of two values for the same number
// wins. Config may already be changed when the result is false.
bool ApplySimCommandLine(const SimCommandLine& cl, SimConfig& config, std::string& error)
{
    for (const auto& [name, value] : cl.m_settings)
        for (const SimSetting& s : SimSettings())
            if (name == s.m_name)
                ApplySetting(s, value, config);
    // Validation waits until every setting is in, because settings can affect each other. If the
    // module count is cut to 2, a collision pair 0,2 from the file no longer names two modules and
    // is refused here.
    return ValidateSimConfig(config, SimText(L"%s (with the command line)", SimArg(cl.m_strInstrument)),
                             error);
}

std::string SimHelpText()
{
    // The option definitions need an object to bind to, even though nothing is parsed. It is
    // declared before sim so that it outlives it.
    SimCommandLine unused;
    SimApp sim(unused);
    return sim.app.help();
}

std::string SimVersionText()
{
    return std::string("kordex-sim ") + KORDEX_VERSION + "\n";
}
