// The A/B player against a real sound server: a private PulseAudio whose only output is a null
// sink, whose monitor is recorded, so every play is checked by what the server actually played.
// Skipped where the server program is missing (scripts/install-deps installs it).

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>

#include "support/fixtures.h"
#include "vornax_music/ui/ab_player.h"

namespace vornax {
namespace {

using test::make_tone;
using test::TempDir;

constexpr int RATE = 48000;
constexpr int BLOCK = RATE / 100;  // 10 ms of frames
constexpr double SILENCE = 32768.0 * 0.00316;  // -50 dBFS

// A private sound server with one null sink, and a recorder of its monitor. Our process talks to
// it through PULSE_SERVER, set before Qt's audio backend first connects.
class SoundServer {
  public:
    bool start() {
        const QString program = QStandardPaths::findExecutable(QStringLiteral("pulseaudio"));
        if (program.isEmpty() || QStandardPaths::findExecutable(QStringLiteral("parec")).isEmpty())
            return false;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime_.path());
        env.insert(QStringLiteral("PULSE_RUNTIME_PATH"), runtime_.file(QStringLiteral("pulse")));
        env.insert(QStringLiteral("HOME"), runtime_.path());
        const QString socket = runtime_.file(QStringLiteral("native"));
        server_.setProcessEnvironment(env);
        // The server's complaints about shared memory between processes are no concern here.
        server_.setStandardErrorFile(QProcess::nullDevice());
        server_.start(program,
                      {QStringLiteral("-n"), QStringLiteral("--daemonize=no"),
                       QStringLiteral("--exit-idle-time=-1"), QStringLiteral("--log-target=stderr"),
                       QStringLiteral("--log-level=error"), QStringLiteral("-L"),
                       QStringLiteral("module-null-sink sink_name=krt_test rate=48000 channels=2"),
                       QStringLiteral("-L"),
                       QStringLiteral("module-native-protocol-unix socket=%1 auth-anonymous=1")
                           .arg(socket)});
        if (!server_.waitForStarted(5000)) return false;
        qputenv("PULSE_SERVER", QByteArrayLiteral("unix:") + QFile::encodeName(socket));
        qputenv("PULSE_RUNTIME_PATH", QFile::encodeName(runtime_.file(QStringLiteral("pulse"))));
        for (int i = 0; i < 100; ++i) {
            QProcess info;
            info.start(QStringLiteral("pactl"), {QStringLiteral("set-default-sink"),
                                                 QStringLiteral("krt_test")});
            if (info.waitForFinished(2000) && info.exitCode() == 0) {
                recorder_.start(QStringLiteral("parec"),
                                {QStringLiteral("-d"), QStringLiteral("krt_test.monitor"),
                                 QStringLiteral("--format=s16le"), QStringLiteral("--rate=48000"),
                                 QStringLiteral("--channels=2"), QStringLiteral("--latency-msec=5"),
                                 QStringLiteral("--raw")});
                if (!recorder_.waitForStarted(5000)) return false;
                // The recorder takes a while to connect; the monitor delivers silence from then on.
                for (int wait = 0; wait < 100 && recorded_frames() == 0; ++wait) QTest::qWait(50);
                return recorded_frames() > 0;
            }
            QTest::qWait(50);
        }
        return false;
    }

    ~SoundServer() {
        recorder_.kill();
        recorder_.waitForFinished(2000);
        server_.terminate();
        if (!server_.waitForFinished(3000)) server_.kill();
        server_.waitForFinished(2000);
    }

    // Everything recorded so far, as frames of the left channel.
    qint64 recorded_frames() {
        recording_ += recorder_.readAllStandardOutput();
        return recording_.size() / 4;
    }

    // Milliseconds of sound (10 ms blocks of the left channel above -50 dBFS RMS) recorded
    // between two frame counts.
    int sound_ms(qint64 from, qint64 to) {
        recorded_frames();
        int blocks = 0;
        for (qint64 at = from; at + BLOCK <= to; at += BLOCK) {
            double sum = 0.0;
            for (qint64 i = at; i < at + BLOCK; ++i) {
                qint16 v;
                std::memcpy(&v, recording_.constData() + i * 4, 2);
                sum += double(v) * v;
            }
            if (std::sqrt(sum / BLOCK) > SILENCE) ++blocks;
        }
        return blocks * 10;
    }

