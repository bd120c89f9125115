// The instrument model without a pty: requests in, reply frames out.
#include "protocol/Frame.h"
#include "protocol/Protocol.h"
#include "sim/SimInstrument.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

namespace
{
// A reply taken apart. regWord is the register word as sent, flag bits included, so that tests can
// see the no-value flag. The order of the members matters, because Decode fills them by position.
struct Frame
{
    uint32_t address;
    uint32_t regWord;
    uint32_t value;
};

// Builds the bytes a host would send. The write flag and the checksum come from
// EncodeRequestFrame, so the tests use the same encoding as the engine test.
std::vector<uint8_t> Request(bool write, uint32_t address, uint32_t reg, uint32_t value)
{
    std::vector<uint8_t> out(REQUEST_FRAME_LEN);
    EncodeRequestFrame(write, static_cast<uint8_t>(address), static_cast<uint16_t>(reg), value, out.data());
    return out;
}

// Decodes a well-formed register frame; fails the test for anything else.
Frame Decode(const std::vector<uint8_t>& f)
{
    // The function returns a value and so cannot use ASSERT. The check is therefore repeated as a
    // plain condition, which keeps the reads below from running past the end of a short frame.
    EXPECT_EQ(f.size(), REGISTER_FRAME_LEN);
    if (f.size() != REGISTER_FRAME_LEN)
        return {0, 0, 0};
    EXPECT_EQ(f[0], 0xDE);
    EXPECT_EQ(f[1], 0xDE);
    EXPECT_EQ(f[2], FRAME_KIND_REGISTER);
    // The checksum is the last byte and covers the ten before it, sync bytes included.
    EXPECT_EQ(f[10], FrameChecksum(f.data(), 10));
    // Byte 3 is the address, bytes 4 and 5 the register and bytes 6 to 9 the value, both with the
    // low byte first: 56 34 12 00 gives 0x123456. The top byte is widened before its shift,
    // because shifting a byte of 0x80 or more by 24 as an int would run into the sign bit.
    return {f[3], static_cast<uint32_t>(f[4] | (f[5] << 8)),
            static_cast<uint32_t>(f[6] | (f[7] << 8) | (f[8] << 16)) | (static_cast<uint32_t>(f[9]) << 24)};
}

constexpr uint32_t kA = 0x000101; // serials of the fixture's modules
constexpr uint32_t kB = 0x000202;
constexpr uint32_t kC = 0x000303;

// The instrument shared by most tests here. A and B are in the stack table while C is not, and the
// poll numbers 0, 1 and 3 leave 2 free, so there is a poll that nobody answers with an offer. A's
// negative modification checks that a signed value travels as its bit pattern.
SimConfig Instrument()
{
    SimConfig c;
    c.m_nCpuSerial = 0x123456;
    c.m_stackTable[0] = 0x04;
    c.m_stackTable[1] = 0x40;
    c.m_modules = {
        {"A", kA, 0x04, static_cast<uint32_t>(-5), 0x0203, 11, 12, 0},
        {"B", kB, 0x40, 15001, 0x0300, 21, 22, 1},
        {"C", kC, 0x41, 5, 0x0110, 31, 32, 3},
    };
    return c;
}

// Holds one instrument for the length of a test; googletest builds a new fixture for each one, so
// addresses, stops and the log do not carry over between tests.
class Sim : public ::testing::Test
{
protected:
    // The default argument gives TEST_F the constructor without arguments that it needs, while
    // Collision can pass an instrument of its own.
    explicit Sim(SimConfig config = Instrument()) : sim(config) {}

