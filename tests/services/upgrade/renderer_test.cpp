/*
 * Tests the renderer in two layers. First, the detail helpers are checked as pure functions:
 * loudnorm_json takes the last loudnorm block from FFmpeg's text, choose_gain turns it into a
 * constant gain and a measurement map, and final_graph appends gain and limiter to the module
 * filters. encoder_arguments, partial_path, output_sample_rate and progress_percent, which shape
 * the final pass, are checked the same way. Second, the RendererRunTest fixture runs
 * AudioProcessor::render on generated files with real FFmpeg and ffprobe. It checks the encoded
 * streams, the loudness reached, the progress reports, and what is left on disk after refusals,
 * cancellation and a link planted at the partial file name.
 */
#include "vornax_music/services/upgrade/renderer.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cmath>
#include <utility>
#include <vector>

#include "support/fixtures.h"
#include "vornax_music/platform/errors.h"
#include "vornax_music/platform/json_text.h"
#include "vornax_music/platform/tool_run.h"
#include "vornax_music/services/audio_probe.h"

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

namespace vornax::upgrade {
namespace {

using test::TempDir;

// A loudnorm measurement as FFmpeg 5.1 prints it after its input, with one key of a later
// FFmpeg added to show that unknown keys are kept.
QString loudnorm_output(const char* input_i, const char* input_tp) {
    // The %1 and %2 slots take input_i and input_tp; every other value stays fixed, so the cases
    // differ only in those two.
    return QStringLiteral(
               "size=N/A time=00:00:03.00 bitrate=N/A speed= 2.1x\n"
               "[Parsed_loudnorm_1 @ 0x5649ad4cc800] \n"
               "{\n"
               "\t\"input_i\" : \"%1\",\n"
               "\t\"input_tp\" : \"%2\",\n"
               "\t\"input_lra\" : \"3.10\",\n"
               "\t\"input_thresh\" : \"-28.40\",\n"
               "\t\"output_i\" : \"-12.05\",\n"
               "\t\"output_tp\" : \"-1.00\",\n"
               "\t\"output_lra\" : \"2.90\",\n"
               "\t\"output_thresh\" : \"-22.10\",\n"
               "\t\"normalization_type\" : \"dynamic\",\n"
               "\t\"target_offset\" : \"-0.05\",\n"
               "\t\"future_key\" : \"kept\"\n"
               "}\n")
        .arg(QLatin1String(input_i), QLatin1String(input_tp));
}

// With no filters the plan has no modules; otherwise one applied module carries all of them.
ProcessingPlan plan_with(const QStringList& filters, double target = -12.0, double ceiling = -1.0) {
    ProcessingPlan plan;
    plan.target_lufs = target;
    plan.true_peak_db = ceiling;
    if (!filters.isEmpty()) {
        ModuleDecision decision;
        decision.module_id = QStringLiteral("clean_low");
        decision.state = ModuleState::APPLIED;
        decision.filters = filters;
        plan.modules.push_back(decision);
    }
    return plan;
}

// Every field is text, compared with the strings choose_gain writes to its measurement map and
// with the graph final_graph builds.
struct GainCase {
    const char* input_i;
    const char* input_tp;
    const char* requested;
    const char* peak_safe;
    const char* applied;
    const char* limited;
    const char* graph_tail;
};

TEST(RendererGainTest, ChoosesTheSmallerOfRequestedAndPeakSafeGain) {
    const GainCase cases[] = {
        // Quiet with headroom: the ceiling limits the gain.
        {"-18.40", "-4.20", "6.40", "3.10", "3.10", "true",
         "volume=3.100000dB:precision=double,alimiter=limit=0.89125094:level=false"},
        // Too loud: the gain lowers the level and the target is reached.
        {"-8.0", "-0.3", "-4.00", "-0.80", "-4.00", "false",
         "volume=-4.000000dB:precision=double,alimiter=limit=0.89125094:level=false"},
        // A silent signal is unmeasurable: no gain at all.
        {"-inf", "-inf", "unavailable", "unavailable", "0.00", "unknown",
         "volume=0.000000dB:precision=double,alimiter=limit=0.89125094:level=false"},
    };
    // With target -12 and ceiling -1, the requested gain is target minus input_i, and the expected
    // peak-safe gain sits 0.1 dB under ceiling minus input_tp. For -18.40/-4.20 that is 6.40
    // against 3.10; for -8.0/-0.3 it is -4.00 against -0.80. The smaller one is applied.
    for (const GainCase& c : cases) {
        SCOPED_TRACE(c.input_i);
        const TextMap block = detail::loudnorm_json(loudnorm_output(c.input_i, c.input_tp));
        const detail::GainChoice choice = detail::choose_gain(block, -12.0, -1.0);
        const TextMap& map = choice.measurement;
        // Only the silent case marks the limit as unknown, and it alone switches to the
        // unmeasurable mode.
        const bool usable = std::string(c.limited) != "unknown";
        EXPECT_EQ(*map.find(QStringLiteral("normalization_mode")),
                  usable ? QStringLiteral("constant-gain")
                         : QStringLiteral("constant-gain-unmeasurable-signal"));
        EXPECT_EQ(*map.find(QStringLiteral("requested_gain_db")), QLatin1String(c.requested));
        EXPECT_EQ(*map.find(QStringLiteral("peak_safe_gain_db")), QLatin1String(c.peak_safe));
        EXPECT_EQ(*map.find(QStringLiteral("applied_gain_db")), QLatin1String(c.applied));
        EXPECT_EQ(*map.find(QStringLiteral("target_limited_by_true_peak")),
                  QLatin1String(c.limited));
        // The graph is the prefilters, then a double-precision volume step at the applied gain,
        // then the limiter at the ceiling.
        const QString graph =
            detail::final_graph({QStringLiteral("highpass=f=30")}, choice.gain_db, -1.0);
        EXPECT_EQ(graph, QStringLiteral("highpass=f=30,") + QLatin1String(c.graph_tail));
    }
    // Requested is -16 - (-30) = 14 dB and peak-safe is -1.5 - (-3) - 0.1 = 1.4 dB, so the
    // smaller, 1.4, is returned.
    EXPECT_DOUBLE_EQ(constant_loudness_gain_db(-30.0, -3.0, -16.0, -1.5), 1.4);
}

TEST(RendererMeasurementTest, MapKeepsLoudnormTextsAndDropsItsOutputSide) {
    // Two blocks: only the last one counts.
    const QString text = loudnorm_output("-40.00", "-30.00") + loudnorm_output("-18.40", "-4.20");
    // choose_gain's map is loudnorm_json's block with the output-side keys removed and its own
    // keys appended.
    const TextMap map = detail::choose_gain(detail::loudnorm_json(text), -12.0, -1.0).measurement;
    // Order matters: the kept input keys and the unknown key keep their order from the block, and
    // the five added keys follow. output_*, normalization_type and target_offset are gone.
    EXPECT_EQ(map.keys(),
              QStringList({"input_i", "input_tp", "input_lra", "input_thresh", "future_key",
                           "measurement_pass", "normalization_mode", "requested_gain_db",
                           "peak_safe_gain_db", "applied_gain_db", "target_limited_by_true_peak"}));
    // These values come from the second block, which proves the first one was ignored.
    EXPECT_EQ(*map.find(QStringLiteral("input_i")), QStringLiteral("-18.40"));
    EXPECT_EQ(*map.find(QStringLiteral("input_thresh")), QStringLiteral("-28.40"));
    EXPECT_EQ(*map.find(QStringLiteral("measurement_pass")), QStringLiteral("ebu-r128-input-only"));
}

TEST(RendererMeasurementTest, RefusesMissingOrBrokenMeasurements) {
    try {
        // Text holding only output keys after an unrelated line is refused as having no first-pass
        // block.
        detail::loudnorm_json(QStringLiteral("[out#0] size=N/A\n{ \"output_i\" : \"-1\" }\n"));
        FAIL() << "no block accepted";
    } catch (const InvalidInputError& error) {
        EXPECT_EQ(error.message(), QStringLiteral("FFmpeg не вернул первый проход EBU R128."));
    }
    // Parsing accepts a non-numeric input_i; choose_gain is where it fails, and it fails as a
    // ProcessingError rather than as invalid input.
    const TextMap not_a_number = detail::loudnorm_json(loudnorm_output("abc", "-1.0"));
    EXPECT_THROW(detail::choose_gain(not_a_number, -12.0, -1.0), ProcessingError);
    // A hand-built map with just input_i and input_tp, both numeric, is still refused.
    TextMap missing;
    missing.set(QStringLiteral("input_i"), QStringLiteral("-20.0"));
    missing.set(QStringLiteral("input_tp"), QStringLiteral("-3.0"));
    EXPECT_THROW(detail::choose_gain(missing, -12.0, -1.0), ProcessingError);
}

TEST(RendererGraphTest, GraphsJoinPrefiltersWithTheirOwnElements) {
    // Each limit is the ceiling turned into linear amplitude, 10^(ceiling/20), written with eight
    // decimals: -1.0 dB gives 0.89125094 and -1.5 dB gives 0.84139514.
    const std::pair<double, const char*> limiters[] = {
        {-1.0, "alimiter=limit=0.89125094:level=false"},
        {-1.2, "alimiter=limit=0.87096359:level=false"},
        {-1.5, "alimiter=limit=0.84139514:level=false"},
    };
    for (const auto& [ceiling, limiter] : limiters) {
        // Only the tail is compared, so this checks the limiter alone, whatever the gain step
        // looks like.
        EXPECT_TRUE(detail::final_graph({}, 0.0, ceiling).endsWith(QLatin1String(limiter)));
    }
    // Without module filters the gain and limiter stand alone.
    EXPECT_EQ(detail::final_graph({}, -2.5, -1.0),
              QStringLiteral("volume=-2.500000dB:precision=double,"
                             "alimiter=limit=0.89125094:level=false"));
}

TEST(RendererFormatTest, CodecsPartialNamesAndSampleRates) {
    // 24-bit WAV is plain PCM; the 24-bit FLAC is encoded from 32-bit samples with 24 raw bits
    // declared; MP3 is LAME at 320k.
    EXPECT_EQ(detail::encoder_arguments(QStringLiteral("wav24")),
              QStringList({"-c:a", "pcm_s24le"}));
    EXPECT_EQ(detail::encoder_arguments(QStringLiteral("flac24")),
              QStringList({"-c:a", "flac", "-sample_fmt", "s32", "-bits_per_raw_sample", "24"}));
    EXPECT_EQ(detail::encoder_arguments(QStringLiteral("mp3")),
              QStringList({"-c:a", "libmp3lame", "-b:a", "320k"}));
    try {
        detail::encoder_arguments(QStringLiteral("ogg"));
        FAIL() << "ogg accepted";
    } catch (const InvalidInputError& error) {
        EXPECT_EQ(error.message(), QStringLiteral("Неизвестный формат рендера: ogg"));
    }

    // The partial name is hidden by a leading dot and puts ".krt-part" before the last suffix
    // only; in "A - B. C.flac" the earlier dots stay in the stem.
    EXPECT_EQ(detail::partial_path(QStringLiteral("/out/Song.wav")),
              QStringLiteral("/out/.Song.krt-part.wav"));
    EXPECT_EQ(detail::partial_path(QStringLiteral("/out/A - B. C.flac")),
              QStringLiteral("/out/.A - B. C.krt-part.flac"));

    // The lossless codecs keep any source rate, and a missing rate stays missing. MP3 rates are
    // mapped: 96000 and 46000 become 48000, 88200 and 176400 become 44100, and 44100 stays.
    const struct {
        const char* codec;
        std::optional<int> source;
        std::optional<int> expected;
    } rates[] = {
        {"wav24", 96000, 96000}, {"flac24", 192000, 192000},
        {"mp3", 44100, 44100},   {"mp3", 96000, 48000},
        {"mp3", 88200, 44100},   {"mp3", 176400, 44100},
        {"mp3", 46000, 48000},   {"wav24", std::nullopt, std::nullopt},
    };
    for (const auto& r : rates) {
        EXPECT_EQ(detail::output_sample_rate(QLatin1String(r.codec), r.source), r.expected)
            << r.codec << " " << r.source.value_or(0);
    }
}

TEST(RendererProgressTest, OutputTimeMapsToTenToNinetyFour) {
    const struct {
        const char* line;
        double duration;
        std::optional<int> percent;
    } cases[] = {
        {"out_time_us=90000000", 180.0, 52},
        {"out_time_us=0", 180.0, 10},
        {"out_time_us=", 180.0, 10},
        {"out_time_us=179999999", 180.0, 93},
        {"out_time_us=400000000", 180.0, 94},
        {"out_time_us=-5000000", 180.0, 7},
        {"out_time_us=1000", 0.0, 94},  // a duration of 0 counts as 0.001 s
        {"out_time_us=N/A", 180.0, std::nullopt},
        {"out_time_ms=90000000", 180.0, std::nullopt},
        {"progress=continue", 180.0, std::nullopt},
    };
    // With 180 s: 90 s is halfway, so 10 + 0.5 × 84 = 52; 179.999999 s gives 93.99…, cut to 93;
    // 400 s is capped at 94; -5 s gives about 7.67, cut to 7, since the low end is not clamped. An
    // empty value counts as 0, while N/A, out_time_ms and other keys give no percent.
    for (const auto& c : cases) {
        EXPECT_EQ(detail::progress_percent(QLatin1String(c.line), c.duration), c.percent) << c.line;
    }
}

// Fixture shared by the full-render tests: a temporary folder, helpers that make and inspect
// audio, and a callback that collects every progress report in order.
class RendererRunTest : public ::testing::Test {
  protected:
    // Writes a 16-bit stereo tone of the given length and rate into the temporary folder and
    // returns its path.
    QString tone(const QString& name, double seconds = 2.0, int rate = 48000) {
        const QString path = dir.file(name);
        test::make_tone(path, seconds, rate, 2,
                        {QStringLiteral("-c:a"), QStringLiteral("pcm_s16le")});
        return path;
    }
    // "codec|rate|channels|depth" of the first audio stream, the bit rate in place of the depth
    // for MP3.
    static QString stream_facts(const QString& path) {
        // Runs ffprobe with a 30-second limit and JSON output restricted to the first audio
        // stream.
        const ToolResult result = run_tool(
            QStringLiteral("ffprobe"),
            {"-v", "error", "-select_streams", "a:0", "-show_entries",
             "stream=codec_name,sample_rate,channels,bits_per_raw_sample,bits_per_sample,bit_rate",
             "-of", "json", path},
            30.0, QStringLiteral("ffprobe hung"));
        const Json stream = parse_json_strict(result.std_out.toUtf8(), path)["streams"][0];
        const QString codec = from_std(stream["codec_name"].get<std::string>());
        // The depth normally comes from bits_per_raw_sample, read as text with an empty default.
        // For pcm_s24le it is read from bits_per_sample as a number, and for MP3 the bit rate
        // takes its place.
        QString depth = from_std(stream.value("bits_per_raw_sample", std::string()));
        if (codec == u"pcm_s24le") depth = QString::number(stream["bits_per_sample"].get<int>());
        if (codec == u"mp3") depth = from_std(stream["bit_rate"].get<std::string>());
        return QStringList{codec, from_std(stream["sample_rate"].get<std::string>()),
                           QString::number(stream["channels"].get<int>()), depth}
            .join(QLatin1Char('|'));
    }
    // Integrated loudness of a file, measured by the renderer's own measuring pass.
    static double loudness_of(const QString& path) {
        // Measures with an empty second argument, passing the probed duration, or 0 when none is
        // known.
        return detail::measurement_value(
            measure_loudness(path, {}, probe(path).duration.value_or(0.0)),
            QStringLiteral("input_i"));
    }

