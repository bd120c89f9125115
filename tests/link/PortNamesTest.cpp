#include "link/PortNames.h"

#include <gtest/gtest.h>

TEST(PortNames, ComPortNumberTakesOnlyComAndDigits)
{
    struct Case
    {
        const char* name;
        int number;
    };
    const Case cases[] = {
        {"COM1", 1}, {"COM3", 3}, {"COM60", 60}, {"COM12345678", 12345678},
        {"COM123456789", 0}, // more than 8 digits: the port's Open takes no such number
        {"COM0", 0}, {"COM", 0}, {"COM 3", 0}, {"COM3x", 0}, {"COM-3", 0}, {"com3", 0},
        {"/dev/ttyUSB0", 0}, {"tcp://host:4001", 0}, {"", 0},
        // The system's device form of the same name.
        {"\\\\.\\COM3", 3}, {"\\\\.\\COM123456789", 0}, {"\\\\.\\PIPE", 0}, {"\\\\.\\", 0}, {"\\.\\COM3", 0},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(ComPortNumber(std::string(c.name)), c.number) << c.name;
        const std::string n = c.name;
        EXPECT_EQ(ComPortNumber(std::wstring(n.begin(), n.end())), c.number) << c.name;
    }
}
