// An XML file's text built in a string, for the writers of GPX and KML: markup as it is, text escaped,
// numbers and times in the forms those files use.
#pragma once

#include "app/gpx_fields.h"

#include <cstdint>
#include <string>
#include <string_view>

class XmlText {
  public:
    explicit XmlText(std::string& out) : m_out(out) {}

    XmlText& Raw(std::string_view text)
    {
        m_out.append(text);
        return *this;
    }
    // Character data and attribute values alike; bytes XML 1.0 cannot carry become '?'.
    XmlText& Escaped(std::string_view utf8);
    // Character data only: as Escaped, but a '"' stays as it is.
    XmlText& Content(std::string_view utf8);
    // The shortest text that reads back as exactly the value.
    XmlText& Exact(double value);
    XmlText& Exact(float value);
    XmlText& Int(int64_t value);
    // "YYYY-MM-DDThh:mm:ssZ"
    XmlText& Time(const gpx::DateTime& d);
    // Two lower-case hex digits a byte.
    XmlText& Hex(std::string_view bytes);
    // For the helpers that append to a string of their own accord.
    std::string& Out() { return m_out; }

  private:
    std::string& m_out;
};