    // The raw bytes answered to one request (empty: no reply).
    std::vector<uint8_t> Raw(bool write, uint32_t address, uint32_t reg, uint32_t value = 0)
    {
        const std::vector<uint8_t> req = Request(write, address, reg, value);
        auto replies = sim.Receive(req.data(), req.size(), now);
        // One request may bring at most one reply. Heartbeats are not mixed in; they are fetched
        // by a call of their own.
        EXPECT_LE(replies.size(), 1u);
        return replies.empty() ? std::vector<uint8_t>() : replies[0];
    }
    // Tells silence (no value) from a reply. What does come back goes through Decode, so its sync
    // bytes, kind and checksum are checked with every answer.
    std::optional<Frame> Ask(bool write, uint32_t address, uint32_t reg, uint32_t value = 0)
    {
        const std::vector<uint8_t> raw = Raw(write, address, reg, value);
        if (raw.empty())
            return std::nullopt;
        return Decode(raw);
    }
    // Sends a discovery poll, which is a write with the poll number as its value. A poll with no
    // taker is still answered, with 0, so a missing reply is a failure. 0xDEADBEEF then stands in,
    // so that the comparison in the test fails as well.
    uint32_t Poll(uint32_t n)
    {
        const auto r = Ask(true, PNP_ADDR, REG_PNP_POLL, n);
        EXPECT_TRUE(r.has_value());
        return r ? r->value : 0xDEADBEEF;
    }

