// Streaming a document through the engine in blocks of any size, down to single bytes, gives
// exactly the bytes of rewriting the whole text at once: decoded, unified, rewritten, and
// written with the host's line breaks.
//
// Input: a byte choosing the rule, a byte that sets the largest block, the movie name and the
// movie path as fields, then the document's bytes.
#include "fuzz_support.h"
#include "rewrite_engine.h"

namespace {

struct Converted {
    bool ok;
    std::uint64_t errorOffset;
    std::string bytes;
};

Converted convert(std::string_view document, pradelix::HostFamily host,
                  const pradelix::PlaceholderRule& rule, std::string_view name,
                  std::string_view path, pradelix::fuzz::BlockSizes* sizes) {
    Converted result{true, 0, {}};
    pradelix::StringSink sink(result.bytes);
    pradelix::DocumentRewriter rewriter(host, rule, name, path, sink);
    result.ok = pradelix::fuzz::feed_in_blocks(rewriter, document, sizes);
    result.errorOffset = rewriter.error_offset();
    return result;
}

} // namespace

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
    const Converted streamed = convert(document, host, rule, name, path, &sizes);
    const Converted whole = convert(document, host, rule, name, path, nullptr);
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
