#include "vornax_music/services/sample_meter.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>

// GCC and Clang on x86-64: the vector instructions are written out, the AVX2 ones chosen at run
// time.
#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#define VORNAX_X86_GCC 1
#else
#define VORNAX_X86_GCC 0
#endif

namespace vornax {

// The samples are taken from the stream's bytes as they are.
static_assert(std::endian::native == std::endian::little);

namespace {

constexpr int PHASES = 4;
constexpr int TAPS = 32;
constexpr int CENTER = (TAPS - 1) / 2;  // 15: the taps reach 15 samples back
constexpr int AHEAD = TAPS - 1 - CENTER;  // and 16 ahead
constexpr double KAISER_BETA = 9.0;
// Interpolated outputs are worked out this many input positions at a time.
constexpr int BLOCK = 256;

// The zeroth modified Bessel function of the first kind, summed to convergence in the same
// order as the resampler does.
double _bessel_i0(double x) {
    x = x * x / 4;
    double t = x;
    double v = 1 + x;
    double last = 0;
    for (int i = 1; v != last; i += 2) {
        t *= x / (double(i + 1) * (i + 1));
        v += t;
        last = v;
        t *= x / (double(i + 2) * (i + 2));
        v += t;
    }
    return v;
}

// Phases 1–3 in single precision, for the screening below.
using FloatTaps = std::array<std::array<float, TAPS>, PHASES - 1>;

struct Filter {
    // taps[p][i] weighs the sample i − 15 positions from the output's base position for the
    // output p quarters of a sample after it. Phase 0 is the sample itself.
    std::array<std::array<double, TAPS>, PHASES> taps{};
    double largest_gain = 0.0;  // the largest sum of absolute taps of phases 1–3
    FloatTaps single{};
};

// A windowed sinc at the input's own band edge (raising the rate filters nothing away), each
// phase scaled by the sum of phase 0's taps so a constant signal stays constant; the phases past
// the middle are the earlier ones reversed.
Filter _make_filter() {
    Filter f;
    double norm = 0.0;
    const int computed = PHASES / 2 + 1;
    for (int ph = 0; ph < computed; ++ph) {
        double s = std::sin(M_PI * ph / PHASES) * ((CENTER & 1) ? 1 : -1);
        std::array<double, TAPS> tab{};
        for (int i = 0; i < TAPS; ++i) {
            const double x = M_PI * (double(i - CENTER) - double(ph) / PHASES);
            double y = x == 0 ? 1.0 : s / x;
            const double w = 2.0 * x / (TAPS * M_PI);
            y *= _bessel_i0(KAISER_BETA * std::sqrt(std::max(1 - w * w, 0.0)));
            tab[std::size_t(i)] = y;
            s = -s;
            if (ph == 0) norm += y;
        }
        for (int i = 0; i < TAPS; ++i) {
            f.taps[std::size_t(ph)][std::size_t(i)] = tab[std::size_t(i)] / norm;
        }
    }
    for (int ph = computed; ph < PHASES; ++ph) {
        for (int i = 0; i < TAPS; ++i) {
            f.taps[std::size_t(ph)][std::size_t(i)] =
                f.taps[std::size_t(PHASES - ph)][std::size_t(TAPS - 1 - i)];
        }
    }
    for (int ph = 1; ph < PHASES; ++ph) {
        for (int i = 0; i < TAPS; ++i) {
            f.single[std::size_t(ph - 1)][std::size_t(i)] =
                float(f.taps[std::size_t(ph)][std::size_t(i)]);
        }
        double gain = 0.0;
        for (const double tap : f.taps[std::size_t(ph)]) gain += std::fabs(tap);
        f.largest_gain = std::max(f.largest_gain, gain);
    }
    return f;
}

const Filter& _filter() {
    static const Filter filter = _make_filter();
    return filter;
}

// The largest absolute value of phases 1–3 for `n` consecutive output positions, `x` holding the
// signal from 15 positions before the first of them: exactly, in double precision.
double _interpolated_max(const float* x, int n, const Filter& f) {
    double best = 0.0;
    for (int ph = 1; ph < PHASES; ++ph) {
        const auto& taps = f.taps[std::size_t(ph)];
        for (int k = 0; k < n; ++k) {
            double y = 0.0;
            for (int i = 0; i < TAPS; ++i) y += taps[std::size_t(i)] * double(x[k + i]);
            best = std::max(best, std::fabs(y));
        }
    }
    return best;
}

// The same in single precision, for BLOCK positions: an estimate within SCREEN_ERROR × the
// window's largest sample of the exact value (32 products of taps summing to at most 3 in
// absolute value, each rounded to 2^-24), which is all a block needs to be passed over.
constexpr double SCREEN_ERROR = 1e-5;

double _screened_max_plain(const float* x, const FloatTaps& taps) {
    float best = 0.0f;
    for (int ph = 0; ph < PHASES - 1; ++ph) {
        float y[BLOCK] = {};
        for (int i = 0; i < TAPS; ++i) {
            const float tap = taps[std::size_t(ph)][std::size_t(i)];
            const float* from = x + i;
            for (int k = 0; k < BLOCK; ++k) y[k] += tap * from[k];
        }
        for (int k = 0; k < BLOCK; ++k) best = std::max(best, std::fabs(y[k]));
    }
    return best;
}

#if VORNAX_X86_GCC
__attribute__((target("avx2,fma"))) double _screened_max_avx2(const float* x,
                                                                const FloatTaps& taps) {
    const __m256 sign = _mm256_set1_ps(-0.0f);
    __m256 best = _mm256_setzero_ps();
    for (int ph = 0; ph < PHASES - 1; ++ph) {
        const auto& t = taps[std::size_t(ph)];
        for (int k = 0; k < BLOCK; k += 32) {
            __m256 a0 = _mm256_setzero_ps(), a1 = _mm256_setzero_ps();
            __m256 a2 = _mm256_setzero_ps(), a3 = _mm256_setzero_ps();
            for (int i = 0; i < TAPS; ++i) {
                const __m256 tap = _mm256_set1_ps(t[std::size_t(i)]);
                const float* from = x + k + i;
                a0 = _mm256_fmadd_ps(tap, _mm256_loadu_ps(from), a0);
                a1 = _mm256_fmadd_ps(tap, _mm256_loadu_ps(from + 8), a1);
                a2 = _mm256_fmadd_ps(tap, _mm256_loadu_ps(from + 16), a2);
                a3 = _mm256_fmadd_ps(tap, _mm256_loadu_ps(from + 24), a3);
            }
            best = _mm256_max_ps(best, _mm256_andnot_ps(sign, a0));
            best = _mm256_max_ps(best, _mm256_andnot_ps(sign, a1));
            best = _mm256_max_ps(best, _mm256_andnot_ps(sign, a2));
            best = _mm256_max_ps(best, _mm256_andnot_ps(sign, a3));
        }
    }
    alignas(32) float lanes[8];
    _mm256_store_ps(lanes, best);
    return *std::max_element(lanes, lanes + 8);
}
#endif

double _screened_max(const float* x, const FloatTaps& taps) {
#if VORNAX_X86_GCC
    static const bool avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    if (avx2) return _screened_max_avx2(x, taps);
#endif
    return _screened_max_plain(x, taps);
}

// The largest absolute value of `n` floats.
float _largest_magnitude(const float* x, int n) {
    float best = 0.0f;
    int k = 0;
#if VORNAX_X86_GCC
    const __m128 sign = _mm_set1_ps(-0.0f);
    __m128 lanes = _mm_setzero_ps();
    for (; k + 4 <= n; k += 4) lanes = _mm_max_ps(lanes, _mm_andnot_ps(sign, _mm_loadu_ps(x + k)));
    alignas(16) float four[4];
    _mm_store_ps(four, lanes);
    best = std::max(std::max(four[0], four[1]), std::max(four[2], four[3]));
#endif
    for (; k < n; ++k) best = std::max(best, std::fabs(x[k]));
    return best;
}

std::uint32_t _u32(const char* p) {
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    return std::uint32_t(u[0]) | std::uint32_t(u[1]) << 8 | std::uint32_t(u[2]) << 16 |
           std::uint32_t(u[3]) << 24;
}

int _u16(const char* p) {
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    return int(u[0]) | int(u[1]) << 8;
}

}  // namespace

TruePeakMeter::TruePeakMeter(int channels)
    : channels_(std::max(1, channels)), history_(std::size_t(std::max(1, channels))) {}

void TruePeakMeter::add(const std::int16_t* interleaved, std::size_t frames) {
    for (int c = 0; c < channels_; ++c) {
        std::vector<float>& h = history_[std::size_t(c)];
        const std::size_t old = h.size();
        h.resize(old + frames);
        for (std::size_t k = 0; k < frames; ++k) {
            h[old + k] = float(interleaved[k * std::size_t(channels_) + std::size_t(c)]) *
                         (1.0f / 32768.0f);
        }
    }
    frames_ += std::int64_t(frames);
    // The interpolation starts once the signal can be mirrored about its first sample.
    if (!started_) {
        if (frames_ < CENTER + 1) return;
        for (std::vector<float>& h : history_) {
            std::vector<float> mirrored(static_cast<std::size_t>(CENTER));
            for (int k = 0; k < CENTER; ++k) mirrored[std::size_t(k)] = h[std::size_t(CENTER - k)];
            h.insert(h.begin(), mirrored.begin(), mirrored.end());
        }
        base_ = -CENTER;
        started_ = true;
    }
    // An output needs the 16 samples after it; whole blocks are taken as they fill, the rest
    // when the peak is asked for.
    const std::int64_t ready = frames_ - AHEAD;
    _advance(next_output_ + (ready - next_output_) / BLOCK * BLOCK);
}

double TruePeakMeter::peak() {
    if (started_) _advance(frames_ - AHEAD);
    return peak_;
}

void TruePeakMeter::_advance(std::int64_t end) {
    if (end <= next_output_) return;
    for (int c = 0; c < channels_; ++c) _process(c, next_output_, end);
    next_output_ = end;
    const std::int64_t keep_from = next_output_ - CENTER;
    for (std::vector<float>& h : history_) {
        h.erase(h.begin(), h.begin() + std::ptrdiff_t(keep_from - base_));
    }
    base_ = keep_from;
}

void TruePeakMeter::_process(int channel, std::int64_t first, std::int64_t end) {
    const Filter& f = _filter();
    const float* signal = history_[std::size_t(channel)].data();
    for (std::int64_t b0 = first; b0 < end; b0 += BLOCK) {
        const int n = int(std::min<std::int64_t>(BLOCK, end - b0));
        const float* x = signal + (b0 - CENTER - base_);
        // Phase 0 is the sample itself.
        const float own = _largest_magnitude(x + CENTER, n);
        peak_ = std::max(peak_, double(own));
        const float reach = std::max({own, _largest_magnitude(x, CENTER),
                                      _largest_magnitude(x + CENTER + n, AHEAD)});
        // No output of the block can exceed its window's largest sample times the filter's gain.
        if (double(reach) * f.largest_gain <= peak_) continue;
        // A block whose estimate stays clearly below the peak cannot hold a new one; the others
        // are worked out exactly.
        if (n == BLOCK &&
            _screened_max(x, f.single) < peak_ - SCREEN_ERROR * std::max(peak_, double(reach))) {
            continue;
        }
        peak_ = std::max(peak_, _interpolated_max(x, n, f));
    }
}

void ClippedRunCounter::add(const std::int16_t* interleaved, std::size_t frames) {
    const std::size_t channels = run_.size();
    for (std::size_t k = 0; k < frames; ++k) {
        for (std::size_t c = 0; c < channels; ++c) {
            const int v = interleaved[k * channels + c];
            int& run = run_[c];
            if (v >= LEVEL || v <= -LEVEL) {
                if (++run == RUN_LENGTH) ++runs_;
            } else {
                run = 0;
            }
        }
    }
}

void WavStreamMeter::feed(const QByteArray& bytes) {
    if (failed_) return;
    pending_ += bytes;
    while (!in_data_) {
        if (!form_read_) {
            if (pending_.size() < 12) return;
            if (!pending_.startsWith("RIFF") || pending_.mid(8, 4) != "WAVE") {
                failed_ = true;
                pending_.clear();
                return;
            }
            pending_.remove(0, 12);
            form_read_ = true;
        }
        if (pending_.size() < 8) return;
        const QByteArray id = pending_.left(4);
        const std::uint32_t size = _u32(pending_.constData() + 4);
        if (id == "data") {
            pending_.remove(0, 8);
            in_data_ = true;
            if (!meter_) {
                failed_ = true;
                pending_.clear();
                return;
            }
            break;
        }
        const qsizetype whole = 8 + qsizetype(size) + (size & 1);
        if (pending_.size() < whole) return;
        if (id == "fmt " && size >= 16) {
            const char* p = pending_.constData() + 8;
            const int channels = _u16(p + 2);
            const int bits = _u16(p + 14);
            rate_ = int(_u32(p + 4));
            channels_ = channels;
            if (channels > 0 && bits == 16) {
                meter_.emplace(channels);
                counter_.emplace(channels);
            }
        }
        pending_.remove(0, whole);
    }
    _samples();
}

void WavStreamMeter::_samples() {
    const int channels = *channels_;
    const qsizetype frame_bytes = 2 * qsizetype(channels);
    const qsizetype frames = pending_.size() / frame_bytes;
    if (frames == 0) return;
    const std::size_t count = std::size_t(frames) * std::size_t(channels);
    // One buffer for the whole stream: a pipe hands over tens of thousands of pieces.
    if (samples_.size() < count) samples_.resize(count);
    std::memcpy(samples_.data(), pending_.constData(), count * 2);
    meter_->add(samples_.data(), std::size_t(frames));
    counter_->add(samples_.data(), std::size_t(frames));
    frames_ += frames;
    pending_.remove(0, frames * frame_bytes);
}

}  // namespace vornax