    CSimInstrument sim;
    // The clock passed with each request. Tests move it by hand, so nothing here depends on real
    // time.
    uint64_t now = 0;
};

TEST_F(Sim, AnswersEachRequestKind)
{
    // One row for each request, run in order against the same instrument. Where no answer is
    // expected, the reply columns are left at 0 and not compared. The plug-and-play rows are
    // writes that carry a serial number and get the detail of that module back: kB with
    // REG_PNP_MODIFICATION brings 15001.
    struct Case
    {
        const char* what;
        bool write;
        uint32_t address, reg, value;
        bool answered;
        uint32_t replyAddress, replyReg, replyValue;
    } cases[] = {
        {"cpu serial", false, CPU_ADDR, REG_SERIAL, 0, true, CPU_ADDR, REG_SERIAL, 0x123456},
        {"stack slot 1", false, CPU_ADDR, REG_STACK + 1, 0, true, CPU_ADDR, REG_STACK + 1, 0x40},
        {"stack slot 15", false, CPU_ADDR, REG_STACK + 15, 0, true, CPU_ADDR, REG_STACK + 15, 0},
        {"cpu: other register", false, CPU_ADDR, REG_FIRMWARE, 0, false, 0, 0, 0},
        {"cpu: serial is not written", true, CPU_ADDR, REG_SERIAL, 7, false, 0, 0, 0},
        {"identity", false, 0x04, REG_SERIAL, 0, true, 0x04, REG_SERIAL, 0x04000000 | kA},
        {"signed modification as its pattern", false, 0x04, REG_MODIFICATION, 0, true, 0x04,
         REG_MODIFICATION, 0xFFFFFFFB},
        {"firmware", false, 0x04, REG_FIRMWARE, 0, true, 0x04, REG_FIRMWARE, 0x0203},
        {"identity of the second", false, 0x40, REG_SERIAL, 0, true, 0x40, REG_SERIAL, 0x40000000 | kB},
        {"no module there", false, 0x05, REG_SERIAL, 0, false, 0, 0, 0},
        {"module: unknown register", false, 0x04, REG_STACK, 0, false, 0, 0, 0},
        {"module: write", true, 0x04, REG_MODIFICATION, 1, false, 0, 0, 0},
        {"pnp: reads are not answered", false, PNP_ADDR, REG_PNP_POLL, 0, false, 0, 0, 0},
        {"pnp modification", true, PNP_ADDR, REG_PNP_MODIFICATION, kB, true, PNP_ADDR,
         REG_PNP_MODIFICATION, 15001},
        {"pnp board serial", true, PNP_ADDR, REG_PNP_BOARD_SERIAL, kB, true, PNP_ADDR,
         REG_PNP_BOARD_SERIAL, 21},
        {"pnp assembly serial", true, PNP_ADDR, REG_PNP_ASSEMBLY_SERIAL, kC, true, PNP_ADDR,
         REG_PNP_ASSEMBLY_SERIAL, 32},
        {"pnp detail of an unknown serial", true, PNP_ADDR, REG_PNP_MODIFICATION, 0x999, false, 0, 0, 0},
        {"identity write of an unknown serial", true, PNP_ADDR, REG_IDENTITY, 0x05000999, false, 0, 0, 0},
        {"pnp: unknown register", true, PNP_ADDR, 0x3FE7, kA, false, 0, 0, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        const auto r = Ask(c.write, c.address, c.reg, c.value);
        // Whether there is a reply is settled first; only then may its fields be read, and rows
        // without one move on to the next.
        ASSERT_EQ(r.has_value(), c.answered);
        if (!r)
            continue;
        EXPECT_EQ(r->address, c.replyAddress);
        EXPECT_EQ(r->regWord, c.replyReg); // neither write nor no-value flag in replies
        EXPECT_EQ(r->value, c.replyValue);
    }
}

TEST_F(Sim, StackWriteIsStoredAndEchoed)
{
    const auto echo = Ask(true, CPU_ADDR, REG_STACK + 3, 0x48);
    ASSERT_TRUE(echo);
    EXPECT_EQ(echo->address, CPU_ADDR);
    // The echo names the plain register: the write flag of the request is not repeated in it.
    EXPECT_EQ(echo->regWord, REG_STACK + 3);
    EXPECT_EQ(echo->value, 0x48u);
    const auto read = Ask(false, CPU_ADDR, REG_STACK + 3);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->value, 0x48u);
    EXPECT_EQ(sim.Snapshot().m_stackTable[3], 0x48u);
    // A write to slot 3 must leave the other slots alone.
    EXPECT_EQ(sim.Snapshot().m_stackTable[0], 0x04u);
}

TEST_F(Sim, ModulesOfferThemselvesToTheirPollOnlyDuringDiscoveryUntilStopped)
{
    EXPECT_EQ(Poll(0), 0u) << "nobody offers before discovery starts";
    // The start opens discovery and clears the stops of an earlier run.
    Ask(true, PNP_ADDR, REG_PNP_START, 0);
    for (const SimModuleState& m : sim.Snapshot().m_modules)
        EXPECT_FALSE(m.m_bStopped);

    // An offer is the identity word, with the address in the top byte and the serial number below:
    // for A it is 0x04000101.
    EXPECT_EQ(Poll(0), 0x04000000 | kA);
    EXPECT_EQ(Poll(1), 0x40000000 | kB);
    // No module has poll number 2, so the poll is answered with 0 even during discovery.
    EXPECT_EQ(Poll(2), 0u);
    EXPECT_EQ(Poll(3), 0x41000000 | kC);

    // Confirmation: the identity write echoes the word from 0x28 and moves nobody.
    const auto confirm = Ask(true, PNP_ADDR, REG_IDENTITY, 0x04000000 | kA);
    ASSERT_TRUE(confirm);
    EXPECT_EQ(confirm->address, PNP_ADDR);
    EXPECT_EQ(confirm->regWord, REG_IDENTITY);
    EXPECT_EQ(confirm->value, 0x04000000 | kA);

    // The stop names the module by its serial number, not by its poll number or address.
    Ask(true, PNP_ADDR, REG_PNP_STOP, kA);
    EXPECT_EQ(Poll(0), 0u);
    EXPECT_TRUE(sim.Snapshot().m_modules[0].m_bStopped);
    EXPECT_EQ(Poll(1), 0x40000000 | kB) << "the others still offer";

    Ask(true, PNP_ADDR, REG_PNP_START, 0);
    EXPECT_EQ(Poll(0), 0x04000000 | kA) << "a new start clears the stops";
}

TEST_F(Sim, IdentityWriteMovesTheModule)
{
    // The low 24 bits pick the module by serial number and the top byte gives its new address:
    // 0x05000101 moves A from 0x04 to 0x05.
    const auto echo = Ask(true, PNP_ADDR, REG_IDENTITY, 0x05000000 | kA);
    ASSERT_TRUE(echo);
    EXPECT_EQ(echo->value, 0x05000000 | kA);
    // The old address must fall silent, otherwise the module would answer at two places.
    EXPECT_FALSE(Ask(false, 0x04, REG_SERIAL));
    const auto moved = Ask(false, 0x05, REG_SERIAL);
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->address, 0x05u);
    EXPECT_EQ(moved->value, 0x05000000 | kA);
    const SimState s = sim.Snapshot();
    EXPECT_EQ(s.m_modules[0].m_nAddress, 0x05u);
    // The identity follows the address, since its top byte is the address.
    EXPECT_EQ(s.m_modules[0].m_nIdentity, 0x05000000 | kA);
    EXPECT_EQ(s.m_modules[1].m_nAddress, 0x40u);
}

