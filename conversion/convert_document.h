// One template converted on disk, all or nothing: on its own (convert_document), or staged for a
// Commit that puts many in place together (stage_document, which ConversionBatch uses).
#pragma once

#include "conversion_progress.h"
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

class ClaimedNames;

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

// Where a conversion puts its result, other than over the template with nothing kept.
struct ConversionOutput {
    // In place, the template as it was is kept beside it under its name with this suffix added
    // (UTF-8), as a second name of the same file, made just before the template is replaced and
    // made durable with it; a backup of that name is replaced in one step. Where it cannot be
    // made (a file system without hard links), the template fails and is left as it was.
    std::string backupSuffix;
    // Not empty: the template is left as it is, and its converted copy goes into this folder
    // (UTF-8) under the template's name, with the same promises as in place (written beside its
    // final name, flushed, renamed, made durable), as a new file of the user's (see
    // Placing::New). A file of that name there is left as it is and the template fails, unless
    // replaceOutput.
    std::string folder;
    bool replaceOutput = false;
    // The names the run claimed (see ClaimedNames), when it is one of many conversions: a backup
    // or a converted copy never takes a name claimed by another template, its backup or its copy,
    // whatever replaceOutput says. The backup's or the copy's name is claimed once it is staged.
    ClaimedNames* claims = nullptr;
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

// Where a converted copy of the template at xmlfilepath (UTF-8) goes in an output folder: under
// the name it was given, even if that is a symbolic link.
std::filesystem::path output_path(const std::filesystem::path& folder,
                                  std::string_view xmlfilepath);

// The names that a run's converted copies take in its output folder, each once: two templates of
// one name would otherwise both be reported converted and only the later be there. Names that
// differ only in the case of ASCII letters count as one, since the file systems of macOS and
// Windows take them for one.
class OutputNames {
public:
    // Why the template's copy cannot take its name, or nothing; taken() then claim() once it is
    // staged.
    std::optional<Failure> taken(std::string_view xmlfilepath) const;
    void claim(std::string_view xmlfilepath);

private:
    static std::string key(std::string_view xmlfilepath);
    std::set<std::string> names_;
};

} // namespace pradelix
