#pragma once

#include <QString>
#include <QStringList>
#include <map>
#include <optional>
#include <vector>

#include "vornax_music/services/upgrade/album_analysis.h"
#include "vornax_music/services/upgrade/album_export.h"
#include "vornax_music/services/upgrade/album_plan.h"
#include "vornax_music/services/upgrade/export_request.h"
#include "vornax_music/services/upgrade/preview.h"

namespace vornax {

// The album the upgrade page works on: its tracks with what each is exported as, and what has
// been made of them so far. Plain data the page keeps on the window thread.
struct AlbumUpgrade {
    std::vector<upgrade::AlbumTrack> tracks;
    // Per track, in the same order: its title as exported, and the artist and genre it came
    // with (the page's artist, album, genre and cover fields are the album's, the same for every
    // track; they start from the first track that has an artist or a genre).
    std::vector<upgrade::ExportChoices> choices;
    // Opened from the release: its masters may take the sources' places there.
    bool from_release = false;
    std::optional<upgrade::AlbumAnalysis> analysis;
    std::optional<upgrade::AlbumPlan> plan;
    // A/B previews of the current plan, by track.
    std::map<int, upgrade::PreviewResult> previews;
    // Percent of each track's export while one runs (-1 before it starts); empty otherwise.
    std::vector<int> export_percent;
    std::optional<upgrade::AlbumExportResult> exported;
    int selected = 0;
    // What runs now: the album's analysis, or the preview of one track.
    bool analysing = false;
    std::optional<int> previewing;

    // The track whose preview is made next: the selected one first, then the others in album
    // order; nullopt when every track has one.
    std::optional<int> next_preview() const;
    // The sources in album order.
    std::vector<QString> sources() const;
};

// The album's tracks from files: named by their file names, each exported with its tags' title
// (the file name without its extension when there is none), artist, album and genre.
AlbumUpgrade album_of_files(const QStringList& paths);

// Where a track switch lets the new track's excerpt continue: the same moment, at most the
// new excerpt's length (its end, from which the next play starts over).
qint64 track_switch_position(qint64 position_ms, double new_excerpt_seconds);

// The album plan's line: the album's loudness before and after its one gain, and the target,
// "Альбом: −20.3 LUFS → −14.1 LUFS · общее усиление +6.2 dB (цель −12.0 LUFS)"; then its
// warnings, one "ℹ {warning}" line each.
QString album_summary_text(const upgrade::AlbumPlan& plan);

// The selector's and the table's name of a track: "02 · Гроза".
QString album_track_label(int index, const QString& title);

// The table's «Состояние» of a track.
QString album_track_state(const AlbumUpgrade& album, int index);

// A signed decibel figure with one decimal: "+6.2", "−1.0".
QString signed_db_text(double value);

}  // namespace vornax
