#pragma once

#include <QSet>
#include <QString>
#include <QStringList>
#include <array>
#include <optional>
#include <vector>

#include "vornax_music/domain/models.h"
#include "vornax_music/domain/release_checks.h"
#include "vornax_music/services/output_verifier.h"

namespace vornax {

// Columns of the track table in "release_metadata.csv" and of each "tracks" row of
// "release_metadata.json", in order.
inline constexpr std::array<const char*, 22> CSV_FIELDS{
    "track_number",  "file_name",    "artist",       "featuring",    "title", "version",
    "release_title", "album_artist", "release_type", "release_date", "genre", "language",
    "explicit",      "composer",     "lyricist",     "isrc",         "upc",   "label",
    "p_year",        "p_owner",      "c_year",       "c_owner"};

// Writes "release_metadata.csv", "release_metadata.json", "release_checklist.md" and
// "validation_report.html" (in that order) into `directory`, creating it with its parents when
// missing and replacing files of these names. `issues` are the findings the report lists;
// `created` are the files written so far, listed by name in the report. Returns the four paths in
// the order written. Each file goes through a partial name containing ".vornax-part".
// Failures: FileSystemError.
// `thumbnail_uri`, when given, is the report's picture as report_thumbnail_uri made it beforehand.
// `read_back`, by track position, is what reading each track's ready file back found: the report
// shows that file's own format and the verdict beside the source's technical data (a track
// without an entry shows "—").
// `store_findings` are the findings with their rules (those without a rule are left out of it):
// the report's section «Требования площадок» lists them by category with why and who states
// them; the ones whose finding_key `accepted` holds (marked «Это верно») are listed apart.
QStringList write_metadata(const Project& project, const QString& directory,
                           const std::vector<Issue>& issues, const QStringList& created,
                           const std::optional<QString>& thumbnail_uri = std::nullopt,
                           const std::vector<std::optional<OutputVerification>>& read_back = {},
                           const std::vector<RuledIssue>& store_findings = {},
                           const QSet<QString>& accepted = {});

// The data URI of a 240 × 240 thumbnail of the user's cover for the report; empty when there is
// no cover or it cannot be read, so the report is written without a picture.
QString report_thumbnail_uri(const Project& project);

}  // namespace vornax
