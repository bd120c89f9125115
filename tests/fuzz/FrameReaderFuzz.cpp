// Fuzzes the frame reader with byte streams cut into blocks of random sizes.
//
// The input is read as a little program that builds the stream and its cuts, so that long frames
// of every kind, good and spoilt, come up as easily as raw noise:
//   op % 5 == 0: raw bytes: the next (n % 32 + 1) input bytes as they are;
//   op % 5 == 1: a good frame of kind (next byte % 5), its body taken from the input as far as it
//                goes and then filled with a pattern;
//   op % 5 == 2: the same with a spoilt checksum;
//   op % 5 == 3: the same cut short after (next byte % its length) bytes;
//   op % 5 == 4: a block boundary (a boundary with nothing before it is an empty receive).
// Blocks longer than the reader's buffer are split. Checks: every returned frame has a kind 0..4,
// the length of its kind, both sync bytes and a right checksum; each call receives at most once and
// only when the previous block is used up; the frames are exactly those that a byte-at-a-time model
// of the assembly finds in the whole stream, so neither block boundaries nor the bytes past a block
// (filled with sync bytes here) change what comes out.
#include "protocol/Frame.h"
#include "link/FrameReader.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{
using Bytes = std::vector<uint8_t>;

void Check(bool ok)
{
    if (!ok)
        std::abort();
}

// Builds the stream and its blocks from the input.
class Script
{
public:
    Script(const uint8_t* data, size_t size) : m_data(data), m_size(size)
    {
        while (m_pos < m_size)
        {
            const uint8_t op = Next();
            switch (op % 5)
            {
            case 0: Raw(); break;
            case 1: Frame(0); break;
            case 2: Frame(1); break;
            case 3: Frame(2); break;
            default: Cut(); break;
            }
        }
        if (!m_block.empty())
            Cut();
    }

    std::vector<Bytes> m_blocks;
    Bytes m_stream;

private:
    uint8_t Next() { return m_pos < m_size ? m_data[m_pos++] : 0; }

    void Add(uint8_t b)
    {
        m_stream.push_back(b);
        m_block.push_back(b);
        if (m_block.size() == FRAME_READER_BUFFER)
            Cut();
    }

    void Cut()
    {
        m_blocks.push_back(m_block);
        m_block.clear();
    }

    void Raw()
    {
        const size_t n = Next() % 32 + 1;
        for (size_t i = 0; i < n && m_pos < m_size; ++i)
            Add(Next());
    }

    void Frame(int spoil)
    {
        const uint8_t kind = Next() % FRAME_KIND_COUNT;
        const size_t cutAt = spoil == 2 ? Next() % kFrameLengths[kind] : kFrameLengths[kind];
        Bytes body(kFrameLengths[kind] - 4);
        for (size_t i = 0; i < body.size(); ++i)
            body[i] = m_pos < m_size ? Next() : static_cast<uint8_t>((i + 3) * 13);
        Bytes f = EncodeIncomingFrame(kind, body);
        if (spoil == 1)
            f.back() = static_cast<uint8_t>(f.back() + 1);
        for (size_t i = 0; i < cutAt; ++i)
            Add(f[i]);
    }

    const uint8_t* m_data;
    size_t m_size;
    size_t m_pos = 0;
    Bytes m_block;
};

class ScriptSource : public IByteSource
{
public:
    explicit ScriptSource(const std::vector<Bytes>& blocks) : m_blocks(blocks) {}

    bool Exhausted() const { return m_next >= m_blocks.size(); }

    uint32_t Receive(uint8_t* buf, uint32_t capacity) override
    {
        ++m_receives;
        if (Exhausted())
            return 0;
        const Bytes& block = m_blocks[m_next++];
        Check(block.size() <= capacity);
        if (!block.empty())
            std::memcpy(buf, block.data(), block.size());
        // Anything the reader might wrongly look at past the block would read as sync bytes.
        std::memset(buf + block.size(), FRAME_SYNC, capacity - block.size());
        return static_cast<uint32_t>(block.size());
    }

    const std::vector<Bytes>& m_blocks;
    size_t m_next = 0;
    int m_receives = 0;
};

// The assembly table, one byte at a time over the whole stream.
std::vector<Bytes> ModelFrames(const Bytes& stream)
{
    std::vector<Bytes> frames;
    Bytes cur;
    size_t expected = 0;
    for (uint8_t b : stream)
    {
        if (cur.size() < 2)
        {
            if (b == FRAME_SYNC)
                cur.push_back(b);
            else
                cur.clear();
        }
        else if (cur.size() == 2)
        {
            if (b < FRAME_KIND_COUNT)
            {
                expected = kFrameLengths[b];
                cur.push_back(b);
            }
            else
                cur.clear();
        }
        else if (cur.size() < expected - 1)
            cur.push_back(b);
        else
        {
            if (b == FrameChecksum(cur.data(), cur.size()))
            {
                cur.push_back(b);
                frames.push_back(cur);
            }
            cur.clear();
        }
    }
    return frames;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const Script script(data, size);
    ScriptSource source(script.m_blocks);
    CFrameReader reader(&source);
    std::vector<Bytes> frames;

    while (!source.Exhausted() || reader.m_rxPos >= 0)
    {
        const bool mayReceive = reader.m_rxPos < 0;
        const int before = source.m_receives;
        uint32_t len = 0xFFFF;
        const uint8_t* frame = reader.ReadFrame(len);
        Check(source.m_receives - before == (mayReceive ? 1 : 0));
        if (frame == nullptr)
        {
            Check(len == 0);
            continue;
        }
        Check(frame == reader.m_frame);
        Check(frame[0] == FRAME_SYNC && frame[1] == FRAME_SYNC);
        Check(frame[2] < FRAME_KIND_COUNT);
        Check(len == kFrameLengths[frame[2]]);
        Check(frame[len - 1] == FrameChecksum(frame, len - 1));
        frames.emplace_back(frame, frame + len);
    }

    Check(frames == ModelFrames(script.m_stream));
    return 0;
}
