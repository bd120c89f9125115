/*
 * Reads a simulated instrument from JSON into a SimConfig and checks that the result is usable.
 * Data goes from LoadSimConfig through ParseSimConfig to Reader, which walks the document and
 * fills the members, and then to ValidateSimConfig. Reader deals with the form of the file: known
 * keys, types and the ranges of the C++ members. ValidateSimConfig deals with the instrument's own
 * limits and with rules that span several values, and it is called again once the command line has
 * changed the configuration. Each step stops at the first problem and returns false with a message
 * that names the source and, where it can, the place inside it.
 */
#include "sim/SimConfig.h"

#include "sim/SimSettings.h"
#include "sim/SimText.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <fstream>
#include <initializer_list>
#include <limits>
#include <sstream>

namespace
{
using json = nlohmann::json;

// The DOM parser without exceptions gives no reason for a failure; this SAX pass only records
// the parser's message (line, column, what was expected).
class SyntaxErrorCatcher : public nlohmann::json_sax<json>
{
public:
    // The value callbacks accept everything and store nothing; returning true tells the parser to
    // go on to the next token.
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override { return true; }
    bool key(string_t&) override { return true; }
    bool end_object() override { return true; }
    bool start_array(std::size_t) override { return true; }
    bool end_array() override { return true; }
    // Returning false ends the parse, so the message kept is that of the first syntax error.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override
    {
        m_strMessage = ex.what();
        // Drop the library's "[json.exception.parse_error.101] " prefix.
        const std::size_t close = m_strMessage.find("] ");
        // Without the marker the message is kept whole.
        if (close != std::string::npos)
            m_strMessage.erase(0, close + 2);
        return false;
    }

