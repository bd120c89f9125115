/*
 * Turns the live atomic counters into plain copies, and those copies into text. Snapshot fills a
 * LinkCounters, whose sums feed both the sentence of LinkHealthText and the decision of
 * LinkHealthWorthTelling, so the figures within one sentence agree while counting goes on. The
 * name table stands in the order of LinkCount: a counter added to the enum needs its name at the
 * same place here.
 */
#include "link/LinkCounters.h"

namespace
{
// The Russian noun form for a count: one (1, 21, 101), few (2 to 4, 22 to 24) or many (0, 5 to 20,
// 11 to 14, 25 ...).
const wchar_t* Plural(uint64_t n, const wchar_t* one, const wchar_t* few, const wchar_t* many)
{
    const uint64_t tens = n % 100;
    const uint64_t units = n % 10;
    // Tested before the last digit: 112 ends in 2 but has tens 12, so it takes the many form,
    // while 22 takes few.
    if (tens >= 11 && tens <= 14)
        return many;
    if (units == 1)
        return one;
    if (units >= 2 && units <= 4)
        return few;
    return many;
}

// A share in per cent with one decimal and a decimal comma: "2,6".
std::wstring Percent(uint64_t part, uint64_t whole)
{
    // Half of the whole is added to round to the nearest tenth: 31 of 1204 gives (31000 + 602) /
    // 1204 = 26, shown as "2,6". An empty whole gives "0,0" instead of a division by zero.
    const uint64_t tenths = whole == 0 ? 0 : (part * 1000 + whole / 2) / whole;
    return std::to_wstring(tenths / 10) + L"," + std::to_wstring(tenths % 10);
}

// Above 1 %: part / whole > 1 / 100, in integers.
bool AboveOnePercent(uint64_t part, uint64_t whole)
{
    // Exactly 1 % does not count: 12 of 1200 compares 1200 > 1200, 13 of 1200 passes.
    return whole != 0 && part * 100 > whole;
}
} // namespace

uint64_t LinkCounters::GoodFrames() const
{
    uint64_t n = 0;
    // Relies on the five kinds standing next to each other in LinkCount.
    for (uint32_t k = LINK_FRAMES_KIND0; k <= LINK_FRAMES_KIND4; ++k)
        n += m_counts[k];
    return n;
}

LinkCounters CLinkCounters::Snapshot() const
{
    LinkCounters c;
    for (uint32_t k = 0; k < LINK_COUNT_KINDS; ++k)
        c.m_counts[k] = m_counts[k].load(std::memory_order_relaxed);
    return c;
}

void CLinkCounters::Reset()
{
    for (auto& n : m_counts)
        n.store(0, std::memory_order_relaxed);
}

std::wstring LinkHealthText(const LinkCounters& c)
{
    const uint64_t frames = c.Frames();
    const uint64_t damaged = c.DamagedFrames();
    const uint64_t unanswered = c[LINK_REQUESTS_UNANSWERED];
    const uint64_t resent = c[LINK_REQUESTS_RESENT];
    return L"Связь: " + std::to_wstring(frames) + L" " + Plural(frames, L"кадр", L"кадра", L"кадров") + L", " +
           std::to_wstring(damaged) + L" с ошибкой (" + Percent(damaged, frames) + L" %), " +
           std::to_wstring(unanswered) + L" " + Plural(unanswered, L"запрос", L"запроса", L"запросов") +
           L" без ответа, " + std::to_wstring(resent) + L" " + Plural(resent, L"повтор", L"повтора", L"повторов") +
           L".";
}

bool LinkHealthWorthTelling(const LinkCounters& c, bool sequenceFailed)
{
    return sequenceFailed || AboveOnePercent(c.DamagedFrames(), c.Frames()) ||
           AboveOnePercent(c[LINK_REQUESTS_UNANSWERED], c[LINK_REQUESTS_SENT]);
}

namespace
{
// The counters' names, in the order of LinkCount.
const char* const kLinkCountNames[LINK_COUNT_KINDS] = {
    "bytes_received",     "frames_kind0",       "frames_kind1",   "frames_kind2",        "frames_kind3",
    "frames_kind4",       "damaged_checksum",   "damaged_length", "bytes_skipped",       "requests_sent",
    "requests_resent",    "replies_matched",    "requests_unanswered", "stale_frames_drained", "port_errors",
};
} // namespace

const char* LinkCountName(LinkCount c)
{
    return c < LINK_COUNT_KINDS ? kLinkCountNames[c] : "";
}
