#include "vornax_music/ui/ab_player.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QDir>
#include <QFile>
#include <QMediaDevices>
#include <QTemporaryDir>
#include <QtEndian>
#include <algorithm>
#include <optional>

#include "vornax_music/platform/errors.h"
#include "vornax_music/platform/ffmpeg_locator.h"
#include "vornax_music/platform/tool_run.h"

namespace vornax {

namespace {

constexpr double DECODE_TIMEOUT_SECONDS = 120.0;
constexpr float PLAYBACK_VOLUME = 0.8f;

struct PcmFile {
    QByteArray pcm;
    int channels = 0;
    int sample_rate = 0;
    bool pcm16 = false;
};

ProcessingError _load_error(const QString& detail) {
    return ProcessingError(
        QStringLiteral("Не удалось подготовить A/B-превью к прослушиванию. %1").arg(detail));
}

// The layout and samples of a RIFF WAVE file; nullopt when the file is not one. `pcm16` tells
// whether the samples are 16-bit integer PCM (plain or extensible format).
std::optional<PcmFile> _read_wav(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw _load_error(
            QStringLiteral("Файл не открывается: %1").arg(QDir::toNativeSeparators(path)));
    }
    const QByteArray bytes = file.readAll();
    if (bytes.size() < 12 || !bytes.startsWith("RIFF") || bytes.mid(8, 4) != "WAVE") {
        return std::nullopt;
    }
    const auto* raw = reinterpret_cast<const uchar*>(bytes.constData());
    PcmFile out;
    bool have_format = false;
    qsizetype at = 12;
    while (at + 8 <= bytes.size()) {
        const QByteArray id = bytes.mid(at, 4);
        qint64 size = qFromLittleEndian<quint32>(raw + at + 4);
        const qsizetype body = at + 8;
        if (id == "fmt " && size >= 16 && body + 16 <= bytes.size()) {
            const quint16 tag = qFromLittleEndian<quint16>(raw + body);
            out.channels = qFromLittleEndian<quint16>(raw + body + 2);
            out.sample_rate = int(qFromLittleEndian<quint32>(raw + body + 4));
            const quint16 bits = qFromLittleEndian<quint16>(raw + body + 14);
            quint16 sub_format = tag;
            // Extensible: the sub-format GUID begins with the plain format tag.
            if (tag == 0xFFFE && size >= 40 && body + 26 <= bytes.size()) {
                sub_format = qFromLittleEndian<quint16>(raw + body + 24);
            }
            out.pcm16 = sub_format == 1 && bits == 16;
            have_format = true;
        } else if (id == "data") {
            if (!have_format) return std::nullopt;
            // A size the writer could not fill in (streamed output) runs to the end of the file.
            size = std::min<qint64>(size, bytes.size() - body);
            out.pcm = bytes.mid(body, size);
            if (out.channels <= 0 || out.sample_rate <= 0) return std::nullopt;
            return out;
        }
        at = body + size + (size & 1);
    }
    return std::nullopt;
}

// One side as 16-bit PCM; with `like` given, in its rate and channel count.
PcmFile _decode_side(const QString& path, const std::optional<PcmFile>& like) {
    std::optional<PcmFile> file = _read_wav(path);
    const auto fits = [&](const PcmFile& f) {
        return f.pcm16 &&
               (!like || (f.channels == like->channels && f.sample_rate == like->sample_rate));
    };
    if (file && fits(*file)) return *file;

    QTemporaryDir folder;
    if (!folder.isValid()) throw _load_error(QStringLiteral("Не создаётся временная папка."));
    const QString decoded = folder.filePath(QStringLiteral("decoded.wav"));
    QStringList arguments = {QStringLiteral("-y"),        QStringLiteral("-hide_banner"),
                             QStringLiteral("-loglevel"), QStringLiteral("error"),
                             QStringLiteral("-i"),        tool_path_argument(path),
                             QStringLiteral("-map"),      QStringLiteral("0:a:0"),
                             QStringLiteral("-c:a"),      QStringLiteral("pcm_s16le")};
    if (like) {
        arguments << QStringLiteral("-ar") << QString::number(like->sample_rate)
                  << QStringLiteral("-ac") << QString::number(like->channels);
    }
    arguments << decoded;
    const ToolResult result =
        run_tool(find_ffmpeg(), arguments, DECODE_TIMEOUT_SECONDS,
                 _load_error(QStringLiteral("FFmpeg не уложился во время.")).message());
    if (result.exit_code != 0) throw _load_error(result.last_error_line());
    file = _read_wav(decoded);
    if (!file || !fits(*file)) throw _load_error(QStringLiteral("FFmpeg не записал PCM 16-bit."));
    return *file;
}

}  // namespace

