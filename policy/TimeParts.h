// A moment's calendar parts, in UTC or in the local time zone, with the thread-safe call of each
// platform: the one place for them (backups name their time in UTC, the session log in local time).
#pragma once

#include <ctime>

inline std::tm TimeParts(std::time_t t, bool utc)
{
    std::tm tm{};
#ifdef _WIN32
    if (utc)
        gmtime_s(&tm, &t);
    else
        localtime_s(&tm, &t);
#else
    if (utc)
        gmtime_r(&t, &tm);
    else
        localtime_r(&t, &tm);
#endif
    return tm;
}
