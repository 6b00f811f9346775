/*
 * Builds the inputs and the expected result for conversion tests: the picker values, a large
 * template, and the text that the rewrite engine makes of a template in memory, to compare with a
 * converted file.
 */
#include "sample_templates.h"

#include "rewrite_engine.h"
#include "test_files.h"

#include <gtest/gtest.h>

namespace pradelix::testing {

SelectionValues values_for(const std::filesystem::path& document) {
    return {.file1 = "cut 1.mov",
            .file2 = to_utf8(document.filename()),
            .file3 = "/Users/me/cut 1.mov",
            .file4 = to_utf8(document)};
}

std::string large_template() {
    std::string text;
    // 3 << 19 is 1,572,864 bytes. The running id makes each line different, so a lost or repeated
    // block shows up.
    for (int line = 0; text.size() < (3u << 19); ++line) {
        text += "<clip id=\"" + std::to_string(line) +
                "\"><name>QuibrelBoardMovie.mov</name>"
                "<pathurl>file:///Users/Documents/QuibrelBoard.mov</pathurl></clip>\n";
    }
    return text;
}

std::string converted_in_memory(std::string_view text, HostFamily host,
                                const SelectionValues& values) {
    std::string out;
    StringSink sink(out);
    // value() throws if the host has no rule for .xml.
    DocumentRewriter rewriter(host, placeholder_rule(host, DocumentKind::Xml).value(), values.file1,
                              values.file3, sink);
    EXPECT_TRUE(rewriter.feed(text));
    EXPECT_TRUE(rewriter.finish());
    return out;
}

} // namespace pradelix::testing
