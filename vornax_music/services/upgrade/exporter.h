#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "vornax_music/domain/models.h"
#include "vornax_music/platform/callbacks.h"
#include "vornax_music/platform/json_text.h"
#include "vornax_music/platform/parallel.h"
#include "vornax_music/services/cover_normalizer.h"
#include "vornax_music/services/upgrade/analyzer.h"
#include "vornax_music/services/upgrade/models.h"

namespace vornax::upgrade {

inline constexpr int MAX_TRUE_PEAK_ATTEMPTS = 3;
// dB by which a measured true peak may exceed the delivery ceiling and still pass.
inline constexpr double TRUE_PEAK_TOLERANCE_DB = 0.03;
// dB taken off the internal ceiling at a retry, beyond the overshoot.
inline constexpr double TRUE_PEAK_SAFETY_MARGIN_DB = 0.2;
inline constexpr double MIN_RENDER_CEILING_DB = -4.0;
inline constexpr double MIN_DURATION_TOLERANCE_SECONDS = 0.15;
inline constexpr double MAX_DURATION_TOLERANCE_SECONDS = 0.5;
inline constexpr double DURATION_RELATIVE_TOLERANCE = 0.002;
// The first internal ceiling of an MP3 render is at most this (dBTP): the encoder adds peaks.
inline constexpr double MP3_MAX_INTERNAL_CEILING_DB = -1.5;
inline constexpr qint64 FREE_SPACE_RESERVE_BYTES = 104857600;
// Percent of the progress range spent on rendering and reading back.
inline constexpr int RENDER_PROGRESS_SHARE = 80;

// What the upgrade page asks to export.
struct UpgradeExportRequest {
    QString source;
    QString output_dir;         // existing folder beneath which the output root is created
    Track track{QString(), 1};  // artist and title name the root and the files; tag data
    Release release;            // release-level tag data
    std::optional<QString> cover_source;
    QStringList formats;      // "wav24", "flac24", "mp3", rendered in this order
    AnalysisResult analysis;  // of the source
    ProcessingPlan plan;      // its true_peak_db is the delivery ceiling

    bool operator==(const UpgradeExportRequest&) const = default;
};

// What one finished export left behind.
struct UpgradeExportResult {
    QString output_dir;         // the output root created by this export
    QStringList created_files;  // "cover.jpg", the delivered files, "processing-report.json"
    std::optional<QString> report_path;
    std::vector<Json> verifications;  // dictionary forms of OutputVerification, in format order
    // Per delivered file, in format order: its format id, the read-back analysis of the accepted
    // render and that render's first-pass measurement (for the summary; not in the report).
    QStringList formats;
    std::vector<AnalysisResult> final_analyses;
    std::vector<TextMap> first_pass_measurements;
    // Filled by the caller, not the export: the lines of export_loudness_summary.
    QStringList loudness_summary;

    bool operator==(const UpgradeExportResult&) const = default;
};

// Runs operations one at a time across the whole process: every queue shares one lock.
class RenderQueue {
  public:
    // Runs `operation` while holding the lock and returns its result; an exception releases the
    // lock and passes on. The lock is not recursive: an operation must not call run again.
    template <typename Operation>
    auto run(Operation&& operation) -> decltype(operation()) {
        std::lock_guard<std::mutex> lock(mutex_);
        return operation();
    }

  private:
    static inline std::mutex mutex_;
};

// Covers normalised once for several exports: the first export that asks for a source's cover
// makes it, the others wait for it, and each saves the same JPEG into its own folder.
class SharedCovers {
  public:
    // The cover of `source` normalised (once per source) and saved as `destination`. A failure
    // to make it reaches every export that asks.
    NormalizedCover save(const QString& source, const QString& destination);

  private:
    std::mutex mutex_;
    std::map<QString, std::shared_future<NormalizedCover>> made_;
};

// What an export shares with the others it runs beside (the tracks of an album). Left empty, the
// export has its own of each.
struct ExportTogether {
    // The heavy FFmpeg children (measurements, renders, read-backs) of all the exports together:
    // none of them starts without a slot. Null: a budget of worker_count() for this export.
    Slots* budget = nullptr;
    SharedCovers* covers = nullptr;
    // When given, filled with the EBU R128 gating blocks of the first format's delivered file,
    // measured by its read-back (the album's loudness after processing needs no decode of its own).
    GatingBlocks* first_format_blocks = nullptr;
};

// Exports an analysed and planned upgrade of one track into a new output root. Holds no state
// but its queue; make a new one for each export if convenient, the lock is shared.
class AudioExporter {
  public:
    RenderQueue queue;

