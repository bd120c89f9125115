/*
 * Models the instrument's behaviour without a clock or a line of its own: the caller passes in
 * bytes and the time in milliseconds and gets back the frames to send. Receive cuts requests out
 * of the byte stream, Answer counts them and decides whether a fault swallows them, Respond and
 * RespondPnp act on the stack table and the modules, and Transmit applies the reply faults and
 * encodes the frame. Heartbeat produces the unasked frames and obeys the same silence rules. The
 * faults depend on running counters and one seeded random sequence, so the order of calls and of
 * the steps within them decides what happens.
 */
#include "sim/SimInstrument.h"

#include "protocol/Frame.h"
#include "protocol/Protocol.h"
#include "sim/SimText.h"

#include <nlohmann/json.hpp>

#include <fstream>

namespace
{
using json = nlohmann::ordered_json;

// A negative indent gives a single line, which the log entries use; SimState passes 2 for an
// indented text.
std::string Dump(const json& j, int indent)
{
    // Replace rather than throw on a text that is not UTF-8 (names come from the file, checked
    // by the parser, but the dump must never fail).
    return j.dump(indent, ' ', false, json::error_handler_t::replace);
}
} // namespace

std::string SimLogEntry::ToJson() const
{
    json j;
    j["t_ms"] = m_nTimeMs;
    j["dir"] = m_bIncoming ? "in" : "out";
    j["address"] = m_nAddress;
    j["register"] = m_nRegister;
    j["write"] = m_bWrite;
    // Only replies can carry the flag, so incoming entries leave the key out.
    if (!m_bIncoming)
        j["no_value"] = m_bNoValue;
    j["value"] = m_nValue;
    j["answer"] = m_strAnswer;
    return Dump(j, -1);
}

std::string SimState::ToJson() const
{
    json j;
    j["cpu_serial"] = m_nCpuSerial;
    j["stack"] = json::array();
    for (uint32_t slot : m_stackTable)
        j["stack"].push_back(slot);
    // Created as an array explicitly, so that an instrument without modules gives [] and not null.
    j["modules"] = json::array();
    for (const SimModuleState& m : m_modules)
    {
        json jm;
        jm["name"] = m.m_strName;
        jm["serial"] = m.m_nSerial;
        jm["address"] = m.m_nAddress;
        jm["identity"] = m.m_nIdentity;
        jm["stopped"] = m.m_bStopped;
        jm["poll"] = m.m_nPoll;
        j["modules"].push_back(jm);
    }
    j["requests"] = m_nRequests;
    j["bad_requests"] = m_nBadRequests;
    j["replies"] = m_nReplies;
    j["dropped"] = m_nDropped;
    j["heartbeats"] = m_nHeartbeats;
    return Dump(j, 2);
}

// The content depends only on kind and sequence. It takes nothing from the random sequence, so
// heartbeats do not shift which replies the faults hit.
std::vector<uint8_t> SimHeartbeatFrame(uint8_t kind, uint64_t sequence)
{
    // This check also keeps the index into kFrameLengths within the known kinds.
    if (kind >= FRAME_KIND_COUNT)
        return {};
    // A kind-2 frame is all zeros (address 0, register 0, value 0): no request asks for it.
    if (kind == FRAME_KIND_REGISTER)
        return EncodeRegisterFrame({});
    std::vector<uint8_t> body(kFrameLengths[kind] - 4);
    // The cast wraps at 256. Kind 1 with sequence 5 starts with 5 + 39 + 7 = 51, then 64, so
    // neighbouring bytes and successive frames differ.
    for (std::size_t i = 0; i < body.size(); ++i)
        body[i] = static_cast<uint8_t>(sequence + (i + 3) * 13u + kind * 7u);
    return EncodeIncomingFrame(kind, body);
}

// Opening with trunc empties an existing file first, so after a failure the old content may be
// gone.
bool WriteSimTextFile(const std::string& path, const std::string& text, std::string& error)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (out)
        out << text;
    // Flushed before the last check, because a write error of buffered text would otherwise show
    // up only in the destructor, where nobody sees it.
    if (out)
        out.flush();
    if (!out)
    {
        error = SimText(L"%s: cannot write the file", SimArg(path));
        return false;
    }
    return true;
}

