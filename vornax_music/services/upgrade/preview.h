#pragma once

#include <QString>
#include <QStringList>
#include <mutex>
#include <optional>

#include "vornax_music/platform/callbacks.h"
#include "vornax_music/services/upgrade/models.h"

namespace vornax::upgrade {

// Both preview sides are matched to this integrated loudness (LUFS) ...
inline constexpr double PREVIEW_TARGET_LUFS = -16.0;
// ... and end in a limiter at this true-peak ceiling (dBTP).
inline constexpr double PREVIEW_TRUE_PEAK_DB = -1.5;
inline constexpr double PREVIEW_MAX_SECONDS = 25.0;
inline constexpr double PREVIEW_MIN_SECONDS = 1.0;

// The two loudness-matched segments of one A/B preview.
struct PreviewResult {
    QString original;  // the A file, unprocessed
    QString upgraded;  // the B file, through the plan
    double start_seconds = 0.0;
    double duration_seconds = 0.0;
    bool loudness_matched = true;
    // The integrated loudness (LUFS) both sides play at: PREVIEW_TARGET_LUFS, or lower when a
    // side's peaks would pass the ceiling on the way there.
    double level_lufs = PREVIEW_TARGET_LUFS;
    // Which side's peaks hold the level below the target: the processed one (true) or the
    // original (false). Meaningless at the target.
    bool limited_by_upgraded = false;

    bool operator==(const PreviewResult&) const = default;
};

// Makes A/B previews of one upgrade page in temporary folders of its own and removes them on
// cleanup. create runs on a worker thread while cleanup runs on the window thread; the folder
// list they share is guarded.
class PreviewService {
  public:
    PreviewService() = default;
    // Removes the folders still listed: the last owner may be an operation that ended after its
    // page had gone.
    ~PreviewService();
    PreviewService(const PreviewService&) = delete;
    PreviewService& operator=(const PreviewService&) = delete;

    // Writes the A side (the source) and the B side (the source through the plan's filters) as
    // 16-bit WAV files of one segment in a new "krt-preview-" folder, both at one integrated
    // loudness over that segment (detail::preview_levels of the two segments' measurements).
    // Only the analysis' duration is used. Progress: 50 after the A side, 100 after the B side.
    // Each FFmpeg run has the time-out of a run over the segment (detail::ffmpeg_timeout_seconds).
    // Errors: those of a measuring pass (RenderCancelled "Рендер отменён пользователем.",
    // ProcessingError "Первый проход нормализации не завершён. {detail}", ToolTimeoutError
    // "FFmpeg не успел измерить громкость файла «{name}» за {seconds} с.", InvalidInputError
    // "FFmpeg не вернул первый проход EBU R128."), RenderCancelled "Создание превью отменено.",
    // ToolTimeoutError "FFmpeg не успел создать A/B-превью файла «{name}» за {seconds} с." and
    // ProcessingError "Не удалось создать A/B-превью. {detail}".
    // The folder stays listed until cleanup, whatever the outcome.
    PreviewResult create(const QString& source, const AnalysisResult& analysis,
                         const ProcessingPlan& plan,
                         std::optional<double> start_seconds = std::nullopt,
                         const ProgressCallback& progress = {},
                         const CancelCallback& cancelled = {});

    // Removes every folder created so far with its contents, ignoring failures, and forgets them.
    void cleanup();

    // The folders created since the last cleanup, in creation order.
    QStringList folders() const;

  private:
    mutable std::mutex mutex_;
    QStringList folders_;
};

// The start (whole seconds) the upgrade page offers for a track of `duration` seconds: the
// centred segment's start, its fraction dropped.
int default_preview_start(double duration);

// The preview's pure steps, open to tests.
namespace detail {

struct PreviewSegment {
    double start = 0.0;
    double length = 0.0;
    bool operator==(const PreviewSegment&) const = default;
};

// Length min(25, max(1, duration)); a given start is clamped into the track, no start centres
// the segment.
PreviewSegment preview_segment(double duration, std::optional<double> start_seconds);

// The A side's graph for a gain: "volume={gain:.6f}dB:precision=double,alimiter=limit=0.84139514:
// level=false".
QString preview_a_graph(double gain_db);

// The B side's graph: the plan's filters, then the volume and limiter elements.
QString preview_b_graph(const QStringList& filters, double gain_db);

// The common level of both sides and the gain of each.
struct PreviewLevels {
    double level_lufs = PREVIEW_TARGET_LUFS;
    double original_gain_db = 0.0;
    double upgraded_gain_db = 0.0;
    // The processed side's peaks set the level (below the target); else the original's, if any.
    bool limited_by_upgraded = false;
    bool operator==(const PreviewLevels&) const = default;
};

// From the two segments' measurements ("input_i", "input_tp"): the level is the lower of
// PREVIEW_TARGET_LUFS and what each side reaches with its true peak
// LOUDNESS_GAIN_SAFETY_MARGIN_DB under PREVIEW_TRUE_PEAK_DB, so neither side is favoured by a
// level the other cannot reach. A side that measures as silent (non-finite) bounds nothing and
// gets 0 dB, as the renderer does.
PreviewLevels preview_levels(const TextMap& original, const TextMap& upgraded);

}  // namespace detail

}  // namespace vornax::upgrade
