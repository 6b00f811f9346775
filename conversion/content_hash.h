// A fingerprint of a file's content, taken while it is read, so that the file can be checked
// for changes that leave its size and times as they were: a write through a shared mapping, or
// one on a file system that keeps times to the second (FAT, exFAT, HFS+).
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

namespace pradelix {

class ContentHash {
public:
    ContentHash();
    ContentHash(ContentHash&&) noexcept;
    ContentHash& operator=(ContentHash&&) noexcept;
    ~ContentHash();

    void feed(std::string_view bytes);

    // How many bytes were fed, and their 64-bit XXH3 hash.
    std::uint64_t bytes() const { return bytes_; }
    std::uint64_t value() const;

private:
    struct State;
    std::unique_ptr<State> state_;
    std::uint64_t bytes_ = 0;
};

} // namespace pradelix
