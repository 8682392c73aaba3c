// The damaged-audio check of a release against the same FFmpeg measuring passes run directly.
//
// Makes N music-like WAVs (24-bit, 48 kHz, stereo; pink noise over a low line, each with its
// own seed so every file has its own digest), then alternates, run after run:
//   baseline: "ffmpeg -i F -map 0:a:0 -af ebur128=peak=true:framelog=verbose -f null -" for every
//             file, two at a time (one thread per core, each taking the next file);
//   ours:     run_audio_checks on a project of those files with a fresh cache, two at a time
//             (which of the two goes first alternates from run to run);
// and after each of our runs a second run_audio_checks plus build_findings on the same cache,
// which must decode nothing. Wall time and the CPU time of the children are measured for both.
//
// Usage: audio_check_bench [--files N] [--seconds S] [--runs R]   (defaults: 10, 180, 3)
// Exit status 1 when our median wall time exceeds 1.15 × the baseline's or the second
// validation decodes anything.

#include <sys/resource.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "vornax_music/platform/ffmpeg_locator.h"
#include "vornax_music/platform/number_format.h"
#include "vornax_music/platform/tool_run.h"
#include "vornax_music/services/audio_check.h"
#include "vornax_music/services/build_request.h"
#include "vornax_music/services/checksum_service.h"

using namespace vornax;

namespace {

constexpr double MAX_RATIO = 1.15;
constexpr int PARALLEL = 2;

void print(const QString& line) {
    std::printf("%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

double wall_now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

double children_cpu() {
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

QString load_average() {
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly)) return QStringLiteral("?");
    return QString::fromLatin1(file.readAll()).section(QLatin1Char(' '), 0, 0);
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void make_wav(const QString& path, int seconds, int seed) {
    const ToolResult result = run_tool(
        find_ffmpeg(),
        {"-y", "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
         QStringLiteral("anoisesrc=color=pink:amplitude=0.25:seed=%1:sample_rate=48000:duration=%2")
             .arg(seed)
             .arg(seconds),
         "-f", "lavfi", "-i",
         QStringLiteral("sine=frequency=110:sample_rate=48000:duration=%1").arg(seconds),
         "-filter_complex", "[0][1]amix=inputs=2,aformat=channel_layouts=stereo", "-c:a",
         "pcm_s24le", path},
        600, QStringLiteral("fixture"));
    if (result.exit_code != 0) throw std::runtime_error("cannot make the fixture");
}

// Runs `job(i)` for every file, `PARALLEL` at a time.
template <typename Job>
void two_at_a_time(std::size_t count, const Job& job) {
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        for (std::size_t i = next++; i < count; i = next++) job(i);
    };
    std::vector<std::thread> threads;
    for (int t = 1; t < PARALLEL; ++t) threads.emplace_back(work);
    work();
    for (std::thread& thread : threads) thread.join();
}

struct Timing {
    double wall = 0.0;
    double cpu = 0.0;
};

template <typename Body>
Timing timed(const Body& body) {
    const double cpu = children_cpu();
    const double start = wall_now();
    body();
    return {wall_now() - start, children_cpu() - cpu};
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    int files = 10;
    int seconds = 180;
    int runs = 3;
    const QStringList args = app.arguments();
    for (qsizetype i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == u"--files") files = args[i + 1].toInt();
        if (args[i] == u"--seconds") seconds = args[i + 1].toInt();
        if (args[i] == u"--runs") runs = args[i + 1].toInt();
    }

    QTemporaryDir dir;
    Project project;
    project.release.artist = QStringLiteral("Bench");
    project.release.title = QStringLiteral("Bench");
    project.profile = ValidationProfile::LOCAL;
    for (int i = 0; i < files; ++i) {
        const QString path = dir.filePath(QStringLiteral("%1.wav").arg(i + 1, 2, 10, QChar('0')));
        make_wav(path, seconds, i + 1);
        Track track(path, i + 1);
        track.title = QStringLiteral("Track %1").arg(i + 1);
        track.artist = QStringLiteral("Bench");
        // As when the window adds a file: the digest is taken then, not by the check.
        track.source_sha256 = sha256_file(path);
        project.tracks.push_back(track);
    }
    print(QStringLiteral("%1 WAVs, %2 s each, 24-bit 48 kHz stereo; %3 at a time; %4 runs")
              .arg(files)
              .arg(seconds)
              .arg(PARALLEL)
              .arg(runs));

    const QString ffmpeg = find_ffmpeg();
    std::vector<double> base_wall, ours_wall, base_cpu, ours_cpu, again_wall;
    bool second_decoded = false;
    print(
        QStringLiteral("run | baseline s | ours s | ratio | baseline cpu s | ours cpu s | "
                       "second validation s | load"));
    for (int run = 1; run <= runs; ++run) {
        const auto baseline_pass = [&] {
            two_at_a_time(project.tracks.size(), [&](std::size_t i) {
                const ToolResult result = run_tool(
                    ffmpeg,
                    {"-nostdin", "-hide_banner", "-nostats", "-i", project.tracks[i].source, "-map",
                     "0:a:0", "-af", "ebur128=peak=true:framelog=verbose", "-f", "null", "-"},
                    1800, QStringLiteral("baseline"));
                if (result.exit_code != 0) throw std::runtime_error("baseline failed");
            });
        };
        AudioCheckCache cache;
        AudioChecks checks;
        const auto our_pass = [&] { checks = run_audio_checks(project, {}, {}, cache, 2); };
        // Which goes first alternates, so neither always meets the other's after-effects.
        Timing base;
        Timing ours;
        if (run % 2) {
            base = timed(baseline_pass);
            ours = timed(our_pass);
        } else {
            ours = timed(our_pass);
            base = timed(baseline_pass);
        }
        for (const auto& [index, check] : checks) {
            if (check.damaged) throw std::runtime_error("a valid fixture was found damaged");
        }
        const std::size_t decodes = cache.decodes();
        const Timing again = timed(
            [&] { build_findings(project, false, run_audio_checks(project, {}, {}, cache, 2)); });
        second_decoded = second_decoded || cache.decodes() != decodes;

        base_wall.push_back(base.wall);
        ours_wall.push_back(ours.wall);
        base_cpu.push_back(base.cpu);
        ours_cpu.push_back(ours.cpu);
        again_wall.push_back(again.wall);
        print(QStringLiteral("%1 | %2 | %3 | %4 | %5 | %6 | %7 | %8")
                  .arg(run)
                  .arg(fixed(base.wall, 2), fixed(ours.wall, 2), fixed(ours.wall / base.wall, 3),
                       fixed(base.cpu, 2), fixed(ours.cpu, 2), fixed(again.wall, 4),
                       load_average()));
    }
    const double ratio = median(ours_wall) / median(base_wall);
    print(QStringLiteral("median | %1 | %2 | %3 | %4 | %5 | %6 |")
              .arg(fixed(median(base_wall), 2), fixed(median(ours_wall), 2), fixed(ratio, 3),
                   fixed(median(base_cpu), 2), fixed(median(ours_cpu), 2),
                   fixed(median(again_wall), 4)));
    const bool ok = ratio <= MAX_RATIO && !second_decoded;
    print(QStringLiteral("goal: ratio <= %1 and no decode in the second validation: %2")
              .arg(fixed(MAX_RATIO, 2), ok ? QStringLiteral("met") : QStringLiteral("MISSED")));
    return ok ? 0 : 1;
}
