/*
 * Decides where a conversion's result lands, refuses names that may not be used, and makes the
 * folder that converted copies go to. destination_of turns the output options into a target, a
 * placing and a backup; claimed_elsewhere compares the name written besides the template with the
 * run's claims, output_refused looks at what is on disk, and claim_destination records the name
 * afterwards. OutputFolder and OutputNames keep state across a run: the folders made and the names
 * used. A refusal comes back as a Failure holding the text to report.
 */
#include "destination.h"

#include "claimed_names.h"
#include "original_document.h"
#include "picked_path.h"
#include "platform.h"
#include "text.h"

#include <algorithm>
#include <system_error>

namespace fs = std::filesystem;

namespace pradelix {

namespace {

// A path as reports show it: escaped, between quotation marks.
std::string quoted(const fs::path& path) {
    std::string text = "\"";
    text += escape_for_report(utf8_from_path(path));
    text += '"';
    return text;
}

} // namespace

Destination destination_of(const OriginalDocument& original, std::string_view xmlfilepath,
                           const ConversionOutput& output) {
    // A folder takes precedence over a backup: the backup stays empty here, so claimed_elsewhere
    // and claim_destination deal with the copy's name alone.
    if (!output.folder.empty()) {
        return {output_path(path_from_utf8(output.folder), xmlfilepath),
                output.replaceOutput ? Placing::Over : Placing::New,
                {},
                output.claims};
    }
    return {original.target(), Placing::Replace, original.backup(), output.claims};
}

std::optional<Failure> claimed_elsewhere(const Destination& destination,
                                         const OriginalDocument& original,
                                         const ConversionOutput& output) {
    if (output.claims == nullptr) {
        return std::nullopt;
    }
    // New and Over both write a copy, so the name to check is the target; Replace writes only a
    // backup besides the template. In place with no backup the name is empty, and there is nothing
    // to check.
    const bool isCopy = destination.placing != Placing::Replace;
    const fs::path& name = isCopy ? destination.target : destination.backup;
    if (name.empty() || (isCopy && original.is_named(name))) {
        return std::nullopt; // a copy over its own template is refused as it is opened
    }
    auto holder = output.claims->holder(name);
    if (!holder) {
        return std::nullopt;
    }
    std::string reason(isCopy ? "its converted copy" : "its backup");
    reason.append(" would replace ")
        .append(quoted(name))
        .append(", ")
        .append(*holder)
        .append(", which is left as it is");
    return Failure{isCopy ? "convert" : "replace", std::move(reason)};
}

void claim_destination(const Destination& destination, const ConversionOutput& output,
                       std::string_view xmlfilepath) {
    if (output.claims == nullptr) {
        return;
    }
    // Claims the same name that claimed_elsewhere looked up, without asking who holds it, so that
    // check has to come first.
    if (destination.placing != Placing::Replace) {
        output.claims->claim(destination.target, ClaimedNames::Role::Copy, xmlfilepath);
    } else if (!destination.backup.empty()) {
        output.claims->claim(destination.backup, ClaimedNames::Role::Backup, xmlfilepath);
    }
}

fs::path output_path(const fs::path& folder, std::string_view xmlfilepath) {
    // Only the last part of the template's path counts: "a/b/film.xml" with folder "out" gives
    // "out/film.xml". Templates from different folders can therefore meet here, which
    // OutputNames::taken detects.
    return folder / path_from_utf8(xmlfilepath).filename();
}

std::optional<Failure> output_refused(const fs::path& target, const OriginalDocument& original,
                                      Placing placing) {
    platform::FileInfo there;
    const std::error_code error = platform::inspect_path(target, there);
    // A free name is accepted for either placing. Any other error refuses the copy, since what
    // lies there cannot be compared with the template.
    if (error == std::errc::no_such_file_or_directory) {
        return std::nullopt;
    }
    const std::string shown = quoted(target);
    if (error) {
        return Failure{"convert", shown + " cannot be looked at: " + platform::describe(error),
                       error};
    }
    // Device and inode are compared rather than paths, so the template is recognised under another
    // spelling or through a hard link. This comes before the placing check because Over would
    // otherwise let the copy replace its own template.
    if (there.device == original.info().device && there.inode == original.info().inode) {
        return Failure{"convert", "its converted copy would replace it (" + shown +
                                      "); convert it in place instead"};
    }
    if (placing != Placing::Over) {
        return Failure{"convert", shown + " exists already, and is left as it is",
                       std::make_error_code(std::errc::file_exists)};
    }
    return std::nullopt;
}

// Taken as given, never made lexically normal: "link/../x" is where the system resolves it, which
// is not "x" when link is a symbolic link.
OutputFolder::OutputFolder(const fs::path& path) : path_(path) {
    // A bare root such as "/" has no file name either, but it has no relative path, so it is kept
    // whole.
    while (!path_.has_filename() && path_.has_relative_path() && path_.parent_path() != path_) {
        path_ = path_.parent_path(); // "projects/" is "projects"
    }
}

OutputFolder::~OutputFolder() {
    // Deepest first: a parent becomes empty only once the folder made inside it is gone. The error
    // is dropped, so a folder that holds copies simply stays.
    for (auto made = made_.rbegin(); made != made_.rend(); ++made) {
        std::error_code ec;
        fs::remove(*made, ec); // only an empty folder goes
    }
}

std::optional<Failure> OutputFolder::unready() const {
    if (ready_) {
        return std::nullopt;
    }
    // The folder, or the first missing one below the nearest parent that is there.
    fs::path folder = path_;
    // Trails one step behind folder on the way up, so it ends as the topmost missing one. For
    // "a/b/c" where only "a" exists, the loop stops at "a" with "a/b" here, the first folder that
    // ready() would have to make.
    fs::path missing;
    std::error_code ec;
    for (;;) {
        const fs::file_status status = fs::status(folder, ec);
        if (fs::is_directory(status)) {
            break;
        }
        if (fs::exists(status)) {
            return Failure{"convert", "the output folder " + quoted(folder) + " is not a folder"};
        }
        // status() follows the link and finds nothing, while symlink_status() sees the link
        // itself, whose name is taken and could not be made as a folder.
        if (fs::is_symlink(fs::symlink_status(folder, ec)) && folder == path_) {
            return Failure{"convert", "the output folder " + quoted(folder) +
                                          " is a symbolic link to nothing"};
        }
        const fs::path parent = folder.parent_path();
        missing = folder;
        // A relative path such as "out" runs out of parents, and the current folder stands in for
        // them; a root is its own parent and would loop forever.
        if (parent.empty() || parent == folder) {
            folder = parent.empty() ? fs::path(".") : parent;
            break;
        }
        folder = parent;
    }
    // Permission is asked of the nearest folder that exists, since the first missing one would be
    // made in it.
    if (const std::error_code error = platform::may_create_in(folder)) {
        if (missing.empty()) {
            return std::nullopt; // the copy's own creation says so, naming it
        }
        return Failure{"convert",
                       "the output folder " + quoted(missing) +
                           " cannot be made: " + platform::describe(error),
                       error};
    }
    return std::nullopt;
}

std::optional<Failure> OutputFolder::ready() {
    if (ready_) {
        return std::nullopt;
    }
    // The folder, then each missing parent up to one that is there.
    std::vector<fs::path> missing;
    std::error_code ec;
    // Collects the missing folders deepest first; the loop below walks them backwards, because a
    // folder can be made only inside one that exists.
    for (fs::path folder = path_; !folder.empty(); folder = folder.parent_path()) {
        const fs::file_status status = fs::status(folder, ec);
        if (fs::is_directory(status)) {
            break;
        }
        if (fs::exists(status)) {
            return Failure{"convert", "the output folder " + quoted(folder) + " is not a folder"};
        }
        missing.push_back(folder);
        if (folder == folder.parent_path() || !folder.has_relative_path()) {
            break;
        }
    }
    for (auto folder = missing.rbegin(); folder != missing.rend(); ++folder) {
        const std::error_code error = platform::make_folder(*folder);
        if (!error) {
            // Only folders made here are recorded, so the destructor does not remove one that was
            // there before. If a later one fails, those already made are still recorded and
            // cleaned up.
            made_.push_back(*folder);
        } else if (error != std::errc::file_exists) {
            return Failure{"convert",
                           "the output folder " + quoted(*folder) +
                               " cannot be made: " + platform::describe(error),
                           error};
        }
    }
    // What is there now must be a folder: a symbolic link to nothing is "there" to mkdir().
    if (!fs::is_directory(fs::status(path_, ec))) {
        return Failure{"convert", "the output folder " + quoted(path_) +
                                      (fs::is_symlink(fs::symlink_status(path_, ec))
                                           ? " is a symbolic link to nothing"
                                           : " is not a folder")};
    }
    // Set only on success, so later calls return at once, while a failed call leaves the next one
    // to look at the disk again.
    ready_ = true;
    return std::nullopt;
}

std::string OutputNames::key(std::string_view xmlfilepath) {
    std::string name;
    try {
        name = utf8_from_path(path_from_utf8(xmlfilepath).filename());
    } catch (const std::system_error&) {
        name = xmlfilepath; // not UTF-8: it names no file, and fails as it is opened
    }
    // "Film.XML" and "film.xml" both become "film.xml"; bytes outside ASCII are compared as they
    // are.
    std::transform(name.begin(), name.end(), name.begin(), ascii_lower);
    return name;
}

std::optional<Failure> OutputNames::taken(std::string_view xmlfilepath) const {
    // Looks without recording, so a template that fails before claim() leaves its name free for a
    // later one.
    if (names_.contains(key(xmlfilepath))) {
        return Failure{"convert", "an earlier template of this run has the same name, and its "
                                  "converted copy is in the output folder under it"};
    }
    return std::nullopt;
}

void OutputNames::claim(std::string_view xmlfilepath) {
    names_.insert(key(xmlfilepath));
}

} // namespace pradelix
