#include "content_hash.h"

// xxHash is used from its single header, with everything inline: nothing to link, the same on
// every system.
#define XXH_INLINE_ALL
#include <new>
#include <xxhash.h>

namespace pradelix {

struct ContentHash::State {
    XXH3_state_t xxh3;
};

ContentHash::ContentHash() : state_(std::make_unique<State>()) {
    XXH3_64bits_reset(&state_->xxh3);
}

ContentHash::ContentHash(ContentHash&&) noexcept = default;
ContentHash& ContentHash::operator=(ContentHash&&) noexcept = default;
ContentHash::~ContentHash() = default;

void ContentHash::feed(std::string_view bytes) {
    XXH3_64bits_update(&state_->xxh3, bytes.data(), bytes.size());
    bytes_ += bytes.size();
}

std::uint64_t ContentHash::value() const {
    return XXH3_64bits_digest(&state_->xxh3);
}

} // namespace pradelix
