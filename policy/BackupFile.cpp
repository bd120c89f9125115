#include "policy/BackupFile.h"

#include "policy/Backup.h"
#include "policy/Files.h"
#include "platform/TextFormat.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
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

namespace
{
std::string ErrnoText(int err)
{
    return std::strerror(err);
}

// A failure's sentence with the system's reason after it, in brackets: "... . (Permission denied)".
std::wstring WithReason(const std::wstring& sentence, int err)
{
    return sentence + L" (" + FromUtf8(ErrnoText(err)) + L")";
}

// Creates the temporary file beside `path` that a save writes first; its name in `tmp`. The
// descriptor, or -1 with errno set.
int CreateBeside(const std::string& path, std::string& tmp)
{
#ifdef _WIN32
    tmp = path + ".tmp-" + std::to_string(GetCurrentProcessId());
    return _wopen(WidePath(tmp).c_str(), _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY, _S_IREAD | _S_IWRITE);
#else
    tmp = path + ".tmp-XXXXXX";
    return ::mkstemp(tmp.data());
#endif
}

// What a temporary file that could not be created means: for the default name, the folder it was
// to go in; for a name the user gave, that name.
std::wstring CreateFailure(const std::string& path, bool pickFreeName, int err)
{
    return pickFreeName
               ? WithReason(FormatText(L"Не удалось создать резервную копию в папке %s.", FromUtf8(BackupFolderOf(path))), err)
               : WithReason(FormatText(L"Не удалось создать файл резервной копии рядом с %s.", FromUtf8(path)), err);
}

// "<stem>-n<ext>" for "<stem><ext>", the extension being what follows the last dot of the name.
std::string NumberedName(const std::string& path, int n)
{
    const std::size_t slash = path.find_last_of("/\\");
    const std::size_t dot = path.find_last_of('.');
    const bool hasExt = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
    const std::string stem = hasExt ? path.substr(0, dot) : path;
    const std::string ext = hasExt ? path.substr(dot) : "";
    return stem + "-" + std::to_string(n) + ext;
}

// Gives the temporary file its final name unless that name exists. 1 done, 0 the name exists,
// -1 another failure (errno set).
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
} // namespace

// Writes `text` to the open file `fd`, flushes it to the disk and closes it; false with the
// system's error in `err` when any of it failed (the file is closed either way).
static bool WriteFlushClose(int fd, const std::string& text, int& err)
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

bool SaveBackupFile(const std::string& path, const std::string& text, bool pickFreeName, std::string& saved,
                    std::wstring& error)
{
    const std::wstring shown = FromUtf8(path);
    std::string tmp;
    const int fd = CreateBeside(path, tmp);
    if (fd < 0)
    {
        error = CreateFailure(path, pickFreeName, errno);
        return false;
    }
    int savedErrno = 0;
    const bool ok = WriteFlushClose(fd, text, savedErrno);
    if (!ok)
    {
        RemoveFileUtf8(tmp);
        error = WithReason(FormatText(L"Не удалось записать резервную копию %s.", shown), savedErrno);
        return false;
    }

    for (int n = 1; n <= 1000; ++n)
    {
        const std::string name = n == 1 ? path : NumberedName(path, n);
        const int r = LinkNoReplace(tmp, name);
        if (r == 1)
        {
            saved = name;
            return true;
        }
        if (r < 0)
        {
            const int err = errno;
            RemoveFileUtf8(tmp);
            error = WithReason(FormatText(L"Не удалось сохранить резервную копию %s.", FromUtf8(name)), err);
            return false;
        }
        if (!pickFreeName)
            break;
    }
    RemoveFileUtf8(tmp);
    error = pickFreeName ? FormatText(L"Не нашлось свободного имени для резервной копии %s.", shown)
                         : FormatText(L"Файл %s уже есть: резервная копия не пишется поверх файлов. Укажите в "
                                      L"--backup другое имя.",
                                      shown);
    return false;
}

std::size_t BackupReserveBytes()
{
    // The longest backup there can be: every slot filled, every field at its widest.
    static const std::size_t bytes = [] {
        StackBackup b;
        b.m_nCpuSerial = 0xFFFFFFFF;
        b.m_strSavedUtc = UtcStamp(0);
        for (uint32_t& slot : b.m_stackTable)
            slot = 0x7F;
        for (int i = 0; i < STACK_SLOTS; ++i)
            b.m_modules.push_back({0xFFFFFF, 0x7F, INT32_MIN, 0xFFFFFFFF, 0x80000000u, 0x80000000u});
        return FormatBackup(b).size();
    }();
    return bytes;
}

int WriteNewFile(const std::string& path, const std::string& text)
{
    std::string tmp;
    const int fd = CreateBeside(path, tmp);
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

bool CheckBackupFolder(const std::string& path, bool pickFreeName, std::wstring& error)
{
    std::string tmp;
    const int fd = CreateBeside(path, tmp);
    if (fd < 0)
    {
        error = CreateFailure(path, pickFreeName, errno);
        return false;
    }
    // The probe takes the room the backup will take: a full disk is found now, not after the
    // instrument was read and searched.
    const std::string room(BackupReserveBytes(), ' ');
    std::size_t done = 0;
    int err = 0;
    while (err == 0 && done < room.size())
    {
#ifdef _WIN32
        const int n = _write(fd, room.data() + done, static_cast<unsigned>(room.size() - done));
#else
        const ssize_t n = ::write(fd, room.data() + done, room.size() - done);
#endif
        if (n > 0)
            done += static_cast<std::size_t>(n);
        else
            err = n < 0 ? errno : ENOSPC;
    }
#ifdef _WIN32
    _close(fd);
#else
    ::close(fd);
#endif
    RemoveFileUtf8(tmp);
    if (err != 0)
    {
        error = pickFreeName ? WithReason(FormatText(L"Не удалось записать резервную копию в папку %s.",
                                                     FromUtf8(BackupFolderOf(path))),
                                          err)
                             : WithReason(FormatText(L"Не удалось записать резервную копию %s.", FromUtf8(path)), err);
        return false;
    }
    return true;
}

std::string BackupFolderOf(const std::string& path)
{
    const std::size_t slash = path.find_last_of(
#ifdef _WIN32
        "/\\"
#else
        "/"
#endif
    );
    if (slash != std::string::npos)
        return slash == 0 ? path.substr(0, 1) : path.substr(0, slash);
#ifdef _WIN32
    wchar_t buf[32768];
    const DWORD n = GetCurrentDirectoryW(32768, buf);
    return n > 0 && n < 32768 ? ToUtf8(std::wstring(buf, n)) : std::string(".");
#else
    char buf[4096];
    return ::getcwd(buf, sizeof(buf)) ? std::string(buf) : std::string(".");
#endif
}

bool ReadTextFile(const std::string& path, std::string& text, std::wstring& error)
{
    std::FILE* f = OpenFileUtf8(path, "rb");
    if (!f)
    {
        error = WithReason(FormatText(L"Не удалось открыть файл %s.", FromUtf8(path)), errno);
        return false;
    }
    text.clear();
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0 && text.size() <= BACKUP_MAX_BYTES)
        text.append(buf, n);
    const bool failed = std::ferror(f) != 0;
    const int err = errno; // a folder opens, and its read fails (EISDIR)
    std::fclose(f);
    if (failed)
    {
        error = WithReason(FormatText(L"Не удалось прочитать файл %s.", FromUtf8(path)), err);
        return false;
    }
    return true;
}
