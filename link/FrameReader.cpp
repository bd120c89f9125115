#include "link/FrameReader.h"

#include "protocol/Frame.h"

namespace
{
// At most this many blocks are drained at a discard: 12800 bytes, more than 6 s of a 19200-baud
// line. Draining outpaces any serial line; the bound only guards against a source that never ends.
constexpr int kDrainBlocks = 64;
} // namespace

const uint8_t* CFrameReader::ReadFrame(uint32_t& len)
{
    if (m_rxPos < 0)
    {
        const uint32_t got = m_pPort->Receive(m_rxBuf, FRAME_READER_BUFFER);
        // A source must not report more than the capacity; never scan past the buffer if one does.
        m_rxCount = got < FRAME_READER_BUFFER ? got : FRAME_READER_BUFFER;
        m_rxPos = 0;
        Count(LINK_BYTES_RECEIVED, m_rxCount);
    }

    while (static_cast<uint32_t>(m_rxPos) < m_rxCount)
    {
        const uint8_t b = m_rxBuf[m_rxPos];
        ++m_rxPos;
        const bool complete = Assemble(b);
        if (complete && m_bDropCurrent)
        {
            m_bDropCurrent = false; // began before the last discard
            Count(LINK_STALE_DRAINED);
            continue;
        }
        if (complete)
        {
            Count(static_cast<LinkCount>(LINK_FRAMES_KIND0 + m_frame[2]));
            if (static_cast<uint32_t>(m_rxPos) >= m_rxCount)
                m_rxPos = -1; // the next call receives a new block
            len = static_cast<uint32_t>(m_expectedLen);
            return m_frame;
        }
        if (m_frameLen == 0)
            m_bDropCurrent = false; // that frame was rejected
    }

    m_rxPos = -1;
    len = 0;
    return nullptr;
}

void CFrameReader::DiscardInput()
{
    // Bytes through the assembly table as ReadFrame takes them, the frames they complete dropped.
    auto consume = [this](const uint8_t* p, uint32_t n) {
        for (uint32_t i = 0; i < n; ++i)
            if (Assemble(p[i]))
                Count(LINK_STALE_DRAINED);
    };
    if (m_rxPos >= 0 && static_cast<uint32_t>(m_rxPos) < m_rxCount)
        consume(m_rxBuf + m_rxPos, m_rxCount - static_cast<uint32_t>(m_rxPos));
    m_rxPos = -1;
    m_rxCount = 0;
    // Bounded: an instrument that never pauses must not hold the request back.
    for (int block = 0; block < kDrainBlocks; ++block)
    {
        const uint32_t got = m_pPort->ReceiveQueued(m_rxBuf, FRAME_READER_BUFFER);
        if (got == 0)
            break;
        Count(LINK_BYTES_RECEIVED, got < FRAME_READER_BUFFER ? got : FRAME_READER_BUFFER);
        consume(m_rxBuf, got < FRAME_READER_BUFFER ? got : FRAME_READER_BUFFER);
    }
    m_bDropCurrent = m_frameLen > 0;
}

bool CFrameReader::Assemble(uint8_t b)
{
    const uint32_t n = m_frameLen;
    if (n < 2)
    {
        // Waiting for the sync pair: anything else throws away the half pair.
        if (b == FRAME_SYNC)
        {
            m_frame[n] = b;
            m_frameLen = n + 1;
        }
        else
        {
            Count(LINK_BYTES_SKIPPED, n + 1); // the half pair and this byte
            m_frameLen = 0;
        }
        return false;
    }
    if (n == 2)
    {
        // The kind byte; a third 0xDE in a row lands here too and is rejected.
        if (b < FRAME_KIND_COUNT)
        {
            m_expectedLen = static_cast<int32_t>(kFrameLengths[b]);
            m_frame[2] = b;
            m_frameLen = 3;
        }
        else
        {
            Count(LINK_DAMAGED_LENGTH);
            Count(LINK_BYTES_SKIPPED, 3);
            m_expectedLen = -1;
            m_frameLen = 0;
        }
        return false;
    }

    const uint32_t last = static_cast<uint32_t>(m_expectedLen) - 1;
    if (n < last)
    {
        m_frame[n] = b;
        m_frameLen = n + 1;
        return false;
    }

    // The checksum byte: the frame is complete or dropped whole; the scan goes on after it either way.
    m_frameLen = 0;
    if (b != FrameChecksum(m_frame, last))
    {
        Count(LINK_DAMAGED_CHECKSUM);
        return false;
    }
    m_frame[last] = b;
    return true;
}