    TempDir dir;
    std::vector<std::pair<int, QString>> reports;
    // The callback captures this, so it must not outlive the fixture.
    ProgressCallback record = [this](int percent, const QString& message) {
        reports.emplace_back(percent, message);
    };
};

TEST_F(RendererRunTest, RendersEachFormatAtTheTargetLoudness) {
    // A -18 dBFS tone: far from the ceiling, so the gain reaches the target.
    const QString source = tone(QStringLiteral("tone.wav"));
    const struct {
        const char* codec;
        const char* extension;
        const char* stream;  // what ffprobe reports of the encoded stream
    } formats[] = {
        {"wav24", "wav", "pcm_s24le|48000|2|24"},
        {"flac24", "flac", "flac|48000|2|24"},
        {"mp3", "mp3", "mp3|48000|2|320000"},
    };
    for (const auto& f : formats) {
        SCOPED_TRACE(f.codec);
        reports.clear();
        // Each codec renders into its own folder, so the listing below sees only that format's
        // files.
        const QString folder = dir.file(QLatin1String(f.codec));
        const QString destination = folder + QStringLiteral("/Песня.") + QLatin1String(f.extension);
        // The plan has a 30 Hz high-pass, plus target -12 LUFS and ceiling -1 dB from plan_with's
        // defaults.
        const RenderOutcome outcome = AudioProcessor().render(
            {source, destination, QLatin1String(f.codec), plan_with({"highpass=f=30"})}, record);

        EXPECT_EQ(outcome.path, destination);
        EXPECT_EQ(*outcome.loudness_measurement.find(QStringLiteral("normalization_mode")),
                  QStringLiteral("constant-gain"));
        EXPECT_EQ(*outcome.loudness_measurement.find(QStringLiteral("target_limited_by_true_peak")),
                  QStringLiteral("false"));
        // Hidden files are listed too, so a leftover ".krt-part" file would fail this check.
        EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden),
                  QStringList{QFileInfo(destination).fileName()});
        EXPECT_EQ(stream_facts(destination), QLatin1String(f.stream));
        // Re-measured with the same first pass, the result must be within half a unit of the -12
        // target.
        EXPECT_NEAR(loudness_of(destination), -12.0, 0.5);

