// The A/B player as a listener hears it: a preview made by PreviewService is played through
// PreviewPlayer, the player the upgrade page uses, into the default audio output (a PulseAudio
// null sink, set up by ab_player_bench.sh),
// the sink's monitor is recorded with parec, and the recording is aligned window by window with
// both excerpts to find which side and which frame of it was heard at every moment.
//
// The preview's source has two different noises on its channels and the plan swaps them (and
// lowers them by 6 dB, which the preview's loudness match must undo), so on the left channel the A
// side and the B side are two unrelated signals and every 10 ms window tells them apart.
//
// Script: play; switch sides at 3.0, 5.5, 8.0 and 10.5 s; pause at 13.0 s; switch while paused at
// 14.0 s; play at 15.0 s; let the excerpt run to its end. At 6.5 s the main thread (the page's
// window thread) is kept busy for 300 ms, longer than the sink's buffer: the player must go on
// feeding the sink from its own thread, so no gap may be heard.
//
// Usage: ab_player_bench   (run it through bench/ab_player_bench.sh, which starts the sound server)
// Exit status 1 when a goal is missed: position kept within 5 ms at every switch, at most 10 ms of
// silence at a switch during playback, first sound within 200 ms of play, sides within 0.5 LU.

#include <QCoreApplication>
#include <QEventLoop>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

#include "vornax_music/platform/ffmpeg_locator.h"
#include "vornax_music/platform/number_format.h"
#include "vornax_music/platform/tool_run.h"
#include "vornax_music/services/upgrade/preview.h"
#include "vornax_music/services/upgrade/renderer.h"
#include "vornax_music/ui/ab_player.h"
#include "vornax_music/ui/preview_player.h"
#include "music_fixture.h"
#include "vornax_music/services/upgrade/analyzer.h"
#include "vornax_music/services/upgrade/planner.h"

using namespace vornax;
using namespace vornax::upgrade;

namespace {

constexpr int RATE = 48000;
constexpr int WINDOW = 480;             // 10 ms
constexpr int TRACK_SLACK = 8;          // samples searched around the tracked lag
constexpr double MATCH = 0.95;          // normalised correlation of a matching window
constexpr double PAUSE_GAP_MS = 100.0;  // a silence longer than this is a pause
constexpr double GOAL_POSITION_MS = 5.0;
constexpr double GOAL_SILENCE_MS = 10.0;
constexpr double GOAL_FIRST_SOUND_MS = 200.0;
constexpr double GOAL_LOUDNESS_LU = 0.5;
constexpr int BUSY_MS = 300;  // the window thread held busy, longer than AbPlayer::BUFFER_MS

void print(const QString& line) {
    std::printf("%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

QString ms(double value) { return fixed(value, 2) + QStringLiteral(" ms"); }

void ffmpeg(const QStringList& arguments) {
    QStringList all = {QStringLiteral("-y"), QStringLiteral("-hide_banner"),
                       QStringLiteral("-loglevel"), QStringLiteral("error")};
    all += arguments;
    const ToolResult result = run_tool(find_ffmpeg(), all, 300.0, QStringLiteral("ffmpeg hung"));
    if (result.exit_code != 0) {
        throw std::runtime_error(("ffmpeg failed: " + result.last_error_line()).toStdString());
    }
}

double measured(const TextMap& map, const char* key) {
    const QString* value = map.find(QString::fromLatin1(key));
    return value ? value->toDouble() : std::nan("");
}

// A 60 s stereo source (pink noise left, low-passed white noise right) and its A/B preview of
// 25 s from 10 s, made by the real service with a plan that swaps and lowers the channels.
PreviewResult make_preview(const QTemporaryDir& dir, PreviewService& service) {
    const QString source = dir.filePath(QStringLiteral("source.wav"));
    ffmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
            QStringLiteral("anoisesrc=color=pink:seed=11:amplitude=0.5:sample_rate=48000:"
                           "duration=60"),
            QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
            QStringLiteral("anoisesrc=color=white:seed=23:amplitude=0.5:sample_rate=48000:"
                           "duration=60"),
            QStringLiteral("-filter_complex"),
            QStringLiteral("[1]lowpass=f=6000[r];[0][r]join=inputs=2:channel_layout=stereo"),
            QStringLiteral("-c:a"), QStringLiteral("pcm_s24le"), source});
    const TextMap loudness = measure_loudness(source, {}, 60.0);
    AnalysisResult analysis;
    analysis.duration = 60.0;
    analysis.sample_rate = RATE;
    analysis.channels = 2;
    analysis.integrated_lufs = measured(loudness, "input_i");
    analysis.true_peak_db = measured(loudness, "input_tp");
    ProcessingPlan plan;
    ModuleDecision swap;
    swap.module_id = QStringLiteral("bench");
    swap.state = ModuleState::APPLIED;
    swap.filters = {QStringLiteral("pan=stereo|c0=c1|c1=c0"), QStringLiteral("volume=-6dB")};
    plan.modules.push_back(swap);
    return service.create(source, analysis, plan, 10.0);
}

std::vector<float> channel_of(const QByteArray& pcm, int channels, int channel) {
    std::vector<float> out(size_t(pcm.size() / 2 / channels));
    for (size_t i = 0; i < out.size(); ++i) {
        qint16 v;
        std::memcpy(&v, pcm.constData() + (i * channels + channel) * 2, 2);
        out[i] = float(v) / 32768.0f;
    }
    return out;
}

struct Match {
    int side = -1;   // 0 A, 1 B, -1 none
    qint64 lag = 0;  // recording sample - excerpt frame
    double score = 0.0;
};

class Aligner {
  public:
    Aligner(const std::vector<float>& rec, const std::vector<float>& a, const std::vector<float>& b)
        : rec_(rec), sides_{&a, &b} {}

