// The frame codec both ways: requests to the instrument, register frames and the other kinds from it.
#include "protocol/Frame.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
using Bytes = std::vector<uint8_t>;

// The braces fill RegisterFrameFields in order: address, register word, value. The word goes in
// whole, so a caller can set flag bits above the register number.
Bytes RegisterFrame(uint8_t address, uint16_t word, uint32_t value)
{
    return EncodeRegisterFrame({address, word, value});
}

// The body passed is as long as the whole frame, more than fits between the three header bytes and
// the checksum, so the encoder cuts it and leaves no zero padding: each body byte is 0x11. The
// kind indexes kFrameLengths and must be below FRAME_KIND_COUNT.
Bytes MakeFrame(uint8_t kind)
{
    return EncodeIncomingFrame(kind, Bytes(kFrameLengths[kind], 0x11));
}
} // namespace

TEST(FrameDecode, RequestFramesOfTheWireFormat)
{
    // Request layout: two sync bytes, address, register word and value with the low byte first,
    // then the low byte of the sum of all before. In the second case E0 BF is 0xBFE0: bit 15 marks
    // a write and the rest is register 0x3FE0. Its bytes add up to 0x383, hence 0x83.
    struct Case
    {
        Bytes bytes;
        bool write;
        uint8_t address;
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
    // Unlike a request, an incoming frame has a kind byte after the sync, here 2, which moves the
    // address to byte 3 and makes the frame 11 bytes long.
    const Bytes plain = {0xDE, 0xDE, 0x02, 0x7C, 0xFF, 0x3F, 0x01, 0x00, 0x00, 0x00, 0x79};
    RegisterFrameFields f;
    ASSERT_TRUE(DecodeRegisterFrame(plain.data(), static_cast<uint32_t>(plain.size()), f));
    EXPECT_EQ(f.m_nAddress, 0x7C);
    EXPECT_EQ(f.Register(), 0x3FFF);
    EXPECT_EQ(f.m_nValue, 1u);
    EXPECT_FALSE(f.NoValue());
    EXPECT_EQ(IncomingFrameKind(plain.data(), static_cast<uint32_t>(plain.size())), 2);

    // The word sent is 0xFFE3. Register() drops the two top bits and gives 0x3FE3, while the value
    // still decodes as sent although NoValue() is true.
    const Bytes flagged = RegisterFrame(0x85, 0x4000 | 0x8000 | 0x3FE3, 0xFFFFFFFF);
    ASSERT_TRUE(DecodeRegisterFrame(flagged.data(), static_cast<uint32_t>(flagged.size()), f));
    EXPECT_EQ(f.m_nAddress, 0x85); // bit 7 kept as sent
    EXPECT_EQ(f.Register(), 0x3FE3);
    EXPECT_TRUE(f.NoValue());
    EXPECT_EQ(f.m_nValue, 0xFFFFFFFFu);
}

TEST(FrameDecode, RefusesWhatIsNoSuchFrame)
{
    // The first request above with its checksum 0x76 raised by one.
    Bytes badSum = {0xDE, 0xDE, 0x7C, 0xFF, 0x3F, 0x00, 0x00, 0x00, 0x00, 0x77};
    RequestFrameFields r;
    EXPECT_FALSE(DecodeRequestFrame(badSum.data(), static_cast<uint32_t>(badSum.size()), r));
    // Nine bytes are one short of a request.
    EXPECT_FALSE(DecodeRequestFrame(badSum.data(), 9, r));

    RegisterFrameFields f;
    Bytes reg = RegisterFrame(0x7C, 0x3FFF, 1);
    reg.back() ^= 1;
    EXPECT_FALSE(DecodeRegisterFrame(reg.data(), static_cast<uint32_t>(reg.size()), f));
    // A well-formed frame of another kind: its length and checksum are right for kind 3, so only
    // the kind can make the register decoder refuse it.
    const Bytes heartbeat = MakeFrame(3);
    EXPECT_FALSE(DecodeRegisterFrame(heartbeat.data(), static_cast<uint32_t>(heartbeat.size()), f));

    for (uint8_t kind = 0; kind < FRAME_KIND_COUNT; ++kind)
    {
        const Bytes frame = MakeFrame(kind);
        EXPECT_EQ(IncomingFrameKind(frame.data(), static_cast<uint32_t>(frame.size())), kind);
        // One byte short of its kind's length, a frame has no kind at all: -1.
        EXPECT_EQ(IncomingFrameKind(frame.data(), static_cast<uint32_t>(frame.size() - 1)), -1);
    }
    // The length and the kind byte fit a register frame, but the second sync byte is not 0xDE.
    const Bytes noSync = {0xDE, 0x00, 0x02, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(IncomingFrameKind(noSync.data(), static_cast<uint32_t>(noSync.size())), -1);
}

TEST(FrameEncode, RegisterFramesOfTheWireFormat)
{
    struct Case
    {
        RegisterFrameFields fields;
        Bytes bytes;
    } cases[] = {
        {{0x7C, 0x3FFF, 1}, {0xDE, 0xDE, 0x02, 0x7C, 0xFF, 0x3F, 0x01, 0x00, 0x00, 0x00, 0x79}},
        {{0x05, 0x7FFD, 0}, {0xDE, 0xDE, 0x02, 0x05, 0xFD, 0x7F, 0x00, 0x00, 0x00, 0x00, 0x3F}},
        {{0x28, 0x3FE1, 0xA1B2C3D4},
         {0xDE, 0xDE, 0x02, 0x28, 0xE1, 0x3F, 0xD4, 0xC3, 0xB2, 0xA1, 0xF0}},
    };
    for (const Case& c : cases)
    {
        const Bytes frame = EncodeRegisterFrame(c.fields);
        EXPECT_EQ(frame, c.bytes);
        RegisterFrameFields back;
        ASSERT_TRUE(DecodeRegisterFrame(frame.data(), static_cast<uint32_t>(frame.size()), back));
        EXPECT_EQ(back.m_nAddress, c.fields.m_nAddress);
        // The whole word is compared, not Register(): 0x7FFD has bit 14 set, and a masked
        // comparison would miss a lost flag.
        EXPECT_EQ(back.m_nRegWord, c.fields.m_nRegWord);
        EXPECT_EQ(back.m_nValue, c.fields.m_nValue);
    }
}

TEST(FrameEncode, IncomingFramesOfEveryKind)
{
    for (uint8_t kind = 0; kind < FRAME_KIND_COUNT; ++kind)
    {
        // Seven bytes fill bytes 3..9, the address, word and value of a register frame. Reading
        // them back from each kind needs every length in kFrameLengths to be at least 11.
        const Bytes body = {0x81, 0x02, 0x43, 0x04, 0x05, 0x06, 0xF7};
        const Bytes frame = EncodeIncomingFrame(kind, body);
        ASSERT_EQ(frame.size(), kFrameLengths[kind]) << int(kind);
        EXPECT_EQ(IncomingFrameKind(frame.data(), static_cast<uint32_t>(frame.size())), kind);
        EXPECT_EQ(Bytes(frame.begin() + 3, frame.begin() + 10), body);
        // Body bytes not given are 0; the last byte is the checksum of all before it.
        if (frame.size() > REGISTER_FRAME_LEN)
        {
            // In a register frame byte 10 is the checksum already, so only longer kinds have
            // padding to look at.
            EXPECT_EQ(frame[10], 0);
        }
        EXPECT_EQ(frame.back(), FrameChecksum(frame.data(), frame.size() - 1));
        // The fields at bytes 3..9 read alike from every kind.
        RegisterFrameFields f;
        // Unlike DecodeRegisterFrame, this reader takes any kind. Bytes 02 43 give the word
        // 0x4302, and 04 05 06 F7 the value 0xF7060504.
        ASSERT_TRUE(ReadRegisterFields(frame.data(), static_cast<uint32_t>(frame.size()), f));
        EXPECT_EQ(f.m_nAddress, 0x81);
        EXPECT_EQ(f.m_nRegWord, 0x4302);
        EXPECT_EQ(f.m_nValue, 0xF7060504u);
        EXPECT_FALSE(ReadRegisterFields(frame.data(), REGISTER_FRAME_LEN - 1, f));
    }
    // A body longer than the kind's is cut at the checksum.
    const Bytes longBody(200, 0x5A);
    // Of the 200 bytes only seven fit: byte 9 is the last one kept and byte 10 stays the checksum.
    const Bytes cut = EncodeIncomingFrame(FRAME_KIND_REGISTER, longBody);
    ASSERT_EQ(cut.size(), REGISTER_FRAME_LEN);
    EXPECT_EQ(cut[REGISTER_FRAME_LEN - 2], 0x5A);
    EXPECT_EQ(cut.back(), FrameChecksum(cut.data(), cut.size() - 1));
    // FRAME_KIND_COUNT is the first number past the table; the encoder answers with an empty
    // frame.
    EXPECT_TRUE(EncodeIncomingFrame(FRAME_KIND_COUNT, longBody).empty());
}