AbExcerpts load_excerpts(const QString& original, const QString& upgraded) {
    PcmFile a = _decode_side(original, std::nullopt);
    PcmFile b = _decode_side(upgraded, a);
    return AbExcerpts{a.pcm, b.pcm, a.channels, a.sample_rate};
}

AbPlayer::AbPlayer(QObject* parent) : QObject(parent) {}

AbPlayer::~AbPlayer() { release_sink(); }

bool AbPlayer::available() { return !QMediaDevices::audioOutputs().isEmpty(); }

void AbPlayer::load(const QString& original, const QString& upgraded) {
    unload();
    AbExcerpts excerpts = load_excerpts(original, upgraded);
    source_.set_sides(excerpts.original, excerpts.upgraded, excerpts.channels,
                      excerpts.sample_rate);
}

void AbPlayer::unload() {
    release_sink();
    source_.clear();
    state_ = State::Stopped;
    held_frame_ = 0;
    base_frame_ = 0;
}

void AbPlayer::ensure_sink() {
    QAudioFormat format;
    format.setSampleFormat(QAudioFormat::Int16);
    format.setChannelCount(source_.channels());
    format.setSampleRate(source_.sample_rate());
    if (sink_ && sink_->format() == format) return;
    release_sink();
    sink_ = new QAudioSink(QMediaDevices::defaultAudioOutput(), format, this);
    sink_->setBufferSize(qsizetype(format.bytesForDuration(qint64(BUFFER_MS) * 1000)));
    sink_->setVolume(PLAYBACK_VOLUME);
    connect(sink_, &QAudioSink::stateChanged, this, &AbPlayer::sink_state_changed);
}

void AbPlayer::release_sink() {
    if (!sink_) return;
    sink_->disconnect(this);
    sink_->stop();
    delete sink_;
    sink_ = nullptr;
}

void AbPlayer::play() {
    if (!loaded() || state_ == State::Playing) return;
    if (state_ == State::Suspended) {
        sink_->resume();
        state_ = State::Playing;
        return;
    }
    if (state_ == State::Finished) held_frame_ = 0;
    ensure_sink();
    sink_->stop();
    source_.seek_frame(held_frame_);
    base_frame_ = source_.frame();
    sink_->start(&source_);
    if (sink_->error() != QAudio::NoError || sink_->state() == QAudio::StoppedState) {
        state_ = State::Held;
        Q_EMIT failed(QStringLiteral("устройство вывода звука не открылось"));
        return;
    }
    state_ = State::Playing;
}

void AbPlayer::pause() {
    if (state_ != State::Playing) return;
    // Read before suspending: a suspended sink reports the figure of its last reading.
    held_frame_ = position_frame();
    sink_->suspend();
    state_ = State::Suspended;
}

void AbPlayer::stop() {
    if (sink_) sink_->stop();
    held_frame_ = 0;
    source_.seek_frame(0);
    state_ = State::Stopped;
}

void AbPlayer::set_side(bool upgraded) {
    if (state_ == State::Playing) {
        source_.set_upgraded(upgraded);
        return;
    }
    if (state_ == State::Suspended && upgraded != source_.upgraded()) {
        // The suspended sink still holds frames of the old side ahead of the held one: drop them,
        // so the next play starts the new side at the frame that was being heard.
        sink_->stop();
        state_ = State::Held;
    }
    source_.set_upgraded(upgraded, false);
}

qint64 AbPlayer::position_frame() const {
    switch (state_) {
        case State::Stopped:
        case State::Held:
        case State::Suspended:
            return held_frame_;
        case State::Finished:
            return source_.frame_count();
        case State::Playing:
            break;
    }
    const qint64 played = sink_->processedUSecs() * source_.sample_rate() / 1000000;
    return std::clamp(base_frame_ + played, base_frame_, source_.frame());
}

qint64 AbPlayer::frames_to_ms(qint64 frames) const {
    return source_.sample_rate() > 0 ? frames * 1000 / source_.sample_rate() : 0;
}

qint64 AbPlayer::position_ms() const { return frames_to_ms(position_frame()); }

qint64 AbPlayer::duration_ms() const { return frames_to_ms(source_.frame_count()); }

void AbPlayer::sink_state_changed() {
    if (!sink_ || state_ != State::Playing) return;
    if (sink_->state() == QAudio::IdleState && source_.atEnd()) {
        // The sink plays out what it holds; the next play starts from the beginning.
        state_ = State::Finished;
        Q_EMIT finished();
    } else if (sink_->state() == QAudio::StoppedState && sink_->error() != QAudio::NoError) {
        held_frame_ = source_.frame();
        state_ = State::Held;
        Q_EMIT failed(QStringLiteral("устройство вывода звука сообщило об ошибке"));
    }
}

}  // namespace vornax
