// The document is read in blocks and rewritten into a temporary file beside it; once the whole
// result is written, has the document's metadata and is flushed, and the document is found
// unchanged, the temporary file takes its place in one rename. Every early return leaves the
// document as it was; the temporary file removes itself unless it was renamed.
#include "convert_document.h"

#include "file_sink.h"
#include "platform.h"
#include "rewrite_engine.h"

#include <filesystem>
#include <memory>
#include <new>
#include <random>

namespace fs = std::filesystem;

namespace pradelix {

std::string escape_for_report(std::string_view path, PathStyle style) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(path.size());
    for (const char ch : path) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += style == PathStyle::Windows ? "\\" : "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (c < 0x20 || c == 0x7F) {
                out.append("\\x").append(1, hex[c >> 4]).append(1, hex[c & 0xF]);
            } else {
                out += ch;
            }
        }
    }
    return out;
}

namespace {

// Paths arrive as UTF-8; a path built from narrow text would use the ANSI code page on Windows.
fs::path path_from_utf8(std::string_view utf8) {
    return fs::path(std::u8string_view(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

ConversionError failure(std::string_view verb, std::string_view path, std::string_view why) {
    std::string message = "cannot ";
    message.append(verb).append(" \"").append(escape_for_report(path)).append("\": ").append(why);
    return {std::move(message)};
}

ConversionError failure(std::string_view verb, std::string_view path, std::error_code error) {
    return failure(verb, path, platform::describe(error));
}

ConversionError changed(std::string_view path) {
    return failure("replace", path, "it was changed by another program during the conversion");
}

// Temporary files are named ".<document name>.<12 hex digits>.tmp". The document's name is
// shortened (at a character boundary) so that the whole stays within the 255 bytes that file
// systems allow for a name.
constexpr std::size_t maxNameBytes = 255;
constexpr std::size_t randomDigits = 12;
constexpr std::u8string_view temporarySuffix = u8".tmp";

std::u8string temporary_prefix(const fs::path& document) {
    std::u8string name = document.filename().u8string();
    const std::size_t room = maxNameBytes - 2 - randomDigits - temporarySuffix.size();
    if (name.size() > room) {
        std::size_t cut = room;
        while (cut > 0 && (name[cut] & 0xC0) == 0x80) {
            --cut; // not inside a UTF-8 sequence
        }
        name.resize(cut);
    }
    return u8"." + name + u8".";
}

bool is_temporary_of(const std::u8string& candidate, const std::u8string& prefix) {
    if (candidate.size() != prefix.size() + randomDigits + temporarySuffix.size() ||
        !candidate.starts_with(prefix) || !candidate.ends_with(temporarySuffix)) {
        return false;
    }
    const std::u8string_view digits =
        std::u8string_view(candidate).substr(prefix.size(), randomDigits);
    return std::all_of(digits.begin(), digits.end(), [](char8_t c) {
        return (c >= u8'0' && c <= u8'9') || (c >= u8'a' && c <= u8'f');
    });
}

// Removes what stopped conversions of this document left in its folder. A running conversion
// holds its temporary file, which is then left alone.
void remove_abandoned_temporaries(const fs::path& document) {
    const std::u8string prefix = temporary_prefix(document);
    std::error_code ec;
    for (fs::directory_iterator
             entry(document.parent_path().empty() ? "." : document.parent_path(), ec),
         end;
         !ec && entry != end; entry.increment(ec)) {
        if (is_temporary_of(entry->path().filename().u8string(), prefix)) {
            platform::remove_if_abandoned(entry->path());
        }
    }
}

// The new document until it takes the old one's place: a file without a name where the system
// has those (nothing is left if the process is stopped), named beside the document only at the
// end; removed again unless it was renamed.
class TemporaryFile {
public:
    ~TemporaryFile() {
        file_.close();
        if (!path_.empty()) {
            std::error_code ignored;
            fs::remove(path_, ignored);
        }
    }

    std::error_code create(const fs::path& document) {
        document_ = document;
        const std::error_code error = platform::create_unnamed(document.parent_path(), file_);
        return error == std::errc::not_supported ? create_named() : error;
    }

    platform::File& file() { return file_; }

    // Names the file beside the document if it has no name yet; the path to rename.
    std::error_code name(fs::path& path) {
        if (path_.empty()) {
            if (auto error = pick_name([this](const fs::path& candidate) {
                    return platform::give_name(file_, candidate);
                })) {
                return error;
            }
        }
        path = path_;
        return {};
    }

    void release() { path_.clear(); } // renamed: nothing left to remove

private:
    std::error_code create_named() {
        return pick_name(
            [this](const fs::path& candidate) { return platform::create_new(candidate, file_); });
    }

    template <typename Make>
    std::error_code pick_name(Make make) {
        std::random_device entropy;
        std::mt19937_64 random((static_cast<std::uint64_t>(entropy()) << 32) ^ entropy());
        static constexpr char hex[] = "0123456789abcdef";
        for (int attempt = 0; attempt < 64; ++attempt) {
            std::u8string name = temporary_prefix(document_);
            for (auto bits = random(), k = decltype(bits){0}; k < randomDigits; ++k, bits >>= 4) {
                name += static_cast<char8_t>(hex[bits & 0xF]);
            }
            name += temporarySuffix;
            fs::path candidate = document_.parent_path() / name;
            const std::error_code error = make(candidate);
            if (!error) {
                path_ = std::move(candidate);
                return {};
            }
            if (error != std::errc::file_exists) {
                return error;
            }
        }
        return std::make_error_code(std::errc::file_exists);
    }

    fs::path document_;
    fs::path path_;
    platform::File file_;
};

std::optional<ConversionError> convert(HostFamily hostFamily, const PlaceholderRule& rule,
                                       std::string_view xmlfilepath, std::string_view movieName,
                                       std::string_view moviefilepath,
                                       const ReadObserver& observer) {
    const fs::path document = path_from_utf8(xmlfilepath);

    // A symbolic link is resolved once: what is read is what is replaced, wherever the link
    // points by then, and the link stays.
    std::error_code ec;
    if (fs::is_directory(document, ec)) {
        return failure("read", xmlfilepath, std::make_error_code(std::errc::is_a_directory));
    }
    fs::path target = document;
    if (fs::is_symlink(fs::symlink_status(document, ec))) {
        target = fs::canonical(document, ec);
        if (ec) {
            return failure("read", xmlfilepath, ec);
        }
    }
    platform::File input;
    if (auto error = platform::open_for_reading(target, input)) {
        return failure("read", xmlfilepath, error);
    }
    platform::FileInfo info;
    if (auto error = platform::inspect(input, info)) {
        return failure("read", xmlfilepath, error);
    }
    if (!info.regular) {
        return failure("read", xmlfilepath, "not a regular file");
    }
    // A read-only document is the user's way of saying "leave this alone", even though a rename
    // could get past it; the same probe finds a document that another program holds locked.
    if (info.readOnlyAttribute) {
        return failure("write", xmlfilepath, "the file is read-only");
    }
    if (auto error = platform::probe_writable(target)) {
        return failure("write", xmlfilepath, error);
    }
    if (info.links > 1) {
        return failure("replace", xmlfilepath,
                       "it has other hard links, which replacing it would separate");
    }
    platform::File guard;
    if (auto error = platform::hold_against_writers(target, guard)) {
        return failure("write", xmlfilepath, error);
    }

    remove_abandoned_temporaries(target);
    TemporaryFile temporary;
    if (auto error = temporary.create(target)) {
        return failure("write", xmlfilepath, error);
    }
    FileSink sink(temporary.file());
    DocumentRewriter rewriter(hostFamily, rule, movieName, moviefilepath, sink);
    std::unique_ptr<char[]> block(new char[engineBlockSize]);
    std::uint64_t bytesRead = 0;
    for (;;) {
        std::size_t got = 0;
        if (auto error = platform::read_some(input, block.get(), engineBlockSize, got)) {
            return failure("read", xmlfilepath, error);
        }
        bytesRead += got;
        if (observer) {
            observer(bytesRead);
        }
        if (got == 0 || !rewriter.feed({block.get(), got})) {
            break;
        }
    }
    if (!rewriter.finish()) {
        return failure("read", xmlfilepath,
                       "not valid UTF-8 at byte " + std::to_string(rewriter.error_offset()));
    }
    if (auto error = sink.finish()) {
        return failure("write", xmlfilepath, error);
    }
    if (auto error = platform::copy_metadata(input, info, temporary.file())) {
        return failure("replace", xmlfilepath,
                       "its permissions and attributes cannot be kept: " +
                           platform::describe(error));
    }
    if (auto error = platform::flush(temporary.file())) {
        return failure("write", xmlfilepath, error);
    }
    fs::path replacement;
    if (auto error = temporary.name(replacement)) {
        return failure("write", xmlfilepath, error);
    }
    if (auto error = temporary.file().close()) {
        return failure("write", xmlfilepath, error);
    }

    // The document must still be the file that was read, as it was when it was opened. Between
    // this check and the rename another program could still change it; on POSIX nothing can
    // close that window short of the rename itself, so it is kept to these few calls. (On
    // Windows the guard has kept writers out all along; it is let go only for the rename.)
    platform::FileInfo now;
    const std::error_code lookup = platform::inspect_path(target, now);
    if (lookup && lookup != std::errc::no_such_file_or_directory) {
        return failure("replace", xmlfilepath, lookup);
    }
    if (lookup || bytesRead != info.size || !same_file_unchanged(info, now)) {
        return changed(xmlfilepath);
    }
    input.close();
    guard.close();
    if (auto error = platform::replace(replacement, target)) {
        return error == std::errc::no_such_file_or_directory
                   ? changed(xmlfilepath)
                   : failure("replace", xmlfilepath, error);
    }
    temporary.release();
    platform::flush_folder(target.parent_path());
    return std::nullopt;
}

} // namespace

std::optional<ConversionError> convert_document(HostFamily hostFamily, DocumentKind documentKind,
                                                std::string_view xmlfilepath,
                                                std::string_view movieName,
                                                std::string_view moviefilepath) {
    return convert_document(hostFamily, documentKind, xmlfilepath, movieName, moviefilepath, {});
}

std::optional<ConversionError> convert_document(HostFamily hostFamily, DocumentKind documentKind,
                                                std::string_view xmlfilepath,
                                                std::string_view movieName,
                                                std::string_view moviefilepath,
                                                const ReadObserver& observer) {
    const std::optional<PlaceholderRule> rule = placeholder_rule(hostFamily, documentKind);
    if (!rule) {
        return failure("convert", xmlfilepath, "not an .xml or .fcpxml document");
    }
    // Memory is the one thing a conversion may run out of without a system call failing.
    try {
        return convert(hostFamily, *rule, xmlfilepath, movieName, moviefilepath, observer);
    } catch (const std::bad_alloc&) {
        return failure("convert", xmlfilepath,
                       platform::describe(std::make_error_code(std::errc::not_enough_memory)));
    }
}

} // namespace pradelix
