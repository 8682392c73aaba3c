#include "vornax_music/services/upgrade/loudness_meter.h"

#include <QRegularExpression>
#include <atomic>
#include <charconv>
#include <cmath>
#include <exception>
#include <future>

#include "vornax_music/platform/errors.h"
#include "vornax_music/platform/ffmpeg_locator.h"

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
    if (side.graph.isEmpty()) {
        arguments << QStringLiteral("-map") << QStringLiteral("0:a:0") << QStringLiteral("-af")
                  << chain.join(QLatin1Char(','));
    } else {
        arguments << QStringLiteral("-filter_complex")
                  << QStringLiteral("[0:a:0]asplit=2[meter_count][side];[meter_count]") +
                         chain.join(QLatin1Char(',')) + QStringLiteral("[counted];") + side.graph
                  << QStringLiteral("-map") << QStringLiteral("[counted]");
    }
    arguments << QStringLiteral("-c:a") << QStringLiteral("pcm_f64le") << QStringLiteral("-f")
              << QStringLiteral("f64le") << null_device();
    for (const QString& output : side.outputs) {
        arguments << QStringLiteral("-map") << output << QStringLiteral("-f")
                  << QStringLiteral("null") << QStringLiteral("-");
    }
    return arguments;
}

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

QString meter_graph(const QString& input_label, const QStringList& prefilters, qint64 length) {
    QStringList chain = prefilters;
    chain << METER_FORMAT;
    QString graph = input_label + chain.join(QLatin1Char(','));
    if (length >= METER_LOOKAHEAD_SAMPLES) {
        graph +=
            QStringLiteral(
                ",asplit=2[meter_all][meter_end];[meter_end]atrim=start_sample=%1[meter_again];"
                "[meter_all][meter_again]concat=n=2:v=0:a=1")
                .arg(length - METER_REPEATED_SAMPLES);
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

std::optional<qint64> foreseen_meter_length(const AudioInfo& info) {
    // The probe names the codec: PCM (WAV, AIFF) and FLAC state their exact sample count.
    const bool stated = info.format.startsWith(QLatin1String("PCM_")) || info.format == u"FLAC";
    if (!stated || !info.duration || !info.sample_rate || *info.sample_rate <= 0 ||
        METER_RATE % *info.sample_rate != 0 || !(*info.duration >= 0.0) || *info.duration > 1.0e7) {
        return std::nullopt;
    }
    return std::llround(*info.duration * *info.sample_rate) * (METER_RATE / *info.sample_rate);
}

}  // namespace detail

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
                               const std::function<QString(qint64, const CancelCallback&)>& measure,
                               const detail::SideBranches& side) {
    const auto count = [&](const CancelCallback& stop) {
        return count_meter_samples(source, prefilters, stop, raise_cancelled, timeout_seconds,
                                   timeout_message, failure, side);
    };
    if (!foreseen_length) {
        const MeterCount counted = count(cancelled);
        return {counted.length, measure(counted.length, cancelled), counted.output};
    }
    std::atomic<bool> stop{false};
    const CancelCallback stopped = [&] { return stop.load() || is_cancelled(cancelled); };
    std::future<MeterCount> counting = std::async(std::launch::async, [&] {
        try {
            return count(stopped);
        } catch (...) {
            stop = true;
            throw;
        }
    });
    QString output;
    try {
        output = measure(*foreseen_length, stopped);
    } catch (...) {
        stop = true;
        std::exception_ptr count_failure;
        try {
            counting.get();
        } catch (...) {
            count_failure = std::current_exception();
        }
        if (count_failure && !is_cancelled(cancelled)) std::rethrow_exception(count_failure);
        throw;
    }
    const MeterCount counted = counting.get();
    if (counted.length == *foreseen_length) return {counted.length, output, counted.output};
    return {counted.length, measure(counted.length, cancelled), counted.output};
}

}  // namespace vornax::upgrade
