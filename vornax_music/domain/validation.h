#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "vornax_music/domain/models.h"
#include "vornax_music/domain/release_checks.h"

namespace vornax {

// Room the free-space check keeps beyond the sources' size: 20 MiB.
inline constexpr std::int64_t FREE_SPACE_MARGIN = 20971520;

// What the file system says about a project, gathered outside the domain (services'
// gather_project_facts) so the rules below read no disk.
struct ProjectFacts {
    // One entry per track, in the project's order: its source is a regular file. A missing
    // entry counts as false.
    std::vector<bool> source_is_file;
    // Total size of the sources that are regular files.
    std::int64_t source_bytes = 0;
    // The output folder is, or lies below, the folder of a track's source.
    bool output_inside_source = false;
    // Bytes available in the output folder; nullopt when it could not be queried.
    std::optional<std::int64_t> output_free_bytes;

    bool operator==(const ProjectFacts&) const = default;
};

// Checks a project before a build against the given facts; the findings in the order of the
// checks, with no rule, and the number of the track a finding is about. The output facts count
// only when an output folder is chosen. Findings beyond these basic checks (release checks,
// store rules) are store_rules' extra_findings.
std::vector<RuledIssue> validate_project(const Project& project, const ProjectFacts& facts);

}  // namespace vornax
