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
    const std::size_t count = entries_.size() + 1;
    entries_.reserve(count);
    files_.reserve(count);
    renames_.reserve(count);
    renamed_.reserve(count);
    flushes_.reserve(count);
    entries_.push_back({std::move(original), std::move(replacement), std::nullopt});
}

void Commit::run(ConversionProgress& progress) {
    flush_new_files();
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

void Commit::flush_new_files() {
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
        platform::flush_together(files_, flushes_); // reports failures, throws nothing
        if (reader.joinable()) {
            reader.join();
        }
    }
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        if (flushes_[i]) {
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
