#pragma once

#include <QString>

#include "vornax_music/domain/models.h"

namespace vornax {

// Technical facts of one audio file: `ffprobe` when the FFmpeg locator finds one, else the tag
// library's stream information. Throws InvalidInputError when neither can read the file (the
// message names the file name only); errors the tag library raises itself pass through.
AudioInfo probe(const QString& path);

}  // namespace vornax
