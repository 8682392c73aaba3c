#include "vornax_music/ui/ab_player.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QSignalSpy>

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

// The decode runs on a worker and stops when told to, as every FFmpeg run does.
TEST(LoadExcerpts, ADecodeStopsWhenCancelled) {
    TempDir dir;
    const QString a24 = dir.file(QStringLiteral("a24.wav"));
    make_tone(a24, 1.0, 44100, 2, {QStringLiteral("-c:a"), QStringLiteral("pcm_s24le")});
    test::RealTimeFfmpeg slow;
    try {
        load_excerpts(a24, a24, [] { return true; });
        ADD_FAILURE() << "not cancelled";
    } catch (const Cancelled& error) {
        EXPECT_EQ(error.message(), QStringLiteral("Загрузка A/B-превью отменена."));
    }
    EXPECT_EQ(slow.started().size(), 1);
    EXPECT_EQ(slow.alive(), 0);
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

// Every call crosses to the player's audio thread and back; without an audio output the sink cannot
// start, which play() reports before it returns, and the player stays where it was.
TEST(AbPlayer, LoadsSwitchesAndUnloadsAcrossItsThreadAndReportsAMissingOutput) {
    if (!QCoreApplication::instance()) {
        static int argc = 1;
        static char name[] = "ab_player_test";
        static char* argv[] = {name, nullptr};
        new QCoreApplication(argc, argv);
    }
    if (AbPlayer::available()) GTEST_SKIP() << "this machine has an audio output";
    TempDir dir;
    const QString a = dir.file(QStringLiteral("a.wav"));
    make_tone(a, 1.5, 48000, 2, PCM16);
    AbPlayer player;
    EXPECT_FALSE(player.loaded());
    player.load(load_excerpts(a, a));
    EXPECT_TRUE(player.loaded());
    EXPECT_EQ(player.frame_count(), 72000);
    EXPECT_EQ(player.duration_ms(), 1500);
    EXPECT_EQ(player.position_frame(), 0);

    player.set_side(true);
    EXPECT_TRUE(player.upgraded());
    QSignalSpy failures(&player, &AbPlayer::failed);
    player.play();
    ASSERT_EQ(failures.size(), 1);
    EXPECT_EQ(failures[0][0].toString(), QStringLiteral("устройство вывода звука не открылось"));
    EXPECT_FALSE(player.playing());
    EXPECT_EQ(player.position_frame(), 0);

    // A moment held while not playing is where the next play begins, within the excerpt.
    for (const auto& [ms, frame] : {std::pair{1000, 48000}, std::pair{9000, 72000},
                                    std::pair{-5, 0}, std::pair{250, 12000}}) {
        player.hold_ms(ms);
        EXPECT_EQ(player.position_frame(), frame) << ms << " ms";
    }

    player.unload();
    EXPECT_FALSE(player.loaded());
    EXPECT_FALSE(player.upgraded());
    EXPECT_EQ(player.duration_ms(), 0);
    player.play();
    EXPECT_EQ(failures.size(), 1);
}

}  // namespace
}  // namespace vornax
