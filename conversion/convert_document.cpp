// A conversion: the original opened (OriginalDocument), a replacement opened beside it
// (ReplacementFile), the one rewritten into the other, and both handed to a Commit. Every early
// return leaves the document as it was; the replacement removes itself unless it was committed.
#include "convert_document.h"

#include "commit.h"
#include "document_encoding.h"
#include "file_sink.h"
#include "original_document.h"
#include "picked_path.h"
#include "platform.h"
#include "replacement_file.h"
#include "rewrite_engine.h"
#include "text.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <new>
#include <system_error>

namespace fs = std::filesystem;

namespace pradelix {

namespace {

// How much of the document's start is kept for what it says about its encoding: room for an XML
// declaration.
constexpr std::size_t headSize = 1024;

// Templates up to this size are rewritten into memory before their new file is made.
constexpr std::uint64_t rewrittenInMemory = 64 << 10;

// What is converted, and how.
struct Request {
    HostFamily host;
    PlaceholderRule rule;
    std::string_view xmlfilepath;
    std::string_view movieName;
    std::string_view moviefilepath;
    ConversionProgress& progress;
    LeftoverListing& leftovers; // the run's, which lists each folder once
};

ConversionError failure(std::string_view xmlfilepath, Failure failed) {
    return {std::string(xmlfilepath), std::move(failed)};
}

ConversionError failure(std::string_view xmlfilepath, std::string_view verb, std::string reason) {
    return failure(xmlfilepath, {std::string(verb), std::move(reason), {}});
}

ConversionError failure(std::string_view xmlfilepath, std::string_view verb,
                        std::error_code error) {
    return failure(xmlfilepath, {std::string(verb), platform::describe(error), error});
}

// Why a document is not UTF-8, in terms a user can act on: that it is UTF-16, or where the first
// bad byte is (read again up to there), and which encoding its declaration names if another.
std::string not_utf8(const fs::path& target, std::string_view head, std::uint64_t offset) {
    if (starts_as_utf16(head)) {
        return "it is UTF-16 and must be saved as UTF-8 first";
    }
    std::string reason = "not valid UTF-8 at ";
    platform::File again;
    TextPosition position;
    std::uint64_t counted = 0;
    if (!platform::open_for_reading(target, again)) {
        std::unique_ptr<char[]> block(new char[engineBlockSize]);
        std::size_t got = 1;
        while (counted < offset && got > 0 &&
               !platform::read_some(again, block.get(), engineBlockSize, got)) {
            const auto take =
                static_cast<std::size_t>(std::min<std::uint64_t>(got, offset - counted));
            position.feed({block.get(), take});
            counted += take;
        }
    }
    if (counted == offset) {
        reason += "line " + std::to_string(position.line()) + ", column " +
                  std::to_string(position.column()) + " (byte " + std::to_string(offset) + ")";
    } else {
        reason += "byte " + std::to_string(offset);
    }
    if (const auto declared = declared_encoding(head); declared && !names_utf8(*declared)) {
        reason += "; it declares the encoding " + *declared + " and must be saved as UTF-8 first";
    }
    return reason;
}

bool is_ascii(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Reads the document in blocks through the rewriter into the replacement, all of it written
// when this returns nothing; read is what was read.
std::optional<ConversionError> rewrite(const Request& request, OriginalDocument& original,
                                       ByteSink& sink, ConversionPreview& counts) {
    DocumentRewriter rewriter(request.host, request.rule, request.movieName, request.moviefilepath,
                              sink);
    std::unique_ptr<char[]> block(new char[engineBlockSize]);
    std::string head; // the start of the document, for what it says about its encoding
    for (;;) {
        std::size_t got = 0;
        if (auto error = original.read(block.get(), engineBlockSize, got)) {
            return failure(request.xmlfilepath, "read", error);
        }
        if (head.size() < headSize) {
            head.append(block.get(), std::min(got, headSize - head.size()));
        }
        if (!request.progress.read(got, original.bytes_read())) {
            return failure(request.xmlfilepath, stopped_by_request());
        }
        if (got == 0 || !rewriter.feed({block.get(), got})) {
            break;
        }
    }
    // UTF-16 of ASCII text is valid UTF-8, zero bytes and all: the start tells it.
    if (!rewriter.finish() || starts_as_utf16(head)) {
        return failure(request.xmlfilepath, "read",
                       not_utf8(original.target(), head, rewriter.error_offset()));
    }
    // The inserted name is UTF-8: in a template that declares another encoding only ASCII reads
    // the same.
    if (const auto declared = declared_encoding(head);
        declared && !names_utf8(*declared) && !is_ascii(request.movieName)) {
        return failure(request.xmlfilepath, "convert",
                       "it declares the encoding " + *declared +
                           ", in which the movie's name would not read right; save it as UTF-8 "
                           "first");
    }
    // Rewriting a template that names no movie would report a conversion that changed nothing,
    // and most likely the template was converted already.
    counts = {rewriter.names_replaced(), rewriter.locations_replaced()};
    if (counts.names == 0 && counts.locations == 0) {
        return failure(request.xmlfilepath, "convert",
                       "it holds no placeholder for the movie (was it converted already?)");
    }
    return std::nullopt;
}

// The template held and rewritten into its replacement, which is added to commit; counts says
// what it replaced. output says where the replacement goes.
std::optional<ConversionError> stage(const Request& request, Commit& commit,
                                     ConversionPreview& counts,
                                     const ConversionOutput& output = {}) {
    const std::u8string_view suffix(reinterpret_cast<const char8_t*>(output.backupSuffix.data()),
                                    output.backupSuffix.size());
    const bool copy = !output.folder.empty();
    // What a stopped conversion left of a backup is a second name of the template, which would
    // make it refuse to be replaced (it has other hard links): removed before it is opened, from
    // beside the file a link names.
    if (!suffix.empty() && !copy) {
        try {
            std::error_code ec;
            fs::path backup = replaced_file(path_from_utf8(request.xmlfilepath), ec);
            if (!ec) {
                request.leftovers.remove_abandoned(backup += suffix);
            }
        } catch (const std::system_error&) {
            // A name that is not UTF-8 names no file: opening it says so.
        }
    }
    auto original = std::make_unique<OriginalDocument>();
    if (auto failed =
            original->open(request.xmlfilepath,
                           copy ? OriginalDocument::Use::Copy : OriginalDocument::Use::Convert,
                           copy ? std::u8string_view() : suffix)) {
        return failure(request.xmlfilepath, std::move(*failed));
    }
    request.progress.opened(original->info().size);
    const Destination destination = destination_of(*original, request.xmlfilepath, output);
    if (auto refused = claimed_elsewhere(destination, *original, output)) {
        return failure(request.xmlfilepath, std::move(*refused));
    }
    // A small template is rewritten in memory before its new file is made: one that fails (one
    // converted already, say) then costs no file, which in a run over many such templates is
    // most of what a failure costs. A large one is written as it is read.
    const bool small = original->info().size <= rewrittenInMemory;
    std::string rewritten;
    if (small) {
        StringSink memory(rewritten);
        if (auto failed = rewrite(request, *original, memory, counts)) {
            return failed;
        }
    }
    auto replacement = std::make_unique<ReplacementFile>(destination, request.leftovers);
    if (auto failed = replacement->open(*original)) {
        // A template that another program moved away meanwhile (its folder renamed, say) is
        // reported as that, whatever its replacement then met.
        if (destination.placing == Placing::Replace && !original->is_named(original->target())) {
            return failure(request.xmlfilepath, changed_during_conversion());
        }
        return failure(request.xmlfilepath, std::move(*failed));
    }
    FileSink sink(replacement->file(), small ? rewritten.size() : original->info().size);
    if (small) {
        sink.write(rewritten);
    } else if (auto failed = rewrite(request, *original, sink, counts)) {
        return failed;
    }
    if (auto error = sink.finish()) {
        return failure(request.xmlfilepath, "write", error);
    }
    if (auto failed = replacement->prepare(*original)) {
        return failure(request.xmlfilepath, std::move(*failed));
    }
    commit.add(original, replacement);
    claim_destination(destination, output, request.xmlfilepath);
    return std::nullopt;
}

// A commit of one: the same order as for many.
std::optional<ConversionError> convert(const Request& request) {
    Commit commit;
    ConversionPreview counts;
    if (auto failed = stage(request, commit, counts)) {
        return failed;
    }
    commit.run(request.progress);
    if (const std::optional<Failure>& outcome = commit.outcome(0)) {
        return failure(request.xmlfilepath, *outcome);
    }
    return std::nullopt;
}

// Everything a conversion checks and reads, with nothing written.
std::optional<ConversionError> preview(const Request& request, ConversionPreview& counts,
                                       const ConversionOutput& output) {
    const bool copy = !output.folder.empty();
    const std::u8string_view suffix(reinterpret_cast<const char8_t*>(output.backupSuffix.data()),
                                    output.backupSuffix.size());
    OriginalDocument original;
    if (auto failed =
            original.open(request.xmlfilepath,
                          copy ? OriginalDocument::Use::Copy : OriginalDocument::Use::Preview,
                          copy ? std::u8string_view() : suffix)) {
        return failure(request.xmlfilepath, std::move(*failed));
    }
    const Destination destination = destination_of(original, request.xmlfilepath, output);
    if (auto refused = claimed_elsewhere(destination, original, output)) {
        return failure(request.xmlfilepath, std::move(*refused));
    }
    if (copy) {
        if (auto refused = output_refused(destination.target, original, destination.placing)) {
            return failure(request.xmlfilepath, std::move(*refused));
        }
    }
    class Discard final : public ByteSink {
    public:
        void write(std::string_view) override {}
    } discard;
    if (auto failed = rewrite(request, original, discard, counts)) {
        return failed;
    }
    claim_destination(destination, output, request.xmlfilepath);
    return std::nullopt;
}

// What both entry points check first, and the one failure no system call reports.
template <typename Run>
std::optional<ConversionError> checked(HostFamily hostFamily, DocumentKind documentKind,
                                       std::string_view xmlfilepath, std::string_view movieName,
                                       std::string_view moviefilepath, ConversionProgress& progress,
                                       LeftoverListing& leftovers, Run run) {
    const std::optional<PlaceholderRule> rule = placeholder_rule(hostFamily, documentKind);
    if (!rule) {
        return failure(xmlfilepath, "convert", "not an .xml or .fcpxml document");
    }
    // Checked before anything is read: a movie that cannot go into the text would leave a
    // template that no longer parses, and its placeholders gone; one that names no file on the
    // host would leave it pointing nowhere.
    const PathStyle style = rules_for(hostFamily).pathStyle;
    const std::string moviePath = plain_movie_path(moviefilepath, style);
    if (auto why = unfit_movie(movieName, moviePath)) {
        return failure(xmlfilepath, "convert", std::move(*why));
    }
    if (auto why = unfit_movie_path(moviePath, style)) {
        return failure(xmlfilepath, "convert", std::move(*why));
    }
    // Memory is the one thing a conversion may run out of without a system call failing.
    try {
        return run(
            Request{hostFamily, *rule, xmlfilepath, movieName, moviePath, progress, leftovers});
    } catch (const std::bad_alloc&) {
        return failure(xmlfilepath, "convert", std::make_error_code(std::errc::not_enough_memory));
    }
}

} // namespace

std::optional<ConversionError> convert_document(HostFamily hostFamily, DocumentKind documentKind,
                                                std::string_view xmlfilepath,
                                                std::string_view movieName,
                                                std::string_view moviefilepath,
                                                const ReadObserver& observer) {
    ConversionProgress progress(observer);
    return convert_document(hostFamily, documentKind, xmlfilepath, movieName, moviefilepath,
                            progress);
}

std::optional<ConversionError>
preview_document(HostFamily hostFamily, DocumentKind documentKind, std::string_view xmlfilepath,
                 std::string_view movieName, std::string_view moviefilepath,
                 ConversionPreview& counts, const ConversionOutput& output) {
    ConversionProgress progress;
    LeftoverListing none;
    return checked(hostFamily, documentKind, xmlfilepath, movieName, moviefilepath, progress, none,
                   [&](const Request& request) { return preview(request, counts, output); });
}

std::optional<ConversionError> convert_document(HostFamily hostFamily, DocumentKind documentKind,
                                                std::string_view xmlfilepath,
                                                std::string_view movieName,
                                                std::string_view moviefilepath,
                                                ConversionProgress& progress) {
    LeftoverListing leftovers;
    return checked(hostFamily, documentKind, xmlfilepath, movieName, moviefilepath, progress,
                   leftovers, [](const Request& request) { return convert(request); });
}

std::optional<ConversionError>
stage_document(HostFamily hostFamily, DocumentKind documentKind, std::string_view xmlfilepath,
               std::string_view movieName, std::string_view moviefilepath,
               LeftoverListing& leftovers, ConversionProgress& progress, Commit& commit,
               ConversionPreview& counts, const ConversionOutput& output) {
    return checked(hostFamily, documentKind, xmlfilepath, movieName, moviefilepath, progress,
                   leftovers,
                   [&](const Request& request) { return stage(request, commit, counts, output); });
}

} // namespace pradelix
