#include "cli/Interrupt.h"

#include <atomic>
#ifdef _WIN32
#include <windows.h>
#else
#include <csignal>
#endif

namespace
{
std::atomic<int> g_nInterrupts{0};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs a lock-free counter");

#ifdef _WIN32
// Runs on a thread of its own that the console starts; TRUE keeps the process alive.
BOOL WINAPI OnConsoleControl(DWORD type)
{
    if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT)
        return FALSE;
    g_nInterrupts.fetch_add(1);
    return TRUE;
}
#else
void OnSigint(int)
{
    g_nInterrupts.fetch_add(1);
}
#endif
} // namespace

void InstallInterruptHandler()
{
#ifdef _WIN32
    SetConsoleCtrlHandler(OnConsoleControl, TRUE);
#else
    struct sigaction action = {};
    action.sa_handler = OnSigint;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
#endif
}

int InterruptCount()
{
    return g_nInterrupts.load();
}