TEST_F(Sim, RequestsAreCutFromTheByteStream)
{
    std::vector<uint8_t> bytes = {0x00, 0xDE, 0x13}; // noise, a lone sync byte
    std::vector<uint8_t> bad = Request(false, CPU_ADDR, REG_SERIAL, 0);
    // Flipping the bits of one byte leaves the length right, so the frame can be told from a good
    // one only by its checksum.
    bad[9] ^= 0xFF; // wrong checksum: ignored
    bytes.insert(bytes.end(), bad.begin(), bad.end());
    const std::vector<uint8_t> a = Request(false, 0x04, REG_FIRMWARE, 0);
    const std::vector<uint8_t> b = Request(false, CPU_ADDR, REG_STACK + 1, 0);
    bytes.insert(bytes.end(), a.begin(), a.end());
    bytes.insert(bytes.end(), b.begin(), b.end());

    // Fed in pieces of 3 bytes: the frames straddle the pieces.
    std::vector<std::vector<uint8_t>> replies;
    // The instrument has to keep the unfinished tail of one call for the next, and find the start
    // of a good request again after the noise and the bad frame.
    for (std::size_t i = 0; i < bytes.size(); i += 3)
        for (auto& r : sim.Receive(bytes.data() + i, std::min<std::size_t>(3, bytes.size() - i), 0))
            replies.push_back(r);
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(Decode(replies[0]).value, 0x0203u);
    EXPECT_EQ(Decode(replies[1]).value, 0x40u);
    // Only the two good requests are counted. For bad ones the test asks for at least one, leaving
    // open how the noise before them is counted.
    EXPECT_EQ(sim.Snapshot().m_nRequests, 2u);
    EXPECT_GE(sim.Snapshot().m_nBadRequests, 1u);
}

TEST_F(Sim, HeartbeatsRotateKindsWithTheirLengthsAndChecksums)
{
    // With no kinds set in the config, the heartbeats go through kinds 0 to 4 in order, so the
    // loop counter is also the expected kind byte.
    for (uint8_t kind = 0; kind < 5; ++kind)
    {
        const std::vector<uint8_t> f = sim.Heartbeat(0);
        // The length must be right before the checks below index into the frame.
        ASSERT_EQ(f.size(), kFrameLengths[kind]);
        EXPECT_EQ(f[0], 0xDE);
        EXPECT_EQ(f[1], 0xDE);
        EXPECT_EQ(f[2], kind);
        EXPECT_EQ(f.back(), FrameChecksum(f.data(), f.size() - 1));
        if (kind == FRAME_KIND_REGISTER) // address 0, register 0, value 0: answers no request
        {
            const Frame r = Decode(f);
            EXPECT_EQ(r.address, 0u);
            EXPECT_EQ(r.regWord, 0u);
            EXPECT_EQ(r.value, 0u);
        }
    }
    EXPECT_EQ(sim.Heartbeat(0)[2], 0) << "the rotation starts again";
    EXPECT_EQ(SimHeartbeatFrame(3, 7), SimHeartbeatFrame(3, 7)) << "bodies are deterministic";
}

