#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <numbers>
#include <thread>
#include <vector>

#include "vornax_music/platform/image_vips.h"

// The Lanczos resampler used when libvips' own reduction cannot give the exact size (enlarging,
// or a size its reduction rounds differently), and the few threads it spreads its rows over.

namespace vornax::image_detail {

namespace {

void _parallel_rows(int rows, const std::function<void(int first, int last)>& work) {
    const int threads =
        std::clamp(int(std::thread::hardware_concurrency()), 1, std::clamp(rows / 32, 1, 8));
    if (threads == 1) {
        work(0, rows);
        return;
    }
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        const int first = int(qint64(rows) * t / threads);
        const int last = int(qint64(rows) * (t + 1) / threads);
        pool.emplace_back([&work, first, last] { work(first, last); });
    }
    for (std::thread& thread : pool) thread.join();
}

// Wraps 8-bit pixels allocated with g_malloc; the image frees them.
VImage _memory_image(std::uint8_t* pixels, int width, int height, int bands,
                     VipsInterpretation interpretation) {
    VImage out = VImage::new_from_memory_steal(
        pixels, std::size_t(width) * std::size_t(height) * std::size_t(bands), width, height, bands,
        VIPS_FORMAT_UCHAR);
    // A new image nobody else holds yet: its fields may be set directly, which spares the
    // extra copy a wrapping operation would cost when the pixels are next read.
    out.get_image()->Type = interpretation;
    return out;
}

// Lanczos weights of one output sample, in fixed point with 14 fractional bits summing to exactly
// one, so an even area keeps its exact value.
struct Taps {
    int first = 0;
    std::vector<std::int32_t> weights;
};
constexpr int WEIGHT_BITS = 14;

double _lanczos3(double x) {
    x = std::fabs(x);
    if (x < 1e-12) return 1.0;
    if (x >= 3.0) return 0.0;
    const double px = std::numbers::pi * x;
    return 3.0 * std::sin(px) * std::sin(px / 3.0) / (px * px);
}

std::vector<Taps> _lanczos_taps(int in_size, int out_size) {
    const double scale = double(in_size) / double(out_size);
    const double stretch = std::max(scale, 1.0);  // widen the kernel when shrinking
    const double support = 3.0 * stretch;
    std::vector<Taps> taps(static_cast<std::size_t>(out_size));
    for (int o = 0; o < out_size; ++o) {
        const double centre = (o + 0.5) * scale;
        const int first = std::max(0, int(std::floor(centre - support)));
        const int last = std::min(in_size - 1, int(std::ceil(centre + support)));
        std::vector<double> w;
        double sum = 0.0;
        for (int i = first; i <= last; ++i) {
            w.push_back(_lanczos3((i + 0.5 - centre) / stretch));
            sum += w.back();
        }
        Taps& t = taps[std::size_t(o)];
        t.first = first;
        std::int32_t total = 0;
        std::size_t biggest = 0;
        for (std::size_t k = 0; k < w.size(); ++k) {
            t.weights.push_back(std::int32_t(std::lround(w[k] / sum * (1 << WEIGHT_BITS))));
            total += t.weights.back();
            if (w[k] > w[biggest]) biggest = k;
        }
        t.weights[biggest] += (1 << WEIGHT_BITS) - total;
    }
    return taps;
}

std::uint8_t _clamp8(std::int64_t sum) {
    const std::int64_t value = (sum + (1 << (WEIGHT_BITS - 1))) >> WEIGHT_BITS;
    return std::uint8_t(std::clamp<std::int64_t>(value, 0, 255));
}

}  // namespace

// Separable Lanczos resampling of 8-bit pixels held in memory: rows first, then columns.
VImage _lanczos_resize(const VImage& in, int width, int height) {
    const VImage source = in.copy_memory();
    const int bands = source.bands();
    const int in_w = source.width();
    const int in_h = source.height();
    const auto* src = static_cast<const std::uint8_t*>(vips_image_get_data(source.get_image()));
    if (!src) throw VError("cannot read pixels");
    const std::vector<Taps> across = _lanczos_taps(in_w, width);
    const std::vector<Taps> down = _lanczos_taps(in_h, height);

    std::vector<std::uint8_t> middle(std::size_t(width) * std::size_t(in_h) * std::size_t(bands));
    _parallel_rows(in_h, [&](int first, int last) {
        for (int y = first; y < last; ++y) {
            const std::uint8_t* row = src + std::size_t(y) * in_w * bands;
            std::uint8_t* out = middle.data() + std::size_t(y) * width * bands;
            for (int x = 0; x < width; ++x) {
                const Taps& t = across[std::size_t(x)];
                for (int b = 0; b < bands; ++b) {
                    std::int64_t sum = 0;
                    const std::uint8_t* p = row + std::size_t(t.first) * bands + b;
                    for (std::int32_t w : t.weights) {
                        sum += std::int64_t(w) * *p;
                        p += bands;
                    }
                    out[std::size_t(x) * bands + b] = _clamp8(sum);
                }
            }
        }
    });

    const std::size_t out_line = std::size_t(width) * bands;
    auto* result = static_cast<std::uint8_t*>(g_malloc(out_line * std::size_t(height)));
    _parallel_rows(height, [&](int first, int last) {
        std::vector<std::int64_t> sums(out_line);
        for (int y = first; y < last; ++y) {
            const Taps& t = down[std::size_t(y)];
            std::fill(sums.begin(), sums.end(), 0);
            for (std::size_t k = 0; k < t.weights.size(); ++k) {
                const std::uint8_t* line = middle.data() + (std::size_t(t.first) + k) * out_line;
                const std::int64_t w = t.weights[k];
                for (std::size_t i = 0; i < out_line; ++i) sums[i] += w * line[i];
            }
            std::uint8_t* out = result + std::size_t(y) * out_line;
            for (std::size_t i = 0; i < out_line; ++i) out[i] = _clamp8(sums[i]);
        }
    });
    return _memory_image(result, width, height, bands, in.interpretation());
}

}  // namespace vornax::image_detail