    std::string m_strMessage;
};

// Builds the place shown in messages, such as "modules[2]". Positions count from 0, as in the
// file's lists.
std::string Index(const std::string& where, std::size_t i)
{
    return SimText(L"%s[%u]", SimArg(where), static_cast<uint64_t>(i));
}

// Joins a place and a key, so "modules[2]" and "serial" give "modules[2].serial". At the top level
// the place is empty and the key stands alone, without a leading dot.
std::string Member(const std::string& where, const char* key)
{
    return where.empty() ? std::string(key) : SimText(L"%s.%s", SimArg(where), SimArg(key));
}

// Parses "123", "-5" or "0x7f" whole; false for anything else.
bool ParseIntegerText(const std::string& text, int64_t& out)
{
    // The sign and the 0x prefix are taken off by hand, since from_chars does not read a prefix.
    // The digits are then read as an unsigned magnitude and the sign is put back at the end.
    // "-0x10" therefore gives -16.
    const char* first = text.data();
    const char* last = first + text.size();
    int base = 10;
    bool negative = false;
    if (first != last && *first == '-')
    {
        negative = true;
        ++first;
    }
    // At least one character must follow the prefix. A bare "0x" is read as decimal instead and
    // fails at the x.
    if (last - first > 2 && first[0] == '0' && (first[1] == 'x' || first[1] == 'X'))
    {
        base = 16;
        first += 2;
    }
    // Refuses an empty text, a lone "-", and a sign in a second place, as in "--5" or "0x-5". A
    // leading plus is refused as well.
    if (first == last || *first == '+' || *first == '-')
        return false;
    uint64_t magnitude = 0;
    const auto result = std::from_chars(first, last, magnitude, base);
    // The end pointer must be at the end of the text, so "12ab" is refused rather than read as 12.
    // A number too large for 64 bits fails through the error code.
    if (result.ec != std::errc() || result.ptr != last)
        return false;
    if (negative)
    {
        // The negative range reaches one further than the positive one, so a magnitude of 2^63 is
        // still allowed here.
        if (magnitude > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + 1)
            return false;
        // Subtracting in unsigned arithmetic wraps instead of overflowing, which makes the lowest
        // int64_t work too. For 5 it gives 2^64 - 5, which becomes -5 as a signed value.
        out = static_cast<int64_t>(0 - magnitude);
        return true;
    }
    if (magnitude > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
        return false;
    out = static_cast<int64_t>(magnitude);
    return true;
}

// Whether a setting lives under the file's "faults" key (a member of SimFaults).
bool InFaults(const SimSetting& s)
{
    // The class in the member pointer's type answers the question, so the table needs no separate
    // mark for it.
    return std::visit(
        SimOverloaded{
            [](auto SimConfig::*) { return false; },
            [](auto SimFaults::*) { return true; },
        },
        s.m_field);
}

// The keys an object of the file may hold: the settings' that live there, and `more`.
std::vector<std::string> FileKeys(bool faults, std::initializer_list<const char*> more)
{
    // The keys in more are those the caller reads itself. A setting without a JSON key exists on
    // the command line only and is left out, so using its name in the file is an unknown key.
    std::vector<std::string> keys(more.begin(), more.end());
    for (const SimSetting& s : SimSettings())
        if (s.m_jsonKey && InFaults(s) == faults)
            keys.emplace_back(s.m_jsonKey);
    return keys;
}

// Walks the parsed document and fills a SimConfig. Its methods return false after Fail has
// recorded the message, and callers pass that false straight up, so the first error is the one
// reported. For an optional key that is absent, the reading methods return true and leave the
// target alone, which is how the defaults of SimConfig survive.
class Reader
{
public:
    explicit Reader(const std::string& name) : m_strName(name) {}

    // The result is false by design, so a caller can record the problem and leave in one return
    // statement.
    bool Fail(const std::string& where, const std::string& problem)
    {
        m_strError = SimText(L"%s: %s: %s", SimArg(m_strName), SimArg(where), SimArg(problem));
        return false;
    }

    // Unknown keys are refused: a misspelt key would otherwise be ignored without a word.
    bool CheckObject(const json& v, const std::string& where, const std::vector<std::string>& known)
    {
        // The type is tested first because the loop below asks for the keys, which only an object
        // has. An empty place is shown as "top level".
        if (!v.is_object())
            return Fail(where.empty() ? "top level" : where, "expected an object");
        for (auto it = v.begin(); it != v.end(); ++it)
        {
            bool found = false;
            for (const std::string& k : known)
                found = found || it.key() == k;
            if (!found)
                return Fail(where.empty() ? "top level" : where,
                            SimText(L"unknown key \"%s\"", SimArg(it.key())));
        }
        return true;
    }

    // An integer given as a JSON number or as a string in decimal or 0x hex, within lo..hi.
    bool Integer(const json& v, const std::string& where, int64_t lo, int64_t hi, int64_t& out)
    {
        int64_t value = 0;
        // The unsigned case must come first, because is_number_integer is also true for unsigned
        // numbers. Reading a value above the int64_t maximum as signed would turn it negative and
        // give a misleading message. A number written with a fraction, such as 5.0, is a float to
        // the library and ends in the last branch.
        if (v.is_number_unsigned())
        {
            const uint64_t u = v.get<uint64_t>();
            if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
                return Fail(where, SimText(L"%s is out of range", SimArg(v.dump())));
            value = static_cast<int64_t>(u);
        }
        else if (v.is_number_integer())
            value = v.get<int64_t>();
        else if (v.is_string())
        {
            if (!ParseIntegerText(v.get<std::string>(), value))
                return Fail(where, SimText(L"%s is not an integer (decimal or 0x hex)",
                                           SimArg(v.dump())));
        }
        else
            return Fail(where, SimText(L"%s is not an integer (decimal or 0x hex)", SimArg(v.dump())));
        if (value < lo || value > hi)
            return Fail(where, SimText(L"%s is out of range (%d to %d)", SimArg(v.dump()), lo, hi));
        // Written only after the range check, so on failure the caller's value is unchanged.
        out = value;
        return true;
    }

    // Reads an optional number across the full range of a uint32_t. Tighter limits, such as the
    // largest address, are left to ValidateSimConfig.
    bool U32(const json& obj, const char* key, const std::string& where, uint32_t& out)
    {
        // The test has to come before obj[key], since indexing a const JSON object with a missing
        // key is not allowed.
        if (!obj.contains(key))
            return true;
        int64_t v = 0;
        if (!Integer(obj[key], Member(where, key), 0, 0xFFFFFFFFLL, v))
            return false;
        out = static_cast<uint32_t>(v);
        return true;
    }

    // Takes only true and false; 0, 1 and quoted words are refused.
    bool Bool(const json& obj, const char* key, const std::string& where, bool& out)
    {
        if (!obj.contains(key))
            return true;
        if (!obj[key].is_boolean())
            return Fail(Member(where, key), "expected true or false");
        out = obj[key].get<bool>();
        return true;
    }

    // Accepts two forms. A bare 0.1 sets the probability and leaves the interval at its default,
    // while {"probability": 0.1, "every": 5} sets both. In the object form either key may be left
    // out.
    bool Rate(const json& obj, const char* key, const std::string& where, SimFaultRate& out)
    {
        if (!obj.contains(key))
            return true;
        const json& v = obj[key];
        const std::string here = Member(where, key);
        if (v.is_number()) // shorthand: a bare probability
            return Probability(v, here, out.m_dProbability);
        if (!CheckObject(v, here, {"probability", "every", "comment"}))
            return false;
        if (v.contains("probability") && !Probability(v["probability"], Member(here, "probability"),
                                                      out.m_dProbability))
            return false;
        return U32(v, "every", here, out.m_nEvery);
    }

    // Any JSON number will do, so the integers 0 and 1 are as good as 0.0 and 1.0. Unlike in
    // Integer, a quoted number is refused.
    bool Probability(const json& v, const std::string& where, double& out)
    {
        if (!v.is_number())
            return Fail(where, "expected a probability from 0 to 1");
        const double p = v.get<double>();
        if (!(p >= 0.0 && p <= 1.0))
            return Fail(where, SimText(L"%s is not a probability from 0 to 1", SimArg(v.dump())));
        out = p;
        return true;
    }

    // Fills one module. Only the serial number and the address are required; the rest keep what
    // the caller put into m, including the polling position that Top sets beforehand.
    bool Module(const json& v, const std::string& where, SimModule& m)
    {
        if (!CheckObject(v, where, {"name", "comment", "serial", "address", "modification", "firmware",
                                    "board_serial", "assembly_serial", "poll"}))
            return false;
        for (const char* required : {"serial", "address"})
            if (!v.contains(required))
                return Fail(where, SimText(L"\"%s\" is missing", SimArg(required)));
        if (v.contains("name"))
        {
            if (!v["name"].is_string())
                return Fail(Member(where, "name"), "expected a text");
            m.m_strName = v["name"].get<std::string>();
        }
        // A chain of reads that stops at the first failure, so the recorded message belongs to the
        // key that failed.
        if (!U32(v, "serial", where, m.m_nSerial) || !U32(v, "address", where, m.m_nAddress) ||
            !U32(v, "firmware", where, m.m_nFirmware) ||
            !U32(v, "board_serial", where, m.m_nBoardSerial) ||
            !U32(v, "assembly_serial", where, m.m_nAssemblySerial))
            return false;
        int64_t n = 0;
        // Signed in the file, sent as its 32-bit pattern; a hex pattern above 0x7fffffff is allowed.
        if (v.contains("modification"))
        {
            // The range joins the signed and unsigned ones, so -1 and "0xffffffff" are both
            // accepted and store the same 32 bits.
            if (!Integer(v["modification"], Member(where, "modification"), INT32_MIN, 0xFFFFFFFFLL, n))
                return false;
            m.m_nModification = static_cast<uint32_t>(n);
        }
        if (v.contains("poll"))
        {
            if (!Integer(v["poll"], Member(where, "poll"), -1, INT32_MAX, n))
                return false;
            m.m_nPoll = static_cast<int32_t>(n);
        }
        return true;
    }

    // The settings of the table that live in `v`: the top level's, or those under "faults".
    bool Settings(const json& v, const std::string& where, SimConfig& c, bool faults)
    {
        // The order of the tests matters: a missing JSON key is a null pointer and must not reach
        // contains, and Setting may index v by the key only because its presence was tested here.
        for (const SimSetting& s : SimSettings())
            if (s.m_jsonKey && InFaults(s) == faults && v.contains(s.m_jsonKey) && !Setting(v, where, s, c))
                return false;
        return true;
    }

    // Picks the way to read the value from the type of the member it goes into. A setting with a
    // new member type needs a branch here and one in ApplySetting. The key must be present in v.
    bool Setting(const json& v, const std::string& where, const SimSetting& s, SimConfig& c)
    {
        const char* key = s.m_jsonKey;
        const std::string here = Member(where, key);
        SimFaults& f = c.m_faults;
        return std::visit(
            SimOverloaded{
                [&](uint32_t SimConfig::*m) { return U32(v, key, where, c.*m); },
                [&](bool SimConfig::*m) { return Bool(v, key, where, c.*m); },
                [&](uint64_t SimConfig::*m) {
                    int64_t n = 0;
                    // Integer works in int64_t, so the upper half of the uint64_t range cannot be
                    // given in the file.
                    if (!Integer(v[key], here, 0, std::numeric_limits<int64_t>::max(), n))
                        return false;
                    c.*m = static_cast<uint64_t>(n);
                    return true;
                },
                [&](std::vector<uint8_t> SimConfig::*m) {
                    // The file's list replaces the default one instead of adding to it. An empty
                    // list gets through here and is refused by ValidateSimConfig.
                    const json& k = v[key];
                    if (!k.is_array())
                        return Fail(here, "expected a list of frame kinds 0 to 4");
                    (c.*m).clear();
                    for (std::size_t i = 0; i < k.size(); ++i)
                    {
                        int64_t kind = 0;
                        if (!Integer(k[i], Index(here, i), 0, 4, kind))
                            return false;
                        (c.*m).push_back(static_cast<uint8_t>(kind));
                    }
                    return true;
                },
                [&](std::vector<SimModule> SimConfig::*) { return true; }, // a count on the command line only
                [&](uint32_t SimFaults::*m) { return U32(v, key, where, f.*m); },
                [&](bool SimFaults::*m) { return Bool(v, key, where, f.*m); },
                [&](int64_t SimFaults::*m) {
                    int64_t n = 0;
                    // Unlike the unsigned settings, these also accept -1.
                    if (!Integer(v[key], here, -1, INT32_MAX, n))
                        return false;
                    f.*m = n;
                    return true;
                },
                [&](SimFaultRate SimFaults::*m) { return Rate(v, key, where, f.*m); },
                [&](std::vector<std::pair<int32_t, int32_t>> SimFaults::*m) {
                    // Only the shape of each pair is checked here. Whether both positions name a
                    // module is settled in ValidateSimConfig, since the command line can still
                    // reduce the number of modules.
                    if (!v[key].is_array())
                        return Fail(here, "expected a list of pairs of module positions");
                    for (std::size_t i = 0; i < v[key].size(); ++i)
                    {
                        const json& pair = v[key][i];
                        if (!pair.is_array() || pair.size() != 2)
                            return Fail(Index(here, i), "expected a pair of module positions");
                        int64_t a = 0;
                        int64_t b = 0;
                        if (!Integer(pair[0], Index(here, i), 0, INT32_MAX, a) ||
                            !Integer(pair[1], Index(here, i), 0, INT32_MAX, b))
                            return false;
                        (f.*m).emplace_back(static_cast<int32_t>(a), static_cast<int32_t>(b));
                    }
                    return true;
                },
                [&](std::vector<uint32_t> SimFaults::*m) {
                    // Times are appended in the order of the file; they are neither sorted nor
                    // stripped of duplicates.
                    if (!v[key].is_array())
                        return Fail(here, "expected a list of times in ms");
                    for (std::size_t i = 0; i < v[key].size(); ++i)
                    {
                        int64_t t = 0;
                        if (!Integer(v[key][i], Index(here, i), 0, INT32_MAX, t))
                            return false;
                        (f.*m).push_back(static_cast<uint32_t>(t));
                    }
                    return true;
                },
            },
            s.m_field);
    }

    // Reads the whole document in a fixed order, so with several mistakes in a file the one
    // reported depends on this order and not on the place in the text. Unknown top-level keys come
    // first.
    bool Top(const json& v, SimConfig& c)
    {
        // The keys listed by hand are those this method reads itself, apart from the comment,
        // which is allowed and ignored. A new key that is not in the settings table must be added
        // here as well, or the file is refused.
        if (!CheckObject(v, "", FileKeys(false, {"comment", "cpu_serial", "stack", "modules", "faults"})))
            return false;
        if (!U32(v, "cpu_serial", "", c.m_nCpuSerial) || !Settings(v, "", c, false))
            return false;
        if (v.contains("stack"))
        {
            const json& s = v["stack"];
            if (!s.is_array())
                return Fail("stack", "expected a list of bus addresses");
            // This must stay ahead of the loop, which writes to a table of fixed size. A shorter
            // list is fine: the remaining slots keep their defaults.
            if (s.size() > STACK_SLOTS)
                return Fail("stack", SimText(L"%u slots; the central unit has %d",
                                             static_cast<uint64_t>(s.size()), STACK_SLOTS));
            for (std::size_t i = 0; i < s.size(); ++i)
            {
                int64_t slot = 0;
                // Wider than a slot may be; ValidateSimConfig refuses anything above 0xff with a
                // message that names the slot.
                if (!Integer(s[i], Index("stack", i), 0, 0xFFFFFFFFLL, slot))
                    return false;
                c.m_stackTable[i] = static_cast<uint32_t>(slot);
            }
        }
        if (v.contains("modules"))
        {
            const json& list = v["modules"];
            if (!list.is_array())
                return Fail("modules", "expected a list of modules");
            for (std::size_t i = 0; i < list.size(); ++i)
            {
                SimModule m;
                m.m_nPoll = static_cast<int32_t>(i); // default: its place in the list
                if (!Module(list[i], Index("modules", i), m))
                    return false;
                c.m_modules.push_back(m);
            }
        }
        if (v.contains("faults"))
        {
            // The same table is used with the other half of its entries, those whose member
            // belongs to SimFaults.
            const json& faults = v["faults"];
            if (!CheckObject(faults, "faults", FileKeys(true, {"comment"})) || !Settings(faults, "faults", c, true))
                return false;
        }
        return true;
    }

    // The name put in front of each message; LoadSimConfig passes the path of the file here.
    std::string m_strName;
    // Set by Fail and read by ParseSimConfig when Top returns false.
    std::string m_strError;
};

// Lays out a message as Reader::Fail does, so problems of form and problems of content look alike
// to the user.
std::string Where(const std::string& name, const std::string& where, const std::string& problem)
{
    return SimText(L"%s: %s: %s", SimArg(name), SimArg(where), SimArg(problem));
}

// Checks again what the readers have checked, because ValidateSimConfig takes any SimConfig,
// wherever its values came from. A NaN fails both comparisons and is refused.
bool RateOk(const SimFaultRate& r)
{
    return r.m_dProbability >= 0.0 && r.m_dProbability <= 1.0;
}
} // namespace

// Opens the file's integer syntax to the command line, so both accept the same spellings, such as
// 127, -5 and 0x7f. On failure out is left unchanged.
bool ParseSimInteger(const std::string& text, int64_t& out)
{
    return ParseIntegerText(text, out);
}

// Parses the text twice: the first pass only finds a syntax error and its message, the second
// builds the document.
bool ParseSimConfig(const std::string& text, const std::string& name, SimConfig& config,
                    std::string& error)
{
    SyntaxErrorCatcher catcher;
    if (!json::sax_parse(text, &catcher))
    {
        error = SimText(L"%s: %s", SimArg(name),
                        SimArg(catcher.m_strMessage.empty() ? std::string("not valid JSON")
                                                            : catcher.m_strMessage));
        return false;
    }
    // The last argument turns exceptions off, so a failure comes back as a discarded value and has
    // to be tested for.
    const json doc = json::parse(text, nullptr, false);
    if (doc.is_discarded())
    {
        error = SimText(L"%s: not valid JSON", SimArg(name));
        return false;
    }
    // Starts from the defaults, so keys absent from the file do not keep values from an earlier
    // load. A syntax error returns before this and leaves the caller's object as it was; a later
    // error leaves it partly filled.
    config = SimConfig();
    Reader reader(name);
    if (!reader.Top(doc, config))
    {
        error = reader.m_strError;
        return false;
    }
    return ValidateSimConfig(config, name, error);
}

bool LoadSimConfig(const std::string& path, SimConfig& config, std::string& error)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
    {
        error = SimText(L"%s: cannot open the file", SimArg(path));
        return false;
    }
    std::ostringstream text;
    // An empty file gives an empty text, which the parser then refuses as invalid JSON.
    text << in.rdbuf();
    if (in.bad())
    {
        error = SimText(L"%s: cannot read the file", SimArg(path));
        return false;
    }
    return ParseSimConfig(text.str(), path, config, error);
}

