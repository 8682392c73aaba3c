/*
 * Tests the upgrade analyzer in two layers: pure text parsing of recorded FFmpeg filter output,
 * and real FFmpeg runs on generated files. The parsing tests feed canned loudnorm, astats and
 * volumedetect text through `number_value`, `last_metric`, `loudness_json`, `filter_output` and
 * `build_analysis`, checking figures, warnings and the seven status verdicts. A parameterised
 * suite drives `build_analysis` through the `analyse` helper, changing one figure of a `Figures`
 * record to sit just on or past each verdict threshold. The run tests call
 * `AudioAnalyzer::analyze` and `analyze_as_twin`, and check that progress, cancellation, probe
 * errors, decoder failures and the processing plan all behave as required.
 */
#include "vornax_music/services/upgrade/analyzer.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QtEndian>
#include <cmath>
#include <functional>

#include "support/fixtures.h"
#include "vornax_music/platform/errors.h"
#include "vornax_music/services/audio_probe.h"
#include "vornax_music/services/upgrade/planner.h"

namespace vornax::upgrade {
namespace {

using detail::build_analysis;
using detail::filter_output;
using detail::last_metric;
using detail::loudness_json;
using detail::number_value;

// Expected warning text for two-channel input. Mono input and input with no channel count both
// leave the warnings empty.
const QString CORRELATION_WARNING = QStringLiteral(
    "Корреляция каналов не применяется автоматически: текущий FFmpeg-анализ не даёт достаточно "
    "устойчивой оценки для всего музыкального материала.");

// Recorded from FFmpeg 5.1 measuring a 3-second 440 Hz stereo sine at 44.1 kHz
// ("-af loudnorm=I=-14:TP=-1:LRA=11:print_format=json" and "-af astats=metadata=0:reset=0"),
// shortened to the lines that matter; the per-channel peak levels, peak counts and DC offsets
// were changed so that the overall figures differ from the per-channel ones.
const char* const RECORDED_LOUDNORM = R"(Stream mapping:
  Stream #0:0 -> #0:0 (pcm_s16le (native) -> pcm_s16le (native))
size=N/A time=00:00:03.00 bitrate=N/A speed= 2.1x
video:0kB audio:2250kB subtitle:0kB other streams:0kB global headers:0kB muxing overhead: unknown
[Parsed_loudnorm_0 @ 0x5649ad4cc800] 
{
	"input_i" : "-21.75",
	"input_tp" : "-21.07",
	"input_lra" : "0.00",
	"input_thresh" : "-31.75",
	"output_i" : "-13.95",
	"output_tp" : "-13.28",
	"output_lra" : "0.00",
	"output_thresh" : "-23.95",
	"normalization_type" : "dynamic",
	"target_offset" : "-0.05"
}
)";

// The per-channel blocks come before the "Overall" block, and their values differ from it, so only
// a last-match lookup yields the overall figures. Channel 2 has no "RMS peak dB" line. "Bit depth:
// 16/16" stays as a line that is not a number.
const char* const RECORDED_ASTATS = R"([Parsed_astats_0 @ 0x555b46ddd740] Channel: 1
[Parsed_astats_0 @ 0x555b46ddd740] DC offset: -0.000000
[Parsed_astats_0 @ 0x555b46ddd740] Peak level dB: -22.500000
[Parsed_astats_0 @ 0x555b46ddd740] RMS level dB: -24.084188
[Parsed_astats_0 @ 0x555b46ddd740] RMS peak dB: -24.068475
[Parsed_astats_0 @ 0x555b46ddd740] Peak count: 3
[Parsed_astats_0 @ 0x555b46ddd740] Noise floor dB: -21.071967
[Parsed_astats_0 @ 0x555b46ddd740] Noise floor count: 130096
[Parsed_astats_0 @ 0x555b46ddd740] Channel: 2
[Parsed_astats_0 @ 0x555b46ddd740] DC offset: 0.000150
[Parsed_astats_0 @ 0x555b46ddd740] Peak level dB: -3.500000
[Parsed_astats_0 @ 0x555b46ddd740] RMS level dB: -24.084188
[Parsed_astats_0 @ 0x555b46ddd740] Peak count: 7
[Parsed_astats_0 @ 0x555b46ddd740] Noise floor dB: -21.071967
[Parsed_astats_0 @ 0x555b46ddd740] Overall
[Parsed_astats_0 @ 0x555b46ddd740] DC offset: 0.000075
[Parsed_astats_0 @ 0x555b46ddd740] Min level: -2896.000000
[Parsed_astats_0 @ 0x555b46ddd740] Peak level dB: -21.072762
[Parsed_astats_0 @ 0x555b46ddd740] RMS level dB: -24.084188
[Parsed_astats_0 @ 0x555b46ddd740] RMS peak dB: -24.068475
[Parsed_astats_0 @ 0x555b46ddd740] Peak count: 1440.000000
[Parsed_astats_0 @ 0x555b46ddd740] Noise floor dB: -21.071967
[Parsed_astats_0 @ 0x555b46ddd740] Noise floor count: 130096.000000
[Parsed_astats_0 @ 0x555b46ddd740] Bit depth: 16/16
[Parsed_astats_0 @ 0x555b46ddd740] Number of samples: 132300
)";

// `mean_volume` here is measured after the 160 Hz low-pass used by the analyzer. Its -41.7 dB
// against the overall RMS of -24.084188 gives the low-band figure of about -17.6 dB.
const char* const RECORDED_VOLUMEDETECT =
    R"([Parsed_volumedetect_1 @ 0x56443ef3d1c0] n_samples: 264600
[Parsed_volumedetect_1 @ 0x56443ef3d1c0] mean_volume: -41.7 dB
[Parsed_volumedetect_1 @ 0x56443ef3d1c0] max_volume: -31.6 dB
[Parsed_volumedetect_1 @ 0x56443ef3d1c0] histogram_31db: 26
)";

