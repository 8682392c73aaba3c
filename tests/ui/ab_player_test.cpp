#include "vornax_music/ui/ab_player.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QFile>

#include "support/fixtures.h"
#include "vornax_music/platform/errors.h"

namespace vornax {
namespace {

using test::make_tone;
using test::run_ffmpeg;
using test::TempDir;
using ::testing::StartsWith;

const QStringList PCM16 = {QStringLiteral("-c:a"), QStringLiteral("pcm_s16le")};

// The samples FFmpeg itself decodes from `path`, as raw interleaved 16-bit PCM.
QByteArray raw_samples(const TempDir& dir, const QString& path) {
    const QString raw = dir.file(QStringLiteral("check.raw"));
    run_ffmpeg({QStringLiteral("-i"), path, QStringLiteral("-f"), QStringLiteral("s16le"), raw});
    QFile file(raw);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TEST(LoadExcerpts, PreviewWavFilesAreReadAsTheyAreSampleForSample) {
    TempDir dir;
    const QString a = dir.file(QStringLiteral("original-loudness-matched.wav"));
    const QString b = dir.file(QStringLiteral("krt-loudness-matched.wav"));
    make_tone(a, 1.0, 44100, 2, PCM16, 440.0);
    make_tone(b, 1.0, 44100, 2, PCM16, 660.0);
    const AbExcerpts excerpts = load_excerpts(a, b);
    EXPECT_EQ(excerpts.channels, 2);
    EXPECT_EQ(excerpts.sample_rate, 44100);
    // The data chunk alone: the header and FFmpeg's LIST chunk stay out.
    EXPECT_EQ(excerpts.original, raw_samples(dir, a));
    EXPECT_EQ(excerpts.upgraded, raw_samples(dir, b));
    EXPECT_NE(excerpts.original, excerpts.upgraded);
}

TEST(LoadExcerpts, ExtensibleWavWithManyChannelsIsReadDirectly) {
    TempDir dir;
    const QString a = dir.file(QStringLiteral("a.wav"));
    make_tone(a, 0.5, 48000, 6, PCM16);
    const AbExcerpts excerpts = load_excerpts(a, a);
    EXPECT_EQ(excerpts.channels, 6);
    EXPECT_EQ(excerpts.original.size(), 24000 * 6 * 2);
}

// Sides that do not fit are brought to the A side's layout and to 16 bits by FFmpeg.
TEST(LoadExcerpts, OtherLayoutsAndDepthsAreDecodedToTheOriginalsLayout) {
    TempDir dir;
    const QString a24 = dir.file(QStringLiteral("a24.wav"));
    const QString b_mono = dir.file(QStringLiteral("b.flac"));
    make_tone(a24, 1.0, 44100, 2, {QStringLiteral("-c:a"), QStringLiteral("pcm_s24le")});
    make_tone(b_mono, 1.0, 48000, 1);
    const AbExcerpts excerpts = load_excerpts(a24, b_mono);
    EXPECT_EQ(excerpts.channels, 2);
    EXPECT_EQ(excerpts.sample_rate, 44100);
    EXPECT_EQ(excerpts.original.size(), 44100 * 2 * 2);
    // Resampling may add or drop a few frames at the edges.
    EXPECT_NEAR(double(excerpts.upgraded.size()), 44100.0 * 4, 64 * 4);
}

TEST(LoadExcerpts, MissingOrUnreadableFilesRaiseOneMessage) {
    TempDir dir;
    const QString good = dir.file(QStringLiteral("a.wav"));
    make_tone(good, 0.2, 44100, 2, PCM16);
    const QString text = dir.file(QStringLiteral("text.wav"));
    test::write_bytes(text, "not audio at all");
    for (const auto& [a, b] :
         {std::pair{dir.file(QStringLiteral("gone.wav")), good}, std::pair{good, text}}) {
        try {
            load_excerpts(a, b);
            ADD_FAILURE() << "no error for " << a.toStdString() << " / " << b.toStdString();
        } catch (const ProcessingError& error) {
            EXPECT_THAT(error.message().toStdString(),
                        StartsWith("Не удалось подготовить A/B-превью к прослушиванию. "));
        }
    }
}

}  // namespace
}  // namespace vornax