    // The end of the last sound recorded between two frame counts (its last sample above
    // -50 dBFS: the server may leave a stray sample or two far below that when a stream goes),
    // compared with the sound just before it: the peak of its last millisecond over the RMS of
    // 20 ms ending 10 ms earlier (before any fade-out). A cut gives about 1.4 (a sine's crest),
    // a fade well under 0.5.
    double end_over_body(qint64 from, qint64 to) {
        recorded_frames();
        const auto left = [&](qint64 frame) {
            qint16 v;
            std::memcpy(&v, recording_.constData() + frame * 4, 2);
            return double(v);
        };
        qint64 last = to - 1;
        while (last > from && std::abs(left(last)) < SILENCE) --last;
        const qint64 ms = RATE / 1000;
        if (last - from < 40 * ms) return -1.0;
        double peak = 0.0;
        for (qint64 i = last - ms; i <= last; ++i) peak = std::max(peak, std::abs(left(i)));
        double sum = 0.0;
        for (qint64 i = last - 30 * ms; i < last - 10 * ms; ++i) sum += left(i) * left(i);
        return peak / std::sqrt(sum / (20 * ms));
    }

  private:
    TempDir runtime_;
    QProcess server_;
    QProcess recorder_;
    QByteArray recording_;
};

class AbPlayerSound : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "ab_player_sound_test";
        static char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
        server_ = new SoundServer;
        if (!server_->start()) {
            delete server_;
            server_ = nullptr;
        }
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }

    void SetUp() override {
        if (!server_) GTEST_SKIP() << "no PulseAudio server program (pulseaudio, parec)";
        ASSERT_TRUE(AbPlayer::available());
        make_tone(a_, 3.0, RATE, 2, {QStringLiteral("-c:a"), QStringLiteral("pcm_s16le")}, 440.0);
        make_tone(b_, 3.0, RATE, 2, {QStringLiteral("-c:a"), QStringLiteral("pcm_s16le")}, 660.0);
        player_.load(load_excerpts(a_, b_));
    }

    // One play of `play_ms`, ended by `end`; checks that it was heard, that the clock moved and
    // that the sink was granted the buffer it asked for, the same as at the first play.
    void play_once(int round, const std::function<void()>& end) {
        SCOPED_TRACE(::testing::Message() << "play " << round + 1);
        const qint64 from = server_->recorded_frames();
        const qint64 position = player_.position_ms();
        player_.play();
        ASSERT_TRUE(player_.playing());
        QTest::qWait(PLAY_MS);
        const qint64 moved = player_.position_ms() - position;
        end();
        // The sound still in the server's buffer, the fade-out and the recorder's latency.
        QTest::qWait(AbPlayer::BUFFER_MS + 150);
        const qint64 to = server_->recorded_frames();

        const qint64 granted = player_.granted_buffer_ms();
        if (first_granted_ < 0) first_granted_ = granted;
        EXPECT_EQ(granted, first_granted_);
        EXPECT_GE(granted, AbPlayer::BUFFER_MS / 2);
        EXPECT_GT(moved, 0) << "the clock did not follow the sound";
        EXPECT_GE(server_->sound_ms(from, to), PLAY_MS / 2) << "no sound from this play";
        const double tail = server_->end_over_body(from, to);
        EXPECT_GE(tail, 0.0) << "no end of the sound recorded";
        EXPECT_LT(tail, 0.5) << "the sound was cut, not faded out";
    }

    static constexpr int PLAY_MS = 250;
    static SoundServer* server_;
    TempDir dir_;
    const QString a_ = dir_.file(QStringLiteral("original-loudness-matched.wav"));
    const QString b_ = dir_.file(QStringLiteral("krt-loudness-matched.wav"));
    AbPlayer player_;
    qint64 first_granted_ = -1;
};

SoundServer* AbPlayerSound::server_ = nullptr;

TEST_F(AbPlayerSound, OnePreviewPlayedAndStoppedTwentyTimesIsHeardEveryTime) {
    for (int round = 0; round < 20; ++round) {
        play_once(round, [this] { player_.stop(); });
        if (HasFailure()) return;
    }
}

// Pause, switch side and play again: each resume is a new play of the held frame.
TEST_F(AbPlayerSound, PauseSwitchResumeTwentyTimesIsHeardEveryTime) {
    for (int round = 0; round < 20; ++round) {
        play_once(round, [this, round] {
            player_.pause();
            player_.set_side(round % 2 == 0);
        });
        if (HasFailure()) return;
        // Near the end of the excerpt, start over so every play has sound ahead of it.
        if (player_.position_ms() > player_.duration_ms() - 2 * PLAY_MS) player_.stop();
    }
}

}  // namespace
}  // namespace vornax
