// kordex-cli: the headless companion of Kordex. Reads the module stack, runs PlugAndPlay and writes
// addresses and the stack table, over a serial port or on the embedded simulated instrument. Every
// write saves the stack first, is read back and compared, and can be undone with `restore`.
//
// main only dispatches: the command line (cli/CommandLine), the console (cli/Console), the commands
// on an instrument (cli/Commands) over the write policy (policy/).
#include "cli/CommandLine.h"
#include "cli/Commands.h"
#include "cli/Console.h"
#include "cli/History.h"
#include "cli/Interrupt.h"
#include "cli/Inventory.h"
#include "cli/Ports.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#ifdef KORDEX_COUNT_CONVERSIONS
#include "platform/TextFormat.h"

namespace
{
// A measurement build's figure, on every way out of the program (exit runs static destructors).
struct CountOnExit
{
    ~CountOnExit() { std::fprintf(stderr, "kordex-cli: %llu text conversions\n", TextConversionCount()); }
} g_countOnExit;
} // namespace
#endif

int main(int argc, char** argv)
{
    PrepareConsole();
    static CStopToken stop; // outlives every use by the signal handler
    InstallInterruptHandler(stop);
    struct Done
    {
        ~Done() { InterruptHandlingDone(); }
    } done;
    const std::vector<std::string> args = ProgramArguments(argc, argv);
    // With --json a bad call is answered in the form asked for as well.
    SetJsonFailures(std::find(args.begin(), args.end(), "--json") != args.end());
    if (IsInventoryCall(args)) // many instruments: a command line and a run of its own
        return RunInventory(args, stop);
    CliOptions o;
    if (std::wstring problem; !ParseCliCommandLine(args, o, problem))
        return Usage(problem);
    if (o.version)
    {
        std::fputs(CliVersionText().c_str(), stdout);
        return EXIT_OK_;
    }
    if (o.command == "help" || o.command.empty())
    {
        std::fputs(CliHelpText(), stdout);
        return EXIT_OK_;
    }
    if (o.command == "ports")
    {
        const std::vector<SerialDevice> devices = ListSerialDevices();
        if (devices.empty())
            std::fputs("Последовательных портов не найдено.\n", stdout);
        for (const SerialDevice& d : devices)
            std::printf("%s\t%s\n", d.m_strName.c_str(), d.m_strNote.c_str());
        return EXIT_OK_;
    }
    if (o.ReadsRecordsOnly())
        return RunRecordsCommand(o);
    return RunInstrumentCommand(o, stop);
}
