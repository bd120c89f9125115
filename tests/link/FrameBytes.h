// Byte strings of frames for the link tests.
#pragma once

#include "link/Frame.h"

#include <cstdint>
#include <vector>

using Bytes = std::vector<uint8_t>;

// A frame of `kind` with the right length and checksum. Body bytes from offset 3 are taken from
// `body` first and then filled with a pattern; `salt` makes otherwise equal frames differ.
inline Bytes MakeFrame(uint8_t kind, const Bytes& body = {}, uint8_t salt = 0)
{
    Bytes f(kFrameLengths[kind]);
    f[0] = FRAME_SYNC;
    f[1] = FRAME_SYNC;
    f[2] = kind;
    for (std::size_t i = 3; i + 1 < f.size(); ++i)
        f[i] = i - 3 < body.size() ? body[i - 3] : static_cast<uint8_t>(i * 7 + salt);
    f.back() = FrameChecksum(f.data(), f.size() - 1);
    return f;
}

inline Bytes RegisterFrame(uint8_t address, uint16_t word, uint32_t value)
{
    return MakeFrame(FRAME_KIND_REGISTER,
                     {address, static_cast<uint8_t>(word), static_cast<uint8_t>(word >> 8),
                      static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                      static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)});
}

inline Bytes Join(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}
