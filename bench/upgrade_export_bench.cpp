// Export of one upgraded track to all three formats: how much of its wall time is spent outside
// the FFmpeg and ffprobe children, and whether it runs more children than prescribed.
//
// Every child is started through a small bash wrapper (KRT_FFMPEG for ffmpeg, the front of PATH
// for ffprobe) that logs its own start and end time; the sum of those intervals is the time the
// children took, and everything else of the export's wall time is ours. The wrapper's own start
// counts as ours, so the figure errs against us.
//
// Usage: upgrade_export_bench [--seconds S] [--runs N]   (defaults: 180 s, 1 run)
// Exit status 1 when the share outside the children exceeds 5 % or a run starts more children
// than the passes prescribe.

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "bench/music_fixture.h"
#include "vornax_music/platform/image.h"
#include "vornax_music/platform/json_text.h"
#include "vornax_music/platform/number_format.h"
#include "vornax_music/platform/tool_run.h"
#include "vornax_music/services/upgrade/analyzer.h"
#include "vornax_music/services/upgrade/exporter.h"
#include "vornax_music/services/upgrade/planner.h"

using namespace vornax;
using namespace vornax::upgrade;

namespace {

constexpr double MAX_OUTSIDE_SHARE = 0.05;

void print(const QString& line) { std::printf("%s\n", line.toUtf8().constData()); }

double now_seconds() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

void write_wrapper(const QString& path, const QString& real, const QString& log) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) throw std::runtime_error("cannot write the wrapper");
    file.write(QStringLiteral("#!/bin/bash\n"
                              "start=$EPOCHREALTIME\n"
                              "'%1' \"$@\"\n"
                              "status=$?\n"
                              "echo \"$start $EPOCHREALTIME %2\" >> '%3'\n"
                              "exit $status\n")
                   .arg(real, QFileInfo(path).fileName(), log)
                   .toUtf8());
    file.close();
    file.setPermissions(file.permissions() | QFileDevice::ExeOwner);
}

struct ChildLog {
    double seconds = 0.0;
    int ffmpeg = 0;
    int ffprobe = 0;
};

