/*
 * Runs the built krt-cli binary as a child process and checks that its analyze, plan, preview and
 * upgrade commands give the same results as calling the library in-process. Each result is
 * compared against JSON or files made directly by AudioAnalyzer, build_processing_plan and
 * PreviewService. The tests also pin down the exit codes the tool is expected to use: 0 on
 * success, 1 when the library fails (the last stderr line then reads "Kind: message"), 2 for bad
 * usage, and 130 after SIGINT. Standard output must stay empty whenever a command fails. Test
 * audio comes from the fixture's tone helper or from ffmpeg filter graphs.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

#include "support/fixtures.h"
#include "vornax_music/platform/errors.h"
#include "vornax_music/platform/json_text.h"
#include "vornax_music/platform/tool_run.h"
#include "vornax_music/services/tag_reader.h"
#include "vornax_music/services/upgrade/analyzer.h"
#include "vornax_music/services/upgrade/planner.h"
#include "vornax_music/services/upgrade/preview.h"

#ifdef Q_OS_UNIX
#include <signal.h>
#endif

namespace vornax {
namespace {

using test::TempDir;
using upgrade::AnalysisResult;

// Every test goes through this wrapper, so each call runs the binary at the compile-time
// KRT_CLI_PATH. The 300.0 limit and the message are passed on to run_tool, which collects the exit
// code and both output streams.
ToolResult krt_cli(const QStringList& arguments) {
    return run_tool(QStringLiteral(KRT_CLI_PATH), arguments, 300.0,
                    QStringLiteral("krt-cli did not finish"));
}

// The text is trimmed first so that a trailing newline does not leave an empty last element. For
// empty text, split yields one empty string, so the result is an empty QString.
QString last_line(const QString& text) {
    const QStringList lines = text.trimmed().split(QLatin1Char('\n'));
    return lines.isEmpty() ? QString() : lines.back().trimmed();
}

// What `plan` must print for an analysis.
QString expected_plan(const AnalysisResult& analysis, upgrade::GenreProfile profile,
                      upgrade::Intensity intensity) {
    // Builds the plan with the library itself and serialises it the same way plan's output is
    // expected to look: the plan dictionary, then the filter strings converted to std::string,
    // then one trailing newline.
    const upgrade::ProcessingPlan plan =
        upgrade::build_processing_plan(analysis, profile, intensity);
    Json filters = Json::array();
    for (const QString& filter : plan.filters()) filters.push_back(to_std(filter));
    Json out = Json::object();
    out["plan"] = plan.to_dict();
    out["filters"] = filters;
    return json_text(out) + QLatin1Char('\n');
}

// Each command's own --help must exit 0 and start with the Russian usage line naming that command.
// The general help must list every command indented by two spaces, including build, which has no
// per-command check here.
TEST(KrtCliUpgradeTest, EveryCommandHasRussianHelp) {
    for (const char* command : {"analyze", "plan", "preview", "upgrade"}) {
        const ToolResult result = krt_cli({QLatin1String(command), QStringLiteral("--help")});
        EXPECT_EQ(result.exit_code, 0) << command;
        EXPECT_TRUE(result.std_out.startsWith(QStringLiteral("Использование: krt-cli ") +
                                              QLatin1String(command)))
            << result.std_out.toStdString();
    }
    // The two-space prefix keeps a command name that only appears inside prose from satisfying the
    // check.
    const QString general = krt_cli({QStringLiteral("--help")}).std_out;
    for (const char* command : {"analyze", "plan", "preview", "upgrade", "build"}) {
        EXPECT_TRUE(general.contains(QStringLiteral("  ") + QLatin1String(command))) << command;
    }
}

// A successful analyze prints exactly the analyzer's dictionary as JSON plus a newline and reports
// progress on stderr. A failing analyze exits 1 with nothing on stdout.
TEST(KrtCliUpgradeTest, AnalyzePrintsTheAnalysisOrTheAnalyzerFailure) {
    TempDir dir;
    const QString tone = dir.file(QStringLiteral("tone.wav"));
    test::make_tone(tone, 1.0);
    const ToolResult result = krt_cli({QStringLiteral("analyze"), tone});
    EXPECT_EQ(result.exit_code, 0) << result.std_err.toStdString();
    EXPECT_EQ(result.std_out,
              json_text(upgrade::AudioAnalyzer().analyze(tone).to_dict()) + QLatin1Char('\n'));
    EXPECT_TRUE(result.std_err.contains(QStringLiteral("Анализ готов")));

    const QString broken = dir.file(QStringLiteral("broken.wav"));
    // The length 16 is passed explicitly because the literal contains NUL bytes, and the const
    // char* constructor would stop at the first one.
    test::write_bytes(broken, QByteArray("RIFF\x10\0\0\0WAVEjunk", 16));
    QString expected;
    // The expected text is whichever error the library raises first: the damaged-source check, or
    // the analyzer if that check passes. It is formatted as kind, colon, message, just as the
    // CLI's last stderr line must be.
    try {
        upgrade::refuse_damaged_source(broken);
        upgrade::AudioAnalyzer().analyze(broken);
    } catch (const KrtError& error) {
        expected = error.kind() + QStringLiteral(": ") + error.message();
    }
    // Without this the comparison below could pass against an empty expected string if the library
    // accepted the file.
    ASSERT_FALSE(expected.isEmpty());
    const ToolResult failed = krt_cli({QStringLiteral("analyze"), broken});
    EXPECT_EQ(failed.exit_code, 1);
    EXPECT_TRUE(failed.std_out.isEmpty());
    EXPECT_EQ(last_line(failed.std_err), expected);
}

// Uses a hand-filled analysis saved as JSON, so no audio is needed and plan reads only the file
// given with --analysis.
TEST(KrtCliUpgradeTest, PlanFromASavedAnalysisAcceptsTextsAndNames) {
    TempDir dir;
    AnalysisResult analysis;
    analysis.sample_rate = 48000;
    analysis.channels = 2;
    analysis.duration = 200.0;
    analysis.integrated_lufs = -19.5;
    analysis.loudness_range = 8.0;
    analysis.sample_peak_db = -3.0;
    analysis.true_peak_db = -2.6;
    analysis.rms_db = -20.0;
    analysis.crest_factor_db = 17.0;
    analysis.dc_offset = 0.004;
    analysis.noise_floor_db = -50.0;
    analysis.low_band_relative_db = -2.0;
    const QString saved = dir.file(QStringLiteral("analysis.json"));
    test::write_bytes(saved, json_text(analysis.to_dict()).toUtf8());
    const QString option = QStringLiteral("--analysis");

    const QString dense_rock =
        expected_plan(analysis, upgrade::GenreProfile::ROCK, upgrade::Intensity::DENSE);
    // The same rock/dense choice is written three ways: Russian display names, lowercase and
    // uppercase internal names, and the --option=value form in mixed case. All three must print
    // the identical plan.
    const QStringList variants[] = {
        {"--profile", "Рок / панк", "--intensity", "Плотно"},
        {"--profile", "rock", "--intensity", "DENSE"},
        {"--profile=Rock", "--intensity=dense"},
    };
    for (const QStringList& variant : variants) {
        const ToolResult result =
            krt_cli(QStringList{QStringLiteral("plan"), option, saved} + variant);
        EXPECT_EQ(result.exit_code, 0) << result.std_err.toStdString();
        EXPECT_EQ(result.std_out, dense_rock) << variant.join(' ').toStdString();
    }
    // With neither option given, the plan must match AUTO profile and STANDARD intensity.
    EXPECT_EQ(krt_cli({QStringLiteral("plan"), option, saved}).std_out,
              expected_plan(analysis, upgrade::GenreProfile::AUTO, upgrade::Intensity::STANDARD));

    // Exit code 2 with empty stdout covers five cases: no input, a profile with no input, both a
    // source file and --analysis, an unknown profile name, and an unknown intensity.
    const QStringList usage_errors[] = {
        {"plan"},
        {"plan", "--profile", "rock"},
        {"plan", "song.wav", "--analysis", saved},
        {"plan", "--analysis", saved, "--profile", "джаз"},
        {"plan", "--analysis", saved, "--intensity", "max"},
    };
    for (const QStringList& arguments : usage_errors) {
        const ToolResult result = krt_cli(arguments);
        EXPECT_EQ(result.exit_code, 2) << arguments.join(' ').toStdString();
        EXPECT_TRUE(result.std_out.isEmpty());
    }
    // Overwriting the saved analysis with a document that lacks most fields turns it into an error
    // from the library: exit 1, reported as InvalidInputError, rather than a usage error.
    test::write_bytes(saved, "{\"duration\": 1.0}");
    const ToolResult broken = krt_cli({QStringLiteral("plan"), option, saved});
    EXPECT_EQ(broken.exit_code, 1);
    EXPECT_TRUE(last_line(broken.std_err).startsWith(QStringLiteral("InvalidInputError: ")));
}

// Runs SetUp before each TEST_F. SetUp writes a one-second 44100 Hz stereo 16-bit tone under a
// Cyrillic name containing a space, and creates an empty output folder.
class KrtCliUpgradeRunTest : public ::testing::Test {
  protected:
    void SetUp() override {
        source = dir.file(QStringLiteral("Моя песня.wav"));
        test::make_tone(source, 1.0, 44100, 2,
                        {QStringLiteral("-c:a"), QStringLiteral("pcm_s16le")});
        output = dir.file(QStringLiteral("out"));
        QDir().mkpath(output);
    }
    // Hidden entries are included, so a leftover temporary or dot file would also make the refusal
    // tests fail.
    QStringList output_entries() const {
        return QDir(output).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }

    TempDir dir;
    QString source;
    QString output;
};

TEST_F(KrtCliUpgradeRunTest, UpgradeExportsAsTheUpgradePageDoes) {
    // The artist is given with surrounding spaces and the album as an empty string, so the checks
    // below show that the artist is trimmed and that both title and album fall back to the source
    // file name.
    const ToolResult result =
        krt_cli({QStringLiteral("upgrade"), source, QStringLiteral("--output"), output,
                 QStringLiteral("--formats"), QStringLiteral("wav24"), QStringLiteral("--artist"),
                 QStringLiteral(" Анна "), QStringLiteral("--album"), QString(),
                 QStringLiteral("--profile"), QStringLiteral("acoustic")});
    ASSERT_EQ(result.exit_code, 0) << result.std_err.toStdString();
    // The title falls back to the file name and the empty album to the title.
    const QString root = QDir(output).filePath(QStringLiteral("Анна - Моя песня — KR-T Upgrade"));
    // On success stdout carries only the new root folder, written with the platform's native
    // separators.
    EXPECT_EQ(result.std_out, QDir::toNativeSeparators(root) + QLatin1Char('\n'));
    EXPECT_TRUE(result.std_err.contains(QStringLiteral("Экспорт и повторная проверка завершены")));
    const ReadTags tags = read_tags(QDir(root).filePath(QStringLiteral("Анна - Моя песня.wav")));
    EXPECT_EQ(tags.title, QStringLiteral("Моя песня"));
    EXPECT_EQ(tags.artist, QStringLiteral("Анна"));
    EXPECT_EQ(tags.album, QStringLiteral("Моя песня"));

    QFile report(QDir(root).filePath(QStringLiteral("processing-report.json")));
    ASSERT_TRUE(report.open(QIODevice::ReadOnly));
    const Json parsed = parse_json_strict(report.readAll(), QStringLiteral("report"));
    // The report records the profile under its Russian display name even though the command line
    // used the internal name acoustic. With no --intensity given, the intensity comes out as the
    // standard level.
    EXPECT_EQ(parsed["processing_plan"]["profile"], "Акустика / авторская песня");
    EXPECT_EQ(parsed["processing_plan"]["intensity"], "Стандарт");
}

// A source whose short bursts reach 0 dBTP comes out quieter under the true-peak ceiling: the
// summary on standard error gives each file's loudness and true peak before and after and says
// why.
TEST_F(KrtCliUpgradeRunTest, UpgradeSummaryTellsTheLevelBeforeAndAfterAndWhyItIsQuieter) {
    const QString loud = dir.file(QStringLiteral("loud.wav"));
    // Pink noise is summed without normalisation with a 200 Hz sine at 0.97 amplitude. The sine
    // sounds only during the first 0.01 s of each second (lt(mod(t,1),0.01)). The result is six
    // seconds long and written as 24-bit PCM.
    test::run_ffmpeg({QStringLiteral("-filter_complex"),
                      QStringLiteral("anoisesrc=c=pink:a=0.08:r=44100:s=7,"
                                     "aformat=channel_layouts=stereo[n];"
                                     "aevalsrc='0.97*sin(2*PI*200*t)*lt(mod(t,1),0.01)|"
                                     "0.97*sin(2*PI*200*t)*lt(mod(t,1),0.01)':s=44100[k];"
                                     "[n][k]amix=inputs=2:normalize=0"),
                      QStringLiteral("-t"), QStringLiteral("6"), QStringLiteral("-c:a"),
                      QStringLiteral("pcm_s24le"), loud});
    const ToolResult result = krt_cli({QStringLiteral("upgrade"), loud, QStringLiteral("--output"),
                                       output, QStringLiteral("--formats"),
                                       QStringLiteral("wav24"), QStringLiteral("--artist"),
                                       QStringLiteral("Анна")});
    ASSERT_EQ(result.exit_code, 0) << result.std_err.toStdString();
    // The minus signs are the Unicode minus, not ASCII hyphens. Each "after" value must be
    // negative, while each "before" value may have either sign. Multiline mode lets the pattern
    // match one line in the middle of stderr.
    const QRegularExpression before_after(
        QStringLiteral("^Мастер WAV 24-bit: −?[0-9.]+ → −[0-9.]+ LUFS, true peak −?[0-9.]+ → "
                       "−[0-9.]+ dBTP$"),
        QRegularExpression::MultilineOption);
    EXPECT_TRUE(before_after.match(result.std_err).hasMatch()) << result.std_err.toStdString();
    EXPECT_TRUE(result.std_err.contains(
        QStringLiteral("Результат тише исходника: true peak не должен превышать −1.0 dBTP, "
                       "а у исходника он уже ")))
        << result.std_err.toStdString();
    // A single newline means the summary lines went to stderr and only the root path reached
    // stdout.
    EXPECT_EQ(result.std_out.count(QLatin1Char('\n')), 1);  // the new folder alone
}

// Checks that no refusal, whether a library error (exit 1) or a usage error (exit 2), leaves
// anything in the output folder.
TEST_F(KrtCliUpgradeRunTest, UpgradeRefusalsLeaveNothing) {
    const struct {
        QStringList arguments;
        int exit_code;
        const char* message;
    } cases[] = {
        {{"--formats", "wav24"}, 1, "InvalidInputError: Укажите название и исполнителя."},
        {{"--artist", "Анна"},
         1,
         "InvalidInputError: Для публикационного MP3 выберите обложку. Её можно убрать или "
         "заменить."},
        {{"--artist", "Анна", "--formats", "wav24,ogg"},
         2,
         "Неизвестный формат: ogg (допустимы wav24, flac24, mp3)"},
    };
    // In the first case the artist is missing. In the second, no --formats is given, so the
    // default set includes the publication MP3, which requires a cover. In the third, ogg is not
    // among the accepted formats, which the tool treats as a usage error.
    for (const auto& c : cases) {
        const ToolResult result = krt_cli(
            QStringList{QStringLiteral("upgrade"), source, QStringLiteral("--output"), output} +
            c.arguments);
        EXPECT_EQ(result.exit_code, c.exit_code) << c.message;
        EXPECT_TRUE(result.std_out.isEmpty());
        EXPECT_TRUE(result.std_err.contains(QString::fromUtf8(c.message)))
            << result.std_err.toStdString();
    }
    // Omitting --output is a usage error even with a valid source.
    EXPECT_EQ(krt_cli({QStringLiteral("upgrade"), source}).exit_code, 2);  // no --output
    EXPECT_TRUE(output_entries().isEmpty());
}

// A 200-byte WAV whose header claims two seconds: the damaged-audio check of the release refuses
// it before anything is measured on 0.6 ms of sound.
TEST_F(KrtCliUpgradeRunTest, DamagedSourcesAreRefusedBeforeTheAnalysis) {
    const QString cut = dir.file(QStringLiteral("cut.wav"));
    // The explicit length of 44 keeps the embedded NUL bytes. The two size fields are left as
    // zeros here and filled in by the loop below.
    QByteArray header(
        "RIFF\0\0\0\0WAVEfmt \x10\0\0\0\x01\0\x02\0\x44\xAC\0\0\x10\xB1\x02\0\x04\0\x10\0"
        "data\0\0\0\0",
        44);
    // 2 * 44100 * 4 = 352800 bytes is the size claimed for the data.
    const quint32 claimed = 2 * 44100 * 4;
    // Writes claimed little-endian into bytes 40 to 43 and claimed + 36 into bytes 4 to 7. For
    // example, byte 40 gets 352800 & 0xFF = 0x20.
    for (int i = 0; i < 4; ++i) {
        header[40 + i] = static_cast<char>((claimed >> (8 * i)) & 0xFF);
        header[4 + i] = static_cast<char>(((claimed + 36) >> (8 * i)) & 0xFF);
    }
    // 44 header bytes plus 156 filler bytes give the 200-byte file, far short of the 352800 bytes
    // the header claims.
    test::write_bytes(cut, header + QByteArray(156, '\x10'));
    const QStringList commands[] = {
        {QStringLiteral("analyze"), cut},
        {QStringLiteral("plan"), cut},
        {QStringLiteral("upgrade"), cut, QStringLiteral("--output"), output,
         QStringLiteral("--formats"), QStringLiteral("wav24"), QStringLiteral("--artist"),
         QStringLiteral("Анна")},
    };
    // All three commands must reject the file with the same InvalidInputError naming the file,
    // including plan, which here receives a source file instead of --analysis.
    for (const QStringList& command : commands) {
        const ToolResult result = krt_cli(command);
        EXPECT_EQ(result.exit_code, 1) << command.first().toStdString();
        EXPECT_TRUE(result.std_out.isEmpty());
        EXPECT_TRUE(
            last_line(result.std_err)
                .startsWith(QStringLiteral("InvalidInputError: Файл «cut.wav» повреждён. ")))
            << result.std_err.toStdString();
    }
    EXPECT_TRUE(output_entries().isEmpty());
}

#ifdef Q_OS_UNIX
TEST_F(KrtCliUpgradeRunTest, CtrlCStopsTheExportAndRemovesItsRoot) {
    const QString longer = dir.file(QStringLiteral("longer.wav"));
    // Twenty seconds of tone keeps the export running long enough to be interrupted during
    // rendering.
    test::make_tone(longer, 20.0);
    QProcess process;
    process.start(QStringLiteral(KRT_CLI_PATH),
                  {QStringLiteral("upgrade"), longer, QStringLiteral("--output"), output,
                   QStringLiteral("--formats"), QStringLiteral("wav24,flac24"),
                   QStringLiteral("--artist"), QStringLiteral("Анна")});
    ASSERT_TRUE(process.waitForStarted());
    QByteArray err;
    // Interrupt once the export has begun rendering.
    while (!err.contains("Первый проход EBU R128") && process.state() == QProcess::Running) {
        process.waitForReadyRead(200);
        err += process.readAllStandardError();
    }
    // If the tool finished or failed before the progress message appeared, the signal would have
    // nothing to stop, so the test stops here and prints what stderr said.
    ASSERT_EQ(process.state(), QProcess::Running) << err.toStdString();
    ::kill(static_cast<pid_t>(process.processId()), SIGINT);
    // Waits up to 60000 ms for the tool to clean up and exit after the interrupt.
    ASSERT_TRUE(process.waitForFinished(60000));
    err += process.readAllStandardError();
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    // A normal exit with code 130 means the tool caught SIGINT and exited on its own rather than
    // being killed by the signal. Its last stderr line must report RenderCancelled, and the partly
    // written root must be gone.
    EXPECT_EQ(process.exitCode(), 130);
    EXPECT_TRUE(last_line(QString::fromUtf8(err)).startsWith(QStringLiteral("RenderCancelled: ")))
        << err.toStdString();
    EXPECT_TRUE(process.readAllStandardOutput().isEmpty());
    EXPECT_TRUE(output_entries().isEmpty());
}
#endif

}  // namespace
}  // namespace vornax

namespace vornax {
namespace {

// The two files are those the page's preview service writes for the same analysis, plan and
// start, byte for byte; without --start the page's own start is used.
TEST(KrtCliUpgradeTest, PreviewWritesTheTwoSegmentsThePageWouldPlay) {
    TempDir dir;
    const QString source = dir.file(QStringLiteral("music.wav"));
    // Pink noise is mixed with an 80 Hz sine that decays quickly and restarts every 1.25 s, for 34
    // seconds, which leaves room for a 25-second segment after either start.
    test::run_ffmpeg({QStringLiteral("-filter_complex"),
                      QStringLiteral("anoisesrc=c=pink:a=0.1:r=44100:s=5[n];"
                                     "aevalsrc='0.9*exp(-mod(t,1.25)*60)*sin(2*PI*80*t)':s=44100[k];"
                                     "[n][k]amix=inputs=2:normalize=0"),
                      QStringLiteral("-t"), QStringLiteral("34"), source});
    const QString out = dir.file(QStringLiteral("out"));
    ASSERT_TRUE(QDir().mkpath(out));
    // The analysis is computed in-process once and reused to build the expected preview for each
    // case.
    const AnalysisResult analysis = upgrade::AudioAnalyzer().analyze(source);
    const struct {
        QStringList options;
        upgrade::GenreProfile profile;
        double start;
    } cases[] = {
        {{QStringLiteral("--profile"), QStringLiteral("rock"), QStringLiteral("--start"),
          QStringLiteral("3.5")},
         upgrade::GenreProfile::ROCK, 3.5},
        {{}, upgrade::GenreProfile::AUTO, 4.0},  // (34 - 25) / 2, its fraction dropped
    };
    for (const auto& c : cases) {
        // Labels any failure with the options of the case that produced it.
        SCOPED_TRACE(c.options.join(' ').toStdString());
        const ToolResult result = krt_cli(QStringList{QStringLiteral("preview"), source,
                                                      QStringLiteral("--output"), out} +
                                          c.options);
        ASSERT_EQ(result.exit_code, 0) << result.std_err.toStdString();
        const QString a = QDir(out).filePath(QStringLiteral("original-loudness-matched.wav"));
        const QString b = QDir(out).filePath(QStringLiteral("krt-loudness-matched.wav"));
        EXPECT_EQ(result.std_out, QDir::toNativeSeparators(a) + QLatin1Char('\n') +
                                      QDir::toNativeSeparators(b) + QLatin1Char('\n'));

        // Builds the reference preview from the same analysis, profile and start at standard
        // intensity. The tool's two files must equal it byte for byte.
        upgrade::PreviewService service;
        const upgrade::PreviewResult expected = service.create(
            source, analysis,
            upgrade::build_processing_plan(analysis, c.profile, upgrade::Intensity::STANDARD),
            c.start);
        EXPECT_EQ(expected.start_seconds, c.start);
        EXPECT_TRUE(test::read_all(a) == test::read_all(expected.original));
        EXPECT_TRUE(test::read_all(b) == test::read_all(expected.upgraded));
        // The segment is reported with one decimal place and is 25 seconds long: for a start of
        // 3.5 it reads 3.5–28.5, and for 4.0 it reads 4.0–29.0.
        EXPECT_TRUE(result.std_err.contains(
            QStringLiteral("Отрезок %1–%2 сек, сравнение на уровне ")
                .arg(QString::number(c.start, 'f', 1), QString::number(c.start + 25.0, 'f', 1))))
            << result.std_err.toStdString();
    }

    // Without --output, preview is a usage error.
    const ToolResult no_output = krt_cli({QStringLiteral("preview"), source});
    EXPECT_EQ(no_output.exit_code, 2);
    // A start value that is not a number, such as "soon", is also rejected with exit code 2.
    const ToolResult bad_start = krt_cli({QStringLiteral("preview"), source,
                                          QStringLiteral("--output"), out,
                                          QStringLiteral("--start"), QStringLiteral("soon")});
    EXPECT_EQ(bad_start.exit_code, 2);
}

}  // namespace
}  // namespace vornax
