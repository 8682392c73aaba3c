#include "vornax_music/services/upgrade/loudness_meter.h"

#include <gtest/gtest.h>

#include <QProcess>

#include "support/fixtures.h"
#include "vornax_music/services/upgrade/renderer.h"

namespace vornax::upgrade {
namespace {

using test::TempDir;

TEST(LoudnessMeterTest, LengthComesFromTheLastSizeOfTheProgressReport) {
    EXPECT_EQ(detail::meter_length(QStringLiteral("total_size=80\nprogress=continue\n"
                                                  "total_size=4608000\nprogress=end\n")),
              576000);
    EXPECT_EQ(detail::meter_length(QStringLiteral("total_size=0\nprogress=end\n")), 0);
    EXPECT_FALSE(detail::meter_length(QStringLiteral("progress=end\n")).has_value());
    EXPECT_FALSE(detail::meter_length(QStringLiteral("total_size=N/A\n")).has_value());
    // Not whole samples of eight bytes: not a count of this run's output.
    EXPECT_FALSE(detail::meter_length(QStringLiteral("total_size=12\n")).has_value());
}

TEST(LoudnessMeterTest, TheEndIsRepeatedFromThreeSecondsOn) {
    const QString shorter = detail::meter_graph(QStringLiteral("[x]"), {}, 575999);
    EXPECT_TRUE(
        shorter.startsWith(QStringLiteral("[x]aformat=sample_fmts=dbl:sample_rates=192000,"
                                          "loudnorm=")));
    EXPECT_FALSE(shorter.contains(QStringLiteral("atrim")));
    const QString three =
        detail::meter_graph(QStringLiteral("[x]"), {QStringLiteral("a=1")}, 576000);
    EXPECT_TRUE(three.startsWith(QStringLiteral("[x]a=1,aformat=")));
    EXPECT_TRUE(three.contains(QStringLiteral("atrim=start_sample=19200[")));
    EXPECT_TRUE(three.contains(QStringLiteral("linear=true")));
}

// The run that measures and counts: the count is the first output (the progress report's sizes
// are its bytes) and taps the stream at the meter's rate before its end is appended.
TEST(LoudnessMeterTest, TheCountingRunCountsBeforeTheEndIsAppended) {
    for (const qint64 length : {qint64(575999), qint64(576000)}) {
        SCOPED_TRACE(length);
        const QStringList arguments = detail::counting_meter_run_arguments(
            QStringLiteral("/music/a.wav"), {QStringLiteral("a=1")}, length);
        const QString graph = arguments[arguments.indexOf(QStringLiteral("-filter_complex")) + 1];
        EXPECT_TRUE(graph.startsWith(QStringLiteral("[0:a:0]a=1,aformat=")));
        EXPECT_TRUE(graph.contains(QStringLiteral("[meter_count]pan=mono|c0=c0[counted]")));
        EXPECT_EQ(graph.contains(QStringLiteral("atrim")), length >= 576000);
        EXPECT_TRUE(graph.endsWith(QStringLiteral("print_format=json[measured]")));
        const qsizetype first_map = arguments.indexOf(QStringLiteral("-map"));
        EXPECT_EQ(arguments[first_map + 1], QStringLiteral("[counted]"));
        EXPECT_TRUE(arguments.contains(QStringLiteral("-progress")));
    }
}

// loudnorm's dynamic mode, as every measurement used to run it: its JSON block's input side.
TextMap dynamic_mode(const QString& path, const QStringList& prefilters) {
    QStringList chain = prefilters;
    chain << QStringLiteral("loudnorm=I=-14:TP=-1:LRA=11:print_format=json");
    QProcess process;
    process.start(QStringLiteral("ffmpeg"),
                  {QStringLiteral("-hide_banner"), QStringLiteral("-nostats"), QStringLiteral("-i"),
                   path, QStringLiteral("-map"), QStringLiteral("0:a:0"), QStringLiteral("-af"),
                   chain.join(QLatin1Char(',')), QStringLiteral("-f"), QStringLiteral("null"),
                   QStringLiteral("-")});
    EXPECT_TRUE(process.waitForFinished(120000));
    EXPECT_EQ(process.exitCode(), 0);
    return detail::loudnorm_json(QString::fromUtf8(process.readAllStandardError()));
}

// The meter gives exactly the dynamic mode's input figures: for streams that end loud (where the
// repeated end moves the range and the threshold), at rates that do and do not divide 192 kHz,
// mono and stereo, shorter than, exactly and just over the three seconds the dynamic mode holds
// ahead, and through module filters.
TEST(LoudnessMeterTest, FiguresEqualTheDynamicModes) {
    struct Case {
        const char* name;
        int rate;
        int channels;
        double quiet;  // seconds of quiet noise before the loud end
        double loud;   // seconds of the loud end
        QStringList prefilters;
    };
    const QStringList modules{QStringLiteral("highpass=f=24:p=2"),
                              QStringLiteral("equalizer=f=260:t=q:w=1.1:g=-0.60"),
                              QStringLiteral("afftdn=nr=6:nf=-50:tn=1")};
    const Case cases[] = {
        {"loud end", 48000, 2, 12.0, 4.0, {}},
        {"44.1 kHz mono", 44100, 1, 7.3, 2.2137, {}},
        {"96 kHz", 96000, 2, 1.0, 2.1, {}},
        {"under three seconds", 48000, 2, 1.0, 1.5, {}},
        {"exactly three seconds", 48000, 2, 2.0, 1.0, {}},
        {"one sample over three seconds", 48000, 2, 2.0, 1.0 + 1.0 / 48000, {}},
        {"through module filters", 44100, 2, 6.0, 3.0, modules},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.file(QStringLiteral("%1.wav").arg(QString::fromLatin1(c.name)));
        test::run_ffmpeg(
            {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
             QStringLiteral("anoisesrc=c=pink:a=0.02:r=%1:d=%2").arg(c.rate).arg(c.quiet),
             QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
             QStringLiteral("anoisesrc=c=white:a=0.6:r=%1:d=%2").arg(c.rate).arg(c.loud, 0, 'f', 8),
             QStringLiteral("-filter_complex"), QStringLiteral("[0][1]concat=n=2:v=0:a=1"),
             QStringLiteral("-ac"), QString::number(c.channels), QStringLiteral("-c:a"),
             QStringLiteral("pcm_s24le"), path});
        const TextMap expected = dynamic_mode(path, c.prefilters);
        const TextMap measured = measure_loudness(path, c.prefilters, c.quiet + c.loud);
        for (const char* key : {"input_i", "input_tp", "input_lra", "input_thresh"}) {
            ASSERT_NE(expected.find(QLatin1String(key)), nullptr) << key;
            ASSERT_NE(measured.find(QLatin1String(key)), nullptr) << key;
            EXPECT_EQ(*measured.find(QLatin1String(key)), *expected.find(QLatin1String(key)))
                << key;
        }
    }
}

// An expected length lets one run measure and count: right, it is confirmed; wrong (or for a
// stream under three seconds when it is longer), the measurement is made again with the counted
// length. The figures are the dynamic mode's either way, and the counted length comes back.
TEST(LoudnessMeterTest, AnExpectedLengthNeverChangesTheFigures) {
    TempDir dir;
    const QString path = dir.file(QStringLiteral("loud-end.wav"));
    test::run_ffmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                      QStringLiteral("anoisesrc=c=pink:a=0.02:r=48000:d=8"), QStringLiteral("-f"),
                      QStringLiteral("lavfi"), QStringLiteral("-i"),
                      QStringLiteral("anoisesrc=c=white:a=0.6:r=48000:d=3"),
                      QStringLiteral("-filter_complex"), QStringLiteral("[0][1]concat=n=2:v=0:a=1"),
                      QStringLiteral("-c:a"), QStringLiteral("pcm_s16le"), path});
    const TextMap expected = dynamic_mode(path, {});
    const qint64 length = 11 * 192000;
    for (const std::optional<qint64> foreseen :
         {std::optional<qint64>(), std::optional<qint64>(length),
          std::optional<qint64>(length - 4800), std::optional<qint64>(1000)}) {
        SCOPED_TRACE(foreseen ? *foreseen : -1);
        qint64 counted = 0;
        const TextMap measured = measure_loudness(path, {}, 11.0, {}, &counted, foreseen);
        EXPECT_EQ(counted, length);
        for (const char* key : {"input_i", "input_tp", "input_lra", "input_thresh"}) {
            EXPECT_EQ(*measured.find(QLatin1String(key)), *expected.find(QLatin1String(key)))
                << key;
        }
    }
}

}  // namespace
}  // namespace vornax::upgrade
