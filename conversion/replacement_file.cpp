#include "replacement_file.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <random>

namespace fs = std::filesystem;

namespace pradelix {

namespace {

// Temporary files are named ".<target name>.<12 hex digits>.tmp". The target's name is
// shortened (at a character boundary) so that the whole stays within the 255 bytes that file
// systems allow for a name.
constexpr std::size_t maxNameBytes = 255;
constexpr std::size_t randomDigits = 12;
constexpr std::u8string_view temporarySuffix = u8".tmp";

std::u8string temporary_prefix(const fs::path& target) {
    std::u8string name = target.filename().u8string();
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

// Whether name has the shape of a temporary file: ".<name>.<12 hex digits>.tmp".
bool looks_temporary(std::u8string_view name) {
    if (name.size() < 3 + randomDigits + temporarySuffix.size() || !name.starts_with(u8'.') ||
        !name.ends_with(temporarySuffix)) {
        return false;
    }
    const std::size_t digitsAt = name.size() - temporarySuffix.size() - randomDigits;
    const std::u8string_view digits = name.substr(digitsAt, randomDigits);
    return name[digitsAt - 1] == u8'.' && std::all_of(digits.begin(), digits.end(), [](char8_t c) {
               return (c >= u8'0' && c <= u8'9') || (c >= u8'a' && c <= u8'f');
           });
}

bool is_temporary_of(std::u8string_view candidate, std::u8string_view prefix) {
    return candidate.size() == prefix.size() + randomDigits + temporarySuffix.size() &&
           candidate.starts_with(prefix) && looks_temporary(candidate);
}

CommitFailure write_failure(std::error_code error) {
    return {"write", platform::describe(error)};
}

// What a replacement cannot keep of the template's permission bits wanted, once the system gave
// it got: the set-group-ID bit above all, which the system clears without a word when the
// user is not in the file's group.
CommitFailure lost_mode(std::uint32_t wanted, std::uint32_t got) {
    const std::uint32_t lost = wanted & ~got;
    if ((lost & 02000) != 0) {
        return {"replace", "its set-group-ID bit cannot be kept: the system clears it for a "
                           "user who is not in the file's group"};
    }
    if ((lost & 04000) != 0) {
        return {"replace", "its set-user-ID bit cannot be kept: the system cleared it"};
    }
    char modes[80];
    std::snprintf(modes, sizeof modes, "its permissions cannot be kept: %04o became %04o",
                  static_cast<unsigned>(wanted), static_cast<unsigned>(got));
    return {"replace", modes};
}

CommitFailure changed() {
    return {"replace", "it was changed by another program during the conversion"};
}

// Whether the original, read once more from its start, is what was converted. Its size and times
// do not show every change: a file system may keep times to the second (FAT, exFAT, HFS+), and
// a write through a shared mapping may move no time at all.
std::optional<CommitFailure> check_content(platform::File& original, const ContentHash& read) {
    constexpr std::size_t blockSize = 1 << 20;
    std::unique_ptr<char[]> block(new char[blockSize]);
    ContentHash again;
    if (auto error = platform::rewind(original)) {
        return CommitFailure{"read", platform::describe(error)};
    }
    // Stops early once the file holds more than was read.
    for (std::size_t got = 1; got > 0 && again.bytes() <= read.bytes();) {
        if (auto error = platform::read_some(original, block.get(), blockSize, got)) {
            return CommitFailure{"read", platform::describe(error)};
        }
        again.feed({block.get(), got});
    }
    if (again.bytes() != read.bytes() || again.value() != read.value()) {
        return changed();
    }
    return std::nullopt;
}

} // namespace

void LeftoverListing::remove_abandoned(const fs::path& target) {
    const fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
    auto [listed, first] = folders_.try_emplace(folder);
    std::vector<std::u8string>& names = listed->second;
    if (first) {
        std::error_code ec;
        for (fs::directory_iterator entry(folder, ec), end; !ec && entry != end;
             entry.increment(ec)) {
            std::u8string name = entry->path().filename().u8string();
            if (looks_temporary(name)) {
                names.push_back(std::move(name));
            }
        }
    }
    // A running conversion holds its temporary file, which is then left alone.
    const std::u8string prefix = temporary_prefix(target);
    std::erase_if(names, [&](const std::u8string& name) {
        if (!is_temporary_of(name, prefix)) {
            return false;
        }
        platform::remove_if_abandoned(folder / name);
        return true;
    });
}

ReplacementFile::ReplacementFile(fs::path target, LeftoverListing* leftovers)
    : target_(std::move(target)), leftovers_(leftovers) {}

ReplacementFile::~ReplacementFile() {
    file_.close();
    if (!path_.empty()) {
        platform::remove_in(folder_, path_);
    }
}

std::optional<CommitFailure> ReplacementFile::open(const platform::FileInfo& originalInfo) {
    if (leftovers_ != nullptr) {
        leftovers_->remove_abandoned(target_);
    } else {
        LeftoverListing().remove_abandoned(target_);
    }
    // Without it a folder renamed meanwhile would keep the new file: the path would name nothing.
    platform::open_folder(target_.parent_path(), folder_);
    std::error_code error = platform::create_unnamed(target_.parent_path(), file_);
    if (error == std::errc::not_supported) {
        error = create_named();
    }
    if (error) {
        return write_failure(error);
    }
    // Set only where it differs: a file system that shows every file with the same owner (FAT,
    // exFAT) lets no one change it.
    platform::FileInfo mine;
    if (auto failed = platform::inspect(file_, mine)) {
        return write_failure(failed);
    }
    if (mine.owner == originalInfo.owner && mine.group == originalInfo.group) {
        return std::nullopt;
    }
    error = platform::set_owner(file_, originalInfo.owner, originalInfo.group);
    // In a user namespace an owner or group that is not mapped into it is refused as invalid:
    // the same refusal.
    if (error == std::errc::operation_not_permitted || error == std::errc::invalid_argument) {
        return CommitFailure{"replace", mine.owner != originalInfo.owner
                                            ? "it belongs to another user; a replacement would "
                                              "make it yours"
                                            : "it belongs to a group you are not in; a "
                                              "replacement would give it your group"};
    }
    if (error) {
        return CommitFailure{"replace", "its owner cannot be kept: " + platform::describe(error)};
    }
    return std::nullopt;
}

std::optional<CommitFailure> ReplacementFile::commit(platform::File& original,
                                                     const platform::FileInfo& originalInfo,
                                                     const ContentHash& read,
                                                     platform::File& guard) {
    if (auto error = platform::copy_metadata(original, originalInfo, file_)) {
        return CommitFailure{"replace", "its permissions and attributes cannot be kept: " +
                                            platform::describe(error)};
    }
    // Read back: the system may drop a bit it was given and say nothing.
    platform::FileInfo given;
    if (auto error = platform::inspect(file_, given)) {
        return write_failure(error);
    }
    if (given.mode != originalInfo.mode) {
        return lost_mode(originalInfo.mode, given.mode);
    }
    // Named before it is flushed: a file flushed while it had no name may come back empty after
    // a power loss, renamed and all (btrfs on older kernels, 6.1, logged no data for it).
    if (auto error = name()) {
        return write_failure(error);
    }
    if (auto error = platform::flush(file_)) {
        return write_failure(error);
    }

    // The target must still be the original, as it was when it was opened: the same bytes, then
    // the same file with the same size and times.
    if (auto failed = check_content(original, read)) {
        return failed;
    }
    platform::FileInfo now;
    const std::error_code lookup = platform::inspect_path(target_, now);
    if (lookup && lookup != std::errc::no_such_file_or_directory) {
        return CommitFailure{"replace", platform::describe(lookup)};
    }
    if (lookup || read.bytes() != originalInfo.size || !same_file_unchanged(originalInfo, now)) {
        return changed();
    }
    // On POSIX the locks are held through the rename: the original's guard keeps every other
    // conversion out until the template is replaced, and the new file's lock keeps other
    // conversions' clean-up from taking it for abandoned. Windows' ReplaceFileW wants both files
    // let go of; until now the guard kept every other writer out.
    if constexpr (platform::replaceNeedsFilesClosed) {
        if (auto error = file_.close()) {
            return write_failure(error);
        }
        original.close();
        guard.close();
    }
    if (auto error = platform::replace(path_, target_)) {
        if (error == std::errc::no_such_file_or_directory) {
            return changed();
        }
        return CommitFailure{"replace", platform::describe(error)};
    }
    path_.clear(); // renamed: nothing left to remove
    // Another program that wrote to the original between the last check and the rename wrote
    // into the file that was just replaced: its change is lost, and that is no success.
    if (original.is_open()) {
        platform::FileInfo replaced;
        if (platform::inspect(original, replaced) || replaced.size != originalInfo.size ||
            replaced.modified != originalInfo.modified) {
            return CommitFailure{"store", "it was converted, but another program wrote to it as "
                                          "it was replaced, and that change is not in the "
                                          "converted template"};
        }
    }
    if (auto error = platform::flush_rename(folder_, file_, target_)) {
        return CommitFailure{"store", "it was converted, but the change may not survive a power "
                                      "loss: " +
                                          platform::describe(error)};
    }
    file_.close();
    return std::nullopt;
}

std::error_code ReplacementFile::create_named() {
    return pick_name(
        [this](const fs::path& candidate) { return platform::create_new(candidate, file_); });
}

// Names the file beside the target if it has no name yet.
std::error_code ReplacementFile::name() {
    if (!path_.empty()) {
        return {};
    }
    return pick_name([this](const fs::path& candidate) {
        return platform::give_name(file_, folder_, candidate);
    });
}

template <typename Make>
std::error_code ReplacementFile::pick_name(Make make) {
    std::random_device entropy;
    std::mt19937_64 random((static_cast<std::uint64_t>(entropy()) << 32) ^ entropy());
    static constexpr char hex[] = "0123456789abcdef";
    for (int attempt = 0; attempt < 64; ++attempt) {
        std::u8string name = temporary_prefix(target_);
        for (auto bits = random(), k = decltype(bits){0}; k < randomDigits; ++k, bits >>= 4) {
            name += static_cast<char8_t>(hex[bits & 0xF]);
        }
        name += temporarySuffix;
        fs::path candidate = target_.parent_path() / name;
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

} // namespace pradelix