    double ncc(int side, qint64 r0, qint64 lag) const {
        const std::vector<float>& x = *sides_[side];
        const qint64 f0 = r0 - lag;
        if (f0 < 0 || f0 + WINDOW > qint64(x.size())) return 0.0;
        double xy = 0, xx = 0, yy = 0;
        for (int i = 0; i < WINDOW; ++i) {
            const double p = rec_[r0 + i], q = x[f0 + i];
            xy += p * q;
            xx += p * p;
            yy += q * q;
        }
        return (xx > 0 && yy > 0) ? xy / std::sqrt(xx * yy) : 0.0;
    }

    Match best_near(qint64 r0, qint64 lag, int slack) const {
        Match best;
        for (int side = 0; side < 2; ++side) {
            for (qint64 l = lag - slack; l <= lag + slack; ++l) {
                const double s = ncc(side, r0, l);
                if (s > best.score) best = Match{side, l, s};
            }
        }
        return best;
    }

    // Every frame of both excerpts.
    Match best_anywhere(qint64 r0) const {
        Match best;
        for (int side = 0; side < 2; ++side) {
            const qint64 frames = qint64(sides_[side]->size()) - WINDOW;
            for (qint64 f = 0; f <= frames; ++f) {
                const double s = ncc(side, r0, r0 - f);
                if (s > best.score) best = Match{side, r0 - f, s};
            }
        }
        return best;
    }

