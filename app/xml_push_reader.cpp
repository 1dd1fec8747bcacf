/*
 * Reads an XML file in chunks with libxml2's SAX2 push parser and hands each element start (with
 * its attributes), each element end and each run of text to the reader's OnElementStart,
 * OnElementEnd and OnCharacters. Before a chunk reaches the parser, XmlTagBound scans its raw
 * bytes for a start tag with too many attributes. Any declaration inside a DOCTYPE, any entity
 * declaration and any undefined entity reference stops the read. The first failure is kept with
 * the source name and line, and it stops the parser; the callbacks test Failed() and pass nothing
 * on after it. BoundedText gathers text up to a limit and notes whether anything but whitespace
 * was cut.
 */
#include "app/xml_push_reader.h"

#include <libxml/parser.h>
#include <libxml/xmlerror.h>

#include <algorithm>
#include <cstring>

// Static functions that libxml2 calls with the reader as user data, the this given to
// xmlCreatePushParserCtxt; each one forwards to the reader.
struct XmlPushReader::Callbacks {
    static XmlPushReader& Self(void* self) { return *static_cast<XmlPushReader*>(self); }

    static void IgnoreLibraryMessage(void*, const char*, ...) {}

    static void OnStart(void* self, const xmlChar* local, const xmlChar*, const xmlChar* uri, int,
                        const xmlChar**, int attributeCount, int, const xmlChar** attributes)
    {
        XmlPushReader& reader = Self(self);
        if (reader.Failed())
            return;
        reader.m_sawElement = true;
        // The list is a member that is cleared and refilled for each start tag, so it holds only
        // the current element's attributes.
        std::vector<XmlAttribute>& list = reader.m_attributes;
        list.clear();
        // Five pointers per attribute: local name, prefix, namespace, value, end of value.
        for (int i = 0; i < attributeCount; ++i) {
            const xmlChar* const* a = attributes + 5 * i;
            const char* value = reinterpret_cast<const char*>(a[3]);
            // A non-null prefix marks the attribute as qualified, and AttributeValue skips it. The
            // value is taken up to its end pointer because libxml2 gives it without a terminating
            // NUL.
            list.push_back({reinterpret_cast<const char*>(a[0]), a[1] != nullptr,
                            std::string_view(value, static_cast<size_t>(a[4] - a[3]))});
        }
        reader.OnElementStart(reinterpret_cast<const char*>(local), reinterpret_cast<const char*>(uri), list);
    }
    static void OnEnd(void* self, const xmlChar*, const xmlChar*, const xmlChar*)
    {
        if (!Self(self).Failed())
            Self(self).OnElementEnd();
    }
    static void OnText(void* self, const xmlChar* text, int length)
    {
        if (!Self(self).Failed())
            Self(self).OnCharacters(
                std::string_view(reinterpret_cast<const char*>(text), static_cast<size_t>(length)));
    }

    static void Refuse(void* self, XmlRefusal refusal, const char* name = nullptr, int line = 0)
    {
        XmlPushReader& reader = Self(self);
        reader.Fail(reader.RefusalMessage(refusal, name ? name : ""), line);
    }
    static void OnDoctype(void* self, const xmlChar*, const xmlChar*, const xmlChar*)
    {
        XmlPushReader& reader = Self(self);
        // RefusalMessage gives an empty message for Doctype, so a DOCTYPE alone is accepted.
        const std::string refusal = reader.RefusalMessage(XmlRefusal::Doctype, {});
        if (!refusal.empty())
            return reader.Fail(refusal);
        const xmlParserCtxtPtr parser = reader.m_parser;
        // A '[' as the next unread byte means the DOCTYPE has an internal subset, and it is
        // refused before its declarations are read.
        if (parser && parser->input && parser->input->cur < parser->input->end && *parser->input->cur == '[')
            Refuse(self, XmlRefusal::DoctypeDeclarations);
    }
    static void OnElementDecl(void* self, const xmlChar*, int, xmlElementContentPtr)
    {
        Refuse(self, XmlRefusal::ElementDeclaration);
    }
    static void OnAttributeDecl(void* self, const xmlChar*, const xmlChar*, int, int, const xmlChar*,
                                xmlEnumerationPtr tree)
    {
        xmlFreeEnumeration(tree); // the handler owns it
        Refuse(self, XmlRefusal::AttributeDeclaration);
    }
    static void OnEntityDecl(void* self, const xmlChar*, int, const xmlChar*, const xmlChar*, xmlChar*)
    {
        Refuse(self, XmlRefusal::EntityDeclaration);
    }
    static void OnReference(void* self, const xmlChar* name)
    {
        Refuse(self, XmlRefusal::UndefinedEntity, reinterpret_cast<const char*>(name));
    }
    static void OnError(void* self, xmlErrorPtr error)
    {
        // Only errors and fatal errors fail the read; warnings pass silently.
        if (!error || error->level < XML_ERR_ERROR)
            return;
        XmlPushReader& reader = Self(self);
        if (error->code == XML_ERR_UNDECLARED_ENTITY || error->code == XML_WAR_UNDECLARED_ENTITY) {
            return Refuse(self, XmlRefusal::UndefinedEntity, error->str1, error->line);
        }
        // An input with no element at all gets words that name the expected format instead of the
        // parser's own message.
        if (error->code == XML_ERR_DOCUMENT_EMPTY) {
            reader.Fail(std::string("no XML element: not a ") + reader.m_formatName + " file", error->line);
            return;
        }
        reader.Fail(reader.ParserMessage(error->code, error->str1, error->message), error->line);
    }
};

