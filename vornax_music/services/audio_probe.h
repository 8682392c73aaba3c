#pragma once

#include <QString>
#include <optional>

#include "vornax_music/domain/models.h"

namespace vornax {

// Full path of the `ffprobe` found in the directories of the PATH environment variable, or no
// value. Only the search path is looked at.
std::optional<QString> find_ffprobe();

// Technical facts of one audio file: `ffprobe` when it is on the search path, else the tag
// library's stream information. Throws InvalidInputError when neither can read the file (the
// message names the file name only); errors the tag library raises itself pass through.
AudioInfo probe(const QString& path);

}  // namespace vornax
