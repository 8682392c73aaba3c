#include "vornax_music/services/upgrade/analyzer.h"

#include <QFileInfo>
#include <QLocale>
#include <QRegularExpression>
#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <future>
#include <limits>

#include "vornax_music/platform/errors.h"
#include "vornax_music/platform/ffmpeg_locator.h"
#include "vornax_music/platform/parallel.h"
#include "vornax_music/platform/json_text.h"
#include "vornax_music/platform/tool_run.h"
#include "vornax_music/services/audio_check.h"
#include "vornax_music/services/audio_probe.h"
#include "vornax_music/services/checksum_service.h"
#include "vornax_music/services/upgrade/loudness_meter.h"

namespace vornax::upgrade {

namespace {

constexpr double PASS_TIMEOUT_SECONDS = 900.0;

// A count printed by astats as a whole number; a positive value is truncated toward zero,
// anything else (not-a-number included) counts as none.
qint64 _count(double value) {
    if (!(value > 0.0)) return 0;
    if (value >= static_cast<double>(std::numeric_limits<qint64>::max())) {
        return std::numeric_limits<qint64>::max();
    }
    return static_cast<qint64>(value);
}

// The three measurements, each with the filter chain it has always had. The loudness is
// loudnorm's meter (loudness_meter.h); the statistics and the low band are side branches that
// run beside the meter for a file whose length is foreseen, else on the run that counts the
// samples the meter needs; either way they end in null outputs of their own, so FFmpeg negotiates each branch's sample format exactly as it would for that
// chain alone and the printed figures are the same as from separate passes. The labels the
// filters print do not overlap, and each reader looks only at its filter's own lines.
const detail::SideBranches STATISTICS_BRANCHES{
    QStringLiteral("[side]asplit=2[statistics][low];"
                   "[statistics]astats=metadata=0:reset=0[statistics_out];"
                   "[low]lowpass=f=160,volumedetect[low_out]"),
    {QStringLiteral("[statistics_out]"), QStringLiteral("[low_out]")}};

// The same branches and one more for an album: the ebur128 meter's momentary loudness every
// 100 ms, which are the gating blocks of EBU R128, of the track with 300 ms of silence on either
// side (see GatingBlocks). Its own conversion to double samples sits in its branch, so the other
// branches still negotiate the formats they would alone.
const detail::SideBranches STATISTICS_AND_BLOCK_BRANCHES{
    QStringLiteral("[side]asplit=3[statistics][low][blocks];"
                   "[statistics]astats=metadata=0:reset=0[statistics_out];"
                   "[low]lowpass=f=160,volumedetect[low_out];"
                   "[blocks]aformat=sample_fmts=dbl,adelay=300:all=1,apad=pad_dur=0.3,"
                   "ebur128=metadata=1,"
                   "ametadata=mode=print:key=lavfi.r128.M[blocks_out]"),
    {QStringLiteral("[statistics_out]"), QStringLiteral("[low_out]"),
     QStringLiteral("[blocks_out]")}};

// Runs FFmpeg with `arguments` under the analysis's cancellation and time-out; a failing run is a
// ProcessingError with FFmpeg's last error line.
ToolResult _run_pass(const QStringList& arguments, const CancelCallback& cancelled) {
    const ToolResult result = run_tool_cancellable(
        find_ffmpeg(), arguments, cancelled,
        [] { throw AnalysisCancelled(QStringLiteral("Анализ отменён пользователем.")); },
        PASS_TIMEOUT_SECONDS, QStringLiteral("FFmpeg не завершил анализ вовремя."));
    if (result.exit_code != 0) {
        throw ProcessingError(QStringLiteral("FFmpeg не смог проанализировать файл. %1")
                                  .arg(result.last_error_line()));
    }
    return result;
}

// The meter, the count it needs and the statistics (see loudness_meter.h); returns the runs'
// error output, where the filters print their measurements.
MeterRun _run(const QString& path, std::optional<qint64> foreseen_length,
              const CancelCallback& cancelled, bool with_blocks) {
    return run_with_meter_length(
        path, {}, foreseen_length, cancelled,
        [] { throw AnalysisCancelled(QStringLiteral("Анализ отменён пользователем.")); },
        PASS_TIMEOUT_SECONDS, QStringLiteral("FFmpeg не завершил анализ вовремя."),
        QStringLiteral("FFmpeg не смог проанализировать файл. %1"),
        with_blocks ? STATISTICS_AND_BLOCK_BRANCHES : STATISTICS_BRANCHES);
}

// What the decoder of a file's first audio stream hands on: sample format, rate, channels and
// layout, as ffprobe names them, comma-separated; std::nullopt without ffprobe or when it fails.
std::optional<QString> _decoded_format(const QString& path) {
    const std::optional<QString> ffprobe = find_ffprobe();
    if (!ffprobe) return std::nullopt;
    const ToolResult result = ffprobe_audio(*ffprobe, path, {}, {}, PASS_TIMEOUT_SECONDS,
                                            QStringLiteral("FFmpeg не завершил анализ вовремя."));
    if (result.exit_code != 0) return std::nullopt;
    const Json root = Json::parse(to_std(result.std_out), nullptr, /*allow_exceptions=*/false);
    if (!root.is_object() || !root.contains("streams") || !root["streams"].is_array() ||
        root["streams"].empty() || !root["streams"][0].is_object()) {
        return std::nullopt;
    }
    const Json& stream = root["streams"][0];
    QStringList fields;
    for (const char* key : {"sample_fmt", "sample_rate", "channels", "channel_layout"}) {
        const auto value = stream.find(key);
        fields << (value == stream.end() || value->is_null() ? QString()
                   : value->is_string()                      ? from_std(value->get<std::string>())
                                                             : from_std(value->dump()));
    }
    if (fields.front().isEmpty()) return std::nullopt;
    return fields.join(QLatin1Char(','));
}

// The PCM encoder that writes a decoder's sample format (ffprobe's name, as the first field of
// _decoded_format) without changing a sample: planar formats are only interleaved. 64-bit
// floats, which hold every other format exactly, for any other name.
QString _exact_pcm(const QString& decoded_format) {
    QString format = decoded_format.section(QLatin1Char(','), 0, 0).trimmed();
    if (format.endsWith(QLatin1Char('p'))) format.chop(1);
    if (format == u"u8") return QStringLiteral("pcm_u8");
    if (format == u"s16") return QStringLiteral("pcm_s16le");
    if (format == u"s32") return QStringLiteral("pcm_s32le");
    if (format == u"flt") return QStringLiteral("pcm_f32le");
    return QStringLiteral("pcm_f64le");
}

// The MD5 of each file's first audio stream as decoded, written by `pcm` (see _exact_pcm), in
// the order given, from one FFmpeg run.
QStringList _decoded_digests(const QStringList& paths, const QString& pcm,
                             const CancelCallback& cancelled) {
    QStringList arguments{QStringLiteral("-hide_banner"), QStringLiteral("-nostats")};
    for (const QString& path : paths) arguments << QStringLiteral("-i") << tool_path_argument(path);
    for (qsizetype i = 0; i < paths.size(); ++i) {
        arguments << QStringLiteral("-map") << QStringLiteral("%1:a:0").arg(i)
                  << QStringLiteral("-c:a") << pcm << QStringLiteral("-f") << QStringLiteral("md5")
                  << QStringLiteral("-");
    }
    const ToolResult result = _run_pass(arguments, cancelled);
    // Each output prints "MD5=<hex>" when it ends; the outputs end in their order.
    QStringList digests;
    for (const QString& line : result.std_out.split(QLatin1Char('\n'))) {
        if (line.startsWith(QStringLiteral("MD5="))) digests << line.mid(4).trimmed();
    }
    return digests;
}

}  // namespace

namespace detail {

double number_value(const std::optional<QString>& value, double fallback) {
    if (!value) return fallback;
    const QString text = value->trimmed();
    const QString lower = text.toLower();
    if (lower == QStringLiteral("inf") || lower == QStringLiteral("+inf")) return 120.0;
    if (lower == QStringLiteral("-inf")) return -120.0;

    // from_chars reads neither a leading '+' nor blanks, and always with the C locale's point.
    for (QChar c : text) {
        if (c.unicode() > 0x7F) return fallback;
    }
    QByteArray bytes = text.toLatin1();
    if (bytes.startsWith('+') && !bytes.startsWith("+-") && !bytes.startsWith("++")) {
        bytes.remove(0, 1);
    }
    if (bytes.isEmpty()) return fallback;
    double number = 0.0;
    const char* begin = bytes.constData();
    const char* end = begin + bytes.size();
    const auto [stop, error] = std::from_chars(begin, end, number);
    if (stop != end) return fallback;
    if (error == std::errc::result_out_of_range) {
        // A well-formed number beyond the range of double: infinity on overflow, zero on
        // underflow, as QLocale's C reader gives them.
        return QLocale::c().toDouble(QString::fromLatin1(bytes));
    }
    if (error != std::errc()) return fallback;
    return number;
}

QString filter_output(const QString& text, const QString& filter) {
    const QStringList lines = text.split(QRegularExpression(QStringLiteral("\r\n|\r|\n")));
    qsizetype start = 0;
    for (qsizetype i = lines.size() - 1; i >= 0; --i) {
        if (lines[i].startsWith(QLatin1String("Stream mapping:"))) {
            start = i + 1;
            break;
        }
    }
    const QRegularExpression own(QStringLiteral("^\\[Parsed_%1_[0-9]+ @ (0x)?[0-9a-fA-F]+\\] ?")
                                     .arg(QRegularExpression::escape(filter)));
    QStringList out;
    bool in_block = false;  // inside the JSON block after a prefixed loudnorm line
    for (qsizetype i = start; i < lines.size(); ++i) {
        const QString& line = lines[i];
        const QRegularExpressionMatch match = own.match(line);
        if (match.hasMatch()) {
            out << line.mid(match.capturedLength());
            in_block = filter == QLatin1String("loudnorm");
            continue;
        }
        if (!in_block) continue;
        if (line.startsWith(QLatin1Char('['))) {
            in_block = false;
            continue;
        }
        out << line;
        if (line.trimmed() == QLatin1String("}")) in_block = false;
    }
    return out.join(QLatin1Char('\n'));
}

GatingBlocks gating_blocks(const QString& metadata_output) {
    static const QRegularExpression value(QStringLiteral("^lavfi\\.r128\\.M=(\\S+)\\s*$"),
                                          QRegularExpression::MultilineOption);
    std::vector<double> energies;
    auto matches = value.globalMatch(metadata_output);
    while (matches.hasNext()) {
        const double loudness = number_value(matches.next().captured(1), -120.0);
        // A block that is not a number is silent as far as the gates are concerned.
        energies.push_back(std::isfinite(loudness) ? std::pow(10.0, (loudness + 0.691) / 10.0)
                                                   : 0.0);
    }
    GatingBlocks out;
    constexpr std::size_t FILLING = 3;
    constexpr std::size_t EDGE = 3;
    if (energies.size() < FILLING + 2 * EDGE) return out;
    const auto first = energies.begin() + FILLING;
    const auto last = energies.end() - EDGE;
    out.lead.assign(first, first + EDGE);
    out.blocks.assign(first + EDGE, last);
    out.tail.assign(last, energies.end());
    return out;
}

double last_metric(const QString& text, const QString& label, double fallback) {
    const QRegularExpression pattern(QRegularExpression::escape(label) +
                                     QStringLiteral(":\\s*(\\S+)"));
    std::optional<QString> last;
    auto matches = pattern.globalMatch(text);
    while (matches.hasNext()) last = matches.next().captured(1);
    return last ? number_value(last, fallback) : fallback;
}

TextMap loudness_json(const QString& text) {
    static const QRegularExpression block(QStringLiteral("\\{\\s*\"input_i\"[^}]*\\}"));
    std::optional<QString> last;
    auto matches = block.globalMatch(text);
    while (matches.hasNext()) last = matches.next().captured(0);
    if (!last) throw InvalidInputError(QStringLiteral("FFmpeg не вернул измерения EBU R128."));

    const Json parsed =
        parse_json_strict(last->toUtf8(), QStringLiteral("Блок измерений EBU R128 от FFmpeg"));
    TextMap out;
    for (const auto& [key, value] : parsed.items()) {
        out.set(from_std(key),
                value.is_string() ? from_std(value.get<std::string>()) : from_std(value.dump()));
    }
    return out;
}

AnalysisResult build_analysis(const AudioInfo& info, const TextMap& loudness,
                              const QString& statistics_output, const QString& low_band_output) {
    const auto loudness_value = [&](const char* key, double fallback) {
        const QString* text = loudness.find(QLatin1String(key));
        return number_value(text ? std::optional<QString>(*text) : std::nullopt, fallback);
    };
    const auto statistic = [&](const char* label, double fallback) {
        return last_metric(statistics_output, QLatin1String(label), fallback);
    };

    const double sample_peak = statistic("Peak level dB", -120.0);
    const double rms = statistic("RMS level dB", -120.0);
    const double dc_offset = statistic("DC offset", 0.0);
    const double noise_floor = statistic("Noise floor dB", -120.0);
    const qint64 peak_count = _count(statistic("Peak count", 0.0));
    const qint64 nan_count = _count(statistic("Number of NaNs", 0.0));
    const qint64 inf_count = _count(statistic("Number of Infs", 0.0));

    const double low_rms = last_metric(low_band_output, QStringLiteral("mean_volume"), -120.0);
    const double low_relative = low_rms - rms;

    const double integrated = loudness_value("input_i", -70.0);
    const double loudness_range = loudness_value("input_lra", 0.0);
    const double true_peak = loudness_value("input_tp", sample_peak);
    // Larger of 0.0 and the difference: a not-a-number difference gives 0.0.
    const double crest = std::max(0.0, sample_peak - rms);

    AnalysisResult result;
    if (info.channels.value_or(0) >= 2) {
        result.warnings << QStringLiteral(
            "Корреляция каналов не применяется автоматически: текущий FFmpeg-анализ не даёт "
            "достаточно устойчивой оценки для всего музыкального материала.");
    }

    const auto verdict = [](std::initializer_list<std::pair<bool, const char*>> rules,
                            const char* otherwise) {
        for (const auto& [holds, text] : rules) {
            if (holds) return QString::fromUtf8(text);
        }
        return QString::fromUtf8(otherwise);
    };
    TextMap& statuses = result.statuses;
    statuses.set(QStringLiteral("Громкость"),
                 verdict({{integrated < -17.0, "тихо"}, {integrated > -9.0, "слишком громко"}},
                         "нормально"));
    statuses.set(
        QStringLiteral("Пики"),
        verdict({{true_peak > -1.0 || sample_peak >= -0.1, "есть риск клиппинга"}}, "безопасно"));
    statuses.set(QStringLiteral("Шум"),
                 verdict({{noise_floor > -45.0, "заметный"}, {noise_floor > -60.0, "умеренный"}},
                         "не обнаружен"));
    statuses.set(QStringLiteral("Низ"), verdict({{low_relative > -4.0, "перегруженный"},
                                                 {low_relative < -18.0, "недостаточный"}},
                                                "чистый"));
    statuses.set(QStringLiteral("Динамика"),
                 verdict({{crest < 6.0 || loudness_range < 3.0, "пережатая"},
                          {crest < 10.0 || loudness_range < 7.0, "плотная"}},
                         "живая"));
    statuses.set(QStringLiteral("Стерео"),
                 verdict({{info.channels.value_or(1) == 1, "безопасно"}}, "не измерено надёжно"));
    statuses.set(QStringLiteral("Запас для обработки"),
                 verdict({{integrated > -9.0 || crest < 6.0, "ограничен"}}, "есть"));

    result.sample_rate = info.sample_rate;
    result.bit_depth = info.bit_depth;
    result.channels = info.channels;
    result.duration = info.duration.value_or(0.0);
    result.integrated_lufs = integrated;
    result.loudness_range = loudness_range;
    result.sample_peak_db = sample_peak;
    result.true_peak_db = true_peak;
    result.rms_db = rms;
    result.crest_factor_db = crest;
    result.dc_offset = dc_offset;
    result.noise_floor_db = noise_floor;
    result.low_band_relative_db = low_relative;
    result.clipping_peak_count = sample_peak >= -0.01 ? peak_count : 0;
    result.nan_count = nan_count;
    result.inf_count = inf_count;
    return result;
}

}  // namespace detail

void refuse_damaged_source(const QString& path, const CancelCallback& cancelled) {
    const auto raise = [] {
        throw AnalysisCancelled(QStringLiteral("Анализ отменён пользователем."));
    };
    if (is_cancelled(cancelled)) raise();
    const AudioCheck check =
        AudioCheckCache::shared().check(path, sha256_file(path), cancelled, raise);
    if (check.damaged) {
        throw InvalidInputError(QStringLiteral("Файл «%1» повреждён. %2")
                                    .arg(QFileInfo(path).fileName(), check.problem));
    }
}

AnalysisResult AudioAnalyzer::analyze(const QString& path, const ProgressCallback& progress,
                                      const CancelCallback& cancelled,
                                      std::optional<qint64> expected_meter_length,
                                      GatingBlocks* gating_blocks) const {
    const bool with_blocks = gating_blocks != nullptr;
    AudioInfo info;
    MeterRun measurements;
    if (!expected_meter_length) {
        info = probe(path);
        report(progress, 10, QStringLiteral("Файл читается"));
        measurements = _run(path, detail::foreseen_meter_length(info), cancelled, with_blocks);
    } else {
        // The expected length lets the measurement start at once; the probe runs beside it. A
        // probe that fails stops the measurement and is the error reported, as when it came
        // first.
        std::atomic<bool> probe_failed{false};
        std::future<AudioInfo> probing = run_beside([&path, &probe_failed] {
            try {
                return probe(path);
            } catch (...) {
                probe_failed = true;
                throw;
            }
        });
        const CancelCallback stop = [&] { return probe_failed.load() || is_cancelled(cancelled); };
        try {
            measurements = _run(path, expected_meter_length, stop, with_blocks);
        } catch (...) {
            probing.wait();
            if (probe_failed) probing.get();  // throws the probe's error
            throw;
        }
        info = probing.get();
        report(progress, 10, QStringLiteral("Файл читается"));
    }
    // Only the filters' own lines: a file's tags and name are printed too, and a title such as
    // "Number of NaNs: 12345" must not count.
    const TextMap loudness = detail::loudness_json(
        detail::filter_output(measurements.output, QStringLiteral("loudnorm")));
    // The figures come from the two runs together; the steps are still reported in their order.
    report(progress, 55, QStringLiteral("Измерена громкость и пики"));
    report(progress, 72, QStringLiteral("Проверена динамика и чистота сигнала"));
    report(progress, 90, QStringLiteral("Проверен баланс низких частот"));

    AnalysisResult result = detail::build_analysis(
        info, loudness, detail::filter_output(measurements.count_output, QStringLiteral("astats")),
        detail::filter_output(measurements.count_output, QStringLiteral("volumedetect")));
    if (gating_blocks) {
        *gating_blocks = detail::gating_blocks(
            detail::filter_output(measurements.count_output, QStringLiteral("ametadata")));
    }
    report(progress, 100, QStringLiteral("Анализ готов"));
    return result;
}

std::optional<AnalysisResult> AudioAnalyzer::analyze_as_twin(
    const QString& path, const QString& twin, const AnalysisResult& twin_analysis,
    const CancelCallback& cancelled) const {
    const AudioInfo info = probe(path);
    if (info.sample_rate != twin_analysis.sample_rate || info.channels != twin_analysis.channels) {
        return std::nullopt;
    }
    if (!decodes_as_twin(path, twin, cancelled)) return std::nullopt;
    return take_twin_analysis(path, twin_analysis);
}

bool AudioAnalyzer::decodes_as_twin(const QString& path, const QString& twin,
                                    const CancelCallback& cancelled) const {
    const std::optional<QString> format = _decoded_format(path);
    if (!format || format != _decoded_format(twin) || format->startsWith(QStringLiteral("s64"))) {
        return false;
    }
    // A caller that has already given up starts no decode.
    if (is_cancelled(cancelled)) {
        throw AnalysisCancelled(QStringLiteral("Анализ отменён пользователем."));
    }
    const QStringList digests = _decoded_digests({twin, path}, _exact_pcm(*format), cancelled);
    return digests.size() == 2 && !digests[0].isEmpty() && digests[0] == digests[1];
}

std::optional<AnalysisResult> AudioAnalyzer::take_twin_analysis(
    const QString& path, const AnalysisResult& twin_analysis) const {
    const AudioInfo info = probe(path);
    if (info.sample_rate != twin_analysis.sample_rate || info.channels != twin_analysis.channels) {
        return std::nullopt;
    }
    // The figures are the twin's; the facts of the file are its own.
    AnalysisResult result = twin_analysis;
    result.sample_rate = info.sample_rate;
    result.bit_depth = info.bit_depth;
    result.channels = info.channels;
    result.duration = info.duration.value_or(0.0);
    return result;
}

}  // namespace vornax::upgrade
