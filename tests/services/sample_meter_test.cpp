// The facts read from the check's streamed samples: the true peak must be FFmpeg's own figure to
// its last printed digit, and only real clipping may count as clipped runs.

#include "vornax_music/services/sample_meter.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <cmath>
#include <cstdint>
#include <vector>

#include "support/fixtures.h"
#include "vornax_music/platform/ffmpeg_locator.h"
#include "vornax_music/platform/tool_run.h"

namespace vornax {
namespace {

using test::TempDir;

// ebur128's largest true peak of the file, linear, as its frame metadata prints it (three
// decimals), measured on the same 16-bit samples.
double ffmpeg_true_peak(const QString& path) {
    const ToolResult run = run_tool(
        find_ffmpeg(),
        {"-nostdin", "-hide_banner", "-loglevel", "error", "-i", path, "-af",
         "aformat=sample_fmts=s16,ebur128=peak=true:metadata=1,"
         "ametadata=print:key=lavfi.r128.true_peak:file=-",
         "-f", "null", "-"},
        120, QStringLiteral("ebur128"));
    double best = 0.0;
    static const QRegularExpression line(QStringLiteral("lavfi\\.r128\\.true_peak=([0-9.]+)"));
    for (auto it = line.globalMatch(run.std_out); it.hasNext();) {
        best = std::max(best, it.next().captured(1).toDouble());
    }
    return best;
}

// The stream fed in pieces of `piece` bytes, so headers and frames are split anywhere.
WavStreamMeter measured(const QByteArray& bytes, qsizetype piece) {
    WavStreamMeter meter;
    for (qsizetype at = 0; at < bytes.size(); at += piece) meter.feed(bytes.mid(at, piece));
    return meter;
}

TEST(TruePeakMeter, GivesEbur128sFigureForTheSameSamples) {
    TempDir dir;
    struct Case {
        const char* name;
        const char* source;  // an FFmpeg lavfi source at 48 kHz
        int channels;
    };
    // 0.8 s = 38400 frames, eight of the 100 ms frames ebur128 works in, so its frame metadata
    // covers the whole signal; the edge cases put their loudest samples where the interpolation
    // starts from the mirrored signal, or in the last 16 samples, which FFmpeg never
    // interpolates, or up to the last position it does (frame 38383).
    const Case cases[] = {
        {"overs between samples: a quarter-rate sine at 45°",
         "aevalsrc=0.9*sin(2*PI*12000*t+PI/4):s=48000:d=0.8", 1},
        {"stereo pink noise", "anoisesrc=c=pink:a=0.4:seed=3:r=48000:d=0.8", 1},
        {"square wave", "aevalsrc=0.7*sgn(sin(2*PI*1000*t)):s=48000:d=0.8", 1},
        {"loudest at the start",
         "aevalsrc=if(lt(n\\,3)\\,0.99*(-1)^n\\,0.01*sin(n)):s=48000:d=0.8", 1},
        {"loudest in the last 16 samples",
         "aevalsrc=if(gt(n\\,38385)\\,0.99*(-1)^n\\,0.01*sin(n)):s=48000:d=0.8", 1},
        {"loudest at the last interpolated position",
         "aevalsrc=if(between(n\\,38380\\,38383)\\,0.99*(-1)^n\\,0.01*sin(n)):s=48000:d=0.8",
         1},
        {"six channels, the fifth loudest",
         "aevalsrc=0.1*sin(500*t)|0.2*sin(700*t)|0.1*sin(900*t)|0.05*sin(1100*t)|"
         "0.8*sin(2*PI*11000*t+1)|0.3*sin(1300*t):s=48000:d=0.8",
         6},
    };
    for (const Case& c : cases) {
        const QString path = dir.file(QStringLiteral("case.wav"));
        QStringList arguments{"-f", "lavfi", "-i", QString::fromLatin1(c.source)};
        if (QString::fromLatin1(c.source).startsWith(QLatin1String("anoisesrc"))) {
            arguments += {"-ac", "2"};
        }
        arguments += {"-c:a", "pcm_s16le", path};
        test::run_ffmpeg(arguments);
        const double expected = ffmpeg_true_peak(path);
        ASSERT_GT(expected, 0.0) << c.name;
        const QByteArray bytes = test::read_all(path);
        for (const qsizetype piece : {qsizetype(777), bytes.size()}) {
            WavStreamMeter meter = measured(bytes, piece);
            ASSERT_TRUE(meter.usable()) << c.name;
            EXPECT_EQ(meter.sample_rate(), 48000) << c.name;
            EXPECT_EQ(meter.frames(), 38400) << c.name;
            EXPECT_NEAR(meter.true_peak(), expected, 0.0006) << c.name << ", pieces of " << piece;
        }
    }
}

TEST(TruePeakMeter, FewerThanSeventeenFramesHaveNoPeakAsInFfmpeg) {
    TruePeakMeter meter(1);
    const std::vector<std::int16_t> loud(16, 30000);
    meter.add(loud.data(), loud.size());
    EXPECT_EQ(meter.peak(), 0.0);
    meter.add(loud.data(), 1);
    EXPECT_NEAR(meter.peak(), 30000 / 32768.0, 1e-12);
}

TEST(ClippedRunCounter, CountsRunsOfThreeAtFullScalePerChannel) {
    struct Case {
        const char* name;
        int channels;
        std::vector<std::int16_t> samples;
        std::int64_t runs;
    };
    const std::int16_t top = 32767;
    const std::int16_t bottom = -32768;
    const Case cases[] = {
        {"two in a row are not a run", 1, {0, top, top, 0, top, top}, 0},
        {"three in a row are one", 1, {0, top, top, top, 0}, 1},
        {"a long flat top is one run", 1, {top, top, top, top, top, top, top, 0}, 1},
        {"the negative rail counts", 1, {bottom, bottom, bottom, 0, -32765, -32766, -32767}, 2},
        {"99.99 % of full scale is the edge", 1, {32765, 32765, 32765, 0, 32764, 32764, 32764}, 1},
        {"a limiter just below full scale makes none", 1, {32655, 32655, 32655, 32655}, 0},
        {"channels are not mixed", 2, {top, 0, 0, top, top, 0, 0, top}, 0},
        {"each channel's run counts", 2, {top, top, top, top, top, top}, 2},
    };
    for (const Case& c : cases) {
        ClippedRunCounter counter(c.channels);
        counter.add(c.samples.data(), c.samples.size() / std::size_t(c.channels));
        EXPECT_EQ(counter.runs(), c.runs) << c.name;
    }
    // A run split between two pieces of the stream is still one run.
    ClippedRunCounter split(1);
    const std::vector<std::int16_t> half{0, top, top};
    split.add(half.data(), half.size());
    split.add(half.data() + 1, 2);
    EXPECT_EQ(split.runs(), 1);
}

TEST(WavStreamMeter, ReadsTheStreamWritersHeaderAndRefusesOtherSampleFormats) {
    // Written to a pipe, as the check has it: no sizes in the header, a LIST chunk before the
    // data.
    QByteArray piped;
    run_tool_reading_bytes(
        find_ffmpeg(),
        {"-nostdin", "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
         "sine=r=44100:d=0.5", "-ac", "3", "-c:a", "pcm_s16le", "-f", "wav", "pipe:1"},
        [&](const QByteArray& chunk) { piped += chunk; });
    ASSERT_TRUE(piped.contains("LIST"));
    WavStreamMeter meter = measured(piped, 5);
    ASSERT_TRUE(meter.usable());
    EXPECT_EQ(meter.sample_rate(), 44100);
    EXPECT_EQ(meter.channels(), 3);
    EXPECT_EQ(meter.frames(), 22050);

    QByteArray wide;
    run_tool_reading_bytes(
        find_ffmpeg(),
        {"-nostdin", "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
         "sine=r=48000:d=0.5", "-c:a", "pcm_s24le", "-f", "wav", "pipe:1"},
        [&](const QByteArray& chunk) { wide += chunk; });
    const WavStreamMeter refused = measured(wide, 1000);
    EXPECT_FALSE(refused.usable());
    EXPECT_EQ(refused.frames(), 0);
    EXPECT_FALSE(measured(QByteArray("not a wave stream at all"), 4).usable());
}

}  // namespace
}  // namespace vornax
