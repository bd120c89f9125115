// Files for tests: a folder of a test's own, and a file's whole content.
#pragma once

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

inline std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A folder of its own for a test, removed with what is in it.
class ScratchDir
{
public:
    ScratchDir()
    {
        char dir[] = "/tmp/kordex-cli-scratch-XXXXXX";
        m_path = ::mkdtemp(dir);
    }
    ~ScratchDir() { std::filesystem::remove_all(m_path); }
    const std::string& Path() const { return m_path; }
    std::string File(const std::string& name) const { return m_path + "/" + name; }
    // The names of the files in it.
    std::vector<std::string> Files() const
    {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(m_path))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

private:
    std::string m_path;
};
