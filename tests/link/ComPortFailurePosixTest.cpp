// Why the POSIX serial port did not open: missing, held by another open, or not permitted.
#ifndef _WIN32

#include "link/ComPort.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

TEST(ComPortFailure, EachRefusalKeepsItsKindAndReason)
{
    CComPort port;
    EXPECT_FALSE(port.OpenDevice("/dev/kordex-no-such-device"));
    EXPECT_EQ(port.LastOpenFailure().m_kind, PortFailureKind::Missing);
    EXPECT_EQ(port.LastOpenFailure().m_nCode, ENOENT);
    EXPECT_FALSE(port.LastOpenFailure().m_strReason.empty());

    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const std::string slave = ptsname(master);

    CComPort holder;
    ASSERT_TRUE(holder.OpenDevice(slave));
    EXPECT_EQ(holder.LastOpenFailure().m_kind, PortFailureKind::None);
    EXPECT_FALSE(port.OpenDevice(slave));
    EXPECT_EQ(port.LastOpenFailure().m_kind, PortFailureKind::Busy);
    holder.Close();

    EXPECT_TRUE(port.OpenDevice(slave)); // free again: a success forgets the failure
    EXPECT_EQ(port.LastOpenFailure().m_kind, PortFailureKind::None);
    port.Close();
    ::close(master);
}

#endif
