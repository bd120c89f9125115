// What a tick of the main window's watch timer does. Portable, so it is tested natively. The
// rules that judge the line (first frame, silence) are the link's (link/LinkWatch.h).
#pragma once
#include "link/LinkWatch.h"

#include <cstdint>

// How many times the window's link sends a request again when its reply did not come
// (CLinkWorker::m_retry): as many as kordex-cli's default (--retries), so that one lost or damaged
// reply on a poor line costs a repeat, not the whole read, PlugAndPlay or Write, in either
// front-end. On a clean line no request is sent again.
constexpr uint32_t WINDOW_REQUEST_RETRIES = 2;

// What a tick of the watch timer does. A line error makes CComPort::IsConnected false for one call
// (the call clears it); only a port that the window has closed ends the watch.
enum class WatchTick
{
    Stop,    // the port is closed: the timer ends itself, nothing else
    Silence, // the instrument fell silent: tear the link down and say so
    Refresh, // all well: refresh the table
};
// `verdict` is the link watch's; `connectTick` the tick of the Connect. No frame at all is silence
// too once the silence limit has passed since the Connect (the connect timer has said "no data" by
// then, and its message may still be open).
inline WatchTick JudgeWatchTick(bool isConnected, bool portOpen, LinkVerdict verdict, uint32_t now,
                                uint32_t connectTick)
{
    if (!isConnected && !portOpen)
        return WatchTick::Stop;
    if (verdict == LinkVerdict::Silent || (verdict == LinkVerdict::NoData && IsLinkSilent(now, connectTick)))
        return WatchTick::Silence;
    return WatchTick::Refresh;
}
