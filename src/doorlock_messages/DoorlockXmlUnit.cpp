#include "DoorlockXmlUnit.h"

#include <cstdint>
#include <optional>
#include <vector>

#include "TextCodecUnit.h"

namespace doorlock {
namespace {

// The parser reads documents with comments, processing instructions and CDATA as nodes, and
// keeps the white space of an element that holds nothing else. It resolves no entities and
// leaves line ends alone: values are taken exactly as written and resolved by ResolveEntities.
constexpr unsigned int ParseOptions =
    pugi::parse_cdata | pugi::parse_comments | pugi::parse_pi | pugi::parse_ws_pcdata_single;

// Character classes exactly as the parser has them.
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool IsStartSymbol(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u >= 0x80 || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || u == '_' || u == ':';
}
bool IsSymbol(char c) { return IsStartSymbol(c) || (c >= '0' && c <= '9') || c == '-' || c == '.'; }
char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
    }
    return true;
}

[[noreturn]] void Fail(std::string_view what, std::size_t offset) {
    throw EXmlParseError("the request is not a readable XML document: " + std::string(what) +
                         " at offset " + std::to_string(offset));
}

struct TOpenElement {
    std::size_t NameOffset;
    std::size_t NameLength;
};

// What the markup scan found: the text with close tags respelled, and every element's name
// offset and depth in document order, so the parser's tree can be checked against it.
struct TMarkupScan {
    std::string Text;
    std::vector<std::size_t> ElementOffsets;
    std::vector<std::size_t> ElementDepths;
};

// Walks the markup token by token, the way the parser does, without recursion. Every branch
// mirrors one of the parser's; where the parser gives up, so does this.
class TMarkupScanner {
public:
    explicit TMarkupScanner(std::string_view text) { Result_.Text.assign(text); }

    TMarkupScan Run() && {
        const std::string& t = Result_.Text;
        if (t.find('\0') != std::string::npos) Fail("NUL character", t.find('\0'));
        if (t.compare(0, 3, "\xEF\xBB\xBF") == 0) I_ = 3;
        while (I_ < t.size()) {
            if (t[I_] == '<') {
                ++I_;
                Tag();
            } else {
                // Text, or formatting white space: either way it runs to the next tag.
                const std::size_t next = t.find('<', I_);
                I_ = next == std::string::npos ? t.size() : next;
            }
        }
        if (!Open_.empty()) Fail("element left open", t.size());
        if (Result_.ElementOffsets.empty()) Fail("no element", t.size());
        return std::move(Result_);
    }

private:
    char At(std::size_t i) const { return i < Result_.Text.size() ? Result_.Text[i] : '\0'; }
    bool AtEnd() const { return I_ >= Result_.Text.size(); }
    void SkipSpace() {
        while (!AtEnd() && IsSpace(Result_.Text[I_])) ++I_;
    }
    // Moves past the next occurrence of the terminator, failing when there is none.
    void SkipPast(std::string_view terminator, std::string_view what) {
        const std::size_t end = Result_.Text.find(terminator, I_);
        if (end == std::string::npos) Fail(what, I_);
        I_ = end + terminator.size();
    }

    // After "<".
    void Tag() {
        const char c = At(I_);
        if (!AtEnd() && IsStartSymbol(c)) {
            OpenTag();
        } else if (c == '/') {
            CloseTag();
        } else if (c == '?') {
            ProcessingInstruction();
        } else if (c == '!') {
            Exclamation();
        } else {
            Fail("unrecognised tag", I_);
        }
    }

    void OpenTag() {
        const std::size_t nameOffset = I_;
        while (!AtEnd() && IsSymbol(Result_.Text[I_])) ++I_;
        Result_.ElementOffsets.push_back(nameOffset);
        Result_.ElementDepths.push_back(Open_.size());
        Open_.push_back({nameOffset, I_ - nameOffset});
        if (AtEnd()) Fail("start tag cut short", I_);
        const char ch = Result_.Text[I_++];
        if (ch == '>') return;
        if (ch == '/') {
            if (At(I_) != '>') Fail("bad start tag", I_);
            ++I_;
            Open_.pop_back();
            return;
        }
        if (!IsSpace(ch)) Fail("bad start tag", I_ - 1);
        Attributes();
    }