CSimInstrument::CSimInstrument(const SimConfig& config) : m_config(config), m_nRandom(config.m_nSeed)
{
    for (int i = 0; i < STACK_SLOTS; ++i)
        m_stackTable[i] = config.m_stackTable[i];
    for (const SimModule& def : config.m_modules)
    {
        Module m;
        m.m_def = def;
        // ModuleBySerial is called with 24-bit values, so a serial with higher bits set would
        // never be found.
        m.m_def.m_nSerial &= SIM_MAX_SERIAL;
        // The current address is kept apart from the definition, which retains the one at
        // power-up.
        m.m_nAddress = def.m_nAddress;
        m.m_bStopped = true; // nobody offers itself before discovery starts
        m_modules.push_back(m);
    }
}

// Takes pieces of any size: an incomplete frame stays in m_rx for the next call. The frames
// returned and m_replyDelaysMs run in parallel, delay n belonging to frame n, and the delays last
// until the next call.
std::vector<std::vector<uint8_t>> CSimInstrument::Receive(const uint8_t* data, std::size_t count,
                                                          uint64_t nowMs)
{
    std::vector<std::vector<uint8_t>> out;
    m_replyDelaysMs.clear();
    m_rx.insert(m_rx.end(), data, data + count);
    std::size_t pos = 0;
    while (m_rx.size() - pos >= 1)
    {
        const std::size_t avail = m_rx.size() - pos;
        // A single sync byte at the end of the data is kept, since its partner may be the first
        // byte of the next piece.
        if (m_rx[pos] != FRAME_SYNC || (avail >= 2 && m_rx[pos + 1] != FRAME_SYNC))
        {
            ++pos; // not the start of a sync pair
            continue;
        }
        if (avail < REQUEST_FRAME_LEN)
            break;
        const uint8_t* f = m_rx.data() + pos;
        RequestFrameFields fields;
        const bool good = DecodeRequestFrame(f, REQUEST_FRAME_LEN, fields);
        SimRequest r;
        r.m_nAddress = fields.m_nAddress;
        // Puts the write flag back into the register word, from which Register() and Write() are
        // answered.
        r.m_nRegWord = static_cast<uint16_t>(fields.m_nRegister | (fields.m_bWrite ? REG_FLAG_WRITE : 0));
        r.m_nValue = fields.m_nValue;
        if (!good)
        {
            // Not a request after all: look for the next sync pair from the following byte.
            ++m_nBadRequests;
            AddLog({nowMs, true, r.m_nAddress, r.Register(), r.Write(), false, r.m_nValue,
                    "bad checksum: ignored"});
            ++pos;
            continue;
        }
        pos += REQUEST_FRAME_LEN;
        std::vector<uint8_t> reply = Answer(r, nowMs);
        // An empty reply means nothing is to be sent. It gets no delay entry either, which keeps
        // the two lists aligned.
        if (!reply.empty())
        {
            out.push_back(std::move(reply));
            m_replyDelaysMs.push_back(m_nLastDelayMs);
        }
    }
    // Consumed bytes are removed once at the end, so pos stays valid throughout the loop.
    m_rx.erase(m_rx.begin(), m_rx.begin() + static_cast<std::ptrdiff_t>(pos));
    return out;
}

