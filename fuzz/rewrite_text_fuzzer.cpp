// rewrite_text under each rule of the table gives what the two replacements give when written
// out plainly, and a text without either placeholder comes back as it was.
//
// Input: the movie name and the movie path as fields, then the text.
#include "fuzz_support.h"
#include "rewrite_engine.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace pradelix;
    fuzz::InputReader input(data, size);
    const std::string_view name = input.field();
    const std::string_view path = input.field();
    const std::string_view text = input.rest();

    for (unsigned index = 0; index < fuzz::rule_count(); ++index) {
        HostFamily host{};
        const PlaceholderRule rule = fuzz::rule_number(index, host);
        const std::string result = rewrite_text(text, rule, name, path);
        FUZZ_CHECK(result == testing::reference_rewrite(text, rule, name, path));
        if (text.find(rule.namePlaceholder) == std::string_view::npos &&
            text.find(rule.locationPlaceholder) == std::string_view::npos) {
            FUZZ_CHECK(result == text);
        }
    }
    return 0;
}
