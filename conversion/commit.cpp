#include "commit.h"

#include <algorithm>
#include <new>
#include <thread>
#include <utility>

namespace pradelix {

Failure not_durable(std::error_code error) {
    return {"store",
            "it was converted, but the change may not survive a power loss: " +
                platform::describe(error),
            error};
}

Commit::~Commit() {
    for (Entry& entry : entries_) {
        entry.release();
    }
}

void Commit::Entry::release() {
    replacement.reset();
    original.reset();
}

void Commit::Entry::fail(Failure failure) {
    outcome = std::move(failure);
    release();
}

void Commit::add(std::unique_ptr<OriginalDocument>& original,
                 std::unique_ptr<ReplacementFile>& replacement) {
    // Room doubles, so that a group of n costs n moves in all, not n * n / 2.
    const std::size_t count = entries_.size() < entries_.capacity()
                                  ? entries_.capacity()
                                  : std::max<std::size_t>(16, entries_.capacity() * 2);
    entries_.reserve(count);
    files_.reserve(count);
    renames_.reserve(count);
    renamed_.reserve(count);
    flushes_.reserve(count);
    entries_.push_back({std::move(original), std::move(replacement), std::nullopt});
}

void Commit::run(ConversionProgress& progress) {
    // Nothing is flushed that a stop throws away: a stop before or during the flush leaves each
    // template as it was, and its new file is removed at once.
    if (!progress.stop_requested()) {
        flush_new_files(progress);
    }
    if (progress.begin_replacing()) {
        put_in_place();
        flush_renames();
        progress.end_replacing();
    } else {
        for (Entry& entry : entries_) {
            if (entry.pending()) {
                entry.fail(stopped_by_request());
            }
        }
    }
    for (Entry& entry : entries_) {
        entry.release();
    }
}

void Commit::flush_new_files(const ConversionProgress& progress) {
    files_.clear();
    for (Entry& entry : entries_) {
        files_.push_back(&entry.replacement->file());
    }
    flushes_.assign(entries_.size(), std::error_code());
    {
        // The flush waits for the disk: a large original is read again meanwhile, so that its
        // reading costs no time. Where no thread can be had, check_unchanged() reads it later.
        const bool large = std::any_of(entries_.begin(), entries_.end(), [](const Entry& entry) {
            return entry.original->worth_reading_beside();
        });
        std::thread reader;
        if (large) {
            try {
                reader = std::thread([this] {
                    for (Entry& entry : entries_) {
                        if (entry.original->worth_reading_beside()) {
                            entry.original->read_again();
                        }
                    }
                });
            } catch (const std::system_error&) {
            } catch (const std::bad_alloc&) {
            }
        }
        // Reports failures, throws nothing.
        platform::flush_together(files_, flushes_, &progress.stop_flag());
        if (reader.joinable()) {
            reader.join();
        }
    }
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        if (flushes_[i] == std::errc::operation_canceled) {
            entries_[i].fail(stopped_by_request());
        } else if (flushes_[i]) {
            entries_[i].fail({"write", platform::describe(flushes_[i]), flushes_[i]});
        }
    }
}

void Commit::put_in_place() {
    renames_.clear();
    renamed_.clear();
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        Entry& entry = entries_[i];
        if (!entry.pending()) {
            continue;
        }
        auto failed = entry.original->check_unchanged();
        if (!failed) {
            failed = entry.replacement->put_in_place(*entry.original);
        }
        if (failed) {
            entry.fail(std::move(*failed));
            continue;
        }
        const ReplacementFile& replacement = *entry.replacement;
        renames_.push_back({&replacement.folder_, &replacement.file_, &replacement.target_});
        renamed_.push_back(i);
    }
}

void Commit::flush_renames() {
    flushes_.assign(renames_.size(), std::error_code());
    platform::flush_renames_together(renames_, flushes_);
    for (std::size_t k = 0; k < renamed_.size(); ++k) {
        if (flushes_[k]) {
            entries_[renamed_[k]].fail(not_durable(flushes_[k]));
        }
    }
}

} // namespace pradelix
