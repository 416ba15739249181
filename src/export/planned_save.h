// Saving a series photo without the dialog, to names worked out in advance: the
// names a batch run planned (listed in its report), the names a run would plan in an
// output folder, or the names beside the photo.
#pragma once

#include <array>
#include <optional>
#include <string>

#include "export/export.h"

// Where the names come from decides how far they are trusted. Names Kelvara worked
// out itself are replaced without a question only when this session wrote them; a
// report is a file like any other and may come from anywhere.
enum class NameSource {
    Planned,  // worked out here: in the output folder (created when missing) or beside the photo
    Report,   // listed in a report: written where they are, never into a folder made for them
};

struct PlannedNames {
    std::string large, small;
    NameSource source = NameSource::Planned;
};

enum class PlannedSaveResult {
    Saved,     // both files written
    Declined,  // the user kept the existing files
    Refused,   // the names are not a cut-out's names; the user has been told
    Failed,    // writing failed; the user has been told which file and why
};

// True for a pair a run could have planned: large ends in a cut-out's ending (.png or
// .webp) after a non-empty file name, and small is its small name.
bool IsCutoutNamePair(const std::string& large, const std::string& small);

// The format a large cut-out name asks for by its ending: WebP for ".webp", else PNG.
CutoutFormat CutoutFormatOf(const std::string& large);

// Per name, large then small: a file as it was written there (by this session or by the
// report's run), or nothing.
using KnownFiles = std::array<std::optional<WrittenFile>, 2>;

// Writes the selection's cut-outs under names, both or neither, as "Bild speichern"
// does, in the format the names' ending asks for. An existing file is replaced without a
// question only when it is still the file mayReplace records for its name
// (IsCutoutAsWritten), and then only while it stays that file; any other existing name
// gets the overwrite question first, and after a Yes the file asked about is replaced,
// not one put in its place since. Report names that are not a cut-out's names are
// refused with a message. On success written holds both files as written.
// The cut-outs are made as settings say (sizes, the transparent way).
PlannedSaveResult SaveToPlannedNames(const PlannedNames& names, const KnownFiles& mayReplace, KnownFiles& written,
                                     const CutoutSettings& settings = {});