TEST_F(Sim, LogRecordsRequestsAndReplies)
{
    // Set before the requests, as the log takes its times from the clock passed with them.
    now = 42;
    Ask(false, CPU_ADDR, REG_SERIAL);
    Ask(false, 0x05, REG_SERIAL);
    const auto& log = sim.Log();
    // The read at 0x05 finds no module. It is logged as incoming, with the reason as its answer,
    // and has no outgoing entry.
    ASSERT_EQ(log.size(), 3u); // in, out, in (no reply)
    EXPECT_TRUE(log[0].m_bIncoming);
    EXPECT_EQ(log[0].m_nTimeMs, 42u);
    EXPECT_EQ(log[0].m_nRegister, REG_SERIAL);
    EXPECT_FALSE(log[1].m_bIncoming);
    EXPECT_EQ(log[1].m_nValue, 0x123456u);
    EXPECT_NE(log[2].m_strAnswer.find("no module at 0x05"), std::string::npos) << log[2].m_strAnswer;
    // An entry must fit on one line. The numbers are written in decimal: 124 is the address of the
    // central unit, 16383 is 0x3FFF, the serial register, and 1193046 is 0x123456.
    const std::string line = log[1].ToJson();
    EXPECT_EQ(line.find('\n'), std::string::npos);
    for (const char* key : {"\"t_ms\":42", "\"dir\":\"out\"", "\"address\":124", "\"register\":16383",
                            "\"write\":false", "\"value\":1193046", "\"answer\":\"sent\""})
        EXPECT_NE(line.find(key), std::string::npos) << key << " in " << line;
}

// --- Faults -----------------------------------------------------------------------------------

struct FaultCase
{
    const char* what;
    // A plain function pointer is enough, because the lambdas in the table capture nothing.
    void (*set)(SimFaults&);
    // Checks the bytes sent for the first reply (a read of the central unit's serial).
    void (*check)(const std::vector<uint8_t>&);
};

// Each row sets one fault so that it strikes the very first reply: a probability of 1.0 or an
// "every" of 1 does that without depending on the seed.
const FaultCase kFaultCases[] = {
    {"drop", [](SimFaults& f) { f.m_drop.m_dProbability = 1.0; },
     [](const std::vector<uint8_t>& b) { EXPECT_TRUE(b.empty()); }},
    {"bad checksum", [](SimFaults& f) { f.m_badChecksum.m_nEvery = 1; },
     [](const std::vector<uint8_t>& b) {
         // The frame keeps its full length of 11 bytes; only the checksum no longer fits. Decode
         // cannot be used here, as it would fail the test.
         ASSERT_EQ(b.size(), 11u);
         EXPECT_NE(b[10], FrameChecksum(b.data(), 10));
     }},
    {"stray bytes", [](SimFaults& f) { f.m_stray.m_nEvery = 1; f.m_nStrayBytes = 2; },
     [](const std::vector<uint8_t>& b) {
         // Two stray bytes and the 11 of the frame. They are sync bytes in front of a good frame,
         // so a reader sees four in a row and has to find the right pair.
         ASSERT_EQ(b.size(), 13u);
         EXPECT_EQ(b[0], 0xDE);
         EXPECT_EQ(b[1], 0xDE);
         EXPECT_EQ(Decode({b.begin() + 2, b.end()}).value, 0x123456u);
     }},
    {"garbage", [](SimFaults& f) { f.m_garbage.m_nEvery = 1; f.m_nGarbageBytes = 4; },
     [](const std::vector<uint8_t>& b) {
         // Four bytes of garbage and the 11 of the frame. None of the four may be a sync byte,
         // which sets this fault apart from the stray bytes.
         ASSERT_EQ(b.size(), 15u);
         for (int i = 0; i < 4; ++i)
             EXPECT_NE(b[i], 0xDE) << i;
         EXPECT_EQ(Decode({b.begin() + 4, b.end()}).value, 0x123456u);
     }},
    {"no-value flag", [](SimFaults& f) { f.m_noValue.m_dProbability = 1.0; },
     [](const std::vector<uint8_t>& b) { EXPECT_EQ(Decode(b).regWord, REG_SERIAL | REG_FLAG_NO_VALUE); }},
    {"all ones", [](SimFaults& f) { f.m_allOnes.m_nEvery = 1; },
     [](const std::vector<uint8_t>& b) { EXPECT_EQ(Decode(b).value, 0xFFFFFFFFu); }},
    {"wrong address", [](SimFaults& f) { f.m_wrongAddress.m_nEvery = 1; },
     [](const std::vector<uint8_t>& b) {
         // Decode also checks the checksum, so the frame is well formed and carries the right
         // value; the address alone gives the fault away.
         const Frame r = Decode(b);
         EXPECT_NE(r.address, CPU_ADDR);
         EXPECT_EQ(r.value, 0x123456u);
     }},
    {"silent", [](SimFaults& f) { f.m_bSilent = true; },
     [](const std::vector<uint8_t>& b) { EXPECT_TRUE(b.empty()); }},
};

