// A hardened libxml2 push parser for the XML formats molvar imports (GPX, TCX, KML).
//
// Nothing is ever loaded: no external entity, no DTD, no network. A DOCTYPE that declares anything, any
// entity declaration and any undefined entity stop the reading, so no expansion can grow and no default
// attribute value can appear out of the file's header. A subclass receives elements and text and calls
// Fail to stop with a message naming the source and the line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct XmlAttribute {
    std::string_view local;
    bool qualified;         // has a namespace prefix
    std::string_view value; // not NUL-terminated; '&' comes as "&#38;" (see AttributeValue)
};
using XmlAttributes = std::span<const XmlAttribute>;

// What the reader refuses before the format's own reading sees it.
enum class XmlRefusal : uint8_t {
    Doctype,             // any DOCTYPE
    DoctypeDeclarations, // a DOCTYPE with an internal subset ('[')
    ElementDeclaration,
    AttributeDeclaration,
    EntityDeclaration,
    UndefinedEntity,
};

struct _xmlParserCtxt;

class XmlPushReader {
  public:
    // formatName names the format in messages ("GPX", "TCX"); a file without any element is refused
    // for lacking rootName (the subclass checks that the root is the right one).
    XmlPushReader(const std::string& source, const char* formatName, const char* rootName);
    virtual ~XmlPushReader();
    XmlPushReader(const XmlPushReader&) = delete;
    XmlPushReader& operator=(const XmlPushReader&) = delete;

    // One piece of the file; last with the final one. False once the reading has failed.
    bool Feed(const char* data, size_t size, bool last);
    // The whole text, in pieces the parser accepts.
    bool FeedAll(std::string_view bytes);
    const std::string& Error() const { return m_error; }

  protected:
    // uri is the parser's interned namespace: the same pointer for the same namespace.
    virtual void OnElementStart(std::string_view local, const char* uri, XmlAttributes attributes) = 0;
    virtual void OnElementEnd() = 0;
    virtual void OnCharacters(std::string_view text) = 0;
    // Stops the parser with "SOURCE:LINE: what" (the current line by default); the first failure wins.
    void Fail(const std::string& what, int line = 0);
    bool Failed() const { return !m_error.empty(); }
    const std::string& Source() const { return m_source; }
    const char* FormatName() const { return m_formatName; }

    // The words for a refusal (name: the entity's, for UndefinedEntity). An empty text for Doctype lets
    // a DOCTYPE without declarations through, as the default does; a format may word them its own way.
    virtual std::string RefusalMessage(XmlRefusal refusal, std::string_view name) const;

    // An unprefixed attribute's value with '&' put back; false when absent.
    static bool AttributeValue(XmlAttributes attributes, std::string_view name, std::string& value);

  private:
    struct Callbacks;
    std::string ParserMessage(int code, const char* detail, const char* message) const;

    std::string m_source;
    const char* m_formatName;
    const char* m_rootName;
    bool m_sawElement = false;
    _xmlParserCtxt* m_parser = nullptr;
    std::string m_error;
    std::vector<XmlAttribute> m_attributes;
    size_t m_bytesFed = 0;
};

// Keeps an element's text up to a bound: leading blanks left out, and whether non-blank text went past
// the bound (then the value is not to be trusted as a number or a time).
class BoundedText {
  public:
    explicit BoundedText(size_t limit = 1024) : m_limit(limit) {}
    void Clear()
    {
        m_text.clear();
        m_cut = false;
    }
    void Append(std::string_view text);
    const std::string& Text() const { return m_text; }
    bool Cut() const { return m_cut; }

  private:
    size_t m_limit;
    std::string m_text;
    bool m_cut = false;
};
