// The encoded movie path holds only unreserved characters, "/" and %XX in upper case, encodes
// only what must be encoded, and decodes back to the path's bytes.
//
// Input: the path's bytes.
#include "fuzz_support.h"
#include "rewrite_engine.h"

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1; // lower case is not what the encoding writes
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace pradelix;
    const std::string_view path(reinterpret_cast<const char*>(data), size);
    const std::string quoted = quote_movie_path(path);

    std::string decoded;
    for (std::size_t i = 0; i < quoted.size(); ++i) {
        const auto c = static_cast<unsigned char>(quoted[i]);
        if (c == '%') {
            FUZZ_CHECK(i + 2 < quoted.size());
            const int high = hex_value(quoted[i + 1]);
            const int low = hex_value(quoted[i + 2]);
            FUZZ_CHECK(high >= 0 && low >= 0);
            const auto byte = static_cast<unsigned char>(high * 16 + low);
            FUZZ_CHECK(!testing::is_unreserved(byte) && byte != '/'); // nothing encoded needlessly
            decoded += static_cast<char>(byte);
            i += 2;
        } else {
            FUZZ_CHECK(testing::is_unreserved(c) || c == '/');
            decoded += static_cast<char>(c);
        }
    }
    FUZZ_CHECK(decoded == path);

    // The same text is what a Windows template receives after its prefix.
    const PlaceholderRule rule = *placeholder_rule(HostFamily::Windows, DocumentKind::Xml);
    FUZZ_CHECK(rewrite_text(rule.locationPlaceholder, rule, "", path) ==
               std::string(rule.locationPrefix) + quoted);
    return 0;
}
