/*
 * Records the file names a run has claimed, so that a caller can ask whether a path is taken and
 * by what. claim and holder both go through key, which reduces a path to its folder's identity and
 * a lowercased name, so that different spellings of one file meet. A second table, filled by
 * placed and read by placed_as, finds a path from file information instead.
 */
#include "claimed_names.h"

#include "original_document.h"
#include "picked_path.h"
#include "platform.h"
#include "report.h"
#include "text.h"

#include <algorithm>
#include <system_error>

namespace fs = std::filesystem;

namespace pradelix {

// folders_ keeps what was found for each spelling of a folder, so later calls do not open it
// again; a folder that cannot be resolved is not kept and is tried anew.
std::optional<ClaimedNames::Key> ClaimedNames::key(const fs::path& path) const {
    const fs::path folder = path.parent_path().empty() ? fs::path(".") : path.parent_path();
    auto found = folders_.find(folder);
    if (found == folders_.end()) {
        // The folder as the system finds it: through links and "..", as a rename there would.
        platform::File handle;
        platform::FileInfo info;
        Folder foundAs;
        if (!platform::open_for_reading(folder, handle) && !platform::inspect(handle, info)) {
            foundAs = Folder{info.device, info.inode, {}};
        } else {
            std::error_code ec;
            const fs::path canonical = fs::canonical(folder, ec);
            if (ec) {
                return std::nullopt;
            }
            // Device and inode are 0 here, so the canonical path alone tells such folders apart.
            foundAs = Folder{0, 0, utf8_from_path(canonical)};
        }
        found = folders_.emplace(folder, std::move(foundAs)).first;
    }
    std::string name = utf8_from_path(path.filename());
    // "Movie.XML" and "movie.xml" share a key even where the file system keeps them apart; letters
    // outside ASCII keep their case.
    std::transform(name.begin(), name.end(), name.begin(), ascii_lower);
    const auto& [device, inode, canonical] = found->second;
    return Key{device, inode, canonical, std::move(name)};
}

void ClaimedNames::claim_template(std::string_view xmlfilepath) {
    try {
        std::error_code ec;
        const fs::path target = replaced_file(path_from_utf8(xmlfilepath), ec);
        if (!ec) {
            claim(target, Role::Template, xmlfilepath);
        }
    } catch (const std::system_error&) {
        // A name that is not UTF-8 names no file: opening it says so.
    }
}

void ClaimedNames::claim(const fs::path& path, Role role, std::string_view of) {
    if (auto name = key(path)) {
        // emplace does not overwrite an earlier claim on the same name.
        claims_.emplace(std::move(*name), Claim{role, std::string(of)});
    }
}

// No value means that the name is unclaimed or that its folder could not be resolved.
std::optional<std::string> ClaimedNames::holder(const fs::path& path) const {
    const std::optional<Key> name = key(path);
    if (!name) {
        return std::nullopt;
    }
    const auto found = claims_.find(*name);
    if (found == claims_.end()) {
        return std::nullopt;
    }
    if (found->second.role == Role::Template) {
        return std::string("a template of this run");
    }
    std::string holder(found->second.role == Role::Backup ? "the backup of \""
                                                          : "the converted copy of \"");
    holder.append(escape_for_report(found->second.of)).append("\" in this run");
    return holder;
}

void ClaimedNames::placed(const platform::FileInfo& info, const fs::path& path) {
    placed_.emplace(Placed{info.device, info.size, info.modified, info.changed}, path);
}

const fs::path* ClaimedNames::placed_as(const platform::FileInfo& info) const {
    // The inode takes no part in the match.
    const auto found = placed_.find(Placed{info.device, info.size, info.modified, info.changed});
    return found == placed_.end() ? nullptr : &found->second;
}

} // namespace pradelix
