// CComPort's Win32 body on COM ports under Wine. The driver (with-sims.sh) maps each COM name to a
// pseudo-terminal of the native simulator, or to a plain file. The program takes the ports as
// arguments:
//   kordex_tests_win_port TALKING QUIET SILENT FILE
// TALKING sends frames of its own accord every 100 ms; QUIET only answers requests (and sends one
// frame when a host opens it); SILENT sends nothing; all run tests/win/port-instrument.json
// (central unit serial 0x5A1234). FILE is backed by a plain file, for the sharing test.
//
// The WinComPortWaits tests need event waits that stay outstanding until bytes come or the wait
// runs out, as on Windows. Wine ends every wait on a pseudo-terminal at once with an empty mask
// (the terminal has no modem lines), so the driver runs them with ModemLines.cpp preloaded.
#include "cli/Ports.h"
#include "link/ComPort.h"
#include "protocol/Frame.h"
#include "link/FrameReader.h"
#include "link/PortNames.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace
{
constexpr uint32_t kCpuSerial = 0x5A1234; // port-instrument.json
constexpr uint8_t kCpuAddress = 0x7C;
constexpr uint16_t kRegIdentity = 0x3FFF;

int g_talking = 0;
int g_quiet = 0;
int g_silent = 0;
int g_file = 0;

// Takes frames out of the port through a frame reader, receiving with a capacity of our own, and
// keeps what every receive returned.
class CappedSource : public IByteSource
{
public:
    CappedSource(CComPort& port, uint32_t cap) : m_port(port), m_nCap(cap) {}
    uint32_t Receive(uint8_t* buf, uint32_t capacity) override
    {
        const uint32_t n = m_port.Receive(buf, std::min(capacity, m_nCap));
        m_counts.push_back(n);
        m_nBytes += n;
        return n;
    }

    CComPort& m_port;
    uint32_t m_nCap;
    std::vector<uint32_t> m_counts;
    uint32_t m_nBytes = 0;
};

// Sends read requests for the central unit's serial number (again every half second, should one
// go missing) until its reply comes; false after `ms`.
bool AskCpuSerial(CComPort& port, uint32_t ms, uint32_t& value)
{
    CappedSource source(port, FRAME_READER_BUFFER);
    CFrameReader reader(&source);
    uint8_t request[REQUEST_FRAME_LEN];
    EncodeRequestFrame(false, kCpuAddress, kRegIdentity, 0, request);
    const DWORD start = GetTickCount();
    DWORD lastSend = start - 1000;
    while (GetTickCount() - start < ms)
    {
        if (GetTickCount() - lastSend >= 500)
        {
            port.Send(request, REQUEST_FRAME_LEN);
            lastSend = GetTickCount();
        }
        uint32_t len = 0;
        const uint8_t* f = reader.ReadFrame(len);
        if (f && len == REGISTER_FRAME_LEN && f[2] == FRAME_KIND_REGISTER && f[3] == kCpuAddress &&
            (f[4] | (f[5] << 8)) == kRegIdentity)
        {
            std::memcpy(&value, f + 6, 4);
            return true;
        }
    }
    return false;
}

// Calls `step` until it returns true or `ms` of wall time have passed. Waits for what comes by the
// clock are bounded by time, never by a count of calls: under Wine a call on a pseudo-terminal can
// return at once, so a count of calls says nothing of how long was waited.
template <class Step> bool WaitUntil(DWORD ms, Step step)
{
    const DWORD start = GetTickCount();
    do
    {
        if (step())
            return true;
    } while (GetTickCount() - start < ms);
    return false;
}

// Reads until a receive wait runs out with nothing (the instrument sends a frame when a host opens
// the port); the event wait of that last call stays outstanding. False if that never happens
// within 5 s.
bool Drain(CComPort& port)
{
    uint8_t buf[FRAME_READER_BUFFER];
    return WaitUntil(5000, [&] { return port.Receive(buf, sizeof(buf)) == 0 && port.m_bWaitPending; });
}

class WinComPort : public ::testing::Test
{
protected:
    CComPort m_port;
};
using WinComPortWaits = WinComPort;

// A device that refuses line settings: the preloaded library (ModemLines.cpp) refuses them while
// the file refuse-line-settings exists in the folder KORDEX_PORT_FAULTS names, and counts the
// refusals, a line each, in the file refused there.
class WinComPortFaults : public WinComPort
{
protected:
    void SetUp() override
    {
        const char* dir = std::getenv("KORDEX_PORT_FAULTS");
        ASSERT_TRUE(dir && *dir) << "KORDEX_PORT_FAULTS names no folder";
        // The Unix path as Wine's Z: drive shows it.
        m_dir = L"Z:";
        for (const char* p = dir; *p; ++p)
            m_dir += *p == '/' ? L'\\' : static_cast<wchar_t>(static_cast<unsigned char>(*p));
        CreateDirectoryW(m_dir.c_str(), nullptr);
        DeleteFileW((m_dir + L"\\refused").c_str());
        Refuse(false);
    }
    void TearDown() override
    {
        Refuse(false);
        DeleteFileW((m_dir + L"\\refused").c_str());
    }
    // `times` 0: every time.
    void Refuse(bool on, int times = 0)
    {
        const std::wstring trigger = m_dir + L"\\refuse-line-settings";
        if (!on)
        {
            DeleteFileW(trigger.c_str());
            return;
        }
        HANDLE f = CreateFileW(trigger.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        ASSERT_NE(f, INVALID_HANDLE_VALUE);
        const std::string text = std::to_string(times);
        DWORD written = 0;
        WriteFile(f, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
        CloseHandle(f);
    }
    int Refusals() const
    {
        HANDLE f = CreateFileW((m_dir + L"\\refused").c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, OPEN_EXISTING, 0, nullptr);
        if (f == INVALID_HANDLE_VALUE)
            return 0;
        char buf[4096];
        DWORD got = 0;
        ReadFile(f, buf, sizeof(buf), &got, nullptr);
        CloseHandle(f);
        return static_cast<int>(std::count(buf, buf + got, '\n'));
    }

    std::wstring m_dir;
};

TEST_F(WinComPort, BytesGoBothWays)
{
    ASSERT_TRUE(m_port.Open(g_quiet));
    m_port.SetReceiveWait(200);
    EXPECT_TRUE(m_port.IsConnected());
    uint32_t value = 0;
    ASSERT_TRUE(AskCpuSerial(m_port, 10000, value));
    EXPECT_EQ(value, kCpuSerial);
}

TEST_F(WinComPort, LineSettingsAndTimeoutsReadBack)
{
    ASSERT_TRUE(m_port.Open(g_quiet));
    DCB dcb = {};
    dcb.DCBlength = sizeof(dcb);
    ASSERT_TRUE(GetCommState(m_port.m_hPort, &dcb));
    EXPECT_EQ(dcb.BaudRate, DWORD(CBR_19200));
    EXPECT_EQ(dcb.ByteSize, 8);
    EXPECT_EQ(dcb.Parity, NOPARITY);
    EXPECT_EQ(dcb.StopBits, ONESTOPBIT);
    EXPECT_TRUE(dcb.fBinary);
    EXPECT_FALSE(dcb.fParity);
    // No flow control of any kind: the instrument has none.
    EXPECT_FALSE(dcb.fOutxCtsFlow);
    EXPECT_FALSE(dcb.fOutxDsrFlow);
    EXPECT_FALSE(dcb.fOutX);
    EXPECT_FALSE(dcb.fInX);
    EXPECT_EQ(dcb.fDtrControl, DWORD(DTR_CONTROL_ENABLE));
    EXPECT_EQ(dcb.fRtsControl, DWORD(RTS_CONTROL_ENABLE));

    COMMTIMEOUTS t = {};
    ASSERT_TRUE(GetCommTimeouts(m_port.m_hPort, &t));
    EXPECT_EQ(t.ReadIntervalTimeout, MAXDWORD);
    EXPECT_EQ(t.ReadTotalTimeoutMultiplier, 0u);
    EXPECT_EQ(t.ReadTotalTimeoutConstant, 1000u);
    EXPECT_EQ(t.WriteTotalTimeoutMultiplier, 2u);
    EXPECT_EQ(t.WriteTotalTimeoutConstant, 0u);
}

TEST_F(WinComPort, ReceiveQueuedTakesWhatIsQueuedWithoutWaiting)
{
    ASSERT_TRUE(m_port.Open(g_talking)); // a frame every 100 ms
    m_port.SetReceiveWait(2000);
    uint8_t buf[FRAME_READER_BUFFER];
    // Start an event wait and leave it outstanding, as the link thread does between passes.
    m_port.SetReceiveWait(1);
    // (Under Wine without modem lines a wait may never stay outstanding; the test goes on then.)
    WaitUntil(1000, [&] {
        m_port.Receive(buf, sizeof(buf));
        return m_port.m_bWaitPending;
    });
    DWORD errors = 0;
    COMSTAT stat = {};
    WaitUntil(3000, [&] {
        Sleep(20);
        return ClearCommError(m_port.m_hPort, &errors, &stat) && stat.cbInQue > 0;
    });
    ASSERT_GT(stat.cbInQue, 0u) << "no frame came";
    uint32_t taken = 0;
    for (uint32_t n; (n = m_port.ReceiveQueued(buf, sizeof(buf))) != 0;)
        taken += n;
    EXPECT_GE(taken, stat.cbInQue);
    // The port goes on receiving what comes after (the next frame within 100 ms; 3 s allowed).
    m_port.SetReceiveWait(2000);
    uint32_t got = 0;
    WaitUntil(3000, [&] { return (got = m_port.Receive(buf, sizeof(buf))) > 0; });
    EXPECT_GT(got, 0u);
}

TEST_F(WinComPort, ReceiveHandsOutQueuedBytesUpToTheCapacityAndKeepsTheRest)
{
    ASSERT_TRUE(m_port.Open(g_talking));
    m_port.SetReceiveWait(1000);
    Sleep(500); // several frames queue up meanwhile

    // The instrument's frames of its own accord come in a fixed rotation of kinds, back to back;
    // a byte lost or doubled between two small receives would lose a frame and break it.
    constexpr uint32_t kCap = 16;
    CappedSource source(m_port, kCap);
    CFrameReader reader(&source);
    std::vector<uint8_t> kinds;
    const DWORD start = GetTickCount();
    while (kinds.size() < 12 && GetTickCount() - start < 20000)
    {
        uint32_t len = 0;
        if (const uint8_t* f = reader.ReadFrame(len))
            kinds.push_back(f[2]);
    }
    ASSERT_GE(kinds.size(), 12u) << "bytes received: " << source.m_nBytes;
    for (std::size_t i = 1; i < kinds.size(); ++i)
        EXPECT_EQ(kinds[i], (kinds[i - 1] + 1) % FRAME_KIND_COUNT) << "frame " << i;
    EXPECT_LE(*std::max_element(source.m_counts.begin(), source.m_counts.end()), kCap);
    EXPECT_NE(std::find(source.m_counts.begin(), source.m_counts.end(), kCap), source.m_counts.end())
        << "no receive was filled to the capacity although frames were queued";
}

TEST_F(WinComPortWaits, ReceiveWaitsTheFullReceiveWaitWhenNothingComes)
{
    ASSERT_TRUE(m_port.Open(g_silent));
    ASSERT_EQ(m_port.m_nReceiveWaitMs, COM_RECEIVE_WAIT_MS);
    uint8_t buf[FRAME_READER_BUFFER];
    const DWORD start = GetTickCount();
    EXPECT_EQ(m_port.Receive(buf, sizeof(buf)), 0u);
    const DWORD elapsed = GetTickCount() - start;
    EXPECT_GE(elapsed, COM_RECEIVE_WAIT_MS - 100); // the tick count's own granularity aside
    EXPECT_TRUE(m_port.m_bWaitPending);            // carried into the next call

    // The next call waits on that same wait: a second one would be refused at once.
    m_port.SetReceiveWait(300);
    const DWORD again = GetTickCount();
    EXPECT_EQ(m_port.Receive(buf, sizeof(buf)), 0u);
    EXPECT_GE(GetTickCount() - again, 250u);
    EXPECT_TRUE(m_port.m_bWaitPending);
}

TEST_F(WinComPortWaits, BytesThatComeAfterATimedOutWaitAreReceivedByTheNextCall)
{
    ASSERT_TRUE(m_port.Open(g_quiet));
    m_port.SetReceiveWait(300);
    ASSERT_TRUE(Drain(m_port)); // nothing asked, nothing comes: the wait timed out

    // The reply arrives while no Receive runs; the outstanding wait has seen it.
    uint8_t request[REQUEST_FRAME_LEN];
    EncodeRequestFrame(false, kCpuAddress, kRegIdentity, 0, request);
    m_port.Send(request, REQUEST_FRAME_LEN);
    Sleep(500);

    uint8_t buf[FRAME_READER_BUFFER];
    std::vector<uint8_t> got;
    const DWORD start = GetTickCount();
    while (got.size() < REGISTER_FRAME_LEN && GetTickCount() - start < 5000)
    {
        const uint32_t n = m_port.Receive(buf, sizeof(buf));
        got.insert(got.end(), buf, buf + n);
    }
    ASSERT_EQ(got.size(), REGISTER_FRAME_LEN);
    EXPECT_EQ(got[3], kCpuAddress);
    uint32_t value = 0;
    std::memcpy(&value, got.data() + 6, 4);
    EXPECT_EQ(value, kCpuSerial);
    EXPECT_EQ(got[10], FrameChecksum(got.data(), 10));
}

TEST_F(WinComPort, IsConnectedOnAClosedPortTouchesNoDevice)
{
    SetLastError(0xBEEF); // any call that reached a device would change it
    EXPECT_FALSE(m_port.IsConnected());
    EXPECT_EQ(GetLastError(), 0xBEEFu);

    ASSERT_TRUE(m_port.Open(g_quiet));
    EXPECT_TRUE(m_port.IsConnected());
    m_port.Close();
    EXPECT_EQ(m_port.m_hPort, INVALID_HANDLE_VALUE);
    SetLastError(0xBEEF);
    EXPECT_FALSE(m_port.IsConnected());
    EXPECT_EQ(GetLastError(), 0xBEEFu);
    m_port.Close(); // closing a closed port does nothing
}

TEST_F(WinComPort, OpenOnAnOpenPortClosesItFirst)
{
    ASSERT_TRUE(m_port.Open(g_quiet));
    m_port.SetReceiveWait(200);
    // Opened without sharing: had the first handle stayed open, the second open would be refused.
    ASSERT_TRUE(m_port.Open(g_quiet));
    m_port.SetReceiveWait(200);
    uint32_t value = 0;
    ASSERT_TRUE(AskCpuSerial(m_port, 10000, value));
    EXPECT_EQ(value, kCpuSerial);
}

TEST_F(WinComPortWaits, OpenAndCloseEndAnOutstandingEventWait)
{
    ASSERT_TRUE(m_port.Open(g_quiet));
    m_port.SetReceiveWait(200);
    ASSERT_TRUE(Drain(m_port));
    ASSERT_TRUE(m_port.Open(g_quiet)); // the port's OVERLAPPED and events are made anew
    EXPECT_FALSE(m_port.m_bWaitPending);
    m_port.SetReceiveWait(200);
    uint32_t value = 0;
    ASSERT_TRUE(AskCpuSerial(m_port, 10000, value));
    EXPECT_EQ(value, kCpuSerial);

    ASSERT_TRUE(Drain(m_port));
    m_port.Close();
    EXPECT_FALSE(m_port.m_bWaitPending);
    EXPECT_EQ(m_port.m_ovRead.hEvent, nullptr);
}

TEST_F(WinComPortFaults, RefusedLineSettingsAreTriedElevenTimesThenPassedOver)
{
    Refuse(true);
    const DWORD start = GetTickCount();
    ASSERT_TRUE(m_port.Open(g_quiet));
    const DWORD took = GetTickCount() - start;
    EXPECT_EQ(Refusals(), 11);
    EXPECT_GE(took, 100u); // a 10 ms pause after each refusal, less the tick count's grain
    Refuse(false);
    // The device keeps what it had, and the port works with that.
    m_port.SetReceiveWait(200);
    uint32_t value = 0;
    ASSERT_TRUE(AskCpuSerial(m_port, 10000, value));
    EXPECT_EQ(value, kCpuSerial);

    // A device that takes the settings at the fourth attempt.
    DeleteFileW((m_dir + L"\\refused").c_str());
    Refuse(true, 3);
    ASSERT_TRUE(m_port.Open(g_quiet));
    EXPECT_EQ(Refusals(), 3);
    Refuse(false);
    ASSERT_TRUE(m_port.Open(g_quiet)); // taken at once
    EXPECT_EQ(Refusals(), 3);
}

TEST_F(WinComPort, APortHeldByAnotherHandleIsRefused)
{
    // Wine leaves sharing to the device for anything but files, and a pseudo-terminal does not
    // refuse a second open; FILE stands for a device that does, as Windows' serial drivers do.
    const std::wstring name = L"\\\\.\\COM" + std::to_wstring(g_file);
    HANDLE other = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                               FILE_FLAG_OVERLAPPED, nullptr);
    ASSERT_NE(other, INVALID_HANDLE_VALUE) << GetLastError();
    EXPECT_FALSE(m_port.Open(g_file));
    EXPECT_EQ(m_port.m_hPort, INVALID_HANDLE_VALUE);
    EXPECT_EQ(m_port.m_ovRead.hEvent, nullptr);
    EXPECT_FALSE(m_port.IsConnected());
    CloseHandle(other);

    ASSERT_TRUE(m_port.Open(g_file)); // free again; settings a file refuses are passed over
    CComPort second;
    EXPECT_FALSE(second.Open(g_file)); // our own second port alike: the first asked for no sharing
    EXPECT_EQ(second.m_hPort, INVALID_HANDLE_VALUE);
    m_port.Close();
    EXPECT_TRUE(second.Open(g_file));
}

TEST_F(WinComPort, PortNumbersThatNameNoPortAreRefused)
{
    // Below 1; more than 8 digits (the name would not fit 16 characters); well-formed but absent.
    for (int n : {0, -1, INT_MIN, 100000000, INT_MAX, 99999999})
    {
        ASSERT_TRUE(m_port.Open(g_quiet)) << n;
        EXPECT_FALSE(m_port.Open(n)) << n;
        EXPECT_EQ(m_port.m_hPort, INVALID_HANDLE_VALUE) << n; // the open port was closed first
        EXPECT_EQ(m_port.m_ovRead.hEvent, nullptr) << n;
        EXPECT_EQ(m_port.m_ovWrite.hEvent, nullptr) << n;
    }
}

TEST(WinPorts, ListsTheComPortsInNumberOrder)
{
    const std::vector<SerialDevice> devices = ListSerialDevices();
    std::vector<int> numbers;
    for (const SerialDevice& d : devices)
    {
        EXPECT_EQ(d.m_strName.rfind("COM", 0), 0u) << d.m_strName;
        numbers.push_back(ComPortNumber(d.m_strName.c_str()));
        EXPECT_GT(numbers.back(), 0) << d.m_strName;
    }
    EXPECT_TRUE(std::is_sorted(numbers.begin(), numbers.end()));
    for (int n : {g_talking, g_quiet, g_silent})
        EXPECT_NE(std::find(numbers.begin(), numbers.end(), n), numbers.end()) << "COM" << n;
}
} // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (argc != 5 || !(g_talking = ComPortNumber(argv[1])) || !(g_quiet = ComPortNumber(argv[2])) ||
        !(g_silent = ComPortNumber(argv[3])) || !(g_file = ComPortNumber(argv[4])))
    {
        std::fprintf(stderr, "usage: %s [gtest options] COMtalking COMquiet COMsilent COMfile\n", argv[0]);
        return 2;
    }
    return RUN_ALL_TESTS();
}
