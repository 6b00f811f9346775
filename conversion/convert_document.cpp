// The document is read in blocks, rewritten into a temporary file beside it, and that file is
// renamed over the document only once the whole result is written and flushed. Every early
// return leaves the document as it was; the temporary file removes itself unless renamed.
#include "convert_document.h"

#include "file_sink.h"
#include "platform.h"
#include "rewrite_engine.h"

#include <filesystem>
#include <memory>
#include <random>

namespace fs = std::filesystem;

namespace pradelix {

namespace {

// Paths arrive as UTF-8; a path built from narrow text would use the ANSI code page on Windows.
fs::path path_from_utf8(std::string_view utf8) {
    return fs::path(std::u8string_view(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

ConversionError failure(std::string_view verb, std::string_view path, std::string_view why) {
    std::string message = "cannot ";
    message.append(verb).append(" \"").append(path).append("\": ").append(why);
    return {std::move(message)};
}

ConversionError failure(std::string_view verb, std::string_view path, std::error_code error) {
    return failure(verb, path, platform::describe(error));
}

// A new file beside the document that is removed again unless it was renamed over it.
class TemporaryFile {
public:
    ~TemporaryFile() {
        if (!path_.empty()) {
            file_.close();
            std::error_code ignored;
            fs::remove(path_, ignored);
        }
    }

    // Creates ".<name>.<random>.tmp" in the document's folder.
    std::error_code create(const fs::path& document) {
        std::random_device entropy;
        std::mt19937_64 random((static_cast<std::uint64_t>(entropy()) << 32) ^ entropy());
        static constexpr char hex[] = "0123456789abcdef";
        for (int attempt = 0; attempt < 64; ++attempt) {
            std::u8string name = u8".";
            name += document.filename().u8string();
            name += u8".";
            for (auto bits = random(), k = decltype(bits){0}; k < 12; ++k, bits >>= 4) {
                name += static_cast<char8_t>(hex[bits & 0xF]);
            }
            name += u8".tmp";
            fs::path candidate = document.parent_path() / name;
            const std::error_code error = platform::create_new(candidate, file_);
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

    platform::File& file() { return file_; }
    const fs::path& path() const { return path_; }
    void release() { path_.clear(); } // renamed: nothing left to remove

private:
    fs::path path_;
    platform::File file_;
};

} // namespace

std::optional<ConversionError> convert_document(HostFamily hostFamily, DocumentKind documentKind,
                                                std::string_view xmlfilepath,
                                                std::string_view movieName,
                                                std::string_view moviefilepath) {
    const std::optional<PlaceholderRule> rule = placeholder_rule(hostFamily, documentKind);
    if (!rule) {
        return failure("convert", xmlfilepath, "not an .xml or .fcpxml document");
    }
    const fs::path document = path_from_utf8(xmlfilepath);

    std::error_code ec;
    if (fs::is_directory(document, ec)) {
        return failure("read", xmlfilepath, std::make_error_code(std::errc::is_a_directory));
    }
    platform::File input;
    if (auto error = platform::open_for_reading(document, input)) {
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
    if (auto error = platform::probe_writable(document)) {
        return failure("write", xmlfilepath, error);
    }
    if (info.links > 1) {
        return failure("replace", xmlfilepath,
                       "it has other hard links, which replacing it would separate");
    }

    // Through a symbolic link, the file it points to is replaced and the link stays.
    fs::path target = document;
    if (fs::is_symlink(fs::symlink_status(document, ec))) {
        target = fs::canonical(document, ec);
        if (ec) {
            return failure("read", xmlfilepath, ec.message());
        }
    }

    TemporaryFile temporary;
    if (auto error = temporary.create(target)) {
        return failure("write", xmlfilepath, error);
    }
    FileSink sink(temporary.file());
    DocumentRewriter rewriter(hostFamily, *rule, movieName, moviefilepath, sink);
    std::unique_ptr<char[]> block(new char[engineBlockSize]);
    for (;;) {
        std::size_t got = 0;
        if (auto error = platform::read_some(input, block.get(), engineBlockSize, got)) {
            return failure("read", xmlfilepath, error);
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
    platform::copy_owner_and_mode(temporary.file(), info);
    if (auto error = platform::flush(temporary.file())) {
        return failure("write", xmlfilepath, error);
    }
    if (auto error = temporary.file().close()) {
        return failure("write", xmlfilepath, error);
    }
    input.close();
    if (auto error = platform::replace(temporary.path(), target)) {
        return failure("replace", xmlfilepath, error);
    }
    temporary.release();
    platform::flush_folder(target.parent_path());
    return std::nullopt;
}

} // namespace pradelix
