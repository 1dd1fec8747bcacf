// Wire traces: the text format, the recorder in the port layer and the scrubbing of places and names.
#include "link/frame_codec.h"
#include "link/port_trace.h"
#include "link/trace_file.h"
#include "link/trace_scrub.h"
#include "link_support.h"

#include <gmock/gmock.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/resource.h>

namespace {

using namespace linktest;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using trace::Direction;

// Reads the file in binary mode so CR/LF and high bytes come back exactly as written; a file that
// cannot be opened yields an empty string.
std::string ReadText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Every byte of the direction, in order.
Bytes Stream(const trace::Trace& t, Direction direction)
{
    // Joins the bytes of every chunk going one way, skipping comments, so a frame that was split
    // over two reads comes back whole; the scrub test depends on this to find the waypoint cut at
    // byte 20.
    Bytes all;
    for (const trace::Chunk& c : t.chunks)
        if (c.direction == direction)
            all.insert(all.end(), c.bytes.begin(), c.bytes.end());
    return all;
}

bool Contains(const Bytes& haystack, const std::string& needle)
{
    // Plain byte search for the text of the needle anywhere in the stream, frames and their
    // headers included.
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

TEST(TraceFormat, BytesSurviveTheTextAndFramesGetTheirOwnLines)
{
    // Each case formats one chunk read from the handset at 42 ms and parses it back. The bytes
    // must survive unchanged, and where lines are listed, each one must appear as its own "< 42 "
    // line. The escapes follow from the cases: a space at either end becomes \x20, a backslash is
    // doubled, and bytes above 0x7F become \xHH. For example, " a\b " is written as \x20a\\b\x20.
    struct Case {
        const char* name;
        Bytes bytes;
        std::vector<std::string> lines; // the bytes part of each line
    } cases[] = {
        {"the version request", Request('0', ""), {"\\xA0\\xA2\\x00\\x02\\xB60\\x00\\xE6\\xB0\\xB3"}},
        {"noise before a frame is a line of its own",
         Concat({ToBytes("zz"), Request('3', "")}),
         {"zz", "\\xA0\\xA2\\x00\\x02\\xB63\\x00\\xE9\\xB0\\xB3"}},
        {"two frames in one read", Concat({Reply('3', "1,2,"), Reply('4', "3,4,")}), {}},
        {"a frame cut by a read stays one piece",
         Bytes{0xA0, 0xA2, 0x00, 0x10, 0xB5},
         {"\\xA0\\xA2\\x00\\x10\\xB5"}},
        {"backslash and spaces at the ends", ToBytes(" a\\b "), {"\\x20a\\\\b\\x20"}},
        {"Windows-1251 name bytes", Bytes{0xC4, 0xEE, 0xEC, ','}, {"\\xC4\\xEE\\xEC,"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text =
            trace::FormatChunk(Direction::FromHandset, 42, c.bytes.data(), c.bytes.size());
        trace::Trace parsed;
        std::string error;
        ASSERT_TRUE(trace::ParseTrace(text, parsed, error)) << error;
        EXPECT_EQ(Stream(parsed, Direction::FromHandset), c.bytes);
        // Splitting a chunk at frame starts must not change its time; every piece keeps the 42 ms
        // of the read.
        for (const trace::Chunk& chunk : parsed.chunks)
            EXPECT_EQ(chunk.timeMs, 42);
        // Cases without listed lines, such as two frames in one read, only check the round trip;
        // the split itself is checked by SplitAtFrames below.
        if (!c.lines.empty()) {
            // One parsed chunk per expected line shows the text was cut exactly at frame starts
            // and nowhere else.
            ASSERT_EQ(parsed.chunks.size(), c.lines.size()) << text;
            for (size_t i = 0; i < c.lines.size(); ++i)
                EXPECT_THAT(text, HasSubstr("< 42 " + c.lines[i] + "\n"));
        }
    }
    const Bytes two = Concat({Reply('3', "1,2,"), Reply('4', "3,4,")});
    // SplitAtFrames returns the end offset of each piece, not its start: here the first reply's
    // length, then the total size.
    EXPECT_EQ(trace::SplitAtFrames(two.data(), two.size()),
              (std::vector<size_t>{Reply('3', "1,2,").size(), two.size()}));
}

TEST(TraceFormat, BrokenLinesAreRefusedWithTheirLineNumber)
{
    struct Case {
        const char* name;
        std::string text;
        std::string error;
    } cases[] = {
        {"unknown line start", "# header\n? 1 abc\n", "line 2: expected '#', '>'"},
        {"no time", "> abc\n", "line 1: expected the time in milliseconds"},
        {"time too large", "> 99999999999999999999 a\n", "line 1: expected the time"},
        {"no bytes", "\n< 12\n", "line 2: expected one space and the bytes"},
        {"two spaces lost the bytes", "< 12 \n", "line 1: expected one space and the bytes"},
        {"short hex escape", "< 1 ab\\x4\n", "line 1: bad escape at column 7"},
        {"unknown escape", "< 1 \\n\n", "line 1: bad escape at column 5"},
        {"escape at the end of the line", "< 1 a\\", "line 1: bad escape"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        trace::Trace parsed;
        std::string error;
        EXPECT_FALSE(trace::ParseTrace(c.text, parsed, error));
        EXPECT_THAT(error, StartsWith(c.error));
    }
    trace::Trace parsed;
    std::string error;
    // The accepted form is lenient: CRLF endings, blank lines, comment lines, several spaces
    // before the time, and lowercase hex escapes. The chunk records 3 as the source line it came
    // from.
    EXPECT_TRUE(trace::ParseTrace("# only a comment\r\n\r\n>   7 \\xa0x\r\n", parsed, error)) << error;
    ASSERT_EQ(parsed.chunks.size(), 1u);
    EXPECT_EQ(Bytes(parsed.chunks[0].bytes.begin(), parsed.chunks[0].bytes.end()), (Bytes{0xA0, 'x'}));
    EXPECT_EQ(parsed.chunks[0].line, 3);
    // A file that cannot be opened fails with the path at the front of the message.
    EXPECT_FALSE(trace::ReadTraceFile("/nonexistent/trace.txt", parsed, error));
    EXPECT_THAT(error, HasSubstr("/nonexistent/trace.txt: cannot open"));
}

class TraceRecorder : public ::testing::Test {
  protected:
    void SetUp() override
    {
        // The process id in the name keeps separate runs of the test binary from sharing one trace
        // file.
        m_path =
            (std::filesystem::temp_directory_path() / ("molvar-trace-" + std::to_string(getpid()))).string();
        ClearReceiveState();
    }
    void TearDown() override
    {
        // Stopping here covers tests whose ASSERT returned early before their own StopPortTrace,
        // so no recorder is left writing to the file that is removed next.
        StopPortTrace();
        std::remove(m_path.c_str());
    }
    trace::Trace Recorded()
    {
        trace::Trace t;
        std::string error;
        // A read or parse failure marks the test failed but still returns t, so the caller's own
        // checks then report what is missing.
        EXPECT_TRUE(trace::ReadTraceFile(m_path, t, error)) << error;
        return t;
    }
    std::string m_path;
};

TEST_F(TraceRecorder, EveryByteOfAnExchangeIsRecordedInOrder)
{
    ScriptedPort port;
    std::string error;
    ASSERT_TRUE(StartPortTrace(m_path, "test", "probe --port X", error)) << error;
    // Bytes before the port is open belong to no session.
    TestLink().WritePort("early", 5);
    // OpenPort returns 1 on success and 0 on failure, as the failed-open test shows.
    ASSERT_EQ(TestLink().OpenPort("/dev/ttyUSB0", 4800), 1);
    const Bytes reply = Reply('0', "312,GPS 12,");
    port.Add(reply);
    ASSERT_EQ(SendFrame(TestLink(), nullptr, 0, '0'), 0);
    FrameBuffer b;
    ASSERT_GT(ReadReply(TestLink(), b, '0'), 0);
    TestLink().ClosePort();
    // A second close must not write a second "closed" comment; the count at the end checks this.
    TestLink().ClosePort();
    StopPortTrace();

    const std::string text = ReadText(m_path);
    EXPECT_THAT(text, HasSubstr("# program: test 2.0\n"));
    EXPECT_THAT(text, HasSubstr("# command: probe --port X\n"));
    EXPECT_THAT(text, HasSubstr("# port: /dev/ttyUSB0\n# speed: 4800\n"));
    EXPECT_EQ(text.find("early"), std::string::npos);
    trace::Trace t = Recorded();
    ASSERT_FALSE(t.chunks.empty());
    // The request goes out before the reply is read, so the first recorded chunk must be toward
    // the handset.
    EXPECT_EQ(t.chunks[0].direction, Direction::ToHandset);
    EXPECT_EQ(Stream(t, Direction::ToHandset), Request('0', ""));
    EXPECT_EQ(Stream(t, Direction::FromHandset), reply);
    int closed = 0;
    for (const trace::Comment& c : t.comments)
        closed += c.text.rfind(" closed: ", 0) == 0;
    EXPECT_EQ(closed, 1) << "a second close closes nothing";
}

TEST_F(TraceRecorder, AFailedOpenIsNotedAndTheFileIsWrittenAtEveryClose)
{
    std::string error;
    ASSERT_TRUE(StartPortTrace(m_path, "test", "", error)) << error;
    EXPECT_EQ(TestLink().OpenPort("/nonexistent/tty", 38400), 0);
    {
        ScriptedPort port;
        ASSERT_EQ(TestLink().OpenPort("COM3", 38400), 1);
        TestLink().WritePort("abc", 3);
        TestLink().ClosePort();
    }
    // Without StopPortTrace: what a crash after the close would leave.
    const std::string text = ReadText(m_path);
    EXPECT_THAT(text, HasSubstr("# cannot open port /nonexistent/tty at 38400 bit/s\n"));
    EXPECT_THAT(text, HasSubstr("abc\n"));
    EXPECT_THAT(text, HasSubstr("# closed: "));
    // A failed start also ends the trace started at the top of this test, so no trace is active
    // afterwards.
    EXPECT_FALSE(StartPortTrace("/nonexistent/dir/trace.txt", "test", "", error));
    EXPECT_THAT(error, HasSubstr("/nonexistent/dir/trace.txt: cannot create the trace"));
    EXPECT_FALSE(PortTraceActive());
}

TEST_F(TraceRecorder, ATraceStoppedWithItsPortOpenStillEndsTheSession)
{
    ScriptedPort port;
    std::string error;
    ASSERT_TRUE(StartPortTrace(m_path, "test", "", error)) << error;
    ASSERT_EQ(TestLink().OpenPort("COM1", 38400), 1);
    TracePortNote("a note");
    TestLink().WritePort("abc", 3);
    // The program ends with the port open: the system closes it, the trace says the session is over.
    StopPortTrace();
    const std::string text = ReadText(m_path);
    EXPECT_THAT(text, HasSubstr("# a note\n"));
    // The bytes must be followed directly by "# closed: N ms" as the final line; StopPortTrace
    // writes it itself, because the port was never closed.
    EXPECT_THAT(text, ::testing::MatchesRegex("(.|\n)*abc\n# closed: [0-9]+ ms\n"));
    EXPECT_TRUE(PortTraceError().empty()) << PortTraceError();
    TestLink().ClosePort();
    // A close after the stop must leave the file byte for byte the same.
    EXPECT_EQ(ReadText(m_path), text) << "nothing is written once the trace has stopped";
}

TEST_F(TraceRecorder, ATraceThatCannotBeWrittenIsReported)
{
    // A full disk at the start: the header cannot be written.
    std::string error;
    EXPECT_FALSE(StartPortTrace("/dev/full", "test", "", error));
    // The message is the path, then the action, then the system's error text; /dev/full makes
    // every write fail with ENOSPC.
    EXPECT_EQ(error, "/dev/full: cannot write the trace: No space left on device");
    EXPECT_FALSE(PortTraceActive());

    // A disk that fills later: the header fits, the session does not. The file size limit stands in
    // for the full disk (the signal it would raise is ignored, so the write fails with EFBIG).
    ASSERT_TRUE(StartPortTrace(m_path, "test", "", error)) << error;
    EXPECT_TRUE(PortTraceError().empty());
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    // Ignoring SIGXFSZ turns a write past the size limit into an EFBIG error instead of ending the
    // process; the old handler is kept so it can be restored.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    // The limit leaves 100 bytes beyond the header, so the 500 bytes written below cannot fit.
    small.rlim_cur = static_cast<rlim_t>(std::filesystem::file_size(m_path) + 100);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    {
        ScriptedPort port;
        ASSERT_EQ(TestLink().OpenPort("COM1", 38400), 1);
        const std::string bytes(500, 'x');
        TestLink().WritePort(bytes.data(), static_cast<int>(bytes.size()));
        TestLink().ClosePort();
    }
    StopPortTrace();
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    // The write error outlives StopPortTrace and is reported afterwards through PortTraceError.
    EXPECT_EQ(PortTraceError(), m_path + ": cannot write the trace: File too large");
}

// A trace with what scrubbing must change: an uploaded waypoint, a track point write, a waypoint stream
// frame cut over two reads, a route and a track header, a spoiled and a masked checksum.
std::string PrivateTrace(Bytes& spoiled, Bytes& masked)
{
    const Bytes waypoint = Reply('E', "Dom,55.750000,37.600000,150.5,3,159E0A2D,1,");
    spoiled = Reply('E', "Dacha,56.123456,38.654321,0.0,0,00000000,2,");
    // Bytes size-4 and size-3 hold the checksum's high and low bytes, as the reading loop in the
    // test below takes them, so this flips the checksum's lowest bit and makes the frame wrong.
    spoiled[spoiled.size() - 3] ^= 1;
    // 'F' fields big enough for the byte sum to pass 0x8000, sent with bit 15 cleared.
    std::string many = "1,1,-33.500000,151.250000,1.5,00000000,";
    // 140 bytes of 0xFF add 140 × 255 = 35700 to the sum, past 0x8000 = 32768 without any other
    // field.
    masked = Reply('F', many + std::string(140, '\xFF'));
    unsigned sum = 0;
    for (size_t i = 4; i < masked.size() - 4; ++i)
        sum += masked[i];
    EXPECT_GE(sum, 0x8000u);
    // Clearing the top bit of the high checksum byte stores sum & 0x7FFF instead of the full sum.
    masked[masked.size() - 4] &= 0x7F;
    // The waypoint reply is cut after 20 bytes into two reads, with a comment between them, so
    // scrubbing has to rejoin the frame before it can rewrite it.
    const Bytes half1(waypoint.begin(), waypoint.begin() + 20), half2(waypoint.begin() + 20, waypoint.end());
    std::string text = "# a trace\n";
    auto line = [&](char dir, int ms, const Bytes& b) {
        text += trace::FormatChunk(dir == '>' ? Direction::ToHandset : Direction::FromHandset, ms, b.data(),
                                   b.size());
    };
    line('>', 0, Request('<', "0,Dom,55.750000,37.600000,150.5,3,00000000,"));
    line('<', 3, Reply('<', "1,"));
    line('>', 5, Request('A', "1,1,55.750000,37.600000,1.5,-0.500000,-179.900000,0.0,"));
    line('>', 6, Request('@', "Walk,00000000,00000000,0.0,2,0.0,"));
    line('<', 7, Reply('6', "Home run,2,7,"));
    line('<', 8, Reply('7', "Walk,0,0,0.0,2,0.0,1,"));
    line('>', 9, Request('E', "1,"));
    line('<', 10, half1);
    text += "# a comment between the halves\n";
    line('<', 11, half2);
    line('<', 12, spoiled);
    line('<', 13, masked);
    line('<', 14, Reply('3', "2,498,"));
    return text;
}

TEST(TraceScrub, PlacesAndNamesAreGoneAndFramesStillCheck)
{
    Bytes spoiledIn, maskedIn;
    trace::Trace in;
    std::string error;
    ASSERT_TRUE(trace::ParseTrace(PrivateTrace(spoiledIn, maskedIn), in, error)) << error;
    ScrubResult result;
    std::string text;
    // The offset {1.25, -2.5} is added to latitude and longitude. For example, 55.75 becomes 57.0,
    // and -179.9 - 2.5 = -182.4 wraps to 177.6; the spoiled waypoint's 56.123456 becomes
    // 57.373456, and the masked point's -33.5, 151.25 becomes -32.25, 148.75.
    ASSERT_TRUE(ScrubTrace(in, {1.25, -2.5}, result, text, error)) << error;
    trace::Trace out;
    ASSERT_TRUE(trace::ParseTrace(text, out, error)) << error << "\n" << text;
    const Bytes pc = Stream(out, Direction::ToHandset);
    const Bytes handset = Stream(out, Direction::FromHandset);

    // Neither direction may keep any original name or any original coordinate text.
    for (const char* gone : {"Dom", "Dacha", "Home run", "Walk", "55.75", "37.6", "56.12", "38.65", "-33.5",
                             "151.25", "-0.5", "179.9"}) {
        SCOPED_TRACE(gone);
        EXPECT_FALSE(Contains(pc, gone));
        EXPECT_FALSE(Contains(handset, gone));
    }
    struct Expected {
        const char* what;
        const Bytes& stream;
        std::string text;
    } expected[] = {
        {"uploaded waypoint", pc, "0,Waypoint 1,57.000000,35.100000,150.5,3,00000000,"},
        {"track points, longitude wrapped", pc, "1,1,57.000000,35.100000,1.5,0.750000,177.600000,0.0,"},
        {"track created", pc, "Track 1,00000000"},
        {"route header", handset, "Route 1,2,7,"},
        {"track header: the same name, the same placeholder", handset, "Track 1,0,0,"},
        {"waypoint stream: the same name again", handset, "Waypoint 1,57.000000,35.100000,150.5"},
        {"second waypoint", handset, "Waypoint 2,57.373456,36.154321,"},
        {"track point stream", handset, "1,1,-32.250000,148.750000,1.5,"},
        {"counts untouched", handset, "2,498,"},
    };
    for (const Expected& e : expected) {
        SCOPED_TRACE(e.what);
        EXPECT_TRUE(Contains(e.stream, e.text)) << text;
    }
    // Six names are counted, one per occurrence: Dom when uploaded, Walk when created, Home run,
    // Walk in the track header, Dom in the waypoint stream, and Dacha.
    EXPECT_EQ(result.namesReplaced, 6);
    EXPECT_THAT(text, HasSubstr("# scrubbed: "));
    EXPECT_THAT(text, HasSubstr("# a comment between the halves\n"));

    // Every frame checks as before: right ones right, the spoiled one wrong, the masked one masked.
    int good = 0, spoiled = 0, masked = 0;
    for (const Bytes* stream : {&pc, &handset}) {
        // The total frame length is the big-endian length at bytes 2 and 3 plus 8. For the version
        // request, length 0x0002 gives 10 bytes, and its checksum is 0xB6 + 0x30 = 0x00E6. The pos
        // + 8 bound stops the walk before any tail shorter than an empty frame.
        for (size_t pos = 0; pos + 8 <= stream->size();) {
            const uint8_t* f = stream->data() + pos;
            ASSERT_EQ(f[0], 0xA0);
            const int length = ((f[2] << 8) | f[3]) + 8;
            unsigned sum = 0;
            for (int i = 4; i < length - 4; ++i)
                sum += f[i];
            const unsigned stored = unsigned(f[length - 4]) << 8 | f[length - 3];
            // Requests are compared directly with the 15-bit sum. Replies go through CheckFrame
            // first; a reply that fails it but matches sum & 0x7FFF is the masked one, and
            // anything else is the spoiled one.
            if (f[4] == REQUEST_MESSAGE)
                good += stored == (sum & 0x7FFF);
            else if (CheckFrame(f, length))
                ++good;
            else if (stored == (sum & 0x7FFF))
                ++masked;
            else
                ++spoiled;
            pos += static_cast<size_t>(length);
        }
    }
    // That is 4 requests toward the handset plus 5 intact replies: '<', '6', '7', the rejoined
    // waypoint, and '3'.
    EXPECT_EQ(good, 4 + 5);
    EXPECT_EQ(spoiled, 1);
    EXPECT_EQ(masked, 1);
}

} // namespace
