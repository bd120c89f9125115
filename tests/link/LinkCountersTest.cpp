// The line's counters: what the frame reader counts, the health sentence and when it is told.
#include "FrameBytes.h"

#include "link/FrameReader.h"
#include "link/LinkCounters.h"
#include "platform/TextFormat.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>

namespace
{
// Hands out the given blocks, one per receive.
class Blocks : public IByteSource
{
public:
    explicit Blocks(std::deque<Bytes> blocks) : m_blocks(std::move(blocks)) {}
    // Each call takes a whole block off the queue. Bytes beyond `capacity` are lost with it, so a
    // test block has to fit the reader's buffer. An empty queue gives 0 bytes, which lets the
    // reader be called after the input has ended.
    uint32_t Receive(uint8_t* buf, uint32_t capacity) override
    {
        if (m_blocks.empty())
            return 0;
        const Bytes b = m_blocks.front();
        m_blocks.pop_front();
        const uint32_t n = std::min<uint32_t>(static_cast<uint32_t>(b.size()), capacity);
        std::memcpy(buf, b.data(), n);
        return n;
    }

private:
    std::deque<Bytes> m_blocks;
};

// Feeds the bytes as one block to a fresh reader and fresh counters, so no count carries over
// between cases. The result is a copy that outlives the local counters.
LinkCounters Counted(const Bytes& bytes)
{
    Blocks source({bytes});
    CFrameReader reader(&source);
    CLinkCounters counters;
    reader.m_pCounters = &counters;
    uint32_t len = 0;
    // A call returns at most one frame, so using up a block can take several; the calls left over
    // find the source empty.
    for (int i = 0; i < 10; ++i)
        reader.ReadFrame(len);
    return counters.Snapshot();
}

// Counters not named stay at zero. A kind named twice keeps its last value, as values are assigned
// and not added.
LinkCounters With(std::initializer_list<std::pair<LinkCount, uint64_t>> values)
{
    LinkCounters c;
    for (const auto& [k, n] : values)
        c.m_counts[k] = n;
    return c;
}
} // namespace

TEST(LinkCounters, TheReaderCountsFramesDamageAndSkippedBytes)
{
    const Bytes good = RegisterFrame(0x7C, 0x3FFF, 0x123456);
    Bytes badSum = good;
    badSum.back() = static_cast<uint8_t>(badSum.back() + 1);
    struct Case
    {
        const char* what;
        Bytes bytes;
        // Only the listed counters are compared; a listed 0 checks that nothing was booked there.
        // In the last row 1 + 11 + 11 bytes make 23, and one frame is counted because the stray
        // byte costs the first.
        std::vector<std::pair<LinkCount, uint64_t>> expect;
    } cases[] = {
        {"one good frame", good, {{LINK_FRAMES_KIND2, 1}, {LINK_BYTES_RECEIVED, 11}, {LINK_BYTES_SKIPPED, 0}}},
        {"a damaged checksum", Join({badSum, good}),
         {{LINK_FRAMES_KIND2, 1}, {LINK_DAMAGED_CHECKSUM, 1}, {LINK_DAMAGED_LENGTH, 0}}},
        {"garbage in front", Join({Bytes{0x11, 0x22, 0x33}, good}), {{LINK_FRAMES_KIND2, 1}, {LINK_BYTES_SKIPPED, 3}}},
        // A stray sync byte pairs with the frame's first; its second is taken as a kind and refused.
        {"a stray sync byte", Join({Bytes{0xDE}, good, good}),
         {{LINK_FRAMES_KIND2, 1}, {LINK_DAMAGED_LENGTH, 1}, {LINK_BYTES_RECEIVED, 23}}},
    };
    for (const Case& c : cases)
    {
        const LinkCounters got = Counted(c.bytes);
        for (const auto& [k, n] : c.expect)
            EXPECT_EQ(got[k], n) << c.what << ", counter " << k;
    }
}

