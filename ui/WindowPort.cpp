#include "ui/WindowPort.h"

#include "platform/TextFormat.h"
#include "res/Messages.h"
#include "ui/PortList.h"

#include <climits>

bool CWindowPort::Open(const std::wstring& name)
{
    Close();
    m_strName = ToUtf8(name);
    m_bNet = IsNetPortName(m_strName);
    if (m_bNet)
        m_bOpen = m_pNet->Open(m_strName);
    else
    {
        // The port list's own reading of the name (one name, then the list's end).
        const std::wstring list = name + L'\0';
        const std::vector<PortName> ports = ParsePortNames(list.c_str(), list.size());
        const long long n = ports.size() == 1 ? ports[0].m_nNumber : 0;
        m_bOpen = n > 0 && n <= INT_MAX && m_pCom->Open(static_cast<int>(n));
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
