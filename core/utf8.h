#ifndef ZELVRA_CORE_UTF8_H
#define ZELVRA_CORE_UTF8_H

#include <cstddef>
#include <string>

// Length in bytes of the well-formed UTF-8 character that starts at s[pos]
// (1 to 4), or 0 when the bytes there are not one: a stray continuation
// byte, a cut or overlong sequence, a surrogate or a code point above
// U+10FFFF. JSON text must be valid UTF-8, and a record name may hold any byte.
std::size_t utf8_char_length(const std::string& s, std::size_t pos);

#endif
