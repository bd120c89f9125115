// The real programs for the tool's tests: kordex-cli run to its end or watched while it runs, and
// kordex-sim as a process of its own with its dump and request log.
#pragma once

#include "ScratchDir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <grp.h>
#include <unistd.h>
#include <vector>

struct Outcome
{
    int code = -1;
    std::string out;
    std::string err;
};

inline std::string ReadAll(int fd)
{
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof(buf))) > 0)
        text.append(buf, static_cast<std::size_t>(n));
    return text;
}

// kordex-cli for a run as another user. That user may be unable to reach the build tree (a checkout
// in a folder only its owner may enter, as root's home is), so such runs take a copy of the program
// in a folder everyone may enter, made once and removed when the tests end. The program is one file:
// its texts and its demo instrument are built in.
class NobodysCli
{
public:
    static const std::string& Path()
    {
        static const NobodysCli copy;
        return copy.m_path;
    }

private:
    NobodysCli()
    {
        char dir[] = "/tmp/kordex-cli-nobody-XXXXXX";
        if (!::mkdtemp(dir))
            return;
        m_dir = dir;
        const std::string path = m_dir + "/kordex-cli";
        std::error_code error;
        if (::chmod(dir, 0755) == 0 && std::filesystem::copy_file(KORDEX_CLI_PROGRAM, path, error) &&
            ::chmod(path.c_str(), 0755) == 0)
            m_path = path;
    }
    ~NobodysCli()
    {
        if (!m_dir.empty())
        {
            std::error_code error;
            std::filesystem::remove_all(m_dir, error);
        }
    }
    std::string m_dir;
    std::string m_path; // empty when the copy could not be made
};

