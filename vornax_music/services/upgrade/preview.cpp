#include "vornax_music/services/upgrade/preview.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <algorithm>
#include <cmath>

#include "vornax_music/platform/errors.h"
#include "vornax_music/platform/ffmpeg_locator.h"
#include "vornax_music/platform/number_format.h"
#include "vornax_music/platform/tool_run.h"
#include "vornax_music/services/upgrade/renderer.h"

namespace vornax::upgrade {

namespace {

QString _limiter() {
    return QStringLiteral("alimiter=limit=%1:level=false")
        .arg(fixed(std::pow(10.0, PREVIEW_TRUE_PEAK_DB / 20.0), 8));
}

QString _volume(double gain_db) {
    return QStringLiteral("volume=%1dB:precision=double").arg(fixed(gain_db, 6));
}

// Writes one segment straight under its final name: preview files are scratch files in a
// folder of their own, so no partial name is needed.
void _render_segment(const QString& source, const QString& destination, double start,
                     double duration, const QString& filter_graph,
                     const CancelCallback& cancelled) {
    QStringList arguments = one_filter_thread_options();
    arguments += QStringList{
        QStringLiteral("-y"),
        QStringLiteral("-hide_banner"),
        QStringLiteral("-loglevel"),
        QStringLiteral("error"),
        QStringLiteral("-ss"),
        fixed(start, 3),
        QStringLiteral("-t"),
        fixed(duration, 3),
        QStringLiteral("-i"),
        tool_path_argument(source),
        QStringLiteral("-map"),
        QStringLiteral("0:a:0"),
        QStringLiteral("-af"),
        filter_graph,
        QStringLiteral("-c:a"),
        QStringLiteral("pcm_s16le"),
        tool_path_argument(destination),
    };
    const ToolResult result = run_tool_cancellable(find_ffmpeg(), arguments, cancelled, [] {
        throw RenderCancelled(QStringLiteral("Создание превью отменено."));
    });
    if (result.exit_code != 0 || !QFileInfo(destination).isFile()) {
        throw ProcessingError(
            QStringLiteral("Не удалось создать A/B-превью. %1").arg(result.last_error_line()));
    }
}

}  // namespace

namespace detail {

PreviewSegment preview_segment(double duration, std::optional<double> start_seconds) {
    const double length = std::min(PREVIEW_MAX_SECONDS, std::max(PREVIEW_MIN_SECONDS, duration));
    const double start =
        start_seconds ? std::max(0.0, std::min(*start_seconds, std::max(0.0, duration - length)))
                      : std::max(0.0, (duration - length) / 2.0);
    return {start, length};
}

QString preview_a_graph(double gain_db) { return _volume(gain_db) + QLatin1Char(',') + _limiter(); }

QString preview_b_graph(const QStringList& filters, double gain_db) {
    QStringList elements = filters;
    elements << _volume(gain_db) << _limiter();
    return elements.join(QLatin1Char(','));
}

double preview_b_gain(const TextMap& measurement) {
    const double loudness = measurement_value(measurement, QStringLiteral("input_i"));
    const double peak = measurement_value(measurement, QStringLiteral("input_tp"));
    // A silent processed track measures as minus infinity; like the renderer, leave it as it is
    // rather than print a non-finite gain into the filter.
    if (!std::isfinite(loudness) || !std::isfinite(peak)) return 0.0;
    return constant_loudness_gain_db(loudness, peak, PREVIEW_TARGET_LUFS, PREVIEW_TRUE_PEAK_DB);
}

}  // namespace detail

PreviewResult PreviewService::create(const QString& source, const AnalysisResult& analysis,
                                     const ProcessingPlan& plan,
                                     std::optional<double> start_seconds,
                                     const ProgressCallback& progress,
                                     const CancelCallback& cancelled) {
    const detail::PreviewSegment segment =
        detail::preview_segment(analysis.duration, start_seconds);

    QTemporaryDir temporary(QDir::tempPath() + QStringLiteral("/krt-preview-XXXXXX"));
    if (!temporary.isValid()) {
        throw FileSystemError(QStringLiteral("Не удалось создать временную папку превью: %1")
                                  .arg(temporary.errorString()));
    }
    temporary.setAutoRemove(false);
    const QString folder = temporary.path();
    {
        // Listed before any tool runs, so cleanup also removes the folder of a failed preview.
        std::lock_guard<std::mutex> lock(mutex_);
        folders_ << folder;
    }
    const QString original = QDir(folder).filePath(QStringLiteral("original-loudness-matched.wav"));
    const QString upgraded = QDir(folder).filePath(QStringLiteral("krt-loudness-matched.wav"));

    const double a_gain = constant_loudness_gain_db(analysis.integrated_lufs, analysis.true_peak_db,
                                                    PREVIEW_TARGET_LUFS, PREVIEW_TRUE_PEAK_DB);
    const QStringList filters = plan.filters();
    const TextMap measurement = measure_loudness(source, filters, cancelled);
    const double b_gain = detail::preview_b_gain(measurement);

    _render_segment(source, original, segment.start, segment.length,
                    detail::preview_a_graph(a_gain), cancelled);
    report(progress, 50, QStringLiteral("Подготовлен оригинал"));
    _render_segment(source, upgraded, segment.start, segment.length,
                    detail::preview_b_graph(filters, b_gain), cancelled);
    report(progress, 100, QStringLiteral("A/B-превью готово"));
    return PreviewResult{original, upgraded, segment.start, segment.length, true};
}

PreviewService::~PreviewService() { cleanup(); }

void PreviewService::cleanup() {
    QStringList folders;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        folders.swap(folders_);
    }
    for (const QString& folder : folders) QDir(folder).removeRecursively();
}

QStringList PreviewService::folders() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return folders_;
}

}  // namespace vornax::upgrade
