// Wire frames. Every frame starts with the sync pair 0xDE 0xDE and ends with a checksum: the sum,
// modulo 256, of all bytes before it. Multi-byte fields are little-endian.
//
// Incoming frames (instrument to host): sync, sync, kind 0..4, body, checksum; the kind decides the
// total length. Kind 2 is the register frame:
//   0 DE | 1 DE | 2 kind=2 | 3 address byte | 4..5 register word | 6..9 value | 10 checksum
// Request frames (host to instrument), 10 bytes, no kind byte:
//   0 DE | 1 DE | 2 address | 3..4 register word (bit 15: write) | 5..8 value | 9 checksum
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint8_t FRAME_SYNC = 0xDE;
constexpr uint8_t FRAME_KIND_REGISTER = 2;
constexpr int FRAME_KIND_COUNT = 5;
constexpr uint32_t REGISTER_FRAME_LEN = 11;
constexpr uint32_t REQUEST_FRAME_LEN = 10;
constexpr uint32_t MAX_FRAME_LEN = 151;

// Total length of an incoming frame of each kind, sync pair, kind byte and checksum included.
constexpr uint32_t kFrameLengths[FRAME_KIND_COUNT] = {138, 138, 11, 151, 120};

uint8_t FrameChecksum(const uint8_t* data, std::size_t count);

// Fills `out` with a request frame: a write when `write` is set (bit 15 of the register word).
void EncodeRequestFrame(bool write, uint8_t address, uint16_t reg, uint32_t value,
                        uint8_t out[REQUEST_FRAME_LEN]);
