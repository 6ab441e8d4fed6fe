#pragma once

#include <string>
#include <string_view>

namespace doorlock {

// Turns the bytes of a request (everything before its NUL) into the request text.
//
// Sequences of one to three bytes are read the way the front desks have always been served:
// a byte below 0x80 stands for itself; a lead byte of 0x80 or more with bit 0x20 set starts
// three bytes, any other lead byte two; every following byte must lie in 0x80-0xBF, and the
// character is the low 16 bits of the assembled bits (so overlong forms are taken at face
// value). A sequence cut short by the end or broken by a byte outside 0x80-0xBF makes the
// WHOLE text empty - not an error: the empty text then fails as a document without an
// element. A leading byte-order mark is kept as U+FEFF.
//
// Beyond that, a well-formed four-byte sequence (lead 0xF0-0xF4, three following bytes,
// U+10000..U+10FFFF) is accepted as the one character it encodes.
//
// The result is UTF-8. The 16-bit units are joined as UTF-16: a high and a low surrogate in a
// row form one character; a surrogate standing alone becomes "?".
std::string DecodeRequestText(std::string_view bytes);

}  // namespace doorlock
