/*
 * Tests the conversions between code page 1251 text and UTF-8. It covers a round trip over each
 * assigned byte, fixed samples, fixed-size name fields that may lack a NUL, and optional folding
 * of accented Latin letters to plain ones. A conversion into the code page returns false when any
 * character could not be kept exactly, and it still writes a '?' in that character's place.
 */
#include "store/cp1251.h"

#include <gtest/gtest.h>

namespace {

// The loop starts at 1, so the NUL byte is left out. Each other byte must go to UTF-8 and come
// back to itself, with the reverse conversion reporting success.
TEST(Cp1251, EveryAssignedByteRoundTripsThroughUtf8)
{
    for (int b = 1; b < 256; ++b) {
        if (b == 0x98) // the one byte the code page leaves unassigned
            continue;
        const std::string one(1, static_cast<char>(b));
        std::string back;
        EXPECT_TRUE(Utf8ToCp1251(Cp1251ToUtf8(one), back)) << b;
        EXPECT_EQ(back, one) << b;
    }
}

TEST(Cp1251, KnownTextsAndCharactersTheCodePageLacks)
{
    struct Case {
        const char* what;
        std::string cp1251;
        std::string utf8;
    } cases[] = {
        {"Cyrillic", "\xC4\xEE\xEC", "Дом"},
        {"Ё and ё", "\xA8\xB8", "Ёё"},
        {"euro sign", "\x88", "€"},
        {"ASCII untouched", "P1,37.6", "P1,37.6"},
        {"unassigned byte", "\x98", "\xEF\xBF\xBD"},
    };
    // The unassigned byte is not dropped: the forward conversion writes the multibyte sequence
    // given in the last case.
    for (const Case& c : cases)
        EXPECT_EQ(Cp1251ToUtf8(c.cp1251), c.utf8) << c.what;

    // The same out string is reused, and each expectation holds only the latest input. So each
    // call replaces its contents rather than appending, whether the lost character is three bytes,
    // four bytes, or a lead byte with nothing after it.
    std::string out;
    EXPECT_FALSE(Utf8ToCp1251("A中B", out)) << "a character outside the code page";
    EXPECT_EQ(out, "A?B");
    EXPECT_FALSE(Utf8ToCp1251("x\xF0\x9F\x98\x80y", out)) << "a four-byte character";
    EXPECT_EQ(out, "x?y");
    EXPECT_FALSE(Utf8ToCp1251("\xC4", out)) << "a sequence cut short";
    EXPECT_EQ(out, "?");
}

// Reading stops at the given size or at an earlier NUL. The first field ends at its fourth byte,
// the second uses all four bytes, and a size of 2 cuts the same field to two letters.
TEST(Cp1251, FieldsEndAtTheirNulOrTheirSize)
{
    const char withNul[8] = {'\xC4', '\xEE', '\xEC', '\0', 'x', 'y', 'z', 'w'};
    const char full[4] = {'\xC4', '\xEE', '\xEC', 'A'};
    EXPECT_EQ(Cp1251FieldToUtf8(withNul, sizeof withNul), "Дом");
    EXPECT_EQ(Cp1251FieldToUtf8(full, sizeof full), "ДомA");
    EXPECT_EQ(Cp1251FieldToUtf8(full, 2), "До");
}

} // namespace

TEST(Cp1251, AccentedLettersBecomePlainOnlyWhenAskedAndQuestionMarksOnlyWithoutALetter)
{
    struct Case {
        const char* utf8;
        std::string plainOut;
        bool plain, exact;
    } cases[] = {
        {"Café", "Cafe", true, true},
        {"Ñandú", "Nandu", true, true},
        {"Ångström", "Angstrom", true, true},
        {"Łódź Gdańsk", "Lodz Gdansk", true, true},
        {"Øresund", "Oresund", true, true},
        {"İstanbul ığdır", "Istanbul igdir", true, true},
        {"Đakovo Ħal", "Dakovo Hal", true, true},
        {"Straße", "Stra?e", false, false},
        {"Æble œuvre", "?ble ?uvre", false, false},
        {"5×3÷1", "5?3?1", false, false},
        {"Ÿ ž ſ", "Y z s", true, true},
        {"Дом ёж", "\xC4\xEE\xEC \xB8\xE6", false, true},
        {"東京", "??", false, false},
    };
    for (const Case& c : cases) {
        std::string out;
        bool plain = true;
        // The flag goes in as true. By the table, it comes back true only where some letter was
        // replaced by a plain one, as in Café, and false where nothing was folded, as in the
        // Cyrillic row or Straße.
        EXPECT_EQ(Utf8ToCp1251Plain(c.utf8, out, plain), c.exact) << c.utf8;
        EXPECT_EQ(out, c.plainOut) << c.utf8;
        EXPECT_EQ(plain, c.plain) << c.utf8;
        // Without being asked, the conversion keeps '?' for every one of them.
        std::string strict;
        // The strict conversion is exact only for rows that needed neither folding nor '?'.
        const bool strictExact = Utf8ToCp1251(c.utf8, strict);
        EXPECT_EQ(strictExact, !c.plain && c.exact) << c.utf8;
    }
}
