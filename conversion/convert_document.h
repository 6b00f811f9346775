// One template converted on disk, all or nothing.
#pragma once

#include "picked_path.h"
#include "placeholder_rules.h"
#include "report.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pradelix {

// Reads the document at xmlfilepath (UTF-8 path) as strict UTF-8, unifies its line breaks,
// applies the rule for (hostFamily, documentKind), writes line breaks in the host family's form
// (CR LF for Windows, LF for Darwin) and replaces the document atomically, keeping what the
// system kept on it (owner, mode, extended attributes and ACLs; attributes, creation time and
// security on Windows). A document reached through a symbolic link is replaced where it lies.
//
// A document that holds neither placeholder of the rule (one converted already), or a movie that
// cannot go into it (see unfit_movie), leaves the document as it is, and that is a failure.
//
// The document is replaced only if it is still the file that was read, unchanged since: a
// document that another program saved, rewrote or appended to meanwhile is left as that
// program made it, and the conversion fails. On failure the document is as it was and no
// temporary file is left behind.
std::optional<ConversionError> convert_document(HostFamily hostFamily, DocumentKind documentKind,
                                                std::string_view xmlfilepath,
                                                std::string_view movieName,
                                                std::string_view moviefilepath);

// How many placeholders of each kind a conversion would replace.
struct ConversionPreview {
    std::uint64_t names = 0;
    std::uint64_t locations = 0; // counted after the names went in, as the rule does
};

// Everything convert_document checks and reads, with nothing written: the counts it would
// replace, or the failure it would report.
std::optional<ConversionError> preview_document(HostFamily hostFamily, DocumentKind documentKind,
                                                std::string_view xmlfilepath,
                                                std::string_view movieName,
                                                std::string_view moviefilepath,
                                                ConversionPreview& counts);

// Called after each read of the document with the number of bytes read so far; the last call
// follows the read that found the end. Lets tests play another program at those moments.
using ReadObserver = std::function<void(std::uint64_t bytesRead)>;

std::optional<ConversionError> convert_document(HostFamily hostFamily, DocumentKind documentKind,
                                                std::string_view xmlfilepath,
                                                std::string_view movieName,
                                                std::string_view moviefilepath,
                                                const ReadObserver& observer);

class LeftoverListing;

// Many conversions in one run, as pradelix-convert makes them. Each template is converted all or
// nothing and on its own, as by convert_document, but they are made durable in groups: every
// replacement of a group is written and named, then all are flushed together, then each
// original is checked and replaced (its lock held to the end), then their renames are flushed
// together (platform::flush_together, flush_renames_together): on most file systems that is
// two flushes a group instead of two a template. A group holds four files open for each of its
// templates and follows the open-file limit, up to groupLimit templates. The folder of a
// template is searched for what stopped conversions left only for the first of its templates:
// a run over thousands of templates in one folder lists it once, not once for each.
class ConversionBatch {
public:
    static constexpr std::size_t groupLimit = 256;

    // Called once for each template added, in the order they were added (index counts them from
    // 0), with the failure or, once its rename is durable, none.
    using Done =
        std::function<void(std::size_t index, const std::optional<ConversionError>& failure)>;

    explicit ConversionBatch(Done done);
    ConversionBatch(const ConversionBatch&) = delete;
    ConversionBatch& operator=(const ConversionBatch&) = delete;
    ~ConversionBatch();

    // Rewrites the template into its replacement and keeps both for the group; a template that
    // fails is let go of at once, its result told with the group's.
    void add(HostFamily hostFamily, DocumentKind documentKind, std::string_view xmlfilepath,
             std::string_view movieName, std::string_view moviefilepath);

    // Completes the group in hand and tells its results; the last call of a run.
    void finish();

private:
    struct Pending;

    Done done_;
    std::size_t capacity_;
    std::size_t told_ = 0; // templates whose results were told
    std::vector<Pending> group_;
    std::unique_ptr<LeftoverListing> leftovers_;
};

} // namespace pradelix
