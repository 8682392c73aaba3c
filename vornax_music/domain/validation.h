#pragma once

#include <vector>

#include "vornax_music/domain/models.h"
#include "vornax_music/domain/release_checks.h"

namespace vornax {

// Checks a project before a build; the findings in the order of the checks. Reads the file
// system (sources, their sizes, the output folder's free space) and changes nothing.
// The release checks (identifiers, lossy sources, and the damaged-audio and true-peak findings
// of the tracks that `audio` holds results for) follow the basic checks.
std::vector<Issue> validate_project(const Project& project, const AudioChecks& audio = {});

}  // namespace vornax
