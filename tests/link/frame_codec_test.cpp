/*
 * Tests the serial link's frame codec against a scripted port. The areas covered are SendFrame's
 * wire bytes and checksum masking, CheckFrame's length and checksum test, ReassembleFrame's
 * holding of partial input in the link's received state, ReadReply's reading and error codes, and
 * the field parsing and formatting helpers. Every test goes through the one TestLink, whose held
 * bytes outlive a call, so the fixture and most case loops call ClearReceiveState before feeding
 * bytes. The tests also read the ScriptedPort counters for reads, time-outs and bytes read to
 * check how many reads ReadReply spends.
 */
#include "link_support.h"

#include "link/frame_codec.h"
#include "link/serial_link.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace linktest;

namespace {

// Clearing the receive state on both sides of each test keeps bytes held by one test from being
// taken as a frame by the next; port records what is written and counts reads.
class FrameCodec : public ::testing::Test {
  protected:
    void SetUp() override { ClearReceiveState(); }
    void TearDown() override { ClearReceiveState(); }
    ScriptedPort port;
};

// n copies of one byte; the default 0x55 is the pattern the babbling-line test uses for bytes that
// never start a frame.
Bytes Garbage(int n, uint8_t value = 0x55)
{
    return Bytes(static_cast<size_t>(n), value);
}

// ---------------------------------------------------------------------------------------------------------
// Sending

TEST_F(FrameCodec, RequestFramesOnTheWire)
{
    struct Case {
        const char* name;
        char command;
        std::string fields;
        Bytes wire;
    };
    // Each wire entry is the exact byte sequence one SendFrame call must write, checksum and
    // trailing bytes included; for example "no fields" sums B6 + 30 = 0xE6, giving checksum bytes
    // 00 E6.
    const Case cases[] = {
        {"no fields", '0', "", {0xA0, 0xA2, 0x00, 0x02, 0xB6, 0x30, 0x00, 0xE6, 0xB0, 0xB3}},
        {"one field", '6', "3,", {0xA0, 0xA2, 0x00, 0x04, 0xB6, 0x36, 0x33, 0x2C, 0x01, 0x4B, 0xB0, 0xB3}},
        // B6 + 36 + "251," sums to 0x1B0: the low byte B0 calls for the filler frame behind it.
        {"checksum ending in B0", '6', "251,",
         Concat({{0xA0, 0xA2, 0x00, 0x06, 0xB6, 0x36, 0x32, 0x35, 0x31, 0x2C, 0x01, 0xB0, 0xB0, 0xB3},
                 {0xA0, 0xA2, 0x00, 0x02, 0xC6, 0x00, 0x00, 0xC6, 0xB0, 0xB3}})},
        // 200 bytes of FF: the sum 0xC82F keeps only its low 15 bits.
        {"bit 15 masked", 'A', std::string(200, '\xFF'), Request('A', std::string(200, '\xFF'))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared per case so the comparison covers only this call's output; SendFrame returns 0
        // when the frame was written.
        port.written.clear();
        EXPECT_EQ(SendFrame(TestLink(), c.fields.data(), static_cast<int>(c.fields.size()), c.command), 0);
        EXPECT_EQ(Hex(port.written), Hex(c.wire));
    }
    // The filler frame is the same ten bytes that follow the B0 case above.
    EXPECT_EQ(Hex(Bytes(g_fillerFrame, g_fillerFrame + 10)), "A0 A2 00 02 C6 00 00 C6 B0 B3");
    const Bytes masked = Request('A', std::string(200, '\xFF'));
    // The checksum sits just before the last two bytes: B6 + 41 + 200 x FF = 0xC82F, and dropping
    // bit 15 leaves 48 2F.
    EXPECT_EQ(Hex(Bytes(masked.end() - 4, masked.end() - 2)), "48 2F");
}

// Exactly MAX_FIELD_BYTES of fields fills a whole FRAME_BUFFER_SIZE frame, while one byte more, or
// a negative length, gives ERR_BAD_REQUEST with nothing written by either call.
TEST_F(FrameCodec, RequestsLongerThanAFrameAreRefusedUnsent)
{
    const std::string longest(MAX_FIELD_BYTES, '1');
    EXPECT_EQ(SendFrame(TestLink(), longest.data(), MAX_FIELD_BYTES, 'A'), 0);
    EXPECT_EQ(port.written.size(), static_cast<size_t>(FRAME_BUFFER_SIZE));
    EXPECT_EQ(Hex(port.written), Hex(Request('A', longest)));

    port.written.clear();
    const std::string tooLong(MAX_FIELD_BYTES + 1, '1');
    EXPECT_EQ(SendFrame(TestLink(), tooLong.data(), MAX_FIELD_BYTES + 1, 'A'), ERR_BAD_REQUEST);
    EXPECT_EQ(SendFrame(TestLink(), tooLong.data(), -1, 'A'), ERR_BAD_REQUEST);
    EXPECT_TRUE(port.written.empty());
}

// ---------------------------------------------------------------------------------------------------------
// Checking and reassembly

TEST(CheckFrame, LengthAndSixteenBitChecksum)
{
    // 0xB5 + 130 x 0xFF = 0x8233: bit 15 set, which replies carry and requests mask.
    const Bytes payload = Concat({{0xB5}, Bytes(130, 0xFF)});
    struct Case {
        const char* name;
        Bytes frame;
        int expected;
    };
    // Lowering the length field by one makes it disagree with the frame's real size.
    Bytes shortLength = Reply('3', "1,2,");
    shortLength[3] -= 1;
    // Flipping the low bit of byte 8 changes the payload without touching the stored checksum.
    Bytes flipped = Reply('3', "1,2,");
    flipped[8] ^= 1;
    // Frame(payload, sum) stores the given checksum, so the same payload passes with 0x8233 and
    // fails with 0x0233; CheckFrame returns 1 for a good frame and 0 otherwise, including for
    // input too short to be a frame.
    const Case cases[] = {
        {"good reply", Reply('3', "1,2,"), 1},
        {"empty payload", Frame({}), 1},
        {"length field one short", shortLength, 0},
        {"payload byte changed", flipped, 0},
        {"sum over 0x7FFF with bit 15 kept", Frame(payload, 0x8233), 1},
        {"sum over 0x7FFF with bit 15 masked", Frame(payload, 0x0233), 0},
        {"shorter than a frame", {0xA0, 0xA2, 0xB0, 0xB3}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CheckFrame(c.frame.data(), static_cast<int>(c.frame.size())), c.expected);
    }
}

// One call of the reassembler: the new bytes, then what it must return and leave held.
struct Step {
    Bytes in;
    int result;  // a frame length or an error code
    Bytes frame; // the frame copied to the caller's buffer, when result > 0
    int held;    // TestLink().Received().count afterwards
};

struct ReassemblyCase {
    const char* name;
    std::vector<Step> steps;
};

TEST_F(FrameCodec, ReassemblyCases)
{
    const Bytes a = Reply('3', "12,488,");
    const Bytes b = Reply('4', "1,2,");
    const int na = static_cast<int>(a.size());
    const int nb = static_cast<int>(b.size());
    // Nine bytes cut the frame mid-payload, so the first piece alone cannot complete it.
    const Bytes firstHalf(a.begin(), a.begin() + 9);
    const Bytes secondHalf(a.begin() + 9, a.end());
    Bytes badSum = a;
    // na - 3 is the low checksum byte, just ahead of the two trailing bytes.
    badSum[na - 3] ^= 0x01;
    // Bytes of the payload that look like the end marker, or like a start.
    const Bytes tricky = Reply('3', "\xB0,\xB0\xB0,\xA0\xA2,");
    // 228 digits and a comma give 229 field bytes, so the frame is 240 bytes long, like
    // ReplyOfLength(240).
    const Bytes long240 = Reply('0', std::string(228, '7') + ",");

    // The last three cases show the 200-byte limit: it is applied when a call begins, so the held
    // bytes of a call that ends over 200 are dropped before the next call's bytes are added. For
    // example, 10 + 200 held bytes are thrown away and only the final 30 stay held.
    const std::vector<ReassemblyCase> cases = {
        {"one frame", {{a, na, a, 0}}},
        {"nothing held", {{{}, ERR_NO_FRAME, {}, 0}}},
        {"garbage before a frame is consumed with it", {{Concat({{1, 2, 3}, a}), na, a, 0}}},
        {"bytes after the frame stay held", {{Concat({a, {0x11, 0x22}}), na, a, 2}}},
        {"two frames in one read", {{Concat({a, b}), na, a, nb}, {{}, nb, b, 0}, {{}, ERR_NO_FRAME, {}, 0}}},
        {"a frame in two pieces", {{firstHalf, ERR_NO_FRAME, {}, 9}, {secondHalf, na, a, 0}}},
        {"garbage is dropped from the front when a start comes",
         {{Concat({{1, 2}, firstHalf}), ERR_NO_FRAME, {}, 9}}},
        {"A0 A0 A2 starts at the first A0 and fails the length test",
         {{Concat({{0xA0}, a}), ERR_BAD_FRAME, {}, 0}}},
        {"A0 then another byte is no start", {{Concat({{0xA0, 0x41}, a}), na, a, 0}}},
        {"bad checksum is consumed", {{Concat({badSum, {0x11}}), ERR_BAD_FRAME, {}, 1}}},
        {"bad frame then a good one, second call",
         {{Concat({badSum, b}), ERR_BAD_FRAME, {}, nb}, {{}, nb, b, 0}}},
        {"B0 and A0 A2 inside the payload", {{tricky, static_cast<int>(tricky.size()), tricky, 0}}},
        {"garbage without a start is held up to 200 bytes",
         {{Garbage(150), ERR_NO_FRAME, {}, 150}, {Garbage(50), ERR_NO_FRAME, {}, 200}, {a, na, a, 0}}},
        {"more than 200 held bytes are dropped before the new ones",
         {{Garbage(201), ERR_NO_FRAME, {}, 201}, {a, na, a, 0}}},
        {"a start held past 200 bytes is dropped",
         {{Concat({{0xA0, 0xA2}, Garbage(199)}), ERR_NO_FRAME, {}, 201},
          {{0xB0, 0xB3}, ERR_NO_FRAME, {}, 2}}},
        {"a long frame whose pieces outgrow 200 held bytes is lost",
         {{Bytes(long240.begin(), long240.begin() + 10), ERR_NO_FRAME, {}, 10},
          {Bytes(long240.begin() + 10, long240.begin() + 210), ERR_NO_FRAME, {}, 210},
          {Bytes(long240.begin() + 210, long240.end()), ERR_NO_FRAME, {}, 30}}},
    };
    // Each case starts from an empty held state, but its steps share that state in order, as
    // successive reads would.
    for (const ReassemblyCase& c : cases) {
        SCOPED_TRACE(c.name);
        ClearReceiveState();
        int stepNo = 0;
        for (const Step& s : c.steps) {
            SCOPED_TRACE("step " + std::to_string(++stepNo));
            // The new bytes go at the front of the caller's buffer and their count is the length
            // argument; the frame found, if any, is copied back into the same buffer.
            unsigned char buffer[FRAME_BUFFER_SIZE] = {};
            std::copy(s.in.begin(), s.in.end(), buffer);
            const int result = ReassembleFrame(TestLink().Received(), buffer, static_cast<int>(s.in.size()),
                                               MAX_REPLY_FRAME);
            EXPECT_EQ(result, s.result);
            // The buffer holds a frame only when the result is a positive length, so it is
            // compared only then.
            if (result > 0) {
                EXPECT_EQ(Hex(buffer, result), Hex(s.frame));
            }
            EXPECT_EQ(TestLink().Received().count, s.held);
        }
    }
}

// A frame of n bytes whose payload is a reply to '0' padded with digits.
Bytes ReplyOfLength(int n)
{
    // Eleven bytes of framing plus n - 12 digits and a comma make exactly n bytes, so n must be at
    // least 12.
    return Reply('0', std::string(static_cast<size_t>(n - 12), '7') + ",");
}

TEST_F(FrameCodec, FramesUpToTheCapacityAreTakenLongerOnesDroppedUncopied)
{
    // The 32 bytes after the buffer, like the rest, are set to 0x5A, so any write past the buffer
    // shows up as a changed guard byte.
    struct Guarded {
        unsigned char buffer[FRAME_BUFFER_SIZE];
        unsigned char after[32];
    };
    for (int n : {MAX_REPLY_FRAME - 1, MAX_REPLY_FRAME, MAX_REPLY_FRAME + 1, FRAME_BUFFER_SIZE + 40}) {
        SCOPED_TRACE("frame of " + std::to_string(n) + " bytes");
        ClearReceiveState();
        const Bytes frame = ReplyOfLength(n);
        ASSERT_EQ(static_cast<int>(frame.size()), n);
        Guarded g;
        std::memset(&g, 0x5A, sizeof g);
        // Fed in pieces small enough for the caller's buffer, as the bulk reader does.
        int result = ERR_NO_FRAME;
        // Hundred-byte pieces fit the caller's buffer even for frames longer than it; only the
        // last call's result is kept.
        for (size_t pos = 0; pos < frame.size(); pos += 100) {
            const size_t len = std::min<size_t>(100, frame.size() - pos);
            std::copy(frame.begin() + static_cast<long>(pos), frame.begin() + static_cast<long>(pos + len),
                      g.buffer);
            result = ReassembleFrame(TestLink().Received(), g.buffer, static_cast<int>(len), MAX_REPLY_FRAME);
        }
        // A frame within MAX_REPLY_FRAME comes back whole with the byte after it untouched; a
        // longer one gives ERR_BAD_FRAME, and in every case nothing stays held.
        if (n <= MAX_REPLY_FRAME) {
            EXPECT_EQ(result, n);
            EXPECT_EQ(Hex(g.buffer, n), Hex(frame));
            EXPECT_EQ(g.buffer[n], 0x5A);
        } else {
            EXPECT_EQ(result, ERR_BAD_FRAME);
        }
        EXPECT_EQ(TestLink().Received().count, 0);
        for (unsigned char c : g.after)
            ASSERT_EQ(c, 0x5A);
    }
}

// ---------------------------------------------------------------------------------------------------------
// Reading a reply

TEST_F(FrameCodec, ReplyIsReturnedWithTwoCommasBehindIt)
{
    const Bytes reply = Reply('3', "12,488,");
    port.Add(reply);
    FrameBuffer b;
    // The 0x5A fill shows ReadReply writes the frame and two commas after it, and nothing further.
    std::memset(b, 0x5A, sizeof b);
    const int n = ReadReply(TestLink(), b, '3');
    ASSERT_EQ(n, static_cast<int>(reply.size()));
    EXPECT_EQ(Hex(b, n), Hex(reply));
    EXPECT_EQ(b[n], ',');
    EXPECT_EQ(b[n + 1], ',');
    EXPECT_EQ(b[n + 2], 0x5A);
    // REPLY_FIELDS_OFFSET is where the first field of a reply begins.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(b) + REPLY_FIELDS_OFFSET, 7), "12,488,");
    // Header, then exactly the rest: no time-out waited.
    EXPECT_EQ(port.reads, 2);
    EXPECT_EQ(port.timeouts, 0);
}

// An expected value of -3 or -9 is the negated status digit of the reply; held is the number of
// bytes left held after the call.
struct ReplyCase {
    const char* name;
    std::vector<Bytes> script; // an empty entry is a pause
    char command;
    int expected; // > 0: the length of the frame at the end of the script
    int held = 0;
};

TEST_F(FrameCodec, ReplyCases)
{
    const Bytes good = Reply('4', "1,2,");
    const int n = static_cast<int>(good.size());
    Bytes badSum = Reply('4', "1,2,");
    // Flipping bit 6 of the low checksum byte makes the frame fail its check.
    badSum[badSum.size() - 3] ^= 0x40;
    // 0xB5 '4' '0' and 130 x 0xFF sum past 0x7FFF.
    const std::string heavy(130, '\xFF');
    Bytes heavyMasked = Reply('4', heavy);
    // The high checksum byte sits four from the end; clearing its top bit gives the masked form
    // that requests use, which a reply must not pass.
    heavyMasked[heavyMasked.size() - 4] &= 0x7F;

    // A reply for another command or with a status below '0' gives ERR_WRONG_REPLY, a bad checksum
    // alone ends as ERR_NO_FRAME, and silence ends as ERR_NO_DATA even with a partial start held.
    const std::vector<ReplyCase> cases = {
        {"good reply", {good}, '4', n},
        {"status '3'", {Reply('4', "", '3')}, '4', -3},
        {"status '9'", {Reply('4', "", '9')}, '4', -9},
        {"status below '0' is no success", {Reply('4', "1,", '/')}, '4', ERR_WRONG_REPLY},
        {"reply for another command is consumed", {Reply('3', "1,2,")}, '4', ERR_WRONG_REPLY},
        {"checksum error, then nothing", {badSum}, '4', ERR_NO_FRAME},
        // The bad frame's start is off by two, so the header read misses it and the next read takes both.
        {"checksum error, then a good frame in the same read", {Concat({{1, 2}, badSum, good})}, '4', n},
        {"checksum error, more bytes, then a good frame after a pause",
         {Concat({{1, 2}, badSum, {0x11}}), {}, good},
         '4',
         n},
        {"reply sum with bit 15 carried", {Reply('4', heavy)}, '4', static_cast<int>(heavyMasked.size())},
        {"reply sum with bit 15 masked", {heavyMasked}, '4', ERR_NO_FRAME},
        {"garbage before the reply", {Concat({{1, 2, 3, 4, 5}, good})}, '4', n},
        {"reply in pieces across time-outs",
         {Bytes(good.begin(), good.begin() + 6), {}, Bytes(good.begin() + 6, good.end())},
         '4',
         n},
        {"silence", {}, '4', ERR_NO_DATA},
        {"a few bytes, then silence", {{0xA0, 0xA2, 0x00}}, '4', ERR_NO_DATA, 3},
    };
    for (const ReplyCase& c : cases) {
        SCOPED_TRACE(c.name);
        ClearReceiveState();
        // Each case builds its own script, and an empty piece becomes a pause, which ReadReply
        // meets as a time-out.
        ScriptedPort script;
        for (const Bytes& piece : c.script) {
            if (piece.empty())
                script.Pause();
            else
                script.Add(piece);
        }
        FrameBuffer b;
        EXPECT_EQ(ReadReply(TestLink(), b, c.command), c.expected);
        EXPECT_EQ(TestLink().Received().count, c.held);
    }
}

// Nothing is scripted, so both of ReadReply's reads wait out their time-out before it gives up.
TEST_F(FrameCodec, SilentHandsetGivesNoDataAfterTwoTimeOuts)
{
    FrameBuffer b;
    EXPECT_EQ(ReadReply(TestLink(), b, '0'), ERR_NO_DATA);
    // The 4-byte read and one 200-byte read, each waiting out its time-out: about 4 s on a real line.
    EXPECT_EQ(port.reads, 2);
    EXPECT_EQ(port.timeouts, 2);
}

TEST_F(FrameCodec, LateRepliesToOtherCommandsAreSkipped)
{
    // Two late replies to '3' ahead of the reply to '4': each is consumed and the reply is returned
    // without waiting out a time-out.
    port.Add(Concat({Reply('3', "1,2,"), Reply('3', "1,2,"), Reply('4', "5,6,")}));
    FrameBuffer b;
    const int n = ReadReply(TestLink(), b, '4');
    ASSERT_GT(n, 0);
    EXPECT_EQ(b[5], '4');
    EXPECT_EQ(port.timeouts, 0);
    EXPECT_EQ(TestLink().Received().count, 0);
}

TEST_F(FrameCodec, SendingDropsWhatEarlierExchangesLeftHeld)
{
    // A duplicate reply held from an earlier read must not pass for the answer to the next request.
    const Bytes stale = Reply('9', "1,1,4,5,");
    // All but the last two bytes are fed, so the duplicate stays held as an incomplete frame.
    unsigned char buffer[FRAME_BUFFER_SIZE];
    std::copy(stale.begin(), stale.end(), buffer);
    ASSERT_EQ(
        ReassembleFrame(TestLink().Received(), buffer, static_cast<int>(stale.size() - 2), MAX_REPLY_FRAME),
        ERR_NO_FRAME);
    ASSERT_GT(TestLink().Received().count, 0);
    // SendFrame must empty the held bytes, so the reply read next is the one sent after the
    // request.
    EXPECT_EQ(SendFrame(TestLink(), "1,17,1,", 7, '9'), 0);
    EXPECT_EQ(TestLink().Received().count, 0);
    port.Add(Reply('9', "1,17,6,"));
    FrameBuffer b;
    ASSERT_GT(ReadReply(TestLink(), b, '9'), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(b) + REPLY_FIELDS_OFFSET, 7), "1,17,6,");
}

TEST_F(FrameCodec, ReassemblyFedOneByteAtATimeFindsWhatOnePieceFinds)
{
    // Bytes one by one, as a slow line gives them, must give the same frames and errors as one piece.
    Bytes badSum = Reply('5', "3,4,");
    badSum[badSum.size() - 3] ^= 1;
    const Bytes stream = Concat({{0x55, 0xB0, 0xB3},
                                 Reply('3', "12,488,"),
                                 {0xA0},
                                 Reply('4', "1,2,"),
                                 {0x11, 0xA0, 0x22},
                                 badSum,
                                 Reply('6', "R,2,1,"),
                                 {0xA0, 0xA2, 0x00}});
    // After each piece the reassembler is called again with no new bytes until it reports
    // ERR_NO_FRAME, collecting every frame length or error; the final entry is the held count.
    auto feed = [](const Bytes& bytes, size_t piece) {
        std::vector<int> results;
        unsigned char buffer[FRAME_BUFFER_SIZE];
        for (size_t pos = 0; pos < bytes.size(); pos += piece) {
            const size_t n = std::min(piece, bytes.size() - pos);
            std::copy(bytes.begin() + static_cast<long>(pos), bytes.begin() + static_cast<long>(pos + n),
                      buffer);
            for (int r = ReassembleFrame(TestLink().Received(), buffer, static_cast<int>(n), MAX_REPLY_FRAME);
                 r != ERR_NO_FRAME; r = ReassembleFrame(TestLink().Received(), buffer, 0, MAX_REPLY_FRAME))
                results.push_back(r);
        }
        results.push_back(TestLink().Received().count);
        return results;
    };
    const std::vector<int> whole = feed(stream, stream.size());
    ClearReceiveState();
    EXPECT_EQ(feed(stream, 1), whole);
    ClearReceiveState();
    EXPECT_EQ(feed(stream, 7), whole);
    // Traced: the leading bytes are dropped, the '3' reply is taken, and A0 before the '4' reply
    // starts a frame that fails. Then the bad checksum fails, the '6' reply is taken, and A0 A2 00
    // stay held as three bytes.
    const std::vector<int> expected = {static_cast<int>(Reply('3', "12,488,").size()), ERR_BAD_FRAME,
                                       ERR_BAD_FRAME, static_cast<int>(Reply('6', "R,2,1,").size()), 3};
    EXPECT_EQ(whole, expected);
}

TEST_F(FrameCodec, ReplyOfLongestFrameAndTooLongFrame)
{
    // The 64 guard bytes check that the two commas ReadReply writes after the longest frame still
    // land inside FrameBuffer.
    struct Guarded {
        FrameBuffer buffer;
        unsigned char after[64];
    };
    for (int n : {MAX_REPLY_FRAME, MAX_REPLY_FRAME + 1, FRAME_BUFFER_SIZE + 3}) {
        SCOPED_TRACE("frame of " + std::to_string(n) + " bytes");
        ClearReceiveState();
        ScriptedPort script;
        const Bytes frame = ReplyOfLength(n);
        script.Add(frame);
        Guarded g;
        std::memset(&g, 0x5A, sizeof g);
        const int result = ReadReply(TestLink(), g.buffer, '0');
        // For a frame that fits, the second comma sits at n + 1; any longer frame must give a
        // negative result without writing past the buffer.
        if (n <= MAX_REPLY_FRAME) {
            EXPECT_EQ(result, n);
            EXPECT_EQ(g.buffer[n + 1], ',');
        } else {
            EXPECT_LT(result, 0);
        }
        for (unsigned char c : g.after)
            ASSERT_EQ(c, 0x5A);
    }
}

TEST_F(FrameCodec, BabblingLineIsGivenUp)
{
    Bytes badFrame = Reply('0', "1,");
    badFrame[badFrame.size() - 3] ^= 0x01;
    struct Case {
        const char* name;
        Bytes pattern;
    };
    const Case cases[] = {
        {"bytes that never start a frame", {0x55}},
        {"starts that never end", {0xA0, 0xA2, 0x11, 0x22}},
        {"bad frames without end", badFrame},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClearReceiveState();
        ScriptedPort script;
        Bytes endless;
        // Over 100000 bytes of the pattern ensure the line never runs dry within ReadReply's read
        // limit.
        while (endless.size() < 100000)
            endless.insert(endless.end(), c.pattern.begin(), c.pattern.end());
        script.Add(endless);
        FrameBuffer b;
        EXPECT_EQ(ReadReply(TestLink(), b, '0'), ERR_NO_FRAME);
        // ReadReply must stop after at most 2 + REPLY_READ_LIMIT reads. The bytes it takes are
        // bounded by the 4-byte header, the rest of one buffer and 200 bytes for each further
        // read.
        EXPECT_LE(script.reads, 2 + REPLY_READ_LIMIT);
        EXPECT_LE(script.bytesRead, 4 + (FRAME_BUFFER_SIZE - 4) + REPLY_READ_LIMIT * 200);
    }
}

TEST(ReadPortClosed, ReadsAndWritesFailAtOnce)
{
    // The link has no open handle here, so port reads and writes return -1 at once; this test has
    // no fixture, so it clears the held bytes itself.
    ASSERT_EQ(TestLink().Handle(), -1);
    char buffer[8];
    EXPECT_EQ(TestLink().ReadPort(buffer, sizeof buffer), -1);
    EXPECT_EQ(TestLink().WritePort("x", 1), -1);
    FrameBuffer b;
    TestLink().Received().Clear();
    // Nothing can come: the reply reader does not wait either.
    EXPECT_EQ(ReadReply(TestLink(), b, '0'), ERR_NO_DATA);
}

// ---------------------------------------------------------------------------------------------------------
// Fields

TEST(Fields, LengthStopsAtTheCommaOrTheEnd)
{
    const std::string text = "12,,abc";
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    // FieldLength counts bytes up to the next comma or the end pointer, so an empty field or a
    // start at the end gives 0.
    EXPECT_EQ(FieldLength(p, end), 2);
    EXPECT_EQ(FieldLength(p + 2, end), 0);
    EXPECT_EQ(FieldLength(p + 4, end), 3);
    EXPECT_EQ(FieldLength(end, end), 0);
    EXPECT_EQ(FieldLength(p + 4, p + 5), 1);
}

TEST(Fields, Conversions)
{
    struct Case {
        std::string text;
        int32_t asInt;
        double asDouble;
    };
    // FieldToInt skips leading spaces, takes an optional sign, stops at the first non-digit ("1e3"
    // gives 1) and clamps to the int32 range. FieldToDouble reads the same text as a floating
    // value, exponent included.
    const Case cases[] = {
        {"12", 12, 12.0},
        {"-5", -5, -5.0},
        {"+7", 7, 7.0},
        {"  42x", 42, 42.0},
        {"", 0, 0.0},
        {"abc", 0, 0.0},
        {"55.751244", 55, 55.751244},
        {"-37.618423", -37, -37.618423},
        {"1e3", 1, 1000.0},
        {"99999999999", INT32_MAX, 99999999999.0},
        {"-99999999999", INT32_MIN, -99999999999.0},
        {std::string(250, '1'), INT32_MAX, 1.1111111111111111e198}, // cut to 199 digits
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("'" + c.text + "'");
        const auto* p = reinterpret_cast<const unsigned char*>(c.text.data());
        const int n = static_cast<int>(c.text.size());
        EXPECT_EQ(FieldToInt(p, n), c.asInt);
        EXPECT_DOUBLE_EQ(FieldToDouble(p, n), c.asDouble);
    }
    // Only the given length counts.
    const auto* p = reinterpret_cast<const unsigned char*>("1234");
    // Only the first two bytes are read, so "1234" gives 12, and a length of zero gives 0.
    EXPECT_EQ(FieldToInt(p, 2), 12);
    EXPECT_EQ(FieldToInt(p, 0), 0);
    EXPECT_DOUBLE_EQ(FieldToDouble(p, 0), 0.0);
}

TEST(Fields, HexadecimalUpperCaseOnly)
{
    struct Case {
        std::string text;
        uint32_t value;
    };
    // Each digit shifts the value four bits left in 32 bits, so with nine digits the first one
    // falls out the top.
    const Case cases[] = {
        {"159EC7AD", 0x159EC7ADu},
        {"00000000", 0},
        {"FFFFFFFF", 0xFFFFFFFFu},
        {"", 0},
        {"a", 42}, // lower case is not a hexadecimal digit here
        {"1a", 16 + 42},
        {"123456789", 0x23456789u}, // a ninth digit pushes the first out
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("'" + c.text + "'");
        EXPECT_EQ(HexFieldToInt(reinterpret_cast<const unsigned char*>(c.text.data()),
                                static_cast<int>(c.text.size())),
                  c.value);
    }
}

TEST(Fields, DecimalPointWhateverTheProcessLocale)
{
    // CommaLocale switches the process to a decimal-comma locale when one exists; the snprintf
    // check proves the switch took effect before the field functions are tested.
    CommaLocale comma;
    if (!comma.Active())
        GTEST_SKIP() << "no locale with a decimal comma could be made";
    char check[16];
    std::snprintf(check, sizeof check, "%.1f", 1.5);
    ASSERT_STREQ(check, "1,5"); // the locale is really in effect

    const auto* p = reinterpret_cast<const unsigned char*>("55.75");
    // Under that locale FieldToDouble still reads a point, and AppendFields still writes one.
    EXPECT_DOUBLE_EQ(FieldToDouble(p, 5), 55.75);
    char fields[FRAME_BUFFER_SIZE];
    const int n = AppendFields(fields, 0, "%lf,%.1f,", 55.75, -1.25);
    EXPECT_EQ(std::string(fields, static_cast<size_t>(n)), "55.750000,-1.2,");
}

TEST(Fields, AppendRefusesTextBeyondAFrame)
{
    char fields[FRAME_BUFFER_SIZE];
    // AppendFields returns the new total length. Here 4 + (MAX_FIELD_BYTES - 5) + 1 for the comma
    // lands exactly on MAX_FIELD_BYTES, which is accepted.
    int n = AppendFields(fields, 0, "%d,%d,", 7, 4);
    EXPECT_EQ(n, 4);
    n = AppendFields(fields, n, "%s,", std::string(MAX_FIELD_BYTES - 5, 'x').c_str());
    EXPECT_EQ(n, MAX_FIELD_BYTES);
    // Any text that would pass MAX_FIELD_BYTES gives ERR_BAD_REQUEST, as does 1e300, whose "%f"
    // form is hundreds of digits long even from an empty start.
    EXPECT_EQ(AppendFields(fields, n, "%d,", 1), ERR_BAD_REQUEST);
    EXPECT_EQ(AppendFields(fields, 0, "%f,", 1e300), ERR_BAD_REQUEST);
}

} // namespace