// The frame total includes the damaged ones: 1173 + 31 = 1204, and 31 of 1204 is shown as 2,6 %.
// With no frames at all the share is 0,0 %. The nouns follow the Russian plural rule: 1 and 21
// take one form, 2, 22 and 104 a second, 0, 5, 11 and 112 a third.
TEST(LinkCounters, HealthSentenceInRussianNumbers)
{
    struct Case
    {
        LinkCounters c;
        const wchar_t* text;
    } cases[] = {
        {With({{LINK_FRAMES_KIND2, 1173}, {LINK_DAMAGED_CHECKSUM, 31}, {LINK_REQUESTS_UNANSWERED, 4},
               {LINK_REQUESTS_RESENT, 12}}),
         L"Связь: 1204 кадра, 31 с ошибкой (2,6 %), 4 запроса без ответа, 12 повторов."},
        {With({{LINK_FRAMES_KIND2, 1}, {LINK_REQUESTS_UNANSWERED, 1}, {LINK_REQUESTS_RESENT, 1}}),
         L"Связь: 1 кадр, 0 с ошибкой (0,0 %), 1 запрос без ответа, 1 повтор."},
        {With({{LINK_FRAMES_KIND0, 3}, {LINK_FRAMES_KIND2, 2}, {LINK_REQUESTS_UNANSWERED, 2}, {LINK_REQUESTS_RESENT, 22}}),
         L"Связь: 5 кадров, 0 с ошибкой (0,0 %), 2 запроса без ответа, 22 повтора."},
        {With({{LINK_FRAMES_KIND2, 19}, {LINK_DAMAGED_LENGTH, 2}, {LINK_REQUESTS_UNANSWERED, 11}, {LINK_REQUESTS_RESENT, 21}}),
         L"Связь: 21 кадр, 2 с ошибкой (9,5 %), 11 запросов без ответа, 21 повтор."},
        {With({{LINK_FRAMES_KIND2, 112}, {LINK_REQUESTS_UNANSWERED, 5}, {LINK_REQUESTS_RESENT, 104}}),
         L"Связь: 112 кадров, 0 с ошибкой (0,0 %), 5 запросов без ответа, 104 повтора."},
        {LinkCounters(), L"Связь: 0 кадров, 0 с ошибкой (0,0 %), 0 запросов без ответа, 0 повторов."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LinkHealthText(c.c), c.text);
}

// Damage is measured against good plus damaged frames, unanswered requests against those sent. The
// limit itself stays quiet: 10 of 990 + 10 is exactly 1 %, while 11 of 989 + 11 is 1.1 % and is
// told.
TEST(LinkCounters, TheSentenceIsToldOnAFailureOrAboveOnePerCent)
{
    struct Case
    {
        const char* what;
        LinkCounters c;
        bool failed;
        bool told;
    } cases[] = {
        {"a clean line", With({{LINK_FRAMES_KIND2, 1000}, {LINK_REQUESTS_SENT, 100}}), false, false},
        {"a clean line, the sequence failed", With({{LINK_FRAMES_KIND2, 1000}}), true, true},
        {"damaged 1 % exactly", With({{LINK_FRAMES_KIND2, 990}, {LINK_DAMAGED_CHECKSUM, 10}}), false, false},
        {"damaged above 1 %", With({{LINK_FRAMES_KIND2, 989}, {LINK_DAMAGED_CHECKSUM, 11}}), false, true},
        {"unanswered 1 % exactly", With({{LINK_REQUESTS_SENT, 100}, {LINK_REQUESTS_UNANSWERED, 1}}), false, false},
        {"unanswered above 1 %", With({{LINK_REQUESTS_SENT, 100}, {LINK_REQUESTS_UNANSWERED, 2}}), false, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LinkHealthWorthTelling(c.c, c.failed), c.told) << c.what;
}

TEST(LinkCounters, ResetClearsEveryCounter)
{
    CLinkCounters counters;
    // k + 1 gives each counter its own nonzero value, so a mixed-up index shows, and zeros after
    // Reset() cannot be left from the start.
    for (uint32_t k = 0; k < LINK_COUNT_KINDS; ++k)
        counters.Add(static_cast<LinkCount>(k), k + 1);
    const LinkCounters before = counters.Snapshot();
    for (uint32_t k = 0; k < LINK_COUNT_KINDS; ++k)
        EXPECT_EQ(before.m_counts[k], k + 1);
    counters.Reset();
    const LinkCounters after = counters.Snapshot();
    for (uint32_t k = 0; k < LINK_COUNT_KINDS; ++k)
        EXPECT_EQ(after.m_counts[k], 0u) << k;
}
