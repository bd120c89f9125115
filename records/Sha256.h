// SHA-256 (FIPS 180-4), for the service records' chain and the backups' fingerprints.
//
// Our own small implementation: of the maintained libraries the distribution has, libcrypto and
// nettle exist only for the native build, and the one built for the Windows target (libgcrypt)
// comes as DLLs with its error library that the Windows package would have to carry. The tests
// hold it to the standard's test vectors on both builds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class CSha256
{
public:
    CSha256();
    void Add(const void* data, std::size_t size);
    // The digest as 64 lowercase hex digits; the object is spent afterwards.
    std::string HexDigest();

private:
    void Block(const uint8_t* p);

    uint32_t m_h[8];
    uint8_t m_buffer[64];
    std::size_t m_nBuffered = 0;
    uint64_t m_nBytes = 0;
};

// The SHA-256 of `text` as 64 lowercase hex digits.
std::string Sha256Hex(const std::string& text);