    void Attributes() {
        for (;;) {
            SkipSpace();
            if (AtEnd()) Fail("start tag cut short", I_);
            const char c = Result_.Text[I_];
            if (IsStartSymbol(c)) {
                Attribute();
            } else if (c == '/') {
                ++I_;
                if (At(I_) != '>') Fail("bad start tag", I_);
                ++I_;
                Open_.pop_back();
                return;
            } else if (c == '>') {
                ++I_;
                return;
            } else {
                Fail("bad start tag", I_);
            }
        }
    }

    void Attribute() {
        while (!AtEnd() && IsSymbol(Result_.Text[I_])) ++I_;
        if (AtEnd()) Fail("bad attribute", I_);
        char ch = Result_.Text[I_++];
        if (IsSpace(ch)) {
            SkipSpace();
            if (AtEnd()) Fail("bad attribute", I_);
            ch = Result_.Text[I_++];
        }
        if (ch != '=') Fail("bad attribute", I_);
        SkipSpace();
        const char quote = At(I_);
        if (AtEnd() || (quote != '"' && quote != '\'')) Fail("bad attribute", I_);
        ++I_;
        SkipPast(std::string_view(&quote, 1), "attribute value not closed");
        if (!AtEnd() && IsStartSymbol(Result_.Text[I_])) Fail("bad attribute", I_);
    }

    void CloseTag() {
        ++I_;
        const std::size_t nameOffset = I_;
        if (Open_.empty()) Fail("close tag without an open element", nameOffset);
        while (!AtEnd() && IsSymbol(Result_.Text[I_])) ++I_;
        const TOpenElement open = Open_.back();
        std::string& t = Result_.Text;
        const std::string_view closeName(t.data() + nameOffset, I_ - nameOffset);
        const std::string_view openName(t.data() + open.NameOffset, open.NameLength);
        if (!EqualIgnoringCase(closeName, openName)) Fail("close tag does not match", nameOffset);
        t.replace(nameOffset, open.NameLength, t, open.NameOffset, open.NameLength);
        Open_.pop_back();
        SkipSpace();
        if (At(I_) != '>' || AtEnd()) Fail("bad close tag", I_);
        ++I_;
    }

    // After "<": "<?target ...?>". An XML declaration is skipped like any other.
    void ProcessingInstruction() {
        ++I_;
        if (AtEnd() || !IsStartSymbol(Result_.Text[I_])) Fail("bad processing instruction", I_);
        const std::size_t target = I_;
        while (!AtEnd() && IsSymbol(Result_.Text[I_])) ++I_;
        if (AtEnd()) Fail("bad processing instruction", I_);
        const bool declaration = I_ - target == 3 && AsciiLower(At(target)) == 'x' &&
                                 AsciiLower(At(target + 1)) == 'm' &&
                                 AsciiLower(At(target + 2)) == 'l';
        if (declaration) {
            SkipPast("?>", "processing instruction not closed");
            return;
        }
        const char ch = Result_.Text[I_++];
        if (ch == '?') {
            if (At(I_) != '>') Fail("bad processing instruction", I_);
            ++I_;
        } else if (IsSpace(ch)) {
            SkipPast("?>", "processing instruction not closed");
        } else {
            Fail("bad processing instruction", I_ - 1);
        }
    }

    // After "<": comments, CDATA sections and the DOCTYPE.
    void Exclamation() {
        ++I_;
        const std::string_view rest = std::string_view(Result_.Text).substr(I_);
        if (rest.starts_with("--")) {
            I_ += 2;
            SkipPast("-->", "comment not closed");
        } else if (rest.starts_with("[CDATA[")) {
            I_ += 7;
            SkipPast("]]>", "CDATA section not closed");
        } else if (rest.starts_with("DOCTYPE")) {
            if (!Open_.empty()) Fail("DOCTYPE inside an element", I_);
            I_ -= 2;
            DoctypeGroup();
        } else {
            Fail("bad markup declaration", I_);
        }
    }

