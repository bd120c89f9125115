// The frame assembler on byte strings fed from memory, block by block.
#include "FrameBytes.h"

#include "link/FrameReader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <string>

namespace
{
// Hands out the given blocks one per receive, then empty receives; counts the receives.
class MemorySource : public IByteSource
{
public:
    explicit MemorySource(std::vector<Bytes> blocks) : m_blocks(blocks.begin(), blocks.end()) {}

    uint32_t Receive(uint8_t* buf, uint32_t capacity) override
    {
        ++m_receives;
        if (m_blocks.empty())
            return 0;
        const Bytes block = m_blocks.front();
        m_blocks.pop_front();
        EXPECT_LE(block.size(), capacity);
        const uint32_t n = std::min<uint32_t>(static_cast<uint32_t>(block.size()), capacity);
        if (n != 0)
            std::memcpy(buf, block.data(), n);
        return n;
    }

    // Bytes the driver holds without a wait: what ReceiveQueued hands out, block by block.
    uint32_t ReceiveQueued(uint8_t* buf, uint32_t capacity) override
    {
        if (m_queued.empty())
            return 0;
        const Bytes block = m_queued.front();
        m_queued.pop_front();
        EXPECT_LE(block.size(), capacity);
        std::memcpy(buf, block.data(), block.size());
        return static_cast<uint32_t>(block.size());
    }

    std::deque<Bytes> m_blocks;
    std::deque<Bytes> m_queued;
    int m_receives = 0;
};

// What one call of ReadFrame must give: a frame (empty: none) and the receives made so far.
struct Call
{
    Bytes frame;
    int receives;
};

struct Case
{
    std::string name;
    std::vector<Bytes> blocks;
    std::vector<Call> calls;
};

const Bytes kRegister = {0xDE, 0xDE, 0x02, 0x7C, 0xFF, 0x3F, 0x01, 0x00, 0x00, 0x00, 0x79};
const Bytes kA = RegisterFrame(0x10, 0x3FFC, 7);
const Bytes kB = RegisterFrame(0x44, 0x3FFD, 0x0102);

Bytes WithBadChecksum(Bytes f)
{
    f.back() = static_cast<uint8_t>(f.back() + 1);
    return f;
}

Bytes Slice(const Bytes& b, std::size_t from, std::size_t to)
{
    return Bytes(b.begin() + static_cast<std::ptrdiff_t>(from), b.begin() + static_cast<std::ptrdiff_t>(to));
}

std::vector<Case> Cases()
{
    // A kind-0 frame with a bad checksum that carries a whole good frame in its body: the dropped
    // frame's bytes are not searched again.
    Bytes hidden = MakeFrame(0, Join({Bytes(5, 0), kA}));
    hidden = WithBadChecksum(hidden);

    std::vector<Case> cases = {
        {"register frame", {kRegister}, {{kRegister, 1}, {{}, 2}}},
        {"split over two blocks", {Slice(kA, 0, 4), Slice(kA, 4, 11)}, {{{}, 1}, {kA, 2}}},
        {"split around an empty receive", {Slice(kA, 0, 7), {}, Slice(kA, 7, 11)},
         {{{}, 1}, {{}, 2}, {kA, 3}}},
        {"two frames in one block, one receive", {Join({kA, kB}), kA}, {{kA, 1}, {kB, 1}, {kA, 2}}},
        {"frame then garbage in one block", {Join({kA, {0x00, 0xDE}}), Slice(kB, 1, 11)},
         {{kA, 1}, {{}, 1}, {kB, 2}}},
        {"one stray DE loses the frame", {Join({{0xDE}, kA, kB})}, {{kB, 1}}},
        {"two stray DE lose the frame", {Join({{0xDE, 0xDE}, kA, kB})}, {{kB, 1}}},
        {"three stray DE keep the frame", {Join({{0xDE, 0xDE, 0xDE}, kA})}, {{kA, 1}}},
        {"kind 5 drops the start", {Join({{0xDE, 0xDE, 0x05}, kA})}, {{kA, 1}}},
        {"kind FF drops the start", {Join({{0xDE, 0xDE, 0xFF, 0x00}, kA})}, {{kA, 1}}},
        {"bad checksum, next frame kept", {Join({WithBadChecksum(kA), kB})}, {{kB, 1}}},
        {"dropped frame is not searched again", {Join({hidden, kB})}, {{kB, 1}}},
        {"empty receive", {{}}, {{{}, 1}}},
        {"noise only", {{0x01, 0xDE, 0x02, 0x7C}}, {{{}, 1}}},
    };

    // Every kind, each in its own block, and the longest one byte by byte.
    Case kinds{"all five kinds", {}, {}};
    for (uint8_t k = 0; k < FRAME_KIND_COUNT; ++k)
    {
        kinds.blocks.push_back(MakeFrame(k, {}, k));
        kinds.calls.push_back({kinds.blocks.back(), k + 1});
    }
    cases.push_back(kinds);

    Case trickle{"kind 3 one byte per block", {}, {}};
    const Bytes longest = MakeFrame(3);
    for (std::size_t i = 0; i < longest.size(); ++i)
    {
        trickle.blocks.push_back({longest[i]});
        trickle.calls.push_back({i + 1 == longest.size() ? longest : Bytes{}, static_cast<int>(i + 1)});
    }
    cases.push_back(trickle);
    return cases;
}
} // namespace

