// A conversion watched from another thread: how far it is, and a request to stop it.
//
//   ConversionProgress progress;          // shared by the watcher and the conversion
//   convert_document(..., progress);      // on one thread
//   progress.bytes_read();                // on another, at any time
//   progress.request_stop();              // likewise: heeded at the next read, or before the
//                                         // template is replaced
//
// A conversion that stops leaves its template as it was, and nothing beside it, and fails with
// stopped_by_request(). Once it has begun to replace templates (the renames, then their flush)
// it no longer stops: what was begun is finished, so that no template is left half done.
#pragma once

#include "report.h"

#include <atomic>
#include <cstdint>
#include <functional>

namespace pradelix {

// Called on the converting thread after each read of a document with the number of bytes read
// of it so far; the last call follows the read that found the end. Lets tests act as another
// program at those moments, or slow the reading down.
using ReadObserver = std::function<void(std::uint64_t bytesRead)>;

class ConversionProgress {
public:
    ConversionProgress() = default;
    explicit ConversionProgress(ReadObserver observer) : observer_(std::move(observer)) {}
    ConversionProgress(const ConversionProgress&) = delete;
    ConversionProgress& operator=(const ConversionProgress&) = delete;

    // What the watcher reads, on any thread: the bytes read so far of every template of the
    // conversion, and the sizes of those opened so far.
    std::uint64_t bytes_read() const { return read_.load(std::memory_order_relaxed); }
    std::uint64_t bytes_known() const { return known_.load(std::memory_order_relaxed); }

    // Asks the conversion to stop, from any thread. Whether it still can: false once it has
    // begun to replace (replacing()), which it then finishes.
    bool request_stop();
    bool stop_requested() const { return stop_.load(); }
    // The request itself, for a wait that looks at it between calls (platform::flush_together).
    const std::atomic<bool>& stop_flag() const { return stop_; }
    bool replacing() const { return replacing_.load(); }

    // The conversion's side. A template of size bytes was opened.
    void opened(std::uint64_t size) { known_.fetch_add(size, std::memory_order_relaxed); }
    // bytes more were read of the template, of which bytesSoFar in all; false once a stop was
    // asked for.
    bool read(std::uint64_t bytes, std::uint64_t bytesSoFar);
    // Templates are about to be replaced: false if a stop was asked for, and then nothing may
    // be; else no stop is heeded until end_replacing().
    bool begin_replacing();
    void end_replacing() { replacing_.store(false); }

private:
    ReadObserver observer_;
    std::atomic<std::uint64_t> read_{0};
    std::atomic<std::uint64_t> known_{0};
    // Sequentially consistent, so that of a stop asked for and a replacement begun at once at
    // least one side sees the other: the conversion stops, or the watcher knows it finishes.
    std::atomic<bool> stop_{false};
    std::atomic<bool> replacing_{false};
};

// The failure of a conversion stopped on request: nothing was changed, and there is nothing to
// report.
Failure stopped_by_request();
bool is_stop(const Failure& failure);

} // namespace pradelix
