/*
 * Packs and unpacks the link's frames as byte arrays, keeping no state. Both decoders check sync
 * bytes and length before they read any field, and accept a frame only if its checksum matches.
 * Register frames are first classified by kind; requests carry no kind byte, so their length is
 * checked directly.
 */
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
    // Register bits 14 and 15 are dropped, so they cannot pass for the write flag: a write to
    // 0x0123 gives 0x8123, sent as 23 81.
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

namespace
{
uint16_t Word(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

uint32_t Dword(const uint8_t* p)
{
    // Widened before shifting: a top byte of 0x80 or more would overflow a signed int.
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}
} // namespace

int IncomingFrameKind(const uint8_t* frame, uint32_t len)
{
    // The kind is range-checked here because it indexes kFrameLengths below.
    if (!frame || len < 4 || frame[0] != FRAME_SYNC || frame[1] != FRAME_SYNC || frame[2] >= FRAME_KIND_COUNT)
        return -1;
    return kFrameLengths[frame[2]] == len ? frame[2] : -1;
}

bool DecodeRequestFrame(const uint8_t* frame, uint32_t len, RequestFrameFields& out)
{
    if (!frame || len != REQUEST_FRAME_LEN || frame[0] != FRAME_SYNC || frame[1] != FRAME_SYNC)
        return false;
    const uint16_t word = Word(frame + 3);
    out.m_bWrite = (word & 0x8000) != 0;
    out.m_nAddress = frame[2];
    out.m_nRegister = static_cast<uint16_t>(word & 0x3FFF);
    out.m_nValue = Dword(frame + 5);
    // The fields are already filled in when the checksum fails, so use them only after true.
    return FrameChecksum(frame, REQUEST_FRAME_LEN - 1) == frame[REQUEST_FRAME_LEN - 1];
}

bool DecodeRegisterFrame(const uint8_t* frame, uint32_t len, RegisterFrameFields& out)
{
    if (IncomingFrameKind(frame, len) != FRAME_KIND_REGISTER ||
        FrameChecksum(frame, REGISTER_FRAME_LEN - 1) != frame[REGISTER_FRAME_LEN - 1])
        return false;
    out.m_nAddress = frame[3];
    // Kept whole, top two bits included, unlike the request's register.
    out.m_nRegWord = Word(frame + 4);
    out.m_nValue = Dword(frame + 6);
    return true;
}
