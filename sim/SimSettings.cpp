/*
 * Holds the simulator's settings as plain data and hands them out through one function; no value
 * is parsed or checked here. Each row ties an option name, a value kind and an upper limit to help
 * text, an optional file key and a pointer to the member to set, so code that walks the rows can
 * write into a SimConfig or its SimFaults without naming the member. Two rows may point at the
 * same member, as a fault's probability and its "-every" form do, or the flag pair that turns
 * pacing on and off. The group constants in the unnamed namespace tie rows to their help headings.
 */
#include "sim/SimSettings.h"

namespace
{
// Upper limit for counts that need no tighter one of their own. At 2147483647 it fits each integer
// type a SimSettingField can point to, including uint32_t, so a value within the limit is not cut
// off when stored.
constexpr int64_t kBig = SIM_MAX_COUNT;

// Help groups, in the order the help shows them.
constexpr const char* kGroupLine = "Line (these override the instrument file)";
// Used by the module count alone, which has no file key because the file lists the modules
// themselves.
constexpr const char* kGroupBus = "Bus";
// The heading explains P and N once for the whole group, so the rows' help can stay short. With N
// = 3, for example, replies 3, 6 and 9 are hit. Rows that set a size or a delay, such as the
// number of stray bytes, reuse the letter N and therefore spell out their own meaning.
constexpr const char* kGroupFaults = "Faults of replies (P a probability from 0 to 1; N hits replies N, 2N, 3N, ...)";
// The two rows work as a pair: one gives the number of frames, the other the moments from which
// they are due.
constexpr const char* kGroupBursts = "Bursts (the backlog a host finds after it stood still)";
// Reads as the start of a sentence that many of the rows finish, such as "from the start". The
// deaf and quiet-modules rows stop replies only, so their help has to say that the instrument's
// own frames go on.
constexpr const char* kGroupSilence = "Silence (no frames at all, replies nor heartbeats)";
// Faults in giving out addresses. In a collision the host reads the OR of two identity words: bits
// 0101 and 0011, say, arrive as 0111, which belongs to neither module, so the echo cannot match.
constexpr const char* kGroupPnp = "PlugAndPlay";

using K = SimValueKind;
using C = SimConfig;
using F = SimFaults;
} // namespace

