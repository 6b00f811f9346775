#include "progress_line.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <new>
#include <system_error>
#include <utility>

namespace pradelix {

namespace {

using namespace std::chrono_literals;

// A run that ends sooner shows nothing.
constexpr auto firstDrawn = 1s;
constexpr auto redrawn = 200ms;
constexpr auto stopLooked = 100ms;

std::string megabytes(std::uint64_t bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", static_cast<double>(bytes) / 1e6);
    return text;
}

// The line as it reads with these counts.
std::string text(std::size_t told, std::size_t templates, std::uint64_t read, std::uint64_t bytes) {
    return "pradelix-convert: " + std::to_string(told) + " of " + std::to_string(templates) +
           (templates == 1 ? " template, " : " templates, ") + megabytes(read) + " of " +
           megabytes(bytes) + " MB";
}

} // namespace

ProgressLine::ProgressLine(std::function<void(std::string_view)> err,
                           const ConversionProgress& progress, std::size_t templates,
                           std::function<std::uint64_t()> measure)
    : err_(std::move(err)), progress_(progress), templates_(templates),
      measure_(std::move(measure)) {
    try {
        drawer_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
    } catch (const std::bad_alloc&) {
    }
}

ProgressLine::~ProgressLine() {
    {
        std::lock_guard lock(mutex_);
        ended_ = true;
    }
    ending_.notify_all();
    if (drawer_.joinable()) {
        drawer_.join();
    }
    std::lock_guard lock(mutex_);
    erase();
}

void ProgressLine::told() {
    std::lock_guard lock(mutex_);
    ++told_;
}

void ProgressLine::write(const std::function<void()>& write) {
    std::lock_guard lock(mutex_);
    erase();
    write();
}

void ProgressLine::run() {
    std::unique_lock lock(mutex_);
    // A stop is asked for from a signal handler, which cannot wake this thread: it is looked for
    // a few times a second, and shown at once, so that no one presses Ctrl-C again to be heard.
    const auto firstDrawnAt = std::chrono::steady_clock::now() + firstDrawn;
    while (!progress_.stop_requested() && std::chrono::steady_clock::now() < firstDrawnAt) {
        if (ending_.wait_for(lock, stopLooked, [this] { return ended_; })) {
            return;
        }
    }
    // Outside the lock, which every other line waits for: measuring asks the file system, which
    // a run being stopped has no time for.
    lock.unlock();
    std::uint64_t bytes = 0;
    try {
        if (!progress_.stop_requested()) {
            bytes = measure_();
        }
    } catch (const std::bad_alloc&) {
        // Drawn without the total, which the bytes read then stand for.
    }
    lock.lock();
    bytes_ = bytes;
    while (!ended_) {
        draw();
        const bool stopping = progress_.stop_requested();
        const auto next = std::chrono::steady_clock::now() + redrawn;
        while (!ended_ && progress_.stop_requested() == stopping &&
               std::chrono::steady_clock::now() < next) {
            ending_.wait_for(lock, stopLooked, [this] { return ended_; });
        }
    }
}

void ProgressLine::draw() {
    // Templates that change as they are converted may have grown since they were counted.
    const std::uint64_t read = progress_.bytes_read();
    std::string line = text(told_, templates_, read, std::max(read, bytes_));
    if (progress_.stop_requested()) {
        line += ", stopping\u2026";
    }
    std::string drawn(1, '\r');
    drawn += line;
    if (line.size() < shown_) {
        drawn.append(shown_ - line.size(), ' ');
    }
    err_(drawn);
    shown_ = line.size();
}

void ProgressLine::erase() {
    if (shown_ > 0) {
        std::string blank(shown_ + 2, ' ');
        blank.front() = '\r';
        blank.back() = '\r';
        err_(blank);
        shown_ = 0;
    }
}

} // namespace pradelix
