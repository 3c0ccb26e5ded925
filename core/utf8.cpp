/*
 * Validates one UTF-8 character from its lead byte: the lead fixes the length and the allowed
 * range of the second byte, later bytes must be plain continuation bytes, and any mismatch gives
 * 0.
 */
#include "core/utf8.h"

std::size_t utf8_char_length(const std::string& s, std::size_t pos)
{
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[pos + k]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80)
        return 1;
    std::size_t len;
    unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        len = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        len = 3;
        if (lead == 0xE0) lo = 0xA0;  // no overlong form
        if (lead == 0xED) hi = 0x9F;  // no surrogate
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        len = 4;
        if (lead == 0xF0) lo = 0x90;  // no overlong form
        if (lead == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
    } else {
        // Bytes 0x80 to 0xC1 (continuation bytes and overlong two-byte leads) and 0xF5 upward end
        // here.
        return 0;
    }
    // Checked before any byte past the lead is read, so a sequence cut off at the string's end
    // gives 0.
    if (pos + len > s.size())
        return 0;
    if (byte(1) < lo || byte(1) > hi)
        return 0;
    for (std::size_t k = 2; k < len; ++k)
        if (byte(k) < 0x80 || byte(k) > 0xBF)
            return 0;
    return len;
}
