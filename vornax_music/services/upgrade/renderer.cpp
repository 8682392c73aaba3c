/*
 * Renders an upgrade plan's audio with FFmpeg in two passes: a loudnorm measuring pass whose
 * input-side JSON becomes a TextMap, then a final run whose graph is the plan's filters followed
 * by one constant gain and a true-peak limiter. choose_gain turns the measurements into that gain,
 * capped so the peak stays under the ceiling, and records how it was chosen. render measures,
 * probes and writes one file; render_measured reuses a given measurement and writes several jobs
 * from one FFmpeg run through asplit. Each output goes to a partial path, is checked as a
 * non-empty file and only then is committed, while any failure removes the partials.
 */
#include "vornax_music/services/upgrade/renderer.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <cmath>
#include <limits>

#include "vornax_music/platform/errors.h"
#include "vornax_music/platform/ffmpeg_locator.h"
#include "vornax_music/platform/files.h"
#include "vornax_music/platform/json_text.h"
#include "vornax_music/platform/number_format.h"
#include "vornax_music/platform/paths.h"
#include "vornax_music/platform/tool_run.h"
#include "vornax_music/services/audio_probe.h"
#include "vornax_music/services/upgrade/analyzer.h"
#include "vornax_music/services/upgrade/loudness_meter.h"

