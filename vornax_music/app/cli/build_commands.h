#pragma once

#include <vector>

#include "vornax_music/app/cli/cli_common.h"

namespace vornax::cli {

// "validate", "names" and "build": the release commands on a saved project file.
std::vector<Command> build_commands();

}  // namespace vornax::cli
