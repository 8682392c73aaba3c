/*
 * Builds the FFmpeg command lines and filtergraphs that meter a stream with a linear-mode loudnorm
 * fed exactly what the dynamic mode would meter, and runs them. The graph cuts the repeated end
 * with atrim from a fixed sample, so the length at 192 kHz must be known first. That length comes
 * either from a counting run, whose last progress total_size divided by 8 is the count, or from a
 * foreseen length that the measuring run counts and checks. Side branches share the counting run's
 * decode, or run as a parallel pass of their own when no counting run is made.
 */
#include "vornax_music/services/upgrade/loudness_meter.h"

#include <QRegularExpression>
#include <atomic>
#include <charconv>
#include <cmath>
#include <future>

#include "vornax_music/platform/errors.h"
#include "vornax_music/platform/ffmpeg_locator.h"
#include "vornax_music/platform/parallel.h"

namespace vornax::upgrade {

namespace detail {

namespace {

// What loudnorm converts its input to in dynamic mode; written out, the same automatic
// conversion is inserted in front of it.
const QString METER_FORMAT = QStringLiteral("aformat=sample_fmts=dbl:sample_rates=192000");

// Linear mode needs measured values that allow it (a target within reach, a range within the
// target's); they only set the unused output gain.
const QString LINEAR_METER = QStringLiteral(
    "loudnorm=I=-24:TP=-2:LRA=11:measured_I=-24:measured_TP=-30:measured_LRA=1:"
    "measured_thresh=-34:linear=true:print_format=json");

}  // namespace

QStringList meter_length_arguments(const QString& source, const QStringList& prefilters,
                                   const SideBranches& side) {
    QStringList chain = prefilters;
    // One channel is enough to count, and the byte count is then eight per sample.
    chain << METER_FORMAT << QStringLiteral("pan=mono|c0=c0");
    QStringList arguments = one_filter_thread_options();
    arguments << QStringLiteral("-y") << QStringLiteral("-hide_banner")
              << QStringLiteral("-nostats") << QStringLiteral("-progress")
              << QStringLiteral("pipe:1") << QStringLiteral("-i") << tool_path_argument(source);
    // Without side branches a plain -af chain is enough. With them, asplit duplicates the decode:
    // side.graph reads [side] and the count leaves as [counted], all from one decode.
    if (side.graph.isEmpty()) {
        arguments << QStringLiteral("-map") << QStringLiteral("0:a:0") << QStringLiteral("-af")
                  << chain.join(QLatin1Char(','));
    } else {
        arguments << QStringLiteral("-filter_complex")
                  << QStringLiteral("[0:a:0]asplit=2[meter_count][side];[meter_count]") +
                         chain.join(QLatin1Char(',')) + QStringLiteral("[counted];") + side.graph
                  << QStringLiteral("-map") << QStringLiteral("[counted]");
    }
    // These options belong to the first mapped output, the count, written as raw doubles. Each
    // side output then gets its own -map … -f null - group, so two outputs add two such groups.
    arguments << QStringLiteral("-c:a") << QStringLiteral("pcm_f64le") << QStringLiteral("-f")
              << QStringLiteral("f64le") << null_device();
    for (const QString& output : side.outputs) {
        arguments << QStringLiteral("-map") << output << QStringLiteral("-f")
                  << QStringLiteral("null") << QStringLiteral("-");
    }
    return arguments;
}

// anull only names the stream [side], so side.graph is used unchanged, as in
// meter_length_arguments. No -progress is asked for because nothing is counted here.
QStringList side_pass_arguments(const QString& source, const SideBranches& side) {
    QStringList arguments = one_filter_thread_options();
    arguments << QStringLiteral("-y") << QStringLiteral("-hide_banner")
              << QStringLiteral("-nostats") << QStringLiteral("-i") << tool_path_argument(source)
              << QStringLiteral("-filter_complex")
              << QStringLiteral("[0:a:0]anull[side];") + side.graph;
    for (const QString& output : side.outputs) {
        arguments << QStringLiteral("-map") << output << QStringLiteral("-f")
                  << QStringLiteral("null") << QStringLiteral("-");
    }
    return arguments;
}

// Takes the last total_size line, since the final report holds the finished size. "total_size=800"
// gives 100 samples. There is no count without such a line, with a value from_chars cannot take
// whole (one overflowing qint64, say), or with a size that is not a multiple of 8.
std::optional<qint64> meter_length(const QString& progress_output) {
    static const QRegularExpression size(QStringLiteral("^total_size=(\\d+)\\s*$"),
                                         QRegularExpression::MultilineOption);
    std::optional<QString> last;
    auto matches = size.globalMatch(progress_output);
    while (matches.hasNext()) last = matches.next().captured(1);
    if (!last) return std::nullopt;
    const QByteArray digits = last->toLatin1();
    qint64 bytes = 0;
    const auto [stop, error] =
        std::from_chars(digits.constData(), digits.constData() + digits.size(), bytes);
    if (error != std::errc() || stop != digits.constData() + digits.size() || bytes % 8 != 0) {
        return std::nullopt;
    }
    return bytes / 8;
}

// With length 1,920,000 (10 s at 192 kHz), which is at least 576,000, the stream is split.
// [meter_end] is trimmed from sample 1,920,000 − 556,800 = 1,363,200 and concatenated after the
// whole stream.
QString meter_graph(const QString& input_label, const QStringList& prefilters, qint64 length,
                    const QString& count_label) {
    QStringList chain = prefilters;
    chain << METER_FORMAT;
    QString graph = input_label + chain.join(QLatin1Char(','));
    const bool repeated_end = length >= METER_LOOKAHEAD_SAMPLES;
    if (!count_label.isEmpty()) {
        // The count taps one channel of the stream at the meter's rate, before its end is
        // appended.
        graph += repeated_end ? QStringLiteral(",asplit=3[meter_all][meter_end][meter_count]")
                              : QStringLiteral(",asplit=2[meter_all][meter_count]");
        // The count chain ends in its own label, so the meter's stream must be reopened as the
        // last chain for the trailing ",loudnorm…" to attach to it.
        graph += QStringLiteral(";[meter_count]pan=mono|c0=c0") + count_label;
    } else if (repeated_end) {
        graph += QStringLiteral(",asplit=2[meter_all][meter_end]");
    }
    if (repeated_end) {
        graph += QStringLiteral(";[meter_end]atrim=start_sample=%1[meter_again];"
                                "[meter_all][meter_again]concat=n=2:v=0:a=1")
                     .arg(length - METER_REPEATED_SAMPLES);
    } else if (!count_label.isEmpty()) {
        // With a count but no repeated end, anull reopens [meter_all] for the trailing loudnorm.
        // With neither, the first chain just continues.
        graph += QStringLiteral(";[meter_all]anull");
    }
    return graph + QLatin1Char(',') + LINEAR_METER;
}

QStringList meter_run_arguments(const QString& source, const QStringList& prefilters,
                                qint64 length) {
    QStringList arguments = one_filter_thread_options();
    arguments << QStringLiteral("-hide_banner") << QStringLiteral("-nostats")
              << QStringLiteral("-i") << tool_path_argument(source)
              << QStringLiteral("-filter_complex")
              << meter_graph(QStringLiteral("[0:a:0]"), prefilters, length) +
                     QStringLiteral("[measured]")
              << QStringLiteral("-map")
              << QStringLiteral("[measured]")
              // The meter hands on double samples at 192 kHz; an encoder taking exactly those
              // spares converting a stream that is thrown away.
              << QStringLiteral("-c:a") << QStringLiteral("pcm_f64le") << QStringLiteral("-f")
              << QStringLiteral("null") << QStringLiteral("-");
    return arguments;
}

// `length` here is only foreseen. If the counted bytes disagree, the atrim started at the wrong
// sample, and run_with_meter_length measures again.
QStringList counting_meter_run_arguments(const QString& source, const QStringList& prefilters,
                                         qint64 length) {
    QStringList arguments = one_filter_thread_options();
    arguments << QStringLiteral("-y") << QStringLiteral("-hide_banner")
              << QStringLiteral("-nostats") << QStringLiteral("-progress")
              << QStringLiteral("pipe:1") << QStringLiteral("-i") << tool_path_argument(source)
              << QStringLiteral("-filter_complex")
              << meter_graph(QStringLiteral("[0:a:0]"), prefilters, length,
                             QStringLiteral("[counted]")) +
                     QStringLiteral("[measured]")
              // The count is the first output, so the progress report's sizes are its bytes.
              << QStringLiteral("-map") << QStringLiteral("[counted]") << QStringLiteral("-c:a")
              << QStringLiteral("pcm_f64le") << QStringLiteral("-f") << QStringLiteral("f64le")
              << null_device() << QStringLiteral("-map") << QStringLiteral("[measured]")
              << QStringLiteral("-c:a") << QStringLiteral("pcm_f64le") << QStringLiteral("-f")
              << QStringLiteral("null") << QStringLiteral("-");
    return arguments;
}

// Raises a duration at the source rate by a whole factor. 48,000 Hz for 10.0 s gives
// llround(480,000) × 4 = 1,920,000. 44,100 Hz does not divide 192,000 and gives none. !(duration
// >= 0.0) also rejects NaN, and the 1e7 s cap keeps the product well inside qint64.
std::optional<qint64> meter_length_at(int sample_rate, double duration) {
    if (sample_rate <= 0 || METER_RATE % sample_rate != 0 || !(duration >= 0.0) ||
        duration > 1.0e7) {
        return std::nullopt;
    }
    return std::llround(duration * sample_rate) * (METER_RATE / sample_rate);
}

std::optional<qint64> foreseen_meter_length(const AudioInfo& info) {
    // The probe names the codec: PCM (WAV, AIFF) and FLAC state their exact sample count.
    const bool stated = info.format.startsWith(QLatin1String("PCM_")) || info.format == u"FLAC";
    // Any field the probe left empty gives no foreseen length.
    if (!stated || !info.duration || !info.sample_rate) return std::nullopt;
    return meter_length_at(*info.sample_rate, *info.duration);
}

}  // namespace detail

// A non-zero exit is treated like a missing size, so both throw ProcessingError from `failure` and
// the last error line. std_err is returned because the side branches print their figures there.
MeterCount count_meter_samples(const QString& source, const QStringList& prefilters,
                               const CancelCallback& cancelled,
                               const RaiseCancelled& raise_cancelled,
                               std::optional<double> timeout_seconds,
                               const QString& timeout_message, const QString& failure,
                               const detail::SideBranches& side) {
    const ToolResult result = run_tool_cancellable(
        find_ffmpeg(), detail::meter_length_arguments(source, prefilters, side), cancelled,
        raise_cancelled, timeout_seconds, timeout_message);
    const std::optional<qint64> length =
        result.exit_code == 0 ? detail::meter_length(result.std_out) : std::nullopt;
    if (!length) throw ProcessingError(failure.arg(result.last_error_line()));
    return {*length, result.std_err};
}

MeterRun run_with_meter_length(const QString& source, const QStringList& prefilters,
                               std::optional<qint64> foreseen_length,
                               const CancelCallback& cancelled,
                               const RaiseCancelled& raise_cancelled,
                               std::optional<double> timeout_seconds,
                               const QString& timeout_message, const QString& failure,
                               const detail::SideBranches& side) {
    // A run of FFmpeg under `stop`; failing, it is a ProcessingError with `failure`.
    const auto runner = [&](const CancelCallback& stop) {
        // `stop` is captured by copy so each returned runner keeps its own callback. The rest is
        // captured by reference, which holds because every run, the side pass included, is waited
        // for before this function returns.
        return [&, stop](const QStringList& arguments) {
            const ToolResult result = run_tool_cancellable(find_ffmpeg(), arguments, stop,
                                                           raise_cancelled, timeout_seconds,
                                                           timeout_message);
            if (result.exit_code != 0) {
                throw ProcessingError(failure.arg(result.last_error_line()));
            }
            return result;
        };
    };
    const auto run = runner(cancelled);
    // A counting run carrying the side branches comes first, then one measuring run with the
    // counted length.
    if (!foreseen_length) {
        const MeterCount counted = count_meter_samples(source, prefilters, cancelled,
                                                       raise_cancelled, timeout_seconds,
                                                       timeout_message, failure, side);
        return {counted.length,
                run(detail::meter_run_arguments(source, prefilters, counted.length)).std_err,
                counted.output};
    }
    // Generic over the runner, so the plain run and the stoppable run take the same steps.
    // Foreseen 1,920,000 with a count of 1,920,000 returns after one run. A count of 1,919,996
    // means a second run with that length.
    const auto measure = [&](const auto& run_stopping) -> MeterRun {
        const ToolResult first = run_stopping(
            detail::counting_meter_run_arguments(source, prefilters, *foreseen_length));
        const std::optional<qint64> length = detail::meter_length(first.std_out);
        if (!length) throw ProcessingError(failure.arg(first.last_error_line()));
        if (*length == *foreseen_length) return {*length, first.std_err, {}};
        // The end was taken from the wrong place: measure again.
        return {*length,
                run_stopping(detail::meter_run_arguments(source, prefilters, *length)).std_err,
                {}};
    };
    if (side.graph.isEmpty()) return measure(run);

    // The side branches share nothing with the meter but the decode: they run as a pass of their
    // own beside it, where a second core takes them off its path. A failure of either stops the
    // other; the first failure is the one raised, the user's cancellation before both.
    std::atomic<bool> stop{false};
    // Set only by the side pass, and only when its exchange found `stop` still false, meaning it
    // failed before the meter.
    std::atomic<bool> side_failed_first{false};
    // Both runs poll this callback, so setting `stop` ends whichever run is still going, as does
    // the user's cancellation.
    const CancelCallback stopped = [&] { return stop.load() || is_cancelled(cancelled); };
    const auto run_stopped = runner(stopped);
    std::future<ToolResult> side_pass = run_beside([&] {
        try {
            return run_stopped(detail::side_pass_arguments(source, side));
        } catch (...) {
            if (!stop.exchange(true)) side_failed_first = true;
            throw;
        }
    });
    MeterRun measured;
    try {
        measured = measure(run_stopped);
    } catch (...) {
        // The side pass captures this frame's locals, so it is stopped and waited for before
        // leaving. Its failure is rethrown only if it came first and the user did not cancel;
        // otherwise the meter's exception propagates.
        stop = true;
        side_pass.wait();
        if (side_failed_first && !is_cancelled(cancelled)) side_pass.get();  // throws its failure
        throw;
    }
    // get() waits for the side pass and rethrows its failure if it failed after the meter
    // succeeded.
    measured.count_output = side_pass.get().std_err;
    return measured;
}

}  // namespace vornax::upgrade
