#include "conversion_batch.h"

#include "convert_document.h"
#include "platform.h"

#include <algorithm>
#include <system_error>
#include <utility>

namespace pradelix {

ConversionBatch::ConversionBatch(Done done, ConversionProgress& progress, ConversionOutput output,
                                 Mode mode)
    : done_(std::move(done)), progress_(progress), output_(std::move(output)), mode_(mode) {
    if (!output_.folder.empty()) {
        outputFolder_.emplace(path_from_utf8(output_.folder));
    }
    output_.claims = &claims_;
    begin_group();
}

void ConversionBatch::claim_template(std::string_view xmlfilepath) {
    claims_.claim_template(xmlfilepath);
}

std::optional<Failure> ConversionBatch::unfit_for_output(std::string_view xmlfilepath) {
    if (!outputFolder_) {
        return std::nullopt;
    }
    if (auto taken = outputNames_.taken(xmlfilepath)) {
        return taken;
    }
    return mode_ == Mode::DryRun ? outputFolder_->unready() : outputFolder_->ready();
}

ConversionBatch::~ConversionBatch() {
    finish();
}

// The group's size follows the files this process may still open, counted now that the previous
// group let go of its own: four a template (the template, its guard, the replacement and its
// folder), and room for what staging a template opens for a moment (its folder's listing,
// probes of the template).
void ConversionBatch::begin_group() {
    constexpr std::size_t perTemplate = 4;
    constexpr std::size_t momentary = 4;
    const std::size_t free = platform::files_free();
    capacity_ = std::clamp<std::size_t>(free > momentary ? (free - momentary) / perTemplate : 0, 1,
                                        groupLimit);
    commit_.emplace();
}

void ConversionBatch::add(HostFamily hostFamily, DocumentKind documentKind,
                          std::string_view xmlfilepath, std::string_view movieName,
                          std::string_view moviefilepath) {
    if (mode_ == Mode::DryRun) {
        std::optional<ConversionError> failure;
        ConversionPreview counts;
        if (progress_.stop_requested()) {
            failure = ConversionError{std::string(xmlfilepath), stopped_by_request()};
        } else if (auto unfit = unfit_for_output(xmlfilepath)) {
            failure = ConversionError{std::string(xmlfilepath), std::move(*unfit)};
        } else {
            failure = preview_document(hostFamily, documentKind, xmlfilepath, movieName,
                                       moviefilepath, counts, output_);
        }
        if (!failure && outputFolder_) {
            outputNames_.claim(xmlfilepath);
        }
        done_(told_++, failure, counts);
        return;
    }
    for (bool again = false;; again = true) {
        if (commit_->size() >= capacity_) {
            commit_group();
        }
        // So that an entry staged is also kept; room doubles, so that many templates that fail
        // while one waits in the group cost no more each than the first.
        if (group_.size() == group_.capacity()) {
            group_.reserve(std::max<std::size_t>(16, group_.capacity() * 2));
        }
        Entry entry{std::string(xmlfilepath), std::nullopt, commit_->size(), {}};
        if (progress_.stop_requested()) {
            entry.failure = ConversionError{entry.xmlfilepath, stopped_by_request()};
        } else if (auto unfit = unfit_for_output(xmlfilepath)) {
            entry.failure = ConversionError{entry.xmlfilepath, std::move(*unfit)};
        } else {
            entry.failure =
                stage_document(hostFamily, documentKind, xmlfilepath, movieName, moviefilepath,
                               leftovers_, progress_, *commit_, entry.counts, output_);
        }
        if (!entry.failure) {
            if (outputFolder_) {
                outputNames_.claim(xmlfilepath);
            }
            group_.push_back(std::move(entry));
            return;
        }
        entry.staged = notStaged;
        // A group that holds the last files that could be opened leaves none for the next
        // template; the same template named twice in a group finds itself held. Either way, once
        // the group is committed the template is tried once more.
        const std::error_code& code = entry.failure->failure.code;
        if (!again && commit_->size() > 0 &&
            (code == std::errc::too_many_files_open ||
             code == std::errc::resource_unavailable_try_again)) {
            commit_group();
            continue;
        }
        // With nothing before it waiting for the commit, it is told at once and let go of.
        if (group_.empty()) {
            done_(told_++, entry.failure, entry.counts);
            return;
        }
        group_.push_back(std::move(entry));
        return;
    }
}

void ConversionBatch::finish() {
    if (!group_.empty()) {
        commit_group();
    }
}

void ConversionBatch::commit_group() {
    commit_->run(progress_);
    for (Entry& entry : group_) {
        if (entry.staged != notStaged) {
            if (const std::optional<Failure>& outcome = commit_->outcome(entry.staged)) {
                entry.failure = ConversionError{std::move(entry.xmlfilepath), *outcome};
            }
        }
        done_(told_++, entry.failure, entry.counts);
    }
    group_.clear();
    begin_group();
}

} // namespace pradelix
