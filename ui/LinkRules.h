// The main window's rule for a silent instrument. Portable, so it is tested natively.
#pragma once
#include <cstdint>

// Silence watch of the main window: more than 5000 ms since the last frame, in wrapping 32-bit
// milliseconds, is silence; exactly 5000 ms is not yet.
constexpr uint32_t LINK_SILENCE_MS = 5000;
inline bool IsLinkSilent(uint32_t now, uint32_t lastFrameTick)
{
    return now - lastFrameTick > LINK_SILENCE_MS;
}

// What a tick of the watch timer does. A line error makes CComPort::IsConnected false for one call
// (the call clears it); only a port that the window has closed ends the watch.
enum class WatchTick
{
    Stop,    // the port is closed: the timer ends itself, nothing else
    Silence, // the instrument fell silent: tear the link down and say so
    Refresh, // all well: refresh the table
};
inline WatchTick JudgeWatchTick(bool isConnected, bool portOpen, uint32_t now, uint32_t lastFrameTick)
{
    if (!isConnected && !portOpen)
        return WatchTick::Stop;
    return IsLinkSilent(now, lastFrameTick) ? WatchTick::Silence : WatchTick::Refresh;
}