  private:
    const std::vector<float>& rec_;
    const std::vector<float>* sides_[2];
};

struct Run {
    int side;
    qint64 lag;
    qint64 first;  // first recording sample of its first window
    qint64 last;   // last recording sample of its last window
};

double integrated_lufs(const QTemporaryDir& dir, const QByteArray& stereo) {
    const QString raw = dir.filePath(QStringLiteral("side.raw"));
    QFile file(raw);
    if (!file.open(QIODevice::WriteOnly)) throw std::runtime_error("cannot write side.raw");
    file.write(stereo);
    file.close();
    const ToolResult result =
        run_tool(find_ffmpeg(),
                 {QStringLiteral("-hide_banner"), QStringLiteral("-nostats"), QStringLiteral("-f"),
                  QStringLiteral("s16le"), QStringLiteral("-ar"), QString::number(RATE),
                  QStringLiteral("-ac"), QStringLiteral("2"), QStringLiteral("-i"), raw,
                  QStringLiteral("-af"), QStringLiteral("ebur128"), QStringLiteral("-f"),
                  QStringLiteral("null"), QStringLiteral("-")},
                 300.0, QStringLiteral("ffmpeg hung"));
    const QRegularExpression summary(QStringLiteral("Integrated loudness:\\s*I:\\s*(-?[0-9.]+)"));
    const QRegularExpressionMatch m = summary.match(result.std_err);
    if (!m.hasMatch()) throw std::runtime_error("no ebur128 summary");
    return m.captured(1).toDouble();
}


// Twenty plays of one preview of a music-like source through the page's plan, as a listener
// does it: play 1 s, pause, switch side while paused, play again (every fifth play a stop
// instead of the pause). Per play: sound heard or not, dropouts (10 ms blocks of silence
// between the play's first and last sound), and at the end the loudness of both sides as
// recorded. True when every play was heard without a dropout and the sides are within 0.5 LU.
bool twenty_plays(QCoreApplication& app, const QString& monitor, const QTemporaryDir& dir) {
    const QString source = dir.filePath(QStringLiteral("music.wav"));
    ffmpeg(music_like_source_arguments(QStringLiteral("60"), source).mid(4));
    const AnalysisResult analysis = AudioAnalyzer().analyze(source);
    const ProcessingPlan plan =
        build_processing_plan(analysis, GenreProfile::AUTO, Intensity::STANDARD);
    PreviewService service;
    const PreviewResult preview = service.create(source, analysis, plan, 10.0);
    print(QStringLiteral("music-like preview: comparison at %1 LUFS").arg(fixed(preview.level_lufs, 2)));
    PreviewPlayer player;
    player.set_pair(preview.original, preview.upgraded,
                    player.reader_for(preview.original, preview.upgraded)({}));

    QByteArray recording;
    QProcess recorder;
    QObject::connect(&recorder, &QProcess::readyReadStandardOutput,
                     [&] { recording += recorder.readAllStandardOutput(); });
    recorder.start(QStringLiteral("parec"),
                   {QStringLiteral("-d"), monitor, QStringLiteral("--format=s16le"),
                    QStringLiteral("--rate=48000"), QStringLiteral("--channels=2"),
                    QStringLiteral("--latency-msec=5"), QStringLiteral("--raw")});
    if (!recorder.waitForStarted(5000)) return false;
    const auto wait = [&](int ms) {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < ms) app.processEvents(QEventLoop::AllEvents, 5);
    };
    wait(1500);  // the recorder connects

    const auto block_silent = [&](qint64 frame) {
        double sum = 0.0;
        for (qint64 i = frame; i < frame + WINDOW; ++i) {
            qint16 v;
            std::memcpy(&v, recording.constData() + i * 4, 2);
            sum += double(v) * v;
        }
        return std::sqrt(sum / WINDOW) < 32768.0 * 0.00316;
    };
    QByteArray side_audio[2];
    bool ok = true;
    bool upgraded = false;
    for (int play = 1; play <= 20; ++play) {
        const qint64 from = recording.size() / 4;
        player.play();
        wait(1000);
        if (play % 5 == 0) {
            player.stop();
        } else {
            player.pause();
        }
        wait(AbPlayer::BUFFER_MS + 200);
        const qint64 to = recording.size() / 4;
        qint64 first = -1;
        qint64 last = -1;
        for (qint64 at = from; at + WINDOW <= to; at += WINDOW) {
            if (block_silent(at)) continue;
            if (first < 0) first = at;
            last = at;
        }
        int dropouts = 0;
        for (qint64 at = first; first >= 0 && at < last; at += WINDOW) dropouts += block_silent(at);
        const double heard_ms = first < 0 ? 0.0 : double(last + WINDOW - first) * 1000.0 / RATE;
        const bool met = heard_ms >= 900.0 && dropouts == 0;
        ok = ok && met;
        print(QStringLiteral("play %1 (%2, then %3): sound %4 ms, dropouts %5 %6")
                  .arg(play)
                  .arg(upgraded ? "B" : "A", play % 5 == 0 ? "stop" : "pause")
                  .arg(fixed(heard_ms, 0))
                  .arg(dropouts * 10)
                  .arg(met ? QStringLiteral("ok") : QStringLiteral("MISSED")));
        if (first >= 0 && last - first > RATE / 10) {
            side_audio[upgraded ? 1 : 0] +=
                recording.mid((first + RATE / 50) * 4, (last - first - RATE / 25) * 4);
        }
        upgraded = !upgraded;
        player.switch_side(upgraded);
    }
    recorder.terminate();
    recorder.waitForFinished(5000);
    const double lufs_a = integrated_lufs(dir, side_audio[0]);
    const double lufs_b = integrated_lufs(dir, side_audio[1]);
    const bool matched = std::abs(lufs_a - lufs_b) <= GOAL_LOUDNESS_LU;
    print(QStringLiteral("music-like, loudness as heard: A %1 LUFS, B %2 LUFS, difference %3 LU %4")
              .arg(fixed(lufs_a, 2), fixed(lufs_b, 2), fixed(std::abs(lufs_a - lufs_b), 2))
              .arg(matched ? QStringLiteral("ok") : QStringLiteral("MISSED")));
    player.release();
    service.cleanup();
    return ok && matched;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    PreviewPlayer player;
    if (!player.available()) {
        print(QStringLiteral("no audio output: run this through bench/ab_player_bench.sh"));
        return 1;
    }
    const QString monitor = qEnvironmentVariable("KRT_BENCH_MONITOR");
    if (monitor.isEmpty()) {
        print(QStringLiteral("KRT_BENCH_MONITOR (the sink's monitor source) is not set"));
        return 1;
    }