        // Progress starts at 5 for the measuring pass and ends at 100. Every report in between is
        // the processing message within 10–94, the range progress_percent produces.
        ASSERT_GE(reports.size(), 3u);
        EXPECT_EQ(reports.front(), std::make_pair(5, QStringLiteral("Первый проход EBU R128")));
        EXPECT_EQ(reports.back(), std::make_pair(100, QStringLiteral("Рендер готов")));
        for (std::size_t i = 1; i + 1 < reports.size(); ++i) {
            EXPECT_EQ(reports[i].second, QStringLiteral("Обрабатывается аудио"));
            EXPECT_GE(reports[i].first, 10);
            EXPECT_LE(reports[i].first, 94);
        }
    }
}

TEST_F(RendererRunTest, SilentSourceIsRenderedWithoutGain) {
    const QString source = dir.file(QStringLiteral("silence.wav"));
    // A one-second mono silence at 44100 Hz, whose integrated loudness loudnorm reports as -inf.
    test::run_ffmpeg(
        {"-f", "lavfi", "-i", "anullsrc=r=44100:cl=mono:d=1", "-c:a", "pcm_s16le", source});
    const QString destination = dir.file(QStringLiteral("silence-out.flac"));
    const RenderOutcome outcome =
        AudioProcessor().render({source, destination, QStringLiteral("flac24"), plan_with({})});
    const TextMap& map = outcome.loudness_measurement;
    EXPECT_EQ(*map.find(QStringLiteral("input_i")), QStringLiteral("-inf"));
    EXPECT_EQ(*map.find(QStringLiteral("normalization_mode")),
              QStringLiteral("constant-gain-unmeasurable-signal"));
    EXPECT_EQ(*map.find(QStringLiteral("applied_gain_db")), QStringLiteral("0.00"));
    EXPECT_GT(QFileInfo(destination).size(), 0);
    // The source rate of 44100 is kept for FLAC, as output_sample_rate maps it.
    EXPECT_EQ(probe(destination).sample_rate, 44100);
}

