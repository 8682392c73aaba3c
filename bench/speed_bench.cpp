// Wall time of the analysis, the upgrade export and the release builds against what a user would
// otherwise run by hand, measured in the same run, ours and the baseline alternately.
//
// Our side runs in a child process of this program (the same work `krt-cli` does, without its
// argument parsing), so its peak resident memory is its own; the baseline runs the FFmpeg
// programs or the shell directly.
//
// The cancel case has no baseline: it cancels a four-track MP3 build while its conversions run
// side by side, an export while its formats render side by side and an album export while its
// tracks render, and times how long every FFmpeg child takes to be gone after the cancel
// callback first says yes (goal 0.5 s), and that no file is left behind.
//
// The album case exports the T tracks as one album (WAV 24, FLAC 24 and MP3, cover) against the
// same T tracks exported one after another as single tracks, both sides in child processes that
// time their own export (the analyses are made before, as the page has them), alternating.
//
// Usage: speed_bench [--case analyze|export|build-mp3|build-source|album|cancel|all] [--seconds S]
//                    [--tracks T] [--runs N] (defaults: all, 180 s, 10 tracks, 3 runs)
// The tracks are copies of one file, each differing in its last sample, so every track is checked.
// Each release build runs twice per run: with an empty check cache (KRT_CACHE_DIR), as a first
// `krt-cli build` of sources nothing has checked, then with the cache it left, as a second build.
// Exit status 1 when a median ratio or the cancellation time misses its goal.
#include <sys/resource.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextStream>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <thread>
#include <vector>

#include "bench/music_fixture.h"
#include "vornax_music/domain/models.h"
#include "vornax_music/platform/errors.h"
#include "vornax_music/platform/image.h"
#include "vornax_music/platform/json_text.h"
#include "vornax_music/platform/number_format.h"
#include "vornax_music/platform/tool_run.h"
#include "vornax_music/services/checksum_service.h"
#include "vornax_music/services/package_builder.h"
#include "vornax_music/services/upgrade/album_export.h"
#include "vornax_music/services/upgrade/analyzer.h"
#include "vornax_music/services/upgrade/exporter.h"
#include "vornax_music/services/upgrade/planner.h"

using namespace vornax;
using namespace vornax::upgrade;

