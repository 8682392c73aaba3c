#include "vornax_music/services/upgrade/album_analysis.h"

#include <QFileInfo>
#include <cmath>
#include <mutex>

#include "vornax_music/platform/errors.h"
#include "vornax_music/platform/parallel.h"
#include "vornax_music/services/checksum_service.h"
#include "vornax_music/services/upgrade/analyzer.h"

namespace vornax::upgrade {

namespace {

constexpr double ABSOLUTE_GATE_LUFS = -70.0;
constexpr double RELATIVE_GATE_LU = 10.0;
constexpr double SILENT_LUFS = -120.0;
// Analyses kept at most; a few albums' worth, a few kilobytes of blocks per minute of audio each.
constexpr std::size_t KEPT_ANALYSES = 256;

double _loudness(double energy) { return -0.691 + 10.0 * std::log10(energy); }

void _raise_cancelled() { throw AnalysisCancelled(QStringLiteral("Анализ отменён пользователем.")); }

}  // namespace

double gated_loudness(const std::vector<double>& blocks) {
    const auto mean_above = [&](double gate, bool& any) {
        double sum = 0.0;
        qint64 count = 0;
        for (double energy : blocks) {
            if (energy > 0.0 && _loudness(energy) > gate) {
                sum += energy;
                ++count;
            }
        }
        any = count > 0;
        return any ? sum / static_cast<double>(count) : 0.0;
    };
    bool any = false;
    const double ungated = mean_above(ABSOLUTE_GATE_LUFS, any);
    if (!any) return SILENT_LUFS;
    const double relative_gate =
        std::max(ABSOLUTE_GATE_LUFS, _loudness(ungated) - RELATIVE_GATE_LU);
    const double gated = mean_above(relative_gate, any);
    return any ? _loudness(gated) : SILENT_LUFS;
}

std::vector<double> album_gating_blocks(const std::vector<AlbumTrackAnalysis>& tracks) {
    std::vector<double> out;
    const GatingBlocks* previous = nullptr;
    for (const AlbumTrackAnalysis& track : tracks) {
        const GatingBlocks& current = track.gating_blocks;
        if (previous && previous->tail.size() == current.lead.size()) {
            for (std::size_t k = 0; k < current.lead.size(); ++k) {
                out.push_back(previous->tail[k] + current.lead[k]);
            }
        }
        out.insert(out.end(), current.blocks.begin(), current.blocks.end());
        // A track too short for edges joins nothing; the next track meets the one before it.
        if (!current.tail.empty() || !previous) previous = &current;
    }
    return out;
}

AlbumAnalysis album_analysis_of(std::vector<AlbumTrackAnalysis> tracks) {
    AlbumAnalysis album;
    album.tracks = std::move(tracks);
    for (std::size_t i = 0; i < album.tracks.size(); ++i) {
        const AlbumTrackAnalysis& track = album.tracks[i];
        if (album.loudest_peak_track < 0 || track.analysis.true_peak_db > album.true_peak_db) {
            album.true_peak_db = track.analysis.true_peak_db;
            album.loudest_peak_track = static_cast<int>(i);
        }
    }
    album.integrated_lufs = gated_loudness(album_gating_blocks(album.tracks));
    return album;
}

SharedRuns<AlbumAnalyzer::Kept>& AlbumAnalyzer::kept() {
    static SharedRuns<Kept> runs(KEPT_ANALYSES);
    return runs;
}

AlbumAnalysis AlbumAnalyzer::analyze(const std::vector<AlbumTrack>& tracks,
                                     const ProgressCallback& progress,
                                     const CancelCallback& cancelled, int workers) const {
    const int count = static_cast<int>(tracks.size());
    std::vector<AlbumTrackAnalysis> analysed(tracks.size());
    SharedCallbacks shared(progress, cancelled);
    std::mutex done_mutex;
    int done = 0;
    shared.report(0, QStringLiteral("Анализ треков альбома"));
    run_parallel(
        count, workers > 0 ? workers : worker_count(),
        [&](int index, const CancelCallback& stop) {
            const AlbumTrack& track = tracks[static_cast<std::size_t>(index)];
            refuse_damaged_source(track.path, stop);
            const QString digest = sha256_file(track.path);
            const Kept kept_result = kept().get(
                digest,
                [&] {
                    Kept fresh;
                    fresh.analysis = AudioAnalyzer().analyze(track.path, {}, stop, std::nullopt,
                                                             &fresh.gating_blocks);
                    return fresh;
                },
                stop, &_raise_cancelled, QStringLiteral("Анализ отменён пользователем."));
            AlbumTrackAnalysis& out = analysed[static_cast<std::size_t>(index)];
            out.track = track;
            out.analysis = kept_result.analysis;
            out.gating_blocks = kept_result.gating_blocks;
            int finished = 0;
            {
                std::lock_guard lock(done_mutex);
                finished = ++done;
            }
            shared.report(finished * 100 / std::max(1, count),
                          QStringLiteral("Проанализировано треков: %1 из %2")
                              .arg(finished)
                              .arg(count));
        },
        [&] { return shared.cancelled(); });
    return album_analysis_of(std::move(analysed));
}

}  // namespace vornax::upgrade
