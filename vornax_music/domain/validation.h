#pragma once

#include <vector>

#include "vornax_music/domain/models.h"

namespace vornax {

// Checks a project before a build; the findings in the order of the checks. Reads the file
// system (sources, their sizes, the output folder's free space) and changes nothing.
std::vector<Issue> validate_project(const Project& project);

}  // namespace vornax
