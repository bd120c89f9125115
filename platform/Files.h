// Files named by paths (std::filesystem::path: the wide names of Windows there, bytes elsewhere), as
// the write policy, the records and kordex-cli name them, and new files saved whole or not at all.
// Text becomes a path where it enters (a command-line argument, a setting, a dialog's text) and
// text again where it leaves (a message, a record's JSON), through the four functions below; the
// file calls in between convert nothing. On Windows the wide-character calls take the path as it
// is, so every name the file system can hold works (the narrow calls take the ANSI code page,
// which holds few of them).
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>

// A path from UTF-8 text (the tool's arguments, a record's JSON). Bytes that are no UTF-8 become
// U+FFFD on Windows, as all our text does: never the standard library's exception (a path built
// from a char string on Windows would take the ANSI code page, and from char8_t would throw).
std::filesystem::path PathFromUtf8(const std::string& utf8);
// A path from wide text (the window's settings and dialogs).
std::filesystem::path PathFromWide(const std::wstring& text);
// A path as UTF-8 (a record's JSON, the tool's output); never path::string(), which on Windows
// takes the ANSI code page.
std::string Utf8OfPath(const std::filesystem::path& path);
// A path as wide text, for a message.
std::wstring PathText(const std::filesystem::path& path);

std::FILE* OpenFile(const std::filesystem::path& path, const char* mode); // as std::fopen
bool RemoveFile(const std::filesystem::path& path);
bool FileExists(const std::filesystem::path& path);
// `name` in `folder`, with the platform's separator between them unless the folder ends in one (an
// empty folder: the name alone).
std::filesystem::path PathInFolder(const std::filesystem::path& folder, const std::filesystem::path& name);
// The folder part of `path` ("/" for a name at the root); empty for a bare name.
std::filesystem::path FolderOf(const std::filesystem::path& path);

// Creates the temporary file beside `path` that a save writes first; its name in `tmp`. The
// descriptor, or -1 with errno set.
int CreateFileBeside(const std::filesystem::path& path, std::filesystem::path& tmp);
// Writes `text` to the open file `fd`, flushes it to the disk and closes it; false with the
// system's error in `err` when any of it failed (the file is closed either way).
bool WriteFlushClose(int fd, const std::string& text, int& err);
// Gives the temporary file its final name unless that name exists. 1 done, 0 the name exists,
// -1 another failure (errno set).
int LinkNoReplace(const std::filesystem::path& tmp, const std::filesystem::path& final);
// Writes `text` to a new file `path`: a temporary file beside it, flushed, then the final name
// without replacing anything. 1 written, 0 `path` exists (nothing written), -1 failed (errno says
// why; nothing is left behind).
int WriteNewFile(const std::filesystem::path& path, const std::string& text);
// Flushes the folder's own entries (a new name in it) to the disk; on Windows the rename's
// write-through does that. False with errno set.
bool FlushFolder(const std::filesystem::path& folder);

// A file that keeps room on the disk for a job and shows, while its process lives, that the job
// runs: it is created new with `size` bytes, flushed, and held open and locked until released
// (or until the process ends, however it ends).
struct HeldFile
{
    std::filesystem::path m_path;
#ifdef _WIN32
    void* m_handle = nullptr;
#else
    int m_fd = -1;
#endif
    bool Held() const;
};
// False with errno set (a name that exists: EEXIST); nothing is left behind then.
bool CreateHeldFile(const std::filesystem::path& path, std::size_t size, HeldFile& file);
// Closes the file and removes it.
void ReleaseHeldFile(HeldFile& file);
// Whether a live process holds the file `path` (a file left by a process that ended is not held).
bool FileHeldByProcess(const std::filesystem::path& path);
