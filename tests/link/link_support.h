// Helpers of the link tests: a scripted port, frame builders and a decimal-comma locale.
#pragma once

#include "link/exchange.h"
#include "link/frame_codec.h"
#include "link/serial_link.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace linktest {

using Bytes = std::vector<uint8_t>;

// The link the link tests drive; a ScriptedPort installs itself on it.
inline SerialLink& TestLink()
{
    static SerialLink* const link = new SerialLink; // never destroyed, like the port trace it feeds
    return *link;
}

// The line as a script: byte runs and pauses. A read takes bytes until it has its count or meets a pause
// or the end of the script; a read that stops short has waited out one read time-out, which is counted
// instead of waited. A read of what is available takes the rest of one run.
class ScriptedPort : public PortInterface {
  public:
    ScriptedPort() { TestLink().SetInterface(this); }
    ~ScriptedPort() override { TestLink().SetInterface(nullptr); }

    void Add(const Bytes& bytes) { m_script.push_back({false, bytes}); }
    void Pause() { m_script.push_back({true, {}}); }
    void SetClosed(bool closed) { m_closed = closed; }

    int Open(const char*, int) override { return 1; }
    int Write(const void* data, int count) override
    {
        if (m_closed)
            return -1;
        const uint8_t* p = static_cast<const uint8_t*>(data);
        written.insert(written.end(), p, p + count);
        ++writes;
        return 1;
    }
    int Read(void* dest, int count) override
    {
        if (m_closed)
            return -1;
        ++reads;
        uint8_t* out = static_cast<uint8_t*>(dest);
        int got = 0;
        while (got < count) {
            if (m_script.empty() || m_script.front().pause) {
                if (!m_script.empty())
                    m_script.pop_front();
                ++timeouts;
                break;
            }
            Bytes& run = m_script.front().bytes;
            size_t n = std::min<size_t>(run.size(), static_cast<size_t>(count - got));
            std::copy(run.begin(), run.begin() + static_cast<long>(n), out + got);
            run.erase(run.begin(), run.begin() + static_cast<long>(n));
            got += static_cast<int>(n);
            bytesRead += static_cast<long>(n);
            if (run.empty())
                m_script.pop_front();
        }
        return got;
    }
    // Each run added is one arrival: the read takes what is left of the current run at once. A pause, or
    // the end of the script, is a read time-out of silence.
    int ReadAvailable(void* dest, int count) override
    {
        if (m_closed)
            return -1;
        ++reads;
        if (m_script.empty() || m_script.front().pause) {
            if (!m_script.empty())
                m_script.pop_front();
            ++timeouts;
            return 0;
        }
        Bytes& run = m_script.front().bytes;
        size_t n = std::min<size_t>(run.size(), static_cast<size_t>(count));
        std::copy(run.begin(), run.begin() + static_cast<long>(n), static_cast<uint8_t*>(dest));
        run.erase(run.begin(), run.begin() + static_cast<long>(n));
        bytesRead += static_cast<long>(n);
        if (run.empty())
            m_script.pop_front();
        return static_cast<int>(n);
    }
    void Close() override {}

    Bytes written;
    int writes = 0;
    int reads = 0;
    int timeouts = 0;
    long bytesRead = 0;

  private:
    struct Piece {
        bool pause;
        Bytes bytes;
    };
    std::deque<Piece> m_script;
    bool m_closed = false;
};

inline Bytes ToBytes(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

inline Bytes Concat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

// A frame around any payload; the checksum is the 16-bit sum unless given.
inline Bytes Frame(const Bytes& payload, int checksum = -1)
{
    unsigned sum = 0;
    for (uint8_t b : payload)
        sum += b;
    if (checksum < 0)
        checksum = static_cast<int>(sum & 0xFFFF);
    Bytes f = {0xA0, 0xA2, static_cast<uint8_t>(payload.size() >> 8), static_cast<uint8_t>(payload.size())};
    f.insert(f.end(), payload.begin(), payload.end());
    f.push_back(static_cast<uint8_t>(checksum >> 8));
    f.push_back(static_cast<uint8_t>(checksum));
    f.push_back(0xB0);
    f.push_back(0xB3);
    return f;
}

// A handset reply: B5, the command, the status, then the field text.
inline Bytes Reply(char command, const std::string& fields, char status = '0')
{
    Bytes payload = {0xB5, static_cast<uint8_t>(command), static_cast<uint8_t>(status)};
    payload.insert(payload.end(), fields.begin(), fields.end());
    return Frame(payload);
}

// A request frame as it must look on the wire (15-bit checksum).
inline Bytes Request(char command, const std::string& fields)
{
    Bytes payload = {0xB6, static_cast<uint8_t>(command)};
    payload.insert(payload.end(), fields.begin(), fields.end());
    unsigned sum = 0;
    for (uint8_t b : payload)
        sum += b;
    return Frame(payload, static_cast<int>(sum & 0x7FFF));
}

inline std::string Hex(const Bytes& bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    for (uint8_t b : bytes) {
        if (!s.empty())
            s += ' ';
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

inline std::string Hex(const unsigned char* p, int n)
{
    return Hex(Bytes(p, p + n));
}

// Empties the receive state that carries over between exchanges.
inline void ClearReceiveState()
{
    TestLink().Received().count = 0;
}

// Switches the process to a locale whose decimal point is a comma, as a desktop in many countries does,
// and back at the end of the scope. Skips the test when no such locale can be made.
class CommaLocale {
  public:
    CommaLocale()
    {
        namespace fs = std::filesystem;
        m_dir = fs::temp_directory_path() / ("molvar-locale-" + std::to_string(getpid()));
        fs::create_directories(m_dir);
        const fs::path def = m_dir / "comma.def";
        std::ofstream(def) << "LC_CTYPE\ncopy \"POSIX\"\nEND LC_CTYPE\n"
                              "LC_NUMERIC\ndecimal_point \"<U002C>\"\nthousands_sep \"<U002E>\"\ngrouping 3\n"
                              "END LC_NUMERIC\n";
        const std::string cmd = "localedef -c -i '" + def.string() + "' -f ANSI_X3.4-1968 '" +
                                (m_dir / "comma").string() + "' >/dev/null 2>&1";
        if (std::system(cmd.c_str()) != 0 && !fs::exists(m_dir / "comma"))
            return;
        setenv("LOCPATH", m_dir.c_str(), 1);
        m_active = std::setlocale(LC_ALL, "comma") != nullptr;
    }
    ~CommaLocale()
    {
        std::setlocale(LC_ALL, "C");
        unsetenv("LOCPATH");
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
    }
    bool Active() const { return m_active; }

  private:
    std::filesystem::path m_dir;
    bool m_active = false;
};

} // namespace linktest
