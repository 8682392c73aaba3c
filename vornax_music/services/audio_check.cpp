#include "vornax_music/services/audio_check.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "vornax_music/platform/errors.h"
#include "vornax_music/platform/ffmpeg_locator.h"
#include "vornax_music/platform/formats.h"
#include "vornax_music/platform/image.h"
#include "vornax_music/platform/number_format.h"
#include "vornax_music/platform/parallel.h"
#include "vornax_music/services/checksum_service.h"
#include "vornax_music/services/fact_cache.h"
#include "vornax_music/services/id3v2_renderer.h"
#include "vornax_music/services/riff_chunks.h"
#include "vornax_music/services/sample_meter.h"
#include "vornax_music/services/tag_reader.h"

namespace vornax {

namespace {

// Long enough for a two-hour mix on a slow machine; a 3-minute track takes about a second.
constexpr double DECODE_TIMEOUT_SECONDS = 1800.0;
// A FLAC that decodes shorter than its stream header by more than this is cut short; the
// shortest frame a cut can remove is longer.
constexpr double FLAC_SHORTFALL_SECONDS = 0.005;
constexpr quint32 UNRECORDED_SIZE = 0xFFFFFFFFu;

// FFmpeg's error lines, matched case-insensitively by a part of them, and what they mean.
struct KnownError {
    const char* part;
    const char* sentence;
};
const KnownError KNOWN_ERRORS[] = {
    {"Invalid PCM packet",
     "Звуковые данные обрываются посреди отсчёта: файл обрезан или недописан."},
    {"moov atom not found",
     "В файле нет оглавления дорожки (атома moov): файл недописан или обрезан."},
    {"partial file", "Файл обрезан: данных в нём меньше, чем указано в его оглавлении."},
    {"End of file", "Файл кончается раньше, чем положено: он обрезан."},
    {"Failed to read frame size", "Файл обрывается посреди кадра: он обрезан."},
    {"invalid residual", "Повреждён кадр сжатого звука: часть записи не декодируется."},
    {"decode_frame() failed", "Повреждён кадр сжатого звука: часть записи не декодируется."},
    {"invalid sync code", "Повреждён кадр сжатого звука: часть записи не декодируется."},
    {"CRC mismatch", "Контрольная сумма кадра не сходится: данные повреждены."},
    {"checksum mismatch", "Контрольная сумма блока не сходится: данные повреждены."},
    {"Header missing", "Не найден заголовок кадра MP3: в потоке повреждённые данные."},
    {"overread", "Кадр сжатого звука короче, чем должен быть: данные повреждены."},
    {"matches no streams", "В файле нет звуковой дорожки."},
    {"Invalid data found when processing input",
     "FFmpeg не распознал данные: файл повреждён или это не звук."},
    {"No such file or directory", "Файл не найден."},
    {"Permission denied", "Нет доступа к файлу."},
};

// "[flac @ 0x55…] [error] invalid residual" or "[error] x.flac: End of file": the component
// that logged it, when named, and the message.
const QRegularExpression ERROR_LINE(QStringLiteral(
    "^(?:\\[([^\\]]*) @ 0x[0-9a-fA-F]+\\] )?\\[(?:error|fatal|panic)\\] (.*)$"));
// An input stream as the input's dump lists it: "Stream #0:1[0x2](eng): Video: mjpeg
// (Baseline), … (attached pic)", with its index, kind and codec (a decoder or profile named
// after the codec in brackets is taken too).
const QRegularExpression STREAM_LINE(QStringLiteral(
    "Stream #\\d+:(\\d+)\\S*: (Audio|Video|Subtitle|Data|Attachment): ([A-Za-z0-9_]+)"
    "(?: \\(([A-Za-z0-9_]+)\\))?"));
// "Input #0, mov,mp4,m4a,3gp,3g2,mj2, from '…'": the demuxer's names.
const QRegularExpression INPUT_LINE(QStringLiteral("Input #\\d+, ([^ ]+), from "));
// A component named after an input stream ("vist#0:1/mjpeg", newer FFmpeg's command line).
const QRegularExpression STREAM_COMPONENT(QStringLiteral("#\\d+:(\\d+)"));

QString _shown_seconds(double seconds) { return fixed(seconds, 1); }

// Beside the loudness, the same pass counts the samples at full scale (volumedetect's 0 dB bin)
// and gives the sample peak (volumedetect's maximum: the same 16-bit samples ebur128 would
// measure, at the same tenth of a dB, without a second peak scan), the silences and the stretches
// whose channels are the same; the phase meter comes last because it makes any input two
// channels. (astats would tell clipped runs and used bits too, but costs a quarter of the decode:
// the used bits are read from the file.) The 16-bit samples volumedetect hands on also go out
// whole, at the source's rate, as a WAV stream on standard output: the program counts the
// clipped runs in them, and for 48 kHz audio measures the true peak there too, exactly as ebur128
// would, for a fraction of what ebur128's four-times oversampling costs. Any other rate is raised
// to 48 kHz for ebur128 by FFmpeg's resampler, so ebur128 keeps measuring the true peak of those.
QString _check_graph(bool ffmpeg_true_peak) {
    return QStringLiteral(
               "[0:a:0]volumedetect,asplit=2[samples][measured];"
               "[measured]ebur128=%1framelog=verbose,"
               "silencedetect=noise=-60dB:d=0.5,"
               "aphasemeter=video=0:phasing=1:tolerance=0.001:duration=0.5[checked]")
        .arg(ffmpeg_true_peak ? QStringLiteral("peak=true:") : QString());
}
// The rate whose true peak the program measures itself: the rate ebur128 works at.
constexpr int OWN_TRUE_PEAK_RATE = 48000;
// What the phase meter hands on, 32-bit float, is what the discarded output is encoded as, so
// nothing is converted for it.
const QString AUDIO_CHECK_OUTPUT_CODEC = QStringLiteral("pcm_f32le");
// volumedetect's floor: the maximum it prints for digital silence.
constexpr double VOLUMEDETECT_FLOOR_DB = -91.0;

std::optional<double> _logged_number(const QString& std_err, const QString& label) {
    const QRegularExpression pattern(
        QStringLiteral("\\] %1: (-?(?:[0-9.]+|inf))").arg(QRegularExpression::escape(label)));
    std::optional<double> out;
    for (auto it = pattern.globalMatch(std_err); it.hasNext();) {
        bool ok = false;
        const double value = it.next().captured(1).toDouble(&ok);
        if (ok && std::isfinite(value)) out = value;
    }
    return out;
}

// The decode's further facts: sample statistics, silences and same-channel stretches.
void _decode_facts(const QString& std_err, AudioCheck& check) {
    check.full_scale_samples = _logged_number(std_err, QStringLiteral("histogram_0db"));
    // Silence has no peak, as ebur128 prints it; +0.0 keeps a full-scale "-0.0" from being kept as
    // minus zero.
    if (const std::optional<double> peak = _logged_number(std_err, QStringLiteral("max_volume"));
        peak && *peak > VOLUMEDETECT_FLOOR_DB) {
        check.sample_peak_dbfs = *peak + 0.0;
    }
    const double end = check.decoded_seconds.value_or(0.0);
    static const QRegularExpression silence(
        QStringLiteral("silence_start: (-?[0-9.e+-]+)|silence_end: ([0-9.e+-]+) \\| "
                       "silence_duration: ([0-9.e+-]+)"));
    std::optional<double> start;
    check.leading_silence = 0.0;
    check.trailing_silence = 0.0;
    check.longest_inner_silence = 0.0;
    for (auto it = silence.globalMatch(std_err); it.hasNext();) {
        const auto m = it.next();
        if (!m.captured(1).isEmpty()) {
            start = std::max(0.0, m.captured(1).toDouble());
            continue;
        }
        const double stop = m.captured(2).toDouble();
        const double length = m.captured(3).toDouble();
        const double from = start.value_or(stop - length);
        check.silent_seconds += length;
        if (from <= 0.01) {
            check.leading_silence = length;
        } else if (end > 0 && stop >= end - 0.05) {
            check.trailing_silence = length;
        } else {
            check.longest_inner_silence = std::max(*check.longest_inner_silence, length);
        }
        start.reset();
    }
    // A silence still running when the decode ended is printed without its end.
    if (start && end > *start) {
        check.silent_seconds += end - *start;
        if (*start <= 0.01) {
            check.leading_silence = end - *start;
        } else {
            check.trailing_silence = end - *start;
        }
    }
    static const QRegularExpression mono(QStringLiteral("mono_duration: ([0-9.e+-]+)"));
    double mono_total = 0.0;
    for (auto it = mono.globalMatch(std_err); it.hasNext();) {
        mono_total += it.next().captured(1).toDouble();
    }
    check.mono_seconds = mono_total;
}

quint32 _u32(const uchar* p, bool little) {
    return little ? quint32(p[0]) | quint32(p[1]) << 8 | quint32(p[2]) << 16 | quint32(p[3]) << 24
                  : quint32(p[0]) << 24 | quint32(p[1]) << 16 | quint32(p[2]) << 8 | quint32(p[3]);
}

quint16 _u16_be(const uchar* p) { return quint16(p[0] << 8 | p[1]); }

// The 80-bit IEEE extended number AIFF stores its sample rate in.
double _extended(const uchar* p) {
    const int exponent = ((p[0] & 0x7F) << 8 | p[1]) - 16383;
    quint64 mantissa = 0;
    for (int i = 2; i < 10; ++i) mantissa = mantissa << 8 | p[i];
    const double value = std::ldexp(double(mantissa), exponent - 63);
    return (p[0] & 0x80) ? -value : value;
}

// What a WAV "fmt " chunk or an AIFF "COMM" chunk says of the audio, from the start of its
// payload; a figure the payload is too short for stays unset.
struct FormFormat {
    std::optional<int> format_tag;  // WAV only
    std::optional<int> bits;
    std::optional<double> rate;
    std::optional<double> bytes_per_second;
};

FormFormat _form_format(const QByteArray& payload, bool wave) {
    const auto* p = reinterpret_cast<const uchar*>(payload.constData());
    FormFormat out;
    if (wave) {
        if (payload.size() >= 12) {
            out.rate = _u32(p + 4, true);
            out.bytes_per_second = _u32(p + 8, true);
        }
        if (payload.size() >= 16) {
            out.format_tag = p[0] | p[1] << 8;
            out.bits = p[14] | p[15] << 8;
        }
    } else if (payload.size() >= 18) {
        const int channels = _u16_be(p);
        out.bits = _u16_be(p + 6);
        out.rate = _extended(p + 8);
        out.bytes_per_second = channels * ((*out.bits + 7) / 8) * *out.rate;
    }
    return out;
}

// The format chunk of the WAV or AIFF form in `file` (its 12-byte head already read), or an
// empty payload when there is none.
QByteArray _form_format_payload(QFile& file, bool wave) {
    for (const tags::FormChunk& chunk : tags::walk_form_chunks(
             file, wave ? tags::FormKind::Wave : tags::FormKind::Aiff, file.size())) {
        if (chunk.id != (wave ? QByteArrayLiteral("fmt ") : QByteArrayLiteral("COMM"))) continue;
        file.seek(chunk.offset + 8);
        return file.read(18);
    }
    return {};
}

// Whether every 24-bit sample of the data chunk has a zero low byte.
bool _padded_24(QFile& file, const tags::FormChunk& chunk) {
    constexpr qint64 BLOCK = 3 * 65536;
    const qint64 end = std::min(file.size(), chunk.offset + 8 + chunk.size);
    bool any = false;
    for (qint64 at = chunk.offset + 8; at + 3 <= end; at += BLOCK) {
        if (!file.seek(at)) return false;
        const QByteArray block = file.read(std::min(BLOCK, end - at));
        for (qsizetype i = 0; i + 3 <= block.size(); i += 3) {
            if (block[i] != 0) return false;
            any = true;
        }
    }
    return any;
}

// The WAV header's format tag and whether anything follows the audio data.
void _wav_layout(const QString& path, AudioCheck& check) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return;
    const QByteArray head = file.read(12);
    if (head.size() < 12 || !head.startsWith("RIFF") || head.mid(8, 4) != "WAVE") return;
    bool data_seen = false;
    int bits = 0;
    for (const tags::FormChunk& chunk :
         tags::walk_form_chunks(file, tags::FormKind::Wave, file.size())) {
        if (chunk.id == "fmt ") {
            file.seek(chunk.offset + 8);
            const FormFormat format = _form_format(file.read(16), true);
            if (format.format_tag) {
                check.wav_format_tag = format.format_tag;
                bits = *format.bits;
            }
        } else if (chunk.id == "data") {
            data_seen = true;
            // PCM (plain or in the extensible header) in 24 bits: a low byte that is never set
            // means 16-bit audio padded with zeros. The first set byte ends the reading.
            if (bits == 24 && (check.wav_format_tag == 1 || check.wav_format_tag == 0xFFFE)) {
                check.effective_bits = _padded_24(file, chunk) ? 16 : 24;
            }
        } else if (data_seen) {
            check.wav_chunks_after_data = true;
        }
    }
}

QString _declared_vs_held(const QString& container, double declared, double held) {
    return QStringLiteral("Заголовок %1 обещает %2 с звука, а в файле только %3 с: файл обрезан.")
        .arg(container, _shown_seconds(declared), _shown_seconds(held));
}

// WAV (RIFF, little-endian sizes) and AIFF (FORM, big-endian): the audio chunk must fit in the
// file. A WAV data size of 0 or 0xFFFFFFFF is a streaming writer's "not recorded", not a claim.
std::optional<QString> _form_shortfall(QFile& file, const QByteArray& head) {
    const bool wave = head.startsWith("RIFF") && head.mid(8, 4) == "WAVE";
    const bool aiff =
        head.startsWith("FORM") && (head.mid(8, 4) == "AIFF" || head.mid(8, 4) == "AIFC");
    if (!wave && !aiff) return std::nullopt;
    const QString container = wave ? QStringLiteral("WAV") : QStringLiteral("AIFF");
    const QByteArray audio_id = wave ? QByteArrayLiteral("data") : QByteArrayLiteral("SSND");
    const qint64 size = file.size();
    double bytes_per_second = 0.0;
    for (const tags::FormChunk& chunk :
         tags::walk_form_chunks(file, wave ? tags::FormKind::Wave : tags::FormKind::Aiff, size)) {
        const quint32 declared = quint32(chunk.size);
        if ((wave && chunk.id == "fmt ") || (aiff && chunk.id == "COMM")) {
            file.seek(chunk.offset + 8);
            bytes_per_second = _form_format(file.read(18), wave).bytes_per_second.value_or(0.0);
        }
        if (chunk.id == audio_id) {
            if (wave && (declared == 0 || declared == UNRECORDED_SIZE)) return std::nullopt;
            // An SSND payload starts with 8 bytes of offset and block size.
            const qint64 lead = aiff ? 8 : 0;
            if (!tags::runs_past(chunk, size)) return std::nullopt;
            if (bytes_per_second <= 0) {
                return QStringLiteral(
                           "Заголовок %1 обещает больше звуковых данных, чем есть в файле: файл "
                           "обрезан.")
                    .arg(container);
            }
            const double held = std::max<qint64>(0, size - (chunk.offset + 8 + lead));
            return _declared_vs_held(container, (qint64(declared) - lead) / bytes_per_second,
                                     held / bytes_per_second);
        }
    }
    return QStringLiteral("Файл %1 обрывается до звуковых данных: он обрезан.").arg(container);
}

// Bytes taken by an ID3v2 tag at the start of `p` (0 when there is none), by the one rule of
// the program (tags::id3v2_tag_size).
qint64 _id3v2_size(const uchar* p, qint64 size) {
    return tags::id3v2_tag_size(
        QByteArray::fromRawData(reinterpret_cast<const char*>(p), qsizetype(std::min<qint64>(size, 10))));
}

// The sample rate a FLAC STREAMINFO block (its payload at `info`) declares: 20 bits.
quint32 _flac_rate(const uchar* info) {
    return quint32(info[10]) << 12 | quint32(info[11]) << 4 | info[12] >> 4;
}

std::optional<QString> _flac_shortfall(const uchar* p, qint64 size,
                                       std::optional<double> decoded_seconds) {
    const qint64 start = _id3v2_size(p, size);
    if (start + 8 + 34 > size || std::memcmp(p + start, "fLaC", 4) != 0) return std::nullopt;
    const uchar* block = p + start + 4;
    if ((block[0] & 0x7F) != 0) return std::nullopt;  // STREAMINFO must come first
    const uchar* info = block + 4;
    const quint32 rate = _flac_rate(info);
    const quint64 total = quint64(info[13] & 0x0F) << 32 | _u32(info + 14, false);
    // A total of 0 means the encoder did not know it.
    if (rate == 0 || total == 0 || !decoded_seconds) return std::nullopt;
    const double declared = double(total) / rate;
    if (*decoded_seconds >= declared - FLAC_SHORTFALL_SECONDS) return std::nullopt;
    return _declared_vs_held(QStringLiteral("FLAC"), declared, *decoded_seconds);
}

struct Mp3Frame {
    int version = 0;  // 1, 2 or 25 (MPEG-2.5)
    int sample_rate = 0;
    int length = 0;
    int samples = 0;
    bool mono = false;
};

// A Layer III frame header at `p`, or nothing.
std::optional<Mp3Frame> _mp3_frame(const uchar* p) {
    static const int RATES_V1[] = {0,   32,  40,  48,  56,  64,  80, 96,
                                   112, 128, 160, 192, 224, 256, 320};
    static const int RATES_V2[] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};
    static const int SAMPLE_RATES[] = {44100, 48000, 32000};
    if (p[0] != 0xFF || (p[1] & 0xE0) != 0xE0) return std::nullopt;
    const int version_bits = (p[1] >> 3) & 3;
    const int layer_bits = (p[1] >> 1) & 3;
    const int rate_index = p[2] >> 4;
    const int sample_index = (p[2] >> 2) & 3;
    if (version_bits == 1 || layer_bits != 1 || rate_index == 0 || rate_index == 15 ||
        sample_index == 3) {
        return std::nullopt;
    }
    Mp3Frame frame;
    frame.version = version_bits == 3 ? 1 : (version_bits == 2 ? 2 : 25);
    const int divisor = frame.version == 1 ? 1 : (frame.version == 2 ? 2 : 4);
    frame.sample_rate = SAMPLE_RATES[sample_index] / divisor;
    const int kbps = (frame.version == 1 ? RATES_V1 : RATES_V2)[rate_index];
    const int padding = (p[2] >> 1) & 1;
    frame.length = (frame.version == 1 ? 144000 : 72000) * kbps / frame.sample_rate + padding;
    frame.samples = frame.version == 1 ? 1152 : 576;
    frame.mono = (p[3] >> 6) == 3;
    return frame;
}