    QTemporaryDir dir;
    PreviewService service;
    const PreviewResult preview = make_preview(dir, service);
    print(QStringLiteral("preview: %1 s from %2 s")
              .arg(fixed(preview.duration_seconds, 3), fixed(preview.start_seconds, 3)));

    QElapsedTimer load_clock;
    load_clock.start();
    player.set_pair(preview.original, preview.upgraded,
                    player.reader_for(preview.original, preview.upgraded)({}));
    print(QStringLiteral("load of both excerpts: %1").arg(ms(load_clock.nsecsElapsed() / 1e6)));
    const AbExcerpts excerpts = load_excerpts(preview.original, preview.upgraded);
    if (excerpts.sample_rate != RATE || excerpts.channels != 2) {
        print(QStringLiteral("unexpected preview layout"));
        return 1;
    }

    // The recorder: the monitor's samples with the time each chunk arrived. A sample cannot
    // arrive before it was played, so the smallest (arrival - position) over all chunks is the
    // recording's time origin on our clock, late by at most the recorder's own latency.
    QElapsedTimer clock;
    clock.start();
    QByteArray recording;
    double origin = 1e9;
    QProcess recorder;
    QObject::connect(&recorder, &QProcess::readyReadStandardOutput, [&] {
        recording += recorder.readAllStandardOutput();
        const double now = clock.nsecsElapsed() / 1e9;
        origin = std::min(origin, now - double(recording.size() / 4) / RATE);
    });
    recorder.start(QStringLiteral("parec"),
                   {QStringLiteral("-d"), monitor, QStringLiteral("--format=s16le"),
                    QStringLiteral("--rate=48000"), QStringLiteral("--channels=2"),
                    QStringLiteral("--latency-msec=5"), QStringLiteral("--raw")});
    if (!recorder.waitForStarted(5000)) {
        print(QStringLiteral("parec did not start"));
        return 1;
    }

    struct Event {
        double at;  // seconds after play
        QString what;
        double time = 0.0;  // on the clock, when it was done
        qint64 shown_ms = -1;
    };
    std::vector<Event> events = {{0.0, "play"},    {3.0, "side B"},  {5.5, "side A"},
                                 {8.0, "side B"},  {10.5, "side A"}, {13.0, "pause"},
                                 {14.0, "side B"}, {15.0, "play"},   {6.5, "busy"}};
    bool finished = false;
    QString failure;
    QObject::connect(&player, &PreviewPlayer::ended, [&] {
        finished = true;
        QTimer::singleShot(600, &app, &QCoreApplication::quit);
    });
    QObject::connect(&player, &PreviewPlayer::failed, [&](const QString& text) {
        failure = text;
        app.quit();
    });
    const double lead = 3.0;  // recorded silence before the first play
    for (Event& event : events) {
        QTimer::singleShot(int((lead + event.at) * 1000), Qt::PreciseTimer, &app, [&] {
            event.time = clock.nsecsElapsed() / 1e9;
            if (event.what == u"play") {
                player.play();
            } else if (event.what == u"pause") {
                player.pause();
                event.shown_ms = player.position();
            } else if (event.what == u"busy") {
                QElapsedTimer busy;
                busy.start();
                while (busy.elapsed() < BUSY_MS) {
                }
            } else {
                player.switch_side(event.what == u"side B");
            }
        });
    }
    QTimer::singleShot(int((lead + 40.0) * 1000), &app, &QCoreApplication::quit);
    app.exec();
    recorder.terminate();
    recorder.waitForFinished(5000);
    recording += recorder.readAllStandardOutput();
    if (!failure.isEmpty()) {
        print(QStringLiteral("playback failed: ") + failure);
        return 1;
    }

