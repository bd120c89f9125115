// Byte strings of frames for the link tests.
#pragma once

#include "protocol/Frame.h"

#include <cstdint>
#include <vector>

using Bytes = std::vector<uint8_t>;

// A frame of `kind` with the right length and checksum. Body bytes from offset 3 are taken from
// `body` first and then filled with a pattern; `salt` makes otherwise equal frames differ.
inline Bytes MakeFrame(uint8_t kind, const Bytes& body = {}, uint8_t salt = 0)
{
    Bytes all(kFrameLengths[kind] - 4);
    for (std::size_t i = 0; i < all.size(); ++i)
        all[i] = i < body.size() ? body[i] : static_cast<uint8_t>((i + 3) * 7 + salt);
    return EncodeIncomingFrame(kind, all);
}

inline Bytes RegisterFrame(uint8_t address, uint16_t word, uint32_t value)
{
    return EncodeRegisterFrame({address, word, value});
}

inline Bytes Join(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}
