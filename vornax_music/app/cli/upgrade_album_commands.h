#pragma once

#include <vector>

#include "vornax_music/app/cli/cli_common.h"

namespace vornax::cli {

// The album upgrade: upgrade-album.
std::vector<Command> upgrade_album_commands();

}  // namespace vornax::cli
