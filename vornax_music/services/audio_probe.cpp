#include "vornax_music/services/audio_probe.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <cmath>
#include <filesystem>
#include <limits>

#include <taglib/fileref.h>

#include "vornax_music/platform/errors.h"
#include "vornax_music/platform/ffmpeg_locator.h"
#include "vornax_music/platform/formats.h"
#include "vornax_music/platform/json_text.h"
#include "vornax_music/platform/shared_runs.h"
#include "vornax_music/platform/tool_run.h"
#include "vornax_music/services/tag_support.h"

namespace vornax {

namespace {

constexpr double PROBE_TIMEOUT_SECONDS = 20.0;

// Any reason to leave the ffprobe reading for the tag library; never reaches the caller.
struct FfprobeUnusable {};

// The format named after the file: its last extension without the dot, upper-cased.
QString _extension_format(const QString& path) {
    return lower_extension(path).mid(1).toUpper();
}

qint64 _size_on_disk(const QString& path) { return QFileInfo(path).size(); }

// ffprobe prints most numbers as JSON strings ("44100"); either form is accepted, anything else
// (such as "N/A") makes the reading unusable. A JSON null counts as a missing key.
std::optional<double> _as_double(const Json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::nullopt;
    double value = 0.0;
    if (it->is_number()) {
        value = it->get<double>();
    } else if (it->is_string()) {
        bool ok = false;
        value = from_std(it->get<std::string>()).trimmed().toDouble(&ok);
        if (!ok) throw FfprobeUnusable{};
    } else {
        throw FfprobeUnusable{};
    }
    // An infinite or NaN duration would poison every later computation.
    if (!std::isfinite(value)) throw FfprobeUnusable{};
    return value;
}

std::optional<qint64> _as_integer(const Json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::nullopt;
    if (it->is_number_integer()) return it->get<qint64>();
    if (it->is_number_float()) {
        const double value = it->get<double>();
        if (!std::isfinite(value) || std::abs(value) > 9.0e18) throw FfprobeUnusable{};
        return static_cast<qint64>(value);
    }
    if (it->is_string()) {
        bool ok = false;
        const qint64 value = from_std(it->get<std::string>()).trimmed().toLongLong(&ok);
        if (!ok) throw FfprobeUnusable{};
        return value;
    }
    throw FfprobeUnusable{};
}

std::optional<int> _as_int(const Json& object, const char* key) {
    const auto value = _as_integer(object, key);
    if (!value) return std::nullopt;
    if (*value < std::numeric_limits<int>::min() || *value > std::numeric_limits<int>::max()) {
        throw FfprobeUnusable{};
    }
    return static_cast<int>(*value);
}

template <typename T>
std::optional<T> _nonzero(std::optional<T> value) {
    if (value && *value == 0) return std::nullopt;
    return value;
}

AudioInfo _info_from_ffprobe_json(const QString& path, const QString& text) {
    const Json root = Json::parse(to_std(text), nullptr, /*allow_exceptions=*/false);
    if (root.is_discarded() || !root.is_object()) throw FfprobeUnusable{};
    const auto streams = root.find("streams");
    if (streams == root.end() || !streams->is_array() || streams->empty()) throw FfprobeUnusable{};
    const Json& stream = streams->front();
    if (!stream.is_object()) throw FfprobeUnusable{};
    Json format = Json::object();
    if (const auto it = root.find("format"); it != root.end()) {
        if (!it->is_object()) throw FfprobeUnusable{};
        format = *it;
    }

    AudioInfo info;
    const auto codec = stream.find("codec_name");
    if (codec == stream.end() || codec->is_null()) {
        info.format = _extension_format(path);
    } else {
        info.format =
            (codec->is_string() ? from_std(codec->get<std::string>()) : from_std(codec->dump()))
                .toUpper();
    }
    info.duration = _nonzero(_as_double(format, "duration"));
    info.sample_rate = _nonzero(_as_int(stream, "sample_rate"));
    info.bit_depth = _nonzero(_as_int(stream, "bits_per_sample"));
    info.bitrate = _nonzero(_as_integer(stream, "bit_rate"));
    info.channels = _nonzero(_as_int(stream, "channels"));
    const auto size = _as_integer(format, "size");
    info.size = size ? *size : _size_on_disk(path);
    return info;
}

std::optional<AudioInfo> _probe_with_ffprobe(const QString& ffprobe, const QString& path) {
    ToolResult result;
    try {
        result = ffprobe_audio(
            ffprobe, path, {}, {}, PROBE_TIMEOUT_SECONDS,
            QStringLiteral("ffprobe не ответил за 20 секунд: %1").arg(QFileInfo(path).fileName()));
    } catch (const KrtError&) {
        return std::nullopt;  // not started or timed out: the tag library gets its turn
    }
    if (result.exit_code != 0) return std::nullopt;
    try {
        return _info_from_ffprobe_json(path, result.std_out);
    } catch (const FfprobeUnusable&) {
        return std::nullopt;
    }
}

AudioInfo _probe_with_taglib(const QString& path) {
    const tags::ReadOnlyFile source(path);
    const TagLib::FileRef& file = source.ref();
    const TagLib::AudioProperties* properties = file.isNull() ? nullptr : file.audioProperties();
    // TagLib opens by extension and accepts an empty or text file named ".wav" (or a picture
    // named ".mp3") as valid, with every stream value zero: no sample rate and no channel means
    // it found no audio stream at all.
    if (properties == nullptr || (properties->sampleRate() <= 0 && properties->channels() <= 0)) {
        throw InvalidInputError(
            QStringLiteral("Не удалось прочитать аудиофайл: %1").arg(QFileInfo(path).fileName()));
    }
    AudioInfo info;
    info.format = _extension_format(path);
    info.duration = properties->lengthInMilliseconds() / 1000.0;
    info.sample_rate = properties->sampleRate();
    info.bit_depth = tags::bits_per_sample(properties);
    info.bitrate = static_cast<qint64>(properties->bitrate()) * 1000;  // TagLib reports kbit/s
    info.channels = properties->channels();
    info.size = _size_on_disk(path);
    return info;
}

}  // namespace

namespace {

// Runs kept by question: the ffprobe and the file, each with its state.
SharedRuns<ToolResult> probe_runs(64);

// A file's path, size, and modification (to the nanosecond where the system keeps it) and
// status-change times: what changes when it is written or replaced.
QString _file_state(const QString& path) {
    const QFileInfo info(path);
    std::error_code error;
    const auto modified = std::filesystem::last_write_time(
        std::filesystem::path(QFile::encodeName(info.absoluteFilePath()).toStdString()), error);
    return info.absoluteFilePath() + QLatin1Char('\n') +
           QString::number(info.exists() ? info.size() : -1) + QLatin1Char('\n') +
           (error ? QStringLiteral("-")
                  : QString::number(qint64(modified.time_since_epoch().count()))) +
           QLatin1Char('\n') + QString::number(info.metadataChangeTime().toMSecsSinceEpoch());
}

// The question is the same when the ffprobe (a reinstalled one is another) and the file are.
QString _probe_key(const QString& ffprobe, const QString& path) {
    return _file_state(ffprobe) + QLatin1Char('\n') + _file_state(path);
}

}  // namespace

void forget_ffprobe_runs() { probe_runs.clear(); }

ToolResult ffprobe_audio(const QString& ffprobe, const QString& path,
                         const CancelCallback& cancelled, const RaiseCancelled& raise_cancelled,
                         double timeout_seconds, const QString& timeout_message) {
    return probe_runs.get(
        _probe_key(ffprobe, path),
        [&] {
            return run_tool_cancellable(
                ffprobe,
                {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"),
                 QStringLiteral("a:0"), QStringLiteral("-show_entries"),
                 QStringLiteral("stream=codec_name,sample_rate,channels,bits_per_sample,"
                                "bit_rate,sample_fmt,channel_layout:format=duration,size"),
                 QStringLiteral("-of"), QStringLiteral("json"), tool_path_argument(path)},
                cancelled, raise_cancelled, timeout_seconds, timeout_message);
        },
        cancelled, raise_cancelled, QStringLiteral("Операция отменена."));
}

AudioInfo probe(const QString& path) {
    if (const auto ffprobe = find_ffprobe()) {
        if (auto info = _probe_with_ffprobe(*ffprobe, path)) return *info;
    }
    return _probe_with_taglib(path);
}

}  // namespace vornax
