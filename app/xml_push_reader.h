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

// Counts the attributes of each start tag in the raw bytes before the parser sees them: libxml2 checks a
// tag's attributes against each other, so one tag with a million of them costs minutes. A bound, not a
// parser: it knows text, tags, quoted values, comments, CDATA, processing instructions and declarations,
// and reads UTF-16 and UCS-4 by their code units. Fed in pieces as they come.
class XmlTagBound {
  public:
    static constexpr int kMaxAttributes = 256;

    // False when a start tag has gone past the bound; before then tells how many of these bytes come
    // before that tag's '<' (all of them when it began in an earlier piece: 0).
    bool Scan(const char* data, size_t size, size_t& before);
    // The line of the refused tag's '<' (the first is 1).
    uint64_t TagLine() const { return m_tagLine; }

  private:
    enum class State : uint8_t {
        Text,
        Open,
        Bang,
        BangDash,
        Comment,
        CData,
        Pi,
        Decl,
        EndTag,
        StartTag,
        Quote
    };
    bool Unit(uint32_t c, uint64_t at);
    void Decide();

    State m_state = State::Text;
    int m_width = 0; // bytes a code unit: 0 until the first four bytes are in
    bool m_bigEndian = false;
    unsigned char m_head[4]; // the first bytes, until the width is known
    size_t m_headSize = 0;
    uint32_t m_partial = 0; // a code unit cut by the end of a piece
    int m_partialBytes = 0;
    uint64_t m_offset = 0; // bytes scanned before this piece
    uint64_t m_line = 1;
    uint64_t m_tagLine = 1;
    uint64_t m_tagAt = 0; // offset of the current tag's '<'
    uint32_t m_quote = 0;
    int m_run = 0;   // '-', ']' or '?' just before
    int m_depth = 0; // '[' open in a declaration
    int m_count = 0;
};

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
    XmlTagBound m_tagBound;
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