TEST(SimFaults, EachFaultChangesTheReply)
{
    for (const FaultCase& c : kFaultCases)
    {
        SCOPED_TRACE(c.what);
        // Every case starts from a fresh config and instrument, so the faults do not add up and
        // the request is the first one the instrument sees.
        SimConfig config = Instrument();
        c.set(config.m_faults);
        CSimInstrument sim(config);
        const std::vector<uint8_t> req = Request(false, CPU_ADDR, REG_SERIAL, 0);
        const auto replies = sim.Receive(req.data(), req.size(), 0);
        // No reply is passed on as an empty vector, which is what the drop and silent cases
        // expect.
        c.check(replies.empty() ? std::vector<uint8_t>() : replies[0]);
    }
}

// Which of `count` replies to a serial read went out (true) or not.
std::vector<bool> Pattern(const SimConfig& config, int count)
{
    // A new instrument for each call starts the reply count and the random sequence afresh.
    // Without that, two calls with the same seed could not be compared.
    CSimInstrument sim(config);
    std::vector<bool> sent;
    // Answer takes a decoded request and skips the byte stream; an empty result means that nothing
    // was sent.
    for (int i = 0; i < count; ++i)
        sent.push_back(!sim.Answer({static_cast<uint8_t>(CPU_ADDR), static_cast<uint16_t>(REG_SERIAL), 0}, 0)
                            .empty());
    return sent;
}

TEST(SimFaults, LateRepliesCarryTheirDelay)
{
    SimConfig config = Instrument();
    config.m_nReplyDelayMs = 5;
    config.m_faults.m_late.m_nEvery = 2;
    config.m_faults.m_nLateMs = 300;
    CSimInstrument sim(config);
    // Three requests in one block: the second reply is late, the others keep the reply delay.
    std::vector<uint8_t> block;
    for (int i = 0; i < 3; ++i)
    {
        const std::vector<uint8_t> req = Request(false, CPU_ADDR, REG_SERIAL, 0);
        block.insert(block.end(), req.begin(), req.end());
    }
    EXPECT_EQ(sim.Receive(block.data(), block.size(), 0).size(), 3u);
    // The late delay replaces the usual one and is not added to it: the second reply waits 300 ms,
    // not 305.
    EXPECT_EQ(sim.LastReplyDelaysMs(), (std::vector<uint32_t>{5, 300, 5}));
    EXPECT_EQ(sim.Log().back().m_strAnswer, "sent");
    // Each request logs an incoming and then an outgoing entry, so index 3 is the reply to the
    // second request and the last entry the reply to the third.
    EXPECT_EQ(sim.Log()[3].m_strAnswer, "sent with late");
}

TEST(SimFaults, EveryNthAndSeededProbability)
{
    SimConfig config = Instrument();
    config.m_faults.m_drop.m_nEvery = 3;
    // With "every" at 3, the third and the sixth of the seven replies are dropped.
    EXPECT_EQ(Pattern(config, 7), (std::vector<bool>{true, true, false, true, true, false, true}));

    // A probability of 0.5, with 0 switching off the "every" set above.
    config.m_faults.m_drop = {0.5, 0};
    config.m_nSeed = 7;
    const std::vector<bool> first = Pattern(config, 200);
    EXPECT_EQ(Pattern(config, 200), first) << "the same seed drops the same replies";
    const auto kept = std::count(first.begin(), first.end(), true);
    // About 100 of 200 replies should survive. The bounds are wide, over five standard deviations
    // to either side, so that they hold for practically any seed.
    EXPECT_GT(kept, 60);
    EXPECT_LT(kept, 140);
    config.m_nSeed = 8;
    EXPECT_NE(Pattern(config, 200), first);
}