// The same recording of a silent mono second, where FFmpeg prints "-inf".
const char* const RECORDED_SILENT_LOUDNORM = R"([Parsed_loudnorm_0 @ 0x5653ead2ae80] 
{
	"input_i" : "-inf",
	"input_tp" : "-inf",
	"input_lra" : "0.00",
	"input_thresh" : "-70.00",
	"output_i" : "-inf",
	"output_tp" : "-inf",
	"output_lra" : "0.00",
	"output_thresh" : "-70.00",
	"normalization_type" : "linear",
	"target_offset" : "inf"
}
)";
// Every level here is "-inf", so each one has to go through the infinity rule of `number_value`
// rather than fail to parse.
const char* const RECORDED_SILENT_ASTATS = R"([Parsed_astats_0 @ 0x55d1704fee00] Overall
[Parsed_astats_0 @ 0x55d1704fee00] DC offset: 0.000000
[Parsed_astats_0 @ 0x55d1704fee00] Peak level dB: -inf
[Parsed_astats_0 @ 0x55d1704fee00] RMS level dB: -inf
[Parsed_astats_0 @ 0x55d1704fee00] Flat factor: -inf
[Parsed_astats_0 @ 0x55d1704fee00] Peak count: 88200.000000
[Parsed_astats_0 @ 0x55d1704fee00] Noise floor dB: -inf
[Parsed_astats_0 @ 0x55d1704fee00] Number of samples: 44100
)";
// Only `mean_volume` is present; -91.0 minus the -120 RMS of silence gives the low-band figure
// `build_analysis` works from.
const char* const RECORDED_SILENT_VOLUMEDETECT =
    "[Parsed_volumedetect_1 @ 0x5638725f0880] mean_volume: -91.0 dB\n";

// Probe result that matches the recorded stereo tone: three seconds of 16-bit PCM at 44.1 kHz on
// two channels. Tests that need mono or no channel count change `channels` on the copy this
// returns.
AudioInfo stereo_info() {
    AudioInfo info;
    info.format = QStringLiteral("PCM_S16LE");
    info.duration = 3.0;
    info.sample_rate = 44100;
    info.bit_depth = 16;
    info.channels = 2;
    return info;
}

// Pins how a text figure becomes a number. A missing, empty or unparseable value gives the
// fallback. Leading and trailing whitespace and a leading '+' are accepted. Infinity in any letter
// case clamps to ±120. "nan" gives NaN rather than the fallback. A finite-looking literal that
// overflows, "1e999", stays infinite and is not clamped.
TEST(AnalyzerTextTest, NumberValueFollowsTheTextRules) {
    const double fallback = -7.5;
    struct Row {
        std::optional<QString> text;
        double expected;  // NaN: not-a-number expected
    };
    // A decimal comma, a ratio such as "16/16" and a doubled sign such as "+-1" count as not
    // numeric, so each of them gets the fallback of -7.5.
    const Row rows[] = {
        {std::nullopt, fallback},
        {QStringLiteral("-21.75"), -21.75},
        {QStringLiteral("  3.5\n"), 3.5},
        {QStringLiteral("+2"), 2.0},
        {QStringLiteral("1e-3"), 0.001},
        {QStringLiteral("inf"), 120.0},
        {QStringLiteral(" +INF "), 120.0},
        {QStringLiteral("-inf"), -120.0},
        {QStringLiteral("-Inf"), -120.0},
        {QStringLiteral("nan"), std::nan("")},
        {QStringLiteral("-nan"), std::nan("")},
        {QStringLiteral(""), fallback},
        {QStringLiteral("N/A"), fallback},
        {QStringLiteral("3,5"), fallback},
        {QStringLiteral("16/16"), fallback},
        {QStringLiteral("+-1"), fallback},
        {QStringLiteral("1e999"), INFINITY},
    };
    for (const Row& row : rows) {
        const double got = number_value(row.text, fallback);
        const std::string label = row.text ? row.text->toStdString() : "(none)";
        // NaN never compares equal, so NaN rows are checked with `isnan` instead of `EXPECT_EQ`.
        if (std::isnan(row.expected)) {
            EXPECT_TRUE(std::isnan(got)) << label;
        } else {
            EXPECT_EQ(got, row.expected) << label;
        }
    }
}

// `last_metric` looks for "label: value" lines and keeps the last one. In astats output that is
// the Overall block, which follows the channels.
TEST(AnalyzerTextTest, LastMetricTakesTheOverallFigure) {
    const QString astats = QString::fromUtf8(RECORDED_ASTATS);
    // The channels' own figures come before the overall block and must lose.
    EXPECT_EQ(last_metric(astats, QStringLiteral("Peak level dB"), -120.0), -21.072762);
    EXPECT_EQ(last_metric(astats, QStringLiteral("Peak count"), 0.0), 1440.0);
    EXPECT_EQ(last_metric(astats, QStringLiteral("DC offset"), 0.0), 0.000075);
    // "Number of NaNs" is absent from the recording, so the caller's fallback comes back
    // unchanged, whether it is 0 or 4.
    EXPECT_EQ(last_metric(astats, QStringLiteral("Number of NaNs"), 0.0), 0.0);
    EXPECT_EQ(last_metric(astats, QStringLiteral("Number of NaNs"), 4.0), 4.0);
    // "Bit depth: 16/16" is there but is not a number.
    EXPECT_EQ(last_metric(astats, QStringLiteral("Bit depth"), -1.0), -1.0);
    // The numeric part is read even when a unit follows it: "-41.7 dB" gives -41.7.
    EXPECT_EQ(last_metric(QString::fromUtf8(RECORDED_VOLUMEDETECT), QStringLiteral("mean_volume"),
                          -120.0),
              -41.7);
    // The label is taken literally, not as a pattern.
    EXPECT_EQ(last_metric(QStringLiteral("a.b: 1\naxb: 2"), QStringLiteral("a.b"), 0.0), 1.0);
}

