#pragma once

#include <cstddef>
#include <pugixml.hpp>
#include <stdexcept>
#include <string>
#include <string_view>

namespace doorlock {

// A request text that is not a document we can read: no element at all, an element still
// open at the end, a close tag that does not match, or any other malformed markup.
class EXmlParseError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One node of a parsed request: an element, a comment, a CDATA section, a processing
// instruction or a run of text. A light handle, valid while its document lives; a default or
// missing node is null (false).
class TXmlNode {
public:
    TXmlNode() = default;

    explicit operator bool() const { return !Node_.empty(); }
    bool IsElement() const { return Node_.type() == pugi::node_element; }

    // The value of the element's attribute whose name matches without regard to case, with
    // entity references resolved; empty when there is none (or this is no element).
    std::string AttributeByName(std::string_view name) const;

    // The child node at a zero-based position, or a null node beyond the last. Counted are
    // elements, comments, CDATA sections, processing instructions and text runs that hold more
    // than white space; a text run before every other child is the element's own text (its
    // value) and is not counted. White space between children is formatting, not a node.
    TXmlNode ChildAt(std::size_t position) const;
    std::size_t ChildCount() const;

    // The node's text. An element: the text before its first inner node, exactly as written
    // (white space included, entity references resolved), so the whole text of an element that
    // holds only text, and empty for an empty element. A text run: its text, entities
    // resolved. A comment, CDATA section or processing instruction: its content as written.
    std::string Value() const;

private:
    friend class TXmlDocument;
    explicit TXmlNode(pugi::xml_node node) : Node_(node) {}

    pugi::xml_node Node_;
};

// A parsed request document.
//
// Close tags are matched to their open tags without regard to (ASCII) case. Comments, CDATA
// sections and processing instructions are read as nodes; a DOCTYPE is skipped, its entity
// declarations are never expanded and nothing it names is ever fetched. Only the five
// predefined entities and character references are resolved, and only in text and attribute
// values. A text holding a NUL character does not parse.
class TXmlDocument {
public:
    // Throws EXmlParseError when the text does not parse.
    explicit TXmlDocument(std::string_view text);

    TXmlDocument(const TXmlDocument&) = delete;
    TXmlDocument& operator=(const TXmlDocument&) = delete;

    // The first element at the top level; a second one is ignored.
    TXmlNode Root() const;

private:
    pugi::xml_document Document_;
};

// The text with every close tag's name respelled as its open tag's name where the two differ
// in case only, so that a parser comparing names with case accepts it. Reads the markup
// (comments, CDATA, processing instructions, DOCTYPE, quoted attribute values) as the parser
// does; throws EXmlParseError where the markup is malformed.
std::string MatchCloseTagCase(std::string_view text);

// Replaces "&amp;", "&lt;", "&gt;", "&apos;", "&quot;" and character references ("&#65;",
// "&#x41;") by their characters (UTF-8). References to no character (0, surrogates, beyond
// U+10FFFF), unknown entities and a lone "&" stay as written.
std::string ResolveEntities(std::string_view text);

}  // namespace doorlock