// The frame count a Xing/Info or VBRI header in the first frame declares.
std::optional<quint32> _mp3_declared_frames(const uchar* frame, qint64 available,
                                            const Mp3Frame& first) {
    const int side_info = first.version == 1 ? (first.mono ? 17 : 32) : (first.mono ? 9 : 17);
    const qint64 xing = 4 + side_info;
    if (xing + 12 <= available &&
        (std::memcmp(frame + xing, "Xing", 4) == 0 || std::memcmp(frame + xing, "Info", 4) == 0)) {
        if (_u32(frame + xing + 4, false) & 1) return _u32(frame + xing + 8, false);
        return std::nullopt;
    }
    if (36 + 18 <= available && std::memcmp(frame + 36, "VBRI", 4) == 0) {
        return _u32(frame + 36 + 14, false);
    }
    return std::nullopt;
}

// The end of the MP3's audio: the file without its end tags (ID3v1, APE).
qint64 _mp3_audio_end(const uchar* p, qint64 size) {
    qint64 end = size;
    if (end >= 128 && std::memcmp(p + end - 128, "TAG", 3) == 0) end -= 128;
    if (end >= 32 && std::memcmp(p + end - 32, "APETAGEX", 8) == 0) {
        // The size counts the items and this footer; a header, when flagged, comes before them.
        const qint64 tag = qint64(_u32(p + end - 32 + 12, true)) +
                           ((_u32(p + end - 32 + 20, true) & 0x80000000u) ? 32 : 0);
        if (tag <= end) end -= tag;
    }
    return end;
}