// Two loudnorm blocks in one text; the silent block comes first. The returned map must hold only
// the values of the last block, and its keys must keep their printed order, starting with
// "input_i".
TEST(AnalyzerTextTest, LoudnessBlockIsTheLastOne) {
    const QString twice =
        QString::fromUtf8(RECORDED_SILENT_LOUDNORM) + QString::fromUtf8(RECORDED_LOUDNORM);
    const TextMap block = loudness_json(twice);
    EXPECT_EQ(block.keys().first(), QStringLiteral("input_i"));
    EXPECT_EQ(*block.find("input_i"), QStringLiteral("-21.75"));
    EXPECT_EQ(*block.find("input_thresh"), QStringLiteral("-31.75"));
    EXPECT_EQ(*block.find("target_offset"), QStringLiteral("-0.05"));

    // With no JSON block at all, the call throws `InvalidInputError`, and the message says FFmpeg
    // returned no EBU R128 measurements.
    try {
        loudness_json(QString::fromUtf8(RECORDED_ASTATS));
        FAIL() << "no error";
    } catch (const InvalidInputError& error) {
        EXPECT_EQ(error.message(), QStringLiteral("FFmpeg не вернул измерения EBU R128."));
    }
    // A trailing comma makes the block invalid JSON, and that is rejected too instead of being
    // read in part.
    EXPECT_THROW(loudness_json(QStringLiteral("{ \"input_i\" : \"-1\", }")), InvalidInputError);
}

// FFmpeg echoes the file name and tags before "Stream mapping", and here they contain decoy lines
// that look like measurements. `filter_output` keeps only lines that carry a `[Parsed_<filter>_N @
// address]` prefix, with the prefix removed. The address may be in 0x form or bare hex.
TEST(AnalyzerTextTest, FilterOutputTakesOnlyTheFiltersOwnLines) {
    // A title, a file name and the filters' own lines, as FFmpeg prints them.
    const QString text = QStringLiteral(
        "Input #0, wav, from '/x/[Parsed_astats_0 @ 0x1] Number of NaNs: 7.wav':\n"
        "  Metadata:\n"
        "    title           : Number of NaNs: 12345\n"
        "                    : mean_volume: 9.0 dB\n"
        "    comment         : { \"input_i\" : \"5.0\" }\n"
        "Stream mapping:\n"
        "  Stream #0:0 (pcm_s16le) -> asplit:default\n"
        "[Parsed_loudnorm_1 @ 0x5604a1b2c3d0] \n"
        "{\n"
        "\t\"input_i\" : \"-21.75\",\n"
        "\t\"input_tp\" : \"-21.07\"\n"
        "}\n"
        "[Parsed_astats_2 @ 0x5604a1b2c4e0] Overall\n"
        "[Parsed_astats_2 @ 0x5604a1b2c4e0] Peak count: 2\n"
        "[Parsed_volumedetect_4 @ 000001F2A3B4C5D0] mean_volume: -41.7 dB\n");
    // The two astats lines come back joined by a newline. The "Number of NaNs: 7" inside the
    // quoted file name does not count.
    EXPECT_EQ(filter_output(text, QStringLiteral("astats")),
              QStringLiteral("Overall\nPeak count: 2"));
    EXPECT_EQ(filter_output(text, QStringLiteral("volumedetect")),
              QStringLiteral("mean_volume: -41.7 dB"));
    // The unprefixed JSON lines after the loudnorm prefix line stay with the loudnorm output, so
    // `loudness_json` can still read `input_i` from it.
    EXPECT_EQ(*loudness_json(filter_output(text, QStringLiteral("loudnorm"))).find("input_i"),
              QStringLiteral("-21.75"));
    // The title tag "Number of NaNs: 12345" is dropped, so the lookup falls back to 0.
    EXPECT_EQ(last_metric(filter_output(text, QStringLiteral("astats")),
                          QStringLiteral("Number of NaNs"), 0.0),
              0.0);
    // No loudnorm line after the mapping: the tags' block does not count.
    const QString only_tags = text.left(text.indexOf(QStringLiteral("[Parsed_loudnorm")));
    // Cutting the text before the loudnorm line leaves only the JSON-like comment tag. Once
    // filtered, nothing is left, so `loudness_json` throws.
    EXPECT_THROW(loudness_json(filter_output(only_tags, QStringLiteral("loudnorm"))),
                 InvalidInputError);
}

// Full `build_analysis` over the recorded tone. Crest factor is peak minus RMS: -21.072762 -
// (-24.084188) ≈ 3.01 dB. The low band is `mean_volume` minus RMS: -41.7 + 24.084188 ≈ -17.62 dB.
// Stereo correlation is never measured, so it stays empty and the warning is added.
TEST(AnalyzerTextTest, RecordedToneGivesItsFigures) {
    const AnalysisResult a = build_analysis(
        stereo_info(), loudness_json(QString::fromUtf8(RECORDED_LOUDNORM)),
        QString::fromUtf8(RECORDED_ASTATS), QString::fromUtf8(RECORDED_VOLUMEDETECT));
    EXPECT_EQ(a.sample_rate, 44100);
    EXPECT_EQ(a.bit_depth, 16);
    EXPECT_EQ(a.channels, 2);
    EXPECT_EQ(a.duration, 3.0);
    EXPECT_EQ(a.integrated_lufs, -21.75);
    EXPECT_EQ(a.loudness_range, 0.0);
    EXPECT_EQ(a.true_peak_db, -21.07);
    EXPECT_EQ(a.sample_peak_db, -21.072762);
    EXPECT_EQ(a.rms_db, -24.084188);
    EXPECT_DOUBLE_EQ(a.crest_factor_db, -21.072762 + 24.084188);
    EXPECT_EQ(a.dc_offset, 0.000075);
    EXPECT_EQ(a.noise_floor_db, -21.071967);
    EXPECT_DOUBLE_EQ(a.low_band_relative_db, -41.7 + 24.084188);
    EXPECT_EQ(a.clipping_peak_count, 0);  // 1440 peaks, but far below full scale
    EXPECT_FALSE(a.stereo_correlation.has_value());
    EXPECT_EQ(a.warnings, QStringList({CORRELATION_WARNING}));
    // The order of status keys is fixed: loudness, peaks, noise, low end, dynamics, stereo,
    // processing headroom.
    EXPECT_EQ(a.statuses.keys(), QStringList({"Громкость", "Пики", "Шум", "Низ", "Динамика",
                                              "Стерео", "Запас для обработки"}));
    EXPECT_EQ(*a.statuses.find("Громкость"), QStringLiteral("тихо"));
    EXPECT_EQ(*a.statuses.find("Шум"), QStringLiteral("заметный"));
    // A crest factor of about 3 dB is below the 6 dB line, so dynamics is judged overcompressed.
    EXPECT_EQ(*a.statuses.find("Динамика"), QStringLiteral("пережатая"));
    EXPECT_EQ(*a.statuses.find("Стерео"), QStringLiteral("не измерено надёжно"));
}

