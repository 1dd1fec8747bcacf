/*
 * Appends XML text to a string the caller owns: markup as given, text with '&', '<', '>' (and '"'
 * when asked) escaped, and numbers, times and hex in fixed forms. Each method appends to the
 * shared m_out and returns the builder, so calls chain.
 */
#include "app/xml_text.h"

#include <charconv>
#include <cstdio>

namespace {

// plain marks where the current run of unchanged bytes begins; each special byte flushes that run,
// then its replacement. For "a<b": "a", then "&lt;", then "b" at the end.
void AppendEscaped(std::string& out, std::string_view text, bool quote)
{
    // Runs of plain bytes go in whole.
    size_t plain = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        std::string_view replacement;
        switch (text[i]) {
        case '&':
            replacement = "&amp;";
            break;
        case '<':
            replacement = "&lt;";
            break;
        case '>':
            replacement = "&gt;";
            break;
        case '"':
            if (!quote)
                continue;
            replacement = "&quot;";
            break;
        default:
            // Every byte below 0x20, tab and newline included, becomes '?'; bytes from 0x80 up
            // pass unchanged.
            if (static_cast<unsigned char>(text[i]) >= 0x20)
                continue;
            replacement = "?";
        }
        out.append(text.substr(plain, i - plain)).append(replacement);
        plain = i + 1;
    }
    // The bytes after the last replaced one, or the whole text when none was replaced.
    out.append(text.substr(plain));
}

} // namespace

XmlText& XmlText::Escaped(std::string_view utf8)
{
    AppendEscaped(m_out, utf8, true);
    return *this;
}

XmlText& XmlText::Content(std::string_view utf8)
{
    AppendEscaped(m_out, utf8, false);
    return *this;
}

XmlText& XmlText::Exact(double value)
{
    char text[gpx::kNumberTextMax];
    m_out.append(text, gpx::WriteExactDouble(text, value));
    return *this;
}

XmlText& XmlText::Exact(float value)
{
    char text[gpx::kNumberTextMax];
    m_out.append(text, gpx::WriteExactFloat(text, value));
    return *this;
}

XmlText& XmlText::Int(int64_t value)
{
    char text[24];
    // 24 bytes hold the longest int64, "-9223372036854775808" (20 characters); to_chars' ptr ends
    // the written digits.
    m_out.append(text, std::to_chars(text, text + sizeof text, value).ptr);
    return *this;
}

XmlText& XmlText::Time(const gpx::DateTime& d)
{
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", d.year, d.month, d.day, d.hour,
                  d.minute, d.second);
    m_out.append(text);
    return *this;
}

XmlText& XmlText::Hex(std::string_view bytes)
{
    static const char kHex[] = "0123456789abcdef";
    for (unsigned char b : bytes) {
        // High nibble first, so byte 0xA5 gives "a5".
        m_out += kHex[b >> 4];
        m_out += kHex[b & 0xF];
    }
    return *this;
}
