// Strict UTF-8 decoding rejects exactly what a plain reference validator rejects, at the same
// byte, whatever the blocks the bytes arrive in; accepted text comes out with every CR LF, lone
// CR and lone LF written in the chosen form: LF with no CR left, or CR LF with no CR or LF alone.
//
// Input: a byte that sets the largest block and, with its high bit, the CR LF form; then the
// document's bytes.
#include "fuzz_support.h"
#include "rewrite_engine.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace pradelix;
    fuzz::InputReader input(data, size);
    const std::uint8_t seed = input.byte();
    const std::string_view bytes = input.rest();

    const LineBreak form = seed & 0x80 ? LineBreak::CrLf : LineBreak::Lf;
    const auto reader = [form](ByteSink& sink) {
        return Utf8LineReader(sink, form);
    };
    const fuzz::Captured whole = fuzz::feed_and_capture(bytes, nullptr, reader);
    fuzz::BlockSizes sizes(seed, seed % 16);
    const fuzz::Captured blocks = fuzz::feed_and_capture(bytes, &sizes, reader);

    const std::optional<std::size_t> invalidAt = testing::reference_invalid_at(bytes);
    FUZZ_CHECK(whole.ok == !invalidAt.has_value());
    FUZZ_CHECK(blocks.ok == whole.ok);
    if (invalidAt) {
        FUZZ_CHECK(whole.errorOffset == *invalidAt);
        FUZZ_CHECK(blocks.errorOffset == *invalidAt);
    } else {
        const std::string unified = testing::reference_unify(bytes);
        if (form == LineBreak::Lf) {
            FUZZ_CHECK(whole.bytes == unified);
            FUZZ_CHECK(whole.bytes.find('\r') == std::string::npos);
        } else {
            FUZZ_CHECK(whole.bytes == testing::replace_all(unified, "\n", "\r\n"));
            FUZZ_CHECK(testing::replace_all(whole.bytes, "\r\n", "").find_first_of("\r\n") ==
                       std::string::npos);
        }
        FUZZ_CHECK(blocks.bytes == whole.bytes);
    }
    return 0;
}
