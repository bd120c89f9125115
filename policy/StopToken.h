// A user's stop as the front-end hears it (Ctrl+C, a button) and the write policy asks it. The
// front-end only counts requests; what a stop means where a run stands is the policy's to decide.
// Counting is lock-free, so a signal handler may request a stop.
#pragma once

#include <atomic>

class CStopToken
{
public:
    void Request() { m_nRequests.fetch_add(1); }
    int Requests() const { return m_nRequests.load(); }

private:
    std::atomic<int> m_nRequests{0};
    static_assert(std::atomic<int>::is_always_lock_free, "a signal handler requests stops");
};