TEST(SimFaults, SilenceAfterTimeOrRequestsStopsEveryFrame)
{
    SimConfig config = Instrument();
    config.m_faults.m_nSilenceAfterMs = 100;
    CSimInstrument timed(config);
    const SimRequest serial{static_cast<uint8_t>(CPU_ADDR), static_cast<uint16_t>(REG_SERIAL), 0};
    // The limit itself is already silent: at 99 ms frames still go out, at 100 ms neither
    // heartbeats nor replies do.
    EXPECT_FALSE(timed.Heartbeat(99).empty());
    EXPECT_FALSE(timed.Answer(serial, 99).empty());
    EXPECT_TRUE(timed.Heartbeat(100).empty());
    EXPECT_TRUE(timed.Answer(serial, 100).empty());

    // Starting from a fresh config removes the time limit, so that only the request count can
    // silence this instrument.
    config = Instrument();
    config.m_faults.m_nSilenceAfterRequests = 2;
    CSimInstrument counted(config);
    EXPECT_FALSE(counted.Answer(serial, 0).empty());
    // A heartbeat between the requests does not use up the count: the second request is still
    // answered and the third is not.
    EXPECT_FALSE(counted.Heartbeat(0).empty());
    EXPECT_FALSE(counted.Answer(serial, 0).empty());
    EXPECT_TRUE(counted.Answer(serial, 0).empty());
    EXPECT_TRUE(counted.Heartbeat(0).empty());

    // Counted by the writes that change the stack alone: reads pass, the first stack-table write
    // is answered (and frames go on), the instrument falls silent at the second.
    config = Instrument();
    config.m_faults.m_nSilenceAfterWrites = 1;
    CSimInstrument writes(config);
    // Answer takes the register word as it is on the wire, so the write flag has to be set here by
    // hand.
    const SimRequest slot0{static_cast<uint8_t>(CPU_ADDR), static_cast<uint16_t>((REG_STACK + 0) | REG_FLAG_WRITE), 4};
    const SimRequest slot1{static_cast<uint8_t>(CPU_ADDR), static_cast<uint16_t>((REG_STACK + 1) | REG_FLAG_WRITE), 8};
    EXPECT_FALSE(writes.Answer(serial, 0).empty());
    EXPECT_FALSE(writes.Answer(slot0, 0).empty());
    EXPECT_FALSE(writes.Heartbeat(0).empty());
    // One write is allowed, so the second is held: it gets no reply, and from then on reads and
    // heartbeats stop as well.
    EXPECT_TRUE(writes.Answer(slot1, 0).empty());
    EXPECT_TRUE(writes.Answer(serial, 0).empty());
    EXPECT_TRUE(writes.Heartbeat(0).empty());
    // The host that waited on the held write went: the next one finds the instrument as the write
    // left it (the held write was never taken), answering, and no write is held again.
    writes.ReleaseHeldWrite();
    EXPECT_FALSE(writes.Heartbeat(0).empty());
    EXPECT_FALSE(writes.Answer(serial, 0).empty());
    EXPECT_NE(writes.Snapshot().m_stackTable[1], 8u) << "the held write was not taken";
    // The same write goes through after the release, which shows that the limit is gone and not
    // merely counted anew.
    EXPECT_FALSE(writes.Answer(slot1, 0).empty());
    EXPECT_EQ(writes.Snapshot().m_stackTable[1], 8u);
}

class Collision : public Sim
{
protected:
    // Static, because it runs to make the argument for the base class constructor, before there is
    // an object to call it on.
    static SimConfig WithCollision()
    {
        SimConfig c = Instrument();
        c.m_faults.m_collide = {{0, 1}}; // B also offers itself to A's poll 0
        return c;
    }
    Collision() : Sim(WithCollision()) {}
};

