#include "vornax_music/domain/validation.h"

#include <QDir>
#include <cstdint>
#include <set>

#include "vornax_music/domain/naming.h"
#include "vornax_music/platform/number_format.h"

namespace vornax {

namespace {

const std::size_t MAX_TRACKS = 30;
const qsizetype MAX_FILENAME_LENGTH = 180;
const std::set<int> STANDARD_SAMPLE_RATES{44100, 48000, 88200, 96000, 176400, 192000};

bool _blank(const QString& text) { return text.trimmed().isEmpty(); }

// A basic finding has no rule; one about a track carries the track's number.
RuledIssue _error(const QString& message, const QString& field,
                  std::optional<int> track = std::nullopt) {
    return RuledIssue(QStringLiteral("error"), message, field, QString(), track);
}

RuledIssue _warning(const QString& message, std::optional<int> track = std::nullopt) {
    return RuledIssue(QStringLiteral("warning"), message, QString(), QString(), track);
}

void _check_track(const Project& project, const Track& track, bool source_is_file,
                  std::set<int>& numbers, std::vector<RuledIssue>& issues) {
    const QString n = QString::number(track.number);
    const QString tracks_field = QStringLiteral("tracks");
    const auto error = [&](const QString& message, const QString& field) {
        return _error(message, field, track.number);
    };
    const auto warning = [&](const QString& message) { return _warning(message, track.number); };

    if (!source_is_file) {
        issues.push_back(error(
            QStringLiteral("Файл не читается: %1").arg(QDir::toNativeSeparators(track.source)),
            tracks_field));
    }
    if (_blank(track.title)) {
        issues.push_back(
            error(QStringLiteral("Укажите название трека № %1.").arg(n), tracks_field));
    }
    if (!numbers.insert(track.number).second) {
        issues.push_back(
            error(QStringLiteral("Повторяется номер трека %1.").arg(n), tracks_field));
    }
    if (track.info.channels == 1) {
        issues.push_back(warning(QStringLiteral("Трек № %1 записан в mono.").arg(n)));
    }
    if (const std::optional<int> rate = track.info.sample_rate;
        rate && *rate != 0 && !STANDARD_SAMPLE_RATES.contains(*rate)) {
        issues.push_back(warning(
            QStringLiteral("У трека № %1 нестандартная частота %2 Гц.").arg(n).arg(*rate)));
    }
    if (_blank(track.artist)) {
        issues.push_back(
            error(QStringLiteral("Укажите исполнителя трека № %1.").arg(n), tracks_field));
    }

    const QString extension = extension_for(OutputFormat::SOURCE, track.source);
    const bool tagged_as_is = project.tagged_pack && project.output_format == OutputFormat::SOURCE;
    if (extension == QLatin1String("mp3") && project.distribution_pack) {
        issues.push_back(warning(
            QStringLiteral("MP3 у трека № %1 используется как distribution master.").arg(n)));
    }
    if (extension == QLatin1String("wav") && tagged_as_is) {
        issues.push_back(
            warning(QStringLiteral("WAV-теги трека № %1 могут игнорироваться плеерами.").arg(n)));
    }
    if (extension == QLatin1String("aac") && tagged_as_is) {
        issues.push_back(error(QStringLiteral("Raw AAC у трека № %1 нельзя надёжно тегировать. "
                                               "Выберите выходной формат M4A, MP3 или FLAC.")
                                    .arg(n),
                                tracks_field));
    }
    if (track.isrc.isEmpty()) {
        issues.push_back(warning(QStringLiteral("У трека № %1 не указан ISRC.").arg(n)));
    }

    const QString name = track_filename(track, project.naming_template,
                                        extension_for(project.output_format, track.source));
    if (name.toUcs4().size() > MAX_FILENAME_LENGTH) {
        issues.push_back(
            warning(QStringLiteral("Итоговое имя трека № %1 подозрительно длинное.").arg(n)));
    }
}

}  // namespace

std::vector<RuledIssue> validate_project(const Project& project, const ProjectFacts& facts) {
    std::vector<RuledIssue> issues;

    if (project.tracks.empty()) {
        issues.push_back(
            _error(QStringLiteral("Добавьте хотя бы один аудиофайл."), QStringLiteral("tracks")));
    }
    if (project.tracks.size() > MAX_TRACKS) {
        issues.push_back(_error(QStringLiteral("В одном релизе поддерживается не более 30 треков."),
                                QStringLiteral("tracks")));
    }
    if (_blank(project.release.artist)) {
        issues.push_back(
            _error(QStringLiteral("Укажите основного исполнителя."), QStringLiteral("artist")));
    }
    if (_blank(project.release.title)) {
        issues.push_back(
            _error(QStringLiteral("Укажите название релиза."), QStringLiteral("release_title")));
    }

    std::set<int> numbers;
    for (std::size_t i = 0; i < project.tracks.size(); ++i) {
        const bool source_is_file = i < facts.source_is_file.size() && facts.source_is_file[i];
        _check_track(project, project.tracks[i], source_is_file, numbers, issues);
    }

    if (!duplicate_names(project.tracks, project.naming_template, project.output_format).empty()) {
        issues.push_back(
            _error(QStringLiteral("Итоговые имена файлов совпадают без учёта регистра."),
                   QStringLiteral("naming")));
    }
    if (project.release.upc.isEmpty()) {
        issues.push_back(_warning(QStringLiteral("Не указан UPC/EAN.")));
    }
    const bool has_cover = project.cover_source && !project.cover_source->isEmpty();
    if (project.profile == ValidationProfile::UNIVERSAL && !has_cover) {
        issues.push_back(
            _error(QStringLiteral("Для универсального релизного пакета добавьте обложку."),
                   QStringLiteral("cover")));
    }

    // An empty path is no folder chosen, like an absent one.
    if (project.output_dir && !project.output_dir->isEmpty()) {
        if (facts.output_inside_source) {
            issues.push_back(_error(
                QStringLiteral("Выходная папка не должна находиться внутри папки с исходниками."),
                QStringLiteral("output")));
        }
        const int packs = (project.distribution_pack ? 1 : 0) + (project.tagged_pack ? 1 : 0);
        const std::int64_t required = facts.source_bytes * packs;
        const std::optional<std::int64_t>& free_space = facts.output_free_bytes;
        if (!free_space) {
            issues.push_back(
                _error(QStringLiteral("Не удалось проверить свободное место в выходной папке."),
                       QStringLiteral("output")));
        } else if (*free_space < required + FREE_SPACE_MARGIN) {
            issues.push_back(_error(QStringLiteral("Недостаточно места для сборки релиза: %1.")
                                        .arg(space_text(required + FREE_SPACE_MARGIN, *free_space)),
                                    QStringLiteral("output")));
        }
    }

    return issues;
}

}  // namespace vornax
