/*
 * Turns text into paths and back, and saves new files so that the final name appears only once the
 * whole text is on the disk. WriteNewFile runs the save in a fixed order: CreateFileBeside,
 * WriteFlushClose, LinkNoReplace, FlushFolder. Flushing the contents after the rename instead
 * could leave the final name on an empty file after a power cut. CreateHeldFile fills a HeldFile
 * and ReleaseHeldFile empties it, while FileHeldByProcess asks from outside, through the system's
 * sharing or lock rules.
 */
#include "platform/Files.h"

#include "platform/TextFormat.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <iterator>
#include <random>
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

namespace fs = std::filesystem;

fs::path PathFromUtf8(const std::string& utf8)
{
#ifdef _WIN32
    return fs::path(FromUtf8(utf8)); // UTF-16 where wchar_t is 16 bits
#else
    return fs::path(utf8);
#endif
}

fs::path PathFromWide(const std::wstring& text)
{
#ifdef _WIN32
    return fs::path(text);
#else
    return fs::path(ToUtf8(text));
#endif
}

std::string Utf8OfPath(const fs::path& path)
{
#ifdef _WIN32
    return ToUtf8(path.native());
#else
    return path.native();
#endif
}

std::wstring PathText(const fs::path& path)
{
#ifdef _WIN32
    return path.native();
#else
    return FromUtf8(path.native());
#endif
}

std::FILE* OpenFile(const fs::path& path, const char* mode)
{
#ifdef _WIN32
    wchar_t wideMode[8] = {};
    // Stops one short of the array, so the last element stays zero and ends the string: at most 7
    // letters of the mode are passed on.
    for (std::size_t i = 0; i + 1 < std::size(wideMode) && mode[i]; ++i)
        wideMode[i] = static_cast<wchar_t>(static_cast<unsigned char>(mode[i])); // ASCII letters
    return ::_wfopen(path.c_str(), wideMode);
#else
    return std::fopen(path.c_str(), mode);
#endif
}

bool RemoveFile(const fs::path& path)
{
#ifdef _WIN32
    return ::_wremove(path.c_str()) == 0;
#else
    return std::remove(path.c_str()) == 0;
#endif
}

bool FileExists(const fs::path& path)
{
    // The error_code overload reports instead of throwing; a path that cannot be examined counts
    // as not existing.
    std::error_code error;
    return fs::exists(path, error);
}

fs::path PathInFolder(const fs::path& folder, const fs::path& name)
{
    fs::path::string_type path = folder.native();
    if (!path.empty() && path.back() != '/' && path.back() != '\\')
        path += fs::path::preferred_separator;
    // Joins the strings rather than using operator/, which would drop the folder when the name is
    // absolute.
    return fs::path(path + name.native());
}

fs::path FolderOf(const fs::path& path)
{
    const fs::path::string_type& name = path.native();
    const std::size_t slash = name.find_last_of(
#ifdef _WIN32
        L"/\\"
#else
        "/"
#endif
    );
    if (slash == fs::path::string_type::npos)
        return fs::path();
    // A slash at index 0 is the root itself and is kept: "/a" gives "/", while "/a/b" gives "/a"
    // and "a/b/" gives "a/b".
    return fs::path(slash == 0 ? name.substr(0, 1) : name.substr(0, slash));
}

namespace
{
fs::path FolderOrHere(const fs::path& path)
{
    const fs::path folder = FolderOf(path);
    // open refuses an empty path, so a bare name's folder becomes the current one.
    return folder.empty() ? fs::path(".") : folder;
}

// Writes `size` zero bytes: room that later writes of the same folder can count on.
bool FillFile(
#ifdef _WIN32
    HANDLE h,
#else
    int fd,
#endif
    std::size_t size)
{
    // One block of at most 64 KiB is written repeatedly, so a large file needs no buffer of its
    // size: 150000 bytes go out as 65536, 65536 and 18928.
    const std::string zeros(std::min<std::size_t>(size, 65536), '\0');
    std::size_t done = 0;
    while (done < size)
    {
        const std::size_t part = std::min(zeros.size(), size - done);
#ifdef _WIN32
        DWORD n = 0;
        if (!WriteFile(h, zeros.data(), static_cast<DWORD>(part), &n, nullptr) || n == 0)
        {
            // WriteFile reports through GetLastError, but callers read errno, so the disk-full
            // codes become ENOSPC and the rest EIO.
            errno = GetLastError() == ERROR_DISK_FULL || GetLastError() == ERROR_HANDLE_DISK_FULL ? ENOSPC : EIO;
            return false;
        }
#else
        const ssize_t n = ::write(fd, zeros.data(), part);
        if (n <= 0)
        {
            // write sets errno only when it returns -1, so a return of 0 needs a value put there.
            if (n == 0)
                errno = ENOSPC;
            return false;
        }
#endif
        // A write may take fewer bytes than asked; the next round continues from here.
        done += static_cast<std::size_t>(n);
    }
#ifdef _WIN32
    if (!FlushFileBuffers(h))
    {
        errno = EIO;
        return false;
    }
    return true;
#else
    // Some file systems allocate blocks only when the data is flushed, so a lack of space may
    // first show here.
    return ::fsync(fd) == 0;
#endif
}
} // namespace

bool FlushFolder(const fs::path& folder)
{
#ifdef _WIN32
    (void)folder;
    return true;
#else
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    int r = ::fsync(fd);
    // Some file systems keep no folder to flush and say so: nothing is lost there.
    if (r != 0 && (errno == EINVAL || errno == ENOTSUP))
        r = 0;
    // close may change errno, so the result of fsync is carried across it.
    const int err = errno;
    ::close(fd);
    errno = err;
    return r == 0;
#endif
}

