// Text and address checks shared by the platform functions that take
// outside text (links, HTTP addresses, dialog texts).
#pragma once

#include <string>
#include <string_view>

namespace Tavrin::Platform::Detail {

// True when the bytes are well-formed UTF-8 (no overlong forms, no
// surrogates, nothing above U+10FFFF).
bool IsValidUtf8(std::string_view text);

// Parses an absolute web address. Answers the normalised address, or an
// empty string when the text is not valid UTF-8, contains blanks or control
// characters, does not parse, has no host, or its scheme is not one of
// https (always) and http (when allowHttp).
std::string NormalizeWebUrl(std::string_view text, bool allowHttp);

} // namespace Tavrin::Platform::Detail
