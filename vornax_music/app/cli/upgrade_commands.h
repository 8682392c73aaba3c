#pragma once

#include <vector>

#include "vornax_music/app/cli/cli_common.h"

namespace vornax::cli {

// "analyze", "plan", "preview" and "upgrade": the audio upgrade engine on one track.
std::vector<Command> upgrade_commands();

}  // namespace vornax::cli