bool HeldFile::Held() const
{
#ifdef _WIN32
    return m_handle != nullptr;
#else
    // 0 is a valid descriptor, hence -1 as the mark of an empty HeldFile.
    return m_fd >= 0;
#endif
}

bool CreateHeldFile(const fs::path& path, std::size_t size, HeldFile& file)
{
    // Held() is thus false after any failure. The assignment closes nothing: a file still held in
    // `file` must be released before this call.
    file = HeldFile();
#ifdef _WIN32
    // No sharing: another process that opens it while this one lives is refused.
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_WRITE_THROUGH, nullptr);
    if (h == INVALID_HANDLE_VALUE)
    {
        const DWORD e = GetLastError();
        errno = e == ERROR_FILE_EXISTS || e == ERROR_ALREADY_EXISTS ? EEXIST
              : e == ERROR_ACCESS_DENIED                           ? EACCES
              : e == ERROR_DISK_FULL                               ? ENOSPC
                                                                   : EIO;
        return false;
    }
    if (!FillFile(h, size))
    {
        // The handle is closed before the delete: it was opened without sharing, which bars
        // deletion too. errno is kept across both calls.
        const int err = errno;
        CloseHandle(h);
        DeleteFileW(path.c_str());
        errno = err;
        return false;
    }
    file.m_handle = h;
#else
    // O_EXCL makes an existing name fail with EEXIST instead of taking over another job's file.
    // The write lock below also needs a descriptor open for writing.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    // An open file description's lock: it goes with the last descriptor, or with the process.
    struct flock lock = {};
    // l_start and l_len stay 0, which covers the whole file however long it grows; l_pid must be 0
    // for this kind of lock.
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    // Locked before it is filled, so the file already counts as held during a long write. The
    // folder comes last, to put the new name on the disk.
    if (::fcntl(fd, F_OFD_SETLK, &lock) != 0 || !FillFile(fd, size) || !FlushFolder(FolderOrHere(path)))
    {
        const int err = errno;
        ::close(fd);
        ::unlink(path.c_str());
        errno = err;
        return false;
    }
    file.m_fd = fd;
#endif
    file.m_path = path;
    return true;
}

void ReleaseHeldFile(HeldFile& file)
{
    // A second release does nothing, because the first one resets the record.
    if (!file.Held())
        return;
#ifdef _WIN32
    CloseHandle(static_cast<HANDLE>(file.m_handle));
    DeleteFileW(file.m_path.c_str());
#else
    // Removed before its lock goes: nobody finds it unheld while it is still there.
    ::unlink(file.m_path.c_str());
    ::close(file.m_fd);
#endif
    file = HeldFile();
}

bool FileHeldByProcess(const fs::path& path)
{
#ifdef _WIN32
    // Allows every kind of sharing itself, so a sharing violation means that another open handle
    // refuses it. A missing file fails with a different error and counts as not held.
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, 0, nullptr);
    if (h != INVALID_HANDLE_VALUE)
    {
        CloseHandle(h);
        return false;
    }
    return GetLastError() == ERROR_SHARING_VIOLATION;
#else
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    // F_OFD_GETLK takes no lock: it sets l_type to F_UNLCK when a write lock would be possible,
    // else describes the lock in the way. This open has its own file description, so even a lock
    // held by the same process shows.
    const bool held = ::fcntl(fd, F_OFD_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
    ::close(fd);
    return held;
#endif
}

int CreateFileBeside(const fs::path& path, fs::path& tmp)
{
#ifdef _WIN32
    tmp = path.native() + L".tmp-" + std::to_wstring(GetCurrentProcessId());
    // _O_BINARY keeps the runtime from turning each \n into \r\n.
    return _wopen(tmp.c_str(), _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY, _S_IREAD | _S_IWRITE);
#else
    // Made as the user's other files are (0666 less the umask), not 0600 as mkstemp makes them:
    // in a records folder several engineers share, each must read the others' records.
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device device;
    for (int attempt = 0; attempt < 100; ++attempt)
    {
        std::string name = path.native() + ".tmp-";
        // sizeof counts the terminating zero; without the minus 1 that zero could end up in the
        // name.
        for (int i = 0; i < 8; ++i)
            name += kLetters[device() % (sizeof(kLetters) - 1)];
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        tmp = std::move(name);
        // Only a taken name is worth another try; a missing folder would fail the same way each
        // time.
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    errno = EEXIST;
    return -1;
#endif
}

int LinkNoReplace(const fs::path& tmp, const fs::path& final)
{
#ifdef _WIN32
    // Without the replace flag the move fails when `final` exists, which is what reports 0 below.
    if (MoveFileExW(tmp.c_str(), final.c_str(), MOVEFILE_WRITE_THROUGH))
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
    // close stands first in the expression, so it runs even when ok is already false.
    ok = (::close(fd) == 0) && ok;
#endif
    return ok;
}

int WriteNewFile(const fs::path& path, const std::string& text)
{
    fs::path tmp;
    const int fd = CreateFileBeside(path, tmp);
    if (fd < 0)
        return -1;
    int err = 0;
    const bool ok = WriteFlushClose(fd, text, err);
    int r = ok ? LinkNoReplace(tmp, path) : -1;
    // After a failed write, err already holds that error and must stay.
    if (ok && r < 0)
        err = errno;
    // The new name must reach the disk too: a power cut after the rename would otherwise lose it.
    if (r == 1 && !FlushFolder(FolderOrHere(path)))
        return -1;
    // The temporary file still has its own name here, whether the final name was taken or a step
    // failed. errno is set after the removal, which may change it.
    if (r != 1)
    {
        RemoveFile(tmp);
        errno = err;
    }
    return r;
}
