// Strict UTF-8 decoding rejects exactly what a plain reference validator rejects, at the same
// byte, whatever the blocks the bytes arrive in; accepted text comes out with every CR LF, lone
// CR and lone LF written in the chosen form: LF with no CR left, or CR LF with no CR or LF alone.
//
// Input: a byte that sets the largest block and, with its high bit, the CR LF form; then the
// document's bytes.
#include "fuzz_support.h"
#include "rewrite_engine.h"

namespace {

struct Read {
    bool ok;
    std::uint64_t errorOffset;
    std::string text;
};

Read read(std::string_view bytes, pradelix::LineBreak form, pradelix::fuzz::BlockSizes* sizes) {
    Read result{true, 0, {}};
    pradelix::StringSink sink(result.text);
    pradelix::Utf8LineReader reader(sink, form);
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

    const LineBreak form = seed & 0x80 ? LineBreak::CrLf : LineBreak::Lf;
    const Read whole = read(bytes, form, nullptr);
    fuzz::BlockSizes sizes(seed, seed % 16);
    const Read blocks = read(bytes, form, &sizes);

    const std::optional<std::size_t> invalidAt = testing::reference_invalid_at(bytes);
    FUZZ_CHECK(whole.ok == !invalidAt.has_value());
    FUZZ_CHECK(blocks.ok == whole.ok);
    if (invalidAt) {
        FUZZ_CHECK(whole.errorOffset == *invalidAt);
        FUZZ_CHECK(blocks.errorOffset == *invalidAt);
    } else {
        const std::string unified = testing::reference_unify(bytes);
        if (form == LineBreak::Lf) {
            FUZZ_CHECK(whole.text == unified);
            FUZZ_CHECK(whole.text.find('\r') == std::string::npos);
        } else {
            FUZZ_CHECK(whole.text == testing::replace_all(unified, "\n", "\r\n"));
            FUZZ_CHECK(testing::replace_all(whole.text, "\r\n", "").find_first_of("\r\n") ==
                       std::string::npos);
        }
        FUZZ_CHECK(blocks.text == whole.text);
    }
    return 0;
}
