// Normalising large covers, side by side with ImageMagick's convert doing the same work: fit
// into 3000 × 3000 with Lanczos, centre on the background colour, flatten transparency, encode
// a 4:2:0 JPEG at quality 92 with optimised tables. Each run is a child process measured for
// wall time and peak resident memory (/usr/bin/time). The goals: our median wall time at most
// half of convert's, our peak memory under 400 MB.
//
//   cover_bench [--runs N]      (convert: $KRT_CONVERT, else /usr/bin/convert, else on PATH)
//   cover_bench --make-hostile OUT.png    a 13377 × 13377 16-bit RGBA PNG tagged EXIF
//                                         orientation 6: within the pixel limit, 1.4 GB decoded
//   cover_bench --normalize IN OUT.jpg    one normalisation (measure it with /usr/bin/time -v)
//   cover_bench --thumbnail IN            the report's 240-pixel thumbnail of IN

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <vector>
#include <vips/vips8>

#include "vornax_music/platform/errors.h"
#include "vornax_music/platform/image.h"
#include "vornax_music/platform/tool_run.h"
#include "vornax_music/services/cover_normalizer.h"

using namespace vornax;
using vips::VImage;

namespace {

constexpr double MAX_TIME_RATIO = 0.5;
constexpr double MAX_PEAK_MB = 400.0;

struct Measure {
    double seconds = 0;      // wall time
    double cpu_seconds = 0;  // user and system time of the child, less sensitive to other load
    double peak_mb = 0;
};

// Runs `program` under /usr/bin/time and returns its wall time and peak resident memory.
Measure measure(const QString& program, const QStringList& arguments) {
    QStringList args{QStringLiteral("-f"), QStringLiteral("KRT-PEAK %M %U %S")};
    args << program << arguments;
    QElapsedTimer clock;
    clock.start();
    const ToolResult result = run_tool(QStringLiteral("/usr/bin/time"), args, 600.0,
                                       QStringLiteral("Замер длился дольше 10 минут."));
    Measure out;
    out.seconds = double(clock.nsecsElapsed()) / 1e9;
    if (result.exit_code != 0) {
        throw ProcessingError(
            QStringLiteral("%1 завершился с ошибкой: %2").arg(program, result.last_error_line()));
    }
    for (const QString& line : result.std_err.split(QLatin1Char('\n'))) {
        if (!line.startsWith(QLatin1String("KRT-PEAK "))) continue;
        const QStringList fields = line.split(QLatin1Char(' '));
        if (fields.size() == 4) {
            out.peak_mb = fields[1].toDouble() / 1024.0;
            out.cpu_seconds = fields[2].toDouble() + fields[3].toDouble();
        }
    }
    return out;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

// Photograph-like content: broad colour waves with fine grain.
VImage scene(int width, int height) {
    const VImage xy = VImage::xyz(width, height);
    const VImage x = xy[0];
    const VImage y = xy[1];
    const VImage r = (x / 310.0).sin() * 60.0 + (y / 170.0).cos() * 40.0 + 128.0;
    const VImage g = ((x + y) / 450.0).sin() * 70.0 + 120.0;
    const VImage b = ((x - y) / 230.0).cos() * 50.0 + (y / 90.0).sin() * 20.0 + 110.0;
    const VImage grain = VImage::gaussnoise(width, height, VImage::option()->set("sigma", 9.0));
    return (r.bandjoin(g).bandjoin(b) + grain)
        .cast(VIPS_FORMAT_UCHAR)
        .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
}

// An opaque ellipse with a soft edge on a transparent field.
VImage with_elliptic_alpha(const VImage& picture) {
    const int w = picture.width();
    const int h = picture.height();
    const VImage xy = VImage::xyz(w, h);
    const VImage dx = (xy[0] - w / 2.0) / (w * 0.45);
    const VImage dy = (xy[1] - h / 2.0) / (h * 0.45);
    const VImage distance = (dx * dx + dy * dy).pow(0.5);
    const VImage alpha = ((1.0 - distance) * 2000.0).cast(VIPS_FORMAT_UCHAR);  // clips to 0..255
    return picture.bandjoin(alpha);
}

QString find_convert() {
    const QString given = qEnvironmentVariable("KRT_CONVERT");
    if (!given.isEmpty()) return given;
    if (QFileInfo::exists(QStringLiteral("/usr/bin/convert")))
        return QStringLiteral("/usr/bin/convert");
    return QStandardPaths::findExecutable(QStringLiteral("convert"));
}

int run_bench(int runs) {
    const QString convert = find_convert();
    if (convert.isEmpty()) {
        std::fprintf(stderr, "ImageMagick's convert was not found (apt-get install imagemagick)\n");
        return 2;
    }
    if (VIPS_INIT("cover_bench") != 0) return 2;
    QTemporaryDir dir;
    struct Fixture {
        const char* title;
        QString path;
    };
    std::printf("making fixtures...\n");
    std::fflush(stdout);
    const std::vector<Fixture> fixtures = {
        {"6000 x 4000 JPEG", dir.filePath(QStringLiteral("photo.jpg"))},
        {"4000 x 3000 RGBA PNG, transparent", dir.filePath(QStringLiteral("cutout.png"))},
    };
    scene(6000, 4000)
        .jpegsave(fixtures[0].path.toUtf8().constData(), VImage::option()->set("Q", 90));
    with_elliptic_alpha(scene(4000, 3000)).pngsave(fixtures[1].path.toUtf8().constData());

    const QString self = QCoreApplication::applicationFilePath();
    const QString ours_out = dir.filePath(QStringLiteral("ours.jpg"));
    const QString theirs_out = dir.filePath(QStringLiteral("theirs.jpg"));
    bool met = true;
    std::printf("%-36s %7s %10s %6s %8s %11s %8s %11s\n", "case", "ours s", "convert s", "ratio",
                "ours cpu", "convert cpu", "ours MB", "convert MB");
    for (const Fixture& fixture : fixtures) {
        std::vector<double> ours_s, theirs_s, ours_cpu, theirs_cpu, ours_mb, theirs_mb;
        for (int run = 0; run < runs; ++run) {  // alternating, so both see the same machine
            const Measure ours =
                measure(self, {QStringLiteral("--normalize"), fixture.path, ours_out});
            const Measure theirs = measure(
                convert,
                {fixture.path, QStringLiteral("-filter"), QStringLiteral("Lanczos"),
                 QStringLiteral("-resize"), QStringLiteral("3000x3000"),
                 QStringLiteral("-background"), QStringLiteral("rgb(245,239,226)"),
                 QStringLiteral("-gravity"), QStringLiteral("center"), QStringLiteral("-extent"),
                 QStringLiteral("3000x3000"), QStringLiteral("-flatten"),
                 QStringLiteral("-sampling-factor"), QStringLiteral("2x2,1x1,1x1"),
                 QStringLiteral("-define"), QStringLiteral("jpeg:optimize-coding=true"),
                 QStringLiteral("-quality"), QStringLiteral("92"), theirs_out});
            ours_s.push_back(ours.seconds);
            theirs_s.push_back(theirs.seconds);
            ours_cpu.push_back(ours.cpu_seconds);
            theirs_cpu.push_back(theirs.cpu_seconds);
            ours_mb.push_back(ours.peak_mb);
            theirs_mb.push_back(theirs.peak_mb);
        }
        for (const QString& out : {ours_out, theirs_out}) {
            QFile file(out);
            file.open(QIODevice::ReadOnly);
            const ImageDetails details = decode_image_details(file.readAll());
            if (details.width != 3000 || details.height != 3000) {
                std::fprintf(stderr, "%s is %d x %d, not 3000 x 3000\n", qPrintable(out),
                             details.width, details.height);
                return 2;
            }
        }
        const double ratio = median(ours_s) / median(theirs_s);
        const double peak = *std::max_element(ours_mb.begin(), ours_mb.end());
        std::printf("%-36s %7.2f %10.2f %6.2f %8.2f %11.2f %8.0f %11.0f\n", fixture.title,
                    median(ours_s), median(theirs_s), ratio, median(ours_cpu), median(theirs_cpu),
                    peak, *std::max_element(theirs_mb.begin(), theirs_mb.end()));
        met = met && ratio <= MAX_TIME_RATIO && peak < MAX_PEAK_MB;
    }
    std::printf(
        "seconds: median of %d runs each (wall, and user + system); MB: peak resident "
        "memory, the largest of the runs\n",
        runs);
    std::printf("goals (ratio <= %.2f, our peak < %.0f MB): %s\n", MAX_TIME_RATIO, MAX_PEAK_MB,
                met ? "met" : "NOT met");
    return met ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    try {
        if (argc == 3 && QByteArray(argv[1]) == "--make-hostile") {
            if (VIPS_INIT("cover_bench") != 0) return 2;
            const int side = 13377;
            VImage rgb = VImage::xyz(side, side).extract_band(0) * 4.0;  // a ramp, not flat
            rgb = rgb.bandjoin({rgb.rot90(), rgb * 0.5, VImage::black(side, side) + 65535.0});
            rgb = rgb.cast(VIPS_FORMAT_USHORT)
                      .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_RGB16));
            // An EXIF block holding only the orientation: "Exif", a big-endian TIFF header and
            // one IFD entry 0112 (SHORT, 1) = 6.
            static const unsigned char exif[] = {'E', 'x', 'i', 'f', 0, 0,    'M',  'M', 0, 42, 0,
                                                 0,   0,   8,   0,   1, 0x01, 0x12, 0,   3, 0,  0,
                                                 0,   1,   0,   6,   0, 0,    0,    0,   0, 0};
            vips_image_set_blob_copy(rgb.get_image(), VIPS_META_EXIF_NAME, exif, sizeof(exif));
            rgb.set(VIPS_META_ORIENTATION, 6);
            rgb.pngsave(argv[2], VImage::option()->set("compression", 1));
            return 0;
        }
        if (argc == 3 && QByteArray(argv[1]) == "--thumbnail") {
            const QByteArray jpeg = thumbnail_jpeg(QString::fromLocal8Bit(argv[2]), 240, 82);
            std::printf("thumbnail: %lld bytes\n", static_cast<long long>(jpeg.size()));
            return 0;
        }
        if (argc == 4 && QByteArray(argv[1]) == "--normalize") {
            CoverNormalizer().normalize(QString::fromLocal8Bit(argv[2]),
                                        QString::fromLocal8Bit(argv[3]));
            return 0;
        }
        int runs = 5;
        if (argc == 3 && QByteArray(argv[1]) == "--runs") runs = std::max(1, atoi(argv[2]));
        return run_bench(runs);
    } catch (const KrtError& error) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(error.kind()), qPrintable(error.message()));
        return 2;
    }
}
