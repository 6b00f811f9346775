/*
 * Fills one movie slot and one document slot in a single pass over the drag, choosing the slot by
 * extension; a slot that is already filled is how a second file of the same kind is noticed.
 */
#include "dropped_files.h"

#include "text.h"

#include <algorithm>

namespace pradelix {

namespace {

bool is_movie_extension(std::string_view ext) {
    // Both ends are given, so the lengths must match too: ".MOV" passes, ".move" and an empty
    // extension do not.
    constexpr std::string_view mov = ".mov";
    return std::equal(ext.begin(), ext.end(), mov.begin(), mov.end(),
                      [](char a, char b) { return ascii_lower(a) == b; });
}

} // namespace

std::optional<DroppedFiles> sort_dropped_files(const std::vector<DraggedFile>& files,
                                               PathStyle style) {
    DroppedFiles dropped;
    for (const DraggedFile& file : files) {
        if (file.folder) {
            return std::nullopt;
        }
        const std::string_view ext = extension_of(file.path, style);
        std::optional<ChosenFile>* slot = nullptr;
        if (is_movie_extension(ext)) {
            slot = &dropped.movie;
        } else if (document_kind(ext) != DocumentKind::Other) {
            slot = &dropped.document;
        } else {
            continue;
        }
        if (slot->has_value()) {
            return std::nullopt;
        }
        *slot = chosen_file(file.path, style);
    }
    // Also reached with an empty list.
    if (!dropped.movie && !dropped.document) {
        return std::nullopt;
    }
    return dropped;
}

} // namespace pradelix
