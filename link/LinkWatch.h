// How the program judges the line to the instrument, for the window and the command-line tool
// alike: after a connect a frame must come within 3 s, and more than 5 s without a frame is
// silence. Ticks are the platform's wrapping 32-bit milliseconds.
#pragma once

#include "platform/Platform.h"

#include <atomic>
#include <cstdint>

constexpr uint32_t LINK_FIRST_FRAME_MS = 3000; // a frame must come this soon after connecting
constexpr uint32_t LINK_SILENCE_MS = 5000;     // more than this without a frame is silence

// More than LINK_SILENCE_MS since the last frame; exactly that much is not yet silence.
inline bool IsLinkSilent(uint32_t now, uint32_t lastFrameTick)
{
    return now - lastFrameTick > LINK_SILENCE_MS;
}

// No frame yet, and more than LINK_FIRST_FRAME_MS since the connect.
inline bool IsFirstFrameOverdue(bool dataSeen, uint32_t now, uint32_t connectTick)
{
    return !dataSeen && now - connectTick > LINK_FIRST_FRAME_MS;
}

enum class LinkVerdict
{
    Alive,  // frames come (or the first may still come)
    NoData, // no frame within LINK_FIRST_FRAME_MS of the connect
    Silent, // frames came, then none for more than LINK_SILENCE_MS
};

// The state the rules look at: written by the frame listener on the link thread, read by whoever
// watches (a timer of the window, the tool's wait loop).
class CLinkWatch
{
public:
    // At a connect: no frame yet; the silence is counted from now.
    void Start()
    {
        m_nConnectTick = TickCount();
        m_nLastFrameTick = m_nConnectTick.load();
        m_bDataSeen = false;
    }
    // For every frame, on the link thread. True for the first frame since Start.
    bool NoteFrame()
    {
        m_nLastFrameTick = TickCount();
        return !m_bDataSeen.exchange(true);
    }
    bool DataSeen() const { return m_bDataSeen.load(); }

    LinkVerdict Judge() const
    {
        // The last frame's tick is read before the clock, so that a frame arriving in between
        // cannot make the difference wrap around.
        const uint32_t lastFrame = m_nLastFrameTick.load();
        const bool seen = m_bDataSeen.load();
        const uint32_t now = TickCount();
        if (IsFirstFrameOverdue(seen, now, m_nConnectTick.load()))
            return LinkVerdict::NoData;
        return IsLinkSilent(now, lastFrame) ? LinkVerdict::Silent : LinkVerdict::Alive;
    }

private:
    std::atomic<uint32_t> m_nConnectTick{0};
    std::atomic<uint32_t> m_nLastFrameTick{0};
    std::atomic<bool> m_bDataSeen{false};
};