// Requests are counted in two ways: m_nRequests takes each one with a good checksum, m_nHandled
// only those that arrive while the instrument is not silent. The faults that start after a number
// of requests go by m_nHandled.
std::vector<uint8_t> CSimInstrument::Answer(const SimRequest& request, uint64_t nowMs)
{
    ++m_nRequests;
    SimLogEntry in{nowMs, true, request.m_nAddress, request.Register(), request.Write(), false,
                   request.m_nValue, ""};
    // A write that changes the stack: an address write (not discovery's confirmation of an offer)
    // or a stack-table write. Past the set number of them, the instrument falls silent at the next.
    const bool stackWrite =
        request.Write() && ((request.m_nAddress == PNP_ADDR && request.Register() == REG_IDENTITY &&
                             request.m_nValue != m_nLastOffer) ||
                            (request.m_nAddress == CPU_ADDR && request.Register() >= REG_STACK &&
                             request.Register() < REG_STACK + STACK_SLOTS));
    // With a setting of 2, the first two stack writes pass and raise m_nStackWrites to 2; the
    // third meets the limit here, before Silent is asked, and so is itself left unanswered.
    if (stackWrite && !m_bHoldOver && m_config.m_faults.m_nSilenceAfterWrites >= 0 &&
        m_nStackWrites >= static_cast<uint64_t>(m_config.m_faults.m_nSilenceAfterWrites))
        m_bWritesHeld = true;
    if (Silent(nowMs))
    {
        in.m_strAnswer = "silent: not answered";
        AddLog(in);
        return {};
    }
    // The index counts from 0. Deaf after 5 for 2 therefore swallows indexes 5 and 6, the sixth
    // and seventh requests.
    const uint64_t index = m_nHandled++;
    const SimFaults& f = m_config.m_faults;
    const bool deaf = f.m_nDeafAfterRequests >= 0 && index >= static_cast<uint64_t>(f.m_nDeafAfterRequests) &&
                      index < static_cast<uint64_t>(f.m_nDeafAfterRequests) + f.m_nDeafFor;
    const bool quietModule = f.m_nQuietModulesAfterRequests >= 0 &&
                             index >= static_cast<uint64_t>(f.m_nQuietModulesAfterRequests) &&
                             request.m_nAddress != CPU_ADDR && request.m_nAddress != PNP_ADDR;
    // An address write that confirms the offer the last poll got is discovery's, not a write's.
    const bool addressWrite = request.m_nAddress == PNP_ADDR && request.Write() &&
                              request.Register() == REG_IDENTITY && request.m_nValue != m_nLastOffer;
    // The counter moves only for address writes, thanks to the short circuit. With a setting of 1
    // the first compares 0 < 1 and is swallowed, the second compares 1 < 1 and goes through.
    const bool unconfirmed = addressWrite && m_nAddressWrites++ < f.m_nUnconfirmedAddressWrites;
    const bool poll = request.m_nAddress == PNP_ADDR && request.Write() && request.Register() == REG_PNP_POLL;
    if (stackWrite)
        ++m_nStackWrites;
    // An offer outlives only polls and accesses to the identity register. After any other request,
    // writing the same identity word counts as an address write. This must come after the tests
    // above, which still need the old offer.
    if (!poll && !(request.m_nAddress == PNP_ADDR && request.Register() == REG_IDENTITY))
        m_nLastOffer = 0;
    // Returning before Respond means the request has no effect at all: no module moves and no
    // stack slot changes.
    if (deaf || quietModule || unconfirmed)
    {
        in.m_strAnswer = deaf ? "deaf: not answered" : quietModule ? "module quiet: not answered" : "address write unconfirmed";
        AddLog(in);
        return {};
    }
    Reply reply;
    std::string what;
    const bool answered = Respond(request, reply, what);
    // Remembers the offer as the modules made it, before Transmit can alter or drop the reply, so
    // the reply faults do not change which write counts as its confirmation.
    if (poll)
        m_nLastOffer = answered ? reply.m_nValue : 0;
    in.m_strAnswer = answered ? what : SimText(L"no reply: %s", SimArg(what));
    AddLog(in);
    if (!answered)
        return {};
    return Transmit(reply, nowMs);
}

// Returns false when nobody would answer; `what` is then the reason for the log, otherwise a
// description of the answer. The two fixed addresses are tried before the modules, so a module
// placed on one of them is not reached.
bool CSimInstrument::Respond(const SimRequest& r, Reply& reply, std::string& what)
{
    const uint32_t reg = r.Register();
    if (r.m_nAddress == CPU_ADDR)
    {
        if (!r.Write() && reg == REG_SERIAL)
        {
            reply = {static_cast<uint8_t>(CPU_ADDR), static_cast<uint16_t>(REG_SERIAL), m_config.m_nCpuSerial};
            what = "central unit serial";
            return true;
        }
        if (reg >= REG_STACK && reg < REG_STACK + STACK_SLOTS)
        {
            const uint32_t slot = reg - REG_STACK;
            // Stored before the reply is built, so a write is answered with the slot's new
            // content.
            if (r.Write())
                m_stackTable[slot] = r.m_nValue;
            reply = {static_cast<uint8_t>(CPU_ADDR), static_cast<uint16_t>(reg), m_stackTable[slot]};
            what = SimText(r.Write() ? L"stack slot %u written: 0x%02x" : L"stack slot %u: 0x%02x",
                           slot, m_stackTable[slot]);
            return true;
        }
        what = SimText(L"the central unit has no %s register 0x%04x", r.Write() ? L"writable" : L"readable", reg);
        return false;
    }
    if (r.m_nAddress == PNP_ADDR)
        return RespondPnp(r, reply, what);
    Module* m = ModuleAt(r.m_nAddress);
    if (!m)
    {
        what = SimText(L"no module at 0x%02x", r.m_nAddress);
        return false;
    }
    uint32_t value = 0;
    if (!r.Write() && reg == REG_SERIAL)
        value = m->Identity();
    else if (!r.Write() && reg == REG_MODIFICATION)
        value = m->m_def.m_nModification;
    else if (!r.Write() && reg == REG_FIRMWARE)
        value = m->m_def.m_nFirmware;
    else
    {
        what = SimText(L"module 0x%06x has no %s register 0x%04x", m->m_def.m_nSerial,
                       r.Write() ? L"writable" : L"readable", reg);
        return false;
    }
    reply = {r.m_nAddress, static_cast<uint16_t>(reg), value};
    what = SimText(L"module 0x%06x register 0x%04x: 0x%x", m->m_def.m_nSerial, reg, value);
    return true;
}