// Hands out a reference to the single table instead of a copy, so callers on both the file and the
// command-line side see the same rows.
const std::vector<SimSetting>& SimSettings()
{
    // Built on the first call, which C++ makes safe even when several threads arrive together;
    // being const afterwards, it needs no lock. Values are matched to SimSetting's members by
    // position, so a member added there in the middle shifts every row. The limit is 0 for kinds
    // that are not counts, and the last value is left out except for no-pace, where false makes
    // the flag clear the member that pace sets. The pointer's type picks the variant's
    // alternative, so a member of a new type needs one added. Limits quoted in help text are typed
    // by hand and must follow their constants.
    static const std::vector<SimSetting> settings = {
        {"heartbeat-ms", K::Count, SIM_MAX_HEARTBEAT_MS, kGroupLine, "N",
         "send a frame of its own accord every N ms (1 to 60000; default 20)", "heartbeat_ms", &C::m_nHeartbeatMs},
        {"heartbeat-kinds", K::Kinds, 0, kGroupLine, "LIST",
         "kinds of those frames in rotation, e.g. 0,1,2,3,4 (the default) or 3; \"light\": mostly short "
         "register frames, each other kind now and then (2,2,2,0,2,2,2,1,2,2,2,3,2,2,2,4), a load a real "
         "line carries at 20 ms",
         "heartbeat_kinds", &C::m_heartbeatKinds},
        {"reply-delay-ms", K::Count, SIM_MAX_REPLY_DELAY_MS, kGroupLine, "N",
         "answer a request N ms after it arrived (default 0)", "reply_delay_ms", &C::m_nReplyDelayMs},
        {"pace", K::Flag, 0, kGroupLine, "", "let bytes out no faster than 19200 baud 8N1", "pace", &C::m_bPace},
        {"no-pace", K::Flag, 0, kGroupLine, "", "send bytes as fast as the pty takes them (the default)", nullptr,
         &C::m_bPace, false},
        {"seed", K::Count, INT64_MAX, kGroupLine, "N", "seed of the random faults (default 1)", "seed", &C::m_nSeed},
        {"modules", K::Count, kBig, kGroupBus, "N",
         "only the first N modules of the file are on the bus; stack slots that hold none of their "
         "addresses are cleared",
         nullptr, &C::m_modules},
        {"drop", K::Probability, 0, kGroupFaults, "P", "do not send the reply", "drop", &F::m_drop},
        {"drop-every", K::Count, kBig, kGroupFaults, "N", "do not send every Nth reply", nullptr, &F::m_drop},
        {"bad-checksum", K::Probability, 0, kGroupFaults, "P", "send the reply with a wrong checksum",
         "bad_checksum", &F::m_badChecksum},
        {"bad-checksum-every", K::Count, kBig, kGroupFaults, "N", "the same for every Nth reply", nullptr,
         &F::m_badChecksum},
        {"stray", K::Probability, 0, kGroupFaults, "P", "send 0xDE bytes right before the reply", "stray",
         &F::m_stray},
        {"stray-every", K::Count, kBig, kGroupFaults, "N", "the same before every Nth reply", nullptr, &F::m_stray},
        {"stray-bytes", K::Count, SIM_MAX_STRAY_BYTES, kGroupFaults, "N", "how many stray bytes (1 to 16; default 1)",
         "stray_bytes", &F::m_nStrayBytes},
        {"garbage", K::Probability, 0, kGroupFaults, "P", "send random bytes (never 0xDE) right before the reply",
         "garbage", &F::m_garbage},
        {"garbage-every", K::Count, kBig, kGroupFaults, "N", "the same before every Nth reply", nullptr,
         &F::m_garbage},
        {"garbage-bytes", K::Count, SIM_MAX_GARBAGE_BYTES, kGroupFaults, "N",
         "how many garbage bytes (1 to 16; default 3)", "garbage_bytes", &F::m_nGarbageBytes},
        {"no-value", K::Probability, 0, kGroupFaults, "P", "set the no-value flag (bit 14 of the register word)",
         "no_value", &F::m_noValue},
        {"no-value-every", K::Count, kBig, kGroupFaults, "N", "the same in every Nth reply", nullptr, &F::m_noValue},
        {"all-ones", K::Probability, 0, kGroupFaults, "P", "send the value 0xFFFFFFFF", "all_ones", &F::m_allOnes},
        {"all-ones-every", K::Count, kBig, kGroupFaults, "N", "the same in every Nth reply", nullptr, &F::m_allOnes},
        {"wrong-address", K::Probability, 0, kGroupFaults, "P", "send the reply from another address (bit 0 flipped)",
         "wrong_address", &F::m_wrongAddress},
        {"wrong-address-every", K::Count, kBig, kGroupFaults, "N", "the same for every Nth reply", nullptr,
         &F::m_wrongAddress},
        {"late", K::Probability, 0, kGroupFaults, "P", "send the reply late, --late-ms N after its request", "late",
         &F::m_late},
        {"late-every", K::Count, kBig, kGroupFaults, "N", "the same for every Nth reply", nullptr, &F::m_late},
        {"late-ms", K::Count, SIM_MAX_REPLY_DELAY_MS, kGroupFaults, "N", "how late (1 to 60000)", "late_ms",
         &F::m_nLateMs},
        {"burst", K::Count, SIM_MAX_BURST_FRAMES, kGroupBursts, "N",
         "N unasked frames (1 to 1000) go out together with the next reply, in one piece and unpaced, or "
         "on their own when no reply is due within 200 ms",
         "burst_frames", &F::m_nBurstFrames},
        {"burst-at", K::Times, 0, kGroupBursts, "LIST", "from these times on, ms after the start, e.g. 1200,3400",
         "burst_at_ms", &F::m_burstAtMs},
        {"silent", K::Flag, 0, kGroupSilence, "", "from the start", "silent", &F::m_bSilent},
        {"silence-after-ms", K::Count, kBig, kGroupSilence, "T", "from T ms after the start", "silence_after_ms",
         &F::m_nSilenceAfterMs},
        {"silence-after-requests", K::Count, kBig, kGroupSilence, "N", "once N requests were answered",
         "silence_after_requests", &F::m_nSilenceAfterRequests},
        {"silence-after-writes", K::Count, kBig, kGroupSilence, "N",
         "answer N write requests that change the stack (address writes, stack-table writes), fall silent at "
         "the next one: a write held at a chosen point, until the host lets go of the line",
         "silence_after_writes", &F::m_nSilenceAfterWrites},
        {"vanish-after-requests", K::Count, kBig, kGroupSilence, "N",
         "once N requests came, the line goes away as an adapter pulled out: the pseudo-terminal closes "
         "(the Nth request unanswered), its --link goes, and kordex-sim ends (see --vanish-for-ms)",
         "vanish_after_requests", &F::m_nVanishAfterRequests},
        {"vanish-for-ms", K::Count, kBig, kGroupSilence, "T",
         "the line that --vanish-after-requests took away comes back after T ms as an adapter plugged in "
         "again: a new pseudo-terminal (its path printed, the --link pointed at it), the instrument as "
         "its file describes it, and it does not go away again",
         "vanish_for_ms", &F::m_nVanishForMs},
        {"deaf-after-requests", K::Count, kBig, kGroupSilence, "N",
         "once N requests were answered, leave the next --deaf-for requests unanswered (frames of its own "
         "go on)",
         "deaf_after_requests", &F::m_nDeafAfterRequests},
        {"deaf-for", K::Count, kBig, kGroupSilence, "K", "how many requests --deaf-after-requests leaves "
         "unanswered (default 1)", "deaf_for", &F::m_nDeafFor},
        {"quiet-modules-after-requests", K::Count, kBig, kGroupSilence, "N",
         "once N requests were answered, the modules answer nothing at their addresses (the central unit "
         "and PlugAndPlay go on answering, frames of its own go on)",
         "quiet_modules_after_requests", &F::m_nQuietModulesAfterRequests},
        {"collide", K::Pair, 0, kGroupPnp, "A,B",
         "module B (position in the file's list, from 0) also offers itself to module A's poll: the offers "
         "collide (the reply is the OR of both identity words) and the confirmation echo does not match",
         "collide", &F::m_collide},
        {"unconfirmed-address-writes", K::Count, kBig, kGroupPnp, "N",
         "the first N address writes (an identity word written at 0x28 that confirms no poll's offer: "
         "a write after PlugAndPlay, a restore) get no reply and move no module, as a module that does "
         "not confirm its new address",
         "unconfirmed_address_writes", &F::m_nUnconfirmedAddressWrites},
    };
    // The table has static storage, so references to its rows stay valid after the call, until the
    // program shuts down.
    return settings;
}
