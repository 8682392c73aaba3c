#include "vornax_music/ui/ab_player.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QMediaDevices>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QtEndian>
#include <algorithm>
#include <atomic>
#include <functional>
#include <optional>

#include "vornax_music/platform/errors.h"
#include "vornax_music/platform/ffmpeg_locator.h"
#include "vornax_music/platform/tool_run.h"
#include "vornax_music/services/riff_chunks.h"
#include "vornax_music/ui/ab_source.h"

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
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    for (const tags::FormChunk& chunk :
         tags::walk_form_chunks(buffer, tags::FormKind::Wave, bytes.size())) {
        const qsizetype body = chunk.offset + 8;
        if (chunk.id == "fmt " && chunk.size >= 16 && body + 16 <= bytes.size()) {
            const quint16 tag = qFromLittleEndian<quint16>(raw + body);
            out.channels = qFromLittleEndian<quint16>(raw + body + 2);
            out.sample_rate = int(qFromLittleEndian<quint32>(raw + body + 4));
            const quint16 bits = qFromLittleEndian<quint16>(raw + body + 14);
            quint16 sub_format = tag;
            // Extensible: the sub-format GUID begins with the plain format tag.
            if (tag == 0xFFFE && chunk.size >= 40 && body + 26 <= bytes.size()) {
                sub_format = qFromLittleEndian<quint16>(raw + body + 24);
            }
            out.pcm16 = sub_format == 1 && bits == 16;
            have_format = true;
        } else if (chunk.id == "data") {
            if (!have_format) return std::nullopt;
            // A size the writer could not fill in (streamed output) runs to the end of the file.
            out.pcm = bytes.mid(body, std::min<qint64>(chunk.size, bytes.size() - body));
            if (out.channels <= 0 || out.sample_rate <= 0) return std::nullopt;
            return out;
        }
    }
    return std::nullopt;
}

// One side as 16-bit PCM; with `like` given, in its rate and channel count.
PcmFile _decode_side(const QString& path, const std::optional<PcmFile>& like,
                     const CancelCallback& cancelled) {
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
    const ToolResult result = run_tool_cancellable(
        find_ffmpeg(), arguments, cancelled,
        [] { throw Cancelled(QStringLiteral("Загрузка A/B-превью отменена.")); },
        DECODE_TIMEOUT_SECONDS,
        _load_error(QStringLiteral("FFmpeg не уложился во время.")).message());
    if (result.exit_code != 0) throw _load_error(result.last_error_line());
    file = _read_wav(decoded);
    if (!file || !fits(*file)) throw _load_error(QStringLiteral("FFmpeg не записал PCM 16-bit."));
    return *file;
}

}  // namespace

AbExcerpts load_excerpts(const QString& original, const QString& upgraded,
                         const CancelCallback& cancelled) {
    PcmFile a = _decode_side(original, std::nullopt, cancelled);
    PcmFile b = _decode_side(upgraded, a, cancelled);
    return AbExcerpts{a.pcm, b.pcm, a.channels, a.sample_rate};
}

// The audio side of AbPlayer: the source and the sink, on the player's audio thread. Every member
// is touched only there, except `heard`, which the player reads from its own thread.
class AbOutput : public QObject {
  public:
    // Delivers a report of the audio thread to the player: the end of the excerpt (`end`) or a
    // failure with its text, each tagged with the play it belongs to.
    using Report = std::function<void(quint64 play, bool end, const QString& message)>;

    explicit AbOutput(Report report) : report_(std::move(report)) {
        refresh_.setInterval(AbPlayer::POSITION_REFRESH_MS);
        connect(&refresh_, &QTimer::timeout, this, &AbOutput::tick);
    }

    // The frame being heard, as last published.
    std::atomic<qint64> heard{0};
    // The buffer the sound server granted the sink at the last start, in bytes.
    std::atomic<qint64> granted_buffer_bytes{0};

    void set_sides(const AbExcerpts& excerpts) {
        clear();
        source_.set_sides(excerpts.original, excerpts.upgraded, excerpts.channels,
                          excerpts.sample_rate);
    }

