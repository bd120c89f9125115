#include "link/Frame.h"

uint8_t FrameChecksum(const uint8_t* data, std::size_t count)
{
    uint8_t sum = 0;
    for (std::size_t i = 0; i < count; ++i)
        sum = static_cast<uint8_t>(sum + data[i]);
    return sum;
}

void EncodeRequestFrame(bool write, uint8_t address, uint16_t reg, uint32_t value,
                        uint8_t out[REQUEST_FRAME_LEN])
{
    const uint16_t word = static_cast<uint16_t>((reg & 0x3FFF) | (write ? 0x8000 : 0));
    out[0] = FRAME_SYNC;
    out[1] = FRAME_SYNC;
    out[2] = address;
    out[3] = static_cast<uint8_t>(word & 0xFF);
    out[4] = static_cast<uint8_t>(word >> 8);
    for (int i = 0; i < 4; ++i)
        out[5 + i] = static_cast<uint8_t>(value >> (8 * i));
    out[9] = FrameChecksum(out, 9);
}
