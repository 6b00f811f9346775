// Streaming a document through the engine in blocks of any size, down to single bytes, gives
// exactly the bytes of rewriting the whole text at once: decoded, unified, rewritten, and
// written with the host's line breaks.
//
// Input: a byte choosing the rule, a byte that sets the largest block, the movie name and the
// movie path as fields, then the document's bytes.
#include "fuzz_support.h"
#include "rewrite_engine.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace pradelix;
    fuzz::InputReader input(data, size);
    HostFamily host{};
    const PlaceholderRule rule = fuzz::rule_number(input.byte(), host);
    const std::uint8_t seed = input.byte();
    const std::string_view name = input.field();
    const std::string_view path = input.field();
    const std::string_view document = input.rest();

    // A seed below 32 feeds one byte at a time.
    fuzz::BlockSizes sizes(seed, seed < 32 ? 1 : seed % 97);
    const auto rewriter = [&](ByteSink& sink) {
        return DocumentRewriter(host, rule, name, path, sink);
    };
    const fuzz::Captured streamed = fuzz::feed_and_capture(document, &sizes, rewriter);
    const fuzz::Captured whole = fuzz::feed_and_capture(document, nullptr, rewriter);
    FUZZ_CHECK(streamed.ok == whole.ok);

    const std::optional<std::size_t> invalidAt = testing::reference_invalid_at(document);
    FUZZ_CHECK(whole.ok == !invalidAt.has_value());
    if (invalidAt) {
        FUZZ_CHECK(streamed.errorOffset == *invalidAt && whole.errorOffset == *invalidAt);
        return 0;
    }
    const std::string rewritten = rewrite_text(testing::reference_unify(document), rule,
                                               testing::reference_unify(name), path);
    const std::string expected = fuzz::in_host_line_breaks(rewritten, host);
    FUZZ_CHECK(whole.bytes == expected);
    FUZZ_CHECK(streamed.bytes == expected);
    return 0;
}
