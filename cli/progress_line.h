// How far a run of pradelix-convert is, on a terminal: one line on standard error, drawn once the
// run has taken a second, redrawn in place, and out of the way of every other line.
#pragma once

#include "conversion_progress.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace pradelix {

// "pradelix-convert: 12 of 300 templates, 4.5 of 120.3 MB", redrawn five times a second on a
// thread of its own from the counts of progress and told(). Erased before any other line is
// written (write()) and when it goes away, so that what remains on the terminal is the run's
// own lines. Where no thread can be started, nothing is drawn.
class ProgressLine {
public:
    // err writes text to standard error as it is given (the line is redrawn over itself with
    // carriage returns); templates is how many the run has, and measure says how many bytes they
    // hold: it is asked once, on the drawing thread, only when the line is first drawn, so that
    // a run that ends sooner does not look at its templates for it.
    ProgressLine(std::function<void(std::string_view)> err, const ConversionProgress& progress,
                 std::size_t templates, std::function<std::uint64_t()> measure);
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;
    ~ProgressLine();

    // One more template's result was told.
    void told();

    // Runs write, which writes whole lines to either stream, with the progress line erased first;
    // it is drawn again at its next turn.
    void write(const std::function<void()>& write);

private:
    void run();
    void draw();  // with mutex_ held
    void erase(); // with mutex_ held

    std::function<void(std::string_view)> err_;
    const ConversionProgress& progress_;
    const std::size_t templates_;
    std::function<std::uint64_t()> measure_;
    std::uint64_t bytes_ = 0;

    std::mutex mutex_; // guards what follows, and every write to the streams
    std::condition_variable ending_;
    bool ended_ = false;
    std::size_t told_ = 0;
    std::size_t shown_ = 0; // the length of the line on the terminal; 0 when none is

    std::thread drawer_; // last: starts once everything above is in place
};

} // namespace pradelix
