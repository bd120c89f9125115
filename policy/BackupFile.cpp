/*
 * Writes a backup to disk without replacing an existing file, tries out the target folder
 * beforehand, and reads a file's text back. CheckBackupFolder and SaveBackupFile both begin with a
 * temporary file beside the target, so the first can meet the same obstacles as the second, such
 * as a folder that cannot be written or a full disk. SaveBackupFile gives the file its final name
 * only after the whole text is written. pickFreeName separates a default name, which may be
 * numbered, from a name the user chose, which is used as it stands.
 */
#include "policy/BackupFile.h"

#include "platform/Files.h"
#include "platform/TextFormat.h"
#include "policy/Backup.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <utility>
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
std::wstring CreateFailure(const std::filesystem::path& path, bool pickFreeName, int err)
{
    return pickFreeName
               ? WithReason(FormatText(L"Не удалось создать резервную копию в папке %s.", PathText(BackupFolderOf(path))), err)
               : WithReason(FormatText(L"Не удалось создать файл резервной копии рядом с %s.", PathText(path)), err);
}

// "<stem>-n<ext>" for "<stem><ext>", the extension being what follows the last dot of the name.
std::filesystem::path NumberedName(const std::filesystem::path& path, int n)
{
    using Name = std::filesystem::path::string_type;
    using Char = std::filesystem::path::value_type;
    const Name& name = path.native();
    const std::size_t slash = name.find_last_of(Name{Char('/'), Char('\\')});
    const std::size_t dot = name.find_last_of(Char('.'));
    // The dot must come after the last separator and not directly behind it. "a/b.json" with 2
    // becomes "a/b-2.json", "x.d/file" becomes "x.d/file-2", and "x/.cfg" becomes "x/.cfg-2".
    const bool hasExt = dot != Name::npos && (slash == Name::npos || dot > slash + 1);
    Name numbered = hasExt ? name.substr(0, dot) : name;
    numbered += Char('-');
    for (const char digit : std::to_string(n)) // digits: nothing to convert
        numbered += static_cast<Char>(digit);
    if (hasExt)
        numbered.append(name, dot, Name::npos);
    return std::filesystem::path(std::move(numbered));
}

} // namespace

bool SaveBackupFile(const std::filesystem::path& path, const std::string& text, bool pickFreeName,
                    std::filesystem::path& saved, std::wstring& error)
{
    // Built before the file is created, so that no other call comes between a failure there and
    // the reading of errno.
    const std::wstring shown = PathText(path);
    std::filesystem::path tmp;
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
        RemoveFile(tmp);
        error = WithReason(FormatText(L"Не удалось записать резервную копию %s.", shown), savedErrno);
        return false;
    }

    // Tries "a.json", then "a-2.json" up to "a-1000.json". A result of 1 means the file has its
    // name, below 0 is a failure that ends the attempt, and otherwise the name is occupied and the
    // next one is due. A name the user gave gets a single try.
    for (int n = 1; n <= 1000; ++n)
    {
        const std::filesystem::path name = n == 1 ? path : NumberedName(path, n);
        const int r = LinkNoReplace(tmp, name);
        if (r == 1)
        {
            saved = name;
            return true;
        }
        if (r < 0)
        {
            // Copied before RemoveFile, which may change errno.
            const int err = errno;
            RemoveFile(tmp);
            error = WithReason(FormatText(L"Не удалось сохранить резервную копию %s.", PathText(name)), err);
            return false;
        }
        if (!pickFreeName)
            break;
    }
    RemoveFile(tmp);
    error = pickFreeName ? FormatText(L"Не нашлось свободного имени для резервной копии %s.", shown)
                         : FormatText(L"Файл %s уже есть: резервная копия не пишется поверх файлов. Укажите в "
                                      L"--backup другое имя.",
                                      shown);
    return false;
}

// Formats a real worst case once, on the first call, and keeps its size. A field added to
// FormatBackup must also be filled here at its widest, or the reserve becomes too small.
std::size_t BackupReserveBytes()
{
    // The longest backup there can be: every slot filled, every field at its widest.
    static const std::size_t bytes = [] {
        StackBackup b;
        b.m_nCpuSerial = 0xFFFFFFFF;
        b.m_strSavedUtc = UtcStamp(0);
        for (uint32_t& slot : b.m_stackTable)
            slot = 0x7F;
        // The serials are written signed, so 0x80000000 comes out as -2147483648, 11 characters
        // and the longest possible; 0xFFFFFFFF would be just -1.
        for (int i = 0; i < STACK_SLOTS; ++i)
            b.m_modules.push_back({0xFFFFFF, 0x7F, INT32_MIN, 0xFFFFFFFF, 0x80000000u, 0x80000000u});
        return FormatBackup(b).size();
    }();
    return bytes;
}

bool CheckBackupFolder(const std::filesystem::path& path, bool pickFreeName, std::wstring& error)
{
    std::filesystem::path tmp;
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
    // A write may take only part of the data, so each round continues from `done`. A result of 0
    // is treated as a full disk, as the loop would otherwise never end.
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
    // The probe file is removed whether or not the writing worked. `err` already holds the reason,
    // so closing and removing cannot alter it.
    RemoveFile(tmp);
    if (err != 0)
    {
        error = pickFreeName ? WithReason(FormatText(L"Не удалось записать резервную копию в папку %s.",
                                                     PathText(BackupFolderOf(path))),
                                          err)
                             : WithReason(FormatText(L"Не удалось записать резервную копию %s.", PathText(path)), err);
        return false;
    }
    return true;
}

std::filesystem::path BackupFolderOf(const std::filesystem::path& path)
{
    const std::filesystem::path folder = FolderOf(path);
    if (!folder.empty())
        return folder;
#ifdef _WIN32
    wchar_t buf[32768];
    const DWORD n = GetCurrentDirectoryW(32768, buf);
    // When the buffer is too small, GetCurrentDirectoryW returns the size it needs instead of the
    // length written, so only an n below 32768 means that buf holds the folder.
    return n > 0 && n < 32768 ? std::filesystem::path(std::wstring(buf, n)) : std::filesystem::path(".");
#else
    char buf[4096];
    return ::getcwd(buf, sizeof(buf)) ? std::filesystem::path(buf) : std::filesystem::path(".");
#endif
}

bool ReadTextFile(const std::filesystem::path& path, std::string& text, std::wstring& error)
{
    std::FILE* f = OpenFile(path, "rb");
    if (!f)
    {
        error = WithReason(FormatText(L"Не удалось открыть файл %s.", PathText(path)), errno);
        return false;
    }
    text.clear();
    char buf[4096];
    std::size_t n;
    // Stops soon after the limit is passed, so a huge file is not read whole. The text is then
    // longer than BACKUP_MAX_BYTES, and ParseBackup refuses it for its size; this function still
    // returns true.
    while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0 && text.size() <= BACKUP_MAX_BYTES)
        text.append(buf, n);
    const bool failed = std::ferror(f) != 0;
    // Copied before fclose, which may set errno itself.
    const int err = errno; // a folder opens, and its read fails (EISDIR)
    std::fclose(f);
    if (failed)
    {
        error = WithReason(FormatText(L"Не удалось прочитать файл %s.", PathText(path)), err);
        return false;
    }
    return true;
}
