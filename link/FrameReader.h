// CFrameReader cuts incoming frames out of the byte stream of the port.
//
// It works in place in two fixed buffers and allocates nothing: the block last received and the
// frame being assembled. A frame it returns is m_frame itself and stays valid until the next call.
// Each call receives at most one block, and only when the previous block is used up.
//
// Resynchronisation is deliberately limited to the assembly table in FrameReader.cpp: a dropped
// frame's bytes are not searched again for a sync pair, and a third 0xDE in a row is taken as a
// kind byte and rejected. Dropped bytes and frames are counted in m_pCounters when one is set (the
// line's health), and never reported otherwise.
#pragma once

#include "link/ByteSource.h"
#include "link/LinkCounters.h"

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

    // Drops every frame received so far: those in the rest of the last block and those the port holds
    // queued (taken without waiting). A frame that is still arriving is not cut off: its rest, which
    // comes later, would otherwise be scanned as the start of a frame (a rest ending in 0xDE pairs
    // with the next frame's sync byte and loses that frame); it is assembled on and dropped whole.
    // The next frame ReadFrame returns began after the call.
    void DiscardInput();

    uint8_t m_rxBuf[FRAME_READER_BUFFER] = {}; // the block last received
    int32_t m_rxPos = -1;                      // next byte to examine; -1: block used up
    uint32_t m_rxCount = 0;                    // valid bytes in m_rxBuf
    uint8_t m_frame[FRAME_READER_BUFFER] = {}; // the frame being assembled (151 bytes at most)
    uint32_t m_frameLen = 0;                   // bytes of the current frame assembled so far
    int32_t m_expectedLen = -1;                // total length from the kind byte; -1 after a reject
    bool m_bDropCurrent = false;               // the frame being assembled began before a discard
    IByteSource* m_pPort;                      // not owned
    CLinkCounters* m_pCounters = nullptr;      // the line's counters, or null; not owned

private:
    // One byte through the assembly table; true when it completed a frame.
    bool Assemble(uint8_t b);
    void Count(LinkCount c, uint64_t n = 1)
    {
        if (m_pCounters != nullptr && n != 0)
            m_pCounters->Add(c, n);
    }
};