TEST(FrameReader, AssemblesFramesFromBlocks)
{
    for (const Case& c : Cases())
    {
        SCOPED_TRACE(c.name);
        MemorySource source(c.blocks);
        CFrameReader reader(&source);
        for (std::size_t i = 0; i < c.calls.size(); ++i)
        {
            SCOPED_TRACE("call " + std::to_string(i + 1));
            uint32_t len = 12345;
            const uint8_t* frame = reader.ReadFrame(len);
            const Call& want = c.calls[i];
            if (want.frame.empty())
            {
                EXPECT_EQ(frame, nullptr);
                EXPECT_EQ(len, 0u);
            }
            else
            {
                ASSERT_EQ(frame, reader.m_frame); // returned in place, never copied
                EXPECT_EQ(Bytes(frame, frame + len), want.frame);
            }
            EXPECT_EQ(source.m_receives, want.receives);
        }
    }
}

TEST(FrameReader, KindLengths)
{
    const uint32_t lengths[FRAME_KIND_COUNT] = {138, 138, 11, 151, 120};
    for (uint8_t k = 0; k < FRAME_KIND_COUNT; ++k)
        EXPECT_EQ(MakeFrame(k).size(), lengths[k]) << "kind " << int(k);
}

TEST(FrameReader, SourceOverreportingCapacityIsClamped)
{
    // A byte source that claims more than it may: the reader never scans past its buffer.
    class Liar : public IByteSource
    {
    public:
        uint32_t Receive(uint8_t* buf, uint32_t capacity) override
        {
            std::memset(buf, 0, capacity);
            std::memcpy(buf + capacity - kA.size(), kA.data(), kA.size());
            return capacity + 1000;
        }
    } liar;
    CFrameReader reader(&liar);
    uint32_t len = 0;
    const uint8_t* frame = reader.ReadFrame(len);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(Bytes(frame, frame + len), kA);
    EXPECT_EQ(reader.m_rxPos, -1);
}

TEST(RequestFrame, Encodings)
{
    uint8_t out[REQUEST_FRAME_LEN];
    EncodeRequestFrame(false, 0x7C, 0x3FFF, 0, out);
    EXPECT_EQ(Bytes(out, out + REQUEST_FRAME_LEN),
              (Bytes{0xDE, 0xDE, 0x7C, 0xFF, 0x3F, 0x00, 0x00, 0x00, 0x00, 0x76}));
    EncodeRequestFrame(true, 0x28, 0x3FE0, 0, out);
    EXPECT_EQ(Bytes(out, out + REQUEST_FRAME_LEN),
              (Bytes{0xDE, 0xDE, 0x28, 0xE0, 0xBF, 0x00, 0x00, 0x00, 0x00, 0x83}));
    EncodeRequestFrame(true, 0x7C, 0xB3, 0x04030201, out);
    EXPECT_EQ(Bytes(out, out + REQUEST_FRAME_LEN),
              (Bytes{0xDE, 0xDE, 0x7C, 0xB3, 0x80, 0x01, 0x02, 0x03, 0x04, 0x75}));
}

namespace
{
// A register frame whose checksum byte is 0xDE: cut before its last byte, its rest is that lone
// 0xDE, which would pair with the next frame's first sync byte.
Bytes FrameEndingInSync()
{
    for (uint32_t v = 0;; ++v)
    {
        Bytes f = RegisterFrame(0x7C, 0xB0, v);
        if (f.back() == FRAME_SYNC)
            return f;
    }
}

Bytes Part(const Bytes& f, std::size_t from, std::size_t to)
{
    return Bytes(f.begin() + static_cast<std::ptrdiff_t>(from), f.begin() + static_cast<std::ptrdiff_t>(to));
}

// Reads frames until none comes.
std::vector<Bytes> ReadAll(CFrameReader& reader)
{
    std::vector<Bytes> out;
    for (int i = 0; i < 20; ++i)
    {
        uint32_t len = 0;
        const uint8_t* f = reader.ReadFrame(len);
        if (f)
            out.emplace_back(f, f + len);
    }
    return out;
}
} // namespace

TEST(FrameReaderDiscard, DropsWhatCameBeforeAndTheFrameStillArrivingWhole)
{
    const Bytes x = FrameEndingInSync();
    const Bytes c = RegisterFrame(0x7C, 0x3FFF, 0x1234); // the reply to the request sent at the discard
    const Bytes d = MakeFrame(4);                          // 151 bytes
    struct Case
    {
        const char* what;
        Bytes firstBlock;        // ReadFrame takes kA from it before the discard
        std::deque<Bytes> queued; // in the port at the discard
        Bytes after;             // received after the discard
    } cases[] = {
        {"frames in the block and in the port", Join({kA, kB}), {Join({kB, kA}), kB}, c},
        {"a frame cut in the block, its rest after", Join({kA, Part(x, 0, 5)}), {}, Join({Part(x, 5, x.size()), c})},
        {"a frame cut in the port, its last byte 0xDE after", kA, {Part(x, 0, x.size() - 1)},
         Join({Part(x, x.size() - 1, x.size()), c})},
        {"a long frame across the block, the port and after", Join({kA, Part(d, 0, 50)}), {Part(d, 50, 120)},
         Join({Part(d, 120, d.size()), c})},
        {"the cut frame rejected after: the next one counts", Join({kA, Part(x, 0, 4)}), {},
         Join({WithBadChecksum(Part(x, 4, x.size())), c})},
    };
    for (const Case& t : cases)
    {
        SCOPED_TRACE(t.what);
        MemorySource source({t.firstBlock});
        source.m_queued = t.queued;
        CFrameReader reader(&source);
        uint32_t len = 0;
        const uint8_t* f = reader.ReadFrame(len);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(Bytes(f, f + len), kA);
        reader.DiscardInput();
        EXPECT_TRUE(source.m_queued.empty()) << "the port's queue was drained";
        source.m_blocks.push_back(t.after);
        EXPECT_EQ(ReadAll(reader), std::vector<Bytes>{c});
    }
}
