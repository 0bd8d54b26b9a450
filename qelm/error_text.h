#pragma once

#include <string>

namespace orvane::qelm {

// The text after the first ']' of an arm's error message (the arm's own tag
// cut off, the blank after it kept), or the whole text when it has no ']'.
// The pair puts its own tag in front of what is left.
std::string _ExtractExceptMsg(const std::string& msg);

}  // namespace orvane::qelm