XmlPushReader::XmlPushReader(const std::string& source, const char* formatName, const char* rootName)
    : m_source(source), m_formatName(formatName), m_rootName(rootName)
{
    xmlInitParser();
    // Every problem reaches OnError; the library's own lines on stderr would only repeat it.
    xmlSetGenericErrorFunc(nullptr, &Callbacks::IgnoreLibraryMessage);
    // The handler is zeroed, so every callback not set here is null. XML_SAX2_MAGIC selects the
    // namespace-aware element callbacks and serror.
    xmlSAXHandler sax{};
    sax.initialized = XML_SAX2_MAGIC;
    sax.startElementNs = &Callbacks::OnStart;
    sax.endElementNs = &Callbacks::OnEnd;
    // Text, CDATA and ignorable whitespace all reach OnText, so the reader also sees the
    // whitespace between elements.
    sax.characters = &Callbacks::OnText;
    sax.cdataBlock = &Callbacks::OnText;
    sax.ignorableWhitespace = &Callbacks::OnText;
    // No entity is ever declared in these files: refusing every declaration means no expansion can
    // grow. No handler loads an external entity or DTD, and the network is never used.
    sax.entityDecl = &Callbacks::OnEntityDecl;
    // Nor do they need a DTD: declarations inside the DOCTYPE would give attributes default values
    // (a point without coordinates placed by the file's header), so the reading stops at its '['.
    sax.internalSubset = &Callbacks::OnDoctype;
    sax.elementDecl = &Callbacks::OnElementDecl;
    sax.attributeDecl = &Callbacks::OnAttributeDecl;
    // An entity that an unread DTD might declare would lose its text without a word.
    sax.reference = &Callbacks::OnReference;
    sax.serror = &Callbacks::OnError;
    // No bytes are given here; Feed supplies all of them. m_source names the input in libxml2's
    // messages.
    m_parser = xmlCreatePushParserCtxt(&sax, this, nullptr, 0, m_source.c_str());
    // NONET keeps the parser off the network, and NOCDATA hands CDATA sections over as ordinary
    // characters. A null context is reported by Feed as out of memory.
    if (m_parser)
        xmlCtxtUseOptions(m_parser, XML_PARSE_NONET | XML_PARSE_NOCDATA);
}

XmlPushReader::~XmlPushReader()
{
    if (m_parser) {
        // A SAX parse can leave a document in myDoc, and freeing the context does not free it.
        xmlFreeDoc(m_parser->myDoc);
        xmlFreeParserCtxt(m_parser);
    }
}

bool XmlPushReader::Feed(const char* data, size_t size, bool last)
{
    if (!m_parser) {
        m_error = m_source + ": out of memory";
        return false;
    }
    if (Failed())
        return false;
    // m_bytesFed counts across calls, so only a last call after no bytes at all reports an empty
    // file.
    m_bytesFed += size;
    if (last && m_bytesFed == 0) {
        Fail("the file is empty");
        return false;
    }
    // Scan lowers before to the offset of the refused tag within this chunk, so the parser still
    // sees everything ahead of that tag.
    size_t before = size;
    if (!m_tagBound.Scan(data, size, before)) {
        // What comes before the tag is parsed first, so an earlier fault keeps its own words.
        if (before > 0)
            xmlParseChunk(m_parser, data, static_cast<int>(before), 0);
        // TagLine is clamped to INT32_MAX because Fail takes an int line.
        Fail("a start tag holds more than " + std::to_string(XmlTagBound::kMaxAttributes) +
                 " attributes; no " + m_formatName + " element needs so many",
             static_cast<int>(std::min<uint64_t>(m_tagBound.TagLine(), INT32_MAX)));
        return false;
    }
    const int status = xmlParseChunk(m_parser, data, static_cast<int>(size), last ? 1 : 0);
    // A callback may already have failed with its own words; returning here keeps them instead of
    // the generic message below.
    if (Failed())
        return false;
    // A nonzero status or a cleared wellFormed flag still fails the read even when no callback
    // reported anything.
    if (status != 0 || !m_parser->wellFormed) {
        Fail("the file is not well-formed XML");
        return false;
    }
    // Only at the last chunk is it known that no element ever started.
    if (last && !m_sawElement) {
        Fail(std::string("no <") + m_rootName + "> element");
        return false;
    }
    return true;
}

