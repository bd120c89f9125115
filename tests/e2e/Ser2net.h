// A serial device server for the tests of network ports: ser2net from the distribution, started
// with a configuration of its own that bridges a free loopback TCP port to a serial device (the
// simulator's pseudo-terminal) in raw mode. The tests need it: when it is missing they fail and
// say how to install it, they do not pass without it.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

class Ser2net
{
public:
    // The program, from PATH or the usual places.
    static std::string Program()
    {
        for (const char* p : {"/usr/sbin/ser2net", "/usr/bin/ser2net", "/usr/local/sbin/ser2net"})
            if (::access(p, X_OK) == 0)
                return p;
        return "";
    }

    // Starts ser2net for `device`; Port() is 0 when it could not be started (the test has failed).
    explicit Ser2net(const std::string& device)
    {
        const std::string program = Program();
        if (program.empty())
        {
            ADD_FAILURE() << "ser2net is not installed: run scripts/setup.sh (apt-get install ser2net)";
            return;
        }
        char dir[] = "/tmp/kordex-ser2net-XXXXXX";
        if (!::mkdtemp(dir))
        {
            ADD_FAILURE() << "no temporary folder";
            return;
        }
        m_dir = dir;
        const int port = FreeLoopbackPort();
        if (port <= 0)
        {
            ADD_FAILURE() << "no free loopback port";
            return;
        }
        const std::string config = m_dir + "/ser2net.yaml";
        std::ofstream(config) << "connection: &kordex\n"
                                 "  accepter: tcp,127.0.0.1,"
                              << port
                              << "\n"
                                 "  connector: serialdev,"
                              << device
                              << ",19200n81,local\n"
                                 "  options:\n"
                                 "    kickolduser: true\n";
        const std::string log = m_dir + "/ser2net.log";
        m_pid = ::fork();
        if (m_pid == 0)
        {
            // -n: stay in the foreground (the test ends it); -u: no UUCP lock files for the pty.
            const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (fd >= 0)
            {
                ::dup2(fd, 1);
                ::dup2(fd, 2);
            }
            ::execl(program.c_str(), program.c_str(), "-n", "-u", "-c", config.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        // Ready once the port listens; until then a connect would be refused.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline)
        {
            if (Listening(port))
            {
                m_nPort = port;
                return;
            }
            int status = 0;
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid)
            {
                m_pid = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        std::ifstream in(log);
        std::stringstream text;
        text << in.rdbuf();
        ADD_FAILURE() << "ser2net did not start listening on 127.0.0.1:" << port << ": " << text.str();
    }

    ~Ser2net()
    {
        Stop();
        if (!m_dir.empty())
        {
            std::remove((m_dir + "/ser2net.yaml").c_str());
            std::remove((m_dir + "/ser2net.log").c_str());
            ::rmdir(m_dir.c_str());
        }
    }

    void Stop()
    {
        if (m_pid > 0)
        {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
    }

    int Port() const { return m_nPort; }
    std::string Url() const { return "tcp://127.0.0.1:" + std::to_string(m_nPort); }

    // A loopback port that nothing listens on right now.
    static int FreeLoopbackPort()
    {
        const int s = ::socket(AF_INET, SOCK_STREAM, 0);
        if (s < 0)
            return -1;
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = 0;
        socklen_t len = sizeof(a);
        int port = -1;
        if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0 &&
            ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
            port = ntohs(a.sin_port);
        ::close(s);
        return port;
    }

private:
    // Whether a socket listens on 127.0.0.1:port, from the kernel's table (a probing connect would
    // open the serial device in ser2net).
    static bool Listening(int port)
    {
        std::ifstream in("/proc/net/tcp");
        std::string line;
        char want[32];
        std::snprintf(want, sizeof(want), "0100007F:%04X", port);
        while (std::getline(in, line))
        {
            std::istringstream fields(line);
            std::string slot, local, remote, state;
            fields >> slot >> local >> remote >> state;
            if (local == want && state == "0A")
                return true;
        }
        return false;
    }

    std::string m_dir;
    pid_t m_pid = -1;
    int m_nPort = 0;
};