// Where the MP3's first frame starts. It may follow some padding after the tag. A candidate
// counts only when another frame of the same stream, or the end, follows it, so stray sync bits
// in junk are not taken for audio.
std::optional<qint64> _mp3_first_frame(const uchar* p, qint64 size, qint64 end) {
    qint64 pos = _id3v2_size(p, size);
    const qint64 search_end = std::min(end - 4, pos + 65536);
    const auto starts_stream = [&](qint64 at) {
        const std::optional<Mp3Frame> frame = _mp3_frame(p + at);
        if (!frame) return false;
        const qint64 after = at + frame->length;
        if (after == end) return true;
        if (after + 4 > end) return false;
        const std::optional<Mp3Frame> next = _mp3_frame(p + after);
        return next && next->version == frame->version && next->sample_rate == frame->sample_rate;
    };
    while (pos < search_end && !starts_stream(pos)) ++pos;
    if (pos >= search_end) return std::nullopt;
    return pos;
}

// Walks the MP3's frames: the last one must end inside the file, and there must be as many as a
// Xing/VBRI header declares. Stops quietly at anything that is not a frame (an end tag, junk).
std::optional<QString> _mp3_shortfall(const uchar* p, qint64 size) {
    const qint64 end = _mp3_audio_end(p, size);
    const std::optional<qint64> start = _mp3_first_frame(p, size, end);
    if (!start) return std::nullopt;
    qint64 pos = *start;
    const Mp3Frame first = *_mp3_frame(p + pos);
    const std::optional<quint32> declared = _mp3_declared_frames(p + pos, end - pos, first);
    qint64 frames = 0;
    while (pos + 4 <= end) {
        const std::optional<Mp3Frame> frame = _mp3_frame(p + pos);
        if (!frame || frame->version != first.version || frame->sample_rate != first.sample_rate) {
            break;
        }
        if (pos + frame->length > end) {
            return QStringLiteral("Последний кадр MP3 оборван: файл обрезан посреди кадра.");
        }
        ++frames;
        pos += frame->length;
    }
    // The Xing/Info frame carries no audio and is counted by some encoders, not by others.
    if (declared && frames + 1 < qint64(*declared)) {
        const double per_frame = double(first.samples) / first.sample_rate;
        return _declared_vs_held(QStringLiteral("MP3"), *declared * per_frame,
                                 (frames - 1) * per_frame);
    }
    return std::nullopt;
}

