// A shared library that the Windows port tests preload into Wine (LD_PRELOAD): it makes a
// pseudo-terminal report modem lines the way a serial port with a device attached does.
//
// A pseudo-terminal has no modem lines; TIOCMGET fails on it. Wine's serial emulation then ends
// every event wait (WaitCommEvent) within a few milliseconds with an empty event mask, whether or
// not bytes came, so a wait can never run out and no byte is ever reported as EV_RXCHAR while the
// wait is outstanding. With the lines reported, a wait ends when bytes arrive, or runs out, as it
// does on Windows. Only TIOCMGET on a terminal whose driver refuses it is answered here; every
// other call goes to the C library unchanged.
//
// It also refuses line settings on request, as a driver may: while the file
// $KORDEX_PORT_FAULTS/refuse-line-settings exists, tcsetattr on a terminal fails with EIO (Wine's
// SetCommState then fails), and every refusal appends a line to $KORDEX_PORT_FAULTS/refused. A
// number N in the first file limits the refusals to N lines in the second: a device that takes
// the settings at the (N+1)th attempt.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <string>
#include <unistd.h>
#include <sys/ioctl.h>
#include <termios.h>

extern "C" int ioctl(int fd, unsigned long request, ...)
{
    va_list args;
    va_start(args, request);
    void* arg = va_arg(args, void*);
    va_end(args);

    using Ioctl = int (*)(int, unsigned long, void*);
    static const Ioctl next = reinterpret_cast<Ioctl>(dlsym(RTLD_NEXT, "ioctl"));
    if (!next)
    {
        errno = ENOSYS;
        return -1;
    }
    const int result = next(fd, request, arg);
    if (result == 0 || request != TIOCMGET || !arg || (errno != ENOTTY && errno != EINVAL))
        return result;
    const int saved = errno;
    termios t{};
    if (tcgetattr(fd, &t) != 0) // not a terminal at all: the failure stands
    {
        errno = saved;
        return result;
    }
    // DTR and RTS as the port raised them; DSR, CTS and carrier from the device.
    *static_cast<int*>(arg) = TIOCM_DTR | TIOCM_RTS | TIOCM_DSR | TIOCM_CTS | TIOCM_CAR;
    return 0;
}

extern "C" int tcsetattr(int fd, int actions, const struct termios* settings)
{
    using Set = int (*)(int, int, const struct termios*);
    static const Set next = reinterpret_cast<Set>(dlsym(RTLD_NEXT, "tcsetattr"));
    if (!next)
    {
        errno = ENOSYS;
        return -1;
    }
    const char* faults = std::getenv("KORDEX_PORT_FAULTS");
    if (faults && *faults && isatty(fd))
    {
        const std::string dir = faults;
        long limit = -1;
        if (FILE* trigger = std::fopen((dir + "/refuse-line-settings").c_str(), "r"))
        {
            limit = 0; // refuse every time, unless a number says how often
            if (std::fscanf(trigger, "%ld", &limit) != 1)
                limit = 0;
            std::fclose(trigger);
        }
        long refused = 0;
        if (FILE* log = std::fopen((dir + "/refused").c_str(), "r"))
        {
            for (int c; (c = std::fgetc(log)) != EOF;)
                refused += c == '\n';
            std::fclose(log);
        }
        if (limit == 0 || (limit > 0 && refused < limit))
        {
            if (FILE* log = std::fopen((dir + "/refused").c_str(), "a"))
            {
                std::fputs("tcsetattr\n", log);
                std::fclose(log);
            }
            errno = EIO;
            return -1;
        }
    }
    return next(fd, actions, settings);
}
