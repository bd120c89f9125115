// A shared library that the Windows port tests preload into Wine (LD_PRELOAD): it makes a
// pseudo-terminal report modem lines the way a serial port with a device attached does.
//
// A pseudo-terminal has no modem lines; TIOCMGET fails on it. Wine's serial emulation then ends
// every event wait (WaitCommEvent) within a few milliseconds with an empty event mask, whether or
// not bytes came, so a wait can never run out and no byte is ever reported as EV_RXCHAR while the
// wait is outstanding. With the lines reported, a wait ends when bytes arrive, or runs out, as it
// does on Windows. Only TIOCMGET on a terminal whose driver refuses it is answered here; every
// other call goes to the C library unchanged.
#include <cerrno>
#include <cstdarg>
#include <dlfcn.h>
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