struct Ebur128Summary {
    std::optional<double> integrated;
    std::optional<double> range;
    std::optional<double> true_peak;
};

std::optional<double> _summary_value(const QString& summary, const QString& label,
                                     const QString& unit) {
    const QRegularExpression pattern(
        QStringLiteral("^\\s*%1:\\s+(-?(?:[0-9.]+|inf))\\s+%2\\s*$")
            .arg(QRegularExpression::escape(label), QRegularExpression::escape(unit)),
        QRegularExpression::MultilineOption);
    const QRegularExpressionMatch match = pattern.match(summary);
    if (!match.hasMatch()) return std::nullopt;
    bool ok = false;
    const double value = match.captured(1).toDouble(&ok);
    if (!ok || !std::isfinite(value)) return std::nullopt;
    return value;
}

Ebur128Summary _ebur128(const QString& std_err) {
    const qsizetype at = std_err.lastIndexOf(QLatin1String("Summary:"));
    if (at < 0) return {};
    const QString summary = std_err.mid(at);
    // The true peak is printed as "Peak:" under its heading.
    const qsizetype true_peak = summary.indexOf(QLatin1String("True peak:"));
    return {_summary_value(summary, QStringLiteral("I"), QStringLiteral("LUFS")),
            _summary_value(summary, QStringLiteral("LRA"), QStringLiteral("LU")),
            true_peak < 0 ? std::nullopt
                          : _summary_value(summary.mid(true_peak), QStringLiteral("Peak"),
                                           QStringLiteral("dBFS"))};
}

