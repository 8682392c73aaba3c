#pragma once

// Facts read from decoded samples as they stream out of FFmpeg: the true peak, measured exactly
// as FFmpeg's loudness meter measures it, and the runs of clipped samples. The check's decode
// hands its 16-bit samples over a pipe (a WAV stream), so these cost a fraction of what the same
// measurement costs inside FFmpeg.

#include <QByteArray>
#include <cstdint>
#include <optional>
#include <vector>

namespace vornax {

// A true-peak meter that gives FFmpeg's figure for 48 kHz audio: its loudness meter raises the
// rate four times with its resampler's default interpolation filter (32 taps, Kaiser window of
// beta 9, the input's band kept whole), starts from the signal mirrored about its first sample
// and never flushes, so the last 16 samples get no interpolated neighbours. The same filter, the
// same start and the same end are used here, in double precision. Blocks whose samples cannot
// reach the peak found so far (their largest sample times the filter's largest gain stays below
// it, or a single-precision estimate stays clearly below it) are not worked out exactly, which
// changes nothing in the result.
class TruePeakMeter {
  public:
    explicit TruePeakMeter(int channels);

    // `frames` frames of interleaved 16-bit samples (full scale 32768).
    void add(const std::int16_t* interleaved, std::size_t frames);
    // The largest absolute interpolated value of any channel so far (linear; 0 before 17
    // frames). Works out the positions still waiting for a whole block first.
    double peak();

  private:
    void _advance(std::int64_t end);
    void _process(int channel, std::int64_t first, std::int64_t end);

    int channels_;
    std::int64_t frames_ = 0;       // frames added
    std::int64_t next_output_ = 0;  // the first input position not interpolated yet
    std::int64_t base_ = 0;         // the signal position of history_[c][0]
    bool started_ = false;
    // Per channel, mirrored start included, scaled to [-1, 1): 16-bit samples are exact in single
    // precision, so the history is kept in it; sums are worked out in double precision.
    std::vector<std::vector<float>> history_;
    double peak_ = 0.0;
};

// Runs of at least three consecutive samples of a channel at 99.99 % of full scale or more:
// a clipped master's flat tops. A limiter that stops short of full scale makes none.
class ClippedRunCounter {
  public:
    explicit ClippedRunCounter(int channels) : run_(std::size_t(channels), 0) {}
    void add(const std::int16_t* interleaved, std::size_t frames);
    std::int64_t runs() const { return runs_; }

    static constexpr int RUN_LENGTH = 3;
    // 99.99 % of full scale in 16-bit terms (32768 × 0.9999, rounded up).
    static constexpr int LEVEL = 32765;

  private:
    std::vector<int> run_;
    std::int64_t runs_ = 0;
};

// Takes a 16-bit PCM WAV stream piece by piece as a pipe delivers it (sizes in the header may be
// the streaming writer's placeholders; the data runs to the end of the stream) and measures it.
class WavStreamMeter {
  public:
    void feed(const QByteArray& bytes);

    // What the header said; absent until it has been read.
    std::optional<int> sample_rate() const { return rate_; }
    std::optional<int> channels() const { return channels_; }
    std::int64_t frames() const { return frames_; }
    // True once the stream's header was read and its samples are 16-bit PCM.
    bool usable() const { return meter_.has_value(); }
    double true_peak() { return meter_ ? meter_->peak() : 0.0; }
    std::int64_t clipped_runs() const { return counter_ ? counter_->runs() : 0; }

  private:
    void _samples();

    QByteArray pending_;
    bool form_read_ = false;
    bool in_data_ = false;
    bool failed_ = false;
    std::optional<int> rate_;
    std::optional<int> channels_;
    std::int64_t frames_ = 0;
    std::optional<TruePeakMeter> meter_;
    std::optional<ClippedRunCounter> counter_;
    std::vector<std::int16_t> samples_;
};

}  // namespace vornax
