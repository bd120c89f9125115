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
    if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT)
        return FALSE;
    RequestStop();
    return TRUE;
}
#else
void OnSigint(int)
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
    action.sa_handler = OnSigint;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
#endif
}
