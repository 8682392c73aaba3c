#include "vornax_music/ui/ab_source.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vornax {

namespace {

qint16 _sample(const QByteArray& side, qint64 index) {
    qint16 value;
    std::memcpy(&value, side.constData() + index * 2, 2);
    return value;
}

// Weight of the frame `done` frames into a ramp of `length` frames: from just above 0 to just
// below 1, symmetric, so a ramp turned around half-way continues from where it stands.
double _ramp(qint64 done, qint64 length) { return (double(done) + 0.5) / double(length); }

}  // namespace

AbSource::AbSource(QObject* parent) : QIODevice(parent) {}

void AbSource::set_sides(const QByteArray& original, const QByteArray& upgraded, int channels,
                         int sample_rate) {
    original_ = original;
    upgraded_data_ = upgraded;
    channels_ = std::max(channels, 1);
    sample_rate_ = sample_rate;
    frame_count_ = std::min(original.size(), upgraded.size()) / frame_bytes();
    crossfade_frames_ = std::max<qint64>(1, qint64(sample_rate) * CROSSFADE_MS / 1000);
    upgraded_ = false;
    frame_ = 0;
    fade_done_ = crossfade_frames_;
    fade_in_done_ = 0;
    fading_out_ = false;
    // Unbuffered: a read-ahead inside QIODevice would keep frames of a side after a switch.
    if (!isOpen()) open(QIODevice::ReadOnly | QIODevice::Unbuffered);
}

void AbSource::clear() {
    original_.clear();
    upgraded_data_.clear();
    frame_count_ = 0;
    frame_ = 0;
    upgraded_ = false;
    fade_done_ = crossfade_frames_;
    fade_in_done_ = crossfade_frames_;
    fading_out_ = false;
}

void AbSource::set_upgraded(bool upgraded, bool crossfade) {
    if (upgraded == upgraded_) return;
    upgraded_ = upgraded;
    if (!crossfade) {
        fade_done_ = crossfade_frames_;
    } else {
        fade_done_ = crossfade_frames_ - fade_done_;
    }
}

void AbSource::seek_frame(qint64 frame) {
    frame_ = std::clamp<qint64>(frame, 0, frame_count_);
    fade_done_ = crossfade_frames_;
    fade_in_done_ = 0;
    fading_out_ = false;
}

qint64 AbSource::fade_out() {
    if (!fading_out_) {
        fading_out_ = true;
        fade_out_length_ = std::min(crossfade_frames_, frame_count_ - frame_);
        fade_out_done_ = 0;
    }
    return frame_ + (fade_out_length_ - fade_out_done_);
}

bool AbSource::atEnd() const { return !fading_out_ && frame_ >= frame_count_; }

qint64 AbSource::bytesAvailable() const {
    if (fading_out_) {
        return std::max<qint64>(1, fade_out_length_ - fade_out_done_) * frame_bytes() +
               QIODevice::bytesAvailable();
    }
    return (frame_count_ - frame_) * frame_bytes() + QIODevice::bytesAvailable();
}

qint64 AbSource::readData(char* data, qint64 max_size) {
    if (frame_count_ == 0) return 0;
    if (fading_out_ && fade_out_done_ >= fade_out_length_) {
        // Faded out: silence for as long as the sink asks, until it is stopped.
        const qint64 silent = max_size / frame_bytes() * frame_bytes();
        std::memset(data, 0, size_t(silent));
        return silent;
    }
    qint64 frames = std::min(max_size / frame_bytes(), frame_count_ - frame_);
    if (fading_out_) frames = std::min(frames, fade_out_length_ - fade_out_done_);
    if (frames <= 0) return 0;
    const QByteArray& current = upgraded_ ? upgraded_data_ : original_;
    const QByteArray& previous = upgraded_ ? original_ : upgraded_data_;
    const qint64 fade = crossfade_frames_;
    auto* out = reinterpret_cast<unsigned char*>(data);
    for (qint64 f = 0; f < frames; ++f, ++frame_) {
        const bool crossfading = fade_done_ < fade;
        const bool fading_in = fade_in_done_ < fade;
        if (!crossfading && !fading_in && !fading_out_) {
            std::memcpy(out, current.constData() + frame_ * frame_bytes(), frame_bytes());
            out += frame_bytes();
            continue;
        }
        const double g = crossfading ? _ramp(fade_done_, fade) : 1.0;
        double gain_in = fading_in ? _ramp(fade_in_done_, fade) : 1.0;
        if (fading_out_) gain_in *= 1.0 - _ramp(fade_out_done_, fade_out_length_);
        for (int c = 0; c < channels_; ++c) {
            const qint64 index = frame_ * channels_ + c;
            double value = _sample(current, index);
            if (crossfading) value = value * g + double(_sample(previous, index)) * (1.0 - g);
            value = std::clamp(std::round(value * gain_in), -32768.0, 32767.0);
            const auto sample = static_cast<qint16>(value);
            std::memcpy(out, &sample, 2);
            out += 2;
        }
        if (crossfading) ++fade_done_;
        if (fading_in) ++fade_in_done_;
        if (fading_out_) ++fade_out_done_;
    }
    return frames * frame_bytes();
}

qint64 AbSource::writeData(const char*, qint64) { return -1; }

}  // namespace vornax