// Each register here is reached by a write, even those that return data: the written value carries
// the poll number or the serial of the module meant.
bool CSimInstrument::RespondPnp(const SimRequest& r, Reply& reply, std::string& what)
{
    const uint32_t reg = r.Register();
    const uint32_t v = r.m_nValue;
    if (!r.Write())
    {
        what = SimText(L"PlugAndPlay register 0x%04x is not read", reg);
        return false;
    }
    // By default the reply echoes the written value; the branches below replace it where the
    // answer differs.
    reply = {static_cast<uint8_t>(PNP_ADDR), static_cast<uint16_t>(reg), v};
    if (reg == REG_PNP_START)
    {
        // Start makes all modules offer themselves again, including those stopped in an earlier
        // discovery.
        for (Module& m : m_modules)
            m.m_bStopped = false;
        m_bCollided = false;
        what = "discovery starts";
        return true;
    }
    if (reg == REG_PNP_POLL)
    {
        uint32_t offer = 0;
        // All ones is the neutral start for the AND. For identities 0x05000012 and 0x06000021 the
        // offer becomes 0x07000033 and the later echo 0x04000000.
        uint32_t common = 0xFFFFFFFF;
        int offers = 0;
        for (std::size_t i = 0; i < m_modules.size(); ++i)
        {
            const Module& m = m_modules[i];
            if (m.m_bStopped)
                continue;
            // The sign is tested before the cast, since -1 would turn into 0xFFFFFFFF and match a
            // poll with that number.
            bool answers = m.m_def.m_nPoll >= 0 && static_cast<uint32_t>(m.m_def.m_nPoll) == v;
            // Module b joins in on a's poll number even when a itself has stopped. Both numbers
            // are positions in m_modules, so the pairs must fit the module list.
            for (const auto& [a, b] : m_config.m_faults.m_collide)
                if (static_cast<std::size_t>(b) == i && m_modules[a].m_def.m_nPoll >= 0 &&
                    static_cast<uint32_t>(m_modules[a].m_def.m_nPoll) == v)
                    answers = true;
            if (!answers)
                continue;
            offer |= m.Identity();
            common &= m.Identity();
            ++offers;
        }
        // Each poll sets this anew, so a collision can be confirmed only until the next poll or
        // start.
        m_bCollided = offers >= 2;
        m_nCollisionOffer = offer;
        m_nCollisionEcho = common;
        reply.m_nValue = offer;
        if (offers == 0)
            what = SimText(L"poll %u: no offer", v);
        else if (offers == 1)
            what = SimText(L"poll %u: offer 0x%08x", v, offer);
        else
            what = SimText(L"poll %u: %d offers collide: 0x%08x", v, offers, offer);
        return true;
    }
    // Tested before the lookup by serial, because the combined word may happen to contain the
    // serial of a real module. No module moves here, and the cleared flag sends a repeated write
    // down the normal path.
    if (reg == REG_IDENTITY && m_bCollided && v == m_nCollisionOffer)
    {
        // The colliding modules answer the confirmation together; the echo is garbled.
        m_bCollided = false;
        reply.m_nValue = m_nCollisionEcho;
        what = SimText(L"confirmation of a collided offer: garbled echo 0x%08x", m_nCollisionEcho);
        return true;
    }
    if (reg == REG_IDENTITY || reg == REG_PNP_STOP || reg == REG_PNP_MODIFICATION ||
        reg == REG_PNP_BOARD_SERIAL || reg == REG_PNP_ASSEMBLY_SERIAL)
    {
        // The low 24 bits select the module. For an identity write the top byte is the new
        // address: 0x05000123 moves module 0x000123 to 0x05.
        Module* m = ModuleBySerial(v & SIM_MAX_SERIAL);
        if (!m)
        {
            what = SimText(L"no module with serial number 0x%06x", v & SIM_MAX_SERIAL);
            return false;
        }
        if (reg == REG_IDENTITY)
        {
            const uint32_t from = m->m_nAddress;
            m->m_nAddress = v >> 24;
            what = SimText(L"module 0x%06x moves from 0x%02x to 0x%02x", m->m_def.m_nSerial, from,
                           m->m_nAddress);
        }
        else if (reg == REG_PNP_STOP)
        {
            // Stopping affects polls only; the module goes on answering at its address.
            m->m_bStopped = true;
            what = SimText(L"module 0x%06x stops offering itself", m->m_def.m_nSerial);
        }
        else
        {
            reply.m_nValue = reg == REG_PNP_MODIFICATION   ? m->m_def.m_nModification
                             : reg == REG_PNP_BOARD_SERIAL ? m->m_def.m_nBoardSerial
                                                           : m->m_def.m_nAssemblySerial;
            what = SimText(L"module 0x%06x register 0x%04x: 0x%x", m->m_def.m_nSerial, reg,
                           reply.m_nValue);
        }
        return true;
    }
    what = SimText(L"no PlugAndPlay register 0x%04x", reg);
    return false;
}