    void clear() {
        // Closing while playing fades out like a stop, and waits until that has been heard.
        if (state_ == State::Playing) begin_fade(true);
        finish_fade();
        release_sink();
        source_.clear();
        state_ = State::Stopped;
        held_frame_ = 0;
        base_frame_ = 0;
        fade_to_start_ = false;
        publish();
    }

    // Empty when the sink started, else what went wrong.
    QString play(quint64 play) {
        if (source_.frame_count() == 0 || state_ == State::Playing) return QString();
        // A pause or stop whose fade is still being heard ends first (a few hundred ms at most).
        finish_fade();
        play_ = play;
        if (state_ == State::Finished) held_frame_ = 0;
        ensure_sink();
        sink_->stop();
        source_.seek_frame(held_frame_);
        base_frame_ = source_.frame();
        // Asked for on every start: after a start the sink reports, and would ask the next
        // stream for, the size the sound server granted, which a server may grant smaller each
        // time until a stream can no longer be fed.
        sink_->setBufferSize(buffer_bytes());
        sink_->start(&source_);
        if (sink_->error() != QAudio::NoError || sink_->state() == QAudio::StoppedState) {
            state_ = State::Held;
            return QStringLiteral("устройство вывода звука не открылось");
        }
        granted_buffer_bytes.store(sink_->bufferSize(), std::memory_order_relaxed);
        started();
        return QString();
    }

    // Fades out from the next frame the sink takes and holds the frame after the fade, where
    // the next play begins: nothing heard is repeated or skipped. The sink already holds up to
    // its buffer of frames ahead of the one being heard, so the sound ends that much later.
    void pause() {
        if (state_ == State::Playing) begin_fade(false);
    }

    // Fades out as a pause does, then goes back to the start.
    void stop() {
        if (state_ == State::Playing || state_ == State::Fading) {
            begin_fade(true);
            return;
        }
        if (sink_) sink_->stop();
        held_frame_ = 0;
        source_.seek_frame(0);
        state_ = State::Stopped;
        halted();
    }

    // Holds `frame` (within the excerpt) where the next play begins; ignored while playing.
    void hold(qint64 frame) {
        finish_fade();
        if (state_ == State::Playing) return;
        if (sink_) sink_->stop();
        held_frame_ = std::clamp<qint64>(frame, 0, source_.frame_count());
        source_.seek_frame(held_frame_);
        // At the very end the next play starts over, as after an excerpt played to its end.
        state_ = held_frame_ == source_.frame_count() ? State::Finished : State::Held;
        halted();
    }

    void set_side(bool upgraded) {
        // While the sink is fed, the next frames cross over; else the next play starts the side.
        source_.set_upgraded(upgraded, state_ == State::Playing || state_ == State::Fading);
    }

  private:
    // Fading: a pause or stop whose fade-out the sink is still playing.
    enum class State { Stopped, Playing, Fading, Held, Finished };

    // How long after the last faded frame the sink is stopped (what it plays then is silence),
    // and how long a fade may take at most should the sink's clock stand still.
    static constexpr int FADE_MARGIN_MS = 20;
    static constexpr int FADE_DEADLINE_MS = 2 * AbPlayer::BUFFER_MS + 100;

    void begin_fade(bool to_start) {
        if (state_ != State::Fading) {
            fade_end_ = source_.fade_out();
            fade_clock_.start();
            state_ = State::Fading;
        }
        fade_to_start_ = fade_to_start_ || to_start;
        if (state_ == State::Fading && !refresh_.isActive()) refresh_.start();
        publish();
    }

    void tick() {
        publish();
        if (state_ != State::Fading) return;
        const qint64 margin = qint64(source_.sample_rate()) * FADE_MARGIN_MS / 1000;
        if (sink_frame() < fade_end_ + margin && fade_clock_.elapsed() < FADE_DEADLINE_MS) return;
        // The fade has been heard: what the sink still holds is silence.
        sink_->stop();
        held_frame_ = fade_to_start_ ? 0 : fade_end_;
        source_.seek_frame(held_frame_);
        state_ = fade_to_start_ ? State::Stopped : State::Held;
        fade_to_start_ = false;
        halted();
    }

