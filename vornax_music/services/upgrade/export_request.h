#pragma once

#include <QString>
#include <QStringList>
#include <array>
#include <optional>

#include "vornax_music/services/upgrade/exporter.h"
#include "vornax_music/services/upgrade/models.h"

namespace vornax::upgrade {

// One deliverable of an upgrade export.
struct ExportFormat {
    const char* id;         // in requests, in the render job and in the report
    const char* extension;  // of the delivered file
    const char* label;      // shown to the user and in the exporter's messages
};

// The export formats in the fixed order in which they are offered and rendered.
inline constexpr std::array<ExportFormat, 3> EXPORT_FORMATS{{
    {"wav24", "wav", "Мастер WAV 24-bit"},
    {"flac24", "flac", "Мастер FLAC 24-bit"},
    {"mp3", "mp3", "Для публикации MP3 320"},
}};

// The format with this id, or null.
const ExportFormat* export_format(const QString& id);

// The known ids among `chosen`, each once, in the order of EXPORT_FORMATS.
QStringList ordered_export_formats(const QStringList& chosen);

// The publication MP3 carries the cover, so it cannot be made without one.
bool mp3_lacks_cover(const QStringList& formats, const std::optional<QString>& cover_source);

// What the user chose for an export, as entered: the texts are trimmed here.
struct ExportChoices {
    QString source;
    QString output_dir;
    QString title;
    QString artist;
    QString album;  // empty: the title names the release
    QString genre;
    std::optional<QString> cover_source;
    QStringList formats;  // format ids; an empty list is left to the exporter to refuse
};

// What keeps the choices from becoming a request, in the order the checks run.
enum class ExportProblem {
    TITLE_OR_ARTIST_MISSING,
    MP3_WITHOUT_COVER,
};

// The first problem of `choices`, or nothing.
std::optional<ExportProblem> export_problem(const ExportChoices& choices);

// The user's text for a problem: "Укажите название и исполнителя." and "Для публикационного MP3
// выберите обложку. Её можно убрать или заменить.".
QString export_problem_text(ExportProblem problem);

// Throws InvalidInputError with the first problem's text, if any.
void check_export_choices(const ExportChoices& choices);

// The request for `choices` with the source's analysis and the plan to render: one track numbered
// 1 and a release with the track's artist as its artist and album artist, the album (or the title
// when it is empty) as its title and the track's genre. Checks first, as check_export_choices.
UpgradeExportRequest make_export_request(const ExportChoices& choices,
                                         const AnalysisResult& analysis,
                                         const ProcessingPlan& plan);

}  // namespace vornax::upgrade
