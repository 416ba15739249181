// File-name services: the extension of a path and the left part of a string.
#include <gtest/gtest.h>

#include "os/path_text.h"

struct ExtensionCase {
    const char* path;
    const char* extension;
};

class Extension : public testing::TestWithParam<ExtensionCase> {};

// The extension is whatever follows the last dot of the last component, where both '/' and '\\'
// end a component; the result is empty when there is no dot there or nothing after it.
TEST_P(Extension, IsTakenFromTheLastComponentOnly) {
    EXPECT_EQ(PathExtension(GetParam().path), GetParam().extension) << GetParam().path;
}

// A leading dot still counts (.jpg gives jpg), and a double quote ends the extension, so
// teller.jp"g yields jp.
INSTANTIATE_TEST_SUITE_P(Paths, Extension,
                         testing::Values(ExtensionCase{"/home/a/teller.jpg", "jpg"},
                                         ExtensionCase{"teller.JPEG", "JPEG"},
                                         ExtensionCase{"teller.jpg.bak", "bak"},
                                         ExtensionCase{"teller.tar.gz", "gz"},
                                         ExtensionCase{"/home/bil.der/teller", ""},
                                         ExtensionCase{"C:\\Bil.der\\teller", ""},
                                         ExtensionCase{"teller.", ""},
                                         ExtensionCase{"teller", ""},
                                         ExtensionCase{"", ""},
                                         ExtensionCase{".jpg", "jpg"},
                                         ExtensionCase{"teller.jp\"g", "jp"},
                                         ExtensionCase{"a/b.c/d.e\\f", ""}));

// LeftPart clamps the count to the string: zero or a negative count gives an empty string, and a
// count past the end gives the whole string.
TEST(LeftPart, CountsBelowZeroAndPastTheEnd) {
    EXPECT_EQ(LeftPart("teller.png", 6), "teller");
    EXPECT_EQ(LeftPart("teller.png", 0), "");
    EXPECT_EQ(LeftPart("teller.png", -4), "");
    EXPECT_EQ(LeftPart("abc", 10), "abc");
}
