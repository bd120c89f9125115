/*
 * Passes each call on to one of two ports. Open settles which one through m_bNet, and m_bOpen
 * guards the calls after it: with no port open, nothing is received and what is sent is dropped.
 */
#include "ui/WindowPort.h"

#include "platform/TextFormat.h"
#include "link/PortOpen.h"

bool CWindowPort::Open(const std::wstring& name)
{
    // The new name may be of the other kind, so both ports are closed before either is opened.
    Close();
    m_strName = ToUtf8(name);
    // The one rule for a port's name, as the tool's and the policy's links open it.
    m_bOpen = OpenPortNamed(m_strName, *m_pCom, *m_pNet, m_bNet, m_failure);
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
    // IsConnected would not do here: a line error makes it false for one call although the device
    // is still there.
    return m_pCom->DeviceGone() ? SessionResult::DeviceGone : SessionResult::Ok;
}

std::wstring CWindowPort::OpenFailureText() const
{
    return PortOpenFailureMessage(m_strName, m_failure);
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
    // The casts give both arms of the conditional one type; the two port pointers have none in
    // common otherwise.
    if (m_bOpen)
        (m_bNet ? static_cast<IByteSink*>(m_pNet) : static_cast<IByteSink*>(m_pCom))->Send(buf, len);
}
