#include "vornax_music/services/build_request.h"

#include <QFileInfo>
#include <algorithm>

#include "vornax_music/domain/naming.h"
#include "vornax_music/platform/errors.h"
#include "vornax_music/services/cover_normalizer.h"
#include "vornax_music/services/cover_service.h"
#include "vornax_music/services/package_builder.h"
#include "vornax_music/services/project_checks.h"

namespace vornax {

QString output_folder_path(const QString& folder) { return QFileInfo(folder).absoluteFilePath(); }

QStringList ready_file_names(const Project& project) {
    QStringList names;
    for (const Track& track : project.tracks) {
        names.append(track_filename(track, project.naming_template,
                                    extension_for(project.output_format, track.source)));
    }
    return names;
}

std::vector<RuledIssue> ruled_build_findings(const Project& project, bool allow_cmyk,
                                             const AudioChecks& audio,
                                             const std::optional<ProjectFacts>& facts) {
    std::vector<RuledIssue> findings =
        validate_project(project, facts ? *facts : gather_project_facts(project));
    if (project.cover_source) {
        for (Issue& issue : validate_cover(*project.cover_source, project.profile, allow_cmyk)) {
            findings.emplace_back(std::move(issue.severity), std::move(issue.message),
                                  std::move(issue.field), QString(), std::nullopt);
        }
    }
    for (RuledIssue& issue : extra_project_findings(project, audio)) {
        findings.push_back(std::move(issue));
    }
    return findings;
}

std::vector<Issue> build_findings(const Project& project, bool allow_cmyk,
                                  const AudioChecks& audio,
                                  const std::optional<ProjectFacts>& facts) {
    const std::vector<RuledIssue> ruled = ruled_build_findings(project, allow_cmyk, audio, facts);
    return std::vector<Issue>(ruled.begin(), ruled.end());
}

bool ready_to_build(const Project& project, const std::vector<Issue>& findings) {
    const bool any_error = std::any_of(findings.begin(), findings.end(),
                                       [](const Issue& issue) { return issue.is_error(); });
    return !any_error && project.output_dir && !project.output_dir->isEmpty();
}

std::optional<std::pair<int, int>> cover_to_enlarge(const Project& project) {
    if (!project.cover_source || project.cover_source->isEmpty()) return std::nullopt;
    CoverInfo info;
    try {
        info = inspect_cover(*project.cover_source);
    } catch (const KrtError&) {
        return std::nullopt;
    }
    // The cover is fitted into the square by its longer side.
    if (std::max(info.width, info.height) >= CoverNormalizer::DEFAULT_TARGET_SIZE) {
        return std::nullopt;
    }
    return std::make_pair(info.width, info.height);
}

BuildResult run_build(const BuildRequest& request, const ProgressCallback& progress,
                      const CancelCallback& cancelled) {
    return build_release(request.project, progress, cancelled, request.allow_cmyk,
                         request.accepted);
}

}  // namespace vornax
