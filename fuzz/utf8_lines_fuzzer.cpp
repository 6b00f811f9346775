// Strict UTF-8 decoding rejects exactly what a plain reference validator rejects, at the same
// byte, whatever the blocks the bytes arrive in; accepted text comes out with every CR LF and
// lone CR turned into LF and no CR left.
//
// Input: a byte that sets the largest block, then the document's bytes.
#include "fuzz_support.h"
#include "rewrite_engine.h"

namespace {

struct Read {
    bool ok;
    std::uint64_t errorOffset;
    std::string text;
};

Read read(std::string_view bytes, pradelix::fuzz::BlockSizes* sizes) {
    Read result{true, 0, {}};
    pradelix::StringSink sink(result.text);
    pradelix::Utf8LineReader reader(sink);
    result.ok = pradelix::fuzz::feed_in_blocks(reader, bytes, sizes);
    result.errorOffset = reader.error_offset();
    return result;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace pradelix;
    fuzz::InputReader input(data, size);
    const std::uint8_t seed = input.byte();
    const std::string_view bytes = input.rest();

    const Read whole = read(bytes, nullptr);
    fuzz::BlockSizes sizes(seed, seed % 16);
    const Read blocks = read(bytes, &sizes);

    const std::optional<std::size_t> invalidAt = testing::reference_invalid_at(bytes);
    FUZZ_CHECK(whole.ok == !invalidAt.has_value());
    FUZZ_CHECK(blocks.ok == whole.ok);
    if (invalidAt) {
        FUZZ_CHECK(whole.errorOffset == *invalidAt);
        FUZZ_CHECK(blocks.errorOffset == *invalidAt);
    } else {
        FUZZ_CHECK(whole.text == testing::reference_unify(bytes));
        FUZZ_CHECK(whole.text.find('\r') == std::string::npos);
        FUZZ_CHECK(blocks.text == whole.text);
    }
    return 0;
}
