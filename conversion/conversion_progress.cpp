/*
 * Settles between two threads whether a conversion stops or finishes: each sets its own flag, then
 * checks the other's.
 */
#include "conversion_progress.h"

#include <system_error>

namespace pradelix {

bool ConversionProgress::request_stop() {
    stop_.store(true);
    return !replacing_.load();
}

bool ConversionProgress::read(std::uint64_t bytes, std::uint64_t bytesSoFar) {
    read_.fetch_add(bytes, std::memory_order_relaxed);
    if (observer_) {
        observer_(bytesSoFar);
    }
    // A stop that this relaxed load misses is still caught by begin_replacing().
    return !stop_.load(std::memory_order_relaxed);
}

bool ConversionProgress::begin_replacing() {
    // Were stop_ loaded first, a stop made in between would be missed, though request_stop() had
    // returned true.
    replacing_.store(true);
    if (stop_.load()) {
        replacing_.store(false);
        return false;
    }
    return true;
}

Failure stopped_by_request() {
    return {"convert", "stopped", std::make_error_code(std::errc::operation_canceled)};
}

bool is_stop(const Failure& failure) {
    return failure.code == std::errc::operation_canceled;
}

} // namespace pradelix
