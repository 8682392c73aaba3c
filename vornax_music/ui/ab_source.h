#pragma once

#include <QByteArray>
#include <QIODevice>

namespace vornax {

// Both sides of an A/B preview held in memory as interleaved 16-bit PCM of one layout, read as
// one stream of audio: every read continues at the current frame from the selected side. A
// switch therefore changes only which side the next frames come from, at the same frame, with a
// short linear crossfade (the two sides are versions of one passage, so their sum stays level).
// A restart from a held position ramps in from silence over the same length, so no read starts
// on a click, and a fade-out ramps down over that length to endless silence, so no pause or stop
// ends on one. Pure logic, no audio hardware: an audio sink pulls from it.
class AbSource : public QIODevice {
    Q_OBJECT

  public:
    static constexpr int CROSSFADE_MS = 5;

    explicit AbSource(QObject* parent = nullptr);

    // Takes both sides; the shorter one bounds playback. Resets to frame 0 on the A side.
    void set_sides(const QByteArray& original, const QByteArray& upgraded, int channels,
                   int sample_rate);
    void clear();

    int channels() const { return channels_; }
    int sample_rate() const { return sample_rate_; }
    qint64 frame_count() const { return frame_count_; }
    // The next frame a read returns.
    qint64 frame() const { return frame_; }
    // Frames of a crossfade and of a fade-in.
    qint64 crossfade_frames() const { return crossfade_frames_; }

    bool upgraded() const { return upgraded_; }
    // Chooses the side the next frames come from. While `crossfade` is true a change of side
    // fades from the old side to the new one over crossfade_frames(); a switch back while a
    // crossfade is under way turns it around from where it stands.
    void set_upgraded(bool upgraded, bool crossfade = true);

    // Moves the next read to `frame` (clamped into the data), drops a crossfade or a fade-out
    // under way and makes the next frames ramp in from silence.
    void seek_frame(qint64 frame);

    // Ramps the next frames down to silence over crossfade_frames() (fewer at the end of the
    // data); reads then return silence without moving on. Returns the frame after the last one
    // faded, where playback resumes without repeating or skipping anything heard.
    qint64 fade_out();
    bool fading_out() const { return fading_out_; }

    bool isSequential() const override { return true; }
    bool atEnd() const override;
    qint64 bytesAvailable() const override;

  protected:
    // Whole frames only, at most to the end of the data; 0 once the end is reached.
    qint64 readData(char* data, qint64 max_size) override;
    qint64 writeData(const char* data, qint64 size) override;

  private:
    qint64 frame_bytes() const { return qint64(channels_) * 2; }

    QByteArray original_;
    QByteArray upgraded_data_;
    int channels_ = 0;
    int sample_rate_ = 0;
    qint64 frame_count_ = 0;
    qint64 frame_ = 0;
    qint64 crossfade_frames_ = 0;
    bool upgraded_ = false;
    // Frames of the crossfade already read; equal to crossfade_frames_ when none is under way.
    qint64 fade_done_ = 0;
    // Frames of the fade-in already read; equal to crossfade_frames_ when none is under way.
    qint64 fade_in_done_ = 0;
    // A fade-out under way or done: its length and the frames of it already read.
    bool fading_out_ = false;
    qint64 fade_out_length_ = 0;
    qint64 fade_out_done_ = 0;
};

}  // namespace vornax
