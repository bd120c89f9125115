// The backup's file: saved so that an existing file is never replaced and a half-written one never
// takes a final name, and read back whole. Names are paths (platform/Files.h).
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

// Writes `text` to `path` through a temporary file beside it that is flushed to the disk and then
// given the final name without replacing anything. When `path` exists: with `pickFreeName` the
// first free "<stem>-2<ext>", "-3", ... is taken instead, otherwise it fails. On success `saved`
// is the name written; on failure `error` says why and nothing is left behind.
bool SaveBackupFile(const std::filesystem::path& path, const std::string& text, bool pickFreeName,
                    std::filesystem::path& saved, std::wstring& error);

// Whether a backup can be saved at `path` before anything else is done: creates the temporary file
// the save would create beside it, writes as many bytes into it as the longest backup has
// (BackupReserveBytes: a full disk shows now) and removes it again (nothing is left behind). False
// with `error` worded as SaveBackupFile words that failure (`pickFreeName` as there: the default
// name, whose folder the text names).
bool CheckBackupFolder(const std::filesystem::path& path, bool pickFreeName, std::wstring& error);
// The size of the longest backup there can be (16 modules, every field at its widest).
std::size_t BackupReserveBytes();

// The folder a backup at `path` goes to, for messages: the part before the last separator, or the
// current folder (as an absolute path) for a bare name.
std::filesystem::path BackupFolderOf(const std::filesystem::path& path);

// Reads a whole file, stopping soon after BACKUP_MAX_BYTES (more is no backup); false with `error`
// set when it cannot be read.
bool ReadTextFile(const std::filesystem::path& path, std::string& text, std::wstring& error);

