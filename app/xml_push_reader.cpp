#include "app/xml_push_reader.h"

#include <libxml/parser.h>
#include <libxml/xmlerror.h>

#include <algorithm>
#include <cstring>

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
        std::vector<XmlAttribute>& list = reader.m_attributes;
        list.clear();
        // Five pointers per attribute: local name, prefix, namespace, value, end of value.
        for (int i = 0; i < attributeCount; ++i) {
            const xmlChar* const* a = attributes + 5 * i;
            const char* value = reinterpret_cast<const char*>(a[3]);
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
        const std::string refusal = reader.RefusalMessage(XmlRefusal::Doctype, {});
        if (!refusal.empty())
            return reader.Fail(refusal);
        const xmlParserCtxtPtr parser = reader.m_parser;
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
        if (!error || error->level < XML_ERR_ERROR)
            return;
        XmlPushReader& reader = Self(self);
        if (error->code == XML_ERR_UNDECLARED_ENTITY || error->code == XML_WAR_UNDECLARED_ENTITY) {
            return Refuse(self, XmlRefusal::UndefinedEntity, error->str1, error->line);
        }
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
    xmlSAXHandler sax{};
    sax.initialized = XML_SAX2_MAGIC;
    sax.startElementNs = &Callbacks::OnStart;
    sax.endElementNs = &Callbacks::OnEnd;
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
    m_parser = xmlCreatePushParserCtxt(&sax, this, nullptr, 0, m_source.c_str());
    if (m_parser)
        xmlCtxtUseOptions(m_parser, XML_PARSE_NONET | XML_PARSE_NOCDATA);
}

XmlPushReader::~XmlPushReader()
{
    if (m_parser) {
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
    m_bytesFed += size;
    if (last && m_bytesFed == 0) {
        Fail("the file is empty");
        return false;
    }
    const int status = xmlParseChunk(m_parser, data, static_cast<int>(size), last ? 1 : 0);
    if (Failed())
        return false;
    if (status != 0 || !m_parser->wellFormed) {
        Fail("the file is not well-formed XML");
        return false;
    }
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
    if (!m_error.empty())
        return;
    if (line <= 0)
        line = m_parser && m_parser->input ? m_parser->input->line : 1;
    m_error = m_source + ":" + std::to_string(line) + ": " + what;
    if (m_parser)
        xmlStopParser(m_parser);
}

std::string XmlPushReader::RefusalMessage(XmlRefusal refusal, std::string_view name) const
{
    switch (refusal) {
    case XmlRefusal::Doctype:
        return {};
    case XmlRefusal::EntityDeclaration:
        return "entity declarations are not accepted";
    case XmlRefusal::UndefinedEntity:
        return "undefined entity &" + std::string(name) + ";";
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
    if (code == XML_ERR_INTERNAL_ERROR && detail.find("Huge input lookup") != std::string_view::npos)
        return "a tag with its attributes, a comment, a CDATA section or a processing instruction runs "
               "over 10000000 bytes; a " +
               format + " file has nothing so long";
    if (code == XML_ERR_NAME_TOO_LONG)
        return "an element or attribute name runs over 50000 bytes; a " + format +
               " file has nothing so long";
    std::string message = text ? text : "the file is not well-formed XML";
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
        if (a.qualified || a.local != name)
            continue;
        value.clear();
        std::string_view rest = a.value;
        for (size_t at; (at = rest.find("&#38;")) != std::string_view::npos; rest.remove_prefix(at + 5))
            value.append(rest.substr(0, at)) += '&';
        value.append(rest);
        return true;
    }
    return false;
}

void BoundedText::Append(std::string_view text)
{
    if (m_text.empty()) {
        const size_t first = text.find_first_not_of(" \t\n\r");
        text.remove_prefix(first == std::string_view::npos ? text.size() : first);
    }
    const size_t room = m_limit - std::min(m_limit, m_text.size());
    m_text.append(text.substr(0, room));
    if (text.size() > room && text.find_first_not_of(" \t\n\r", room) != std::string_view::npos)
        m_cut = true;
}
