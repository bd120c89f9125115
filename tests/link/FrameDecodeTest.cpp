// Decoding of request and register frames, the counterpart of the encoder.
#include "link/Frame.h"
#include "link/FrameBytes.h"

#include <gtest/gtest.h>

// Each row pairs wire bytes with the fields they must give. The last byte is the low byte of the
// sum of those before it: DE+DE+7C+FF+3F is 0x376, so the first frame ends in 0x76.
TEST(FrameDecode, RequestFramesOfTheWireFormat)
{
    struct Case
    {
        Bytes bytes;
        bool write;
        uint8_t address;
        // The register without the write bit. The second row carries E0 BF, low byte first, which
        // is the word 0xBFE0: bit 15 marks the write and the rest is register 0x3FE0.
        uint16_t reg;
        uint32_t value;
    } cases[] = {
        {{0xDE, 0xDE, 0x7C, 0xFF, 0x3F, 0x00, 0x00, 0x00, 0x00, 0x76}, false, 0x7C, 0x3FFF, 0},
        {{0xDE, 0xDE, 0x28, 0xE0, 0xBF, 0x00, 0x00, 0x00, 0x00, 0x83}, true, 0x28, 0x3FE0, 0},
    };
    for (const Case& c : cases)
    {
        RequestFrameFields r;
        ASSERT_TRUE(DecodeRequestFrame(c.bytes.data(), static_cast<uint32_t>(c.bytes.size()), r));
        EXPECT_EQ(r.m_bWrite, c.write);
        EXPECT_EQ(r.m_nAddress, c.address);
        EXPECT_EQ(r.m_nRegister, c.reg);
        EXPECT_EQ(r.m_nValue, c.value);
    }
    // Whatever the encoder makes decodes to what it was given.
    uint8_t out[REQUEST_FRAME_LEN];
    // The four value bytes all differ, so a byte misplaced by one side alone would show.
    EncodeRequestFrame(true, 0x41, 0x00B3, 0xA1B2C3D4, out);
    RequestFrameFields r;
    ASSERT_TRUE(DecodeRequestFrame(out, REQUEST_FRAME_LEN, r));
    EXPECT_TRUE(r.m_bWrite);
    EXPECT_EQ(r.m_nAddress, 0x41);
    EXPECT_EQ(r.m_nRegister, 0x00B3);
    EXPECT_EQ(r.m_nValue, 0xA1B2C3D4u);
}

TEST(FrameDecode, RegisterFramesWithTheirFlags)
{
    const Bytes plain = {0xDE, 0xDE, 0x02, 0x7C, 0xFF, 0x3F, 0x01, 0x00, 0x00, 0x00, 0x79};
    RegisterFrameFields f;
    ASSERT_TRUE(DecodeRegisterFrame(plain.data(), static_cast<uint32_t>(plain.size()), f));
    EXPECT_EQ(f.m_nAddress, 0x7C);
    EXPECT_EQ(f.Register(), 0x3FFF);
    EXPECT_EQ(f.m_nValue, 1u);
    EXPECT_FALSE(f.NoValue());
    EXPECT_EQ(IncomingFrameKind(plain.data(), static_cast<uint32_t>(plain.size())), 2);

    // The word is 0xFFE3, register 0x3FE3 with both top bits set. Register() must strip them, and
    // the value is still decoded although NoValue() is true.
    const Bytes flagged = RegisterFrame(0x85, 0x4000 | 0x8000 | 0x3FE3, 0xFFFFFFFF);
    ASSERT_TRUE(DecodeRegisterFrame(flagged.data(), static_cast<uint32_t>(flagged.size()), f));
    EXPECT_EQ(f.m_nAddress, 0x85); // bit 7 kept as sent
    EXPECT_EQ(f.Register(), 0x3FE3);
    EXPECT_TRUE(f.NoValue());
    EXPECT_EQ(f.m_nValue, 0xFFFFFFFFu);
}

TEST(FrameDecode, RefusesWhatIsNoSuchFrame)
{
    // The first valid request from above with only its checksum raised by one.
    Bytes badSum = {0xDE, 0xDE, 0x7C, 0xFF, 0x3F, 0x00, 0x00, 0x00, 0x00, 0x77};
    RequestFrameFields r;
    EXPECT_FALSE(DecodeRequestFrame(badSum.data(), static_cast<uint32_t>(badSum.size()), r));
    EXPECT_FALSE(DecodeRequestFrame(badSum.data(), 9, r));

    RegisterFrameFields f;
    Bytes reg = RegisterFrame(0x7C, 0x3FFF, 1);
    reg.back() ^= 1;
    EXPECT_FALSE(DecodeRegisterFrame(reg.data(), static_cast<uint32_t>(reg.size()), f));
    // Length and checksum are right for kind 3, so the refusal comes from its not being a register
    // frame.
    const Bytes heartbeat = MakeFrame(3);
    EXPECT_FALSE(DecodeRegisterFrame(heartbeat.data(), static_cast<uint32_t>(heartbeat.size()), f));

    for (uint8_t kind = 0; kind < FRAME_KIND_COUNT; ++kind)
    {
        const Bytes frame = MakeFrame(kind);
        EXPECT_EQ(IncomingFrameKind(frame.data(), static_cast<uint32_t>(frame.size())), kind);
        EXPECT_EQ(IncomingFrameKind(frame.data(), static_cast<uint32_t>(frame.size() - 1)), -1);
    }
    // Eleven bytes with kind 2 in place, as in a register frame, but the second byte is not a sync
    // byte.
    const Bytes noSync = {0xDE, 0x00, 0x02, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(IncomingFrameKind(noSync.data(), static_cast<uint32_t>(noSync.size())), -1);
}
