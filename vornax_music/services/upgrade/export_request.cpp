#include "vornax_music/services/upgrade/export_request.h"

#include "vornax_music/domain/models.h"
#include "vornax_music/platform/errors.h"

namespace vornax::upgrade {

const ExportFormat* export_format(const QString& id) {
    for (const ExportFormat& format : EXPORT_FORMATS) {
        if (id == QLatin1String(format.id)) return &format;
    }
    return nullptr;
}

QStringList ordered_export_formats(const QStringList& chosen) {
    QStringList ordered;
    for (const ExportFormat& format : EXPORT_FORMATS) {
        const QString id = QLatin1String(format.id);
        if (chosen.contains(id)) ordered << id;
    }
    return ordered;
}

bool mp3_lacks_cover(const QStringList& formats, const std::optional<QString>& cover_source) {
    return formats.contains(QStringLiteral("mp3")) && !cover_source;
}

std::optional<ExportProblem> export_problem(const ExportChoices& choices) {
    if (choices.title.trimmed().isEmpty() || choices.artist.trimmed().isEmpty()) {
        return ExportProblem::TITLE_OR_ARTIST_MISSING;
    }
    if (mp3_lacks_cover(choices.formats, choices.cover_source)) {
        return ExportProblem::MP3_WITHOUT_COVER;
    }
    return std::nullopt;
}

QString export_problem_text(ExportProblem problem) {
    switch (problem) {
        case ExportProblem::TITLE_OR_ARTIST_MISSING:
            return QStringLiteral("Укажите название и исполнителя.");
        case ExportProblem::MP3_WITHOUT_COVER:
            return QStringLiteral(
                "Для публикационного MP3 выберите обложку. Её можно убрать или заменить.");
    }
    return QString();
}

void check_export_choices(const ExportChoices& choices) {
    if (const auto problem = export_problem(choices)) {
        throw InvalidInputError(export_problem_text(*problem));
    }
}

UpgradeExportRequest make_export_request(const ExportChoices& choices,
                                         const AnalysisResult& analysis,
                                         const ProcessingPlan& plan) {
    check_export_choices(choices);
    const QString title = choices.title.trimmed();
    const QString artist = choices.artist.trimmed();
    const QString genre = choices.genre.trimmed();
    QString album = choices.album.trimmed();
    if (album.isEmpty()) album = title;

    UpgradeExportRequest request;
    request.source = choices.source;
    request.output_dir = choices.output_dir;
    request.track = Track(choices.source, 1);
    request.track.title = title;
    request.track.artist = artist;
    request.track.genre = genre;
    request.release.artist = artist;
    request.release.title = album;
    request.release.album_artist = artist;
    request.release.genre = genre;
    request.cover_source = choices.cover_source;
    request.formats = choices.formats;
    request.analysis = analysis;
    request.plan = plan;
    return request;
}

}  // namespace vornax::upgrade
