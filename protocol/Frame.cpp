/*
 * Builds and reads the frames exchanged with the instrument, working on plain byte buffers without
 * any state. Encoders fill the fields first and the checksum last, since it covers every byte
 * before it. Decoders check pointer, length and sync pair before they touch the fields, and small
 * helpers keep the byte order independent of the host.
 */
#include "protocol/Frame.h"

uint8_t FrameChecksum(const uint8_t* data, std::size_t count)
{
    uint8_t sum = 0;
    // The sum wraps at 256: the sync pair alone gives 0xDE + 0xDE = 0x1BC, kept as 0xBC.
    for (std::size_t i = 0; i < count; ++i)
        sum = static_cast<uint8_t>(sum + data[i]);
    return sum;
}

namespace
{
void PutWord(uint8_t* p, uint16_t word)
{
    p[0] = static_cast<uint8_t>(word & 0xFF);
    p[1] = static_cast<uint8_t>(word >> 8);
}

void PutDword(uint8_t* p, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint16_t Word(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

uint32_t Dword(const uint8_t* p)
{
    // Each byte is widened before its shift; as a plain int, a top byte of 0x80 or more would be
    // shifted into the sign bit.
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}
} // namespace

int IncomingFrameKind(const uint8_t* frame, uint32_t len)
{
    // The length test comes first so that bytes 0..2 exist, and the kind is bounded before it
    // indexes kFrameLengths.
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
    // Compared last, so `out` is already filled when only the checksum is wrong. After an earlier
    // failure `out` is untouched.
    return FrameChecksum(frame, REQUEST_FRAME_LEN - 1) == frame[REQUEST_FRAME_LEN - 1];
}

bool ReadRegisterFields(const uint8_t* frame, uint32_t len, RegisterFrameFields& out)
{
    if (!frame || len < REGISTER_FRAME_LEN)
        return false;
    out.m_nAddress = frame[3];
    out.m_nRegWord = Word(frame + 4);
    out.m_nValue = Dword(frame + 6);
    return true;
}

bool DecodeRegisterFrame(const uint8_t* frame, uint32_t len, RegisterFrameFields& out)
{
    if (IncomingFrameKind(frame, len) != FRAME_KIND_REGISTER ||
        FrameChecksum(frame, REGISTER_FRAME_LEN - 1) != frame[REGISTER_FRAME_LEN - 1])
        return false;
    return ReadRegisterFields(frame, len, out);
}

void EncodeRequestFrame(bool write, uint8_t address, uint16_t reg, uint32_t value,
                        uint8_t out[REQUEST_FRAME_LEN])
{
    out[0] = FRAME_SYNC;
    out[1] = FRAME_SYNC;
    out[2] = address;
    // The mask keeps a stray high bit in `reg` from turning a read into a write. Reading 0x3FFF at
    // address 0x7C with value 0 gives DE DE 7C FF 3F 00 00 00 00 and checksum 76.
    PutWord(out + 3, static_cast<uint16_t>((reg & 0x3FFF) | (write ? 0x8000 : 0)));
    PutDword(out + 5, value);
    out[9] = FrameChecksum(out, 9);
}

std::vector<uint8_t> EncodeIncomingFrame(uint8_t kind, const std::vector<uint8_t>& body)
{
    if (kind >= FRAME_KIND_COUNT)
        return {};
    std::vector<uint8_t> f(kFrameLengths[kind], 0);
    f[0] = FRAME_SYNC;
    f[1] = FRAME_SYNC;
    f[2] = kind;
    // The bound leaves the last byte to the checksum: with kind 2 (11 bytes) `i` stops at 6, so
    // seven body bytes fit.
    for (std::size_t i = 0; i < body.size() && 3 + i + 1 < f.size(); ++i)
        f[3 + i] = body[i];
    f.back() = FrameChecksum(f.data(), f.size() - 1);
    return f;
}

std::vector<uint8_t> EncodeRegisterFrame(const RegisterFrameFields& fields)
{
    std::vector<uint8_t> body(REGISTER_FRAME_LEN - 4);
    body[0] = fields.m_nAddress;
    PutWord(body.data() + 1, fields.m_nRegWord);
    PutDword(body.data() + 3, fields.m_nValue);
    return EncodeIncomingFrame(FRAME_KIND_REGISTER, body);
}
