// The end of the rewriting pipeline: a sink that writes to a file on a second thread.
#pragma once

#include "platform.h"
#include "rewrite_engine.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace pradelix {

// Hands the rewritten text to a second thread that writes it out, so that reading and
// rewriting the next blocks goes on while the system copies and stores the previous ones.
// Memory stays at a few fixed buffers: a writer that falls behind makes write() wait. A
// document expected to be small is written on the rewriting thread from one small buffer,
// since a thread and the buffers would cost it more than they save.
class FileSink final : public ByteSink {
public:
    FileSink(platform::File& file, std::uint64_t expectedSize);
    FileSink(const FileSink&) = delete;
    FileSink& operator=(const FileSink&) = delete;
    ~FileSink() { finish(); }

    void write(std::string_view bytes) override;

    // Waits until everything is written; the first write's failure, if any.
    std::error_code finish();

private:
    struct Filled {
        std::size_t index;
        std::size_t size;
    };

    void hand_over();
    void run();
    void write_all(std::string_view bytes); // on the writer thread only

    static constexpr std::size_t bufferSize = 1 << 20;
    static constexpr std::size_t bufferCount = 4;
    static constexpr std::size_t smallBufferSize = 64 << 10;
    // Each buffer goes to the system in writes of this size: small writes keep the kernel from
    // filling its page cache with large blocks of memory, which cost far more system time where
    // free memory goes back to a virtual machine's host (bench/README.md has the figures); the
    // extra calls are cheap.
    static constexpr std::size_t writeSize = 128 << 10;
    static constexpr std::uint64_t writeBackStep = 8 << 20;

    platform::File& file_;
    std::unique_ptr<char[]> buffers_[bufferCount];
    std::size_t capacity_ = bufferSize; // of each buffer
    std::size_t current_ = 0;           // the buffer being filled, owned by the rewriting thread
    std::size_t used_ = 0;

    std::mutex mutex_; // guards filled_, free_ and done_
    std::condition_variable changed_;
    std::deque<Filled> filled_;
    std::deque<std::size_t> free_;
    bool done_ = false;

    // The writer thread's own; read by the other only after join().
    std::uint64_t written_ = 0;
    std::uint64_t writtenBack_ = 0;
    std::error_code error_;

    std::thread writer_; // last: starts once everything above is in place
};

} // namespace pradelix
