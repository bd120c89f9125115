// CFrameReader cuts incoming frames out of the byte stream of the port.
//
// It works in place in two fixed buffers and allocates nothing: the block last received and the
// frame being assembled. A frame it returns is m_frame itself and stays valid until the next call.
// Each call receives at most one block, and only when the previous block is used up.
//
// Resynchronisation is deliberately limited to the assembly table in FrameReader.cpp: a dropped
// frame's bytes are not searched again for a sync pair, and a third 0xDE in a row is taken as a
// kind byte and rejected. Dropped bytes and frames are not reported.
#pragma once

#include "link/ByteSource.h"

#include <cstdint>

constexpr uint32_t FRAME_READER_BUFFER = 200;

class CFrameReader
{
public:
    explicit CFrameReader(IByteSource* port) : m_pPort(port) {}
    CFrameReader(const CFrameReader&) = delete;
    CFrameReader& operator=(const CFrameReader&) = delete;

    // The next complete frame with a right checksum and its total length in `len`; or null with
    // `len` 0 when the bytes at hand hold no complete frame (a partly assembled frame is kept and
    // continued from the next block).
    const uint8_t* ReadFrame(uint32_t& len);

    // Forgets everything received so far: the rest of the last block, a partly assembled frame and
    // what the port holds queued. The next frame it returns is made of bytes received after the call.
    void DiscardInput();

    uint8_t m_rxBuf[FRAME_READER_BUFFER] = {}; // the block last received
    int32_t m_rxPos = -1;                      // next byte to examine; -1: block used up
    uint32_t m_rxCount = 0;                    // valid bytes in m_rxBuf
    uint8_t m_frame[FRAME_READER_BUFFER] = {}; // the frame being assembled (151 bytes at most)
    uint32_t m_frameLen = 0;                   // bytes of the current frame assembled so far
    int32_t m_expectedLen = -1;                // total length from the kind byte; -1 after a reject
    IByteSource* m_pPort;                      // not owned

private:
    // One byte through the assembly table; true when it completed a frame.
    bool Assemble(uint8_t b);
};