    // The export ("export" is a keyword): under the queue's lock, probes and measures the source
    // through the plan's filters, renders every chosen format (rendering again with a lower
    // internal ceiling while the true peak overshoots), reads each back, tags and verifies it and
    // writes "processing-report.json" last. Any failure or cancellation removes the output root
    // and passes on with its own message.
    UpgradeExportResult export_upgrade(const UpgradeExportRequest& request,
                                       const ProgressCallback& progress = {},
                                       const CancelCallback& cancelled = {});

    // The same export for a caller that holds the queue's lock already, for several exports
    // that belong together (the tracks of an album) and may run side by side, sharing what
    // `together` gives.
    UpgradeExportResult export_while_queued(const UpgradeExportRequest& request,
                                            const ProgressCallback& progress = {},
                                            const CancelCallback& cancelled = {},
                                            const ExportTogether& together = {});
};

// max(0.15, min(0.5, 0.002 × max(0, duration))) seconds.
double duration_tolerance_seconds(double source_duration);

// The lower internal ceiling for a further render, or nothing once the measured true peak lies
// within the delivery ceiling plus TRUE_PEAK_TOLERANCE_DB.
std::optional<double> next_true_peak_ceiling(double current_ceiling_db, double delivery_ceiling_db,
                                             double measured_true_peak_db);

// The exporter's inner steps, open to tests.
namespace detail {

// The output root for `request` at local time `now`: "{artist} - {title} — KR-T Upgrade" made
// safe, then " — {yyyyMMdd-HHmmss}" and "-{n}" from 2 on while the name is taken.
QString unique_root(const UpgradeExportRequest& request, const QDateTime& now);

// One render of a format with the given plan copy; returns the render's loudness measurement.
using RenderAttempt = std::function<TextMap(const ProcessingPlan& render_plan, int attempt)>;
// Reads the rendered file back.
using MeasureAttempt = std::function<AnalysisResult()>;

// The accepted render of one format and how it was reached.
struct PeakRetryOutcome {
    TextMap loudness_measurement;
    AnalysisResult analysis;
    Json attempts = Json::array();  // attempt records in order
    QStringList warnings;           // retry warnings in order
};

// Renders and measures up to MAX_TRUE_PEAK_ATTEMPTS times, lowering the internal ceiling while
// the true peak overshoots the plan's ceiling; checks samples, channels and duration of each
// result against `source_analysis`. `format_id` picks the first internal ceiling, `label` and
// `file_name` go into the messages.
PeakRetryOutcome render_within_true_peak(const QString& format_id, const QString& label,
                                         const QString& file_name, const ProcessingPlan& plan,
                                         const AnalysisResult& source_analysis,
                                         const RenderAttempt& render,
                                         const MeasureAttempt& measure);

// One format of a group rendered together: its id, label and file name for the messages.
struct FormatInGroup {
    QString format_id;
    QString label;
    QString file_name;
};
// Renders the chosen members (indices into the group) with one plan copy in one run; returns
// their loudness measurements in the same order.
using GroupRenderAttempt = std::function<std::vector<TextMap>(
    const ProcessingPlan& render_plan, int attempt, const std::vector<int>& chosen)>;
// Reads the chosen members' rendered files back, results in the same order.
using GroupMeasureAttempt =
    std::function<std::vector<AnalysisResult>(const std::vector<int>& chosen)>;

// render_within_true_peak for formats that start at the same internal ceiling: the members
// whose ceilings are equal at an attempt are rendered together, each is measured, checked and
// judged exactly as on its own, and members whose next ceilings part go on separately. Checks
// run in member order, so the first member's failure is the one raised. Outcomes in member
// order.
std::vector<PeakRetryOutcome> render_group_within_true_peak(
    const std::vector<FormatInGroup>& members, const ProcessingPlan& plan,
    const AnalysisResult& source_analysis, const GroupRenderAttempt& render,
    const GroupMeasureAttempt& measure);

}  // namespace detail

}  // namespace vornax::upgrade
