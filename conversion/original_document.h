// The template a conversion replaces, as it was opened and read. It holds the file, the lock
// that keeps other conversions and writers out, what the system said of it at the start, and a
// fingerprint of what was read: what is replaced is what was read, or nothing is.
//
//   OriginalDocument original;
//   original.open(xmlfilepath, OriginalDocument::Use::Convert);  // vetted, then held
//   ... original.read(...) until it returns 0 bytes ...
//   original.read_again();        // optional: beside the flush of the replacement
//   original.check_unchanged();   // just before the rename
//   original.let_go();            // where the rename needs the files closed (Windows)
//   original.written_meanwhile(); // just after it
#pragma once

#include "content_hash.h"
#include "platform.h"
#include "report.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>

namespace pradelix {

class OriginalDocument {
public:
    // Convert holds the document against other conversions and other programs' writes (see
    // platform::hold_against_writers); a Preview writes nothing and holds nothing, so that it
    // stops nobody. A Copy is converted into a file elsewhere and left as it is: it is only read,
    // so it may be read-only, another user's, or have other hard links.
    enum class Use { Convert, Preview, Copy };

    // Opens the document at xmlfilepath (UTF-8) for reading if it is one a conversion may
    // replace: a regular file, not read-only, writable, with no other hard links, in a folder
    // that is not append-only. A symbolic link is resolved once: what is read is what is
    // replaced, wherever the link points by then, and the link stays. With a backupSuffix, the
    // backup's name (the target's with the suffix) may be its one other name: a conversion with
    // a backup that stopped between the backup's rename and the template's leaves it so, and the
    // backup is already what the next one would make.
    std::optional<Failure> open(std::string_view xmlfilepath, Use use,
                                std::u8string_view backupSuffix = {});

    // The file that is replaced (a symbolic link resolved), and what the system said of it once
    // it was opened.
    const std::filesystem::path& target() const { return target_; }
    // Where it is kept as it was with the backupSuffix given to open(); empty without one.
    const std::filesystem::path& backup() const { return backup_; }
    const platform::FileInfo& info() const { return info_; }
    const platform::File& file() const { return input_; }

    // Whether path names the file that was opened (the same device and number), a symbolic link
    // there not followed; error, when given, says why it could not be looked at.
    bool is_named(const std::filesystem::path& path, std::error_code* error = nullptr) const;

    // Reads the next bytes, fingerprinted on the way; got is 0 at the end.
    std::error_code read(char* buffer, std::size_t size, std::size_t& got);
    std::uint64_t bytes_read() const { return read_.bytes(); }

    // Whether reading the document again costs enough to be worth a thread of its own, beside
    // the flush of its replacement: below this size a thread costs more than the reading.
    bool worth_reading_beside() const { return read_.bytes() >= readBesideFrom; }

    // Reads the document again from its start for check_unchanged(), on any one thread while
    // no other uses the document; its outcome is kept for the next check.
    void read_again();

    // Whether the target is still the document as it was read: all of it read, the same bytes
    // when read again (by read_again() since the last check, or now), and the same file with
    // the same size and times. A change while it is read again is seen by its size or times.
    std::optional<Failure> check_unchanged();

    // Writes the document as it was read into copy, read again from its start: a change since
    // is changed_during_conversion(), and copy then holds what it holds.
    std::optional<Failure> copy_to(platform::File& copy);

    // Closes the document and lets go of its lock, for a rename that needs them closed.
    void let_go();

    // After the rename, whether another program wrote to the replaced document since it was
    // checked: its change is then in no file. False once let go of.
    bool written_meanwhile();

private:
    std::optional<Failure> backup_refused() const;

    static constexpr std::uint64_t readBesideFrom = 16 << 20;

    // The content read again from its start, up to a byte more than was read at first.
    struct Reading {
        std::uint64_t bytes = 0;
        std::uint64_t hash = 0;
        std::error_code error;
        bool writing = false; // the error is copy's
    };
    // With a copy, what is read is also written there.
    Reading reading_again(platform::File* copy = nullptr);
    bool same_as_read(const Reading& again) const;

    std::filesystem::path target_;
    std::filesystem::path backup_;
    platform::File input_;
    platform::File guard_;
    platform::FileInfo info_;
    ContentHash read_;
    std::optional<Reading> again_; // by read_again(), for the next check
};

// The file that a conversion of the document at given replaces: a symbolic link resolved once
// (error says why it cannot be), else given itself.
std::filesystem::path replaced_file(const std::filesystem::path& given, std::error_code& error);

// The refusal when the template is no longer as it was read.
Failure changed_during_conversion();

// The refusal when another conversion holds the template.
Failure held_by_another_conversion();

} // namespace pradelix