TEST_F(RendererRunTest, RefusalsComeAtTheirStep) {
    const QString source = tone(QStringLiteral("tone.wav"), 1.0);
    // Keeps the source bytes to prove the refused render left them untouched.
    const QByteArray original = [&] {
        QFile f(source);
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }();
    // The destination being the source is refused before any work.
    try {
        // "./tone.wav" in the same folder is another spelling of the source path, and it is still
        // recognised as the source.
        AudioProcessor().render({source, dir.file(QStringLiteral("./tone.wav")),
                                 QStringLiteral("wav24"), plan_with({})},
                                record);
        FAIL() << "source overwritten";
    } catch (const InvalidInputError& error) {
        EXPECT_EQ(error.message(), QStringLiteral("Исходник нельзя перезаписывать результатом."));
    }
    // The render was refused before the measuring pass, so no progress was reported.
    EXPECT_TRUE(reports.empty());
    QFile f(source);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), original);

    // An unknown codec is noticed only after the measuring pass: with an undecodable source the
    // measuring pass fails first.
    const QString broken = dir.file(QStringLiteral("broken.wav"));
    // 29 is the byte length of the literal, so the array holds exactly that text.
    test::write_bytes(broken, QByteArray("RIFF this is not audio at all", 29));
    try {
        AudioProcessor().render(
            {broken, dir.file(QStringLiteral("x.ogg")), QStringLiteral("ogg"), plan_with({})});
        FAIL() << "broken source rendered";
    } catch (const ProcessingError& error) {
        EXPECT_TRUE(
            error.message().startsWith(QStringLiteral("Первый проход нормализации не завершён. ")))
            << error.message().toStdString();
        // The fixed prefix is 40 characters, so this requires FFmpeg's text to follow it.
        EXPECT_GT(error.message().size(), 41);  // FFmpeg's last line follows
    }
    try {
        // A decodable source gets through the measuring pass, and only then is the unknown codec
        // refused.
        AudioProcessor().render(
            {source, dir.file(QStringLiteral("x.ogg")), QStringLiteral("ogg"), plan_with({})});
        FAIL() << "ogg rendered";
    } catch (const InvalidInputError& error) {
        EXPECT_EQ(error.message(), QStringLiteral("Неизвестный формат рендера: ogg"));
    }
    // Nothing is written under the destination name when the codec is refused.
    EXPECT_FALSE(QFileInfo::exists(dir.file(QStringLiteral("x.ogg"))));
}