namespace {

void print(const QString& line) {
    std::printf("%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

ToolResult must_run(const QString& program, const QStringList& arguments) {
    const ToolResult result = run_tool(program, arguments, 3600.0, QStringLiteral("timed out"));
    if (result.exit_code != 0) {
        throw std::runtime_error(
            (program + QStringLiteral(" failed: ") + result.last_error_line()).toStdString());
    }
    return result;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

void make_source(const QString& path, double seconds) {
    must_run(QStringLiteral("ffmpeg"), music_like_source_arguments(QString::number(seconds), path));
}

Project build_project(const QDir& fixture, int tracks, OutputFormat format, const QString& out) {
    Project project;
    project.release.artist = QStringLiteral("Анна");
    project.release.title = QStringLiteral("Дождь");
    project.release.release_date = QDate(2024, 3, 1);
    project.release.genre = QStringLiteral("Поп");
    project.release.upc = QStringLiteral("0123456789012");
    project.profile = ValidationProfile::LOCAL;
    project.output_format = format;
    project.output_dir = out;
    project.cover_source = fixture.filePath(QStringLiteral("cover.jpg"));
    for (int i = 1; i <= tracks; ++i) {
        const QString source = fixture.filePath(QStringLiteral("track%1.wav").arg(i));
        Track track(source, i);
        track.title = QStringLiteral("Трек %1").arg(i);
        track.artist = QStringLiteral("Анна");
        track.isrc = QStringLiteral("RUA0123000%1").arg(i, 2, 10, QLatin1Char('0'));
        project.tracks.push_back(track);
    }
    return project;
}

// The export of track `index` of the fixture, with the analysis of the first track (the tracks
// differ in one sample).
UpgradeExportRequest export_request(const QDir& fixture, const QString& out, int index = 1) {
    UpgradeExportRequest request;
    request.source = fixture.filePath(QStringLiteral("track%1.wav").arg(index));
    request.output_dir = out;
    request.track = Track(request.source, 1);
    request.track.artist = QStringLiteral("Анна");
    request.track.title =
        index == 1 ? QStringLiteral("Дождь") : QStringLiteral("Дождь %1").arg(index);
    request.release.artist = request.track.artist;
    request.release.title = QStringLiteral("Гроза");
    request.cover_source = fixture.filePath(QStringLiteral("cover.jpg"));
    request.formats = {QStringLiteral("wav24"), QStringLiteral("flac24"), QStringLiteral("mp3")};
    QFile analysis(fixture.filePath(QStringLiteral("analysis.json")));
    if (!analysis.open(QIODevice::ReadOnly)) throw std::runtime_error("no analysis");
    request.analysis = AnalysisResult::from_dict(
        parse_json_strict(analysis.readAll(), QStringLiteral("analysis")));
    request.plan = build_processing_plan(request.analysis, GenreProfile::AUTO, Intensity::STANDARD);
    return request;
}

std::vector<double> doubles(const Json& values) {
    std::vector<double> out;
    for (const Json& value : values) out.push_back(value.get<double>());
    return out;
}

// The fixture's tracks as one album, analysed with the first track's analysis and gating blocks.
AlbumExportRequest album_request(const QDir& fixture, const QString& out, int tracks) {
    QFile file(fixture.filePath(QStringLiteral("blocks.json")));
    if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error("no blocks");
    const Json json = parse_json_strict(file.readAll(), QStringLiteral("blocks"));
    const GatingBlocks blocks{doubles(json["lead"]), doubles(json["blocks"]),
                              doubles(json["tail"])};
    AlbumExportRequest request;
    request.output_dir = out;
    request.artist = QStringLiteral("Анна");
    request.album = QStringLiteral("Гроза");
    std::vector<AlbumTrackAnalysis> analysed;
    for (int i = 1; i <= tracks; ++i) {
        const UpgradeExportRequest single = export_request(fixture, out, i);
        ExportChoices choices;
        choices.source = single.source;
        choices.title = single.track.title;
        choices.artist = single.track.artist;
        choices.album = request.album;
        choices.cover_source = single.cover_source;
        choices.formats = single.formats;
        request.tracks.push_back(choices);
        analysed.push_back({{choices.title, choices.source}, single.analysis, blocks});
    }
    request.analysis = album_analysis_of(std::move(analysed));
    request.plan = build_album_plan(request.analysis, GenreProfile::AUTO, Intensity::STANDARD);
    return request;
}

// The system's load average over the last minute (0 when it cannot be read).
double load_average() {
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly)) return 0.0;
    return file.readAll().split(' ').value(0).toDouble();
}

// Our side, in the child process: one operation on the fixture, output into `out`.
int ffmpeg_children();

int child(const QString& which, const QDir& fixture, const QString& out, int tracks) {
    if (which == u"album" || which == u"singles") {
        // The most FFmpeg children at once, watched beside the export.
        std::atomic<bool> watching{true};
        std::atomic<int> most{0};
        std::thread watcher([&] {
            while (watching) {
                most = std::max(most.load(), ffmpeg_children());
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
        QElapsedTimer clock;
        clock.start();
        if (which == u"album") {
            export_album(album_request(fixture, out, tracks));
        } else {
            for (int i = 1; i <= tracks; ++i) {
                AudioExporter().export_upgrade(export_request(fixture, out, i));
            }
        }
        std::printf("seconds %.3f\n", clock.elapsed() / 1000.0);
        watching = false;
        watcher.join();
        std::printf("most_ffmpeg %d\n", most.load());
    } else if (which == u"analyze") {
        AudioAnalyzer().analyze(fixture.filePath(QStringLiteral("track1.wav")));
    } else if (which == u"export") {
        AudioExporter().export_upgrade(export_request(fixture, out));
    } else {
        build_release(
            build_project(fixture, tracks,
                          which == u"build-mp3" ? OutputFormat::MP3 : OutputFormat::SOURCE, out));
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("peak_kb %ld\n", usage.ru_maxrss);
    rusage children{};
    getrusage(RUSAGE_CHILDREN, &children);
    const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    std::printf("cpu_s %.2f\n", seconds(usage.ru_utime) + seconds(usage.ru_stime) +
                                     seconds(children.ru_utime) + seconds(children.ru_stime));
    return 0;
}

// A figure the child printed as "NAME VALUE" on a line of its own.
double figure(const QString& output, const QString& name) {
    for (const QString& line : output.split(QLatin1Char('\n'))) {
        if (line.startsWith(name + QLatin1Char(' '))) return line.section(QLatin1Char(' '), 1).toDouble();
    }
    throw std::runtime_error(("no " + name).toStdString());
}

// The by-hand baselines.
void baseline(const QString& which, const QDir& fixture, const QString& out, int tracks) {
    const QString source = fixture.filePath(QStringLiteral("track1.wav"));
    const QStringList measure{
        "-hide_banner", "-nostats", "-i",  source,
        "-map",         "0:a:0",    "-af", "loudnorm=I=-14:TP=-1:LRA=11:print_format=json",
        "-f",           "null",     "-"};
    if (which == u"analyze") {
        must_run(QStringLiteral("ffmpeg"), measure);
    } else if (which == u"export") {
        const TextMap m =
            detail::loudness_json(must_run(QStringLiteral("ffmpeg"), measure).std_err);
        const QString filter =
            QStringLiteral(
                "loudnorm=I=-14:TP=-1:LRA=11:measured_I=%1:measured_TP=%2:measured_LRA=%3:"
                "measured_thresh=%4:offset=%5:linear=true:print_format=summary")
                .arg(*m.find(QStringLiteral("input_i")), *m.find(QStringLiteral("input_tp")),
                     *m.find(QStringLiteral("input_lra")), *m.find(QStringLiteral("input_thresh")),
                     *m.find(QStringLiteral("target_offset")));
        const std::vector<std::pair<QStringList, QString>> encoders{
            {{"-c:a", "pcm_s24le"}, "out.wav"},
            {{"-c:a", "flac", "-sample_fmt", "s32"}, "out.flac"},
            {{"-c:a", "libmp3lame", "-b:a", "320k"}, "out.mp3"}};
        for (const auto& [codec, name] : encoders) {
            QStringList args{"-y", "-hide_banner", "-nostats", "-i", source, "-af", filter};
            args += codec;
            args << QDir(out).filePath(name);
            must_run(QStringLiteral("ffmpeg"), args);
        }
    } else if (which == u"build-mp3") {
        for (int i = 1; i <= tracks; ++i) {
            must_run(QStringLiteral("ffmpeg"),
                     {"-y", "-hide_banner", "-loglevel", "error", "-i",
                      fixture.filePath(QStringLiteral("track%1.wav").arg(i)), "-map_metadata", "-1",
                      "-vn", "-c:a", "libmp3lame", "-b:a", "320k",
                      QDir(out).filePath(QStringLiteral("%1.mp3").arg(i))});
        }
    } else {
        must_run(QStringLiteral("bash"),
                 {"-c",
                  "set -e; cd \"$1\"; sha256sum track*.wav > /dev/null; cp track*.wav \"$2\"/; "
                  "sha256sum track*.wav > /dev/null; sha256sum \"$2\"/*.wav > /dev/null; "
                  "for f in \"$2\"/*.wav; do ffprobe -v error -select_streams a:0 -show_entries "
                  "stream=codec_name,sample_rate,channels,bit_rate -of json \"$f\" > /dev/null; "
                  "done",
                  "baseline", fixture.path(), out});
    }
}

// The ffmpeg processes whose parent is this process.
int ffmpeg_children() {
    int count = 0;
    const QString self = QString::number(getpid());
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        if (!stat.open(QIODevice::ReadOnly)) continue;
        // "pid (comm) state ppid ...": the name may hold spaces, so read from its closing bracket.
        const QString text = QString::fromUtf8(stat.readAll());
        const qsizetype close = text.lastIndexOf(QLatin1Char(')'));
        if (close < 0) continue;
        const QString name = text.mid(text.indexOf(QLatin1Char('(')) + 1,
                                      close - text.indexOf(QLatin1Char('(')) - 1);
        const QStringList rest = text.mid(close + 2).split(QLatin1Char(' '));
        if (rest.size() > 1 && rest[1] == self && name == u"ffmpeg") ++count;
    }
    return count;
}

// Files left under `folder` (empty folders do not count).
int files_left(const QString& folder) {
    int count = 0;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        ++count;
    }
    return count;
}

// Runs `operation` with a cancel callback that says yes once `busy_children` FFmpeg children
// run at the same time (and a second has passed, so they are well into their work); returns
// the milliseconds from that first yes until no FFmpeg child is left, and prints the figures.
double cancel_once(const QString& name, int busy_children,
                   const std::function<void(const CancelCallback&)>& operation,
                   const QString& out) {
    std::atomic<qint64> asked_at{-1};
    std::atomic<int> seen{0};
    QElapsedTimer clock;
    clock.start();
    std::atomic<bool> watching{true};
    std::atomic<qint64> gone_at{-1};
    // Watches the children from beside the operation, so their end is seen as it happens and
    // not only when the operation returns.
    std::thread watcher([&] {
        qint64 busy_since = -1;
        while (watching) {
            const int now = ffmpeg_children();
            seen = std::max(seen.load(), now);
            if (asked_at < 0) {
                if (now >= busy_children && busy_since < 0) busy_since = clock.elapsed();
                if (busy_since >= 0 && clock.elapsed() - busy_since >= 1000) {
                    asked_at = clock.elapsed();
                }
            } else if (now == 0 && gone_at < 0) {
                gone_at = clock.elapsed();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    QString outcome = QStringLiteral("finished without being cancelled");
    try {
        operation([&] { return asked_at >= 0; });
    } catch (const std::exception& error) {
        outcome = QString::fromUtf8(error.what());
    }
    const qint64 returned_at = clock.elapsed();
    watching = false;
    watcher.join();
    const int left_children = ffmpeg_children();
    // Children that ended between the watcher's last look and the return ended by the return.
    if (gone_at < 0 && asked_at >= 0 && left_children == 0) gone_at = returned_at;
    const int left_files = files_left(out);
    const double stop_ms = gone_at >= 0 && asked_at >= 0 ? double(gone_at - asked_at) : 1e9;
    print(QStringLiteral("cancel %1: %2 FFmpeg children at most, all gone %3 ms after the cancel, "
                         "returned after %4 ms, %5 children and %6 files left (%7)")
              .arg(name)
              .arg(seen.load())
              .arg(fixed(stop_ms, 0), fixed(double(returned_at - asked_at), 0))
              .arg(left_children)
              .arg(left_files)
              .arg(outcome.left(80)));
    return left_children == 0 && left_files == 0 && seen >= busy_children ? stop_ms : 1e9;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() >= 6 && arguments[1] == u"--child") {
        return child(arguments[2], QDir(arguments[3]), arguments[4], arguments[5].toInt());
    }
    QString which = QStringLiteral("all");
    double seconds = 180.0;
    int tracks = 10;
    int runs = 3;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        if (i + 1 >= arguments.size()) break;
        const QString value = arguments[++i];
        if (arguments[i - 1] == u"--case") which = value;
        if (arguments[i - 1] == u"--seconds") seconds = value.toDouble();
        if (arguments[i - 1] == u"--tracks") tracks = std::max(1, value.toInt());
        if (arguments[i - 1] == u"--runs") runs = std::max(1, value.toInt());
    }
    const std::vector<std::pair<QString, double>> goals{{QStringLiteral("analyze"), 1.15},
                                                        {QStringLiteral("export"), 1.0}};
    // Goals of a build with an empty cache and of the second build of the same sources.
    const std::vector<std::pair<QString, std::pair<double, double>>> build_goals{
        {QStringLiteral("build-mp3"), {0.65, 0.58}}, {QStringLiteral("build-source"), {0.9, 0.6}}};

    // Nothing here reads or fills the user's own check cache.
    QTemporaryDir bench_cache(QDir::tempPath() + QStringLiteral("/krt-speed-cache-XXXXXX"));
    qputenv("KRT_CACHE_DIR", QFile::encodeName(bench_cache.path()));
    QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/krt-speed-bench-XXXXXX"));
    const QDir fixture(dir.path());
    make_source(fixture.filePath(QStringLiteral("track1.wav")), seconds);
    for (int i = 2; i <= tracks; ++i) {
        const QString copy = fixture.filePath(QStringLiteral("track%1.wav").arg(i));
        QFile::copy(fixture.filePath(QStringLiteral("track1.wav")), copy);
        // The last byte is the top byte of the last 24-bit sample: one sample changes, so every
        // track is a content of its own and is checked.
        QFile file(copy);
        file.open(QIODevice::ReadWrite);
        file.seek(file.size() - 1);
        const char changed = static_cast<char>(i);
        file.write(&changed, 1);
    }
    QFile cover(fixture.filePath(QStringLiteral("cover.jpg")));
    cover.open(QIODevice::WriteOnly);
    cover.write(Image::solid(6000, 4000, {120, 60, 30}).jpeg(90));
    cover.close();
    GatingBlocks blocks;
    QFile analysis(fixture.filePath(QStringLiteral("analysis.json")));
    analysis.open(QIODevice::WriteOnly);
    analysis.write(json_text(AudioAnalyzer()
                                 .analyze(fixture.filePath(QStringLiteral("track1.wav")), {}, {},
                                          std::nullopt, &blocks)
                                 .to_dict())
                       .toUtf8());
    analysis.close();
    QFile blocks_file(fixture.filePath(QStringLiteral("blocks.json")));
    blocks_file.open(QIODevice::WriteOnly);
    Json blocks_json = Json::object();
    blocks_json["lead"] = blocks.lead;
    blocks_json["blocks"] = blocks.blocks;
    blocks_json["tail"] = blocks.tail;
    blocks_file.write(json_text(blocks_json).toUtf8());
    blocks_file.close();

    bool all_met = true;
    if (which == u"all" || which == u"cancel") {
        std::vector<double> stops;
        for (int run = 0; run < runs; ++run) {
            {
                QTemporaryDir out(QDir::tempPath() + QStringLiteral("/krt-speed-out-XXXXXX"));
                const Project project =
                    build_project(fixture, std::min(tracks, 4), OutputFormat::MP3, out.path());
                stops.push_back(cancel_once(
                    QStringLiteral("build"), 2,
                    [&](const CancelCallback& cancelled) { build_release(project, {}, cancelled); },
                    out.path()));
            }
            {
                QTemporaryDir out(QDir::tempPath() + QStringLiteral("/krt-speed-out-XXXXXX"));
                const UpgradeExportRequest request = export_request(fixture, out.path());
                stops.push_back(cancel_once(
                    QStringLiteral("export"), 2,
                    [&](const CancelCallback& cancelled) {
                        AudioExporter().export_upgrade(request, {}, cancelled);
                    },
                    out.path()));
            }
        }
        for (int run = 0; run < runs; ++run) {
            QTemporaryDir out(QDir::tempPath() + QStringLiteral("/krt-speed-out-XXXXXX"));
            const AlbumExportRequest request = album_request(fixture, out.path(), std::min(tracks, 4));
            stops.push_back(cancel_once(
                QStringLiteral("album"), 2,
                [&](const CancelCallback& cancelled) { export_album(request, {}, cancelled); },
                out.path()));
        }
        const double worst = *std::max_element(stops.begin(), stops.end());
        const bool met = worst <= 500.0;
        all_met = all_met && met;
        print(QStringLiteral("cancel: slowest stop %1 ms (goal <= 500 ms, nothing left) %2")
                  .arg(fixed(std::min(worst, 99999.0), 0),
                       met ? QStringLiteral("met") : QStringLiteral("MISSED")));
    }
    if (which == u"all" || which == u"album") {
        std::vector<double> album;
        std::vector<double> singles;
        double peak_mb = 0.0;  // of the album's side
        std::vector<double> album_cpu;
        std::vector<double> singles_cpu;
        const auto side = [&](const QString& name, std::vector<double>& times) {
            QTemporaryDir out(QDir::tempPath() + QStringLiteral("/krt-speed-out-XXXXXX"));
            const ToolResult result = must_run(
                QCoreApplication::applicationFilePath(),
                {"--child", name, fixture.path(), out.path(), QString::number(tracks)});
            times.push_back(figure(result.std_out, "seconds"));
            (name == u"album" ? album_cpu : singles_cpu).push_back(figure(result.std_out, "cpu_s"));
            if (name == u"album") {
                peak_mb = std::max(peak_mb, figure(result.std_out, "peak_kb") / 1024.0);
            }
            return QStringLiteral("%1 %2 s (%3 CPU-s, at most %4 FFmpeg at once, %5 MB)")
                .arg(name, fixed(times.back(), 2), fixed(figure(result.std_out, "cpu_s"), 1))
                .arg(figure(result.std_out, "most_ffmpeg"))
                .arg(fixed(figure(result.std_out, "peak_kb") / 1024.0, 0));
        };
        for (int run = 0; run < runs; ++run) {
            const double load = load_average();
            QStringList sides;
            for (int turn = 0; turn < 2; ++turn) {
                const bool album_turn = (turn == 0) == (run % 2 == 0);
                sides << (album_turn ? side(QStringLiteral("album"), album)
                                     : side(QStringLiteral("singles"), singles));
            }
            print(QStringLiteral("album run %1: %2; %3; ratio %4, load %5")
                      .arg(run + 1)
                      .arg(sides[0], sides[1], fixed(album.back() / singles.back(), 3),
                           fixed(load, 2)));
        }
        const double ratio = median(album) / median(singles);
        const bool met = ratio <= 0.55 && peak_mb < 300.0;
        all_met = all_met && met;
        print(QStringLiteral("album of %1 tracks: median %2 s, %1 single exports one after another "
                             "%3 s, ratio %4 (goal <= 0.55); the album's peak memory %5 MB (goal < "
                             "300) %6")
                  .arg(tracks)
                  .arg(fixed(median(album), 2), fixed(median(singles), 2), fixed(ratio, 3),
                       fixed(peak_mb, 0), met ? QStringLiteral("met") : QStringLiteral("MISSED")));
        // The work itself: the processor time of each side, FFmpeg's included. Two cores can make
        // the album at best this much CPU time over two, whatever the order of its work.
        print(QStringLiteral("album: median processor time %1 CPU-s against %2 CPU-s; the album "
                             "at full use of %3 cores would take %4 of the singles' time")
                  .arg(fixed(median(album_cpu), 1), fixed(median(singles_cpu), 1))
                  .arg(std::thread::hardware_concurrency())
                  .arg(fixed(median(album_cpu) / std::thread::hardware_concurrency() /
                                 median(singles),
                             3)));
    }
    // The release builds: our side twice per run, first with an empty check cache (as a first
    // `krt-cli build` of sources nothing has checked), then again with the cache that build left
    // (a second build of the same sources), alternating with the baseline.
    for (const auto& [name, goals_fresh_second] : build_goals) {
        if (which != u"all" && which != name) continue;
        std::vector<double> fresh;
        std::vector<double> second;
        std::vector<double> theirs;
        long peak_kb = 0;
        const auto ours = [&](const QString& cache, std::vector<double>& times) {
            QTemporaryDir out(QDir::tempPath() + QStringLiteral("/krt-speed-out-XXXXXX"));
            qputenv("KRT_CACHE_DIR", QFile::encodeName(cache));
            QElapsedTimer clock;
            clock.start();
            const ToolResult result = must_run(
                QCoreApplication::applicationFilePath(),
                {"--child", name, fixture.path(), out.path(), QString::number(tracks)});
            times.push_back(clock.elapsed() / 1000.0);
            peak_kb = std::max(peak_kb, static_cast<long>(figure(result.std_out, "peak_kb")));
        };
        for (int run = 0; run < runs; ++run) {
            const double load = load_average();
            QTemporaryDir cache(QDir::tempPath() + QStringLiteral("/krt-speed-cache-XXXXXX"));
            for (int side = 0; side < 2; ++side) {
                if ((side == 0) == (run % 2 == 0)) {
                    ours(cache.path(), fresh);
                    ours(cache.path(), second);
                } else {
                    QTemporaryDir out(QDir::tempPath() + QStringLiteral("/krt-speed-out-XXXXXX"));
                    QElapsedTimer clock;
                    clock.start();
                    baseline(name, fixture, out.path(), tracks);
                    theirs.push_back(clock.elapsed() / 1000.0);
                }
            }
            print(QStringLiteral("%1 run %2: fresh cache %3 s, second build %4 s, baseline %5 s, "
                                 "ratios %6 / %7, load %8")
                      .arg(name)
                      .arg(run + 1)
                      .arg(fixed(fresh.back(), 2), fixed(second.back(), 2),
                           fixed(theirs.back(), 2), fixed(fresh.back() / theirs.back(), 3),
                           fixed(second.back() / theirs.back(), 3), fixed(load, 2)));
        }
        const auto [fresh_goal, second_goal] = goals_fresh_second;
        const double fresh_ratio = median(fresh) / median(theirs);
        const double second_ratio = median(second) / median(theirs);
        const bool met = fresh_ratio <= fresh_goal && second_ratio <= second_goal &&
                         peak_kb < 200 * 1024;
        all_met = all_met && met;
        print(QStringLiteral("%1: median fresh cache %2 s, second build %3 s, baseline %4 s; "
                             "ratios %5 (goal <= %6) and %7 (goal <= %8); our peak memory %9 MB "
                             "(goal < 200)")
                  .arg(name, fixed(median(fresh), 2), fixed(median(second), 2),
                       fixed(median(theirs), 2), fixed(fresh_ratio, 3), fixed(fresh_goal, 2),
                       fixed(second_ratio, 3), fixed(second_goal, 2))
                  .arg(peak_kb / 1024) +
              (met ? QStringLiteral(" met") : QStringLiteral(" MISSED")));
    }
    qputenv("KRT_CACHE_DIR", QFile::encodeName(bench_cache.path()));
    for (const auto& [name, goal] : goals) {
        if (which != u"all" && which != name) continue;
        std::vector<double> ours;
        std::vector<double> theirs;
        long peak_kb = 0;
        for (int run = 0; run < runs; ++run) {
            for (int side = 0; side < 2; ++side) {
                // Alternate which side goes first, so neither always meets a warm or a cold cache.
                const bool our_turn = (side == 0) == (run % 2 == 0);
                QTemporaryDir out(QDir::tempPath() + QStringLiteral("/krt-speed-out-XXXXXX"));
                QElapsedTimer clock;
                clock.start();
                if (our_turn) {
                    const ToolResult result = must_run(
                        QCoreApplication::applicationFilePath(),
                        {"--child", name, fixture.path(), out.path(), QString::number(tracks)});
                    ours.push_back(clock.elapsed() / 1000.0);
                    peak_kb =
                        std::max(peak_kb, static_cast<long>(figure(result.std_out, "peak_kb")));
                } else {
                    baseline(name, fixture, out.path(), tracks);
                    theirs.push_back(clock.elapsed() / 1000.0);
                }
            }
            print(QStringLiteral("%1 run %2: ours %3 s, baseline %4 s, ratio %5")
                      .arg(name)
                      .arg(run + 1)
                      .arg(fixed(ours.back(), 2), fixed(theirs.back(), 2),
                           fixed(ours.back() / theirs.back(), 3)));
        }
        const double ratio = median(ours) / median(theirs);
        const bool met = ratio <= goal;
        all_met = all_met && met;
        print(QStringLiteral("%1: median ours %2 s, median baseline %3 s, ratio %4 (goal <= %5) "
                             "%6, our peak memory %7 MB")
                  .arg(name, fixed(median(ours), 2), fixed(median(theirs), 2), fixed(ratio, 3),
                       fixed(goal, 2), met ? QStringLiteral("met") : QStringLiteral("MISSED"))
                  .arg(peak_kb / 1024));
    }
    return all_met ? 0 : 1;
}
