#include "replacement_file.h"

#include "claimed_names.h"
#include "picked_path.h"
#include "text.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <random>

namespace fs = std::filesystem;

namespace pradelix {

namespace {

// Temporary files are named ".<target name>.<12 hex digits>.tmp". The digits are first the ones
// that the target's name gives (predicted), so that what a stopped conversion left is found
// again without listing the folder, which the user may not be allowed to read; random ones
// where that name is taken. A name too long for the 255 bytes that file systems allow is
// shortened (at a character boundary) and marked with a hash of the whole, so that templates
// whose names begin alike are still told apart.
constexpr std::size_t maxNameBytes = 255;
constexpr std::size_t randomDigits = 12;
constexpr std::size_t markDigits = 8;
constexpr std::u8string_view temporarySuffix = u8".tmp";

// FNV-1a: small, and the same on every system, so that the names stay predictable.
std::uint64_t name_hash(std::u8string_view name) {
    std::uint64_t hash = 0xcbf29ce484222325;
    for (const char8_t c : name) {
        hash = (hash ^ c) * 0x100000001b3;
    }
    return hash;
}

void append_hex(std::u8string& text, std::uint64_t bits, std::size_t digits) {
    for (std::size_t k = 0; k < digits; ++k, bits >>= 4) {
        text += static_cast<char8_t>(ascii_lower(hex_digit(static_cast<unsigned>(bits))));
    }
}

std::u8string temporary_prefix(const fs::path& target) {
    std::u8string name = target.filename().u8string();
    const std::size_t room = maxNameBytes - 2 - randomDigits - temporarySuffix.size();
    if (name.size() > room) {
        const std::uint64_t hash = name_hash(name);
        std::size_t cut = room - markDigits - 1;
        while (cut > 0 && (name[cut] & 0xC0) == 0x80) {
            --cut; // not inside a UTF-8 sequence
        }
        name.resize(cut);
        name += u8'~';
        append_hex(name, hash, markDigits);
    }
    return u8"." + name + u8".";
}

// The name a conversion of target tries first.
std::u8string predicted_name(const fs::path& target) {
    std::u8string name = temporary_prefix(target);
    append_hex(name, name_hash(target.filename().u8string()) >> 16, randomDigits);
    return name + std::u8string(temporarySuffix);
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

// A seed for the random digits of a name. Some standard libraries (libc++ on Linux) open
// /dev/urandom for it, which throws where no file can be opened; a name that is taken is only
// tried again, so the clock then does.
std::uint64_t random_seed() {
    try {
        std::random_device entropy;
        return (static_cast<std::uint64_t>(entropy()) << 32) ^ entropy();
    } catch (const std::exception&) {
        return static_cast<std::uint64_t>(
            std::chrono::steady_clock::now().time_since_epoch().count());
    }
}

// Makes a file under a temporary name beside near, by make(candidate): the predicted name first,
// then random ones while the name tried is taken. picked is the name made.
template <typename Make>
std::error_code make_temporary(const fs::path& near, Make make, fs::path& picked) {
    std::optional<std::mt19937_64> random; // only once the predicted name is taken
    for (int attempt = 0; attempt < 64; ++attempt) {
        std::u8string name = predicted_name(near);
        if (attempt > 0) {
            if (!random) {
                random.emplace(random_seed());
            }
            name = temporary_prefix(near);
            append_hex(name, (*random)(), randomDigits);
            name += temporarySuffix;
        }
        fs::path candidate = near.parent_path() / name;
        const std::error_code error = make(candidate);
        if (!error) {
            picked = std::move(candidate);
            return {};
        }
        if (error != std::errc::file_exists) {
            return error;
        }
    }
    return std::make_error_code(std::errc::file_exists);
}

// Gives a new file the owner and group of the original described by info; the refusal where the
// user may not (a template of another user, or of a group the user is not in) says what would
// happen otherwise, in the words of otherwise ("a replacement would").
std::optional<Failure> keep_owner(platform::File& file, const platform::FileInfo& info,
                                  std::string_view otherwise) {
    // Set only where it differs: a file system that shows every file with the same owner (FAT,
    // exFAT) lets no one change it.
    platform::FileInfo mine;
    if (auto failed = platform::inspect(file, mine)) {
        return Failure{"write", platform::describe(failed), failed};
    }
    if (mine.owner == info.owner && mine.group == info.group) {
        return std::nullopt;
    }
    const std::error_code error = platform::set_owner(file, info.owner, info.group);
    // In a user namespace an owner or group that is not mapped into it is refused as invalid:
    // the same refusal.
    if (error == std::errc::operation_not_permitted || error == std::errc::invalid_argument) {
        return Failure{"replace", mine.owner != info.owner
                                      ? "it belongs to another user; " + std::string(otherwise) +
                                            " make it yours"
                                      : "it belongs to a group you are not in; " +
                                            std::string(otherwise) + " give it your group"};
    }
    if (error) {
        return Failure{"replace", "its owner cannot be kept: " + platform::describe(error), error};
    }
    return std::nullopt;
}

// A path as reports show it: escaped, between quotation marks.
std::string quoted(const fs::path& path) {
    std::string text = "\"";
    text += escape_for_report(utf8_from_path(path));
    text += '"';
    return text;
}

Failure no_backup(std::error_code error) {
    return {"replace", "its backup cannot be made: " + platform::describe(error), error};
}

Failure write_failure(std::error_code error) {
    return {"write", platform::describe(error), error};
}

// What a replacement cannot keep of the template's permission bits wanted, once the system gave
// it got: the set-group-ID bit above all, which the system clears without a word when the
// user is not in the file's group.
Failure lost_mode(std::uint32_t wanted, std::uint32_t got) {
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

} // namespace

void LeftoverListing::remove_abandoned(const fs::path& target) {
    const fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
    auto [seen, first] = folders_.try_emplace(folder);
    std::vector<std::u8string>& names = seen->second.names;
    if (first) {
        std::error_code ec;
        fs::directory_iterator entry(folder, ec);
        for (const fs::directory_iterator end; !ec && entry != end; entry.increment(ec)) {
            std::u8string name = entry->path().filename().u8string();
            if (looks_temporary(name)) {
                names.push_back(std::move(name));
            }
        }
        seen->second.listed = !ec;
    }
    // Found without a listing: what a stopped conversion left under the predicted name in a
    // folder that cannot be listed. (In one that was listed, a file of that name that is not in
    // the listing came after it: a running conversion's.)
    if (!seen->second.listed) {
        platform::remove_if_abandoned(folder / predicted_name(target));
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

ReplacementFile::ReplacementFile(fs::path target, LeftoverListing& leftovers, Placing placing,
                                 fs::path backup)
    : target_(std::move(target)), placing_(placing), backup_(std::move(backup)),
      leftovers_(leftovers) {}

ReplacementFile::~ReplacementFile() {
    file_.close();
    if (!path_.empty()) {
        platform::remove_in(folder_, path_);
    }
}

std::optional<Failure> ReplacementFile::open(const OriginalDocument& original) {
    const platform::FileInfo& originalInfo = original.info();
    if (placing_ != Placing::Replace) {
        if (auto refused = output_refused(target_, original, placing_)) {
            return refused;
        }
    }
    leftovers_.remove_abandoned(target_);
    if (!backup_.empty()) {
        leftovers_.remove_abandoned(backup_);
    }
    // Without it a folder renamed meanwhile would keep the new file: the path would name nothing.
    if (auto error = platform::open_folder(target_.parent_path(), folder_)) {
        return Failure{"replace", "its folder cannot be opened: " + platform::describe(error),
                       error};
    }
    std::error_code error = platform::create_unnamed(target_.parent_path(), file_);
    if (error == std::errc::not_supported) {
        error = create_named();
    }
    if (error) {
        return placing_ == Placing::Replace ? write_failure(error) : copy_failure(error);
    }
    if (placing_ != Placing::Replace) {
        return std::nullopt;
    }
    return keep_owner(file_, originalInfo, "a replacement would");
}

std::optional<Failure> ReplacementFile::prepare(const OriginalDocument& original) {
    const platform::FileInfo& originalInfo = original.info();
    if (placing_ != Placing::Replace) {
        std::error_code error = platform::make_ordinary(file_, originalInfo.mode);
        if (!error) {
            error = name();
        }
        if (error) {
            return copy_failure(error);
        }
        return std::nullopt;
    }
    if (auto error = platform::copy_metadata(original.file(), originalInfo, file_)) {
        return Failure{
            "replace",
            "its permissions and attributes cannot be kept: " + platform::describe(error), error};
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
    return std::nullopt;
}

// The template is only read for a copy: a failure to write names the copy.
Failure ReplacementFile::copy_failure(std::error_code error) const {
    return {"convert",
            "its converted copy " + quoted(target_) +
                " cannot be written: " + platform::describe(error),
            error};
}

std::optional<Failure> ReplacementFile::keep_backup(OriginalDocument& original) {
    // A conversion stopped between the backup's rename and the template's left the backup as the
    // template's second name: it is already what it would be made (a rename between two names of
    // one file does nothing, and would leave the temporary name).
    if (original.info().links == 2 && original.is_named(backup_)) {
        return std::nullopt;
    }
    fs::path link;
    if (auto error = make_temporary(
            backup_,
            [this](const fs::path& candidate) { return platform::add_link(target_, candidate); },
            link)) {
        if (error == std::errc::operation_not_supported) {
            return copy_backup(original);
        }
        return no_backup(error);
    }
    std::error_code error;
    if (!original.is_named(link, &error) && !error) {
        platform::remove_in(folder_, link);
        return changed_during_conversion();
    }
    if (!error) {
        error = platform::rename_over(link, backup_);
    }
    if (error) {
        platform::remove_in(folder_, link);
        return no_backup(error);
    }
    return std::nullopt;
}

// A converted copy: its own name, in a folder that may hold a file of that name made meanwhile,
// which is replaced only when asked for. The template is left as it is.
std::optional<Failure> ReplacementFile::put_copy_in_place() {
    if constexpr (platform::replaceNeedsFilesClosed) {
        if (auto error = file_.close()) {
            return write_failure(error);
        }
    }
    // Replacing is asked for, but never of a copy this run put there under a name that the disk
    // takes for this one.
    if (placing_ == Placing::Over) {
        if (auto earlier = earlier_copy_there()) {
            return earlier;
        }
    }
    const std::error_code error = placing_ == Placing::Over ? platform::rename_over(path_, target_)
                                                            : platform::rename_new(path_, target_);
    if (error == std::errc::file_exists) {
        if (auto earlier = earlier_copy_there()) {
            return earlier;
        }
        return Failure{"convert",
                       quoted(target_) +
                           " was made by another program during the conversion, and is left as "
                           "it is",
                       error};
    }
    if (error) {
        return Failure{"convert",
                       "its converted copy cannot be put in place: " + platform::describe(error),
                       error};
    }
    path_.clear();
    platform::FileInfo placed;
    if (claims_ != nullptr && !platform::inspect_path(target_, placed)) {
        claims_->placed(placed, target_);
    }
    return std::nullopt;
}

// The refusal when the file at the target is a converted copy that this run put in place
// under another name, which the disk takes for the same; nothing otherwise.
std::optional<Failure> ReplacementFile::earlier_copy_there() const {
    platform::FileInfo there;
    if (claims_ == nullptr || platform::inspect_path(target_, there)) {
        return std::nullopt;
    }
    const fs::path* earlier = claims_->placed_as(there);
    if (earlier == nullptr) {
        return std::nullopt;
    }
    std::string reason("its converted copy would replace ");
    reason.append(quoted(*earlier))
        .append(", the copy of an earlier template of this run, whose name this disk takes for ")
        .append(quoted(target_))
        .append("; it is left as it is");
    return Failure{"convert", std::move(reason), std::make_error_code(std::errc::file_exists)};
}

std::optional<Failure> ReplacementFile::copy_backup(OriginalDocument& original) {
    platform::File copy;
    fs::path path;
    if (auto error = make_temporary(
            backup_,
            [&copy](const fs::path& candidate) { return platform::create_new(candidate, copy); },
            path)) {
        return no_backup(error);
    }
    std::optional<Failure> failed = fill_backup_copy(original, copy);
    // Its time once it is closed: a file that was written may be given the time it is closed at.
    if (!failed) {
        std::error_code error = copy.close();
        if (!error) {
            error = platform::set_modified(path, original.info().modified);
        }
        if (!error) {
            error = platform::rename_over(path, backup_);
        }
        if (error) {
            failed = no_backup(error);
        }
    }
    if (failed) {
        copy.close();
        platform::remove_in(folder_, path);
    }
    return failed;
}

// The copy the owner, the bytes that were read and the metadata of the original, then flushed.
std::optional<Failure> ReplacementFile::fill_backup_copy(OriginalDocument& original,
                                                         platform::File& copy) {
    const platform::FileInfo& info = original.info();
    if (auto refused = keep_owner(copy, info, "its backup would")) {
        return Failure{"replace", "its backup cannot be made: " + refused->reason, refused->code};
    }
    if (auto failed = original.copy_to(copy)) {
        return failed->code ? no_backup(failed->code) : *failed; // or changed since it was read
    }
    std::error_code error = platform::make_ordinary(copy, info.mode);
    if (!error) {
        error = platform::copy_metadata(original.file(), info, copy);
    }
    platform::FileInfo given;
    if (!error) {
        error = platform::inspect(copy, given);
    }
    if (!error && given.mode != info.mode) {
        return lost_mode(info.mode, given.mode);
    }
    if (!error) {
        platform::File* const files[] = {&copy};
        std::error_code flushed[1];
        platform::flush_together(files, flushed);
        error = flushed[0];
    }
    if (error) {
        return no_backup(error);
    }
    return std::nullopt;
}

std::optional<Failure> ReplacementFile::put_in_place(OriginalDocument& original) {
    if (placing_ != Placing::Replace) {
        return put_copy_in_place();
    }
    // The backup first: should it fail, the template is as it was.
    if (!backup_.empty()) {
        if (auto failed = keep_backup(original)) {
            return failed;
        }
    }
    // On POSIX the locks are held through the rename: the original's guard keeps every other
    // conversion out until the template is replaced, and the new file's lock keeps other
    // conversions' clean-up from taking it for abandoned. Windows' ReplaceFileW wants both files
    // let go of; until now the guard kept every other writer out.
    if constexpr (platform::replaceNeedsFilesClosed) {
        if (auto error = file_.close()) {
            return write_failure(error);
        }
        original.let_go();
    }
    if (auto error = platform::replace(path_, target_)) {
        if (error == std::errc::no_such_file_or_directory) {
            return changed_during_conversion();
        }
        return Failure{"replace", platform::describe(error), error};
    }
    path_.clear(); // renamed: nothing left to remove
    // Another program that wrote to the original between the last check and the rename wrote
    // into the file that was just replaced: its change is lost, and that is no success.
    if (original.written_meanwhile()) {
        return Failure{"store", "it was converted, but another program wrote to it as it was "
                                "replaced, and that change is not in the converted template"};
    }
    return std::nullopt;
}

std::error_code ReplacementFile::create_named() {
    return make_temporary(
        target_,
        [this](const fs::path& candidate) { return platform::create_new(candidate, file_); },
        path_);
}

// Names the file beside the target if it has no name yet.
std::error_code ReplacementFile::name() {
    if (!path_.empty()) {
        return {};
    }
    return make_temporary(
        target_,
        [this](const fs::path& candidate) {
            return platform::give_name(file_, folder_, candidate);
        },
        path_);
}

} // namespace pradelix
