// Files named by UTF-8 paths, as the write policy, the records and kordex-cli (from its command line)
// name them, and new files saved whole or not at all. On
// Windows they go through the wide-character calls, so that every name the file system can hold
// works (the narrow calls take the ANSI code page, which holds few of them); elsewhere the bytes
// are the name.
#pragma once

#include <cstdio>
#include <string>

std::FILE* OpenFileUtf8(const std::string& path, const char* mode); // as std::fopen
bool RemoveFileUtf8(const std::string& path);
bool FileExistsUtf8(const std::string& path);
// `name` in `folder`, with the platform's separator between them unless the folder ends in one (an
// empty folder: the name alone).
std::string PathInFolder(const std::string& folder, const std::string& name);
// The folder part of `path` ("/" for a name at the root); empty for a bare name.
std::string FolderOf(const std::string& path);

// Creates the temporary file beside `path` that a save writes first; its name in `tmp`. The
// descriptor, or -1 with errno set.
int CreateFileBeside(const std::string& path, std::string& tmp);
// Writes `text` to the open file `fd`, flushes it to the disk and closes it; false with the
// system's error in `err` when any of it failed (the file is closed either way).
bool WriteFlushClose(int fd, const std::string& text, int& err);
// Gives the temporary file its final name unless that name exists. 1 done, 0 the name exists,
// -1 another failure (errno set).
int LinkNoReplace(const std::string& tmp, const std::string& final);
// Writes `text` to a new file `path`: a temporary file beside it, flushed, then the final name
// without replacing anything. 1 written, 0 `path` exists (nothing written), -1 failed (errno says
// why; nothing is left behind).
int WriteNewFile(const std::string& path, const std::string& text);
// Flushes the folder's own entries (a new name in it) to the disk; on Windows the rename's
// write-through does that. False with errno set.
bool FlushFolder(const std::string& folder);

// A file that keeps room on the disk for a job and shows, while its process lives, that the job
// runs: it is created new with `size` bytes, flushed, and held open and locked until released
// (or until the process ends, however it ends).
struct HeldFile
{
    std::string m_strPath;
#ifdef _WIN32
    void* m_handle = nullptr;
#else
    int m_fd = -1;
#endif
    bool Held() const;
};
// False with errno set (a name that exists: EEXIST); nothing is left behind then.
bool CreateHeldFile(const std::string& path, std::size_t size, HeldFile& file);
// Closes the file and removes it.
void ReleaseHeldFile(HeldFile& file);
// Whether a live process holds the file `path` (a file left by a process that ended is not held).
bool FileHeldByProcess(const std::string& path);

#ifdef _WIN32
std::wstring WidePath(const std::string& path);
#endif
