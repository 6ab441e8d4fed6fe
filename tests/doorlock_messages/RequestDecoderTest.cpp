#include <gtest/gtest.h>

#include <string>

#include "RequestDecoderUnit.h"

namespace doorlock {
namespace {

using namespace std::string_literals;

TEST(RequestDecoderTest, DecodesByTheListenersRule) {
    struct {
        const char* name;
        std::string bytes;
        std::string text;
    } cases[] = {
        {"empty", "", ""},
        {"ASCII with line ends", "<R type=\"ReadCard\"/>\r\n", "<R type=\"ReadCard\"/>\r\n"},
        {"two bytes", "caf\xC3\xA9", "caf\xC3\xA9"},
        {"three bytes", "\xE5\x8F\x91\xE5\x8D\xA1", "发卡"},
        {"four bytes in the middle", "a\xF0\x9F\x98\x80<", "a\xF0\x9F\x98\x80<"},
        {"four bytes at the end", "\xF0\x90\x80\x80", "\xF0\x90\x80\x80"},
        {"byte-order mark kept", "\xEF\xBB\xBF<R/>", "\xEF\xBB\xBF<R/>"},
        {"overlong two bytes give their unit", "\xC1\x81", "A"},
        {"overlong three bytes give their unit", "\xE0\x81\x81", "A"},
        {"overlong zero gives U+0000", "a\xC0\x80z", "a\0z"s},
        {"following byte as lead reads two bytes", "\x85\x81", "\xC5\x81"},
        {"lead 0xF8 reads three bytes, low 16 bits", "\xF8\x80\x80", "\xE8\x80\x80"},
        {"four-byte lead cut short reads as three bytes", "\xF0\x9F\x98", "\xDF\x98"},
        {"lone surrogate becomes ?", "a\xED\xA0\x80z", "a?z"},
        {"lone low surrogate becomes ?", "\xED\xB8\x80", "?"},
        {"surrogate pair from two three-byte sequences", "\xED\xA0\xBD\xED\xB8\x80",
         "\xF0\x9F\x98\x80"},
        {"reversed surrogates stay apart", "\xED\xB8\x80\xED\xA0\xBD", "??"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DecodeRequestText(c.bytes), c.text);
    }
}

TEST(RequestDecoderTest, AnyMalformedSequenceEmptiesTheWholeText) {
    struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"three-byte sequence cut short", "<R type=\"ReadCard\"/>\xE5\x8F"},
        {"two-byte lead at the end", "ab\xC3"},
        {"three-byte lead followed by <", "<R>\xE5<a/></R>"},
        {"two-byte lead followed by ASCII", "\xC3Z and more"},
        {"second following byte bad", "\xE5\x8FZ"},
        {"legacy double-byte text", "<R>\xB7\xBF\xBC\xE4</R>"},
        {"overlong four bytes fall back to the rule", "\xF0\x80\x80\x80"},
        {"four bytes beyond U+10FFFF fall back to the rule", "\xF4\x90\x80\x80"},
        {"four-byte lead with a bad following byte", "\xF0\x9F<\x80"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DecodeRequestText(c.bytes), "");
    }
}

}  // namespace
}  // namespace doorlock