// A true peak as ebur128 prints it in its summary ("%5.1f" of the level in dB), read back the
// same way, so the figure is the same whoever measured it; nothing for silence.
std::optional<double> _printed_true_peak(double peak) {
    if (!(peak > 0.0)) return std::nullopt;
    return QString::asprintf("%5.1f", 20.0 * std::log10(peak)).trimmed().toDouble();
}

// The rate FFmpeg will decode the file at, when its header tells it cheaply: WAV, AIFF, FLAC,
// MP3, and Opus (always decoded at 48 kHz). Nothing for other containers or an unreadable file.
std::optional<int> _declared_rate(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    const QByteArray head = file.read(12);
    if (head.size() < 12) return std::nullopt;
    const bool wave = head.startsWith("RIFF") && head.mid(8, 4) == "WAVE";
    const bool aiff =
        head.startsWith("FORM") && (head.mid(8, 4) == "AIFF" || head.mid(8, 4) == "AIFC");
    if (wave || aiff) {
        const std::optional<double> rate = _form_format(_form_format_payload(file, wave), wave).rate;
        if (!rate) return std::nullopt;
        return int(std::lround(*rate));
    }
    file.seek(0);
    const QByteArray start = file.read(256 * 1024);
    const auto* p = reinterpret_cast<const uchar*>(start.constData());
    const qint64 size = start.size();
    if (head.startsWith("OggS")) {
        const qsizetype opus = start.indexOf("OpusHead");
        if (opus >= 0 && opus < 100) return 48000;
        return std::nullopt;
    }
    const qint64 tag = _id3v2_size(p, size);
    if (tag + 8 + 34 <= size && std::memcmp(p + tag, "fLaC", 4) == 0) {
        const quint32 rate = _flac_rate(p + tag + 8);
        return rate > 0 ? std::optional<int>(int(rate)) : std::nullopt;
    }
    if (lower_extension(path) == u".mp3" && tag < size) {
        // Only the head of the file is at hand here, so its end stands for the audio's end.
        if (const std::optional<qint64> first = _mp3_first_frame(p, size, size)) {
            return _mp3_frame(p + *first)->sample_rate;
        }
    }
    return std::nullopt;
}

// FFmpeg's first error lines, each given to the stream it is about: the audio's (the demuxer,
// the audio decoder, FFmpeg itself) or an embedded picture's (an attached-picture stream, its
// decoder, or the demuxer reading the picture). Lines of other streams are dropped. Messages
// are given without the input path they may start with.
struct ErrorLines {
    QString audio;
    QString picture;
    bool pictures = false;  // the input's dump lists an attached picture
};

