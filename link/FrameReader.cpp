#include "link/FrameReader.h"

#include "link/Frame.h"

const uint8_t* CFrameReader::ReadFrame(uint32_t& len)
{
    if (m_rxPos < 0)
    {
        const uint32_t got = m_pPort->Receive(m_rxBuf, FRAME_READER_BUFFER);
        // A source must not report more than the capacity; never scan past the buffer if one does.
        m_rxCount = got < FRAME_READER_BUFFER ? got : FRAME_READER_BUFFER;
        m_rxPos = 0;
    }

    while (static_cast<uint32_t>(m_rxPos) < m_rxCount)
    {
        const uint8_t b = m_rxBuf[m_rxPos];
        ++m_rxPos;
        if (Assemble(b))
        {
            if (static_cast<uint32_t>(m_rxPos) >= m_rxCount)
                m_rxPos = -1; // the next call receives a new block
            len = static_cast<uint32_t>(m_expectedLen);
            return m_frame;
        }
    }

    m_rxPos = -1;
    len = 0;
    return nullptr;
}

void CFrameReader::DiscardInput()
{
    m_rxPos = -1;
    m_rxCount = 0;
    m_frameLen = 0;
    m_expectedLen = -1;
    m_pPort->DiscardInput();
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
            m_frameLen = 0;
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
        return false;
    m_frame[last] = b;
    return true;
}