// Goes by the current address, so a module that has moved answers at the new one and no longer at
// its power-up address.
CSimInstrument::Module* CSimInstrument::ModuleAt(uint32_t address)
{
    // Two modules at one address: the first in the list answers.
    for (Module& m : m_modules)
        if (m.m_nAddress == address)
            return &m;
    return nullptr;
}

// Expects a serial already cut to 24 bits, and returns null when no module has it.
CSimInstrument::Module* CSimInstrument::ModuleBySerial(uint32_t serial)
{
    for (Module& m : m_modules)
        if (m.m_def.m_nSerial == serial)
            return &m;
    return nullptr;
}

// Works on its own copy of the reply. With a probability set, a fault check takes a number from
// the shared random sequence, so adding or reordering checks changes which replies are hit for a
// given seed.
std::vector<uint8_t> CSimInstrument::Transmit(Reply reply, uint64_t nowMs)
{
    // Counted before the first Hit, which needs numbers from 1: an every-3 fault hits replies 3, 6
    // and 9. Dropped replies count as well.
    ++m_nReplies;
    const SimFaults& f = m_config.m_faults;
    SimLogEntry out{nowMs, false, reply.m_nAddress, reply.m_nRegWord & REG_NUMBER_MASK, false, false,
                    reply.m_nValue, ""};
    if (Hit(f.m_drop))
    {
        ++m_nDropped;
        out.m_strAnswer = "dropped";
        AddLog(out);
        return {};
    }
    std::string faults;
    auto note = [&faults](const char* name) { faults += faults.empty() ? name : std::string(",") + name; };
    // This and the next two faults change the fields before encoding, so the frame is well formed
    // but says something wrong.
    if (Hit(f.m_noValue))
    {
        reply.m_nRegWord = static_cast<uint16_t>(reply.m_nRegWord | REG_FLAG_NO_VALUE);
        note("no_value");
    }
    if (Hit(f.m_allOnes))
    {
        reply.m_nValue = 0xFFFFFFFF;
        note("all_ones");
    }
    if (Hit(f.m_wrongAddress))
    {
        reply.m_nAddress = static_cast<uint8_t>(reply.m_nAddress ^ 0x01);
        note("wrong_address");
    }
    std::vector<uint8_t> frame = EncodeRegisterFrame(reply);
    if (Hit(f.m_badChecksum))
    {
        // Must happen before bytes are put in front, which would shift index 10. Adding 1 gives a
        // different byte even at the wrap from 255 to 0.
        frame[10] = static_cast<uint8_t>(frame[10] + 1);
        note("bad_checksum");
    }
    if (Hit(f.m_stray))
    {
        frame.insert(frame.begin(), f.m_nStrayBytes, FRAME_SYNC);
        note("stray");
    }
    if (Hit(f.m_garbage))
    {
        // Inserted in front of any stray bytes, so the order on the line is garbage, stray, frame.
        std::vector<uint8_t> garbage;
        while (garbage.size() < f.m_nGarbageBytes)
        {
            // Random stays below 1, so the product stays below 256 and fits the byte.
            const auto b = static_cast<uint8_t>(Random() * 256.0);
            if (b != FRAME_SYNC) // a sync byte is the stray fault's
                garbage.push_back(b);
        }
        frame.insert(frame.begin(), garbage.begin(), garbage.end());
        note("garbage");
    }
    m_nLastDelayMs = m_config.m_nReplyDelayMs;
    if (Hit(f.m_late))
    {
        // The longer delay wins and they do not add up: 50 and 200 give 200, 300 and 200 give 300.
        m_nLastDelayMs = std::max(m_nLastDelayMs, f.m_nLateMs);
        note("late");
    }
    // Copied after the faults, so the log shows the address and value that went out rather than
    // the intended ones.
    out.m_nAddress = reply.m_nAddress;
    out.m_nValue = reply.m_nValue;
    out.m_bNoValue = (reply.m_nRegWord & REG_FLAG_NO_VALUE) != 0;
    out.m_strAnswer = faults.empty() ? std::string("sent") : SimText(L"sent with %s", SimArg(faults));
    AddLog(out);
    return frame;
}

