// What a tick of the main window's watch timer does. Portable, so it is tested natively. The
// rules that judge the line (first frame, silence) are the link's (link/LinkWatch.h).
#pragma once
#include "link/LinkWatch.h"

// What a tick of the watch timer does. A line error makes CComPort::IsConnected false for one call
// (the call clears it); only a port that the window has closed ends the watch.
enum class WatchTick
{
    Stop,    // the port is closed: the timer ends itself, nothing else
    Silence, // the instrument fell silent: tear the link down and say so
    Refresh, // all well: refresh the table
};
// A first frame that is overdue is the connect timer's to report ("no data"), not the watch's.
inline WatchTick JudgeWatchTick(bool isConnected, bool portOpen, LinkVerdict verdict)
{
    if (!isConnected && !portOpen)
        return WatchTick::Stop;
    return verdict == LinkVerdict::Silent ? WatchTick::Silence : WatchTick::Refresh;
}