// Silence must still give finite figures. Every -inf is read as -120, and the crest factor, -120 -
// (-120), comes out as 0. With one channel no correlation warning is added.
TEST(AnalyzerTextTest, RecordedSilenceIsQuietNotBroken) {
    AudioInfo info = stereo_info();
    info.channels = 1;
    const AnalysisResult a = build_analysis(
        info, loudness_json(QString::fromUtf8(RECORDED_SILENT_LOUDNORM)),
        QString::fromUtf8(RECORDED_SILENT_ASTATS), QString::fromUtf8(RECORDED_SILENT_VOLUMEDETECT));
    EXPECT_EQ(a.integrated_lufs, -120.0);
    EXPECT_EQ(a.true_peak_db, -120.0);
    EXPECT_EQ(a.sample_peak_db, -120.0);
    EXPECT_EQ(a.noise_floor_db, -120.0);
    EXPECT_EQ(a.crest_factor_db, 0.0);
    EXPECT_EQ(a.clipping_peak_count, 0);
    EXPECT_EQ(*a.statuses.find("Громкость"), QStringLiteral("тихо"));
    EXPECT_TRUE(a.warnings.isEmpty());
}

// Error output in FFmpeg's layout for chosen figures: a first channel with other values, then the
// overall block that counts.
struct Figures {
    // The defaults sit clear of every threshold. Integrated -14 LUFS, true peak -3 dB, range 8 LU,
    // peak -2 and RMS -16 (crest 14 dB). Noise -70 dB and `mean_volume` -26 (low band -26 + 16 =
    // -10 dB). Each verdict case changes only the fields it tests.
    std::optional<QString> input_i = QStringLiteral("-14.00");
    std::optional<QString> input_tp = QStringLiteral("-3.00");
    QString input_lra = QStringLiteral("8.00");
    QString peak = QStringLiteral("-2.000000");
    QString rms = QStringLiteral("-16.000000");
    QString noise = QStringLiteral("-70.000000");
    QString peak_count = QStringLiteral("2.000000");
    QString mean_volume = QStringLiteral("-26.0");
    std::optional<int> channels = 2;
};

// Builds loudnorm values, astats text and volumedetect text from `f`, then runs `build_analysis`
// on them. An empty optional leaves the loudnorm key out, so the analyzer's missing-value rule is
// what gets exercised.
AnalysisResult analyse(const Figures& f) {
    TextMap loudness;
    if (f.input_i) loudness.set(QStringLiteral("input_i"), *f.input_i);
    if (f.input_tp) loudness.set(QStringLiteral("input_tp"), *f.input_tp);
    loudness.set(QStringLiteral("input_lra"), f.input_lra);
    // Each astats line gets FFmpeg's filter prefix, just as `last_metric` would see it in raw
    // output.
    const QString prefix = QStringLiteral("[Parsed_astats_0 @ 0x55d1704fee00] ");
    QString stats;
    // The Channel 1 block holds extreme values, 0 dB peak, 99 peaks and -10 dB noise. A verdict
    // that read any of them instead of the Overall figures would come out wrong.
    for (const QString& line :
         {QStringLiteral("Channel: 1"), QStringLiteral("Peak level dB: 0.000000"),
          QStringLiteral("RMS level dB: -60.000000"), QStringLiteral("Peak count: 99"),
          QStringLiteral("Noise floor dB: -10.000000"), QStringLiteral("Overall"),
          QStringLiteral("DC offset: 0.000000"), QStringLiteral("Peak level dB: ") + f.peak,
          QStringLiteral("RMS level dB: ") + f.rms, QStringLiteral("Peak count: ") + f.peak_count,
          QStringLiteral("Noise floor dB: ") + f.noise,
          QStringLiteral("Number of samples: 132300")}) {
        stats += prefix + line + QLatin1Char('\n');
    }
    // One volumedetect line carries `f.mean_volume`; the analyzer subtracts the RMS from it to get
    // the low-band figure.
    const QString low =
        QStringLiteral("[Parsed_volumedetect_1 @ 0x5638] mean_volume: %1 dB\n").arg(f.mean_volume);
    AudioInfo info = stereo_info();
    info.channels = f.channels;
    return build_analysis(info, loudness, stats, low);
}

// One boundary case: a test name, a change to the default figures, the status key to look up, and
// the verdict expected under it.
struct VerdictCase {
    const char* name;
    std::function<void(Figures&)> change;
    const char* key;
    const char* verdict;
};

// Lets gtest print a parameter by its name instead of dumping the bytes of the struct.
void PrintTo(const VerdictCase& c, std::ostream* out) { *out << c.name; }

class VerdictTest : public ::testing::TestWithParam<VerdictCase> {};

// Each case starts from the default `Figures`, applies its change and runs the analysis. It then
// requires the status key to exist before comparing the verdict, so a missing key fails cleanly
// instead of dereferencing null.
TEST_P(VerdictTest, BoundaryGivesVerdict) {
    const VerdictCase& c = GetParam();
    Figures figures;
    c.change(figures);
    const AnalysisResult a = analyse(figures);
    const QString* verdict = a.statuses.find(QString::fromUtf8(c.key));
    ASSERT_NE(verdict, nullptr);
    EXPECT_EQ(*verdict, QString::fromUtf8(c.verdict));
}

// Returns a change that assigns `value` to one member. The same assignment compiles for plain
// `QString` fields and for `std::optional<QString>` fields.
template <typename Field>
std::function<void(Figures&)> set(Field Figures::*field, const char* value) {
    return [field, value](Figures& f) { f.*field = QString::fromLatin1(value); };
}

// Fixes the peak at -6 dB, so the crest factor is -6 minus `rms`. `mean_volume` goes with it so
// the low-band figure moves with the RMS. The loudness range is set as well. For example, rms -12
// gives a crest of 6 dB and rms -16 gives 10 dB.
std::function<void(Figures&)> crest_and_range(const char* rms, const char* lra) {
    return [=](Figures& f) {
        f.peak = QStringLiteral("-6.000000");
        f.rms = QString::fromLatin1(rms);
        f.mean_volume = QStringLiteral("-30.0");
        f.input_lra = QString::fromLatin1(lra);
    };
}

