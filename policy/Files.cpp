/*
 * Opens, removes and looks up files by UTF-8 name, converting the name to wide characters on
 * Windows and handing its bytes over unchanged elsewhere.
 */
#include "policy/Files.h"

#include "platform/TextFormat.h"

#include <filesystem>

#ifdef _WIN32
std::wstring WidePath(const std::string& path)
{
    return FromUtf8(path); // UTF-16 where wchar_t is 16 bits
}
#endif

std::FILE* OpenFileUtf8(const std::string& path, const char* mode)
{
#ifdef _WIN32
    return ::_wfopen(WidePath(path).c_str(), FromUtf8(mode).c_str());
#else
    return std::fopen(path.c_str(), mode);
#endif
}

bool RemoveFileUtf8(const std::string& path)
{
#ifdef _WIN32
    return ::_wremove(WidePath(path).c_str()) == 0;
#else
    return std::remove(path.c_str()) == 0;
#endif
}

bool FileExistsUtf8(const std::string& path)
{
    // With an error code given, a failed query does not throw: it answers false, just as a missing
    // file does.
    std::error_code error;
#ifdef _WIN32
    return std::filesystem::exists(std::filesystem::path(WidePath(path)), error);
#else
    return std::filesystem::exists(std::filesystem::path(path), error);
#endif
}

std::string PathInFolder(const std::string& folder, const std::string& name)
{
    std::string path = folder;
    // Either slash counts as an ending on both platforms: "logs/" and "a.txt" give "logs/a.txt" on
    // Windows too.
    if (!path.empty() && path.back() != '/' && path.back() != '\\')
#ifdef _WIN32
        path += '\\';
#else
        path += '/';
#endif
    return path + name;
}
