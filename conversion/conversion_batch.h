// Many templates converted in one run, as pradelix-convert converts them.
#pragma once

#include "claimed_names.h"
#include "commit.h"
#include "convert_document.h"
#include "picked_path.h"
#include "placeholder_rules.h"
#include "replacement_file.h"
#include "report.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pradelix {

// Each template is converted all or nothing and on its own, as by convert_document, and its
// result told in the order given; they are made durable in groups, a Commit each, which on most
// file systems flushes a group's files and renames twice in all instead of twice for each
// template. A group holds four files open for each of its templates, and takes as many templates
// as the files still free when it begins allow, up to groupLimit. What stopped conversions left is
// looked for once in each folder, for the first of its templates.
class ConversionBatch {
public:
    static constexpr std::size_t groupLimit = 1024;

    // Called once for each template added, in the order they were added (index counts them from
    // 0), with the failure or, once its replacement is durable, none and what it replaced.
    using Done =
        std::function<void(std::size_t index, const std::optional<ConversionError>& failure,
                           const ConversionPreview& counts)>;

    // progress counts what the run reads, and may stop it: a template not yet replaced when the
    // stop is asked for is left as it was, and reported stopped_by_request(), and so is every
    // one added after it; a group already being replaced is finished.
    // output says where the results go (see ConversionOutput). An output folder is made when the
    // first template needs it, and removed again at the end if nothing went into it; two
    // templates of the same name (told apart by more than ASCII letters' case, which some file
    // systems ignore) cannot both go there, and the later fails.
    // A dry run (DryRun) makes every check of a conversion and reads each template, but writes
    // nothing and makes no folder: each template is told at once, with what it would replace.
    enum class Mode { Convert, DryRun };

    ConversionBatch(Done done, ConversionProgress& progress, ConversionOutput output = {},
                    Mode mode = Mode::Convert);
    ConversionBatch(const ConversionBatch&) = delete;
    ConversionBatch& operator=(const ConversionBatch&) = delete;
    ~ConversionBatch();

    // Claims the name of a template of the run before any is added, so that no backup or
    // converted copy of another takes it, whichever comes first (see ClaimedNames). Only a run
    // with backups or an output folder needs it.
    void claim_template(std::string_view xmlfilepath);

    // Rewrites the template into its replacement and keeps both for the group; a template that
    // fails is let go of at once, its result told with the group's.
    void add(HostFamily hostFamily, DocumentKind documentKind, std::string_view xmlfilepath,
             std::string_view movieName, std::string_view moviefilepath);

    // Commits the group in hand and tells its results; the last call of a run.
    void finish();

private:
    static constexpr std::size_t notStaged = static_cast<std::size_t>(-1);

    // A template added to the group: its failure, or where the commit holds it.
    struct Entry {
        std::string xmlfilepath;
        std::optional<ConversionError> failure;
        std::size_t staged = notStaged;
        ConversionPreview counts;
    };

    void begin_group();
    void commit_group();

    // The failure of a template that cannot be staged for the output folder, or nothing.
    std::optional<Failure> unfit_for_output(std::string_view xmlfilepath);

    Done done_;
    ConversionProgress& progress_;
    ConversionOutput output_;
    const Mode mode_;
    std::optional<OutputFolder> outputFolder_;
    OutputNames outputNames_;
    ClaimedNames claims_;
    std::size_t told_ = 0; // templates whose results were told
    LeftoverListing leftovers_;
    std::vector<Entry> group_;
    std::optional<Commit> commit_;
    std::size_t capacity_ = 0; // how many templates the group may stage
};

} // namespace pradelix
