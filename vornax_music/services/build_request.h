#pragma once

#include <QSet>
#include <QString>
#include <QStringList>
#include <optional>
#include <utility>
#include <vector>

#include "vornax_music/domain/models.h"
#include "vornax_music/domain/release_checks.h"
#include "vornax_music/domain/validation.h"
#include "vornax_music/platform/callbacks.h"

namespace vornax {

// One release build as the build page and `krt-cli build` ask for it: the project as it stands
// when the build starts, whether a CMYK cover may be converted to sRGB, and the keys
// (finding_key) of the findings the user marked «Это верно», which the report lists as such.
struct BuildRequest {
    Project project;
    bool allow_cmyk = false;
    QSet<QString> accepted;

    bool operator==(const BuildRequest&) const = default;
};

// An output folder the user named, as a build takes it: its absolute path.
QString output_folder_path(const QString& folder);

// The ready file name of every track, in track order, as the build writes them.
QStringList ready_file_names(const Project& project);

// What is checked before a build: the project's basic findings, then, when a cover is set, the
// cover's under the project's profile and the CMYK permission, then every further finding (the
// release checks with the audio-check results `audio` holds, and the store rules) grouped by
// category. The disk facts (sources, output folder, free space) are gathered now, or taken from
// `facts`: a build that has written part of the release judges the space as it was before.
std::vector<Issue> build_findings(const Project& project, bool allow_cmyk,
                                  const AudioChecks& audio = {},
                                  const std::optional<ProjectFacts>& facts = std::nullopt);

// The same findings with their rules: the basic project and cover findings have an empty rule;
// a basic finding about one track carries its number, the cover's carry none.
std::vector<RuledIssue> ruled_build_findings(
    const Project& project, bool allow_cmyk, const AudioChecks& audio = {},
    const std::optional<ProjectFacts>& facts = std::nullopt);

// True when a build of `project` may start: no finding is an error and an output folder is set.
bool ready_to_build(const Project& project, const std::vector<Issue>& findings);

// Width and height of the project's cover when the build will enlarge it to fill the square it
// normalises to; absent without a cover, when it is large enough, or when it cannot be read
// (the findings tell that).
std::optional<std::pair<int, int>> cover_to_enlarge(const Project& project);

// Builds the requested release into a new folder inside its output folder (`build_release`).
BuildResult run_build(const BuildRequest& request, const ProgressCallback& progress = {},
                      const CancelCallback& cancelled = {});

}  // namespace vornax