bool XmlPushReader::FeedAll(std::string_view bytes)
{
    // The parser refuses to look more than 10 MB ahead: feed large texts in pieces.
    constexpr size_t kChunk = 1 << 18;
    size_t at = 0;
    // A do-while makes an empty text still send one Feed(…, 0, true), which reports the empty
    // file. Example: 600000 bytes go as 262144, 262144 and 75712, with last set on the third call.
    do {
        const size_t n = std::min(kChunk, bytes.size() - at);
        if (!Feed(bytes.data() + at, n, at + n == bytes.size()))
            return false;
        at += n;
    } while (at < bytes.size());
    return true;
}

void XmlPushReader::Fail(const std::string& what, int line)
{
    // Only the first failure is kept; later ones are ignored.
    if (!m_error.empty())
        return;
    // A line of 0 or less means the caller has none: the parser's current line is used, or 1 when
    // there is no parser.
    if (line <= 0)
        line = m_parser && m_parser->input ? m_parser->input->line : 1;
    m_error = m_source + ":" + std::to_string(line) + ": " + what;
    // Stopping the parser makes the running xmlParseChunk return without parsing further.
    if (m_parser)
        xmlStopParser(m_parser);
}

std::string XmlPushReader::RefusalMessage(XmlRefusal refusal, std::string_view name) const
{
    switch (refusal) {
    // This empty message is what lets OnDoctype accept a DOCTYPE with no internal subset.
    case XmlRefusal::Doctype:
        return {};
    case XmlRefusal::EntityDeclaration:
        return "entity declarations are not accepted";
    case XmlRefusal::UndefinedEntity:
        return "undefined entity &" + std::string(name) + ";";
    // The refusals of declarations in the DOCTYPE's subset fall to this default.
    default:
        return std::string("the DOCTYPE declares elements, attributes or entities ([...]); a ") +
               m_formatName + " file needs none and a file with them is not read";
    }
}

// The parser's message, or plain words for the limits it names in its own terms.
std::string XmlPushReader::ParserMessage(int code, const char* str1, const char* text) const
{
    const std::string_view detail = str1 ? str1 : "";
    const std::string format = m_formatName;
    // This limit is found by the phrase in str1 because it arrives under the generic
    // internal-error code.
    if (code == XML_ERR_INTERNAL_ERROR && detail.find("Huge input lookup") != std::string_view::npos)
        return "a tag with its attributes, a comment, a CDATA section or a processing instruction runs "
               "over 10000000 bytes; a " +
               format + " file has nothing so long";
    if (code == XML_ERR_NAME_TOO_LONG)
        return "an element or attribute name runs over 50000 bytes; a " + format +
               " file has nothing so long";
    std::string message = text ? text : "the file is not well-formed XML";
    // Trailing newlines and spaces are removed first, then inner newlines become spaces, so the
    // message fits on the single line after source:line.
    while (!message.empty() && (message.back() == '\n' || message.back() == ' '))
        message.pop_back();
    std::replace(message.begin(), message.end(), '\n', ' ');
    // The option it suggests is not the user's to set.
    for (const char* hint : {" use XML_PARSE_HUGE option", ", use XML_PARSE_HUGE option"}) {
        const size_t at = message.find(hint);
        if (at != std::string::npos)
            message.erase(at, std::strlen(hint));
    }
    if (code == XML_ERR_INTERNAL_ERROR)
        message = "the XML parser stopped: " + message;
    return message;
}

