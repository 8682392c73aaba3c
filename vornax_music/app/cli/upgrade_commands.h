#pragma once

#include <vector>

#include "vornax_music/app/cli/cli_common.h"

namespace vornax::cli {

// "analyze", "plan", "preview" and "upgrade": the audio upgrade engine on one track.
std::vector<Command> upgrade_commands();

// The formats of a "--formats" list in the export's fixed order, each once; an unknown one is a
// usage error. Shared with upgrade-album.
QStringList export_formats_option(const QString& list);

}  // namespace vornax::cli
