// Files named by UTF-8 paths, as the write policy and kordex-cli (from its command line) name them. On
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
#ifdef _WIN32
std::wstring WidePath(const std::string& path);
#endif