TEST_F(Collision, CollidingOffersCannotBeConfirmed)
{
    Ask(true, PNP_ADDR, REG_PNP_START, 0);
    // Two offers at once merge as a bitwise OR: 0x04000101 and 0x40000202 give 0x44000303, which
    // is the identity of neither A nor B.
    const uint32_t merged = (0x04000000 | kA) | (0x40000000 | kB);
    EXPECT_EQ(Poll(0), merged);
    const auto echo = Ask(true, PNP_ADDR, REG_IDENTITY, merged);
    ASSERT_TRUE(echo);
    // The host recognises a clean offer by getting the same word back. After a collision the echo
    // must differ, and neither A nor B may change its address.
    EXPECT_NE(echo->value, merged);
    const SimState s = sim.Snapshot();
    EXPECT_EQ(s.m_modules[0].m_nAddress, 0x04u) << "nobody moved";
    EXPECT_EQ(s.m_modules[1].m_nAddress, 0x40u);

    // B still offers alone at its own poll; once it is stopped, A's poll is clean again.
    EXPECT_EQ(Poll(1), 0x40000000 | kB);
    // Stopping B by its serial number silences it at both polls, its own and A's.
    Ask(true, PNP_ADDR, REG_PNP_STOP, kB);
    EXPECT_EQ(Poll(0), 0x04000000 | kA);
}

TEST(SimCollision, TwoModulesWithOnePollNumberCollide)
{
    SimConfig config = Instrument();
    config.m_modules[2].m_nPoll = 1; // C shares B's poll
    CSimInstrument sim(config);
    // The bit 0x8000 marks the request as a write; discovery requests sent as reads are not
    // answered.
    sim.Answer({static_cast<uint8_t>(PNP_ADDR), static_cast<uint16_t>(REG_PNP_START | 0x8000), 0}, 0);
    const std::vector<uint8_t> r =
        sim.Answer({static_cast<uint8_t>(PNP_ADDR), static_cast<uint16_t>(REG_PNP_POLL | 0x8000), 1}, 0);
    EXPECT_EQ(Decode(r).value, (0x40000000 | kB) | (0x41000000 | kC));
}
} // namespace

TEST(SimFaults, UnconfirmedAddressWritesMoveNoModuleUntilTheyRunOut)
{
    SimConfig config = Instrument();
    // The first two writes that would move a module get no reply and change nothing; the third
    // works as usual.
    config.m_faults.m_nUnconfirmedAddressWrites = 2;
    CSimInstrument sim(config);
    const SimRequest move{static_cast<uint8_t>(PNP_ADDR), static_cast<uint16_t>(REG_IDENTITY | 0x8000), 0x05000000 | kA};
    const SimRequest table{static_cast<uint8_t>(CPU_ADDR), static_cast<uint16_t>(REG_STACK | 0x8000), 0x05};
    // Discovery's confirmation of a poll's offer is answered and does not count.
    const SimRequest start{static_cast<uint8_t>(PNP_ADDR), static_cast<uint16_t>(REG_PNP_START | 0x8000), 0};
    // A's offer has to be fetched first, because the confirmation below repeats it the way a host
    // would during discovery.
    const SimRequest poll{static_cast<uint8_t>(PNP_ADDR), static_cast<uint16_t>(REG_PNP_POLL | 0x8000), 0};
    EXPECT_FALSE(sim.Answer(start, 0).empty());
    EXPECT_FALSE(sim.Answer(poll, 0).empty());
    const SimRequest confirm{static_cast<uint8_t>(PNP_ADDR), static_cast<uint16_t>(REG_IDENTITY | 0x8000), 0x04000000 | kA};
    // The word holds A's present address, so it moves nothing. If it were counted, only one of the
    // two moves below would go unanswered.
    EXPECT_FALSE(sim.Answer(confirm, 0).empty());
    // Other requests in between are answered and do not count.
    EXPECT_TRUE(sim.Answer(move, 0).empty());
    // Sent between the two moves to show that a stack-table write neither fails nor uses up the
    // count.
    EXPECT_FALSE(sim.Answer(table, 0).empty());
    EXPECT_TRUE(sim.Answer(move, 0).empty());
    EXPECT_EQ(sim.Snapshot().m_modules[0].m_nAddress, 0x04u) << "an unconfirmed write moves nothing";
    // The same request as before is now answered and moves A, so a host that simply repeats its
    // write gets through in the end.
    EXPECT_FALSE(sim.Answer(move, 0).empty());
    EXPECT_EQ(sim.Snapshot().m_modules[0].m_nAddress, 0x05u);
}
