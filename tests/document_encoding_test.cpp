// What a template's bytes say about its encoding, and UTF-16 names turned into UTF-8 in a way
// that keeps a lone surrogate recognisable.
#include "document_encoding.h"

#include <gtest/gtest.h>
#include <optional>
#include <string>

namespace pradelix {
namespace {

// Checks the exact bytes of each conversion. A lone surrogate gets the ordinary three-byte
// pattern: 0xD800 splits into 1101, 100000 and 000000 and becomes ED A0 80. Well-formed UTF-8 has
// no such sequence, so it cannot be mistaken for a real character.
TEST(Utf8FromUtf16, EncodesPairsAndKeepsLoneSurrogatesRecognisable) {
    struct Case {
        const char* what;
        std::u16string text;
        std::string utf8;
    };
    // The expected text is split before the b because a hex escape takes in every hex digit that
    // follows it, and b is one.
    const Case cases[] = {
        {"ASCII", u"cut 1.mov", "cut 1.mov"},
        {"two and three bytes", u"\u00e9\u6620", "\xC3\xA9\xE6\x98\xA0"},
        {"a pair", u"\U0001F3AC", "\xF0\x9F\x8E\xAC"},
        {"a lone high surrogate", std::u16string{u'a', char16_t{0xD800}, u'b'},
         "a\xED\xA0\x80"
         "b"},
        {"a lone low surrogate", std::u16string{char16_t{0xDC00}}, "\xED\xB0\x80"},
        {"a high surrogate at the end", std::u16string{u'a', char16_t{0xDBFF}}, "a\xED\xAF\xBF"},
        {"two high surrogates", std::u16string{char16_t{0xD800}, char16_t{0xD800}},
         "\xED\xA0\x80\xED\xA0\x80"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(utf8_from_utf16(c.text), c.utf8) << c.what;
    }
}

TEST(DeclaredEncoding, ReadsTheXmlDeclarationOnly) {
    struct Case {
        std::string_view head;
        std::optional<std::string> encoding;
    };
    // A byte order mark, single quotes and spaces around the equals sign are accepted. An encoding
    // attribute on the root element, a declaration that is not first, a longer target such as
    // xml-stylesheet and an unquoted value give nullopt.
    const Case cases[] = {
        {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a/>", "ISO-8859-1"},
        {"\xEF\xBB\xBF<?xml version='1.0' encoding = 'utf-8' ?>", "utf-8"},
        {"<?xml version=\"1.0\"?><a encoding=\"latin1\"/>", std::nullopt},
        {"<a/><?xml version=\"1.0\" encoding=\"latin1\"?>", std::nullopt},
        {"<?xml-stylesheet encoding=\"latin1\"?>", std::nullopt},
        {"<?xml version=\"1.0\" encoding=latin1?>", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(declared_encoding(c.head), c.encoding) << c.head;
    }
    for (const char* utf8 : {"UTF-8", "utf8", "Utf_8"}) {
        EXPECT_TRUE(names_utf8(utf8)) << utf8;
    }
    // The trailing space matters: the name is compared without trimming.
    for (const char* other : {"UTF-16", "ISO-8859-1", "utf-8 ", ""}) {
        EXPECT_FALSE(names_utf8(other)) << other;
    }
}

} // namespace
} // namespace pradelix
