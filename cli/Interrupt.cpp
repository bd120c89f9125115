#include "cli/Interrupt.h"

#include <atomic>
#ifdef _WIN32
#include <windows.h>
#else
#include <csignal>
#endif

namespace
{
std::atomic<CStopToken*> g_pToken{nullptr};
std::atomic<bool> g_bDone{false};
static_assert(std::atomic<CStopToken*>::is_always_lock_free, "the signal handler needs a lock-free pointer");

void RequestStop()
{
    if (CStopToken* token = g_pToken.load())
        token->Request();
}

#ifdef _WIN32
// Runs on a thread of its own that the console starts; TRUE keeps the process alive.
BOOL WINAPI OnConsoleControl(DWORD type)
{
    switch (type)
    {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
        RequestStop();
        return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        // Windows ends the process when this returns, or when its few seconds are up: a stop as
        // Ctrl+C gives (a write goes on to its end and its record), and the wait for it here. The
        // job's begun record is on the disk already, whatever comes first.
        RequestStop();
        while (!g_bDone.load())
            Sleep(50);
        return TRUE;
    default:
        return FALSE;
    }
}
#else
void OnStopSignal(int)
{
    RequestStop();
}
#endif
} // namespace

void InstallInterruptHandler(CStopToken& token)
{
    g_pToken.store(&token);
#ifdef _WIN32
    SetConsoleCtrlHandler(OnConsoleControl, TRUE);
#else
    struct sigaction action = {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    // A kill's SIGTERM and a closed terminal's SIGHUP are stops as Ctrl+C is.
    for (int signal : {SIGINT, SIGTERM, SIGHUP})
        sigaction(signal, &action, nullptr);
    // With its terminal or its reader gone, output fails and must not end the process mid-write.
    std::signal(SIGPIPE, SIG_IGN);
#endif
}

void InterruptHandlingDone()
{
    g_bDone.store(true);
}
