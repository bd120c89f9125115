#include "platform/Files.h"

#include "platform/TextFormat.h"

#include <cerrno>
#include <filesystem>
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>
#endif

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
    if (!path.empty() && path.back() != '/' && path.back() != '\\')
#ifdef _WIN32
        path += '\\';
#else
        path += '/';
#endif
    return path + name;
}

int CreateFileBeside(const std::string& path, std::string& tmp)
{
#ifdef _WIN32
    tmp = path + ".tmp-" + std::to_string(GetCurrentProcessId());
    return _wopen(WidePath(tmp).c_str(), _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY, _S_IREAD | _S_IWRITE);
#else
    tmp = path + ".tmp-XXXXXX";
    return ::mkstemp(tmp.data());
#endif
}

int LinkNoReplace(const std::string& tmp, const std::string& final)
{
#ifdef _WIN32
    if (MoveFileExW(WidePath(tmp).c_str(), WidePath(final).c_str(), MOVEFILE_WRITE_THROUGH))
        return 1;
    const DWORD e = GetLastError();
    if (e == ERROR_ALREADY_EXISTS || e == ERROR_FILE_EXISTS)
        return 0;
    errno = EIO;
    return -1;
#else
    if (::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, final.c_str(), RENAME_NOREPLACE) == 0)
        return 1;
    if (errno == EEXIST)
        return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        return -1;
    // A file system without the no-replace rename: a hard link also refuses an existing name.
    if (::link(tmp.c_str(), final.c_str()) == 0)
    {
        ::unlink(tmp.c_str());
        return 1;
    }
    return errno == EEXIST ? 0 : -1;
#endif
}

bool WriteFlushClose(int fd, const std::string& text, int& err)
{
    std::size_t done = 0;
    bool ok = true;
    while (ok && done < text.size())
    {
#ifdef _WIN32
        const int n = _write(fd, text.data() + done, static_cast<unsigned>(text.size() - done));
#else
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
#endif
        ok = n > 0;
        if (ok)
            done += static_cast<std::size_t>(n);
    }
#ifdef _WIN32
    ok = ok && _commit(fd) == 0;
    err = errno;
    ok = (_close(fd) == 0) && ok;
#else
    ok = ok && ::fsync(fd) == 0;
    err = errno;
    ok = (::close(fd) == 0) && ok;
#endif
    return ok;
}

int WriteNewFile(const std::string& path, const std::string& text)
{
    std::string tmp;
    const int fd = CreateFileBeside(path, tmp);
    if (fd < 0)
        return -1;
    int err = 0;
    const bool ok = WriteFlushClose(fd, text, err);
    int r = ok ? LinkNoReplace(tmp, path) : -1;
    if (ok && r < 0)
        err = errno;
    if (r != 1)
    {
        RemoveFileUtf8(tmp);
        errno = err;
    }
    return r;
}
