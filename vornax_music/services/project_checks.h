#pragma once

#include <QString>
#include <vector>

#include "vornax_music/domain/models.h"
#include "vornax_music/domain/store_rules.h"
#include "vornax_music/domain/validation.h"

namespace vornax {

// True when `output` equals, or lies below, the folder of any track's source. Paths need not
// exist; links are followed where they do. Case-insensitive on Windows only.
bool is_output_inside_source(const QString& output, const std::vector<Track>& tracks);

// Reads what validation needs from the file system: which sources are regular files and their
// total size, and, when an output folder is chosen, whether it lies inside a source folder and
// how much space it has. Changes nothing.
ProjectFacts gather_project_facts(const Project& project);

// Checks a project before a build: the domain's basic rules with the facts read from the file
// system.
std::vector<RuledIssue> validate_project(const Project& project);

// What is printed on the project's cover, read once per state of the file (path, size, time of
// change) and kept for the session. With `read` false nothing is decoded: only a kept reading is
// given (for the window's checks after every change). Absent without a cover, and when the
// cover cannot be read (its own findings tell why).
std::optional<PictureReading> cover_reading(const Project& project, bool read);

// The facts the store rules need beyond the project: today's date and the cover's kept reading.
StoreFacts gather_store_facts(const Project& project);

// The findings beyond the basic project and cover checks (store_rules' extra_findings) with the
// audio-check results `audio` holds and the gathered store facts.
std::vector<RuledIssue> extra_project_findings(const Project& project,
                                               const AudioChecks& audio = {});

}  // namespace vornax