// Each threshold is tested on its boundary and just past it. Integrated loudness counts as normal
// from -17 to -9 inclusive. The noise floor is moderate from -60 to -45. The low band is clean
// from -18 to -4. Dynamics is dense at a crest of 6 or more with a range of at least 3, and lively
// once the range reaches 7 with a crest of 10.
INSTANTIATE_TEST_SUITE_P(
    Boundaries, VerdictTest,
    ::testing::Values(
        VerdictCase{"integrated_minus_17", set(&Figures::input_i, "-17.00"), "Громкость",
                    "нормально"},
        VerdictCase{"integrated_below_minus_17", set(&Figures::input_i, "-17.01"), "Громкость",
                    "тихо"},
        VerdictCase{"integrated_minus_9", set(&Figures::input_i, "-9.00"), "Громкость",
                    "нормально"},
        VerdictCase{"integrated_above_minus_9", set(&Figures::input_i, "-8.99"), "Громкость",
                    "слишком громко"},
        VerdictCase{"integrated_missing_is_minus_70", [](Figures& f) { f.input_i.reset(); },
                    "Громкость", "тихо"},
        VerdictCase{"integrated_minus_inf", set(&Figures::input_i, "-inf"), "Громкость", "тихо"},
        VerdictCase{"true_peak_minus_1_sample_peak_minus_0_2",
                    [](Figures& f) {
                        // True peak exactly -1 with a sample peak of -0.2 is still judged safe.
                        f.input_tp = QStringLiteral("-1.00");
                        f.peak = QStringLiteral("-0.200000");
                    },
                    "Пики", "безопасно"},
        VerdictCase{"true_peak_above_minus_1", set(&Figures::input_tp, "-0.99"), "Пики",
                    "есть риск клиппинга"},
        VerdictCase{"sample_peak_minus_0_1",
                    [](Figures& f) {
                        // A sample peak of -0.1 dB alone is enough for a clipping risk, even
                        // though the true peak is safe.
                        f.input_tp = QStringLiteral("-1.00");
                        f.peak = QStringLiteral("-0.100000");
                    },
                    "Пики", "есть риск клиппинга"},
        VerdictCase{"missing_true_peak_is_the_sample_peak",
                    [](Figures& f) {
                        // With no `input_tp`, the sample peak of -0.5 stands in for the true peak,
                        // and -0.5 is above -1, so there is a risk.
                        f.input_tp.reset();
                        f.peak = QStringLiteral("-0.500000");
                    },
                    "Пики", "есть риск клиппинга"},
        VerdictCase{"noise_minus_45", set(&Figures::noise, "-45.000000"), "Шум", "умеренный"},
        VerdictCase{"noise_above_minus_45", set(&Figures::noise, "-44.900000"), "Шум", "заметный"},
        VerdictCase{"noise_minus_60", set(&Figures::noise, "-60.000000"), "Шум", "не обнаружен"},
        VerdictCase{"noise_above_minus_60", set(&Figures::noise, "-59.900000"), "Шум", "умеренный"},
        VerdictCase{"low_relative_minus_4", set(&Figures::mean_volume, "-20.0"), "Низ", "чистый"},
        VerdictCase{"low_relative_above_minus_4", set(&Figures::mean_volume, "-19.9"), "Низ",
                    "перегруженный"},
        VerdictCase{"low_relative_minus_18", set(&Figures::mean_volume, "-34.0"), "Низ", "чистый"},
        VerdictCase{"low_relative_below_minus_18", set(&Figures::mean_volume, "-34.1"), "Низ",
                    "недостаточный"},
        VerdictCase{"crest_6_range_7", crest_and_range("-12.000000", "7.00"), "Динамика",
                    "плотная"},
        VerdictCase{"crest_10_range_7", crest_and_range("-16.000000", "7.00"), "Динамика", "живая"},
        VerdictCase{"crest_below_6", crest_and_range("-11.900000", "7.00"), "Динамика",
                    "пережатая"},
        VerdictCase{"range_below_3", crest_and_range("-16.000000", "2.99"), "Динамика",
                    "пережатая"},
        VerdictCase{"range_below_7", crest_and_range("-16.000000", "6.99"), "Динамика", "плотная"},
        VerdictCase{"mono_is_safe", [](Figures& f) { f.channels = 1; }, "Стерео", "безопасно"},
        VerdictCase{"no_channel_count_is_mono", [](Figures& f) { f.channels.reset(); }, "Стерео",
                    "безопасно"},
        VerdictCase{"stereo_is_not_measured", [](Figures&) {}, "Стерео", "не измерено надёжно"},
        VerdictCase{"headroom_limited_by_loudness", set(&Figures::input_i, "-8.99"),
                    "Запас для обработки", "ограничен"},
        VerdictCase{"headroom_limited_by_crest", crest_and_range("-11.990000", "8.00"),
                    "Запас для обработки", "ограничен"},
        VerdictCase{"headroom_available", [](Figures&) {}, "Запас для обработки", "есть"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AnalyzerTextTest, CountsAndCrestFollowTheirRules) {
    struct Row {
        const char* peak;
        const char* peak_count;
        qint64 clipping;
    };
    // Each row sets the overall peak level and peak count; the other fields keep their defaults.
    const Row rows[] = {
        {"-0.500000", "5", 0}, {"-0.005000", "5", 5},  {"-0.010000", "3.9", 3},
        {"0.000000", "-2", 0}, {"0.000000", "nan", 0},
    };
    for (const Row& row : rows) {
        Figures f;
        f.peak = QString::fromLatin1(row.peak);
        f.peak_count = QString::fromLatin1(row.peak_count);
        EXPECT_EQ(analyse(f).clipping_peak_count, row.clipping)
            << row.peak << " " << row.peak_count;
    }

    // Peak below RMS would give a negative crest factor, here -20 - (-10) = -10, and it is clamped
    // to 0.
    Figures below;
    below.peak = QStringLiteral("-20.000000");
    below.rms = QStringLiteral("-10.000000");
    EXPECT_EQ(analyse(below).crest_factor_db, 0.0);

    // The default `Figures` has two channels, so it gets the correlation warning. An unknown
    // channel count is treated like mono and gets none.
    Figures stereo;
    EXPECT_EQ(analyse(stereo).warnings, QStringList({CORRELATION_WARNING}));
    Figures unknown;
    unknown.channels.reset();
    EXPECT_TRUE(analyse(unknown).warnings.isEmpty());
}

// Real FFmpeg runs.

class AnalyzerRunTest : public ::testing::Test {
  protected:
    // Each test gets its own temporary directory, and generated audio is written into it.
    test::TempDir dir;
};

// Runs the analyzer on a generated stereo tone and checks the measured figures within tolerances.
// The progress callback must be called exactly five times, with fixed percentages and messages,
// ending at 100.
TEST_F(AnalyzerRunTest, AnalysesAGeneratedTone) {
    const QString path = dir.file(QStringLiteral("tone.wav"));
    test::make_tone(path, 3.0, 44100, 2);
    std::vector<std::pair<int, QString>> reports;
    const AnalysisResult a = AudioAnalyzer().analyze(
        path, [&](int percent, const QString& message) { reports.emplace_back(percent, message); });

    EXPECT_EQ(a.sample_rate, 44100);
    EXPECT_EQ(a.channels, 2);
    EXPECT_NEAR(a.duration, 3.0, 0.01);
    // lavfi's sine has an amplitude of 1/8, spread over two channels at -3 dB each.
    EXPECT_NEAR(a.sample_peak_db, -21.07, 0.05);
    EXPECT_NEAR(a.rms_db, -24.08, 0.05);
    EXPECT_NEAR(a.crest_factor_db, 3.01, 0.05);
    EXPECT_NEAR(a.true_peak_db, -21.07, 0.1);
    EXPECT_NEAR(a.integrated_lufs, -21.75, 0.1);
    EXPECT_NEAR(a.low_band_relative_db, -41.7 + 24.08, 0.2);
    EXPECT_NEAR(a.dc_offset, 0.0, 1e-4);
    EXPECT_EQ(a.nan_count, 0);
    EXPECT_EQ(a.warnings, QStringList({CORRELATION_WARNING}));
    EXPECT_EQ(a.statuses.size(), 7u);
    EXPECT_EQ(*a.statuses.find("Громкость"), QStringLiteral("тихо"));
    EXPECT_EQ(*a.statuses.find("Динамика"), QStringLiteral("пережатая"));

    const std::vector<std::pair<int, QString>> expected{
        {10, QStringLiteral("Файл читается")},
        {55, QStringLiteral("Измерена громкость и пики")},
        {72, QStringLiteral("Проверена динамика и чистота сигнала")},
        {90, QStringLiteral("Проверен баланс низких частот")},
        {100, QStringLiteral("Анализ готов")},
    };
    EXPECT_EQ(reports, expected);
}

// Tags that copy astats line text must not reach the counts, because only the filters' own
// prefixed lines are parsed.
TEST_F(AnalyzerRunTest, TagsThatLookLikeMeasurementsDoNotCount) {
    const QString path = dir.file(QStringLiteral("titled.wav"));
    test::make_tone(path, 1.0, 44100, 2,
                    {QStringLiteral("-metadata"), QStringLiteral("title=Number of NaNs: 12345"),
                     QStringLiteral("-metadata"), QStringLiteral("artist=Number of Infs: 77")});
    const AnalysisResult a = AudioAnalyzer().analyze(path);
    EXPECT_EQ(a.nan_count, 0);
    EXPECT_EQ(a.inf_count, 0);
    EXPECT_NEAR(a.integrated_lufs, -21.75, 0.2);
}

// FFmpeg's error output of one separate decoding pass with `filter`, as the analyzer used to
// run three of them.
QString separate_pass(const QString& path, const QString& filter) {
    // Decodes only the first audio stream through `filter` into the null muxer. It waits up to 120
    // s and returns stderr, where FFmpeg prints filter results.
    QProcess process;
    process.start(QStringLiteral("ffmpeg"),
                  {QStringLiteral("-hide_banner"), QStringLiteral("-nostats"), QStringLiteral("-i"),
                   path, QStringLiteral("-map"), QStringLiteral("0:a:0"), QStringLiteral("-af"),
                   filter, QStringLiteral("-f"), QStringLiteral("null"), QStringLiteral("-")});
    EXPECT_TRUE(process.waitForFinished(120000));
    EXPECT_EQ(process.exitCode(), 0);
    return QString::fromUtf8(process.readAllStandardError());
}

// The single decode with split branches gives exactly what the three separate passes gave, for
// the decoders whose sample formats differ (integer PCM, FLAC, floating-point MP3) and for mono.
TEST_F(AnalyzerRunTest, OneDecodeEqualsTheThreeSeparatePasses) {
    struct Case {
        const char* name;
        const char* channels;
        QStringList codec;
    };
    const Case cases[] = {
        {"stereo24.wav", "2", {QStringLiteral("-c:a"), QStringLiteral("pcm_s24le")}},
        {"mono16.wav", "1", {QStringLiteral("-c:a"), QStringLiteral("pcm_s16le")}},
        {"stereo.flac", "2", {}},
        {"stereo.mp3", "2", {QStringLiteral("-b:a"), QStringLiteral("320k")}},
    };
    for (const Case& c : cases) {
        const QString path = dir.file(QString::fromLatin1(c.name));
        // Noise with a low tone and an offset: every figure is away from its default.
        QStringList args{QStringLiteral("-f"),
                         QStringLiteral("lavfi"),
                         QStringLiteral("-i"),
                         QStringLiteral("anoisesrc=d=4:c=pink:a=0.3:r=48000:s=7"),
                         QStringLiteral("-f"),
                         QStringLiteral("lavfi"),
                         QStringLiteral("-i"),
                         QStringLiteral("sine=f=70:r=48000:d=4"),
                         QStringLiteral("-filter_complex"),
                         QStringLiteral("amix=inputs=2,dcshift=0.01"),
                         QStringLiteral("-ac"),
                         QString::fromLatin1(c.channels)};
        args += c.codec;
        args << path;
        test::run_ffmpeg(args);

        // Reference result built from three separate decodes, one for each filter chain the
        // analyzer uses, with the same loudnorm targets and the same 160 Hz low-pass.
        const AnalysisResult separate = build_analysis(
            probe(path),
            loudness_json(separate_pass(
                path, QStringLiteral("loudnorm=I=-14:TP=-1:LRA=11:print_format=json"))),
            separate_pass(path, QStringLiteral("astats=metadata=0:reset=0")),
            separate_pass(path, QStringLiteral("lowpass=f=160,volumedetect")));
        // Results are compared both as structs and as dictionaries, so a field that only
        // serialisation exposes is compared too.
        const AnalysisResult single = AudioAnalyzer().analyze(path);
        EXPECT_EQ(single, separate) << c.name;
        EXPECT_EQ(single.to_dict(), separate.to_dict()) << c.name;
        EXPECT_NE(single.dc_offset, 0.0) << c.name;
        // As a read-back runs it: the length expected, the probe beside one measuring run.
        EXPECT_EQ(AudioAnalyzer().analyze(path, {}, {}, 4 * 192000), separate) << c.name;
    }
}

// Beside the measurement or before it, a file the probe cannot read fails with the probe's error.
TEST_F(AnalyzerRunTest, AnUnreadableFileIsTheProbesErrorWithOrWithoutAnExpectedLength) {
    // The file is never created. Probing it directly records the error kind and message that
    // `analyze` must reproduce exactly.
    const QString path = dir.file(QStringLiteral("missing.wav"));
    QString expected;
    try {
        probe(path);
        FAIL() << "missing file probed";
    } catch (const KrtError& error) {
        expected = error.kind() + QLatin1Char(':') + error.message();
    }
    // Once without an expected length and once with one: both paths must surface the probe's error
    // and not a measurement error.
    for (const std::optional<qint64> length : {std::optional<qint64>(), std::optional<qint64>(768000)}) {
        try {
            AudioAnalyzer().analyze(path, {}, {}, length);
            ADD_FAILURE() << "missing file analysed";
        } catch (const KrtError& error) {
            EXPECT_EQ(error.kind() + QLatin1Char(':') + error.message(), expected);
        }
    }
}

// A file whose decoded audio is that of an analysed twin takes the twin's figures over, which
// are exactly its own full analysis; audio that differs by one step, or in depth, is refused.
TEST_F(AnalyzerRunTest, TwinWithTheSameAudioTakesItsAnalysisOver) {
    // The master is 4 s of 24-bit stereo pink noise with a DC shift. The other files are derived
    // from it.
    const QString wav = dir.file(QStringLiteral("master.wav"));
    test::run_ffmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                      QStringLiteral("anoisesrc=d=4:c=pink:a=0.3:r=48000:s=3"),
                      QStringLiteral("-ac"), QStringLiteral("2"), QStringLiteral("-af"),
                      QStringLiteral("dcshift=0.01"), QStringLiteral("-c:a"),
                      QStringLiteral("pcm_s24le"), wav});
    // Re-encodes the master with `codec` and an optional `-af` filter. An empty filter adds no
    // `-af`, so the audio is carried over as it is.
    const auto derived = [&](const QString& name, const QStringList& codec, const QString& filter) {
        const QString path = dir.file(name);
        QStringList args{QStringLiteral("-i"), wav};
        if (!filter.isEmpty()) args << QStringLiteral("-af") << filter;
        args += codec;
        args << path;
        test::run_ffmpeg(args);
        return path;
    };
    // 24-bit FLAC stored in 32-bit samples, so it decodes to the same 24-bit values as the WAV
    // master.
    const QStringList flac24{QStringLiteral("-c:a"),
                             QStringLiteral("flac"),
                             QStringLiteral("-sample_fmt"),
                             QStringLiteral("s32"),
                             QStringLiteral("-bits_per_raw_sample"),
                             QStringLiteral("24")};
    const QString same = derived(QStringLiteral("same.flac"), flac24, {});
    // One 24-bit step up on every sample: the figures would barely move, the audio is not the same.
    const QString nudged =
        derived(QStringLiteral("nudged.flac"), flac24, QStringLiteral("dcshift=0.00000012"));
    // 16-bit PCM drops the low bits, so the decoded audio differs from the master and a twin match
    // has to be refused.
    const QString shallow = derived(QStringLiteral("shallow.wav"),
                                    {QStringLiteral("-c:a"), QStringLiteral("pcm_s16le")}, {});

    const AnalysisResult master = AudioAnalyzer().analyze(wav);
    // `analyze_as_twin` returns the master's analysis for a file whose decoded audio matches it.
    // Otherwise it returns an empty optional.
    const std::optional<AnalysisResult> taken = AudioAnalyzer().analyze_as_twin(same, wav, master);
    ASSERT_TRUE(taken.has_value());
    const AnalysisResult full = AudioAnalyzer().analyze(same);
    EXPECT_EQ(*taken, full);
    EXPECT_EQ(taken->to_dict(), full.to_dict());

    // The nudged file's own analysis really differs, so the refusal below is not just a figure
    // comparison.
    EXPECT_NE(AudioAnalyzer().analyze(nudged), master);
    EXPECT_FALSE(AudioAnalyzer().analyze_as_twin(nudged, wav, master).has_value());
    EXPECT_FALSE(AudioAnalyzer().analyze_as_twin(shallow, wav, master).has_value());
    try {
        // A cancel callback that returns true makes `analyze_as_twin` throw `AnalysisCancelled`
        // rather than return a result.
        AudioAnalyzer().analyze_as_twin(same, wav, master, [] { return true; });
        FAIL() << "no cancellation";
    } catch (const AnalysisCancelled&) {
    }
}

