// Many simulated instruments in one process: each on a pseudo-terminal of its own (a CSimServer and
// its thread), and optionally each also behind a raw TCP port on the loopback interface, as a
// serial device server in a laboratory puts one instrument behind one port. One relay thread
// serves every TCP port, so a fleet of 128 costs 128 instrument threads and one more, not 256.
//
//     std::vector<SimConfig> configs = ...;  // LoadSimFleetDir, or CopySimInstrument N times
//     CSimFleet fleet;
//     if (!fleet.Start(configs, names, true)) ... fleet.Error();
//     for (const SimFleetMember& m : fleet.Members()) ... m.m_strPty, m.m_nTcpPort
//     fleet.Stop();
//
// The TCP side behaves like a device server: a connection opens the instrument's serial line (the
// pty's slave side) and closing it closes the line; a second connection while one is open is
// closed at once (the port is busy).
#pragma once

#include "sim/SimConfig.h"
#include "sim/SimServer.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

constexpr std::size_t SIM_MAX_FLEET = 1024;

struct SimFleetMember
{
    std::string m_strName;   // where the instrument came from (file name, or file name and copy number)
    uint32_t m_nCpuSerial = 0;
    std::string m_strPty;    // the pty's slave side
    int m_nTcpPort = 0;      // 0: no TCP port
};

// Copy `index` (0-based) of an instrument: central unit serial plus index, every module serial
// plus index * 0x100 (within 24 bits, so the copy's modules stay distinct), the random faults'
// seed plus index. Copy 0 is the instrument unchanged.
SimConfig CopySimInstrument(const SimConfig& config, std::size_t index);

// Every *.json file of `dir` in name order; `names` gets the file names. False with a message when
// the folder cannot be read, holds no instrument or more than SIM_MAX_FLEET, or a file is unusable.
bool LoadSimFleetDir(const std::string& dir, std::vector<SimConfig>& configs, std::vector<std::string>& names,
                     std::string& error);

class CSimFleet
{
public:
    CSimFleet() = default;
    ~CSimFleet(); // stops
    CSimFleet(const CSimFleet&) = delete;
    CSimFleet& operator=(const CSimFleet&) = delete;

    // Starts one server per instrument and, with `tcp`, a loopback TCP port for each (a free port
    // the system picks). On failure nothing is left running and Error() says why.
    bool Start(const std::vector<SimConfig>& configs, const std::vector<std::string>& names, bool tcp);
    void Stop(); // safe to call twice

    const std::vector<SimFleetMember>& Members() const { return m_members; }
    const std::string& Error() const { return m_strError; }
    // The instrument `i`'s server (its state, its log).
    CSimServer& Server(std::size_t i) { return *m_servers[i]; }

    // "PTY<TAB>tcp://127.0.0.1:PORT or -<TAB>central unit serial (6 hex digits)<TAB>name", one line a
    // member, after a comment line that names the columns.
    std::string ListText() const;

private:
    // A TCP port of one instrument and its connection, if any.
    struct Relay
    {
        int m_nListen = -1;
        int m_nSocket = -1; // the connected host, -1 when none
        int m_nLine = -1;   // the pty's slave side while a host is connected
        std::vector<uint8_t> m_toLine;   // bytes from the host not yet written to the line
        std::vector<uint8_t> m_toHost;   // bytes from the line not yet written to the host
    };

    void RelayLoop();
    void Accept(std::size_t i);
    void Hangup(Relay& r);
    // Moves bytes from `from` to `to` through `pending`; false when either side is gone. A read of
    // nothing is the end of a socket, but only an empty moment of a terminal.
    static bool Pump(int from, int to, std::vector<uint8_t>& pending, bool zeroIsEnd);
    static bool Flush(int to, std::vector<uint8_t>& pending);

    std::vector<std::unique_ptr<CSimServer>> m_servers;
    std::vector<SimFleetMember> m_members;
    std::vector<Relay> m_relays;
    int m_wake[2] = {-1, -1};
    std::thread m_relayThread;
    std::string m_strError;
};