bool XmlPushReader::AttributeValue(XmlAttributes attributes, std::string_view name, std::string& value)
{
    for (const XmlAttribute& a : attributes) {
        // Prefixed attributes never match, so name is looked up among unprefixed ones only; the
        // first match wins.
        if (a.qualified || a.local != name)
            continue;
        value.clear();
        std::string_view rest = a.value;
        // Each &#38; left in the raw value becomes '&', so a&#38;b gives a&b. value is cleared
        // first, so nothing from an earlier call stays in it.
        for (size_t at; (at = rest.find("&#38;")) != std::string_view::npos; rest.remove_prefix(at + 5))
            value.append(rest.substr(0, at)) += '&';
        value.append(rest);
        return true;
    }
    return false;
}

void XmlTagBound::Decide()
{
    // Works from the first bytes in m_head and sets the size of a code unit in bytes and its byte
    // order. The four-byte tests come before the two-byte BOMs because FF FE 00 00 also begins
    // with FF FE. Example: FF FE 3C 00 gives width 2, little-endian. Anything unmatched, UTF-8
    // included, is read one byte at a time.
    const unsigned char* h = m_head;
    const auto is = [&](unsigned a, unsigned b, unsigned c, unsigned d) {
        return m_headSize == 4 && h[0] == a && h[1] == b && h[2] == c && h[3] == d;
    };
    const auto starts = [&](unsigned a, unsigned b) { return m_headSize >= 2 && h[0] == a && h[1] == b; };
    // The same signs libxml2 goes by to tell the encoding.
    if (is(0, 0, 0xFE, 0xFF) || is(0, 0, 0, '<'))
        m_width = 4, m_bigEndian = true;
    else if (is(0xFF, 0xFE, 0, 0) || is('<', 0, 0, 0))
        m_width = 4, m_bigEndian = false;
    else if (starts(0xFE, 0xFF) || is(0, '<', 0, '?'))
        m_width = 2, m_bigEndian = true;
    else if (starts(0xFF, 0xFE) || is('<', 0, '?', 0))
        m_width = 2, m_bigEndian = false;
    else
        m_width = 1;
}

bool XmlTagBound::Scan(const char* data, size_t size, size_t& before)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(data);
    // start is the offset of this chunk's first byte in the whole input. m_offset is advanced at
    // once so that it is right whichever way the function returns.
    const uint64_t start = m_offset;
    m_offset += size;
    size_t i = 0;
    if (m_width == 0) {
        while (m_headSize < 4 && i < size)
            m_head[m_headSize++] = bytes[i++];
        // A call with size 0, as a final empty Feed gives, decides the width from however many
        // bytes there are.
        if (m_headSize < 4 && size > 0)
            return true; // too few bytes to tell yet; four bytes hold no tag worth a bound
        Decide();
        // The first bytes again, now that their width is known.
        const unsigned char head[4] = {m_head[0], m_head[1], m_head[2], m_head[3]};
        const size_t headSize = m_headSize;
        m_offset = 0;
        size_t ignored = 0;
        if (!Scan(reinterpret_cast<const char*>(head), headSize, ignored)) {
            before = 0;
            return false;
        }
        m_offset = start + size;
    }
    if (m_width == 1) {
        while (i < size) {
            // Text and quoted values are most of a file: skip them to their end at once.
            if (m_state == State::Text || m_state == State::Quote) {
                const unsigned char wanted =
                    m_state == State::Text ? '<' : static_cast<unsigned char>(m_quote);
                const void* found = std::memchr(bytes + i, wanted, size - i);
                const size_t end =
                    found ? static_cast<size_t>(static_cast<const unsigned char*>(found) - bytes) : size;
                // Newlines in a skipped span still count, so the tag lines stay right.
                m_line += static_cast<uint64_t>(std::count(bytes + i, bytes + end, '\n'));
                i = end;
                if (i == size)
                    break;
            }
            if (!Unit(bytes[i], start + i)) {
                // before is the tag's offset within this chunk, or 0 when the tag began in an
                // earlier chunk.
                before = m_tagAt >= start ? static_cast<size_t>(m_tagAt - start) : 0;
                return false;
            }
            ++i;
        }
        return true;
    }
    for (; i < size; ++i) {
        // The bytes of one unit may straddle chunks, and m_partial and m_partialBytes carry them
        // across calls. Example, big-endian width 2: 00 and then 3C give 0x3C, '<'.
        m_partial =
            m_bigEndian ? m_partial << 8 | bytes[i] : m_partial | uint32_t(bytes[i]) << (8 * m_partialBytes);
        if (++m_partialBytes < m_width)
            continue;
        const uint32_t unit = m_partial;
        // The offset of the unit's first byte, which may lie in an earlier chunk.
        const uint64_t at = start + i + 1 - static_cast<uint64_t>(m_width);
        m_partial = 0;
        m_partialBytes = 0;
        if (!Unit(unit, at)) {
            before = m_tagAt >= start ? static_cast<size_t>(m_tagAt - start) : 0;
            return false;
        }
    }
    return true;
}

