#pragma once

// Loudness figures as the track table, the track details and `krt-cli validate --loudness` show
// them.

#include <QString>
#include <QStringList>
#include <vector>

#include "vornax_music/domain/release_checks.h"

namespace vornax {

// A streaming service and the integrated loudness its players normalise to by default.
struct StreamingLevel {
    const char* service;
    double target_lufs;
};

// Only levels with a public source we trust:
// - Spotify −14 LUFS: Spotify for Artists, "Loudness normalization"
//   (support.spotify.com/artists/article/loudness-normalization), the default "Normal" level.
// - YouTube −14 LUFS: not published by YouTube; the level its "content loudness" figure in
//   "Stats for nerds" is relative to, as mastering engineers have measured it consistently.
// - Tidal −14 LUFS: stated by Tidal to MeterPlugs when it introduced normalisation
//   (meterplugs.com/blog/2016/10/07/tidal-adds-loudness-normalization.html).
// - Apple Music −16 LUFS: the level Sound Check plays at, as measured by mastering engineers;
//   Apple publishes no figure.
inline constexpr StreamingLevel STREAMING_LEVELS[] = {
    {"Spotify", -14.0},
    {"YouTube", -14.0},
    {"Tidal", -14.0},
    {"Apple Music", -16.0},
};

// How much one service turns a track down: integrated loudness minus its level, never negative
// (a quieter track is not turned down; whether it is raised differs between services).
struct TurnDown {
    QString service;
    double target_lufs = 0.0;
    double turn_down_db = 0.0;

    bool operator==(const TurnDown&) const = default;
};

// One entry per STREAMING_LEVELS row, in its order.
std::vector<TurnDown> streaming_turn_downs(double integrated_lufs);

// A decibel figure with one decimal and the typographic minus: -9.84 gives "−9.8".
QString db_text(double value);

// The «Громкость» cell: "−9.8 LUFS · −0.2 dBTP"; "—" for a figure that is absent (not measured,
// or a true peak of silence).
QString loudness_cell(const AudioCheck& check);

// The lines of the track details: "Громкость: −9.8 LUFS, диапазон 6.1 LU, истинный пик −0.2 dBTP"
// then one "Spotify (−14 LUFS): тише на 4.2 дБ" line per service ("не приглушает" when the
// track is at or below the level). Empty when the integrated loudness is not known.
QStringList loudness_details(const AudioCheck& check);

}  // namespace vornax
