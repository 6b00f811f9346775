/*
 * Collects text in fixed buffers and writes each one out when full, on a second thread for larger
 * documents and in place otherwise; whether writer_ is joinable selects the path. Buffer indexes
 * travel to the writer through filled_ and come back through free_, both under mutex_. A write
 * error is kept and surfaces only from finish().
 */
#include "file_sink.h"

#include <algorithm>
#include <cstring>

namespace pradelix {

FileSink::FileSink(platform::File& file, std::uint64_t expectedSize) : file_(file) {
    // The size only picks the mode: a document that outgrows 64 KiB still works, since the one
    // buffer is written out and refilled.
    if (expectedSize < smallBufferSize) {
        capacity_ = smallBufferSize;
        buffers_[0].reset(new char[capacity_]);
        return;
    }
    for (auto& buffer : buffers_) {
        buffer.reset(new char[bufferSize]);
    }
    for (std::size_t index = 1; index < bufferCount; ++index) {
        free_.push_back(index);
    }
    // Where no thread can be started (a process limit reached), the rewriting thread writes
    // each buffer itself as it fills: slower, but the same result.
    try {
        writer_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
        free_.clear();
    }
}

void FileSink::write(std::string_view bytes) {
    while (!bytes.empty()) {
        const std::size_t n = std::min(bytes.size(), capacity_ - used_);
        std::memcpy(buffers_[current_].get() + used_, bytes.data(), n);
        used_ += n;
        bytes.remove_prefix(n);
        if (used_ == capacity_) {
            hand_over();
        }
    }
}

std::error_code FileSink::finish() {
    // The partly filled buffer goes first, because run() empties filled_ before it heeds done_. A
    // second call finds nothing left and returns the same error.
    if (used_ > 0) {
        hand_over();
    }
    if (writer_.joinable()) {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        changed_.notify_all();
        writer_.join();
    }
    return error_;
}

void FileSink::hand_over() {
    if (!writer_.joinable()) {
        write_all({buffers_[current_].get(), used_});
        used_ = 0;
        return;
    }
    std::unique_lock lock(mutex_);
    filled_.push_back({current_, used_});
    changed_.notify_all();
    // Blocks only while all four buffers are queued or being written.
    changed_.wait(lock, [this] { return !free_.empty(); });
    current_ = free_.front();
    free_.pop_front();
    used_ = 0;
}

void FileSink::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return !filled_.empty() || done_; });
        if (filled_.empty()) {
            return;
        }
        const Filled block = filled_.front();
        filled_.pop_front();
        // The index is in neither queue now, so the block can be written unlocked.
        lock.unlock();
        write_all({buffers_[block.index].get(), block.size});
        lock.lock();
        free_.push_back(block.index);
        changed_.notify_all();
    }
}

void FileSink::write_all(std::string_view bytes) {
    // After an error the bytes are dropped, yet run() still frees the buffer, so hand_over() does
    // not wait forever.
    while (!bytes.empty() && !error_) {
        std::size_t put = 0;
        error_ = platform::write_some(file_, bytes.data(), std::min(bytes.size(), writeSize), put);
        if (!error_) {
            bytes.remove_prefix(put);
            written_ += put;
            if (written_ - writtenBack_ >= writeBackStep) {
                platform::start_write_back(file_, writtenBack_, written_ - writtenBack_);
                writtenBack_ = written_;
            }
        }
    }
}

} // namespace pradelix
