#include "policy/BackupFile.h"

#include "platform/Files.h"
#include "platform/TextFormat.h"
#include "policy/Backup.h"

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

} // namespace

bool SaveBackupFile(const std::string& path, const std::string& text, bool pickFreeName, std::string& saved,
                    std::wstring& error)
{
    const std::wstring shown = FromUtf8(path);
    std::string tmp;
    const int fd = CreateFileBeside(path, tmp);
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

bool CheckBackupFolder(const std::string& path, bool pickFreeName, std::wstring& error)
{
    std::string tmp;
    const int fd = CreateFileBeside(path, tmp);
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
    const std::string folder = FolderOf(path);
    if (!folder.empty())
        return folder;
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