    // ---- Alignment ----
    const std::vector<float> rec = channel_of(recording, 2, 0);
    const std::vector<float> a = channel_of(excerpts.original, 2, 0);
    const std::vector<float> b = channel_of(excerpts.upgraded, 2, 0);
    const Aligner aligner(rec, a, b);
    const qint64 frames = qint64(a.size());

    auto silent_block = [&](qint64 at) {  // 1 ms from `at`
        double sum = 0;
        for (qint64 i = at; i < at + RATE / 1000 && i < qint64(rec.size()); ++i)
            sum += rec[i] * rec[i];
        return std::sqrt(sum / (RATE / 1000)) < 0.003;
    };
    auto window_silent = [&](qint64 r0) {
        for (qint64 at = r0; at < r0 + WINDOW; at += RATE / 1000)
            if (!silent_block(at)) return false;
        return true;
    };

    std::vector<Run> runs;
    std::optional<Match> tracked;
    int misses = 0;
    for (qint64 r0 = 0; r0 + WINDOW <= qint64(rec.size()); r0 += WINDOW) {
        if (window_silent(r0)) {
            misses = 0;
            continue;
        }
        Match m;
        if (tracked) m = aligner.best_near(r0, tracked->lag, TRACK_SLACK);
        if (m.score < MATCH &&
            (!tracked || ++misses >= 3 || (r0 >= WINDOW && window_silent(r0 - WINDOW)))) {
            m = aligner.best_anywhere(r0);
        }
        if (m.score < MATCH) continue;
        misses = 0;
        tracked = m;
        if (!runs.empty() && runs.back().side == m.side && std::abs(runs.back().lag - m.lag) <= 1) {
            runs.back().last = r0 + WINDOW - 1;
        } else {
            runs.push_back(Run{m.side, m.lag, r0, r0 + WINDOW - 1});
        }
    }
    // Windows cut short by a pause or an end do not match; sample level edges come from the
    // recording itself: the null sink writes exact zeros while nothing plays.
    auto last_sound = [&](qint64 from) {
        qint64 r = from;
        while (r + 1 < qint64(rec.size()) && !(rec[r + 1] == 0.0f && r + 2 < qint64(rec.size()) &&
                                               rec[r + 2] == 0.0f && silent_block(r + 1)))
            ++r;
        return r;
    };
    auto first_sound = [&](qint64 before) {
        qint64 r = before;
        while (r > 1 && !(rec[r - 1] == 0.0f && rec[r - 2] == 0.0f)) --r;
        while (r + 1 < qint64(rec.size()) && rec[r] == 0.0f) ++r;
        return r;
    };
    auto time_of = [&](qint64 sample) { return origin + double(sample) / RATE; };

    bool ok = true;
    auto verdict = [&](bool met) {
        ok = ok && met;
        return met ? QStringLiteral("ok") : QStringLiteral("MISSED");
    };

    print(QStringLiteral("recorded %1 s; %2 runs of one side:")
              .arg(fixed(double(rec.size()) / RATE, 2))
              .arg(runs.size()));
    for (const Run& run : runs) {
        print(QStringLiteral("  %1 frames %2..%3 heard at %4..%5 s")
                  .arg(run.side == 0 ? "A" : "B")
                  .arg(run.first - run.lag)
                  .arg(run.last - run.lag)
                  .arg(fixed(time_of(run.first) - events[0].time, 3),
                       fixed(time_of(run.last) - events[0].time, 3)));
    }

    // First sound after the first play.
    if (runs.empty()) {
        print(QStringLiteral("nothing of either side was heard"));
        return 1;
    }
    const qint64 onset = first_sound(runs.front().first);
    const double first_ms = (time_of(onset) - events[0].time) * 1000.0;
    // The excerpt itself opens with the limiter's look-ahead in zeros, so the first sound is its
    // first non-zero frame; the time until then counts against us.
    const qint64 first_frame = onset - runs.front().lag;
    qint64 first_nonzero = 0;
    while (first_nonzero < frames && a[first_nonzero] == 0.0f) ++first_nonzero;
    print(QStringLiteral("first sound after play: %1, first frame heard %2, excerpt silent before "
                         "frame %3 (goal <= 200 ms, from the start) %4")
              .arg(ms(first_ms))
              .arg(first_frame)
              .arg(first_nonzero)
              .arg(verdict(first_ms <= GOAL_FIRST_SOUND_MS && first_frame >= 0 &&
                           first_frame <= first_nonzero + 2)));

