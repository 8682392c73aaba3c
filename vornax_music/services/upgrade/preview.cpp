#include "vornax_music/services/upgrade/preview.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <algorithm>
#include <cmath>
#include <limits>

#include "vornax_music/platform/errors.h"
#include "vornax_music/platform/ffmpeg_locator.h"
#include "vornax_music/platform/number_format.h"
#include "vornax_music/platform/tool_run.h"
#include "vornax_music/services/upgrade/analyzer.h"
#include "vornax_music/services/upgrade/loudness_meter.h"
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

// One FFmpeg run over `duration` seconds of `source`, within the time-out of that length: a stop
// throws RenderCancelled(`cancel_message`), a run over the time-out names `task` ("… файла «%1»",
// %1 the source's name).
ToolResult _run_over_segment(const QStringList& arguments, const QString& source, double duration,
                             const CancelCallback& cancelled, const QString& cancel_message,
                             const QString& task) {
    const double timeout = detail::ffmpeg_timeout_seconds(duration);
    return run_tool_cancellable(
        find_ffmpeg(), arguments, cancelled, [&] { throw RenderCancelled(cancel_message); },
        timeout, detail::ffmpeg_timeout_message(task.arg(QFileInfo(source).fileName()), timeout));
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
    const ToolResult result = _run_over_segment(arguments, source, duration, cancelled,
                                                QStringLiteral("Создание превью отменено."),
                                                QStringLiteral("создать A/B-превью файла «%1»"));
    if (result.exit_code != 0 || !QFileInfo(destination).isFile()) {
        throw ProcessingError(
            QStringLiteral("Не удалось создать A/B-превью. %1").arg(result.last_error_line()));
    }
}

// Integrated loudness and true peak of the segment as it will be written before its gain: the
// source from `start` for `duration` seconds (seeked like the segment itself, so the meter sees
// the very samples the segment is made of) through `filters`. The meter runs over the segment
// once, as BS.1770 integrates it.
TextMap _measure_segment(const QString& source, double start, double duration,
                         const QStringList& filters, const CancelCallback& cancelled) {
    QStringList arguments = one_filter_thread_options();
    arguments << QStringLiteral("-hide_banner") << QStringLiteral("-nostats")
              << QStringLiteral("-ss") << fixed(start, 3) << QStringLiteral("-t")
              << fixed(duration, 3) << QStringLiteral("-i") << tool_path_argument(source)
              << QStringLiteral("-filter_complex")
              << detail::meter_graph(QStringLiteral("[0:a:0]"), filters, 0) +
                     QStringLiteral("[measured]")
              << QStringLiteral("-map") << QStringLiteral("[measured]") << QStringLiteral("-c:a")
              << QStringLiteral("pcm_f64le") << QStringLiteral("-f") << QStringLiteral("null")
              << QStringLiteral("-");
    const ToolResult result = _run_over_segment(arguments, source, duration, cancelled,
                                                QStringLiteral("Рендер отменён пользователем."),
                                                QStringLiteral("измерить громкость файла «%1»"));
    if (result.exit_code != 0) {
        throw ProcessingError(QStringLiteral("Первый проход нормализации не завершён. %1")
                                  .arg(result.last_error_line()));
    }
    return detail::loudnorm_json(detail::filter_output(result.std_err, QStringLiteral("loudnorm")));
}

}  // namespace

namespace detail {

PreviewLevels preview_levels(const TextMap& original, const TextMap& upgraded) {
    // The loudest level a side reaches with its peaks kept under the ceiling; a silent side
    // (minus infinity) sets no bound and gets no gain.
    struct Side {
        double loudness;
        double peak;
        bool silent;
    };
    const auto side_of = [](const TextMap& measurement) {
        const double loudness = measurement_value(measurement, QStringLiteral("input_i"));
        const double peak = measurement_value(measurement, QStringLiteral("input_tp"));
        return Side{loudness, peak, !std::isfinite(loudness) || !std::isfinite(peak)};
    };
    const Side sides[] = {side_of(original), side_of(upgraded)};
    PreviewLevels out;
    out.level_lufs = PREVIEW_TARGET_LUFS;
    for (int index = 0; index < 2; ++index) {
        const Side& side = sides[index];
        if (side.silent) continue;
        const double reachable =
            side.loudness + PREVIEW_TRUE_PEAK_DB - side.peak - LOUDNESS_GAIN_SAFETY_MARGIN_DB;
        if (reachable < out.level_lufs) {
            out.level_lufs = reachable;
            out.limited_by_upgraded = index == 1;
        }
    }
    out.original_gain_db = sides[0].silent ? 0.0 : out.level_lufs - sides[0].loudness;
    out.upgraded_gain_db = sides[1].silent ? 0.0 : out.level_lufs - sides[1].loudness;
    return out;
}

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

}  // namespace detail

int default_preview_start(double duration) {
    const double centred = (duration - PREVIEW_MAX_SECONDS) / 2.0;
    if (!(centred > 0.0)) return 0;
    if (centred >= double(std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
    return int(std::trunc(centred));
}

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

    // Both sides are matched on the segment that is heard, each through what it will be
    // written with, and brought to one level that neither side's peaks forbid.
    const QStringList filters = plan.filters();
    const TextMap original_measurement =
        _measure_segment(source, segment.start, segment.length, {}, cancelled);
    const TextMap upgraded_measurement =
        _measure_segment(source, segment.start, segment.length, filters, cancelled);
    const detail::PreviewLevels levels =
        detail::preview_levels(original_measurement, upgraded_measurement);

    _render_segment(source, original, segment.start, segment.length,
                    detail::preview_a_graph(levels.original_gain_db), cancelled);
    report(progress, 50, QStringLiteral("Подготовлен оригинал"));
    _render_segment(source, upgraded, segment.start, segment.length,
                    detail::preview_b_graph(filters, levels.upgraded_gain_db), cancelled);
    report(progress, 100, QStringLiteral("A/B-превью готово"));
    return PreviewResult{original,     upgraded,           segment.start,
                         segment.length, true,               levels.level_lufs,
                         levels.limited_by_upgraded};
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