    // Runs this thread's events (the sink's feeding among them) until a fade under way ends.
    void finish_fade() {
        if (state_ != State::Fading) return;
        QEventLoop loop;
        QTimer poll;
        poll.setInterval(5);
        connect(&poll, &QTimer::timeout, &loop, [this, &loop] {
            tick();
            if (state_ != State::Fading) loop.quit();
        });
        poll.start();
        loop.exec();
    }

    // The frame of the excerpt the sink has played up to, silence after a fade counted on.
    qint64 sink_frame() const {
        return base_frame_ + sink_->processedUSecs() * source_.sample_rate() / 1000000;
    }

    void started() {
        state_ = State::Playing;
        publish();
        refresh_.start();
    }

    // Playback no longer advances: the position stands still at what is published now.
    void halted() {
        refresh_.stop();
        publish();
    }

    void publish() { heard.store(position_frame(), std::memory_order_relaxed); }

    qint64 position_frame() const {
        switch (state_) {
            case State::Stopped:
            case State::Held:
                return held_frame_;
            case State::Finished:
                return source_.frame_count();
            case State::Fading:
                if (fade_to_start_) return 0;
                return std::clamp(sink_frame(), base_frame_, fade_end_);
            case State::Playing:
                break;
        }
        return std::clamp(sink_frame(), base_frame_, source_.frame());
    }

    void ensure_sink() {
        QAudioFormat format;
        format.setSampleFormat(QAudioFormat::Int16);
        format.setChannelCount(source_.channels());
        format.setSampleRate(source_.sample_rate());
        if (sink_ && sink_->format() == format) return;
        release_sink();
        // Made on this thread, so the sink's feeding timer runs here too.
        sink_ = new QAudioSink(QMediaDevices::defaultAudioOutput(), format, this);
        sink_->setVolume(PLAYBACK_VOLUME);
        connect(sink_, &QAudioSink::stateChanged, this, &AbOutput::sink_state_changed);
    }

    qsizetype buffer_bytes() const {
        return qsizetype(sink_->format().bytesForDuration(qint64(AbPlayer::BUFFER_MS) * 1000));
    }

    void release_sink() {
        refresh_.stop();
        if (!sink_) return;
        sink_->disconnect(this);
        sink_->stop();
        delete sink_;
        sink_ = nullptr;
    }

    void sink_state_changed() {
        if (!sink_ || state_ != State::Playing) return;
        if (sink_->state() == QAudio::IdleState && source_.atEnd()) {
            // The sink plays out what it holds; the next play starts from the beginning.
            state_ = State::Finished;
            halted();
            report_(play_, true, QString());
        } else if (sink_->state() == QAudio::StoppedState && sink_->error() != QAudio::NoError) {
            held_frame_ = source_.frame();
            state_ = State::Held;
            halted();
            report_(play_, false, QStringLiteral("устройство вывода звука сообщило об ошибке"));
        }
    }

    Report report_;
    AbSource source_{this};
    QTimer refresh_{this};
    QAudioSink* sink_ = nullptr;
    State state_ = State::Stopped;
    quint64 play_ = 0;
    // Frame of the source at which the sink was last started.
    qint64 base_frame_ = 0;
    // The frame held while paused or stopped.
    qint64 held_frame_ = 0;
    // The fade under way: the frame after its last one, whether it ends in a stop, its start.
    qint64 fade_end_ = 0;
    bool fade_to_start_ = false;
    QElapsedTimer fade_clock_;
};

namespace {

// Runs `function` on the thread of `output` and returns once it has run there.
template <typename Function>
void _on_audio_thread(AbOutput* output, Function&& function) {
    QMetaObject::invokeMethod(output, std::forward<Function>(function),
                              Qt::BlockingQueuedConnection);
}

}  // namespace

