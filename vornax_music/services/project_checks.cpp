#include "vornax_music/services/project_checks.h"

#include <QDateTime>
#include <QFileInfo>
#include <map>
#include <mutex>

#include "vornax_music/platform/errors.h"
#include "vornax_music/platform/files.h"
#include "vornax_music/platform/paths.h"

namespace vornax {

bool is_output_inside_source(const QString& output, const std::vector<Track>& tracks) {
    for (const Track& track : tracks) {
        const QString source_folder = QFileInfo(resolved_path(track.source)).path();
        if (is_same_or_below(output, source_folder)) return true;
    }
    return false;
}

ProjectFacts gather_project_facts(const Project& project) {
    ProjectFacts facts;
    for (const Track& track : project.tracks) {
        const QFileInfo info(track.source);
        const bool is_file = info.isFile();
        facts.source_is_file.push_back(is_file);
        if (is_file) facts.source_bytes += info.size();
    }
    // An empty path is no folder chosen, like an absent one.
    if (project.output_dir && !project.output_dir->isEmpty()) {
        facts.output_inside_source = is_output_inside_source(*project.output_dir, project.tracks);
        facts.output_free_bytes = free_space_bytes(*project.output_dir);
    }
    return facts;
}

std::vector<RuledIssue> validate_project(const Project& project) {
    return validate_project(project, gather_project_facts(project));
}

std::optional<PictureReading> cover_reading(const Project& project, bool read) {
    if (!project.cover_source || project.cover_source->isEmpty()) return std::nullopt;
    const QFileInfo info(*project.cover_source);
    if (!info.isFile()) return std::nullopt;
    const QString key = info.absoluteFilePath() + QLatin1Char('\n') + QString::number(info.size()) +
                        QLatin1Char('\n') +
                        QString::number(info.lastModified().toMSecsSinceEpoch());
    static std::mutex lock;
    static std::map<QString, PictureReading> kept;
    {
        const std::lock_guard<std::mutex> guard(lock);
        if (const auto found = kept.find(key); found != kept.end()) return found->second;
    }
    if (!read) return std::nullopt;
    try {
        PictureReading reading = read_picture(*project.cover_source);
        const std::lock_guard<std::mutex> guard(lock);
        kept.insert_or_assign(key, reading);
        return reading;
    } catch (const KrtError&) {
        return std::nullopt;
    }
}

StoreFacts gather_store_facts(const Project& project) {
    StoreFacts facts;
    facts.today = QDate::currentDate();
    facts.cover = cover_reading(project, false);
    return facts;
}

std::vector<RuledIssue> extra_project_findings(const Project& project, const AudioChecks& audio) {
    return extra_findings(project, audio, gather_store_facts(project));
}

}  // namespace vornax
