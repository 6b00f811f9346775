// Replacements put in their templates' places for good: one template or many at once, each all
// or nothing.
//
//   Commit commit;
//   commit.add(std::move(original), std::move(replacement));  // each rewritten and prepared
//   commit.run(progress);                                      // once
//   commit.outcome(index);                                     // nothing once durably replaced
//
// run() owns the order, the same for one template as for a group:
//   1. every new file flushed, together where the system has a cheaper way to flush many
//      (platform::flush_together); a large original read again meanwhile, on a second thread;
//   2. each original checked unchanged, and its new file renamed over it;
//   3. the renames flushed, together likewise (platform::flush_renames_together).
// A stop asked for through progress is heeded until step 2 begins: then every template is left
// as it was, and nothing more is flushed (a stop during step 1 ends it). From there on the commit
// finishes, so that no template is left half done. A flush that failed is final: it fails every
// template it covered, and nothing is flushed again to learn more, since Linux reports a write-back
// error once per open file and a second flush of the same file returns 0 with its data lost. Before
// the rename that is "write", and the template keeps its old bytes; after it "store" (converted,
// but it may not survive a power loss).
#pragma once

#include "conversion_progress.h"
#include "original_document.h"
#include "platform.h"
#include "replacement_file.h"
#include "report.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <system_error>
#include <vector>

namespace pradelix {

class Commit {
public:
    Commit() = default;
    Commit(const Commit&) = delete;
    Commit& operator=(const Commit&) = delete;
    ~Commit();

    // Takes a template held and rewritten into its replacement, which prepare() named. The memory
    // that run() needs for it is taken here: std::bad_alloc leaves the commit as it was, and the
    // two objects to the caller, who lets go of them.
    void add(std::unique_ptr<OriginalDocument>& original,
             std::unique_ptr<ReplacementFile>& replacement);

    std::size_t size() const { return entries_.size(); }

    // Puts every template added in its place, in the order above, and lets go of all of them.
    void run(ConversionProgress& progress);

    // After run(): nothing when the template added as the index-th (from 0) was replaced and the
    // replacement is durable; else why not.
    const std::optional<Failure>& outcome(std::size_t index) const {
        return entries_[index].outcome;
    }

private:
    struct Entry {
        std::unique_ptr<OriginalDocument> original;
        std::unique_ptr<ReplacementFile> replacement;
        std::optional<Failure> outcome;

        bool pending() const { return replacement != nullptr; }
        // The replacement removed (unless it was renamed), then the template let go of.
        void release();
        void fail(Failure failure);
    };

    void flush_new_files(const ConversionProgress& progress);
    void put_in_place();
    void flush_renames();

    std::vector<Entry> entries_;
    // Room for run(), taken by add().
    std::vector<platform::File*> files_;
    std::vector<platform::RenameToFlush> renames_;
    std::vector<std::size_t> renamed_; // the entries whose renames renames_ holds
    std::vector<std::error_code> flushes_;
};

// The failure when a template was replaced but the rename could not be made durable.
Failure not_durable(std::error_code error);

} // namespace pradelix
