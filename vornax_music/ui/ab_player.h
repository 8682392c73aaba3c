#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include "vornax_music/platform/callbacks.h"

class QThread;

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
// The decode may take a while: call it on a worker thread. `cancelled` stops it (Cancelled
// "Загрузка A/B-превью отменена.").
// Errors: ProcessingError "Не удалось подготовить A/B-превью к прослушиванию. {detail}".
AbExcerpts load_excerpts(const QString& original, const QString& upgraded,
                         const CancelCallback& cancelled = {});

class AbOutput;

// Plays an A/B preview from memory through one audio sink: both sides are loaded once, a switch
// changes side at the frame being read (AbSource), so it keeps the position and needs no reload or
// seek. The sink and its source live on a thread of their own, which feeds the sink on its timer:
// a busy window thread cannot make it run dry. Every call below is made on the thread that made
// the player; control calls wait for the audio thread to carry them out (microseconds), the
// position is read without waiting.
class AbPlayer : public QObject {
    Q_OBJECT

  public:
    // Target length of the sink's buffer: short, so the first play and a switch are heard
    // quickly, yet long enough to ride out a busy machine.
    static constexpr int BUFFER_MS = 200;
    // How often the audio thread publishes the frame being heard while playing.
    static constexpr int POSITION_REFRESH_MS = 10;

    explicit AbPlayer(QObject* parent = nullptr);
    // Stops playback (fading out, see unload) and ends the audio thread.
    ~AbPlayer() override;

    // False when the system offers no audio output.
    static bool available();

    // Stops playback and takes both excerpts (read by load_excerpts), at frame 0 of the A side.
    void load(const AbExcerpts& excerpts);
    // Stops playback and lets go of the excerpts. Playing, it fades out first and waits until
    // the fade has been played (a few hundred milliseconds at most).
    void unload();
    bool loaded() const { return frame_count_ > 0; }

    // Playing as this thread has seen it: true from a successful play() until pause(), stop(),
    // unload() or the delivery of finished() or failed().
    bool playing() const { return playing_; }
    bool upgraded() const { return upgraded_; }

    // Plays from the held position; after the end of the excerpt, from its start. A sink that
    // cannot start reports failed() before this returns and the player stays paused.
    void play();
    // Fades out over AbSource::CROSSFADE_MS from the frames the sink takes next (the sound ends
    // about a buffer later) and holds the frame after the fade; the next play continues there,
    // ramping in. The position follows the sound until the fade has been played.
    void pause();
    // Fades out as pause() does, then back to the start of the excerpt.
    void stop();
    // Not playing: holds the moment `ms` into the excerpt (clamped to it), where the next play
    // begins. Playing, nothing happens.
    void hold_ms(qint64 ms);
    // Chooses the side: while playing the next frames come from it after a short crossfade; while
    // paused the next play starts it at the held frame.
    void set_side(bool upgraded);

    // The frame being heard (the frame reached at the end, the held frame while paused); while
    // playing it is at most POSITION_REFRESH_MS old.
    qint64 position_frame() const;
    qint64 position_ms() const;
    qint64 duration_ms() const;
    qint64 frame_count() const { return frame_count_; }
    // The buffer the sound server granted the sink at the last play, in milliseconds; every play
    // asks for BUFFER_MS.
    qint64 granted_buffer_ms() const;
    int sample_rate() const { return sample_rate_; }

  Q_SIGNALS:
    // The end of the excerpt was reached while playing.
    void finished();
    // The audio output failed; `message` is the system's text.
    void failed(const QString& message);

  private:
    // Reports of the audio thread, delivered on this thread; a report about an earlier play
    // (`play` is not the current one) is dropped.
    void output_finished(quint64 play);
    void output_failed(quint64 play, const QString& message);
    qint64 frames_to_ms(qint64 frames) const;

    QThread* thread_;
    AbOutput* output_;
    qint64 frame_count_ = 0;
    int sample_rate_ = 0;
    int channels_ = 0;
    bool playing_ = false;
    bool upgraded_ = false;
    // Counts plays, so a late report of an earlier one cannot end the current one.
    quint64 play_count_ = 0;
};

}  // namespace vornax
