// The line's health, counted by the link layer: the frame reader counts what comes in, the link
// worker what goes out and what it matched. Both front-ends show it (kordex-cli at the end of a
// command, the window in its status line and its "Связь…" dialog).
//
// Threads: the link thread counts, any other thread may take a snapshot or reset at any time; each
// counter is an atomic of its own, so a snapshot is a consistent value per counter (not a cut across
// all of them at one instant, which nothing here needs).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

enum LinkCount : uint32_t
{
    LINK_BYTES_RECEIVED = 0,
    LINK_FRAMES_KIND0,        // complete frames with a right checksum, by kind (0 to 4)
    LINK_FRAMES_KIND1,
    LINK_FRAMES_KIND2,
    LINK_FRAMES_KIND3,
    LINK_FRAMES_KIND4,
    LINK_DAMAGED_CHECKSUM,    // frames assembled whole whose checksum was wrong
    LINK_DAMAGED_LENGTH,      // frames cut at their kind byte: no frame kind has that byte
    LINK_BYTES_SKIPPED,       // bytes thrown away while looking for the next frame
    LINK_REQUESTS_SENT,       // every request frame sent, those sent again included
    LINK_REQUESTS_RESENT,     // requests sent again after their wait ran out
    LINK_REPLIES_MATCHED,     // requests whose reply came
    LINK_REQUESTS_UNANSWERED, // requests whose wait ran out for good (no try left)
    LINK_STALE_DRAINED,       // frames queued before a request, dropped as it went out, and late
                              // second answers to a request sent again, not taken as replies
    LINK_PORT_ERRORS,         // errors the port reported on receive or send
    LINK_COUNT_KINDS
};

// A copy of the counters at one moment: plain data.
struct LinkCounters
{
    uint64_t m_counts[LINK_COUNT_KINDS] = {};

    uint64_t operator[](LinkCount c) const { return m_counts[c]; }
    // Complete frames with a right checksum, of every kind.
    uint64_t GoodFrames() const;
    uint64_t DamagedFrames() const { return m_counts[LINK_DAMAGED_CHECKSUM] + m_counts[LINK_DAMAGED_LENGTH]; }
    // Every frame seen: the good and the damaged ones.
    uint64_t Frames() const { return GoodFrames() + DamagedFrames(); }
};

class CLinkCounters
{
public:
    void Add(LinkCount c, uint64_t n = 1) { m_counts[c].fetch_add(n, std::memory_order_relaxed); }
    LinkCounters Snapshot() const;
    void Reset();

private:
    std::atomic<uint64_t> m_counts[LINK_COUNT_KINDS] = {};
};

// The counter's name in the session log, the service record and kordex-cli's JSON documents ("bytes_received", ...).
const char* LinkCountName(LinkCount c);

// The line's health in one sentence, the same in both front-ends:
// "Связь: 1204 кадра, 31 с ошибкой (2,6 %), 4 запроса без ответа, 12 повторов."
std::wstring LinkHealthText(const LinkCounters& c);

// Whether the sentence is worth showing: the sequence failed, or more than 1 % of the frames were
// damaged, or more than 1 % of the requests went unanswered.
bool LinkHealthWorthTelling(const LinkCounters& c, bool sequenceFailed);
