// Bounded copies into a host's text buffers: never past the capacity, never
// half a character, always terminated.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/text.h"

namespace {

struct CopyCase {
    const char* text;
    size_t capacity;
    const char* expected;
};

TEST(Text, CopiesCutOnACharacterBoundaryAndTerminate) {
    const CopyCase cases[] = {
        {"Feedback", 9, "Feedback"},
        {"Feedback", 8, "Feedbac"},
        {"Feedback", 1, ""},
        {"", 4, ""},
        {"30 \xC2\xB5s", 6, "30 \xC2\xB5"},  // µ is two bytes: fits exactly
        {"30 \xC2\xB5s", 5, "30 "},          // ... or not at all
        {"\xE2\x99\xAA note", 3, ""},        // three-byte ♪ in two bytes: dropped
        {"\xF0\x9F\x8E\xB8!", 5, "\xF0\x9F\x8E\xB8"},
        {"a\xFF"
         "b",
         4,
         "a\xFF"
         "b"},  // a stray byte counts as one character
    };
    for (const CopyCase& c : cases) {
        std::vector<char> buffer(c.capacity + 4, '#');
        const size_t written = mpc::copyText(buffer.data(), c.capacity, c.text);
        EXPECT_STREQ(buffer.data(), c.expected) << c.text << " into " << c.capacity;
        EXPECT_EQ(written, std::string(c.expected).size());
        for (size_t i = c.capacity; i < buffer.size(); ++i)
            EXPECT_EQ(buffer[i], '#') << "wrote past the capacity of " << c.capacity;
    }
}

TEST(Text, ACapacityOfZeroWritesNothing) {
    char byte = '#';
    EXPECT_EQ(mpc::copyText(&byte, 0, "x"), 0u);
    EXPECT_EQ(byte, '#');
    char16_t unit = u'#';
    EXPECT_EQ(mpc::copyTextUtf16(&unit, 0, "x"), 0u);
    EXPECT_EQ(unit, u'#');
    EXPECT_EQ(mpc::copyText(nullptr, 8, "x"), 0u);
}

TEST(Text, Utf16CopiesKeepSurrogatePairsWholeAndRoundTrip) {
    struct Case {
        const char* text;
        size_t capacity;
        std::u16string expected;
    };
    const Case cases[] = {
        {"Stages", 7, u"Stages"},
        {"Stages", 4, u"Sta"},
        {"1/16 \xE2\x99\xA9", 8, u"1/16 \u2669"},
        {"\xF0\x9F\x8E\xB8x", 3, u"\U0001F3B8"},
        {"\xF0\x9F\x8E\xB8x", 2, u""},  // the pair does not fit beside the NUL
        {"a\xC3", 4, u"a\uFFFD"},       // a sequence cut short
    };
    for (const Case& c : cases) {
        std::vector<char16_t> buffer(c.capacity + 2, u'#');
        mpc::copyTextUtf16(buffer.data(), c.capacity, c.text);
        EXPECT_EQ(std::u16string(buffer.data()), c.expected) << c.text;
        EXPECT_EQ(buffer[c.capacity], u'#');
    }
    const char16_t wide[] = u"Mix \U0001F3B8 \u00B5s";
    EXPECT_EQ(mpc::utf8FromUtf16(wide, 64), "Mix \xF0\x9F\x8E\xB8 \xC2\xB5s");
    const char16_t lone[] = {u'a', 0xD800, u'b', 0};
    EXPECT_EQ(mpc::utf8FromUtf16(lone, 4),
              "a\xEF\xBF\xBD"
              "b");
    EXPECT_EQ(mpc::utf8FromUtf16(wide, 3), "Mix");  // capacity bounds the read
}

}  // namespace