    // Switches and the pause.
    int playing_switches = 0;
    int paused_switches = 0;
    int pauses = 0;
    for (size_t i = 1; i < runs.size(); ++i) {
        const Run& before = runs[i - 1];
        const Run& after = runs[i];
        double silent_ms = 0;
        for (qint64 at = before.last + 1; at + RATE / 1000 <= after.first; at += RATE / 1000)
            if (silent_block(at)) silent_ms += 1.0;
        if (silent_ms < PAUSE_GAP_MS) {
            const double error = double(after.lag - before.lag) * 1000.0 / RATE;
            ++playing_switches;
            print(
                QStringLiteral("switch %1 -> %2 while playing at frame %3: position error %4, "
                               "silence %5 %6")
                    .arg(before.side == 0 ? "A" : "B", after.side == 0 ? "A" : "B")
                    .arg(after.first - after.lag)
                    .arg(ms(error), ms(silent_ms))
                    .arg(verdict(before.side != after.side && std::abs(error) <= GOAL_POSITION_MS &&
                                 silent_ms <= GOAL_SILENCE_MS)));
            continue;
        }
        const qint64 off = last_sound(before.last);
        const qint64 on = first_sound(after.first);
        const qint64 last_frame = off - before.lag;
        const qint64 next_frame = on - after.lag;
        const double error = double(next_frame - (last_frame + 1)) * 1000.0 / RATE;
        ++pauses;
        if (before.side != after.side) ++paused_switches;
        const Event& pause = events[5];
        const Event& resume = events[7];
        const double resume_ms = (time_of(on) - resume.time) * 1000.0;
        const double shown_error = double(pause.shown_ms) - double(last_frame + 1) * 1000.0 / RATE;
        print(QStringLiteral("pause (%9 of silence) at frame %1, %2 -> %3, play again at frame "
                             "%4: position error %5; first sound after play %6; position shown "
                             "at pause off by %7 %8")
                  .arg(last_frame + 1)
                  .arg(before.side == 0 ? "A" : "B", after.side == 0 ? "A" : "B")
                  .arg(next_frame)
                  .arg(ms(error), ms(resume_ms), ms(shown_error))
                  .arg(verdict(std::abs(error) <= GOAL_POSITION_MS &&
                               resume_ms <= GOAL_FIRST_SOUND_MS))
                  .arg(ms(silent_ms)));
    }
    const bool script_heard = playing_switches == 4 && paused_switches == 1 && pauses == 1;
    print(QStringLiteral("switches heard: %1 while playing, %2 while paused, %3 silences over "
                         "%4 ms (expected 4, 1 and 1; the window thread was busy for %5 ms at "
                         "6.5 s) %6")
              .arg(playing_switches)
              .arg(paused_switches)
              .arg(pauses)
              .arg(PAUSE_GAP_MS)
              .arg(BUSY_MS)
              .arg(verdict(script_heard)));

    // End of the excerpt.
    const qint64 end_frame = last_sound(runs.back().last) - runs.back().lag + 1;
    print(QStringLiteral("end: last frame heard %1 of %2, finished signal %3 %4")
              .arg(end_frame)
              .arg(frames)
              .arg(finished ? "yes" : "no")
              .arg(verdict(finished && std::abs(end_frame - frames) <= 48)));

    // Loudness of the two sides as recorded, 20 ms kept clear of every edge.
    QByteArray side_audio[2];
    for (const Run& run : runs) {
        const qint64 from = run.first + RATE / 50;
        const qint64 to = run.last - RATE / 50;
        if (to > from) side_audio[run.side] += recording.mid(from * 4, (to - from) * 4);
    }
    const double lufs_a = integrated_lufs(dir, side_audio[0]);
    const double lufs_b = integrated_lufs(dir, side_audio[1]);
    print(QStringLiteral("loudness as heard: A %1 LUFS over %2 s, B %3 LUFS over %4 s, "
                         "difference %5 LU (goal <= 0.5) %6")
              .arg(fixed(lufs_a, 2), fixed(side_audio[0].size() / 4.0 / RATE, 1), fixed(lufs_b, 2),
                   fixed(side_audio[1].size() / 4.0 / RATE, 1), fixed(std::abs(lufs_a - lufs_b), 2))
              .arg(verdict(std::abs(lufs_a - lufs_b) <= GOAL_LOUDNESS_LU)));

    service.cleanup();
    ok = twenty_plays(app, monitor, dir) && ok;
    print(ok ? QStringLiteral("all goals met") : QStringLiteral("a goal was missed"));
    return ok ? 0 : 1;
}
