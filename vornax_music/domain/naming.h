#pragma once

#include <QString>
#include <QStringList>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "vornax_music/domain/models.h"

namespace vornax {

// Windows device names, compared after upper-casing (no COM0 or LPT0).
extern const QStringList RESERVED;

// The naming templates offered on the build page, in order: (label shown, template).
extern const std::vector<std::pair<QString, QString>> TEMPLATES;

// A name component that is safe on Windows: NFC, trimmed, forbidden and control characters
// replaced by "-", white space collapsed, trailing blanks and full stops removed, `fallback` when
// nothing is left, "_" before a reserved device name.
QString safe_component(const QString& value,
                       const QString& fallback = QStringLiteral("Без названия"));

// The ready file's name for `track` from `naming_template` ({track:02}, {artist}, {title},
// {version_suffix}, {ext}). An absent or empty `extension` takes the source's, lower-cased.
QString track_filename(const Track& track, const QString& naming_template,
                       const std::optional<QString>& extension = std::nullopt);

// "artist - title (year)", the year only when present and not 0, cleaned as one component.
QString release_folder_name(const QString& artist, const QString& title, std::optional<int> year);

// The track file names that occur more than once after full Unicode case folding ("Straße" and
// "STRASSE" collide); each colliding name once, case-folded.
std::set<QString> duplicate_names(const std::vector<Track>& tracks, const QString& naming_template,
                                  OutputFormat output_format = OutputFormat::SOURCE);

}  // namespace vornax