ErrorLines _error_lines(const QString& std_err, const QString& input) {
    enum class Owner { AUDIO, PICTURE, OTHER };
    ErrorLines out;
    const QList<QStringView> lines = QStringView(std_err).split(QLatin1Char('\n'));
    // The dump of the input comes after the errors its probing printed: read it first.
    std::map<QString, Owner> streams;  // input stream index
    std::map<QString, Owner> decoders;  // codec or decoder name; audio wins over the others
    const auto name_decoder = [&decoders](const QString& name, Owner owner) {
        if (name.isEmpty()) return;
        const auto [at, added] = decoders.emplace(name, owner);
        if (!added && owner == Owner::AUDIO) at->second = Owner::AUDIO;
    };
    for (const QStringView line : lines) {
        // The output's dump lists the output's streams under the same numbers.
        if (line.contains(u"Output #") || line.contains(u"Stream mapping:")) break;
        if (const QRegularExpressionMatch input_line = INPUT_LINE.match(line);
            input_line.hasMatch()) {
            for (const QString& demuxer : input_line.captured(1).split(QLatin1Char(','))) {
                name_decoder(demuxer, Owner::AUDIO);
            }
            continue;
        }
        const QRegularExpressionMatch stream = STREAM_LINE.match(line);
        if (!stream.hasMatch()) continue;
        const bool audio = stream.captured(2) == u"Audio";
        const Owner owner = audio ? Owner::AUDIO
                            : line.contains(u"(attached pic)") ? Owner::PICTURE
                                                               : Owner::OTHER;
        streams.emplace(stream.captured(1), owner);
        name_decoder(stream.captured(3), owner);
        name_decoder(stream.captured(4), owner);
        if (owner == Owner::PICTURE) out.pictures = true;
    }
    const auto owner_of = [&](const QString& component, const QString& message) {
        if (const QRegularExpressionMatch named = STREAM_COMPONENT.match(component);
            named.hasMatch()) {
            const auto found = streams.find(named.captured(1));
            return found == streams.end() ? Owner::AUDIO : found->second;
        }
        const QString name = component.section(QRegularExpression(QStringLiteral("[/:]")), -1);
        if (const auto found = decoders.find(name); found != decoders.end() &&
                                                    found->second != Owner::AUDIO) {
            return found->second;
        }
        // The demuxer's own complaints about a picture it reads from the tags.
        if (message.contains(QLatin1String("picture"), Qt::CaseInsensitive) ||
            message.contains(QLatin1String("APIC"))) {
            return Owner::PICTURE;
        }
        return Owner::AUDIO;
    };
    for (const QStringView line : lines) {
        const QRegularExpressionMatch match = ERROR_LINE.match(line.trimmed());
        if (!match.hasMatch()) continue;
        QString message = match.captured(2).trimmed();
        if (message.startsWith(input + QStringLiteral(": ")))
            message = message.mid(input.size() + 2);
        switch (owner_of(match.captured(1), message)) {
            case Owner::AUDIO:
                if (out.audio.isEmpty()) out.audio = message;
                break;
            case Owner::PICTURE:
                if (out.picture.isEmpty()) out.picture = message;
                break;
            case Owner::OTHER:
                break;
        }
    }
    return out;
}

// FFmpeg says nothing of an embedded JPEG whose tail is missing, nor of a PNG without its end
// chunk, so the pictures of a file FFmpeg found some in are read from its tags (never its audio)
// and their structure looked at: a line in the manner of FFmpeg's for the first one that is
// plainly cut short, else nothing (a file whose tags cannot be read has none).
QString _cut_picture_line(const QString& path) {
    for (const tags::StoredPicture& picture : read_pictures(path)) {
        if (image_cut_short(picture.data)) {
            return QStringLiteral(
                "Embedded picture is cut short: its data end before the image's end marker");
        }
    }
    return {};
}

}  // namespace

QString explain_ffmpeg_error(const QString& line) {
    for (const KnownError& known : KNOWN_ERRORS) {
        if (line.contains(QString::fromUtf8(known.part), Qt::CaseInsensitive)) {
            return QString::fromUtf8(known.sentence);
        }
    }
    return QStringLiteral("FFmpeg сообщил об ошибке при декодировании: «%1».").arg(line);
}

std::optional<QString> container_shortfall(const QString& path,
                                           std::optional<double> decoded_seconds) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    const QByteArray head = file.read(12);
    if (head.size() < 12) return std::nullopt;
    if (head.startsWith("RIFF") || head.startsWith("FORM")) return _form_shortfall(file, head);

    const qint64 size = file.size();
    uchar* mapped = file.map(0, size);
    QByteArray copy;
    const uchar* p = mapped;
    if (!p) {
        file.seek(0);
        copy = file.readAll();
        p = reinterpret_cast<const uchar*>(copy.constData());
    }
    std::optional<QString> out;
    const QString suffix = lower_extension(path);
    const qint64 start = _id3v2_size(p, size);
    if (start + 4 <= size && std::memcmp(p + start, "fLaC", 4) == 0) {
        out = _flac_shortfall(p, size, decoded_seconds);
    } else if (suffix == u".mp3") {
        out = _mp3_shortfall(p, size);
    }
    if (mapped) file.unmap(mapped);
    return out;
}

namespace {

struct CheckRun {
    ToolResult result;
    WavStreamMeter samples;
};

// One decode of the check; the true peak is left to ebur128 when `ffmpeg_true_peak`.
CheckRun _run_check(const QString& path, const QString& input, bool ffmpeg_true_peak,
                    const CancelCallback& cancelled, const RaiseCancelled& raise) {
    QStringList arguments = one_filter_thread_options();
    arguments += QStringList{
        QStringLiteral("-hide_banner"),
        QStringLiteral("-nostdin"),
        QStringLiteral("-nostats"),
        // Every line tagged with its level, so errors are told from the measurement.
        QStringLiteral("-loglevel"),
        QStringLiteral("repeat+level+info"),
        QStringLiteral("-i"),
        input,
        // One pass gives the loudness, its range, the statistics and the samples; the per-frame
        // log stays below the printed level.
        QStringLiteral("-filter_complex"),
        _check_graph(ffmpeg_true_peak),
        QStringLiteral("-map"),
        QStringLiteral("[checked]"),
        QStringLiteral("-c:a"),
        AUDIO_CHECK_OUTPUT_CODEC,
        QStringLiteral("-f"),
        QStringLiteral("null"),
        QStringLiteral("-"),
        QStringLiteral("-map"),
        QStringLiteral("[samples]"),
        QStringLiteral("-c:a"),
        QStringLiteral("pcm_s16le"),
        // Written in whole buffers: flushed after every packet (a pipe's default), a WAV source's
        // samples would cross in about 13,000 pieces of 2.7 KB for three minutes, each a wake-up
        // of both sides.
        QStringLiteral("-flush_packets"),
        QStringLiteral("0"),
        QStringLiteral("-f"),
        QStringLiteral("wav"),
        QStringLiteral("pipe:1"),
    };
    CheckRun run;
    run.result = run_tool_reading_bytes(
        find_ffmpeg(), arguments, [&](const QByteArray& chunk) { run.samples.feed(chunk); },
        cancelled, raise, DECODE_TIMEOUT_SECONDS,
        QStringLiteral("FFmpeg не успел проверить файл «%1».").arg(QFileInfo(path).fileName()));
    return run;
}

}  // namespace

