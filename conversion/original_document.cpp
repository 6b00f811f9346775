#include "original_document.h"

#include "picked_path.h"
#include "report.h"

#include <algorithm>
#include <memory>
#include <new>
#include <system_error>

namespace fs = std::filesystem;

namespace pradelix {

namespace {

Failure failed(std::string_view verb, std::error_code error) {
    return {std::string(verb), platform::describe(error), error};
}

} // namespace

fs::path replaced_file(const fs::path& given, std::error_code& error) {
    error.clear();
    if (fs::is_symlink(fs::symlink_status(given, error))) {
        return fs::canonical(given, error);
    }
    error.clear();
    return given;
}

Failure changed_during_conversion() {
    return {"replace", "it was changed by another program during the conversion"};
}

Failure held_by_another_conversion() {
    return {"convert", "another conversion of it is running",
            std::make_error_code(std::errc::resource_unavailable_try_again)};
}

bool OriginalDocument::is_named(const fs::path& path, std::error_code* error) const {
    // The name itself, not what a symbolic link there points at: a link is no second name.
    platform::FileInfo info;
    const std::error_code failed = platform::inspect_path(path, info);
    if (error != nullptr) {
        *error = failed;
    }
    return !failed && info.device == info_.device && info.inode == info_.inode;
}

// A backup is renamed over nothing, over this file's second name that a stopped conversion
// left, or over an earlier backup: a regular file that has no other name. Anything else there (a
// folder, a symbolic link, a file with other hard links) is the user's, and is left as it is.
std::optional<Failure> OriginalDocument::backup_refused() const {
    if (backup_.empty()) {
        return std::nullopt;
    }
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(backup_, ec);
    if (status.type() == fs::file_type::not_found || (ec && !fs::exists(status))) {
        return std::nullopt; // or a folder that cannot be looked into, which making it says
    }
    const std::string shown =
        "its backup cannot be made: \"" + escape_for_report(utf8_from_path(backup_)) + "\" ";
    if (fs::is_symlink(status)) {
        return Failure{"replace", shown + "is a symbolic link, which is left as it is"};
    }
    if (fs::is_directory(status)) {
        return Failure{"replace", shown + "is a folder, which is left as it is"};
    }
    if (!fs::is_regular_file(status)) {
        return Failure{"replace", shown + "is not a regular file, and is left as it is"};
    }
    platform::FileInfo there;
    if (platform::inspect_path(backup_, there) == std::error_code() && there.links > 1 &&
        !(there.device == info_.device && there.inode == info_.inode)) {
        return Failure{"replace", shown + "has other hard links, and is left as it is"};
    }
    return std::nullopt;
}

std::optional<Failure> OriginalDocument::open(std::string_view xmlfilepath, Use use,
                                              std::u8string_view backupSuffix) {
    fs::path given;
    try {
        given = path_from_utf8(xmlfilepath);
    } catch (const std::system_error&) {
        // Windows names are UTF-16: text that is not UTF-8 (a lone surrogate) names no file.
        return Failure{"read", "its name is not valid UTF-8"};
    }
    std::error_code ec;
    if (fs::is_directory(given, ec)) {
        return failed("read", std::make_error_code(std::errc::is_a_directory));
    }
    target_ = replaced_file(given, ec);
    if (ec) {
        return failed("read", ec);
    }
    // Opened through the path as given, so that the system's protection of links in shared
    // folders (Linux's protected_symlinks) applies as it does to any program; the resolved path
    // is where the replacement goes, and check_unchanged() sees that it is still this file.
    if (auto error = platform::open_for_reading(given, input_)) {
        return failed("read", error);
    }
    if (auto error = platform::inspect(input_, info_)) {
        return failed("read", error);
    }
    if (!info_.regular) {
        return Failure{"read", "not a regular file"};
    }
    if (use == Use::Copy) {
        return std::nullopt;
    }
    // A read-only document is the user's way of saying "leave this alone", even though a rename
    // could get past it; the same probe finds a document that another program holds locked.
    if (info_.readOnlyAttribute) {
        return Failure{"write", "the file is read-only"};
    }
    if (auto error = platform::probe_writable(target_)) {
        // On Windows another conversion's guard is what refuses the probe.
        if (platform::held_by_conversion(target_)) {
            return held_by_another_conversion();
        }
        return failed("write", error);
    }
    // The replacement could be made there but neither renamed over the document nor removed.
    if (platform::append_only_folder(target_.parent_path())) {
        return Failure{"replace",
                       "its folder is append-only: files can be added to it but not replaced"};
    }
    // Opening for writing can itself change the file: in a container's image (overlayfs) it
    // copies the file up into the writable layer, with a new change time. Nothing has been read
    // yet, so the file as it is now is what the replacement is checked against.
    if (auto error = platform::inspect(input_, info_)) {
        return failed("read", error);
    }
    backup_.clear();
    if (!backupSuffix.empty()) {
        backup_ = target_;
        backup_ += backupSuffix;
    }
    if (info_.links > 1 && !(info_.links == 2 && !backup_.empty() && is_named(backup_))) {
        return Failure{"replace", "it has other hard links, which replacing it would separate"};
    }
    if (auto refused = backup_refused()) {
        return refused;
    }
    // A dry run writes nothing and reads a file that a rename replaces whole: it stops nobody.
    if (use == Use::Preview) {
        return std::nullopt;
    }
    if (auto error = platform::hold_against_writers(target_, guard_)) {
        if (error == std::errc::resource_unavailable_try_again) {
            return held_by_another_conversion();
        }
        if (error == std::errc::device_or_resource_busy) {
            return Failure{"convert", "another program holds a lock on it", error};
        }
        return failed("write", error);
    }
    return std::nullopt;
}

std::error_code OriginalDocument::read(char* buffer, std::size_t size, std::size_t& got) {
    if (auto error = platform::read_some(input_, buffer, size, got)) {
        return error;
    }
    read_.feed({buffer, got});
    return {};
}

// Memory and a hash's state may be short; that is a reading that failed, never an exception out
// of a second thread.
OriginalDocument::Reading OriginalDocument::reading_again(platform::File* copy) {
    Reading again;
    try {
        // A small document needs no more than its size and a byte to see its end.
        const auto blockSize = static_cast<std::size_t>(
            std::min<std::uint64_t>(std::uint64_t{1} << 20, (read_.bytes() | 0xFFF) + 1));
        const std::unique_ptr<char[]> block(new char[blockSize]);
        ContentHash hash;
        if ((again.error = platform::rewind(input_))) {
            return again;
        }
        for (std::size_t got = 1; got > 0 && hash.bytes() <= read_.bytes();) {
            if ((again.error = platform::read_some(input_, block.get(), blockSize, got))) {
                return again;
            }
            hash.feed({block.get(), got});
            for (std::size_t written = 0, put = 0; copy != nullptr && written < got;
                 written += put) {
                if ((again.error =
                         platform::write_some(*copy, block.get() + written, got - written, put))) {
                    again.writing = true;
                    return again;
                }
            }
        }
        again.bytes = hash.bytes();
        again.hash = hash.value();
    } catch (const std::bad_alloc&) {
        again.error = std::make_error_code(std::errc::not_enough_memory);
    }
    return again;
}

bool OriginalDocument::same_as_read(const Reading& again) const {
    return !again.error && again.bytes == read_.bytes() && again.hash == read_.value();
}

void OriginalDocument::read_again() {
    again_.emplace(reading_again());
}

// Its size and times do not show every change: a file system may keep times to the second (FAT,
// exFAT, HFS+), and a write through a shared mapping may move no time at all. So the content is
// read once more from its start, and only then the file's facts compared.
std::optional<Failure> OriginalDocument::check_unchanged() {
    // A second thread's reading may have found no memory that this one, with the thread gone, has.
    if (!again_ || again_->error == std::errc::not_enough_memory) {
        read_again();
    }
    const Reading again = *again_;
    again_.reset();
    if (again.error == std::errc::not_enough_memory) {
        return failed("convert", again.error);
    }
    if (again.error) {
        return failed("read", again.error);
    }
    if (!same_as_read(again)) {
        return changed_during_conversion();
    }
    platform::FileInfo now;
    const std::error_code lookup = platform::inspect_path(target_, now);
    if (lookup && lookup != std::errc::no_such_file_or_directory) {
        return failed("replace", lookup);
    }
    if (lookup || read_.bytes() != info_.size || !same_file_unchanged(info_, now)) {
        return changed_during_conversion();
    }
    return std::nullopt;
}

std::optional<Failure> OriginalDocument::copy_to(platform::File& copy) {
    const Reading again = reading_again(&copy);
    if (again.error == std::errc::not_enough_memory) {
        return failed("convert", again.error);
    }
    if (again.error) {
        return failed(again.writing ? "write" : "read", again.error);
    }
    if (!same_as_read(again)) {
        return changed_during_conversion();
    }
    return std::nullopt;
}

void OriginalDocument::let_go() {
    input_.close();
    guard_.close();
}

// The descriptor still names the file that was replaced: a write to it after the check went
// there. Its size and time tell, but some file systems move the time of the file that a rename
// replaced (FUSE ones that keep it under a hidden name until it is closed, FAT among them):
// where only the time moved, or the file cannot be looked at, its content tells.
bool OriginalDocument::written_meanwhile() {
    if (!input_.is_open()) {
        return false;
    }
    platform::FileInfo replaced;
    const std::error_code error = platform::inspect(input_, replaced);
    if (!error && replaced.size != info_.size) {
        return true;
    }
    if (!error && replaced.modified == info_.modified) {
        return false;
    }
    return !same_as_read(reading_again());
}

} // namespace pradelix
