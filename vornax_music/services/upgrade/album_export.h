#pragma once

#include <QString>
#include <functional>
#include <vector>

#include "vornax_music/platform/callbacks.h"
#include "vornax_music/services/upgrade/album_analysis.h"
#include "vornax_music/services/upgrade/album_plan.h"
#include "vornax_music/services/upgrade/export_request.h"
#include "vornax_music/services/upgrade/exporter.h"

namespace vornax::upgrade {

// An analysed and planned album to export.
struct AlbumExportRequest {
    QString output_dir;  // existing folder beneath which the album folder is created
    QString artist;      // with `album`, names the album folder
    QString album;
    std::vector<ExportChoices> tracks;  // in album order; their output_dir is ignored
    AlbumAnalysis analysis;             // of the sources, tracks in the same order
    AlbumPlan plan;                     // of that analysis
    // Told each track's own progress (its index, percent and message) beside the album's; called
    // from the tracks' threads.
    std::function<void(int track, int percent, const QString& message)> track_progress;
};

struct AlbumExportResult {
    QString output_dir;  // the album folder
    std::vector<UpgradeExportResult> tracks;
    QString report_path;  // "album-report.json"
};

// Exports every track of an album into one new folder "{artist} - {album} — KR-T Album Upgrade"
// (a time stamp added when the name is taken): each track through the single-track exporter with
// its track plan from the album plan (so with the album's one gain), numbered in album order, each
// with its own folder and processing report; then "album-report.json" is written last: the
// album's loudness and loudest true peak before and after, the gain, and each track's loudness,
// true peak and loudness range before and after. The figures after are those of each track's
// first chosen format as its export read it back, and the album after is gated over the gating
// blocks of those same read-backs. The album holds the exporter's queue as one export and runs up
// to worker_count() tracks side by side within it; all their measurements, renders and
// read-backs share one budget of worker_count() FFmpeg children, and the cover is made once for
// all tracks. The first failure or a cancellation stops the other tracks, removes the album
// folder and passes on.
AlbumExportResult export_album(const AlbumExportRequest& request,
                               const ProgressCallback& progress = {},
                               const CancelCallback& cancelled = {});

}  // namespace vornax::upgrade