TEST_F(RendererRunTest, CancelDuringTheFinalPassKeepsTheEarlierResult) {
    const QString source = tone(QStringLiteral("tone.wav"), 3.0);
    const QString destination = dir.file(QStringLiteral("result.wav"));
    // Sets up a destination from an earlier attempt and a stale partial file, both with known
    // content.
    test::write_bytes(destination, "earlier attempt");
    const QString partial = detail::partial_path(destination);
    test::write_bytes(partial, "left over");
    bool saw_partial = false;
    // The encoding child creates the partial file before it prints progress; the measuring pass
    // runs while no partial file exists (the leftover is deleted first).
    const CancelCallback cancel_once_encoding = [&] {
        // Once the partial file has been seen the flag stays set, so every later poll also asks to
        // cancel.
        saw_partial = saw_partial || QFileInfo::exists(partial);
        return saw_partial;
    };
    try {
        AudioProcessor().render({source, destination, QStringLiteral("wav24"), plan_with({})},
                                record, cancel_once_encoding);
        FAIL() << "not cancelled";
    } catch (const RenderCancelled& error) {
        EXPECT_EQ(error.message(), QStringLiteral("Рендер отменён пользователем."));
    }
    // The cancel came during encoding, not during the measuring pass.
    EXPECT_TRUE(saw_partial);
    // The partial file is removed on cancel, and the earlier result under the destination name is
    // not replaced.
    EXPECT_FALSE(QFileInfo::exists(partial));
    QFile kept(destination);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("earlier attempt"));
}

