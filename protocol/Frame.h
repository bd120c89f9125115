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
#include <vector>

constexpr uint8_t FRAME_SYNC = 0xDE;
constexpr uint8_t FRAME_KIND_REGISTER = 2;
constexpr int FRAME_KIND_COUNT = 5;
constexpr uint32_t REGISTER_FRAME_LEN = 11;
constexpr uint32_t REQUEST_FRAME_LEN = 10;
constexpr uint32_t MAX_FRAME_LEN = 151;

// Total length of an incoming frame of each kind, sync pair, kind byte and checksum included.
constexpr uint32_t kFrameLengths[FRAME_KIND_COUNT] = {138, 138, 11, 151, 120};

uint8_t FrameChecksum(const uint8_t* data, std::size_t count);

// A request frame's fields, as EncodeRequestFrame takes them.
struct RequestFrameFields
{
    bool m_bWrite = false;
    uint8_t m_nAddress = 0;
    uint16_t m_nRegister = 0; // bits 0..13
    uint32_t m_nValue = 0;
};

// A register frame's fields (kind 2).
struct RegisterFrameFields
{
    uint8_t m_nAddress = 0;   // the address byte as sent (bit 7 is not part of the address)
    uint16_t m_nRegWord = 0;  // the whole register word, flags included
    uint32_t m_nValue = 0;
    uint16_t Register() const { return static_cast<uint16_t>(m_nRegWord & 0x3FFF); }
    bool NoValue() const { return (m_nRegWord & 0x4000) != 0; }
};

// The kind byte of an incoming frame of `len` bytes; -1 when it is no whole frame of a known kind
// (too short, no sync pair, kind above 4, or a length that does not match its kind).
int IncomingFrameKind(const uint8_t* frame, uint32_t len);

// Reads a request frame of REQUEST_FRAME_LEN bytes; false when the length, the sync pair or the
// checksum is wrong. With a wrong checksum the fields are still read (for a log of what came).
bool DecodeRequestFrame(const uint8_t* frame, uint32_t len, RequestFrameFields& out);

// Reads a register frame (kind 2, REGISTER_FRAME_LEN bytes); false when it is none or its checksum
// is wrong.
bool DecodeRegisterFrame(const uint8_t* frame, uint32_t len, RegisterFrameFields& out);

// Reads bytes 3..9 of an incoming frame of any kind as a register frame holds them, without looking
// at the kind or the checksum (for a record of what came); false when `len` is below
// REGISTER_FRAME_LEN.
bool ReadRegisterFields(const uint8_t* frame, uint32_t len, RegisterFrameFields& out);

// Fills `out` with a request frame: a write when `write` is set (bit 15 of the register word).
void EncodeRequestFrame(bool write, uint8_t address, uint16_t reg, uint32_t value,
                        uint8_t out[REQUEST_FRAME_LEN]);

// The frames the instrument sends (the simulator, and tests and benchmarks that play the
// instrument). An incoming frame of `kind` 0..4: sync pair, kind, then `body` over the kind's body
// bytes (those it does not cover are 0, those beyond are left out), then the checksum. Empty for a
// kind above 4.
std::vector<uint8_t> EncodeIncomingFrame(uint8_t kind, const std::vector<uint8_t>& body);

// A register frame (kind 2) with these fields.
std::vector<uint8_t> EncodeRegisterFrame(const RegisterFrameFields& fields);
