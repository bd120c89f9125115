// What a tick of the main window's watch timer does. Portable, so it is tested natively. The
// silence rule itself is the link's (link/LinkWatch.h).
#pragma once
#include "link/LinkWatch.h"

#include <cstdint>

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
