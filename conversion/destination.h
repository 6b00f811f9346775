// Where the result of a conversion goes: over the template (with its backup kept beside it, or
// not), or as a converted copy into an output folder. Decided once for each template
// (destination_of), before anything is written, by the conversion and by a dry run alike.
#pragma once

#include "report.h"

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace pradelix {

class ClaimedNames;
class OriginalDocument;

// What a replacement does where it is put.
enum class Placing {
    Replace, // takes the template's place, with the template's owner and metadata
    // A converted copy of the template, put elsewhere: a new file of the user's, as any program
    // makes one (see prepare()), where no file of that name is (New), or replacing one (Over).
    New,
    Over,
};

// Where a conversion puts its result, other than over the template with nothing kept.
struct ConversionOutput {
    // In place, the template as it was is kept beside it under its name with this suffix added
    // (UTF-8), as a second name of the same file, made just before the template is replaced and
    // made durable with it; a backup of that name is replaced in one step. Where it cannot be
    // made (a file system without hard links), the template fails and is left as it was.
    std::string backupSuffix;
    // Not empty: the template is left as it is, and its converted copy goes into this folder
    // (UTF-8) under the template's name, with the same promises as in place (written beside its
    // final name, flushed, renamed, made durable), as a new file of the user's (see
    // Placing::New). A file of that name there is left as it is and the template fails, unless
    // replaceOutput.
    std::string folder;
    bool replaceOutput = false;
    // The names the run claimed (see ClaimedNames), when it is one of many conversions: a backup
    // or a converted copy never takes a name claimed by another template, its backup or its copy,
    // whatever replaceOutput says. The backup's or the copy's name is claimed once it is staged.
    ClaimedNames* claims = nullptr;
};

// Where one template's conversion goes.
struct Destination {
    std::filesystem::path target; // the file replaced, or the converted copy's name
    Placing placing = Placing::Replace;
    std::filesystem::path backup;   // where the template as it was is kept (Replace only); or empty
    ClaimedNames* claims = nullptr; // the run's, where a copy put in place is recorded
};

// The destination of the template opened as original (with the backup suffix of output, if it
// replaces it) and named xmlfilepath (UTF-8).
Destination destination_of(const OriginalDocument& original, std::string_view xmlfilepath,
                           const ConversionOutput& output);

// Why what destination writes besides the template (its backup, or the converted copy) cannot
// take its name, or nothing: another template of the run has it, or another's backup or copy
// (see ClaimedNames). Nothing is refused where output has no claims.
std::optional<Failure> claimed_elsewhere(const Destination& destination,
                                         const OriginalDocument& original,
                                         const ConversionOutput& output);

// Claims that name for the template at xmlfilepath, once its conversion is staged.
void claim_destination(const Destination& destination, const ConversionOutput& output,
                       std::string_view xmlfilepath);

// Where a converted copy of the template at xmlfilepath (UTF-8) goes in an output folder: under
// the name it was given, even if that is a symbolic link.
std::filesystem::path output_path(const std::filesystem::path& folder,
                                  std::string_view xmlfilepath);

// Why a converted copy of original cannot go to target (Placing New or Over), or nothing: a file
// of that name is there and may not be replaced, or target is the template itself.
std::optional<Failure> output_refused(const std::filesystem::path& target,
                                      const OriginalDocument& original, Placing placing);

// A folder that converted copies go to, made with its missing parents when the first copy needs
// it, each made durable in its parent. Those it made are removed again at the end if they are
// still empty, so that a run that converted nothing leaves nothing.
class OutputFolder {
public:
    explicit OutputFolder(const std::filesystem::path& path);
    OutputFolder(const OutputFolder&) = delete;
    OutputFolder& operator=(const OutputFolder&) = delete;
    ~OutputFolder();

    // Makes the folder unless it is there; why it cannot be, or nothing. Tried again on each call
    // until it is there.
    std::optional<Failure> ready();

    // What ready() would say, with nothing made (a dry run): the folder, or its nearest parent
    // that is there when it is not, must be a folder that this process may add to.
    std::optional<Failure> unready() const;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
    bool ready_ = false;
    std::vector<std::filesystem::path> made_; // parents first
};

// The names that a run's converted copies take in its output folder, each once: two templates of
// one name would otherwise both be reported converted and only the later be there. Names that
// differ only in the case of ASCII letters count as one, since the file systems of macOS and
// Windows take them for one.
class OutputNames {
public:
    // Why the template's copy cannot take its name, or nothing; taken() then claim() once it is
    // staged.
    std::optional<Failure> taken(std::string_view xmlfilepath) const;
    void claim(std::string_view xmlfilepath);

private:
    static std::string key(std::string_view xmlfilepath);
    std::set<std::string> names_;
};

} // namespace pradelix
