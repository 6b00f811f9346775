// Files dropped on the window: which of them fill the movie values and which the document values.
#pragma once

#include "picked_path.h"

#include <optional>
#include <string>
#include <vector>

namespace pradelix {

// One item of a drag, as the system hands it over.
struct DraggedFile {
    std::string path; // UTF-8
    bool folder = false;
};

// What a drop fills, each part exactly as its picker would.
struct DroppedFiles {
    std::optional<ChosenFile> movie;
    std::optional<ChosenFile> document;
};

// The movie is a file whose extension is ".mov" in any case; the document is a file whose
// extension Start converts (".xml", ".fcpxml", compared exactly). Other files are passed over.
// Nothing when the drag must be refused: it holds a folder, or neither a movie nor a document,
// or more than one movie or more than one document.
std::optional<DroppedFiles> sort_dropped_files(const std::vector<DraggedFile>& files,
                                               PathStyle style);

} // namespace pradelix
