// What the fuzz targets share: a way to cut one input into several values, a check that stops
// the run with a message, block sizes for feeding a stream, and the plain reference rules.
#pragma once

#include "placeholder_rules.h"
#include "reference_rules.h"
#include "rewrite_engine.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

// Unlike assert, stays on in every build: a fuzz target that stops checking finds nothing.
#define FUZZ_CHECK(condition)                                                                      \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            std::fprintf(stderr, "%s:%d: property does not hold: %s\n", __FILE__, __LINE__,        \
                         #condition);                                                              \
            std::abort();                                                                          \
        }                                                                                          \
    } while (false)

namespace pradelix::fuzz {

// Reads values off the front of a fuzz input; whatever is left at the end is the text.
class InputReader {
public:
    InputReader(const std::uint8_t* data, std::size_t size)
        : rest_(reinterpret_cast<const char*>(data), size) {}

    std::uint8_t byte() {
        if (rest_.empty()) {
            return 0;
        }
        const auto value = static_cast<std::uint8_t>(rest_.front());
        rest_.remove_prefix(1);
        return value;
    }

    // A value of up to 255 bytes, its length given by the byte before it.
    std::string_view field() {
        const std::size_t wanted = byte(); // before rest_.size(), which it changes
        const std::size_t length = std::min(wanted, rest_.size());
        const std::string_view value = rest_.substr(0, length);
        rest_.remove_prefix(length);
        return value;
    }

    std::string_view rest() const { return rest_; }

private:
    std::string_view rest_;
};

// How many rules the table has: each host with each kind of document.
inline unsigned rule_count() {
    return 2 * static_cast<unsigned>(hosts().size());
}

// Every rule of the table, in a fixed order.
inline PlaceholderRule rule_number(unsigned index, HostFamily& host) {
    const auto count = static_cast<unsigned>(hosts().size());
    host = hosts()[index % count].family;
    return *placeholder_rule(host, (index / count) % 2 ? DocumentKind::Fcpxml : DocumentKind::Xml);
}

// The host's line breaks put into text whose line breaks are LF.
inline std::string in_host_line_breaks(std::string text, HostFamily host) {
    return rules_for(host).lineBreak == LineBreak::CrLf ? testing::replace_all(text, "\n", "\r\n")
                                                        : text;
}

// Block sizes for feeding a stream: from a seed, each between 1 and maxBlock.
class BlockSizes {
public:
    BlockSizes(std::uint8_t seed, std::size_t maxBlock)
        : state_(0x9E3779B97F4A7C15ULL ^ seed), maxBlock_(maxBlock == 0 ? 1 : maxBlock) {}
    std::size_t next() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 7;
        state_ ^= state_ << 17;
        return 1 + static_cast<std::size_t>(state_ % maxBlock_);
    }

private:
    std::uint64_t state_;
    std::size_t maxBlock_;
};

// Feeds bytes to a Utf8LineReader or DocumentRewriter in blocks from sizes (all at once when
// sizes is null) and finishes it; false when the engine rejected the input.
template <typename Engine>
bool feed_in_blocks(Engine& engine, std::string_view bytes, BlockSizes* sizes) {
    bool ok = true;
    while (!bytes.empty() && ok) {
        const std::size_t n = sizes ? std::min(sizes->next(), bytes.size()) : bytes.size();
        ok = engine.feed(bytes.substr(0, n));
        bytes.remove_prefix(n);
    }
    return ok && engine.finish();
}

// What a stage of the engine made of its input: whether it took it, where it stopped if not,
// and what it wrote.
struct Captured {
    bool ok;
    std::uint64_t errorOffset;
    std::string bytes;
};

// Makes a Utf8LineReader or DocumentRewriter that writes into a string (make(sink) returns it),
// feeds it bytes as feed_in_blocks does, and captures the outcome.
template <typename Make>
Captured feed_and_capture(std::string_view bytes, BlockSizes* sizes, Make make) {
    Captured result{true, 0, {}};
    StringSink sink(result.bytes);
    auto engine = make(sink);
    result.ok = feed_in_blocks(engine, bytes, sizes);
    result.errorOffset = engine.error_offset();
    return result;
}

} // namespace pradelix::fuzz