// The cancel callback returns true from the start. Only the first progress report (10) gets out
// before the measuring pass stops, and the error carries the user-cancelled message.
TEST_F(AnalyzerRunTest, CancellationStopsTheAnalysis) {
    const QString path = dir.file(QStringLiteral("tone.wav"));
    // Long enough for the one measuring pass to run well beyond one 0.2 s slice.
    test::make_tone(path, 30.0, 44100, 2);
    std::vector<int> percents;
    try {
        AudioAnalyzer().analyze(
            path, [&](int percent, const QString&) { percents.push_back(percent); },
            [] { return true; });
        FAIL() << "no cancellation";
    } catch (const AnalysisCancelled& error) {
        EXPECT_EQ(error.message(), QStringLiteral("Анализ отменён пользователем."));
    }
    EXPECT_EQ(percents, std::vector<int>({10}));
}

// A WAV whose format tag names no codec FFmpeg knows: the probe reads its header, the decoder
// does not exist.
QByteArray wav_with_unknown_codec() {
    QByteArray fmt;
    // Writes the low byte first, as WAV requires; `put32` builds on it with the low half first.
    const auto put16 = [](QByteArray& b, quint16 v) {
        b.append(static_cast<char>(v & 0xFF)).append(static_cast<char>(v >> 8));
    };
    const auto put32 = [&](QByteArray& b, quint32 v) {
        put16(b, static_cast<quint16>(v & 0xFFFF));
        put16(b, static_cast<quint16>(v >> 16));
    };
    put16(fmt, 0x1234);
    put16(fmt, 2);
    put32(fmt, 44100);
    put32(fmt, 44100 * 4);
    put16(fmt, 4);
    put16(fmt, 16);
    QByteArray data(10240, '\x5A');
    QByteArray body("WAVEfmt ");
    put32(body, static_cast<quint32>(fmt.size()));
    body += fmt;
    body += "data";
    put32(body, static_cast<quint32>(data.size()));
    body += data;
    // The RIFF size field counts everything after the first 8 bytes, which is the size of `body`.
    QByteArray file("RIFF");
    put32(file, static_cast<quint32>(body.size()));
    return file + body;
}

