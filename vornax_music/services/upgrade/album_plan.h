#pragma once

#include <QString>
#include <QStringList>
#include <vector>

#include "vornax_music/platform/json_text.h"
#include "vornax_music/services/upgrade/album_analysis.h"
#include "vornax_music/services/upgrade/models.h"

// The album's loudness rule.
//
// The profile and the intensity are chosen once for the album. Each track gets the plan the
// single-track planner makes from its own analysis, so cleanup, low end, tone, density and clarity
// are decided per track exactly as for a single upgrade. Loudness is decided once, for the album
// measured as one programme (album_analysis.h):
//
//   1. The album target is the intensity's target; an album that is already loud (above -9 LUFS)
//      or holds a pressed track (crest factor below 6 dB) is never made louder than it is; the
//      target is then held within -16 … -8 LUFS, as for a single track.
//   2. Requested gain = album target − album loudness. Each track's peak-safe gain is the ceiling
//      − its true peak − 0.1 dB, the margin the renderer keeps. The album gain is the smaller of
//      the requested gain and every track's peak-safe gain: one constant gain for every track,
//      never more than any track's peaks allow, so no track's limiter works harder than it would
//      for that track upgraded alone.
//   3. Each track's plan reaches its own loudness plus the album gain (its target_lufs), so the
//      distance between any two tracks stays what it was. The renderer meets that target with its
//      constant gain after the track's modules, so what the modules change in loudness is taken
//      back too, unless the processed track's own peaks allow less (the render report shows it).
//      A track's target may lie outside -16 … -8: a quiet interlude stays quiet.
//   4. When one track's peaks alone hold the album more than ALBUM_PEAK_WARNING_DB below the gain
//      the other tracks would allow, the warnings name it.
//
// The single-track planner's own notes on its target (a loud source, an unreachable target) are
// left out of the track plans: the album's notes replace them.
namespace vornax::upgrade {

// 3 dB is one step between the intensities (-15, -12, -9 LUFS): a track that costs the whole
// album more than that changes the release more than choosing another intensity would, which is
// worth a note; smaller costs are the ordinary price of one constant gain.
inline constexpr double ALBUM_PEAK_WARNING_DB = 3.0;

// One track of an album plan.
struct AlbumTrackPlan {
    AlbumTrack track;
    double input_lufs = 0.0;         // its integrated loudness before
    double input_true_peak_db = 0.0; // its true peak before
    double peak_safe_gain_db = 0.0;  // the most gain its peaks allow
    ProcessingPlan plan;             // its target_lufs is input_lufs + the album gain

    bool operator==(const AlbumTrackPlan&) const = default;
};

// The plan of a whole album.
struct AlbumPlan {
    GenreProfile profile = GenreProfile::AUTO;
    Intensity intensity = Intensity::STANDARD;
    double target_lufs = 0.0;         // the album's target, within -16 … -8
    double true_peak_db = 0.0;        // the ceiling of every track
    double input_lufs = 0.0;          // the album's integrated loudness before
    double input_true_peak_db = 0.0;  // its loudest true peak before
    double requested_gain_db = 0.0;   // target − loudness before
    double gain_db = 0.0;             // the one gain of every track
    double planned_lufs = 0.0;        // the album's loudness after the gain
    int limiting_track = -1;          // the track whose peaks allow the least gain
    std::vector<AlbumTrackPlan> tracks;
    QStringList warnings;

    bool operator==(const AlbumPlan&) const = default;

    // Members in field order; each track as "name", "source", "input_lufs",
    // "input_true_peak_db", "peak_safe_gain_db", "plan" (the plan's dictionary form);
    // "limiting_track" as the track's name (null without tracks).
    Json to_dict() const;
};

// The album plan for `album` under `profile` and `intensity` (the rule above). Throws
// InvalidInputError for an album without tracks.
AlbumPlan build_album_plan(const AlbumAnalysis& album, GenreProfile profile, Intensity intensity);

}  // namespace vornax::upgrade
