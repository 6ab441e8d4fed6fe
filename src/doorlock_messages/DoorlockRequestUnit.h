#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>

#include "DoorlockXmlUnit.h"

namespace doorlock {

// A request lacks a child node that its operation reads.
class EMissingNodeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The request root's "type" attribute (its name in any case): entity references resolved,
// then stripped of leading and trailing blanks and control characters. Empty when missing.
// Letters keep their case; the caller compares exactly.
std::string RequestType(const TXmlNode& root);

// The value of the root's child node at a zero-based position. Throws EMissingNodeError
// when the request has no node there.
std::string ChildValue(const TXmlNode& root, std::size_t position);

}  // namespace doorlock