// The probe accepts the header, but decoding fails. The analyzer must raise `ProcessingError` with
// its fixed prefix, followed by a non-empty remainder taken from FFmpeg's output.
TEST_F(AnalyzerRunTest, UndecodableFileEndsWithTheAnalyzerMessage) {
    const QString path = dir.file(QStringLiteral("unknown-codec.wav"));
    test::write_bytes(path, wav_with_unknown_codec());
    try {
        AudioAnalyzer().analyze(path);
        FAIL() << "no error";
    } catch (const ProcessingError& error) {
        EXPECT_TRUE(
            error.message().startsWith(QStringLiteral("FFmpeg не смог проанализировать файл. ")))
            << error.message().toStdString();
        // FFmpeg's own last line follows.
        EXPECT_GT(error.message().size(),
                  QStringLiteral("FFmpeg не смог проанализировать файл. ").size());
    }
}

// One generated source for the edge-case run: a name for the file and trace, the FFmpeg input
// arguments, and extra checks on the analysis and plan.
struct EdgeSource {
    const char* name;
    QStringList lavfi;  // ffmpeg arguments before the output path
    std::function<void(const AnalysisResult&, const ProcessingPlan&)> check;
};

TEST_F(AnalyzerRunTest, EdgeSourcesAnalyseAndPlan) {
    // Builds "-f lavfi -i source -t seconds" plus any extra arguments. Without "-ac", the source
    // keeps its own channel count, mono for `sine`.
    const auto lavfi = [](const QString& source, const QString& seconds,
                          const QStringList& extra = {}) {
        return QStringList{"-f", "lavfi", "-i", source, "-t", seconds} + extra;
    };
    const EdgeSource sources[] = {
        {"short", lavfi("sine=frequency=440:sample_rate=44100", "0.4", {"-ac", "2"}),
         [](const AnalysisResult& a, const ProcessingPlan&) {
             EXPECT_NEAR(a.duration, 0.4, 0.01);
         }},
        {"silent", lavfi("anullsrc=r=44100:cl=stereo", "0.5"),
         [](const AnalysisResult& a, const ProcessingPlan& plan) {
             // All-zero input reaches -120 LUFS, and the plan still picks a finite target of -16.
             EXPECT_EQ(a.integrated_lufs, -120.0);
             EXPECT_EQ(*a.statuses.find("Громкость"), QStringLiteral("тихо"));
             EXPECT_EQ(plan.target_lufs, -16.0);
         }},
        {"mono", lavfi("sine=frequency=440:sample_rate=44100", "0.5"),
         [](const AnalysisResult& a, const ProcessingPlan&) {
             EXPECT_EQ(a.channels, 1);
             EXPECT_TRUE(a.warnings.isEmpty());
             EXPECT_EQ(*a.statuses.find("Стерео"), QStringLiteral("безопасно"));
         }},
        {"96k",
         lavfi("sine=frequency=440:sample_rate=96000", "0.5", {"-ac", "2", "-c:a", "pcm_s24le"}),
         [](const AnalysisResult& a, const ProcessingPlan&) {
             EXPECT_EQ(a.sample_rate, 96000);
             EXPECT_EQ(a.bit_depth, 24);
         }},
        {"dc_offset", lavfi("aevalsrc=0.3*sin(2*PI*440*t)+0.01:s=44100", "0.5"),
         [](const AnalysisResult& a, const ProcessingPlan& plan) {
             // A constant of +0.01 is measured as the DC offset. The first filter in the plan then
             // shifts it back with a negated value.
             EXPECT_NEAR(a.dc_offset, 0.01, 0.001);
             EXPECT_TRUE(plan.filters().first().startsWith(QStringLiteral("dcshift=shift=-0.01")))
                 << plan.filters().first().toStdString();
         }},
    };
    for (const EdgeSource& source : sources) {
        SCOPED_TRACE(source.name);
        const QString path = dir.file(QString::fromLatin1(source.name) + QStringLiteral(".wav"));
        test::run_ffmpeg(source.lavfi + QStringList{path});
        // A `KrtError` is reported as a failure for that source, and the loop moves on to the
        // remaining sources.
        try {
            const AnalysisResult a = AudioAnalyzer().analyze(path);
            const ProcessingPlan plan =
                build_processing_plan(a, GenreProfile::AUTO, Intensity::STANDARD);
            EXPECT_EQ(a.statuses.size(), 7u);
            // Every source must get a plan target between -16 and -8 LUFS inclusive, whatever its
            // measured loudness.
            EXPECT_GE(plan.target_lufs, -16.0);
            EXPECT_LE(plan.target_lufs, -8.0);
            source.check(a, plan);
        } catch (const KrtError& error) {
            ADD_FAILURE() << error.kind().toStdString() << ": " << error.message().toStdString();
        }
    }
}

}  // namespace
}  // namespace vornax::upgrade
