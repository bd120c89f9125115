// kordex-sim: the simulated instrument on a pseudo-terminal. See --help and sim/README.md.
#include "sim/SimCommandLine.h"
#include "sim/SimFleet.h"
#include "sim/SimServer.h"
#include "sim/SimText.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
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

// Blocks the signals that end the run, so that the threads started after inherit the mask and
// sigwait alone takes them.
sigset_t BlockStopSignals()
{
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    return stopSignals;
}

void WaitForStop(const sigset_t& stopSignals)
{
    int signal = 0;
    while (sigwait(&stopSignals, &signal) != 0)
    {
    }
}

// Waits up to `ms` for a stop signal (-1: for ever); true when one came.
bool StopSignalWithin(const sigset_t& stopSignals, int64_t ms)
{
    if (ms < 0)
    {
        WaitForStop(stopSignals);
        return true;
    }
    timespec wait{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    return sigtimedwait(&stopSignals, nullptr, &wait) >= 0;
}

// --count or --fleet: many instruments, listed on standard output (and in --list) once all run.
int RunFleet(const SimCommandLine& cl)
{
    std::vector<SimConfig> configs;
    std::vector<std::string> names;
    std::string error;
    if (!cl.m_strFleet.empty())
    {
        if (!LoadSimFleetDir(cl.m_strFleet, configs, names, error))
        {
            Report(error);
            return 1;
        }
    }
    else
    {
        SimConfig config;
        if (!LoadSimConfig(cl.m_strInstrument, config, error))
        {
            Report(error);
            return 1;
        }
        const std::string base = cl.m_strInstrument.substr(cl.m_strInstrument.find_last_of('/') + 1);
        for (uint32_t i = 0; i < cl.m_nCount; ++i)
        {
            configs.push_back(CopySimInstrument(config, i));
            names.push_back(base + "#" + std::to_string(i + 1));
        }
    }
    for (std::size_t i = 0; i < configs.size(); ++i)
    {
        SimCommandLine each = cl;
        each.m_strInstrument = names[i];
        if (!ApplySimCommandLine(each, configs[i], error))
        {
            Report(error);
            return 1;
        }
    }
    const sigset_t stopSignals = BlockStopSignals();
    CSimFleet fleet;
    if (!fleet.Start(configs, names, cl.m_bTcp))
    {
        Report(fleet.Error());
        return 1;
    }
    const std::string list = fleet.ListText();
    if (!cl.m_strList.empty() && !WriteSimTextFile(cl.m_strList, list, error))
    {
        fleet.Stop();
        Report(error);
        return 1;
    }
    std::fputs(list.c_str(), stdout);
    std::fflush(stdout);
    Report(SimText(L"%u instruments%s; SIGINT or SIGTERM ends", static_cast<uint64_t>(configs.size()),
                   cl.m_bTcp ? L", each also on a loopback TCP port" : L""));
    WaitForStop(stopSignals);
    fleet.Stop();
    return 0;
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
    if (cl.m_nCount > 0 || !cl.m_strFleet.empty())
        return RunFleet(cl);
    SimConfig config;
    if (!LoadSimConfig(cl.m_strInstrument, config, error) || !ApplySimCommandLine(cl, config, error))
    {
        Report(error);
        return 1;
    }

    // The signals that end the run are taken by sigwait below; block them before the server's
    // thread starts so that it inherits the mask and never receives them.
    const sigset_t stopSignals = BlockStopSignals();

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

    // The vanish fault takes the line away (the server closes its pty and ends); it may come back
    // once on a new one, as an adapter plugged in again.
    std::unique_ptr<CSimServer> back;
    CSimServer* pServer = &server;
    std::string link = slave;
    const bool vanishes = config.m_faults.m_nVanishAfterRequests >= 0;
    for (;;)
    {
        if (StopSignalWithin(stopSignals, vanishes && !back ? 20 : -1))
            break;
        if (back || !server.Vanished())
            continue;
        if (!cl.m_strLink.empty())
            RemoveLink(cl.m_strLink, link);
        Report(SimText(L"%s: the line went away after %u requests", SimArg(cl.m_strInstrument),
                       static_cast<uint64_t>(config.m_faults.m_nVanishAfterRequests)));
        if (config.m_faults.m_nVanishForMs < 0 || StopSignalWithin(stopSignals, config.m_faults.m_nVanishForMs))
            break;
        SimConfig again = config;
        again.m_faults.m_nVanishAfterRequests = -1;
        back = std::make_unique<CSimServer>(again);
        if (!back->Start())
        {
            Report(back->Error());
            return 1;
        }
        link = back->SlavePath();
        if (!cl.m_strLink.empty() && !MakeLink(cl.m_strLink, link, error))
        {
            back->Stop();
            Report(error);
            return 1;
        }
        pServer = back.get();
        std::printf("%s\n", link.c_str());
        std::fflush(stdout);
        Report(SimText(L"%s: the line is back", SimArg(cl.m_strInstrument)));
    }
    pServer->Stop();
    if (!cl.m_strLink.empty())
        RemoveLink(cl.m_strLink, link);
    if (!cl.m_strDump.empty() &&
        !WriteSimTextFile(cl.m_strDump, pServer->Snapshot().ToJson() + "\n", error))
    {
        Report(error);
        return 1;
    }
    return 0;
}
