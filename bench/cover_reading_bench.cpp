// Reading a cover's printed text and codes (read_picture: decode scaled to READING_SIDE, zbar,
// tesseract rus+eng) on a 3000 × 3000 JPEG (a textured dark ground) with an artist's name, a
// title and an address in white, as
// the build and krt-cli validate do once per cover.
//
// Usage: cover_reading_bench [--runs R]   (default 5)
// Prints the wall and processor time of each run and their medians; exit status 1 when the
// median wall time exceeds 3 s or the text is not read.

#include <sys/resource.h>

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "vornax_music/platform/ffmpeg_locator.h"
#include "vornax_music/platform/number_format.h"
#include "vornax_music/platform/picture_reading.h"

using namespace vornax;

namespace {

constexpr double MAX_SECONDS = 3.0;

double cpu_now() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    int runs = 5;
    const QStringList arguments = app.arguments();
    for (qsizetype i = 1; i + 1 < arguments.size(); ++i) {
        if (arguments[i] == QLatin1String("--runs")) runs = std::max(1, arguments[i + 1].toInt());
    }
    QTemporaryDir dir;
    const QString cover = dir.filePath(QStringLiteral("cover.jpg"));
    const QString font = QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf");
    const auto line = [&](const QString& text, int size, int y) {
        return QStringLiteral(
                   "drawtext=fontfile=%1:text='%2':fontsize=%3:fontcolor=white:x=240:"
                   "y=%4")
            .arg(font, text)
            .arg(size)
            .arg(y);
    };
    QProcess ffmpeg;
    ffmpeg.start(
        find_ffmpeg(),
        {"-v", "error", "-y", "-f", "lavfi", "-i", "color=c=0x203040:s=3000x3000", "-vf",
         QStringLiteral("noise=alls=25:allf=u,") + line(QStringLiteral("ИВАН ПЕТРОВ"), 240, 300) +
             QLatin1Char(',') + line(QStringLiteral("Ночной город"), 200, 2300) + QLatin1Char(',') +
             line(QStringLiteral("www.ivanpetrov.ru"), 150, 2650),
         "-frames:v", "1", "-q:v", "2", cover});
    if (!ffmpeg.waitForFinished(120000) || ffmpeg.exitCode() != 0) {
        std::fprintf(stderr, "the cover could not be made\n");
        return 1;
    }
    std::vector<double> walls;
    std::vector<double> cpus;
    bool read = false;
    for (int run = 0; run < runs; ++run) {
        const double cpu_start = cpu_now();
        const auto start = std::chrono::steady_clock::now();
        const PictureReading reading = read_picture(cover);
        const double wall =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const double cpu = cpu_now() - cpu_start;
        walls.push_back(wall);
        cpus.push_back(cpu);
        QStringList words;
        for (const ReadWord& word : reading.words) words.append(word.text);
        read = words.join(QLatin1Char(' ')).contains(QStringLiteral("ivanpetrov"));
        std::printf("run %d: %s s wall, %s s processor; read: %s\n", run + 1,
                    fixed(wall, 2).toUtf8().constData(), fixed(cpu, 2).toUtf8().constData(),
                    words.join(QLatin1Char(' ')).toUtf8().constData());
    }
    const double wall = median(walls);
    std::printf("median: %s s wall, %s s processor (limit %s s)\n",
                fixed(wall, 2).toUtf8().constData(), fixed(median(cpus), 2).toUtf8().constData(),
                fixed(MAX_SECONDS, 1).toUtf8().constData());
    return wall <= MAX_SECONDS && read ? 0 : 1;
}
