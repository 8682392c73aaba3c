#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include "vornax_music/ui/ab_source.h"

class QAudioSink;

namespace vornax {

// The two excerpts of a preview as interleaved 16-bit PCM of one layout.
struct AbExcerpts {
    QByteArray original;
    QByteArray upgraded;
    int channels = 0;
    int sample_rate = 0;

    bool operator==(const AbExcerpts&) const = default;
};

// Reads both excerpt files into memory. 16-bit PCM WAV files (what the preview service writes) are
// read directly; any other file, or a B side whose rate or channel count differs from the A
// side's, is first decoded by FFmpeg into a temporary 16-bit WAV of the A side's layout.
// Errors: ProcessingError "Не удалось подготовить A/B-превью к прослушиванию. {detail}".
AbExcerpts load_excerpts(const QString& original, const QString& upgraded);

// Plays an A/B preview from memory through one audio sink: both sides are loaded once, a switch
// changes side at the frame being read (AbSource), so it keeps the position and needs no reload or
// seek. Lives on the window thread; the sink pulls from the source on that thread's timer.
class AbPlayer : public QObject {
    Q_OBJECT

  public:
    // Target length of the sink's buffer: short, so the first play and a switch are heard
    // quickly, yet long enough to ride out a busy window thread.
    static constexpr int BUFFER_MS = 200;

    explicit AbPlayer(QObject* parent = nullptr);
    ~AbPlayer() override;

    // False when the system offers no audio output.
    static bool available();

    // Stops playback and loads both excerpts (load_excerpts), at frame 0 of the A side.
    // Throws what load_excerpts throws; the player is then empty.
    void load(const QString& original, const QString& upgraded);
    // Stops playback and lets go of the excerpts.
    void unload();
    bool loaded() const { return source_.frame_count() > 0; }

    bool playing() const { return state_ == State::Playing; }
    bool upgraded() const { return source_.upgraded(); }

    // Plays from the held position; after the end of the excerpt, from its start. A sink that
    // cannot start reports failed() and the player stays paused.
    void play();
    // Holds the position; the next play continues from the frame that was being heard.
    void pause();
    // Back to the start of the excerpt.
    void stop();
    // Chooses the side: while playing the next frames come from it after a short crossfade; while
    // paused the next play starts it at the held frame.
    void set_side(bool upgraded);

    // The frame being heard (the frame reached at the end, the held frame while paused).
    qint64 position_frame() const;
    qint64 position_ms() const;
    qint64 duration_ms() const;

    // The device the sink pulls from, open to tests and the benchmark.
    const AbSource& source() const { return source_; }

  Q_SIGNALS:
    // The end of the excerpt was reached while playing.
    void finished();
    // The audio output failed; `message` is the system's text.
    void failed(const QString& message);

  private:
    enum class State { Stopped, Playing, Suspended, Held, Finished };

    void sink_state_changed();
    void ensure_sink();
    void release_sink();
    qint64 frames_to_ms(qint64 frames) const;

    AbSource source_;
    QAudioSink* sink_ = nullptr;
    State state_ = State::Stopped;
    // Frame of the source at which the sink was last started.
    qint64 base_frame_ = 0;
    // The frame held while paused or stopped.
    qint64 held_frame_ = 0;
};

}  // namespace vornax