AudioCheck check_audio(const QString& path, const CancelCallback& cancelled,
                       const RaiseCancelled& raise_cancelled) {
    const QString input = tool_path_argument(path);
    const RaiseCancelled raise = raise_cancelled ? raise_cancelled : [] {
        throw ProcessingError(AUDIO_CHECK_CANCELLED_MESSAGE);
    };
    // Nothing is started for a caller that has already given up.
    if (is_cancelled(cancelled)) raise();
    bool own_true_peak = _declared_rate(path) == OWN_TRUE_PEAK_RATE;
    CheckRun run = _run_check(path, input, !own_true_peak, cancelled, raise);
    // A header that named another rate than the decode has: measured again the general way.
    if (own_true_peak && run.samples.usable() &&
        run.samples.sample_rate() != OWN_TRUE_PEAK_RATE) {
        own_true_peak = false;
        run = _run_check(path, input, true, cancelled, raise);
    }
    const ToolResult& result = run.result;

    AudioCheck check;
    if (run.samples.usable() && run.samples.sample_rate().value_or(0) > 0) {
        check.decoded_seconds = double(run.samples.frames()) / *run.samples.sample_rate();
    }
    const ErrorLines errors = _error_lines(result.std_err, input);
    check.ffmpeg_error = errors.audio;
    check.picture_error = errors.picture;
    if (check.picture_error.isEmpty() && errors.pictures) {
        check.picture_error = _cut_picture_line(path);
    }
    if (check.ffmpeg_error.isEmpty() && result.exit_code != 0) {
        check.ffmpeg_error = result.last_error_line();
    }
    if (!check.ffmpeg_error.isEmpty()) {
        check.damaged = true;
        check.problem = explain_ffmpeg_error(check.ffmpeg_error);
    } else if (const std::optional<QString> shortfall =
                   container_shortfall(path, check.decoded_seconds)) {
        check.damaged = true;
        check.problem = *shortfall;
    }
    // A partial decode measures only a part of the track: no figures rather than wrong ones.
    if (!check.damaged) {
        const Ebur128Summary summary = _ebur128(result.std_err);
        check.integrated_lufs = summary.integrated;
        check.loudness_range_lu = summary.range;
        check.true_peak_dbtp = own_true_peak ? _printed_true_peak(run.samples.true_peak())
                                             : summary.true_peak;
        _decode_facts(result.std_err, check);
        if (run.samples.usable()) check.clipped_runs = int(run.samples.clipped_runs());
    }
    _wav_layout(path, check);
    return check;
}

AudioCheckCache& AudioCheckCache::shared() {
    static AudioCheckCache cache(&FactCache::user());
    return cache;
}

// Only what this program has checked: the digest asked for may be one a project file stored,
// older than its file, and the store on disk is read only for a digest just computed.
std::optional<AudioCheck> AudioCheckCache::find(const QString& digest) const {
    return runs_.find(digest);
}

namespace {

// The result of a file whose content is no longer the one its digest names: handed to its
// caller, never kept under that digest (a true copy of the old content may be checked later).
struct DigestDiffers {
    AudioCheck result;
};

}  // namespace

AudioCheck AudioCheckCache::check(const QString& path, const QString& digest,
                                  const CancelCallback& cancelled,
                                  const RaiseCancelled& raise_cancelled, bool digest_checked) {
    try {
        return runs_.get(
            digest,
            [&] {
                bool real_digest = digest_checked;
                bool differs = false;
                if (store_ && !real_digest) {
                    try {
                        real_digest = sha256_file(path) == digest;
                        differs = !real_digest;
                    } catch (const KrtError&) {
                        // Unreadable: the decode tells what is wrong with it.
                    }
                }
                if (store_ && real_digest) {
                    const std::optional<Json> facts =
                        store_->load(digest, AUDIO_CHECK_FACTS, AUDIO_CHECK_VERSION);
                    if (facts) {
                        if (std::optional<AudioCheck> kept = audio_check_from_facts(*facts)) {
                            return *kept;
                        }
                    }
                }
                ++decodes_;
                const AudioCheck result = check_audio(path, cancelled, raise_cancelled);
                if (differs) throw DigestDiffers{result};
                if (store_ && real_digest) {
                    store_->store(digest, AUDIO_CHECK_FACTS, AUDIO_CHECK_VERSION,
                                  audio_check_facts(result));
                }
                return result;
            },
            cancelled, raise_cancelled, AUDIO_CHECK_CANCELLED_MESSAGE);
    } catch (const DigestDiffers& changed) {
        return changed.result;
    }
}

bool AudioCheckCache::under_way(const QString& digest) const { return runs_.under_way(digest); }

std::size_t AudioCheckCache::decodes() const { return decodes_.load(); }

void AudioCheckCache::clear() {
    runs_.clear();
    decodes_ = 0;
}