    // At "<!DOCTYPE": nested "<!...>" groups, quoted strings, comments, processing
    // instructions and "<![...]]>" sections, up to the ">" that closes the DOCTYPE.
    void DoctypeGroup() {
        const std::string& t = Result_.Text;
        I_ += 2;
        std::size_t depth = 0;
        while (!AtEnd()) {
            const char c = t[I_];
            if (c == '<' && At(I_ + 1) == '!' && At(I_ + 2) != '-') {
                if (At(I_ + 2) == '[') {
                    DoctypeIgnoreSection();
                } else {
                    I_ += 2;
                    ++depth;
                }
            } else if (c == '<' || c == '"' || c == '\'') {
                DoctypePrimitive();
            } else if (c == '>') {
                ++I_;
                if (depth == 0) return;
                --depth;
            } else {
                ++I_;
            }
        }
        Fail("DOCTYPE not closed", I_);
    }

    void DoctypePrimitive() {
        const std::string& t = Result_.Text;
        const char c = t[I_];
        if (c == '"' || c == '\'') {
            ++I_;
            SkipPast(std::string_view(&c, 1), "bad DOCTYPE");
        } else if (At(I_ + 1) == '?') {
            I_ += 2;
            SkipPast("?>", "bad DOCTYPE");
        } else if (At(I_ + 1) == '!' && At(I_ + 2) == '-' && At(I_ + 3) == '-') {
            I_ += 4;
            SkipPast("-->", "bad DOCTYPE");
        } else {
            Fail("bad DOCTYPE", I_);
        }
    }

    // At "<![": nested sections up to the matching "]]>".
    void DoctypeIgnoreSection() {
        const std::string& t = Result_.Text;
        I_ += 3;
        std::size_t depth = 0;
        while (!AtEnd()) {
            if (t.compare(I_, 3, "<![") == 0) {
                I_ += 3;
                ++depth;
            } else if (t.compare(I_, 3, "]]>") == 0) {
                I_ += 3;
                if (depth == 0) return;
                --depth;
            } else {
                ++I_;
            }
        }
        Fail("bad DOCTYPE", I_);
    }

    TMarkupScan Result_;
    std::vector<TOpenElement> Open_;
    std::size_t I_ = 0;
};

// Guards the close-tag respelling: the parser must have seen exactly the elements the scan
// saw, at the same places and depths. Anything else means the two read the markup
// differently, which is a fault of ours, not of the request.
void CheckTreeAgainstScan(const pugi::xml_document& document, const TMarkupScan& scan) {
    std::size_t count = 0;
    std::size_t depth = 0;
    pugi::xml_node node = document.first_child();
    while (node) {
        if (node.type() == pugi::node_element) {
            if (count >= scan.ElementOffsets.size() ||
                node.offset_debug() != static_cast<std::ptrdiff_t>(scan.ElementOffsets[count]) ||
                depth != scan.ElementDepths[count]) {
                throw std::logic_error("XML reader: parser and markup scan disagree");
            }
            ++count;
        }
        if (node.first_child()) {
            node = node.first_child();
            ++depth;
            continue;
        }
        while (node && !node.next_sibling()) {
            node = node.parent();
            if (node.type() == pugi::node_document)
                node = pugi::xml_node();
            else
                --depth;
        }
        if (node) node = node.next_sibling();
    }
    if (count != scan.ElementOffsets.size()) {
        throw std::logic_error("XML reader: parser and markup scan disagree");
    }
}

