#include "ui/WindowPort.h"

#include "platform/TextFormat.h"
#include "res/Messages.h"
#include "link/PortNames.h"

bool CWindowPort::Open(const std::wstring& name)
{
    Close();
    m_strName = ToUtf8(name);
    m_bNet = IsNetPortName(m_strName);
    if (m_bNet)
        m_bOpen = m_pNet->Open(m_strName);
    else
    {
        // The one rule for a port's name, as the tool's and the policy's links read it.
        const int n = ComPortNumber(name);
        m_bOpen = n > 0 && m_pCom->Open(n);
    }
    return m_bOpen;
}

void CWindowPort::Close()
{
    m_pCom->Close();
    m_pNet->Close();
    m_bOpen = false;
}

bool CWindowPort::IsConnected()
{
    if (!m_bOpen)
        return false;
    return m_bNet ? m_pNet->IsConnected() : m_pCom->IsConnected();
}

SessionResult CWindowPort::Lost() const
{
    if (!m_bOpen)
        return SessionResult::Ok;
    if (m_bNet)
        return m_pNet->IsConnected() ? SessionResult::Ok : SessionResult::ConnectionClosed;
    return m_pCom->DeviceGone() ? SessionResult::DeviceGone : SessionResult::Ok;
}

std::wstring CWindowPort::OpenFailureText() const
{
    if (!m_bNet)
        return msg::kPortOpenFailed;
    return PortFailureText(m_strName, m_pNet->LastFailure());
}

uint32_t CWindowPort::Receive(uint8_t* buf, uint32_t capacity)
{
    if (!m_bOpen)
        return 0;
    return m_bNet ? m_pNet->Receive(buf, capacity) : m_pCom->Receive(buf, capacity);
}

uint32_t CWindowPort::ReceiveQueued(uint8_t* buf, uint32_t capacity)
{
    if (!m_bOpen)
        return 0;
    return m_bNet ? m_pNet->ReceiveQueued(buf, capacity) : m_pCom->ReceiveQueued(buf, capacity);
}

void CWindowPort::Send(const uint8_t* buf, uint32_t len)
{
    if (m_bOpen)
        (m_bNet ? static_cast<IByteSink*>(m_pNet) : static_cast<IByteSink*>(m_pCom))->Send(buf, len);
}