namespace vornax::upgrade {

namespace {

const QString CANCEL_MESSAGE = QStringLiteral("Рендер отменён пользователем.");
constexpr double FFMPEG_BASE_TIMEOUT_SECONDS = 600.0;
constexpr double FFMPEG_TIMEOUT_PER_AUDIO_SECOND = 2.0;
// A test's replacement of the time-out; 0 when none.
std::atomic<double> ffmpeg_timeout_override{0.0};

// loudnorm's four input-side measurements: a usable measurement has all of them finite.
const std::array<const char*, 4> INPUT_KEYS{"input_i", "input_tp", "input_lra", "input_thresh"};
// The output side describes loudnorm's own (unused) normalisation and would only mislead.
const std::array<const char*, 6> OUTPUT_KEYS{
    "output_i", "output_tp", "output_lra", "output_thresh", "normalization_type", "target_offset"};

// A whole number of the progress stream: digits with an optional sign, nothing else.
std::optional<qint64> _whole_number(const QString& text) {
    const QByteArray bytes = text.trimmed().toLatin1();
    // A blank value counts as 0, not as a missing time.
    if (bytes.isEmpty()) return 0;
    const char* begin = bytes.constData();
    const char* end = begin + bytes.size();
    // A leading '+' is skipped by hand because from_chars takes only '-': "+12" gives 12, while
    // "+" alone leaves nothing and yields nullopt.
    if (*begin == '+') ++begin;
    qint64 value = 0;
    const auto [stop, error] = std::from_chars(begin, end, value);
    // "N/A" fails because no digit is read, and "12x" fails because parsing stops before the end.
    if (error != std::errc() || stop != end || begin == end) return std::nullopt;
    return value;
}

}  // namespace

double constant_loudness_gain_db(double measured_lufs, double measured_true_peak_db,
                                 double target_lufs, double true_peak_ceiling_db) {
    // Example with a margin of M: target -14, measured -20 and peak -3 under a ceiling of -1
    // request 6 dB, but the peak allows only 2 - M dB, and the smaller one is returned.
    const double requested = target_lufs - measured_lufs;
    const double peak_safe =
        true_peak_ceiling_db - measured_true_peak_db - LOUDNESS_GAIN_SAFETY_MARGIN_DB;
    return std::min(requested, peak_safe);
}

namespace detail {

TextMap loudnorm_json(const QString& text) {
    // The pattern takes a brace block opening with "input_i" and holding no closing brace inside
    // it.
    static const QRegularExpression block(QStringLiteral("\\{\\s*\"input_i\"[^}]*\\}"));
    std::optional<QString> last;
    auto matches = block.globalMatch(text);
    while (matches.hasNext()) last = matches.next().captured(0);
    if (!last) throw InvalidInputError(QStringLiteral("FFmpeg не вернул первый проход EBU R128."));

    const Json parsed =
        parse_json_strict(last->toUtf8(), QStringLiteral("Первый проход EBU R128 от FFmpeg"));
    TextMap out;
    for (const auto& [key, value] : parsed.items()) {
        // String values are kept as their text and any other JSON value as its serialised form.
        out.set(from_std(key),
                value.is_string() ? from_std(value.get<std::string>()) : from_std(value.dump()));
    }
    return out;
}

QString final_graph(const QStringList& prefilters, double gain_db, double true_peak_ceiling_db) {
    // The ceiling in dB becomes the linear amplitude alimiter expects: -1.5 dBTP gives 10^(-0.075)
    // ≈ 0.84139514.
    const double factor = std::pow(10.0, true_peak_ceiling_db / 20.0);
    QStringList elements = prefilters;
    // The gain comes before the limiter so the limiter catches whatever the gain pushes over the
    // ceiling; level=false turns off alimiter's automatic output levelling.
    elements << QStringLiteral("volume=%1dB:precision=double").arg(fixed(gain_db, 6))
             << QStringLiteral("alimiter=limit=%1:level=false").arg(fixed(factor, 8));
    return elements.join(QLatin1Char(','));
}

double measurement_value(const TextMap& block, const QString& key) {
    const QString* text = block.find(key);
    // A missing key is an error rather than a non-finite value, so an incomplete block cannot pass
    // as silence.
    if (!text) {
        throw ProcessingError(
            QStringLiteral("В первом проходе EBU R128 нет значения %1.").arg(key));
    }
    const QString lower = text->trimmed().toLower();
    // These spellings are mapped by hand to infinities and NaN, so an unmeasurable signal reaches
    // choose_gain as a non-finite value and not as a parse error.
    if (lower == u"-inf") return -std::numeric_limits<double>::infinity();
    if (lower == u"inf" || lower == u"+inf") return std::numeric_limits<double>::infinity();
    if (lower == u"nan" || lower == u"-nan") return std::numeric_limits<double>::quiet_NaN();
    const QByteArray bytes = lower.toLatin1();
    double value = 0.0;
    const char* begin = bytes.constData();
    const char* end = begin + bytes.size();
    if (begin != end && *begin == '+') ++begin;
    const auto [stop, error] = std::from_chars(begin, end, value);
    if (begin == end || stop != end || error != std::errc()) {
        throw ProcessingError(
            QStringLiteral("Первый проход EBU R128 вернул для %1 не число: «%2».").arg(key, *text));
    }
    return value;
}

GainChoice choose_gain(const TextMap& loudnorm_block, double target_lufs,
                       double true_peak_ceiling_db) {
    bool usable = true;
    for (const char* key : INPUT_KEYS) {
        // The call sits left of the &&, so all four keys are parsed even after a non-finite one; a
        // missing or malformed key still throws.
        usable = std::isfinite(measurement_value(loudnorm_block, QLatin1String(key))) && usable;
    }

    GainChoice out;
    for (const auto& [key, value] : loudnorm_block) {
        // Named again for the lambda: clang before 16 cannot capture a structured binding.
        const QString& name = key;
        const bool output_side =
            std::any_of(OUTPUT_KEYS.begin(), OUTPUT_KEYS.end(),
                        [&name](const char* k) { return name == QLatin1String(k); });
        // Every key except the six output-side ones is copied, including ones this code does not
        // know.
        if (!output_side) out.measurement.set(key, value);
    }
    TextMap& map = out.measurement;
    map.set(QStringLiteral("measurement_pass"), QStringLiteral("ebu-r128-input-only"));
    // An unusable measurement applies 0 dB and records every derived value as unavailable or
    // unknown instead of as a number.
    if (!usable) {
        out.gain_db = 0.0;
        map.set(QStringLiteral("normalization_mode"),
                QStringLiteral("constant-gain-unmeasurable-signal"));
        map.set(QStringLiteral("requested_gain_db"), QStringLiteral("unavailable"));
        map.set(QStringLiteral("peak_safe_gain_db"), QStringLiteral("unavailable"));
        map.set(QStringLiteral("applied_gain_db"), QStringLiteral("0.00"));
        map.set(QStringLiteral("target_limited_by_true_peak"), QStringLiteral("unknown"));
        return out;
    }
    const double loudness = measurement_value(loudnorm_block, QStringLiteral("input_i"));
    const double peak = measurement_value(loudnorm_block, QStringLiteral("input_tp"));
    // These two repeat constant_loudness_gain_db's formulas only so the record shows both
    // candidates next to the one applied.
    const double requested = target_lufs - loudness;
    const double peak_safe = true_peak_ceiling_db - peak - LOUDNESS_GAIN_SAFETY_MARGIN_DB;
    out.gain_db = constant_loudness_gain_db(loudness, peak, target_lufs, true_peak_ceiling_db);
    map.set(QStringLiteral("normalization_mode"), QStringLiteral("constant-gain"));
    map.set(QStringLiteral("requested_gain_db"), fixed(requested, 2));
    map.set(QStringLiteral("peak_safe_gain_db"), fixed(peak_safe, 2));
    map.set(QStringLiteral("applied_gain_db"), fixed(out.gain_db, 2));
    // "true" only when the peak cap was strictly smaller than the requested gain; an exact tie
    // reads "false".
    map.set(QStringLiteral("target_limited_by_true_peak"),
            out.gain_db < requested ? QStringLiteral("true") : QStringLiteral("false"));
    return out;
}

double ffmpeg_timeout_seconds(double duration_seconds) {
    const double overridden = ffmpeg_timeout_override.load();
    // Any positive override replaces the formula outright; otherwise a 300 s track gets 600 + 2 ×
    // 300 = 1200 s, and a negative duration counts as 0.
    if (overridden > 0.0) return overridden;
    return FFMPEG_BASE_TIMEOUT_SECONDS +
           FFMPEG_TIMEOUT_PER_AUDIO_SECOND * std::max(duration_seconds, 0.0);
}

QString ffmpeg_timeout_message(const QString& task, double timeout_seconds) {
    return QStringLiteral("FFmpeg не успел %1 за %2 с.")
        .arg(task, fixed(std::ceil(timeout_seconds), 0));
}

// The override is process-wide, so it affects every FFmpeg run started while the object lives.
ScopedFfmpegTimeout::ScopedFfmpegTimeout(double seconds) { ffmpeg_timeout_override.store(seconds); }

// The destructor stores 0 rather than the earlier value, so once any nested scope ends no override
// remains.
ScopedFfmpegTimeout::~ScopedFfmpegTimeout() { ffmpeg_timeout_override.store(0.0); }

QString partial_path(const QString& destination) {
    return vornax::partial_path(destination, KRT_PART_MARK, PartialExtension::LAST);
}

// The three accepted codec names map to fixed encoder options; any other name throws
// InvalidInputError.
QStringList encoder_arguments(const QString& codec) {
    if (codec == u"wav24") return {QStringLiteral("-c:a"), QStringLiteral("pcm_s24le")};
    if (codec == u"flac24") {
        // The FLAC encoder is fed 32-bit samples but told only 24 of their bits are real, which
        // gives a 24-bit file.
        return {QStringLiteral("-c:a"),
                QStringLiteral("flac"),
                QStringLiteral("-sample_fmt"),
                QStringLiteral("s32"),
                QStringLiteral("-bits_per_raw_sample"),
                QStringLiteral("24")};
    }
    if (codec == u"mp3") {
        return {QStringLiteral("-c:a"), QStringLiteral("libmp3lame"), QStringLiteral("-b:a"),
                QStringLiteral("320k")};
    }
    throw InvalidInputError(QStringLiteral("Неизвестный формат рендера: %1").arg(codec));
}

std::optional<int> output_sample_rate(const QString& codec, std::optional<int> source_rate) {
    // An unknown or non-positive source rate adds no -ar at all, so FFmpeg keeps its own choice.
    if (!source_rate || *source_rate <= 0) return std::nullopt;
    if (codec != u"mp3") return source_rate;
    static constexpr std::array<int, 9> MP3_RATES{8000,  11025, 12000, 16000, 22050,
                                                  24000, 32000, 44100, 48000};
    const int rate = *source_rate;
    // Above 48 kHz, multiples of 11025 (88200, 176400) become 44100 and the rest (such as 96000)
    // become 48000.
    if (rate > 48000) return rate % 11025 == 0 ? 44100 : 48000;
    // The smallest allowed rate not below the source is taken: 37800 becomes 44100 and 44100 stays
    // 44100; the rate is at most 48000 here, so the search always finds one.
    return *std::lower_bound(MP3_RATES.begin(), MP3_RATES.end(), rate);
}

std::optional<int> progress_percent(const QString& line, double duration_seconds) {
    static const QString key = QStringLiteral("out_time_us=");
    if (!line.startsWith(key)) return std::nullopt;
    // FFmpeg prints "N/A" until the first output timestamp exists: such a line carries no time.
    const std::optional<qint64> micros = _whole_number(line.mid(key.size()));
    if (!micros) return std::nullopt;
    const double seconds = static_cast<double>(*micros) / 1000000.0;
    // Progress spans 10 to 94: halfway through a track gives floor(0.5 × 84) = 42, hence 52. A
    // 0.001 s floor avoids division by zero, and times past the end stop at 94.
    const double share = std::floor(seconds / std::max(duration_seconds, 0.001) * 84.0);
    // The lower bound only keeps an absurd negative time from overflowing the conversion.
    return 10 + static_cast<int>(std::clamp(share, -10.0, 84.0));
}

}  // namespace detail

TextMap measure_loudness(const QString& source, const QStringList& prefilters,
                         double duration_seconds, const CancelCallback& cancelled,
                         qint64* meter_length, std::optional<qint64> foreseen) {
    const RaiseCancelled raise = [] { throw RenderCancelled(CANCEL_MESSAGE); };
    const QString failure = QStringLiteral("Первый проход нормализации не завершён. %1");
    // The time-out follows the given duration; render passes 0 because the length is still
    // unknown, which gives the base 600 s.
    const double timeout = detail::ffmpeg_timeout_seconds(duration_seconds);
    const MeterRun run = run_with_meter_length(
        source, prefilters, foreseen, cancelled, raise, timeout,
        detail::ffmpeg_timeout_message(
            QStringLiteral("измерить громкость файла «%1»").arg(QFileInfo(source).fileName()),
            timeout),
        failure);
    // The meter length is written only when the caller asked for it.
    if (meter_length) *meter_length = run.length;
    // Only loudnorm's own lines: the input's name and tags are printed as well.
    return detail::loudnorm_json(detail::filter_output(run.output, QStringLiteral("loudnorm")));
}

namespace {

// The final render's FFmpeg run: its progress lines move the bar; a stop is noticed between
// lines too, and a run over its time-out is killed.
ToolResult _run_final_render(const QStringList& arguments, double duration,
                             const ProgressCallback& progress, const CancelCallback& cancelled) {
    const RaiseCancelled raise = [] { throw RenderCancelled(CANCEL_MESSAGE); };
    const double timeout = detail::ffmpeg_timeout_seconds(duration);
    return run_tool_reading_lines(
        find_ffmpeg(), arguments,
        [&](const QString& line) {
            // Cancellation is asked on every output line, not only between runs.
            if (is_cancelled(cancelled)) raise();
            // Only out_time_us lines move the bar; the other progress keys are ignored.
            if (const std::optional<int> percent = detail::progress_percent(line, duration)) {
                report(progress, *percent, QStringLiteral("Обрабатывается аудио"));
            }
        },
        cancelled, raise, timeout,
        QStringLiteral("Финальный рендер не завершился за %1 с: FFmpeg остановлен.")
            .arg(fixed(std::ceil(timeout), 0)));
}

// Refuses a job that would overwrite its source, makes the destination's folder and clears a
// stale partial file; returns the partial file's path.
QString _clear_partial_for(const RenderJob& job) {
    // Writing over the source is refused before any folder is made or any file is touched.
    if (same_path(job.source, job.destination)) {
        throw InvalidInputError(QStringLiteral("Исходник нельзя перезаписывать результатом."));
    }
    const QFileInfo destination(job.destination);
    if (!QDir().mkpath(destination.absolutePath())) {
        throw FileSystemError(QStringLiteral("Не удалось создать папку %1.")
                                  .arg(QDir::toNativeSeparators(destination.absolutePath())));
    }
    const QString partial = detail::partial_path(destination.absoluteFilePath());
    // A stale partial from an earlier run is removed, and a partial that cannot be removed stops
    // the job.
    if (!remove_file_quietly(partial)) {
        throw FileSystemError(QStringLiteral("Не удалось удалить старый временный файл %1.")
                                  .arg(QDir::toNativeSeparators(partial)));
    }
    return partial;
}

}  // namespace

RenderOutcome AudioProcessor::render(const RenderJob& job, const ProgressCallback& progress,
                                     const CancelCallback& cancelled) const {
    // The destination is checked and prepared before the measuring pass, so a bad destination
    // fails before FFmpeg runs.
    const QString partial = _clear_partial_for(job);
    const QFileInfo destination(job.destination);

    const ProcessingPlan& plan = job.plan;
    const QStringList prefilters = plan.filters();
    report(progress, 5, QStringLiteral("Первый проход EBU R128"));
    // An undecodable source fails here, before the probe: its length is not known yet.
    const TextMap block = measure_loudness(job.source, prefilters, 0.0, cancelled);
    detail::GainChoice choice = detail::choose_gain(block, plan.target_lufs, plan.true_peak_db);
    const QString graph = detail::final_graph(prefilters, choice.gain_db, plan.true_peak_db);

    // The probe runs after the measuring pass, for the sample rate and the duration that scales
    // the progress and time-out.
    const AudioInfo info = probe(job.source);
    QStringList arguments = one_filter_thread_options();
    // Only the first audio stream is mapped; tags and video are dropped.
    arguments += QStringList{
        QStringLiteral("-y"),
        QStringLiteral("-hide_banner"),
        QStringLiteral("-loglevel"),
        QStringLiteral("error"),
        QStringLiteral("-i"),
        tool_path_argument(job.source),
        QStringLiteral("-map"),
        QStringLiteral("0:a:0"),
        QStringLiteral("-map_metadata"),
        QStringLiteral("-1"),
        QStringLiteral("-vn"),
        QStringLiteral("-af"),
        graph,
    };
    arguments += detail::encoder_arguments(job.codec);
    if (const std::optional<int> rate = detail::output_sample_rate(job.codec, info.sample_rate)) {
        arguments << QStringLiteral("-ar") << QString::number(*rate);
    }
    arguments << QStringLiteral("-progress") << QStringLiteral("pipe:1")
              << QStringLiteral("-nostats") << tool_path_argument(partial);
    const double duration = std::max(info.duration.value_or(0.001), 0.001);

    try {
        // The measuring pass took a while: whatever appeared at the partial name meanwhile is
        // replaced by a file of our own before FFmpeg overwrites it.
        prepare_partial(partial);
        const ToolResult result = _run_final_render(arguments, duration, progress, cancelled);
        const QFileInfo written(partial);
        // A zero exit code alone is not enough: the partial must also exist as a non-empty file.
        if (result.exit_code != 0 || !written.isFile() || written.size() == 0) {
            throw ProcessingError(
                QStringLiteral("Финальный рендер не создан. %1").arg(result.last_error_line()));
        }
        commit_partial(partial, destination.absoluteFilePath());
    } catch (...) {
        // Any exception, including a cancel, removes the partial before it is rethrown.
        remove_file_quietly(partial);
        throw;
    }
    report(progress, 100, QStringLiteral("Рендер готов"));
    return RenderOutcome{job.destination, std::move(choice.measurement)};
}

std::vector<RenderOutcome> AudioProcessor::render_measured(
    const std::vector<RenderJob>& jobs, const TextMap& loudnorm_block,
    const ProgressCallback& progress, const CancelCallback& cancelled,
    const std::optional<AudioInfo>& source_info) const {
    // No jobs means no partials, no probe and no FFmpeg run.
    if (jobs.empty()) return {};
    const RenderJob& first = jobs.front();
    QStringList partials;
    // Every job's destination is checked before anything runs, so one refused job stops them all.
    for (const RenderJob& job : jobs) {
        partials << _clear_partial_for(job);
    }

    // Only the first job's plan and source are used: all outputs share one gain and one graph.
    const ProcessingPlan& plan = first.plan;
    detail::GainChoice choice =
        detail::choose_gain(loudnorm_block, plan.target_lufs, plan.true_peak_db);
    const QString graph = detail::final_graph(plan.filters(), choice.gain_db, plan.true_peak_db);
    // A supplied AudioInfo spares the probe.
    const AudioInfo info = source_info ? *source_info : probe(first.source);

    // One job gets exactly render's command line; several share the graph through a split.
    QStringList arguments = one_filter_thread_options();
    arguments << QStringLiteral("-y") << QStringLiteral("-hide_banner")
              << QStringLiteral("-loglevel") << QStringLiteral("error") << QStringLiteral("-i")
              << tool_path_argument(first.source);
    const bool split = jobs.size() > 1;
    if (split) {
        QString outputs;
        // Two jobs give "[0:a:0]<graph>,asplit=2[out0][out1]", one labelled stream per output.
        for (size_t i = 0; i < jobs.size(); ++i) outputs += QStringLiteral("[out%1]").arg(i);
        arguments
            << QStringLiteral("-filter_complex")
            << QStringLiteral("[0:a:0]%1,asplit=%2%3").arg(graph).arg(jobs.size()).arg(outputs);
    }
    for (size_t i = 0; i < jobs.size(); ++i) {
        arguments << QStringLiteral("-map")
                  << (split ? QStringLiteral("[out%1]").arg(i) : QStringLiteral("0:a:0"))
                  << QStringLiteral("-map_metadata") << QStringLiteral("-1")
                  << QStringLiteral("-vn");
        if (!split) arguments << QStringLiteral("-af") << graph;
        arguments += detail::encoder_arguments(jobs[i].codec);
        if (const std::optional<int> rate =
                detail::output_sample_rate(jobs[i].codec, info.sample_rate)) {
            arguments << QStringLiteral("-ar") << QString::number(*rate);
        }
        // The progress options are added once, with the first output.
        if (i == 0) {
            arguments << QStringLiteral("-progress") << QStringLiteral("pipe:1")
                      << QStringLiteral("-nostats");
        }
        arguments << tool_path_argument(partials[static_cast<qsizetype>(i)]);
    }
    const double duration = std::max(info.duration.value_or(0.001), 0.001);

    try {
        // FFmpeg overwrites files of our own, never a link that appeared at a partial name.
        for (const QString& partial : partials) prepare_partial(partial);
        const ToolResult result = _run_final_render(arguments, duration, progress, cancelled);
        for (const QString& partial : partials) {
            const QFileInfo written(partial);
            // One missing or empty output fails the whole batch before any of them is committed.
            if (result.exit_code != 0 || !written.isFile() || written.size() == 0) {
                throw ProcessingError(
                    QStringLiteral("Финальный рендер не создан. %1").arg(result.last_error_line()));
            }
        }
        for (size_t i = 0; i < jobs.size(); ++i) {
            const QString& partial = partials[static_cast<qsizetype>(i)];
            commit_partial(partial, QFileInfo(jobs[i].destination).absoluteFilePath());
        }
    } catch (...) {
        for (const QString& partial : partials) remove_file_quietly(partial);
        throw;
    }
    report(progress, 100, QStringLiteral("Рендер готов"));
    std::vector<RenderOutcome> outcomes;
    // Each outcome gets its own copy of the same measurement.
    for (const RenderJob& job : jobs) outcomes.push_back({job.destination, choice.measurement});
    return outcomes;
}

}  // namespace vornax::upgrade