// Cuts the module list down and clears each stack slot whose address belongs to no remaining
// module. With modules at 0x10, 0x11 and 0x12, slots 0x10, 0x12, 0x11 and a count of 2, the slots
// become 0x10, 0, 0x11: the gap stays and nothing moves up.
void KeepFirstSimModules(SimConfig& config, std::size_t count)
{
    // Shrinks only. A plain resize with a larger count would add default modules that the file
    // never described.
    if (count < config.m_modules.size())
        config.m_modules.resize(count);
    // Runs even when no module was removed, so a slot that matched no module before is cleared
    // too.
    for (uint32_t& slot : config.m_stackTable)
    {
        bool held = false;
        for (const SimModule& m : config.m_modules)
            held = held || m.m_nAddress == slot;
        if (!held)
            slot = 0;
    }
}

// Changes nothing in config and writes error only when it returns false. The name is whatever the
// caller wants in front of the message, such as a path with a note that the command line took
// part.
bool ValidateSimConfig(const SimConfig& config, const std::string& name, std::string& error)
{
    // Slots may go up to 0xff although a module's address ends lower, and they are not compared
    // with the modules. A table can therefore hold an address that no module in the list has.
    for (int i = 0; i < STACK_SLOTS; ++i)
        if (config.m_stackTable[i] > 0xFF)
        {
            error = Where(name, Index("stack", static_cast<std::size_t>(i)),
                          SimText(L"0x%x is above 0xff", config.m_stackTable[i]));
            return false;
        }
    for (std::size_t i = 0; i < config.m_modules.size(); ++i)
    {
        const SimModule& m = config.m_modules[i];
        const std::string where = Index("modules", i);
        if (m.m_nAddress > SIM_MAX_ADDRESS)
        {
            error = Where(name, Member(where, "address"),
                          SimText(L"0x%02x is above 0x7f", m.m_nAddress));
            return false;
        }
        // These two addresses lie within the permitted range, so they need a test of their own.
        if (m.m_nAddress == CPU_ADDR || m.m_nAddress == PNP_ADDR)
        {
            error = Where(name, Member(where, "address"),
                          SimText(L"0x%02x is reserved (0x7c central unit, 0x28 PlugAndPlay)",
                                  m.m_nAddress));
            return false;
        }
        if (m.m_nSerial > SIM_MAX_SERIAL)
        {
            error = Where(name, Member(where, "serial"),
                          SimText(L"0x%x is above 0xffffff", m.m_nSerial));
            return false;
        }
        if (m.m_nPoll < -1)
        {
            error = Where(name, Member(where, "poll"), SimText(L"%d is below -1", m.m_nPoll));
            return false;
        }
        // Compares only with the modules before this one, so each pair is looked at once and the
        // later module gets the blame. If modules 0 and 2 share a serial number, the message is
        // placed at modules[2] and names modules[0]. Addresses are not compared, so two modules
        // may have the same one.
        for (std::size_t j = 0; j < i; ++j)
            if (config.m_modules[j].m_nSerial == m.m_nSerial)
            {
                error = Where(name, Member(where, "serial"),
                              SimText(L"0x%06x is also the serial number of modules[%u]",
                                      m.m_nSerial, static_cast<uint64_t>(j)));
                return false;
            }
    }
    // Zero is refused here, so code that uses a validated configuration can count on an interval
    // of at least 1 ms.
    if (config.m_nHeartbeatMs < 1 || config.m_nHeartbeatMs > SIM_MAX_HEARTBEAT_MS)
    {
        error = Where(name, "heartbeat_ms",
                      SimText(L"%u is out of range (1 to %u)", config.m_nHeartbeatMs,
                              SIM_MAX_HEARTBEAT_MS));
        return false;
    }
    if (config.m_heartbeatKinds.empty())
    {
        error = Where(name, "heartbeat_kinds", "the list is empty");
        return false;
    }
    // The readers already limit kinds to 0 to 4; this covers a list that was set in another way.
    for (uint8_t kind : config.m_heartbeatKinds)
        if (kind > 4)
        {
            error = Where(name, "heartbeat_kinds", SimText(L"kind %u is not 0 to 4", kind));
            return false;
        }
    if (config.m_nReplyDelayMs > SIM_MAX_REPLY_DELAY_MS)
    {
        error = Where(name, "reply_delay_ms",
                      SimText(L"%u is out of range (0 to %u)", config.m_nReplyDelayMs,
                              SIM_MAX_REPLY_DELAY_MS));
        return false;
    }
    const SimFaults& f = config.m_faults;
    // These rates share one message that names only "faults", not the key concerned. The late rate
    // is tested further down with a message of its own.
    if (!RateOk(f.m_drop) || !RateOk(f.m_badChecksum) || !RateOk(f.m_stray) || !RateOk(f.m_garbage) ||
        !RateOk(f.m_noValue) || !RateOk(f.m_allOnes) || !RateOk(f.m_wrongAddress))
    {
        error = Where(name, "faults", "a probability is not from 0 to 1");
        return false;
    }
    // The byte counts are checked even when the fault they belong to is off, so a value of 0 is
    // refused in any case.
    if (f.m_nStrayBytes < 1 || f.m_nStrayBytes > SIM_MAX_STRAY_BYTES)
    {
        error = Where(name, "faults.stray_bytes",
                      SimText(L"%u is out of range (1 to %u)", f.m_nStrayBytes, SIM_MAX_STRAY_BYTES));
        return false;
    }
    if (f.m_nGarbageBytes < 1 || f.m_nGarbageBytes > SIM_MAX_GARBAGE_BYTES)
    {
        error = Where(name, "faults.garbage_bytes",
                      SimText(L"%u is out of range (1 to %u)", f.m_nGarbageBytes, SIM_MAX_GARBAGE_BYTES));
        return false;
    }
    if (!RateOk(f.m_late))
    {
        error = Where(name, "faults.late", "a probability is not from 0 to 1");
        return false;
    }
    // The delay matters only when late replies are enabled; otherwise any value passes, including
    // 0.
    if (f.m_late.Enabled() && (f.m_nLateMs == 0 || f.m_nLateMs > SIM_MAX_REPLY_DELAY_MS))
    {
        error = Where(name, "faults.late_ms",
                      SimText(L"late replies need a delay from 1 to %u ms", SIM_MAX_REPLY_DELAY_MS));
        return false;
    }
    // The upper limit holds in every case, but 0 frames is an error only when burst times are
    // given. Without times, 0 simply means no bursts.
    if (f.m_nBurstFrames > SIM_MAX_BURST_FRAMES || (!f.m_burstAtMs.empty() && f.m_nBurstFrames == 0))
    {
        error = Where(name, "faults.burst_frames",
                      SimText(L"bursts need from 1 to %u frames", SIM_MAX_BURST_FRAMES));
        return false;
    }
    // Signed, so that it can be compared with the pair's signed positions without a conversion.
    const auto count = static_cast<int32_t>(config.m_modules.size());
    for (std::size_t i = 0; i < f.m_collide.size(); ++i)
    {
        const auto [a, b] = f.m_collide[i];
        // Both positions must exist and differ. With three modules 0,2 passes, while 0,3 is out of
        // range and 1,1 names a single module.
        if (a < 0 || b < 0 || a >= count || b >= count || a == b)
        {
            error = Where(name, Index("faults.collide", i),
                          SimText(L"modules %d and %d are not two modules of the %d", a, b, count));
            return false;
        }
    }
    return true;
}
