#include "vornax_music/ui/ab_source.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <cstring>
#include <vector>

namespace vornax {
namespace {

constexpr int RATE = 8000;  // crossfade of 5 ms = 40 frames
constexpr int CHANNELS = 2;
constexpr qint64 FADE = 40;

// Each side encodes its frame and channel: A holds f * 2 + c, B the negative of that, so every
// sample read tells which side and which frame it came from.
QByteArray side(qint64 frames, int sign) {
    QByteArray out(frames * CHANNELS * 2, Qt::Uninitialized);
    for (qint64 i = 0; i < frames * CHANNELS; ++i) {
        const qint16 value = static_cast<qint16>(sign * (i % 16000));
        std::memcpy(out.data() + i * 2, &value, 2);
    }
    return out;
}

QByteArray constant_side(qint64 frames, qint16 value) {
    QByteArray out(frames * CHANNELS * 2, Qt::Uninitialized);
    for (qint64 i = 0; i < frames * CHANNELS; ++i) std::memcpy(out.data() + i * 2, &value, 2);
    return out;
}

// Reads `frames` frames and returns the first channel of each.
std::vector<int> read_frames(AbSource& source, qint64 frames) {
    const QByteArray bytes = source.read(frames * CHANNELS * 2);
    std::vector<int> out;
    for (qsizetype at = 0; at + CHANNELS * 2 <= bytes.size(); at += CHANNELS * 2) {
        qint16 value;
        std::memcpy(&value, bytes.constData() + at, 2);
        out.push_back(value);
    }
    return out;
}

int a_at(qint64 frame) { return int((frame * 2) % 16000); }
int b_at(qint64 frame) { return -a_at(frame); }

class AbSourceTest : public ::testing::Test {
  protected:
    void SetUp() override { source.set_sides(side(4000, 1), side(4000, -1), CHANNELS, RATE); }
    AbSource source;
};

TEST_F(AbSourceTest, StartsOnTheOriginalWithAFadeInThenReadsItSampleForSample) {
    EXPECT_EQ(source.crossfade_frames(), FADE);
    EXPECT_EQ(source.frame_count(), 4000);
    const std::vector<int> head = read_frames(source, 200);
    // The ramp starts near silence and rises to the signal within the crossfade length.
    EXPECT_LT(std::abs(head[20]), a_at(20));
    for (qint64 f = FADE; f < 200; ++f) ASSERT_EQ(head[f], a_at(f)) << "frame " << f;
    EXPECT_EQ(source.frame(), 200);
}

TEST_F(AbSourceTest, SwitchAtFrameNContinuesTheOtherSideAtFrameNAfterACrossfade) {
    const qint64 n = 1234;
    read_frames(source, n);
    source.set_upgraded(true);
    EXPECT_TRUE(source.upgraded());
    EXPECT_EQ(source.frame(), n);
    const std::vector<int> after = read_frames(source, 200);
    for (qint64 k = 0; k < FADE; ++k) {
        const double g = (k + 0.5) / FADE;
        const double expected = a_at(n + k) * (1.0 - g) + b_at(n + k) * g;
        ASSERT_NEAR(after[k], expected, 1.0) << "crossfade frame " << k;
    }
    for (qint64 k = FADE; k < 200; ++k) ASSERT_EQ(after[k], b_at(n + k)) << "frame " << n + k;

    // And back again: A at the frame reached, never from its start.
    source.set_upgraded(false);
    const std::vector<int> back = read_frames(source, 100);
    for (qint64 k = FADE; k < 100; ++k) ASSERT_EQ(back[k], a_at(n + 200 + k));
}

TEST_F(AbSourceTest, SwitchWithoutCrossfadeReadsTheOtherSideFromTheNextFrame) {
    read_frames(source, 500);
    source.set_upgraded(true, false);
    const std::vector<int> after = read_frames(source, 10);
    for (qint64 k = 0; k < 10; ++k) EXPECT_EQ(after[k], b_at(500 + k));
}

TEST(AbSource, SwitchBackHalfWayTurnsTheCrossfadeAroundWithoutAJump) {
    AbSource source;
    source.set_sides(constant_side(2000, 10000), constant_side(2000, -10000), CHANNELS, RATE);
    read_frames(source, 100);
    source.set_upgraded(true);
    std::vector<int> out = read_frames(source, FADE / 2);
    source.set_upgraded(false);
    const std::vector<int> back = read_frames(source, FADE);
    out.insert(out.end(), back.begin(), back.end());
    // One ramp step is 20000 / 40 = 500; a turn-around must not jump further than that.
    for (size_t i = 1; i < out.size(); ++i) ASSERT_LE(std::abs(out[i] - out[i - 1]), 501) << i;
    EXPECT_NEAR(out[FADE / 2 - 1], 0, 600);
    // The way back is as long as the way out was.
    EXPECT_EQ(out[FADE / 2 + FADE / 2], 10000);
    EXPECT_LT(out[FADE / 2 + FADE / 2 - 1], 10000);
}

TEST_F(AbSourceTest, EndOfDataReturnsTheLastWholeFramesThenNothing) {
    source.seek_frame(3990);
    // An odd request gets whole frames only.
    EXPECT_EQ(source.read(4 * 3 + 3).size(), 4 * 3);
    EXPECT_FALSE(source.atEnd());
    EXPECT_EQ(source.bytesAvailable(), 7 * 4);
    EXPECT_EQ(read_frames(source, 100).size(), 7u);
    EXPECT_TRUE(source.atEnd());
    EXPECT_EQ(source.bytesAvailable(), 0);
    EXPECT_EQ(source.read(400).size(), 0);
    EXPECT_EQ(source.frame(), 4000);
}

TEST(AbSource, TheShorterSideBoundsPlayback) {
    AbSource source;
    source.set_sides(side(1000, 1), side(990, -1), CHANNELS, RATE);
    EXPECT_EQ(source.frame_count(), 990);
    source.seek_frame(5000);
    EXPECT_EQ(source.frame(), 990);
    EXPECT_TRUE(source.atEnd());
}

TEST_F(AbSourceTest, HeldAndRewoundPositions) {
    read_frames(source, 777);
    // Paused: nothing reads, the frame stays where it was.
    EXPECT_EQ(source.frame(), 777);
    source.set_upgraded(true, false);
    EXPECT_EQ(source.frame(), 777);

    // A restart at a held frame ramps in from silence and then reads that side at that frame.
    source.seek_frame(777);
    std::vector<int> resumed = read_frames(source, FADE + 5);
    EXPECT_LT(std::abs(resumed[0]), std::abs(b_at(777)) / 10);
    EXPECT_EQ(resumed[FADE + 1], b_at(777 + FADE + 1));

    // Stop: back to the start, on the side chosen.
    source.seek_frame(0);
    EXPECT_EQ(source.frame(), 0);
    resumed = read_frames(source, FADE + 5);
    EXPECT_EQ(resumed[FADE + 2], b_at(FADE + 2));
}

// A pause fades out over the crossfade length from the next frame read, then reads silence
// without moving on; the frame it returns is where a resume begins, so nothing is repeated or
// skipped. Near the end the fade is shorter.
TEST(AbSource, FadeOutRampsToSilenceAndHoldsTheFrameAfterIt) {
    AbSource source;
    source.set_sides(constant_side(1000, 10000), constant_side(1000, 10000), CHANNELS, RATE);
    read_frames(source, 100);
    EXPECT_EQ(source.fade_out(), 100 + FADE);
    EXPECT_EQ(source.fade_out(), 100 + FADE);  // asked again: the same fade
    const std::vector<int> fade = read_frames(source, 200);
    ASSERT_EQ(fade.size(), size_t(FADE));  // a read stops at the fade's end
    EXPECT_GT(fade.front(), 9500);
    for (size_t i = 1; i < fade.size(); ++i) EXPECT_LT(fade[i], fade[i - 1]);
    EXPECT_LT(fade.back(), 10000 / FADE + 1);
    EXPECT_EQ(source.frame(), 100 + FADE);
    EXPECT_FALSE(source.atEnd());
    const std::vector<int> silence = read_frames(source, 500);
    EXPECT_EQ(silence, std::vector<int>(500, 0));
    EXPECT_EQ(source.frame(), 100 + FADE);

    // The resume: a ramp in from the held frame, then the signal.
    source.seek_frame(100 + FADE);
    const std::vector<int> resumed = read_frames(source, 2 * FADE);
    EXPECT_LT(resumed.front(), 500);
    EXPECT_EQ(resumed.back(), 10000);

    source.seek_frame(990);
    EXPECT_EQ(source.fade_out(), 1000);
    EXPECT_EQ(read_frames(source, 100).size(), size_t(10));
}

TEST(AbSource, EmptyUntilSidesAreSet) {
    AbSource source;
    EXPECT_EQ(source.frame_count(), 0);
    source.set_sides(side(100, 1), side(100, -1), CHANNELS, RATE);
    source.clear();
    EXPECT_EQ(source.frame_count(), 0);
    EXPECT_TRUE(source.atEnd());
    EXPECT_EQ(source.read(64).size(), 0);
}

}  // namespace
}  // namespace vornax
