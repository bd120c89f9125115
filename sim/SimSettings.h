// The simulator's settings, listed once: each with its command-line option and help, its key in the
// instrument file and the member of SimConfig it sets. The file's reader (SimConfig.cpp) and the
// command line (SimCommandLine.cpp) are both built from this table; what is in the file only (the
// central unit, the stack, the module list) or on the command line only (the files) is not a
// setting.
#pragma once

#include "sim/SimConfig.h"

#include <cstdint>
#include <utility>
#include <variant>
#include <vector>

// The largest count, time in ms or module position the command line takes.
constexpr int64_t SIM_MAX_COUNT = 0x7FFFFFFF;

// How the command line takes a setting's value.
enum class SimValueKind
{
    Flag,        // no value
    Count,       // integer >= 0
    Probability, // 0 to 1
    Kinds,       // list of frame kinds, "0,1,3", or "light"
    Pair,        // two module positions, "0,2"
    Times,       // times in ms, "1200,3400"
};

// The member a setting sets. A member of SimFaults lives under the file's "faults" key, one of
// SimConfig at the top level. The module list takes a count: the first N modules stay.
using SimSettingField =
    std::variant<uint32_t SimConfig::*, bool SimConfig::*, uint64_t SimConfig::*,
                 std::vector<uint8_t> SimConfig::*, std::vector<SimModule> SimConfig::*,
                 uint32_t SimFaults::*, bool SimFaults::*, int64_t SimFaults::*, SimFaultRate SimFaults::*,
                 std::vector<std::pair<int32_t, int32_t>> SimFaults::*, std::vector<uint32_t> SimFaults::*>;

struct SimSetting
{
    const char* m_name;    // the option, without the dashes
    SimValueKind m_kind;
    int64_t m_nMax;        // of a count
    const char* m_group;   // the help's group
    const char* m_value;   // the value's name in the help; "" for a flag
    const char* m_help;
    // The key in the file, or nullptr: "-every" options are the "every" of their fault's key, and
    // --no-pace and --modules have none.
    const char* m_jsonKey;
    SimSettingField m_field;
    bool m_bFlagSets = true; // what a flag writes to its bool member
};

// The settings in the order of the help (and of reading the file).
const std::vector<SimSetting>& SimSettings();

// The name --heartbeat-kinds takes for kSimLightHeartbeatKinds.
constexpr const char* kSimLightKinds = "light";

// Visits a SimSettingField with one lambda per member type.
template <typename... F>
struct SimOverloaded : F...
{
    using F::operator()...;
};
template <typename... F>
SimOverloaded(F...) -> SimOverloaded<F...>;
