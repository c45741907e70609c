/*
 * Converts and copies text between UTF-8 and UTF-16 within a fixed capacity. decodeUtf8 reads one
 * code point at a time and turns any byte that starts no well-formed sequence into U+FFFD of
 * length one, so every walk over the input always moves forward. wholeCharacters and copyTextUtf16
 * walk the input with it and stop before the character that would overrun. copyText copies the
 * original bytes, so malformed bytes pass through unchanged, while copyTextUtf16 writes the
 * replacement instead. utf8FromUtf16 goes the other way, pairing surrogates and encoding each code
 * point with appendUtf8.
 */
#include "text.h"

#include <cstdint>

namespace mpc {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// The code point at `text[at]` and its length in bytes; a byte that starts
// no well-formed sequence is one replacement character.
char32_t decodeUtf8(std::string_view text, size_t at, size_t& length) {
    const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
    const uint8_t lead = byte(at);
    length = 1;
    if (lead < 0x80) return lead;
    size_t extra = 0;
    char32_t c = 0;
    if ((lead & 0xE0) == 0xC0) {
        extra = 1;
        c = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        extra = 2;
        c = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        extra = 3;
        c = lead & 0x07;
    } else {
        return kReplacement;
    }
    // The last continuation byte sits at at + extra, so a sequence cut off by the end of the text
    // is replaced rather than read past the end.
    if (at + extra >= text.size()) return kReplacement;
    for (size_t i = 1; i <= extra; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) return kReplacement;
        c = (c << 6) | (byte(at + i) & 0x3F);
    }
    static constexpr char32_t kSmallest[] = {0, 0x80, 0x800, 0x10000};
    // Rejects overlong forms by the smallest value each length may carry: C0 80 decodes to 0,
    // below 0x80, so it is replaced. It also rejects values past U+10FFFF and the UTF-16 surrogate
    // range.
    if (c < kSmallest[extra] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return kReplacement;
    length = extra + 1;
    return c;
}

// The well-formed prefix of a UTF-8 sequence: the length of the longest
// prefix of at most `limit` bytes that ends on a character boundary.
size_t wholeCharacters(std::string_view text, size_t limit) {
    size_t end = 0;
    while (end < text.size()) {
        size_t length = 0;
        decodeUtf8(text, end, length);
        // A malformed byte counts as one byte here, so copyText keeps it. With limit 2, "aé" stops
        // at 1, since é would end at byte 3.
        if (end + length > limit) break;
        end += length;
    }
    return end;
}

void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

}  // namespace

size_t copyText(char* destination, size_t capacity, std::string_view text) {
    if (destination == nullptr || capacity == 0) return 0;
    // One byte is kept for the NUL, so a capacity of 3 leaves room for 2 bytes of text.
    const size_t length = wholeCharacters(text, capacity - 1);
    text.copy(destination, length);
    destination[length] = '\0';
    return length;
}

size_t copyTextUtf16(char16_t* destination, size_t capacity, std::string_view text) {
    if (destination == nullptr || capacity == 0) return 0;
    size_t written = 0;
    for (size_t at = 0; at < text.size();) {
        size_t length = 0;
        const char32_t c = decodeUtf8(text, at, length);
        const size_t units = c >= 0x10000 ? 2 : 1;
        if (written + units > capacity - 1) break;
        if (units == 2) {
            // U+1F600 minus 0x10000 is 0xF600; its top ten bits give D83D and its low ten bits
            // give DE00.
            destination[written++] = static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
            destination[written++] = static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            destination[written++] = static_cast<char16_t>(c);
        }
        at += length;
    }
    destination[written] = u'\0';
    return written;
}

std::string utf8FromUtf16(const char16_t* text, size_t capacity) {
    std::string out;
    if (text == nullptr) return out;
    for (size_t i = 0; i < capacity && text[i] != u'\0'; ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < capacity && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            // The pair D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600; i then skips the
            // low half.
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = kReplacement;
        }
        appendUtf8(out, c);
    }
    return out;
}

}  // namespace mpc