// One code unit at byte offset at; false once a start tag goes past the bound.
bool XmlTagBound::Unit(uint32_t c, uint64_t at)
{
    if (c == '\n')
        ++m_line;
    switch (m_state) {
    case State::Text:
        if (c == '<') {
            m_state = State::Open;
            // The line and offset of this '<' are kept for the message and for Feed's split of the
            // chunk.
            m_tagLine = m_line;
            m_tagAt = at;
        }
        return true;
    case State::Open:
        if (c == '!') {
            m_state = State::Bang;
        } else if (c == '?') {
            m_state = State::Pi;
            m_run = 0;
        } else if (c == '/') {
            m_state = State::EndTag;
        } else {
            m_state = State::StartTag;
            m_count = 0;
            // The first name character is handled again in StartTag; a newline is passed as a
            // space so it is not counted twice.
            return Unit(c == '\n' ? ' ' : c, at);
        }
        return true;
    case State::Bang:
        if (c == '-') {
            m_state = State::BangDash;
        } else if (c == '[') {
            m_state = State::CData;
            m_run = 0;
        } else {
            m_state = State::Decl;
            m_quote = 0;
            m_depth = 0;
            return Unit(c == '\n' ? ' ' : c, at);
        }
        return true;
    case State::BangDash:
        // '<!-' followed by anything other than '-' is handled as a declaration.
        m_state = c == '-' ? State::Comment : State::Decl;
        m_run = 0;
        m_quote = 0;
        m_depth = 0;
        return true;
    case State::Comment:
    case State::CData:
        // A comment ends at '>' after two or more '-', and CDATA at '>' after two or more ']';
        // m_run counts the run just before.
        if (c == (m_state == State::Comment ? '-' : ']')) {
            ++m_run;
        } else {
            if (c == '>' && m_run >= 2)
                m_state = State::Text;
            m_run = 0;
        }
        return true;
    case State::Pi:
        // A processing instruction ends at '?>'; m_run holds whether the last unit was '?'.
        if (c == '>' && m_run)
            m_state = State::Text;
        m_run = c == '?';
        return true;
    case State::Decl:
        // '>' ends a declaration only outside quotes and at bracket depth 0, so a DOCTYPE's
        // internal subset is skipped whole.
        if (m_quote) {
            if (c == m_quote)
                m_quote = 0;
        } else if (c == '"' || c == '\'') {
            m_quote = c;
        } else if (c == '[') {
            ++m_depth;
        } else if (c == ']') {
            m_depth -= m_depth > 0;
        } else if (c == '>' && m_depth == 0) {
            m_state = State::Text;
        }
        return true;
    case State::EndTag:
        if (c == '>')
            m_state = State::Text;
        return true;
    case State::StartTag:
        // Quoted values are skipped in Quote, so '=' or '>' inside them counts for nothing.
        if (c == '"' || c == '\'') {
            m_quote = c;
            m_state = State::Quote;
        } else if (c == '=') {
            // Each '=' outside quotes counts as one attribute, and the tag fails as soon as the
            // count passes kMaxAttributes.
            return ++m_count <= kMaxAttributes;
        } else if (c == '>') {
            m_state = State::Text;
        }
        return true;
    case State::Quote:
        if (c == m_quote)
            m_state = State::StartTag;
        return true;
    }
    return true;
}

void BoundedText::Append(std::string_view text)
{
    // While nothing is kept yet, leading whitespace is dropped, so a piece that is all whitespace
    // leaves m_text empty and the next piece is trimmed too.
    if (m_text.empty()) {
        const size_t first = text.find_first_not_of(" \t\n\r");
        text.remove_prefix(first == std::string_view::npos ? text.size() : first);
    }
    // min keeps room at 0 instead of wrapping once m_text is full. Example: with limit 10 and 8
    // kept, a 5-character piece appends 2.
    const size_t room = m_limit - std::min(m_limit, m_text.size());
    m_text.append(text.substr(0, room));
    // m_cut is set only when something other than whitespace falls past the room, so trailing
    // whitespace beyond the limit does not count as cut.
    if (text.size() > room && text.find_first_not_of(" \t\n\r", room) != std::string_view::npos)
        m_cut = true;
}
