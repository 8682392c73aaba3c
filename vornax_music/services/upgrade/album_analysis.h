#pragma once

#include <QString>
#include <vector>

#include "vornax_music/platform/callbacks.h"
#include "vornax_music/platform/shared_runs.h"
#include "vornax_music/services/upgrade/analyzer.h"
#include "vornax_music/services/upgrade/models.h"

namespace vornax::upgrade {

// One track of an album as the caller names it: `name` is what warnings and reports call it (a
// file name, or the release's track title), `path` its source audio.
struct AlbumTrack {
    QString name;
    QString path;

    bool operator==(const AlbumTrack&) const = default;
};

// One analysed track: the analysis the single-track upgrade makes, and the EBU R128 gating
// blocks of the same decode.
struct AlbumTrackAnalysis {
    AlbumTrack track;
    AnalysisResult analysis;
    GatingBlocks gating_blocks;

    bool operator==(const AlbumTrackAnalysis&) const = default;
};

// The album measured as one programme made of all its tracks.
struct AlbumAnalysis {
    std::vector<AlbumTrackAnalysis> tracks;  // in the album's order
    // EBU R128 integrated loudness of all tracks' gating blocks gated together (LUFS); -120.0
    // when no block passes the absolute gate (a silent album).
    double integrated_lufs = -120.0;
    double true_peak_db = -120.0;  // the loudest true peak of any track (dBTP)
    int loudest_peak_track = -1;   // index of that track; -1 without tracks

    bool operator==(const AlbumAnalysis&) const = default;
};

// EBU R128 integrated loudness of a programme whose gating blocks are `blocks`: blocks above the
// absolute gate (-70 LUFS) are averaged, the relative gate lies 10 LU below that mean, and the
// blocks above both gates give the loudness. Averaging the energies of the blocks (never the
// tracks' loudness values) is what makes a long quiet track weigh as much as its length. -120.0
// when no block passes.
double gated_loudness(const std::vector<double>& blocks);

// The gating blocks of the tracks played one after the other, in order, the blocks that
// straddle two tracks included (see GatingBlocks). Two tracks meet on the 100 ms grid of the
// first, so a track whose length is not a whole number of tenths of a second shifts the blocks
// after it by less than 100 ms, which moves the album figure by far less than a hundredth of a
// LU.
std::vector<double> album_gating_blocks(const std::vector<AlbumTrackAnalysis>& tracks);

// The album's figures from its analysed tracks.
AlbumAnalysis album_analysis_of(std::vector<AlbumTrackAnalysis> tracks);

// Analyses every track of an album, one decode each, several tracks at once.
class AlbumAnalyzer {
  public:
    // Each track is refused when damaged (refuse_damaged_source), then analysed with its gating
    // blocks, up to `workers` tracks at once (0: worker_count()). A track whose content was
    // analysed before in this program is taken from the kept results without a decode. Progress
    // reports each finished track; the first failure stops the others and is rethrown, a cancel
    // throws AnalysisCancelled.
    AlbumAnalysis analyze(const std::vector<AlbumTrack>& tracks,
                          const ProgressCallback& progress = {},
                          const CancelCallback& cancelled = {}, int workers = 0) const;

    // The kept analyses by content digest, shared by every AlbumAnalyzer of the program.
    struct Kept {
        AnalysisResult analysis;
        GatingBlocks gating_blocks;
    };
    static SharedRuns<Kept>& kept();
};

}  // namespace vornax::upgrade