// The character a reference such as "#65" or "#x41" (between "&" and ";") names.
std::optional<std::uint32_t> CharacterReference(std::string_view body) {
    if (body.size() < 2 || body[0] != '#') return std::nullopt;
    const bool hex = body[1] == 'x';
    const std::string_view digits = body.substr(hex ? 2 : 1);
    if (digits.empty()) return std::nullopt;
    std::uint32_t value = 0;
    for (const char c : digits) {
        std::uint32_t digit;
        if (c >= '0' && c <= '9') {
            digit = static_cast<std::uint32_t>(c - '0');
        } else if (hex && c >= 'a' && c <= 'f') {
            digit = static_cast<std::uint32_t>(c - 'a' + 10);
        } else if (hex && c >= 'A' && c <= 'F') {
            digit = static_cast<std::uint32_t>(c - 'A' + 10);
        } else {
            return std::nullopt;
        }
        value = value * (hex ? 16u : 10u) + digit;
        if (value > 0x10FFFF) return std::nullopt;
    }
    if (value == 0 || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
    return value;
}

std::optional<char> PredefinedEntity(std::string_view name) {
    if (name == "amp") return '&';
    if (name == "lt") return '<';
    if (name == "gt") return '>';
    if (name == "apos") return '\'';
    if (name == "quot") return '"';
    return std::nullopt;
}

}  // namespace

std::string MatchCloseTagCase(std::string_view text) { return TMarkupScanner(text).Run().Text; }

std::string ResolveEntities(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t amp = text.find('&', i);
        if (amp == std::string_view::npos) {
            out.append(text.substr(i));
            break;
        }
        out.append(text.substr(i, amp - i));
        const std::size_t semicolon = text.find(';', amp + 1);
        if (semicolon != std::string_view::npos) {
            const std::string_view body = text.substr(amp + 1, semicolon - amp - 1);
            if (const auto c = PredefinedEntity(body)) {
                out += *c;
                i = semicolon + 1;
                continue;
            }
            if (const auto codePoint = CharacterReference(body)) {
                AppendUtf8(out, *codePoint);
                i = semicolon + 1;
                continue;
            }
        }
        out += '&';
        i = amp + 1;
    }
    return out;
}

TXmlDocument::TXmlDocument(std::string_view text) {
    const TMarkupScan scan = TMarkupScanner(text).Run();
    const pugi::xml_parse_result result = Document_.load_buffer(scan.Text.data(), scan.Text.size(),
                                                                ParseOptions, pugi::encoding_utf8);
    if (!result) {
        Fail(result.description(), static_cast<std::size_t>(result.offset));
    }
    CheckTreeAgainstScan(Document_, scan);
}

TXmlNode TXmlDocument::Root() const {
    for (pugi::xml_node node = Document_.first_child(); node; node = node.next_sibling()) {
        if (node.type() == pugi::node_element) return TXmlNode(node);
    }
    return TXmlNode();
}

std::string TXmlNode::AttributeByName(std::string_view name) const {
    if (!IsElement()) return {};
    for (pugi::xml_attribute a = Node_.first_attribute(); a; a = a.next_attribute()) {
        if (EqualIgnoringCase(a.name(), name)) return ResolveEntities(a.value());
    }
    return {};
}

TXmlNode TXmlNode::ChildAt(std::size_t position) const {
    if (!IsElement()) return TXmlNode();
    pugi::xml_node child = Node_.first_child();
    if (child.type() == pugi::node_pcdata) child = child.next_sibling();
    for (std::size_t i = 0; child && i < position; ++i) child = child.next_sibling();
    return TXmlNode(child);
}

std::size_t TXmlNode::ChildCount() const {
    if (!IsElement()) return 0;
    std::size_t count = 0;
    pugi::xml_node child = Node_.first_child();
    if (child.type() == pugi::node_pcdata) child = child.next_sibling();
    for (; child; child = child.next_sibling()) ++count;
    return count;
}

std::string TXmlNode::Value() const {
    switch (Node_.type()) {
        case pugi::node_element: {
            const pugi::xml_node first = Node_.first_child();
            return first.type() == pugi::node_pcdata ? ResolveEntities(first.value()) : "";
        }
        case pugi::node_pcdata:
            return ResolveEntities(Node_.value());
        case pugi::node_cdata:
        case pugi::node_comment:
        case pugi::node_pi:
            return Node_.value();
        default:
            return {};
    }
}

}  // namespace doorlock