namespace {

// Every figure of a check by its key, so the stored form cannot miss one the check fills.
const std::pair<const char*, std::optional<double> AudioCheck::*> OPTIONAL_FIGURES[] = {
    {"integrated_lufs", &AudioCheck::integrated_lufs},
    {"loudness_range_lu", &AudioCheck::loudness_range_lu},
    {"true_peak_dbtp", &AudioCheck::true_peak_dbtp},
    {"decoded_seconds", &AudioCheck::decoded_seconds},
    {"sample_peak_dbfs", &AudioCheck::sample_peak_dbfs},
    {"full_scale_samples", &AudioCheck::full_scale_samples},
    {"leading_silence", &AudioCheck::leading_silence},
    {"trailing_silence", &AudioCheck::trailing_silence},
    {"longest_inner_silence", &AudioCheck::longest_inner_silence},
    {"mono_seconds", &AudioCheck::mono_seconds},
};
const std::pair<const char*, std::optional<int> AudioCheck::*> OPTIONAL_COUNTS[] = {
    {"effective_bits", &AudioCheck::effective_bits},
    {"clipped_runs", &AudioCheck::clipped_runs},
    {"wav_format_tag", &AudioCheck::wav_format_tag},
};
const std::pair<const char*, QString AudioCheck::*> TEXTS[] = {
    {"problem", &AudioCheck::problem},
    {"ffmpeg_error", &AudioCheck::ffmpeg_error},
    {"picture_error", &AudioCheck::picture_error},
};
const std::pair<const char*, bool AudioCheck::*> FLAGS[] = {
    {"damaged", &AudioCheck::damaged},
    {"wav_chunks_after_data", &AudioCheck::wav_chunks_after_data},
};

}  // namespace

Json audio_check_facts(const AudioCheck& check) {
    Json facts = Json::object();
    for (const auto& [key, flag] : FLAGS) facts[key] = check.*flag;
    for (const auto& [key, text] : TEXTS) facts[key] = to_std(check.*text);
    for (const auto& [key, figure] : OPTIONAL_FIGURES) {
        facts[key] = (check.*figure) ? Json(*(check.*figure)) : Json(nullptr);
    }
    for (const auto& [key, count] : OPTIONAL_COUNTS) {
        facts[key] = (check.*count) ? Json(*(check.*count)) : Json(nullptr);
    }
    facts["silent_seconds"] = check.silent_seconds;
    return facts;
}

// Every member must be there with its type: a form written by another version is no result.
std::optional<AudioCheck> audio_check_from_facts(const Json& facts) {
    if (!facts.is_object()) return std::nullopt;
    AudioCheck check;
    const auto member = [&](const char* key) -> const Json* {
        const auto found = facts.find(key);
        return found == facts.end() ? nullptr : &*found;
    };
    for (const auto& [key, flag] : FLAGS) {
        const Json* value = member(key);
        if (!value || !value->is_boolean()) return std::nullopt;
        check.*flag = value->get<bool>();
    }
    for (const auto& [key, text] : TEXTS) {
        const Json* value = member(key);
        if (!value || !value->is_string()) return std::nullopt;
        check.*text = from_std(value->get<std::string>());
    }
    for (const auto& [key, figure] : OPTIONAL_FIGURES) {
        const Json* value = member(key);
        if (!value || !(value->is_null() || value->is_number())) return std::nullopt;
        if (value->is_number()) check.*figure = value->get<double>();
    }
    for (const auto& [key, count] : OPTIONAL_COUNTS) {
        const Json* value = member(key);
        if (!value || !(value->is_null() || value->is_number_integer())) return std::nullopt;
        if (value->is_number_integer()) check.*count = value->get<int>();
    }
    const Json* silent = member("silent_seconds");
    if (!silent || !silent->is_number()) return std::nullopt;
    check.silent_seconds = silent->get<double>();
    return check;
}

AudioChecks cached_audio_checks(const Project& project, const AudioCheckCache& cache) {
    AudioChecks out;
    for (std::size_t i = 0; i < project.tracks.size(); ++i) {
        const QString& digest = project.tracks[i].source_sha256;
        if (digest.isEmpty()) continue;
        if (std::optional<AudioCheck> found = cache.find(digest)) out.emplace(i, *found);
    }
    return out;
}

AudioChecks run_audio_checks(const Project& project, const CancelCallback& cancelled,
                             const RaiseCancelled& raise_cancelled, AudioCheckCache& cache,
                             int parallel, std::vector<QString>* hashed) {
    if (hashed) hashed->assign(project.tracks.size(), QString());
    std::vector<std::size_t> todo;
    for (std::size_t i = 0; i < project.tracks.size(); ++i) {
        if (QFileInfo(project.tracks[i].source).isFile()) todo.push_back(i);
    }
    std::vector<std::optional<AudioCheck>> results(project.tracks.size());
    std::vector<std::pair<std::size_t, QString>> deferred;  // track, digest
    std::mutex deferred_mutex;
    // A failure in one task stops the others at their next cancel question.
    run_parallel(
        static_cast<int>(todo.size()), parallel > 0 ? parallel : worker_count(),
        [&](int k, const CancelCallback& stop) {
            const Track& track = project.tracks[todo[k]];
            QString digest = track.source_sha256;
            if (digest.isEmpty()) {
                digest = sha256_file(track.source);
                if (hashed) (*hashed)[todo[k]] = digest;
            }
            if (cache.under_way(digest)) {
                std::lock_guard lock(deferred_mutex);
                deferred.emplace_back(todo[k], digest);
                return;
            }
            results[todo[k]] = cache.check(track.source, digest, stop, raise_cancelled,
                                           track.source_sha256.isEmpty());
        },
        cancelled);
    // The decodes they waited for have ended with the workers that ran them; one that failed is
    // run again here.
    for (const auto& [index, digest] : deferred) {
        results[index] = cache.check(project.tracks[index].source, digest, cancelled,
                                     raise_cancelled);
    }

    AudioChecks out;
    for (std::size_t i = 0; i < results.size(); ++i) {
        if (results[i]) out.emplace(i, *results[i]);
    }
    return out;
}

}  // namespace vornax