ChildLog read_log(const QString& path, double from, double to) {
    ChildLog out;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return out;
    while (!file.atEnd()) {
        const QStringList parts = QString::fromUtf8(file.readLine()).trimmed().split(' ');
        if (parts.size() != 3) continue;
        const double start = parts[0].toDouble();
        const double end = parts[1].toDouble();
        if (start < from || end > to) continue;
        out.seconds += end - start;
        (parts[2] == u"ffmpeg" ? out.ffmpeg : out.ffprobe) += 1;
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    double seconds = 180.0;
    int runs = 1;
    const QStringList arguments = app.arguments();
    for (qsizetype i = 1; i + 1 < arguments.size(); i += 2) {
        if (arguments[i] == u"--seconds") seconds = arguments[i + 1].toDouble();
        if (arguments[i] == u"--runs") runs = std::max(1, arguments[i + 1].toInt());
    }

    const QString real_ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    const QString real_ffprobe = QStandardPaths::findExecutable(QStringLiteral("ffprobe"));
    if (real_ffmpeg.isEmpty() || real_ffprobe.isEmpty()) {
        print(QStringLiteral("ffmpeg and ffprobe must be on PATH"));
        return 2;
    }
    QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/krt-export-bench-XXXXXX"));
    const QDir root(dir.path());
    const QString source = root.filePath(QStringLiteral("source.wav"));
    const QString cover = root.filePath(QStringLiteral("cover.jpg"));
    const QString log = root.filePath(QStringLiteral("children.log"));

    const ToolResult made =
        run_tool(real_ffmpeg, music_like_source_arguments(shortest(seconds), source), 600.0,
                 QStringLiteral("fixture timed out"));
    if (made.exit_code != 0) {
        print(QStringLiteral("cannot make the source: ") + made.last_error_line());
        return 2;
    }
    QFile cover_file(cover);
    cover_file.open(QIODevice::WriteOnly);
    cover_file.write(Image::solid(1600, 1600, {120, 60, 30}).jpeg(90));
    cover_file.close();

    const QString bin = root.filePath(QStringLiteral("bin"));
    QDir().mkpath(bin);
    write_wrapper(bin + QStringLiteral("/ffmpeg"), real_ffmpeg, log);
    write_wrapper(bin + QStringLiteral("/ffprobe"), real_ffprobe, log);
    qputenv("KRT_FFMPEG", QFile::encodeName(bin + QStringLiteral("/ffmpeg")));
    qputenv("PATH", QFile::encodeName(bin) + ':' + qgetenv("PATH"));

    UpgradeExportRequest request;
    request.source = source;
    request.output_dir = root.path();
    request.track = Track(source, 1);
    request.track.artist = QStringLiteral("Bench");
    request.track.title = QStringLiteral("Export");
    request.release.artist = request.track.artist;
    request.release.title = request.track.title;
    request.cover_source = cover;
    request.formats = {QStringLiteral("wav24"), QStringLiteral("flac24"), QStringLiteral("mp3")};
    request.analysis = AudioAnalyzer().analyze(source);
    request.plan = build_processing_plan(request.analysis, GenreProfile::AUTO, Intensity::STANDARD);

    print(QStringLiteral("source: %1 s stereo 48 kHz 24-bit; formats wav24, flac24, mp3")
              .arg(fixed(request.analysis.duration, 1)));
    print(
        QStringLiteral("run | wall s | children s | outside s | outside share | ffmpeg runs "
                       "(prescribed) | ffprobe runs (prescribed)"));
    std::vector<double> shares;
    bool passes_ok = true;
    for (int run = 1; run <= runs; ++run) {
        const double from = now_seconds();
        const UpgradeExportResult result = AudioExporter().export_upgrade(request);
        const double to = now_seconds();
        const ChildLog children = read_log(log, from, to);

        // Per render attempt: measuring pass and encoding (ffmpeg), the renderer's probe, then
        // the read-back (its probe and three ffmpeg passes); per format one verification probe.
        QFile report_file(*result.report_path);
        report_file.open(QIODevice::ReadOnly);
        const Json report = parse_json_strict(report_file.readAll(), QStringLiteral("report"));
        int attempts = 0;
        for (const auto& item : report["true_peak_attempts"].items()) {
            attempts += static_cast<int>(item.value().size());
        }
        const int ffmpeg_prescribed = attempts * 5;
        const int ffprobe_prescribed = attempts * 2 + static_cast<int>(request.formats.size());
        passes_ok = passes_ok && children.ffmpeg <= ffmpeg_prescribed &&
                    children.ffprobe <= ffprobe_prescribed;

        const double wall = to - from;
        const double outside = wall - children.seconds;
        shares.push_back(outside / wall);
        print(QStringLiteral("%1 | %2 | %3 | %4 | %5 % | %6 (%7) | %8 (%9)")
                  .arg(run)
                  .arg(fixed(wall, 2), fixed(children.seconds, 2), fixed(outside, 2),
                       fixed(100.0 * outside / wall, 2))
                  .arg(children.ffmpeg)
                  .arg(ffmpeg_prescribed)
                  .arg(children.ffprobe)
                  .arg(ffprobe_prescribed));
        QDir(result.output_dir).removeRecursively();
    }
    std::sort(shares.begin(), shares.end());
    const double median = shares[shares.size() / 2];
    print(QStringLiteral("median outside share %1 % (goal at most %2 %); children %3")
              .arg(fixed(100.0 * median, 2), fixed(100.0 * MAX_OUTSIDE_SHARE, 0),
                   passes_ok ? QStringLiteral("as prescribed") : QStringLiteral("TOO MANY")));
    return median <= MAX_OUTSIDE_SHARE && passes_ok ? 0 : 1;
}
