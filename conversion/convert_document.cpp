// A conversion: the original opened (OriginalDocument), a replacement opened beside it
// (ReplacementFile), the one rewritten into the other, and the replacement committed. Every early
// return leaves the document as it was; the replacement removes itself unless it was committed.
#include "convert_document.h"

#include "document_encoding.h"
#include "file_sink.h"
#include "original_document.h"
#include "picked_path.h"
#include "platform.h"
#include "replacement_file.h"
#include "rewrite_engine.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <new>

namespace fs = std::filesystem;

namespace pradelix {

namespace {

// How much of the document's start is kept for what it says about its encoding: room for an XML
// declaration.
constexpr std::size_t headSize = 1024;

// What is converted, and how.
struct Request {
    HostFamily host;
    PlaceholderRule rule;
    std::string_view xmlfilepath;
    std::string_view movieName;
    std::string_view moviefilepath;
    const ReadObserver& observer;
    LeftoverListing* leftovers; // the run's, or none: the folder is listed anew
};

ConversionError failure(std::string_view xmlfilepath, std::string_view verb, std::string reason) {
    return {std::string(verb), std::string(xmlfilepath), std::move(reason)};
}

ConversionError failure(std::string_view xmlfilepath, std::string_view verb,
                        std::error_code error) {
    return failure(xmlfilepath, verb, platform::describe(error));
}

ConversionError failure(std::string_view xmlfilepath, Failure failed) {
    return failure(xmlfilepath, failed.verb, std::move(failed.reason));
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
        if (request.observer) {
            request.observer(original.bytes_read());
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

// A template held and rewritten into its replacement, which is ready to be flushed and put in
// its place.
struct Rewritten {
    std::unique_ptr<OriginalDocument> original;
    std::unique_ptr<ReplacementFile> replacement;

    // The replacement removed, then the template let go of.
    void release() {
        replacement.reset();
        original.reset();
    }
};

std::optional<ConversionError> rewrite_and_prepare(const Request& request, Rewritten& into) {
    into.original = std::make_unique<OriginalDocument>();
    OriginalDocument& original = *into.original;
    if (auto failed = original.open(request.xmlfilepath, OriginalDocument::Use::Convert)) {
        return failure(request.xmlfilepath, std::move(*failed));
    }
    into.replacement = std::make_unique<ReplacementFile>(original.target(), request.leftovers);
    ReplacementFile& replacement = *into.replacement;
    if (auto failed = replacement.open(original)) {
        return failure(request.xmlfilepath, std::move(*failed));
    }
    FileSink sink(replacement.file(), original.info().size);
    ConversionPreview counts;
    if (auto failed = rewrite(request, original, sink, counts)) {
        return failed;
    }
    if (auto error = sink.finish()) {
        return failure(request.xmlfilepath, "write", error);
    }
    if (auto failed = replacement.prepare(original)) {
        return failure(request.xmlfilepath, std::move(*failed));
    }
    return std::nullopt;
}

std::optional<ConversionError> convert(const Request& request) {
    Rewritten rewritten;
    auto failed = rewrite_and_prepare(request, rewritten);
    if (!failed) {
        if (auto uncommitted = rewritten.replacement->commit_prepared(*rewritten.original)) {
            failed = failure(request.xmlfilepath, std::move(*uncommitted));
        }
    }
    rewritten.release();
    return failed;
}

// Everything a conversion checks and reads, with nothing written.
std::optional<ConversionError> preview(const Request& request, ConversionPreview& counts) {
    OriginalDocument original;
    if (auto failed = original.open(request.xmlfilepath, OriginalDocument::Use::Preview)) {
        return failure(request.xmlfilepath, std::move(*failed));
    }
    class Discard final : public ByteSink {
    public:
        void write(std::string_view) override {}
    } discard;
    return rewrite(request, original, discard, counts);
}

// What both entry points check first, and the one failure no system call reports.
template <typename Run>
std::optional<ConversionError> checked(HostFamily hostFamily, DocumentKind documentKind,
                                       std::string_view xmlfilepath, std::string_view movieName,
                                       std::string_view moviefilepath, const ReadObserver& observer,
                                       LeftoverListing* leftovers, Run run) {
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
            Request{hostFamily, *rule, xmlfilepath, movieName, moviePath, observer, leftovers});
    } catch (const std::bad_alloc&) {
        return failure(xmlfilepath, "convert", std::make_error_code(std::errc::not_enough_memory));
    }
}

} // namespace

std::optional<ConversionError> convert_document(HostFamily hostFamily, DocumentKind documentKind,
                                                std::string_view xmlfilepath,
                                                std::string_view movieName,
                                                std::string_view moviefilepath) {
    return convert_document(hostFamily, documentKind, xmlfilepath, movieName, moviefilepath, {});
}

std::optional<ConversionError> preview_document(HostFamily hostFamily, DocumentKind documentKind,
                                                std::string_view xmlfilepath,
                                                std::string_view movieName,
                                                std::string_view moviefilepath,
                                                ConversionPreview& counts) {
    return checked(hostFamily, documentKind, xmlfilepath, movieName, moviefilepath, {}, nullptr,
                   [&](const Request& request) { return preview(request, counts); });
}

std::optional<ConversionError> convert_document(HostFamily hostFamily, DocumentKind documentKind,
                                                std::string_view xmlfilepath,
                                                std::string_view movieName,
                                                std::string_view moviefilepath,
                                                const ReadObserver& observer) {
    return checked(hostFamily, documentKind, xmlfilepath, movieName, moviefilepath, observer,
                   nullptr, [](const Request& request) { return convert(request); });
}

struct ConversionBatch::Pending {
    std::string xmlfilepath;
    std::optional<ConversionError> failure;
    Rewritten held; // until it fails or the group is complete
};

ConversionBatch::ConversionBatch(Done done)
    : done_(std::move(done)), leftovers_(std::make_unique<LeftoverListing>()) {
    // Four files a template (the template, its guard, the replacement and its folder), and
    // room for what opening a template opens for a moment and for standard input and output.
    constexpr std::size_t perTemplate = 4;
    constexpr std::size_t reserved = 8;
    const std::size_t limit = platform::open_file_limit();
    capacity_ = std::clamp<std::size_t>(limit > reserved ? (limit - reserved) / perTemplate : 0, 1,
                                        groupLimit);
}

ConversionBatch::~ConversionBatch() {
    finish();
}

void ConversionBatch::add(HostFamily hostFamily, DocumentKind documentKind,
                          std::string_view xmlfilepath, std::string_view movieName,
                          std::string_view moviefilepath) {
    for (bool again = false;; again = true) {
        if (group_.size() >= capacity_) {
            finish();
        }
        Pending pending{std::string(xmlfilepath), std::nullopt, {}};
        pending.failure = checked(
            hostFamily, documentKind, xmlfilepath, movieName, moviefilepath, {}, leftovers_.get(),
            [&](const Request& request) { return rewrite_and_prepare(request, pending.held); });
        if (!pending.failure) {
            group_.push_back(std::move(pending));
            return;
        }
        pending.held.release();
        // The same template twice in a group finds itself held; a group that holds as many
        // files as can be opened leaves none for the next. Either way, once the group is
        // complete the template is tried once more.
        const bool held = std::any_of(group_.begin(), group_.end(), [](const Pending& p) {
            return p.held.replacement != nullptr;
        });
        const std::string outOfFiles =
            platform::describe(std::make_error_code(std::errc::too_many_files_open));
        if (!again && held &&
            (pending.failure->reason == held_by_another_conversion().reason ||
             pending.failure->reason == outOfFiles)) {
            finish();
            continue;
        }
        group_.push_back(std::move(pending));
        return;
    }
}

void ConversionBatch::finish() {
    std::vector<Pending*> held;
    for (Pending& pending : group_) {
        if (pending.held.replacement) {
            held.push_back(&pending);
        }
    }
    const auto fail = [](Pending& pending, ConversionError error) {
        pending.failure = std::move(error);
        pending.held.release();
    };
    if (held.size() == 1) {
        // Alone, it is flushed while its template is read again.
        Pending& pending = *held.front();
        if (auto failed = pending.held.replacement->commit_prepared(*pending.held.original)) {
            fail(pending, failure(pending.xmlfilepath, std::move(*failed)));
        }
    } else if (!held.empty()) {
        std::vector<platform::File*> files;
        files.reserve(held.size());
        for (Pending* pending : held) {
            files.push_back(&pending->held.replacement->file());
        }
        if (platform::flush_together(files)) {
            // Which of them may not be stored: each is flushed on its own to learn that.
            for (Pending* pending : held) {
                if (auto error = platform::flush(pending->held.replacement->file())) {
                    fail(*pending, failure(pending->xmlfilepath, "write", error));
                }
            }
        }
        std::vector<platform::RenameToFlush> renames;
        std::vector<Pending*> renamed;
        for (Pending* pending : held) {
            Rewritten& rewritten = pending->held;
            if (!rewritten.replacement) {
                continue;
            }
            auto failed = rewritten.original->check_unchanged();
            if (!failed) {
                failed = rewritten.replacement->put_in_place(*rewritten.original);
            }
            if (failed) {
                fail(*pending, failure(pending->xmlfilepath, std::move(*failed)));
                continue;
            }
            renames.push_back(rewritten.replacement->rename_to_flush());
            renamed.push_back(pending);
        }
        if (platform::flush_renames_together(renames)) {
            // Which of them may not survive a power loss: each is flushed on its own.
            for (Pending* pending : renamed) {
                const platform::RenameToFlush rename = pending->held.replacement->rename_to_flush();
                if (auto error = platform::flush_rename(*rename.folder, *rename.replacement,
                                                        *rename.target)) {
                    fail(*pending, failure(pending->xmlfilepath, not_durable(error)));
                }
            }
        }
    }
    for (Pending& pending : group_) {
        pending.held.release();
        done_(told_++, pending.failure);
    }
    group_.clear();
}

} // namespace pradelix
