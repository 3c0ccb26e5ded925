// Which bytes of a record name pass into JSON as they are.
#include <gtest/gtest.h>

#include <string>

#include "core/utf8.h"

namespace {

TEST(Utf8, LengthOfTheCharacterAtTheStart)
{
    struct Case {
        const char* what;
        std::string bytes;
        std::size_t length;
    };
    // Only a well-formed sequence gives its byte count; overlong forms, surrogates, values above
    // U+10FFFF, cut sequences and invalid lead bytes all give 0.
    const Case cases[] = {
        {"ASCII", "A", 1},
        {"two bytes (e acute)", "\xC3\xA9", 2},
        {"three bytes (euro sign)", "\xE2\x82\xAC", 3},
        {"four bytes (U+1F600)", "\xF0\x9F\x98\x80", 4},
        {"highest code point", "\xF4\x8F\xBF\xBF", 4},
        {"Latin-1 e acute alone", "\xE9", 0},
        {"stray continuation byte", "\x80", 0},
        {"cut sequence", "\xE2\x82", 0},
        {"cut by a letter", "\xE2\x82" "A", 0},
        {"overlong slash", "\xC0\xAF", 0},
        {"overlong three bytes", "\xE0\x80\xAF", 0},
        {"surrogate", "\xED\xA0\x80", 0},
        {"above U+10FFFF", "\xF4\x90\x80\x80", 0},
        {"invalid lead byte", "\xFF", 0},
    };
    // Each case is read at offset 0, so the length is that of the first character alone.
    for (const Case& c : cases)
        EXPECT_EQ(utf8_char_length(c.bytes, 0), c.length) << c.what;
}

} // namespace
