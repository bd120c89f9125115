// kordex-sim: the simulated instrument on a pseudo-terminal. See --help and sim/README.md.
#include "sim/SimCommandLine.h"
#include "sim/SimServer.h"
#include "sim/SimText.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <pthread.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{
void Report(const std::string& message)
{
    std::fprintf(stderr, "%s\n", SimText(L"kordex-sim: %s", SimArg(message)).c_str());
}

// Points `link` at `target`: replaces a symlink, never any other file.
bool MakeLink(const std::string& link, const std::string& target, std::string& error)
{
    struct stat st{};
    if (lstat(link.c_str(), &st) == 0)
    {
        if (!S_ISLNK(st.st_mode))
        {
            error = SimText(L"%s: exists and is not a symlink; not replaced", SimArg(link));
            return false;
        }
        if (unlink(link.c_str()) != 0)
        {
            error = SimText(L"%s: cannot remove the old symlink: %s", SimArg(link),
                            SimArg(std::strerror(errno)));
            return false;
        }
    }
    if (symlink(target.c_str(), link.c_str()) != 0)
    {
        error = SimText(L"%s: cannot make the symlink: %s", SimArg(link), SimArg(std::strerror(errno)));
        return false;
    }
    return true;
}

// Removes the symlink if it still points where we made it point.
void RemoveLink(const std::string& link, const std::string& target)
{
    char buf[4096];
    const ssize_t n = readlink(link.c_str(), buf, sizeof buf - 1);
    if (n >= 0 && std::string(buf, static_cast<std::size_t>(n)) == target)
        unlink(link.c_str());
}
} // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> args(argv + 1, argv + argc);
    SimCommandLine cl;
    std::string error;
    if (!ParseSimCommandLine(args, cl, error))
    {
        Report(error);
        return 2;
    }
    if (cl.m_bHelp)
    {
        std::fputs(SimHelpText().c_str(), stdout);
        return 0;
    }
    if (cl.m_bVersion)
    {
        std::fputs(SimVersionText().c_str(), stdout);
        return 0;
    }
    SimConfig config;
    if (!LoadSimConfig(cl.m_strInstrument, config, error) || !ApplySimCommandLine(cl, config, error))
    {
        Report(error);
        return 1;
    }

    // The signals that end the run are taken by sigwait below; block them before the server's
    // thread starts so that it inherits the mask and never receives them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    CSimServer server(config);
    if (!cl.m_strLog.empty() && !server.SetLogFile(cl.m_strLog))
    {
        Report(server.Error());
        return 1;
    }
    if (!server.Start())
    {
        Report(server.Error());
        return 1;
    }
    const std::string slave = server.SlavePath();
    if (!cl.m_strLink.empty() && !MakeLink(cl.m_strLink, slave, error))
    {
        server.Stop();
        Report(error);
        return 1;
    }
    std::printf("%s\n", slave.c_str());
    std::fflush(stdout);
    Report(SimText(L"%s: %u modules, a frame every %u ms%s; SIGINT or SIGTERM ends",
                   SimArg(cl.m_strInstrument), static_cast<uint64_t>(config.m_modules.size()),
                   config.m_nHeartbeatMs, config.m_bPace ? L", paced at 19200 baud" : L""));

    int signal = 0;
    while (sigwait(&stopSignals, &signal) != 0)
    {
    }
    server.Stop();
    if (!cl.m_strLink.empty())
        RemoveLink(cl.m_strLink, slave);
    if (!cl.m_strDump.empty() &&
        !WriteSimTextFile(cl.m_strDump, server.Snapshot().ToJson() + "\n", error))
    {
        Report(error);
        return 1;
    }
    return 0;
}
