// The streaming engine: strict UTF-8 and line breaks in the host's form, the placeholders
// replaced across any cut of the input into blocks, in bounded pieces; and rewrite_text, the
// same rules on text in memory.
#include "case_name.h"
#include "reference_rules.h"
#include "rewrite_engine.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <optional>
#include <random>

namespace pradelix {
namespace {

using namespace std::string_view_literals;

// Feeds text to a reader in blocks of the given size; the unified text, or the error offset.
struct ReadResult {
    bool ok;
    // Filled only through the sink, so after a failure it holds whatever the reader had already
    // passed on. The tests compare it only when ok is true.
    std::string text;
    // Copied from the reader whatever the outcome. The tests give it a meaning only when ok is
    // false.
    std::uint64_t errorOffset;
};

// The block size must not be zero, or the loop would never advance on a non-empty input. An empty
// input skips the loop and goes straight to finish().
ReadResult read_in_blocks(std::string_view input, std::size_t blockSize,
                          LineBreak form = LineBreak::Lf) {
    ReadResult result{true, {}, 0};
    StringSink sink(result.text);
    Utf8LineReader reader(sink, form);
    // Stops at the first block that is refused, so a reader that has failed is never fed again.
    // substr() shortens the last block when the input is not a multiple of the block size.
    for (std::size_t pos = 0; pos < input.size() && result.ok; pos += blockSize) {
        result.ok = reader.feed(input.substr(pos, blockSize));
    }
    // A sequence cut off by the end of the input shows up only here, since until then more bytes
    // could still complete it. The && keeps finish() from being called after a failed feed.
    result.ok = result.ok && reader.finish();
    result.errorOffset = reader.error_offset();
    return result;
}

using testing::reference_invalid_at;

// The input goes in as one block, so this compares the UTF-8 rules and not the handling of cuts. A
// failed ASSERT leaves only this helper; the loops that call it go on to the next sequence.
void expect_same_verdict_as_reference(std::string_view bytes) {
    const auto expected = reference_invalid_at(bytes);
    const ReadResult got = read_in_blocks(bytes, bytes.size());
    // The reference returns an offset for malformed bytes and an empty optional for valid ones,
    // hence the negation.
    ASSERT_EQ(got.ok, !expected.has_value()) << ::testing::PrintToString(bytes);
    if (expected) {
        ASSERT_EQ(got.errorOffset, *expected) << ::testing::PrintToString(bytes);
    }
}

// The offset names the first byte of the bad sequence, not the byte where the fault becomes
// evident: "ok" followed by two bytes of a three-byte character gives 2. In the longer case 16
// digits, CR LF and tab, 16 more and a two-byte é add up to 37.
TEST(Utf8LineReader, RejectsMalformedInputAtTheRightOffset) {
    const std::pair<std::string_view, std::uint64_t> cases[] = {
        {"ab\x80", 2},               // lone continuation byte
        {"a\xC0\x80", 1},            // overlong NUL
        {"a\xC1\xBF", 1},            // overlong ASCII
        {"\xE0\x80\xAF", 0},         // overlong 3-byte form
        {"\xF0\x8F\xBF\xBF", 0},     // overlong 4-byte form
        {"xy\xED\xA0\x80", 2},       // high surrogate
        {"\xED\xBF\xBF", 0},         // low surrogate
        {"\xF4\x90\x80\x80", 0},     // above U+10FFFF
        {"\xF5\x80\x80\x80", 0},     // lead byte that can never occur
        {"\xFF", 0},                 // ditto
        {"\xC3(", 0},                // sequence cut by ASCII
        {"ok\xE6\x98", 2},           // truncated at the end
        {"\xF0\x9F\x98", 0},         // truncated 4-byte at the end
        {"\xE6\x98\xA0\xE5\x83", 3}, // valid, then truncated
        // Past the sixteen-byte steps over plain text.
        {"0123456789abcdef\r\n\t0123456789abcdef\xC3\xA9\x80", 37},
        {"0123456789abcdef0123456789abcdef\xED\xA0\x80", 32},
    };
    for (const auto& [input, offset] : cases) {
        // Size 1 cuts between all bytes of a sequence, while 2 and 7 move the cuts about. Those
        // blocks are shorter than sixteen bytes, so only the whole input as one block offers a run
        // long enough for the sixteen-byte steps.
        for (std::size_t block : {std::size_t{1}, std::size_t{2}, std::size_t{7}, input.size()}) {
            // The offset counts input bytes, so the form written must not shift it. With Lf a CR
            // LF pair shrinks to one byte in the output, yet the expected offset stays 37.
            for (const LineBreak form : {LineBreak::Lf, LineBreak::CrLf}) {
                const ReadResult got = read_in_blocks(input, block, form);
                EXPECT_FALSE(got.ok) << ::testing::PrintToString(input) << " block " << block;
                EXPECT_EQ(got.errorOffset, offset)
                    << ::testing::PrintToString(input) << " block " << block;
            }
        }
    }
}

TEST(Utf8LineReader, AgreesWithReferenceOnEveryShortSequence) {
    std::string bytes(2, '\0');
    for (int a = 0; a < 256; ++a) {
        for (int b = 0; b < 256; ++b) {
            bytes[0] = static_cast<char>(a);
            bytes[1] = static_cast<char>(b);
            expect_same_verdict_as_reference(bytes);
            // The single byte is checked as well: a lead byte that a good second byte would
            // complete must be refused when the input ends after it.
            expect_same_verdict_as_reference(std::string_view(bytes).substr(0, 1));
        }
    }
    bytes.resize(4);
    // These leads start three-byte and four-byte sequences, plus F4, the last lead whose sequences
    // can stay within U+10FFFF. All 256 second bytes are tried because the range allowed there
    // depends on the lead: E0, ED, F0 and F4 each narrow it.
    for (int a = 0xE0; a <= 0xF4; ++a) {
        for (int b = 0; b < 256; ++b) {
            // Continuation bytes run from 80 to BF, so the third byte is tried at both ends of
            // that range, just outside it at 7F and C0, and at a few other values.
            for (int c : {0x00, 0x41, 0x7F, 0x80, 0x9F, 0xA0, 0xBF, 0xC0, 0xFF}) {
                // After a three-byte character the fourth byte stands alone: E0 A0 80 0A is valid,
                // while E0 A0 80 80 must fail at offset 3. After a four-byte lead the same byte
                // has to complete the sequence, so 0A makes it fail at offset 0.
                for (int d : {0x0A, 0x80, 0xBF, 0xC0}) {
                    bytes[0] = static_cast<char>(a);
                    bytes[1] = static_cast<char>(b);
                    bytes[2] = static_cast<char>(c);
                    bytes[3] = static_cast<char>(d);
                    expect_same_verdict_as_reference(bytes);
                }
            }
        }
    }
}

TEST(Utf8LineReader, WritesLineBreaksInTheChosenFormAndKeepsEverythingElse) {
    // One input with the output expected for each form, so both forms are held to the same count
    // of breaks.
    struct Case {
        std::string_view input;
        std::string_view lf;
        std::string_view crLf;
    };
    // CR LF is one break but LF CR is two. "\r\r\n\n\r" therefore splits into CR, CR LF, LF, CR
    // and gives four breaks. The literals with an embedded NUL need the sv suffix, because a view
    // built from a plain pointer would end at the NUL.
    const Case cases[] = {
        {"a\r\nb\rc\nd", "a\nb\nc\nd", "a\r\nb\r\nc\r\nd"},
        {"\r\r\n\n\r", "\n\n\n\n", "\r\n\r\n\r\n\r\n"},
        {"\n\r", "\n\n", "\r\n\r\n"},
        {"\xEF\xBB\xBF<x>\r\n", "\xEF\xBB\xBF<x>\n", "\xEF\xBB\xBF<x>\r\n"},
        {"映像\r\n\x1A\t\0end"sv, "映像\n\x1A\t\0end"sv, "映像\r\n\x1A\t\0end"sv},
        // Long enough for the sixteen-byte steps, with breaks on either side of their edges.
        {"0123456789abcde\r\n0123456789abcd\n\t0123456789abcdef\r0123456789abcdef\r\n",
         "0123456789abcde\n0123456789abcd\n\t0123456789abcdef\n0123456789abcdef\n",
         "0123456789abcde\r\n0123456789abcd\r\n\t0123456789abcdef\r\n0123456789abcdef\r\n"},
    };
    for (const auto& [input, lf, crLf] : cases) {
        // Trying each size puts a cut inside the CR LF pairs: with size 2, "a\r\nb" arrives as
        // "a\r" and "\nb". The LF that opens the second block must not count as a new break.
        for (std::size_t block = 1; block <= input.size(); ++block) {
            for (const auto& [form, expected] :
                 {std::pair{LineBreak::Lf, lf}, {LineBreak::CrLf, crLf}}) {
                const ReadResult got = read_in_blocks(input, block, form);
                ASSERT_TRUE(got.ok) << ::testing::PrintToString(input);
                EXPECT_EQ(got.text, expected)
                    << ::testing::PrintToString(input) << " block " << block
                    << (form == LineBreak::CrLf ? " CR LF" : " LF");
            }
        }
    }
}

// The rules as plainly as they can be written: decode, unify, replace, replace, line breaks.
std::string reference_conversion(std::string_view text, HostFamily host,
                                 const PlaceholderRule& rule, std::string_view name,
                                 std::string_view path) {
    // The name goes through the same unification as the text, while the path is handed over as
    // given. Unifying first also matters for the last step: a CR left in front of an LF would come
    // out as CR CR LF once each LF is expanded.
    const std::string rewritten = testing::reference_rewrite(testing::reference_unify(text), rule,
                                                             testing::reference_unify(name), path);
    return rules_for(host).lineBreak == LineBreak::CrLf
               ? testing::replace_all(rewritten, "\n", "\r\n")
               : rewritten;
}

// The cuts are offsets into the text, in ascending order and no greater than its size; otherwise
// cut - pos would wrap round or substr() would throw. Without cuts the text goes in as one block.
// The checks are EXPECT because ASSERT cannot be used in a function that returns a value.
std::string convert_in_blocks(std::string_view text, HostFamily host, const PlaceholderRule& rule,
                              std::string_view name, std::string_view path,
                              const std::vector<std::size_t>& cuts) {
    std::string out;
    StringSink sink(out);
    DocumentRewriter rewriter(host, rule, name, path, sink);
    std::size_t pos = 0;
    for (std::size_t cut : cuts) {
        EXPECT_TRUE(rewriter.feed(text.substr(pos, cut - pos)));
        pos = cut;
    }
    // The rest after the last cut, or the whole text when there are no cuts.
    EXPECT_TRUE(rewriter.feed(text.substr(pos)));
    // Must come before the output is used: whether a text that ends in part of a placeholder holds
    // a match is settled only at its end.
    EXPECT_TRUE(rewriter.finish());
    return out;
}

// The uncut result is first pinned to a literal, then serves as the yardstick for each block size.
// The ampersand shows which encoding applies where: "&amp;" in the name, "%26" in the location.
TEST(DocumentRewriter, EveryBlockSizeGivesTheWholeTextResult) {
    const std::string text =
        "\xEF\xBB\xBF<a>QuibrelBoardMovie.mov</a>\r\n<b>file:///Users/Documents/QuibrelBoard.mov"
        "</b>\rQuibrelBoardMovie.mo\nQuibrelBoardMovie.movQuibrelBoardMovie.mov映像\r\n"
        "file:///Users/Documents/QuibrelBoard.mo file:///Users/Documents/QuibrelBoard.mov\r";
    // value() throws if there is no rule for this host and kind, which ends the test at once.
    const PlaceholderRule xml = placeholder_rule(HostFamily::Windows, DocumentKind::Xml).value();
    const std::string whole =
        convert_in_blocks(text, HostFamily::Windows, xml, "a&b.mov", "C:/m/a&b.mov", {});
    EXPECT_EQ(whole,
              "\xEF\xBB\xBF<a>a&amp;b.mov</a>\r\n<b>file://localhost/C%3A/m/a%26b.mov</b>\r\n"
              "QuibrelBoardMovie.mo\r\na&amp;b.mova&amp;b.mov映像\r\n"
              "file:///Users/Documents/QuibrelBoard.mo file://localhost/C%3A/m/a%26b.mov\r\n");
    // A block as long as the text would produce no cuts and repeat the uncut run, so the sizes
    // stop one short of it.
    for (std::size_t block = 1; block < text.size(); ++block) {
        std::vector<std::size_t> cuts;
        for (std::size_t cut = block; cut < text.size(); cut += block) {
            cuts.push_back(cut);
        }
        ASSERT_EQ(
            convert_in_blocks(text, HostFamily::Windows, xml, "a&b.mov", "C:/m/a&b.mov", cuts),
            whole)
            << "block " << block;
    }
}

// Records the largest single write: what a stage gathered before handing it on.
class LargestWriteSink final : public ByteSink {
public:
    // Measures each call by itself, not the running total, and keeps the bytes so that the content
    // can be checked too.
    void write(std::string_view bytes) override {
        largest = std::max(largest, bytes.size());
        text.append(bytes);
    }
    std::size_t largest = 0;
    std::string text;
};

TEST(DocumentRewriter, HandsOnBoundedPiecesHoweverLongTheName) {
    // Back-to-back placeholders in one block and a name of ampersands, each written as "&amp;":
    // the expansion of the block is far larger than what any stage may hold.
    struct Case {
        const char* what;
        std::size_t nameLength;
        // Serves twice: no single write may be larger, and the whole output must exceed four times
        // this size for the case to prove anything.
        std::size_t bound;
    };
    // Each ampersand becomes five bytes, so 4,000 of them make 20,000, well within the first
    // bound, and several names can be gathered. The second bound, 5 * 32,767 = 163,835, is exactly
    // one escaped name, which leaves no room to join anything to it.
    const Case cases[] = {
        {"short names are gathered into pieces of bounded size", 4'000, 256 * 1024},
        {"a name too long to gather goes on by itself", 32'767, 5 * 32'767},
    };
    const PlaceholderRule rule = placeholder_rule(HostFamily::Windows, DocumentKind::Xml).value();
    std::string text;
    for (int k = 0; k < 120; ++k) {
        // Every tenth placeholder is a location: 12 of the 120, leaving 108 names. With the
        // shorter name those alone expand to 2,160,000 bytes, against the 1,048,576 that four
        // times the bound requires.
        text += k % 10 == 9 ? rule.locationPlaceholder : rule.namePlaceholder;
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name(c.nameLength, '&');
        LargestWriteSink sink;
        DocumentRewriter rewriter(HostFamily::Windows, rule, name, "C:/m/a.mov", sink);
        ASSERT_TRUE(rewriter.feed(text));
        ASSERT_TRUE(rewriter.finish());
        EXPECT_LE(sink.largest, c.bound);
        EXPECT_GT(sink.text.size(), 4 * c.bound); // the fixture does expand past the bound
        // Bounded writes are worth nothing if a piece is lost or misplaced, so the joined text is
        // compared as well.
        EXPECT_EQ(sink.text,
                  reference_conversion(text, HostFamily::Windows, rule, name, "C:/m/a.mov"));
    }
}

TEST(DocumentRewriter, RandomDocumentsAndCutsMatchTheReference) {
    // Documents built from pieces that stress the boundaries: placeholder fragments, line-break
    // pairs and multibyte characters.
    const std::string_view pieces[] = {"QuibrelBoardMovie.mov",
                                       "QuibrelBoard.mov",
                                       "QuibrelBoard",
                                       "Movie.mov",
                                       "file:///Users/Documents",
                                       "file:///Users/Documents/QuibrelBoard.mov",
                                       "file://",
                                       "/Users",
                                       "\r",
                                       "\n",
                                       "\r\n",
                                       "映",
                                       "\xF0\x9F\x8E\xAC",
                                       "é",
                                       "Q",
                                       "f",
                                       "<x>",
                                       " "};
    // A fixed seed makes a failure repeatable. The standard defines the numbers this generator
    // yields, and plain remainders are used because the results of the library's distributions may
    // differ between implementations. Adding a piece or a draw changes the documents that follow.
    std::mt19937 random(20261215);
    for (int round = 0; round < 400; ++round) {
        std::string text;
        // From 0 to 39 pieces, so an empty document can occur too.
        const int count = static_cast<int>(random() % 40);
        for (int k = 0; k < count; ++k) {
            text += pieces[random() % std::size(pieces)];
        }
        std::vector<std::size_t> cuts;
        // The first cut is at 0, so a non-empty document starts with an empty block. The others
        // are 1 to 9 bytes long, shorter than the 16 bytes of "QuibrelBoard.mov", and may split a
        // multibyte character.
        for (std::size_t pos = 0; pos < text.size(); pos += 1 + random() % 9) {
            cuts.push_back(pos);
        }
        const HostFamily host = hosts()[static_cast<std::size_t>(round) % hosts().size()].family;
        // The kind changes every second round, so it does not move in step with a host that
        // alternates: with two hosts, four rounds cover the four combinations.
        const auto kind = round % 4 < 2 ? DocumentKind::Xml : DocumentKind::Fcpxml;
        const PlaceholderRule rule = placeholder_rule(host, kind).value();
        // Both names look like placeholders. The long one, used every third round, brings a
        // location into the text that the second step must replace; the short one is itself the
        // Fcpxml name placeholder and must not be searched again.
        const std::string name =
            round % 3 ? "QuibrelBoard.mov" : "file:///Users/Documents/QuibrelBoard.mov";
        const std::string path = "/Users/me/映 像.mov";
        ASSERT_EQ(convert_in_blocks(text, host, rule, name, path, cuts),
                  reference_conversion(text, host, rule, name, path))
            << ::testing::PrintToString(text);
    }
}

// The base comes first in the initializer, which is why each case opens with its name in braces of
// its own. The views point at string literals and so stay valid for the whole run.
struct RewriteCase : testing::NamedCase {
    HostFamily host;
    DocumentKind kind;
    // Four views in a row: swapping two of them in a case still compiles, so keep to this order.
    std::string_view text, movieName, moviefilepath, expected;
};

class RewriteText : public testing::NamedCases<RewriteCase> {};

// The host only selects the rule here. Unlike DocumentRewriter, rewrite_text leaves line breaks as
// they are, so CR LF survives under a Darwin rule.
TEST_P(RewriteText, GivesExpectedText) {
    const RewriteCase& c = GetParam();
    EXPECT_EQ(rewrite_text(c.text, placeholder_rule(c.host, c.kind).value(), c.movieName,
                           c.moviefilepath),
              c.expected);
}

constexpr auto Darwin = HostFamily::Darwin;
constexpr auto Windows = HostFamily::Windows;
constexpr auto Xml = DocumentKind::Xml;
constexpr auto Fcpxml = DocumentKind::Fcpxml;

INSTANTIATE_TEST_SUITE_P(
    Cases, RewriteText,
    ::testing::Values(
        RewriteCase{{"NoPlaceholderUnchanged"},
                    Darwin,
                    Xml,
                    "<a>QuibrelBoard file:///Users</a>\r\n",
                    "x.mov",
                    "/x.mov",
                    "<a>QuibrelBoard file:///Users</a>\r\n"},
        RewriteCase{{"EmptyText"}, Windows, Fcpxml, "", "x.mov", "/x.mov", ""},
        RewriteCase{{"DarwinXmlExample"},
                    Darwin,
                    Xml,
                    "<name>QuibrelBoardMovie.mov</name>"
                    "<pathurl>file:///Users/Documents/QuibrelBoard.mov</pathurl>",
                    "cut 1.mov",
                    "/Users/me/Shots/cut 1.mov",
                    "<name>cut 1.mov</name><pathurl>/Users/me/Shots/cut%201.mov</pathurl>"},
        RewriteCase{{"WindowsXmlIsFileUrl"},
                    Windows,
                    Xml,
                    "QuibrelBoardMovie.mov|file:///Users/Documents/QuibrelBoard.mov",
                    "My Movie.mov",
                    "C:/Users/me/My Movie.mov",
                    "My Movie.mov|file://localhost/C%3A/Users/me/My%20Movie.mov"},
        RewriteCase{{"EveryOccurrence"},
                    Darwin,
                    Xml,
                    "QuibrelBoardMovie.movQuibrelBoardMovie.mov "
                    "file:///Users/Documents/QuibrelBoard.mov QuibrelBoardMovie.mov",
                    "a.mov",
                    "/m/a.mov",
                    "a.mova.mov /m/a.mov a.mov"},
        RewriteCase{{"EmptyMovieDarwin"},
                    Darwin,
                    Xml,
                    "[QuibrelBoardMovie.mov][file:///Users/Documents/QuibrelBoard.mov]",
                    "",
                    "",
                    "[][]"},
        RewriteCase{{"EmptyMovieWindows"},
                    Windows,
                    Xml,
                    "[QuibrelBoardMovie.mov][file:///Users/Documents/QuibrelBoard.mov]",
                    "",
                    "",
                    "[][file://localhost/]"},
        RewriteCase{{"NameHoldingLocationIsReplacedInSecondStep"},
                    Darwin,
                    Xml,
                    "QuibrelBoardMovie.mov",
                    "file:///Users/Documents/QuibrelBoard.mov",
                    "/m/x y.mov",
                    "/m/x%20y.mov"},
        RewriteCase{{"InsertedNameIsNotSearchedAgain"},
                    Darwin,
                    Xml,
                    "QuibrelBoardMovie.mov",
                    "QuibrelBoardMovie.mov",
                    "/m/a.mov",
                    "QuibrelBoardMovie.mov"},
        RewriteCase{{"FcpxmlFullLocationGetsLocationSlashName"},
                    Windows,
                    Fcpxml,
                    "src=\"file:///Users/Documents/QuibrelBoard.mov\"",
                    "a b.mov",
                    "D:/c/a b.mov",
                    "src=\"file://localhost/D%3A/c/a%20b.mov/a b.mov\""},
        RewriteCase{{"FcpxmlFolderLocationAlone"},
                    Darwin,
                    Fcpxml,
                    "<asset name=\"QuibrelBoard.mov\" src=\"file:///Users/Documents\"/>",
                    "b.mov",
                    "/v/b.mov",
                    "<asset name=\"b.mov\" src=\"/v/b.mov\"/>"},
        RewriteCase{{"NameIsXmlEscaped"},
                    Darwin,
                    Xml,
                    "<n>QuibrelBoardMovie.mov</n>",
                    "Tom & Jerry's <1>.mov",
                    "/m/Tom & Jerry.mov",
                    "<n>Tom &amp; Jerry&apos;s &lt;1&gt;.mov</n>"},
        RewriteCase{{"PartialPlaceholdersStay"},
                    Darwin,
                    Xml,
                    "QuibrelBoardMovie.mo file:///Users/Documents/QuibrelBoard.mo",
                    "a.mov",
                    "/a.mov",
                    "QuibrelBoardMovie.mo file:///Users/Documents/QuibrelBoard.mo"},
        RewriteCase{{"OverlappingCandidatesLeftmostWins"},
                    Darwin,
                    Xml,
                    "QuibrelBoardMovieQuibrelBoardMovie.mov.mov",
                    "a",
                    "/a",
                    "QuibrelBoardMoviea.mov"},
        RewriteCase{{"LineBreaksAndNonAsciiUntouched"},
                    Darwin,
                    Fcpxml,
                    "\r\n映像QuibrelBoard.mov\r",
                    "é.mov",
                    "/é.mov",
                    "\r\n映像é.mov\r"}),
    testing::CaseName());

} // namespace
} // namespace pradelix