// kordex-cli started in the background, its output into files (so a full pipe never blocks it),
// in the folder `cwd` when one is given.
class CliProcess
{
public:
    // In `cwd` when given; with `asNobody` (when the test runs as root) under an unprivileged user.
    CliProcess(const std::vector<std::string>& args, const std::string& cwd = "", bool asNobody = false)
    {
        char dir[] = "/tmp/kordex-cli-run-XXXXXX";
        m_dir = ::mkdtemp(dir);
        const bool otherUser = asNobody && ::geteuid() == 0;
        const std::string program = otherUser ? NobodysCli::Path() : std::string(KORDEX_CLI_PROGRAM);
        if (program.empty())
        {
            ADD_FAILURE() << "no copy of kordex-cli that another user can run";
            m_nEarlyStatus = -1; // no exit code
            m_bReaped = true;
            return;
        }
        m_pid = ::fork();
        if (m_pid == 0)
        {
            if (!cwd.empty() && ::chdir(cwd.c_str()) != 0)
                ::_exit(126);
            std::FILE* out = std::fopen((m_dir + "/out").c_str(), "w");
            std::FILE* err = std::fopen((m_dir + "/err").c_str(), "w");
            if (!out || !err)
                ::_exit(126);
            ::dup2(::fileno(out), 1);
            ::dup2(::fileno(err), 2);
            if (otherUser && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
                ::_exit(126);
            std::vector<char*> argv{const_cast<char*>(program.c_str())};
            for (const std::string& a : args)
                argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
    }
    ~CliProcess()
    {
        if (m_pid > 0)
        {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        std::remove((m_dir + "/out").c_str());
        std::remove((m_dir + "/err").c_str());
        ::rmdir(m_dir.c_str());
    }
    CliProcess(const CliProcess&) = delete;
    CliProcess& operator=(const CliProcess&) = delete;

    pid_t Pid() const { return m_pid; }
    std::string Err() const { return ReadFile(m_dir + "/err"); }

    // Waits (at most `seconds`) until `test` holds for what the tool wrote to stderr so far.
    bool WaitForErr(const std::function<bool(const std::string&)>& test, int seconds = 30) const
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < end)
        {
            if (test(Err()))
                return true;
            int status = 0;
            if (m_bReaped)
                return false;
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid)
            {
                m_nEarlyStatus = status;
                m_bReaped = true;
                return test(Err());
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }

    Outcome Finish()
    {
        int status = m_nEarlyStatus;
        if (!m_bReaped)
            ::waitpid(m_pid, &status, 0);
        m_pid = -1;
        Outcome o;
        o.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        o.out = ReadFile(m_dir + "/out");
        o.err = ReadFile(m_dir + "/err");
        return o;
    }

private:
    std::string m_dir;
    pid_t m_pid = -1;
    mutable int m_nEarlyStatus = 0;
    mutable bool m_bReaped = false;
};

// Runs the tool with `args` to its end.
// The lines of a program's output or a file, CR LF taken as LF.
inline std::vector<std::string> TextLinesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
    {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

inline Outcome RunCli(const std::vector<std::string>& args, const std::string& cwd = "", bool asNobody = false)
{
    CliProcess p(args, cwd, asNobody);
    return p.Finish();
}

// kordex-sim as its own process, ended with SIGTERM; its final state comes from its dump file and
// every request and reply from its log.
class SimProcess
{
public:
    explicit SimProcess(const std::string& instrument, const std::vector<std::string>& extra = {})
    {
        char dir[] = "/tmp/kordex-cli-test-XXXXXX";
        m_dir = ::mkdtemp(dir);
        int out[2];
        EXPECT_EQ(::pipe(out), 0);
        const std::string file = instrument.find('/') == std::string::npos
                                     ? std::string(KORDEX_SIM_INSTRUMENTS_DIR) + "/" + instrument
                                     : instrument;
        std::vector<std::string> args = {KORDEX_SIM_PROGRAM, "--instrument", file, "--dump", m_dir + "/dump.json",
                                         "--log", m_dir + "/log.jsonl", "--heartbeat-ms", "20",
                                         "--heartbeat-kinds", "2,2,2,0,2,2,2,4"};
        args.insert(args.end(), extra.begin(), extra.end());
        m_pid = ::fork();
        if (m_pid == 0)
        {
            ::dup2(out[1], 1);
            ::close(out[0]);
            std::vector<char*> argv;
            for (const std::string& a : args)
                argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(out[1]);
        char c;
        while (::read(out[0], &c, 1) == 1 && c != '\n')
            m_port += c;
        m_out = out[0];
    }
    ~SimProcess()
    {
        Stop();
        ::close(m_out);
        std::remove((m_dir + "/dump.json").c_str());
        std::remove((m_dir + "/log.jsonl").c_str());
        ::rmdir(m_dir.c_str());
    }
    const std::string& Port() const { return m_port; }
    nlohmann::json Stop()
    {
        if (m_pid > 0)
        {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
        const std::string text = ReadFile(m_dir + "/dump.json");
        return text.empty() ? nlohmann::json() : nlohmann::json::parse(text);
    }
    // Every request and reply so far, one JSON object each.
    std::vector<nlohmann::json> Log() const
    {
        std::vector<nlohmann::json> entries;
        std::istringstream in(ReadFile(m_dir + "/log.jsonl"));
        std::string line;
        while (std::getline(in, line))
            if (!line.empty())
                entries.push_back(nlohmann::json::parse(line, nullptr, false));
        return entries;
    }
    // What changed the instrument: stack-slot writes, and identity writes that moved a module
    // (PlugAndPlay's confirmations are identity writes too, to the address the module has).
    int Writes() const
    {
        int n = 0;
        for (const nlohmann::json& e : Log())
        {
            if (!e.is_object() || e["dir"] != "in" || e["write"] != true)
                continue;
            if (e["address"] == 0x7C && e["register"] >= 0xB0 && e["register"] < 0xC0)
                ++n;
            const std::string answer = e.value("answer", "");
            const std::size_t from = answer.find(" moves from ");
            const std::size_t to = answer.find(" to ", from == std::string::npos ? 0 : from);
            if (e["register"] == 0x3FE3 && from != std::string::npos && to != std::string::npos &&
                answer.substr(from + 12, to - from - 12) != answer.substr(to + 4))
                ++n;
        }
        return n;
    }

private:
    std::string m_dir;
    std::string m_port;
    pid_t m_pid = -1;
    int m_out = -1;
};

inline bool Has(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}
// Every request the simulated instrument received, reads and writes alike.
inline int Requests(const SimProcess& sim)
{
    int n = 0;
    for (const nlohmann::json& e : sim.Log())
        if (e.is_object() && e["dir"] == "in")
            ++n;
    return n;
}
inline void WriteText(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}