// A hit by count returns without drawing a random number, and so does a miss with probability 0. A
// probability of 1 hits each time, as Random stays below 1.
bool CSimInstrument::Hit(const SimFaultRate& rate)
{
    if (rate.m_nEvery != 0 && m_nReplies % rate.m_nEvery == 0)
        return true;
    return rate.m_dProbability > 0.0 && Random() < rate.m_dProbability;
}

double CSimInstrument::Random()
{
    // splitmix64: the same sequence for the same seed on every platform.
    uint64_t z = (m_nRandom += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    z ^= z >> 31;
    // Keeps the top 53 bits, as many as a double holds exactly, and divides by 2^53, which gives a
    // value from 0 up to but not including 1.
    return static_cast<double>(z >> 11) * (1.0 / 9007199254740992.0);
}

std::vector<uint8_t> CSimInstrument::Heartbeat(uint64_t nowMs)
{
    // Silence does not advance the counter, so neither the rotation nor the sequence moves on.
    if (Silent(nowMs))
        return {};
    const auto& kinds = m_config.m_heartbeatKinds;
    // With kinds {0, 1, 2, 3, 4} and the counter at 7 this picks index 2. The test for an empty
    // list also avoids a remainder by zero.
    const uint8_t kind = kinds.empty() ? 0 : kinds[m_nHeartbeats % kinds.size()];
    return SimHeartbeatFrame(kind, m_nHeartbeats++);
}

// Answer and Heartbeat both ask here. A limit of 0 means silent from the start, and a limit once
// reached stays reached, because Answer does not raise m_nHandled while silent.
bool CSimInstrument::Silent(uint64_t nowMs) const
{
    const SimFaults& f = m_config.m_faults;
    if (f.m_bSilent)
        return true;
    if (f.m_nSilenceAfterMs >= 0 && nowMs >= static_cast<uint64_t>(f.m_nSilenceAfterMs))
        return true;
    if (m_bWritesHeld)
        return true;
    return f.m_nSilenceAfterRequests >= 0 &&
           m_nHandled >= static_cast<uint64_t>(f.m_nSilenceAfterRequests);
}

SimState CSimInstrument::Snapshot() const
{
    SimState s;
    s.m_nCpuSerial = m_config.m_nCpuSerial;
    for (int i = 0; i < STACK_SLOTS; ++i)
        s.m_stackTable[i] = m_stackTable[i];
    // Address and stopped flag are the current ones; name, serial and poll number come from the
    // definition.
    for (const Module& m : m_modules)
        s.m_modules.push_back({m.m_def.m_strName, m.m_def.m_nSerial, m.m_nAddress, m.Identity(),
                               m.m_bStopped, m.m_def.m_nPoll});
    s.m_nRequests = m_nRequests;
    s.m_nBadRequests = m_nBadRequests;
    s.m_nReplies = m_nReplies;
    s.m_nDropped = m_nDropped;
    s.m_nHeartbeats = m_nHeartbeats;
    return s;
}

void CSimInstrument::AddLog(SimLogEntry entry)
{
    // The sink gets the entry first, since the move below empties it. It sees every entry, while
    // m_log keeps only the newest kMaxLogEntries.
    if (m_logSink)
        m_logSink(entry);
    if (m_log.size() >= kMaxLogEntries)
        m_log.pop_front();
    m_log.push_back(std::move(entry));
}
