// One template converted on disk, all or nothing: on its own (convert_document), or staged for a
// Commit that puts many in place together (stage_document, which ConversionBatch uses).
#pragma once

#include "conversion_progress.h"
#include "destination.h"
#include "picked_path.h"
#include "placeholder_rules.h"
#include "report.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>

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
//
// observer, when given, is called after each read (tests act as another program with it).
std::optional<ConversionError> convert_document(HostFamily hostFamily, DocumentKind documentKind,
                                                std::string_view xmlfilepath,
                                                std::string_view movieName,
                                                std::string_view moviefilepath,
                                                const ReadObserver& observer = {});

// How many placeholders of each kind a conversion replaces, or would replace.
struct ConversionPreview {
    std::uint64_t names = 0;
    std::uint64_t locations = 0; // counted after the names went in, as the rule does
};

// Everything convert_document checks and reads, with nothing written: the counts it would
// replace, or the failure it would report. With an output folder, the template is only read, and
// a file of its name there fails it as the conversion would (the folder need not exist yet).
std::optional<ConversionError>
preview_document(HostFamily hostFamily, DocumentKind documentKind, std::string_view xmlfilepath,
                 std::string_view movieName, std::string_view moviefilepath,
                 ConversionPreview& counts, const ConversionOutput& output = {});

// The same, watched from another thread through progress, which may also stop it: then the
// document is left as it was and the failure is stopped_by_request().
std::optional<ConversionError> convert_document(HostFamily hostFamily, DocumentKind documentKind,
                                                std::string_view xmlfilepath,
                                                std::string_view movieName,
                                                std::string_view moviefilepath,
                                                ConversionProgress& progress);

class Commit;
class LeftoverListing;

// What convert_document does up to the rename: the template opened, held and rewritten into its
// replacement beside it, which is added to commit, to be put in place by commit.run() with the
// others; or the failure, with nothing added and nothing left. leftovers lists each folder once
// for what stopped conversions left there; progress counts what is read, and may stop it;
// counts says what the replacement replaced. output says where it goes (an output folder must
// exist: see OutputFolder).
std::optional<ConversionError>
stage_document(HostFamily hostFamily, DocumentKind documentKind, std::string_view xmlfilepath,
               std::string_view movieName, std::string_view moviefilepath,
               LeftoverListing& leftovers, ConversionProgress& progress, Commit& commit,
               ConversionPreview& counts, const ConversionOutput& output = {});

} // namespace pradelix