#ifdef Q_OS_UNIX
TEST_F(RendererRunTest, CancelDuringTheMeasuringPassStopsTheChild) {
    // A named pipe nobody writes to: FFmpeg waits on it until it is terminated.
    const QString source = dir.file(QStringLiteral("never.wav"));
    // 0600 gives read and write to the owner only; the pipe starts empty.
    ASSERT_EQ(::mkfifo(QFile::encodeName(source).constData(), 0600), 0);
    const QString destination = dir.file(QStringLiteral("never-out.wav"));
    try {
        // Asks to cancel from the very first poll.
        AudioProcessor().render({source, destination, QStringLiteral("wav24"), plan_with({})},
                                record, [] { return true; });
        FAIL() << "not cancelled";
    } catch (const RenderCancelled& error) {
        EXPECT_EQ(error.message(), QStringLiteral("Рендер отменён пользователем."));
    }
    // Only the 5% report came, so cancelling stopped the measuring pass before any processing
    // report.
    EXPECT_EQ(
        reports,
        (std::vector<std::pair<int, QString>>{{5, QStringLiteral("Первый проход EBU R128")}}));
    // Neither the destination nor a partial file exists after a cancel in the measuring pass.
    EXPECT_FALSE(QFileInfo::exists(destination));
    EXPECT_FALSE(QFileInfo::exists(detail::partial_path(destination)));
}
#endif

}  // namespace
#ifdef Q_OS_UNIX
TEST_F(RendererRunTest, ALinkPlantedAtThePartialNameDuringTheMeasuringPassIsNotFollowed) {
    const QString source = tone(QStringLiteral("tone.wav"), 1.0);
    const QString destination = dir.file(QStringLiteral("out/Песня.wav"));
    // The victim lives in a second temporary folder, outside the destination's folder.
    test::TempDir elsewhere;
    const QString victim = elsewhere.file(QStringLiteral("victim.txt"));
    test::write_bytes(victim, "keep");
    // The measuring pass runs after the stale partial file was cleared; a link appearing then
    // must not carry FFmpeg's output outside the folder.
    const ProgressCallback plant = [&](int percent, const QString&) {
        // Links the partial name to the victim when the 5% report arrives; on Unix QFile::link
        // makes a symbolic link.
        if (percent == 5) QFile::link(victim, detail::partial_path(destination));
    };
    AudioProcessor().render({source, destination, QStringLiteral("wav24"), plan_with({})}, plant);
    QFile kept(victim);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    // The victim still holds its four bytes, so FFmpeg's output did not go through the link.
    EXPECT_EQ(kept.readAll(), QByteArray("keep"));
    EXPECT_TRUE(QFileInfo(destination).isFile());
    // The result is a real file, not the planted link. At over 1000 bytes it is far larger than
    // the victim's four, as one second of 24-bit stereo audio should be.
    EXPECT_FALSE(QFileInfo(destination).isSymLink());
    EXPECT_GT(QFileInfo(destination).size(), 1000);
}
#endif

}  // namespace vornax::upgrade