AbPlayer::AbPlayer(QObject* parent) : QObject(parent), thread_(new QThread(this)) {
    output_ = new AbOutput([this](quint64 play, bool end, const QString& message) {
        // Posted to this object: dropped with it should it be gone by then.
        QMetaObject::invokeMethod(
            this,
            [this, play, end, message] {
                if (end) {
                    output_finished(play);
                } else {
                    output_failed(play, message);
                }
            },
            Qt::QueuedConnection);
    });
    output_->moveToThread(thread_);
    connect(thread_, &QThread::finished, output_, &QObject::deleteLater);
    thread_->setObjectName(QStringLiteral("A/B audio"));
    // Ignored where the system does not let a user raise it (Linux without privileges).
    thread_->start(QThread::TimeCriticalPriority);
}

AbPlayer::~AbPlayer() {
    // The sink is stopped and deleted on its own thread; no report is made after that.
    _on_audio_thread(output_, [output = output_] { output->clear(); });
    thread_->quit();
    thread_->wait();
}

bool AbPlayer::available() { return !QMediaDevices::audioOutputs().isEmpty(); }

void AbPlayer::load(const AbExcerpts& excerpts) {
    unload();
    _on_audio_thread(output_, [output = output_, &excerpts] { output->set_sides(excerpts); });
    frame_count_ =
        std::min(excerpts.original.size(), excerpts.upgraded.size()) / (excerpts.channels * 2);
    sample_rate_ = excerpts.sample_rate;
    channels_ = excerpts.channels;
}

void AbPlayer::unload() {
    _on_audio_thread(output_, [output = output_] { output->clear(); });
    frame_count_ = 0;
    sample_rate_ = 0;
    channels_ = 0;
    playing_ = false;
    upgraded_ = false;
}

void AbPlayer::play() {
    if (!loaded() || playing_) return;
    const quint64 play = ++play_count_;
    QString error;
    _on_audio_thread(output_, [output = output_, play, &error] { error = output->play(play); });
    if (!error.isEmpty()) {
        Q_EMIT failed(error);
        return;
    }
    playing_ = true;
}

void AbPlayer::pause() {
    _on_audio_thread(output_, [output = output_] { output->pause(); });
    playing_ = false;
}

void AbPlayer::stop() {
    _on_audio_thread(output_, [output = output_] { output->stop(); });
    playing_ = false;
}

void AbPlayer::hold_ms(qint64 ms) {
    if (playing_ || sample_rate_ <= 0) return;
    const qint64 frame = ms * sample_rate_ / 1000;
    _on_audio_thread(output_, [output = output_, frame] { output->hold(frame); });
}

void AbPlayer::set_side(bool upgraded) {
    _on_audio_thread(output_, [output = output_, upgraded] { output->set_side(upgraded); });
    upgraded_ = upgraded;
}

void AbPlayer::output_finished(quint64 play) {
    // A pause or stop since then already told the user that playback ended.
    if (play != play_count_ || !playing_) return;
    playing_ = false;
    Q_EMIT finished();
}

void AbPlayer::output_failed(quint64 play, const QString& message) {
    if (play != play_count_ || !playing_) return;
    playing_ = false;
    Q_EMIT failed(message);
}

qint64 AbPlayer::position_frame() const { return output_->heard.load(std::memory_order_relaxed); }

qint64 AbPlayer::frames_to_ms(qint64 frames) const {
    return sample_rate_ > 0 ? frames * 1000 / sample_rate_ : 0;
}

qint64 AbPlayer::granted_buffer_ms() const {
    const qint64 bytes = output_->granted_buffer_bytes.load(std::memory_order_relaxed);
    return channels_ > 0 ? frames_to_ms(bytes / (qint64(channels_) * 2)) : 0;
}

qint64 AbPlayer::position_ms() const { return frames_to_ms(position_frame()); }

qint64 AbPlayer::duration_ms() const { return frames_to_ms(frame_count_); }

}  // namespace vornax
