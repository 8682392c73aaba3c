#include "vornax_music/services/upgrade/exporter.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <algorithm>
#include <cmath>
#include <functional>
#include <mutex>
#include <numeric>
#include <thread>
#include <utility>
#include <vector>

#include "support/fixtures.h"
#include "vornax_music/domain/naming.h"
#include "vornax_music/platform/errors.h"
#include "vornax_music/platform/image.h"
#include "vornax_music/platform/json_text.h"
#include "vornax_music/platform/tool_run.h"
#include "vornax_music/services/checksum_service.h"
#include "vornax_music/services/cover_normalizer.h"
#include "vornax_music/services/upgrade/analyzer.h"
#include "vornax_music/services/upgrade/export_summary.h"
#include "vornax_music/services/upgrade/planner.h"
#include "vornax_music/services/upgrade/preview.h"
#include "vornax_music/services/upgrade/renderer.h"

namespace vornax::upgrade {
namespace {

using test::TempDir;

TEST(ExporterRulesTest, DurationTolerance) {
    const std::pair<double, double> cases[] = {
        {60.0, 0.15}, {75.0, 0.15}, {180.0, 0.36}, {250.0, 0.5},
        {400.0, 0.5}, {0.0, 0.15},  {-3.0, 0.15},
    };
    for (const auto& [duration, tolerance] : cases) {
        EXPECT_NEAR(duration_tolerance_seconds(duration), tolerance, 1e-12) << duration;
    }
}

TEST(ExporterRulesTest, NextTruePeakCeiling) {
    const struct {
        double current, delivery, measured;
        std::optional<double> next;
    } cases[] = {
        {-1.0, -1.0, -0.5, -1.7},
        {-1.5, -1.0, -0.8, -1.9},  // an MP3 rendered below its delivery ceiling
        {-3.9, -1.0, 0.5, -4.0},   // never below the lowest internal ceiling
        {-4.0, -1.0, -0.5, -4.0},  // already at the floor: rendered again there
        {-1.0, -1.0, -0.98, std::nullopt},
        {-1.0, -1.0, -0.97, std::nullopt},
        {-1.0, -1.0, -0.96, -1.24},
        {-1.0, -1.0, -0.94, -1.26},
        {-1.0, -1.0, -2.0, std::nullopt},
    };
    for (const auto& c : cases) {
        const std::optional<double> next =
            next_true_peak_ceiling(c.current, c.delivery, c.measured);
        ASSERT_EQ(next.has_value(), c.next.has_value()) << c.current << " " << c.measured;
        if (next) {
            EXPECT_NEAR(*next, *c.next, 1e-9) << c.current << " " << c.measured;
        }
    }
}

// Drives the attempt loop with measured true peaks instead of real renders.
struct RetryRun {
    std::vector<double> ceilings;  // the internal ceiling each render was asked for
    detail::PeakRetryOutcome outcome;
    QString error;
};

RetryRun run_retries(const char* format_id, double delivery, const std::vector<double>& peaks,
                     const AnalysisResult& source, const AnalysisResult& result_template = {}) {
    ProcessingPlan plan;
    plan.target_lufs = -11.0;
    plan.true_peak_db = delivery;
    plan.warnings << QStringLiteral("из плана");
    RetryRun run;
    std::size_t measured = 0;
    try {
        run.outcome = detail::render_within_true_peak(
            QLatin1String(format_id), QStringLiteral("Мастер FLAC 24-bit"),
            QStringLiteral("Song.flac"), plan, source,
            [&](const ProcessingPlan& render_plan, int attempt) {
                EXPECT_EQ(attempt, static_cast<int>(run.ceilings.size()) + 1);
                ProcessingPlan expected = plan;
                expected.true_peak_db = render_plan.true_peak_db;
                EXPECT_EQ(render_plan, expected);  // only the ceiling differs
                run.ceilings.push_back(render_plan.true_peak_db);
                TextMap map;
                map.set(QStringLiteral("attempt"), QString::number(attempt));
                return map;
            },
            [&] {
                AnalysisResult result = result_template;
                result.true_peak_db = peaks.at(measured++);
                return result;
            });
    } catch (const ProcessingError& error) {
        run.error = error.message();
    }
    return run;
}

AnalysisResult stereo(double duration) {
    AnalysisResult analysis;
    analysis.channels = 2;
    analysis.duration = duration;
    return analysis;
}

TEST(ExporterRetryTest, RendersAgainWithALowerCeilingWhileThePeakOvershoots) {
    const struct {
        const char* format;
        double delivery;
        std::vector<double> peaks;
        std::vector<double> ceilings;
        const char* error;
    } cases[] = {
        {"flac24", -1.0, {-0.5, -1.2}, {-1.0, -1.7}, ""},
        {"wav24", -1.0, {-0.98}, {-1.0}, ""},
        {"wav24", -1.0, {-0.96, -1.1}, {-1.0, -1.24}, ""},
        {"mp3", -1.0, {-1.2}, {-1.5}, ""},
        {"mp3", -2.0, {-2.1}, {-2.0}, ""},
        {"wav24",
         -1.0,
         {0.5, 0.5, 0.5},
         {-1.0, -2.7, -4.0},
         "Не удалось безопасно ограничить пики Song.flac после 3 попыток."},
        {"wav24", -3.9, {0.5, 0.5, -3.9}, {-3.9, -4.0, -4.0}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.format << " " << c.peaks.front());
        const RetryRun run = run_retries(c.format, c.delivery, c.peaks, stereo(3.0), stereo(3.0));
        EXPECT_EQ(run.error, QString::fromUtf8(c.error));
        ASSERT_EQ(run.ceilings.size(), c.ceilings.size());
        for (std::size_t i = 0; i < c.ceilings.size(); ++i) {
            EXPECT_NEAR(run.ceilings[i], c.ceilings[i], 1e-9);
        }
        if (!run.error.isEmpty()) continue;
        const Json& attempts = run.outcome.attempts;
        ASSERT_EQ(attempts.size(), c.ceilings.size());
        for (std::size_t i = 0; i < attempts.size(); ++i) {
            EXPECT_EQ(attempts[i]["attempt"], static_cast<int>(i) + 1);
            EXPECT_EQ(attempts[i]["internal_ceiling_db"].get<double>(), run.ceilings[i]);
            EXPECT_EQ(attempts[i]["delivery_ceiling_db"].get<double>(), c.delivery);
            EXPECT_EQ(attempts[i]["measured_true_peak_db"].get<double>(), c.peaks[i]);
        }
        EXPECT_EQ(run.outcome.warnings.size(), static_cast<qsizetype>(c.ceilings.size() - 1));
        // The accepted render's measurement is the last one.
        EXPECT_EQ(*run.outcome.loudness_measurement.find(QStringLiteral("attempt")),
                  QString::number(c.ceilings.size()));
    }
    const RetryRun flac = run_retries("flac24", -1.0, {-0.5, -1.2}, stereo(3.0), stereo(3.0));
    EXPECT_EQ(flac.outcome.warnings,
              QStringList{QStringLiteral(
                  "Мастер FLAC 24-bit: true peak -0.50 dBTP был выше -1.00 dBTP; выполнен "
                  "повторный рендер с внутренним ceiling -1.70 dBTP.")});
}

TEST(ExporterRetryTest, BrokenResultsStopTheExport) {
    AnalysisResult with_nan = stereo(3.0);
    with_nan.nan_count = 2;
    AnalysisResult with_inf = stereo(3.0);
    with_inf.inf_count = 1;
    AnalysisResult mono = stereo(3.0);
    mono.channels = 1;
    const struct {
        AnalysisResult source;
        AnalysisResult result;
        const char* error;
    } cases[] = {
        {stereo(3.0), with_nan, "В результате обнаружены NaN/Inf samples."},
        {stereo(3.0), with_inf, "В результате обнаружены NaN/Inf samples."},
        {stereo(3.0), mono, "Количество каналов результата изменилось."},
        {stereo(180.0), stereo(180.5),
         "Длительность готового файла отличается от исходника: исходник 180.000 с, результат "
         "180.500 с, разница 0.500 с (допустимо 0.360 с). Файл не сохранён."},
        {stereo(0.0), stereo(0.2),
         "Длительность готового файла отличается от исходника: исходник 0.000 с, результат "
         "0.200 с, разница 0.200 с (допустимо 0.150 с). Файл не сохранён."},
        {stereo(180.0), stereo(179.65), ""},
        {stereo(0.0), stereo(0.1), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        const RetryRun run = run_retries("wav24", -1.0, {-3.0}, c.source, c.result);
        EXPECT_EQ(run.error, QString::fromUtf8(c.error));
        EXPECT_EQ(run.ceilings.size(), 1u);
    }
}

TEST(ExporterRootTest, RepeatedExportsGetTimeStampedRoots) {
    TempDir dir;
    UpgradeExportRequest request;
    request.output_dir = dir.path();
    request.track.artist = QStringLiteral("Анна");
    request.track.title = QStringLiteral("Дождь: гром?");
    const QDateTime now(QDate(2024, 3, 1), QTime(9, 5, 7));
    const QString base = safe_component(QStringLiteral("Анна - Дождь: гром? — KR-T Upgrade"));
    ASSERT_FALSE(base.contains(QLatin1Char(':')));

    const QStringList expected{
        base,
        base + QStringLiteral(" — 20240301-090507"),
        base + QStringLiteral(" — 20240301-090507-2"),
        base + QStringLiteral(" — 20240301-090507-3"),
    };
    for (const QString& name : expected) {
        const QString root = detail::unique_root(request, now);
        EXPECT_EQ(root, QDir(dir.path()).filePath(name));
        ASSERT_TRUE(QDir(dir.path()).mkdir(QFileInfo(root).fileName()));
    }
}

// 3000 × 3000 covers cost time; the tests use a small one (the normaliser warns about it).
QString write_cover(const TempDir& dir) {
    const QString path = dir.file(QStringLiteral("cover.jpg"));
    test::write_bytes(path, Image::solid(400, 400, {30, 90, 160}).jpeg(90));
    return path;
}

// The largest true peak of a file in dBTP, measured with FFmpeg's ebur128 filter; its metadata
// carries the running per-channel maxima with more digits than its summary.
double true_peak_of(const QString& path) {
    const ToolResult result =
        run_tool(QStringLiteral("ffmpeg"),
                 {"-hide_banner", "-nostats", "-i", path, "-af",
                  "ebur128=peak=true:metadata=1,ametadata=mode=print", "-f", "null", "-"},
                 120.0, QStringLiteral("ffmpeg hung"));
    static const QRegularExpression peak(QStringLiteral("lavfi\\.r128\\.true_peaks_ch\\d+=(\\S+)"));
    double largest = 0.0;
    auto matches = peak.globalMatch(result.std_err);
    while (matches.hasNext()) largest = std::max(largest, matches.next().captured(1).toDouble());
    return 20.0 * std::log10(largest);
}

class ExporterRunTest : public ::testing::Test {
  protected:
    void SetUp() override { QDir().mkpath(output()); }

    QString output() const { return dir.file(QStringLiteral("out")); }
    QStringList output_entries() const {
        return QDir(output()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }

    // A quiet tone with short, loud square bursts: the constant gain is limited by the true
    // peak, and the bursts' edges are what makes an encoder overshoot.
    QString bursts(double seconds, const QString& name = QStringLiteral("source.wav")) {
        const QString path = dir.file(name);
        test::run_ffmpeg(
            {"-f", "lavfi", "-i",
             QStringLiteral("aevalsrc=exprs=0.06*sin(2*PI*220*t)+0.9*sgn(sin(2*PI*1000*t))*"
                            "lt(mod(t\\,0.25)\\,0.02)|0.06*sin(2*PI*330*t)+0.85*sgn(sin(2*PI*"
                            "1500*t))*lt(mod(t\\,0.3)\\,0.02):s=44100:d=%1")
                 .arg(seconds),
             "-c:a", "pcm_s16le", path});
        return path;
    }

    // A request as the upgrade page makes it. Without `analysis` the source is analysed; tests
    // that are not about the analysis pass the known facts of their source, which saves its
    // FFmpeg runs.
    UpgradeExportRequest request_for(const QString& source, const QStringList& formats,
                                     std::optional<AnalysisResult> analysis = std::nullopt) {
        UpgradeExportRequest request;
        request.source = source;
        request.output_dir = output();
        request.track = Track(source, 1);
        request.track.artist = QStringLiteral("Анна");
        request.track.title = QStringLiteral("Дождь / гром");
        request.track.genre = QStringLiteral("Рок");
        request.release.artist = request.track.artist;
        request.release.title = QStringLiteral("Гроза");
        request.release.album_artist = request.track.artist;
        request.release.genre = request.track.genre;
        request.formats = formats;
        if (formats.contains(QStringLiteral("mp3"))) request.cover_source = write_cover(dir);
        request.analysis = analysis ? *analysis : AudioAnalyzer().analyze(source);
        request.plan =
            build_processing_plan(request.analysis, GenreProfile::AUTO, Intensity::STANDARD);
        return request;
    }

    TempDir dir;
};

TEST_F(ExporterRunTest, RefusalsBeforeTheRootLeaveNothing) {
    const QString source = dir.file(QStringLiteral("source.wav"));
    test::make_tone(source, 0.5);
    UpgradeExportRequest base;
    base.source = source;
    base.output_dir = output();
    base.track.artist = QStringLiteral("A");
    base.track.title = QStringLiteral("B");
    base.formats = QStringList{QStringLiteral("wav24")};

    const struct {
        const char* what;
        std::function<void(UpgradeExportRequest&)> change;
        const char* message;
    } cases[] = {
        {"no format", [](UpgradeExportRequest& r) { r.formats.clear(); },
         "Выберите хотя бы один формат экспорта."},
        {"mp3 without cover", [](UpgradeExportRequest& r) { r.formats << QStringLiteral("mp3"); },
         "Для публикационного MP3 добавьте обложку."},
        {"source as output", [&](UpgradeExportRequest& r) { r.output_dir = source; },
         "Выходная папка не должна совпадать с исходным файлом."},
    };
    for (const auto& c : cases) {
        UpgradeExportRequest request = base;
        c.change(request);
        try {
            AudioExporter().export_upgrade(request);
            ADD_FAILURE() << c.what << " accepted";
        } catch (const KrtError& error) {
            EXPECT_EQ(error.message(), QString::fromUtf8(c.message)) << c.what;
        }
    }
    UpgradeExportRequest missing = base;
    missing.output_dir = dir.file(QStringLiteral("nowhere"));
    EXPECT_THROW(AudioExporter().export_upgrade(missing), InvalidInputError);
    EXPECT_TRUE(output_entries().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(missing.output_dir));
}

TEST_F(ExporterRunTest, ExportsAllThreeFormatsWithItsReport) {
    const QString source = bursts(3.0);
    const QString digest = sha256_file(source);
    const UpgradeExportRequest request = request_for(
        source, {QStringLiteral("wav24"), QStringLiteral("flac24"), QStringLiteral("mp3")});
    std::vector<std::pair<int, QString>> reports;
    const UpgradeExportResult result = AudioExporter().export_upgrade(
        request,
        [&](int percent, const QString& message) { reports.emplace_back(percent, message); });

    const QString root =
        QDir(output()).filePath(QStringLiteral("Анна - Дождь - гром — KR-T Upgrade"));
    const QDir folder(root);
    const QString name = QStringLiteral("Анна - Дождь - гром");
    EXPECT_EQ(result.output_dir, root);
    EXPECT_EQ(result.created_files,
              QStringList({folder.filePath("cover.jpg"), folder.filePath(name + ".wav"),
                           folder.filePath(name + ".flac"), folder.filePath(name + ".mp3"),
                           folder.filePath("processing-report.json")}));
    EXPECT_EQ(result.report_path, folder.filePath("processing-report.json"));
    // Nothing else: no partial file survives.
    EXPECT_EQ(folder.entryList(QDir::Files | QDir::Hidden, QDir::Name),
              QStringList({"cover.jpg", "processing-report.json", name + ".flac", name + ".mp3",
                           name + ".wav"}));
    EXPECT_EQ(sha256_file(source), digest);

    QFile file(*result.report_path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    const Json report = parse_json_strict(bytes, QStringLiteral("report"));
    EXPECT_EQ(bytes, json_text(report).toUtf8());  // two-blank layout, no final line break
    std::vector<std::string> keys;
    for (const auto& item : report.items()) keys.push_back(item.key());
    EXPECT_EQ(keys,
              (std::vector<std::string>{
                  "schema", "krt_version", "source_sha256", "source_file", "source_analysis",
                  "processing_plan", "first_pass_measurements", "true_peak_attempts",
                  "final_measurements", "warnings", "output_verification", "original_unchanged"}));
    EXPECT_EQ(report["schema"], Json(1));
    EXPECT_TRUE(report["schema"].is_number_integer());
    EXPECT_EQ(report["krt_version"], "0.2.3");
    EXPECT_EQ(report["source_sha256"], to_std(digest));
    EXPECT_EQ(report["source_file"], "source.wav");
    EXPECT_EQ(report["source_analysis"], request.analysis.to_dict());
    EXPECT_EQ(report["processing_plan"], request.plan.to_dict());
    EXPECT_EQ(report["output_verification"], Json(result.verifications));
    EXPECT_EQ(report["original_unchanged"], Json(true));

    const std::vector<std::string> formats{"wav24", "flac24", "mp3"};
    const double delivery = request.plan.true_peak_db;
    std::size_t retries = 0;
    for (const char* section :
         {"first_pass_measurements", "true_peak_attempts", "final_measurements"}) {
        std::vector<std::string> order;
        for (const auto& item : report[section].items()) order.push_back(item.key());
        EXPECT_EQ(order, formats) << section;
    }
    for (std::size_t i = 0; i < formats.size(); ++i) {
        const std::string& id = formats[i];
        SCOPED_TRACE(id);
        const Json& first = report["first_pass_measurements"][id];
        EXPECT_EQ(first["measurement_pass"], "ebu-r128-input-only");
        EXPECT_EQ(first["normalization_mode"], "constant-gain");
        EXPECT_FALSE(first.contains("output_i"));
        const Json& attempts = report["true_peak_attempts"][id];
        ASSERT_GE(attempts.size(), 1u);
        retries += attempts.size() - 1;
        EXPECT_EQ(attempts[0]["attempt"], Json(1));
        EXPECT_EQ(attempts[0]["internal_ceiling_db"].get<double>(),
                  id == "mp3" ? std::min(delivery, -1.5) : delivery);
        EXPECT_EQ(attempts.back()["delivery_ceiling_db"].get<double>(), delivery);
        const Json& final_measurement = report["final_measurements"][id];
        EXPECT_EQ(attempts.back()["measured_true_peak_db"], final_measurement["true_peak_db"]);
        EXPECT_EQ(final_measurement["channels"], Json(2));
        EXPECT_NEAR(final_measurement["duration"].get<double>(), 3.0, 0.15);
        EXPECT_EQ(result.verifications[i]["ok"], Json(true));
        EXPECT_EQ(result.verifications[i]["path"],
                  to_std(QDir::toNativeSeparators(result.created_files[i + 1])));

        // Measured independently of the analyzer that accepted it.
        EXPECT_LE(true_peak_of(result.created_files[i + 1]), delivery + 0.03);
    }

    // The plan's warnings, the cover's, then one per retry.
    const Json& warnings = report["warnings"];
    ASSERT_EQ(warnings.size(), request.plan.warnings.size() + 1 + retries);
    for (qsizetype i = 0; i < request.plan.warnings.size(); ++i) {
        EXPECT_EQ(warnings[i], to_std(request.plan.warnings[i]));
    }
    EXPECT_NE(warnings[request.plan.warnings.size()].get<std::string>().find("400×400"),
              std::string::npos);

    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back(),
              std::make_pair(100, QStringLiteral("Экспорт и повторная проверка завершены")));
    // The formats run side by side, so the shares of all of them add up: progress only moves
    // forward and each format reports its checked peaks once.
    for (std::size_t i = 1; i < reports.size(); ++i) {
        EXPECT_LE(reports[i - 1].first, reports[i].first) << reports[i].second.toStdString();
    }
    for (const char* label :
         {"Мастер WAV 24-bit", "Мастер FLAC 24-bit", "Для публикации MP3 320"}) {
        const QString checked = QString::fromUtf8(label) + QStringLiteral(": пики проверены");
        EXPECT_EQ(std::count_if(reports.begin(), reports.end(),
                                [&](const auto& report) { return report.second == checked; }),
                  1)
            << label;
    }
    EXPECT_EQ(reports.front(),
              std::make_pair(0, QStringLiteral("Мастер WAV 24-bit: Первый проход EBU R128")));
    EXPECT_LE(reports[reports.size() - 2].first, 80);
}

// Cancelling while the formats render side by side stops every child and removes the whole
// root, formats already finished included.
TEST_F(ExporterRunTest, CancelDuringParallelFormatsRemovesTheWholeRoot) {
    test::EnvOverride workers("KRT_JOBS", QByteArray("2"));
    const QString source = bursts(1.5);
    const UpgradeExportRequest request = request_for(
        source, {QStringLiteral("wav24"), QStringLiteral("flac24"), QStringLiteral("mp3")},
        stereo(1.5));
    test::RealTimeFfmpeg slow;
    QStringList partials_seen;
    const CancelCallback cancel = [&] {
        const QStringList found = QDir(output()).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        if (found.isEmpty()) return false;
        const QStringList partials = QDir(QDir(output()).filePath(found.front()))
                                         .entryList({QStringLiteral("*.krt-part.*")},
                                                    QDir::Files | QDir::Hidden, QDir::Name);
        if (partials.size() > partials_seen.size()) partials_seen = partials;
        return partials_seen.size() == 3;
    };
    try {
        AudioExporter().export_upgrade(request, {}, cancel);
        FAIL() << "not cancelled";
    } catch (const RenderCancelled& error) {
        EXPECT_EQ(error.message(), QStringLiteral("Рендер отменён пользователем."));
    }
    // WAV and FLAC from one render and the MP3 at its own ceiling, both running.
    EXPECT_EQ(partials_seen, QStringList({QStringLiteral(".Анна - Дождь - гром.krt-part.flac"),
                                          QStringLiteral(".Анна - Дождь - гром.krt-part.mp3"),
                                          QStringLiteral(".Анна - Дождь - гром.krt-part.wav")}));
    EXPECT_EQ(slow.alive(), 0);
    EXPECT_TRUE(output_entries().isEmpty());
}

// FFmpeg's decoding of a file's first audio stream as 32-bit samples.
QByteArray decoded_pcm(const QString& path) {
    QProcess process;
    process.start(QStringLiteral("ffmpeg"),
                  {"-hide_banner", "-loglevel", "error", "-i", path, "-map", "0:a:0", "-f", "s32le",
                   "-c:a", "pcm_s32le", "-"});
    EXPECT_TRUE(process.waitForFinished(120000));
    EXPECT_EQ(process.exitCode(), 0);
    return process.readAllStandardOutput();
}

// The shared measurement, the merged WAV/FLAC render and the parallel formats give the report
// numbers and the audio that rendering and reading back each format on its own gives.
TEST_F(ExporterRunTest, MergedPassesEqualSeparatePasses) {
    const QString source = bursts(2.0);
    const UpgradeExportRequest request = request_for(
        source, {QStringLiteral("wav24"), QStringLiteral("flac24"), QStringLiteral("mp3")});
    const UpgradeExportResult result = AudioExporter().export_upgrade(request);
    QFile file(*result.report_path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const Json report = parse_json_strict(file.readAll(), QStringLiteral("report"));

    // The separate path: one measuring pass, one render and one read-back per format.
    const TempDir separate;
    const struct {
        const char* id;
        const char* label;
        const char* extension;
    } formats[] = {{"wav24", "Мастер WAV 24-bit", "wav"},
                   {"flac24", "Мастер FLAC 24-bit", "flac"},
                   {"mp3", "Для публикации MP3 320", "mp3"}};
    Json warnings = Json::array();
    for (const QString& warning : request.plan.warnings) warnings.push_back(to_std(warning));
    warnings.push_back(report["warnings"][request.plan.warnings.size()]);  // the cover's
    for (std::size_t i = 0; i < std::size(formats); ++i) {
        const auto& format = formats[i];
        SCOPED_TRACE(format.id);
        const QString destination = separate.file(QStringLiteral("song.") + format.extension);
        const detail::PeakRetryOutcome alone = detail::render_within_true_peak(
            QLatin1String(format.id), QString::fromUtf8(format.label), QStringLiteral("song"),
            request.plan, request.analysis,
            [&](const ProcessingPlan& plan, int) {
                return AudioProcessor()
                    .render(RenderJob{source, destination, QLatin1String(format.id), plan})
                    .loudness_measurement;
            },
            [&] { return AudioAnalyzer().analyze(destination); });
        for (const QString& warning : alone.warnings) warnings.push_back(to_std(warning));
        const std::string id = format.id;
        Json measurement = Json::object();
        for (const auto& [key, value] : alone.loudness_measurement) {
            measurement[to_std(key)] = to_std(value);
        }
        EXPECT_EQ(report["first_pass_measurements"][id], measurement);
        EXPECT_EQ(report["true_peak_attempts"][id], alone.attempts);
        EXPECT_EQ(report["final_measurements"][id], alone.analysis.to_dict());
        const QByteArray pcm = decoded_pcm(destination);
        EXPECT_GT(pcm.size(), 100000);
        EXPECT_EQ(decoded_pcm(result.created_files[static_cast<qsizetype>(i) + 1]), pcm);
    }
    EXPECT_EQ(report["warnings"], warnings);
}

// The measurement starts with the length the request's analysis foretells, beside the source's
// probe: an analysis that no longer fits the file (it changed since) costs time, never a figure.
TEST_F(ExporterRunTest, AnAnalysisThatNoLongerFitsChangesNoFigure) {
    const QString source = bursts(4.0);
    const UpgradeExportRequest request = request_for(source, {QStringLiteral("wav24")});
    ASSERT_TRUE(request.analysis.bit_depth.has_value());
    UpgradeExportRequest stale = request;
    stale.analysis.duration += 0.01;
    const auto report_of = [](const UpgradeExportResult& result) {
        QFile file(*result.report_path);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        return parse_json_strict(file.readAll(), QStringLiteral("report"));
    };
    const Json fitting = report_of(AudioExporter().export_upgrade(request));
    const Json no_longer = report_of(AudioExporter().export_upgrade(stale));
    EXPECT_EQ(no_longer["first_pass_measurements"], fitting["first_pass_measurements"]);
    EXPECT_EQ(no_longer["final_measurements"], fitting["final_measurements"]);
}

TEST_F(ExporterRunTest, ChangedSourceFailsAndLeavesNoRoot) {
    // Long enough that the read-back outlasts one 0.2 s slice, so the callback is asked.
    const QString source = bursts(12.0);
    const UpgradeExportRequest request =
        request_for(source, {QStringLiteral("wav24")}, stereo(12.0));
    bool changed = false;
    // Once the render is read back and accepted, the source grows.
    const ProgressCallback change_source = [&](int, const QString& message) {
        if (changed || !message.endsWith(QStringLiteral("пики проверены"))) return;
        QFile file(source);
        EXPECT_TRUE(file.open(QIODevice::Append));
        file.write("x");
        changed = true;
    };
    try {
        AudioExporter().export_upgrade(request, change_source);
        FAIL() << "changed source accepted";
    } catch (const ProcessingError& error) {
        EXPECT_EQ(error.message(), QStringLiteral("Исходный файл изменился во время обработки."));
    }
    EXPECT_TRUE(changed);
    EXPECT_TRUE(output_entries().isEmpty());
}

// A final render whose FFmpeg hangs is killed at its time-out: the export fails saying so and
// leaves neither a partial file nor its root behind.
TEST_F(ExporterRunTest, AHangingFinalRenderTimesOutAndLeavesNothing) {
    const QString source = bursts(1.0);
    const UpgradeExportRequest request =
        request_for(source, {QStringLiteral("wav24"), QStringLiteral("mp3")}, stereo(1.0));
    // Only the runs that write a partial file hang (with the partial's folder listed first);
    // every other run is the real FFmpeg.
    TempDir bin;
    const QString script = bin.file(QStringLiteral("ffmpeg"));
    const QString seen = bin.file(QStringLiteral("seen"));
    test::write_bytes(script, QStringLiteral("#!/bin/sh\n"
                                             "case \"$*\" in *krt-part*)\n"
                                             "  for a; do last=\"$a\"; done\n"
                                             "  ls -a \"$(dirname \"$last\")\" >> '%1'\n"
                                             "  echo $$ >> '%1.pid'\n"
                                             "  exec sleep 60;;\n"
                                             "esac\n"
                                             "exec ffmpeg \"$@\"\n")
                                  .arg(seen)
                                  .toUtf8());
    QFile::setPermissions(script, QFile::permissions(script) | QFileDevice::ExeOwner);
    const test::EnvOverride fake("KRT_FFMPEG", script.toLocal8Bit());
    const detail::ScopedFfmpegTimeout short_limit(1.0);
    try {
        AudioExporter().export_upgrade(request);
        FAIL() << "a hanging render was waited for to its end";
    } catch (const ToolTimeoutError& error) {
        EXPECT_EQ(error.message(),
                  QStringLiteral("Финальный рендер не завершился за 1 с: FFmpeg остановлен."));
    }
    // The render had its partial files in place when it hung.
    EXPECT_TRUE(QString::fromUtf8(test::read_all(seen)).contains(QStringLiteral(".krt-part.")));
    for (const QByteArray& pid : test::read_all(seen + QStringLiteral(".pid")).split('\n')) {
        if (pid.isEmpty()) continue;
        EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/proc/%1").arg(QString::fromLatin1(pid))))
            << "render " << pid.toStdString() << " still runs";
    }
    EXPECT_TRUE(output_entries().isEmpty());
}

// Every other FFmpeg run of the upgrade has a time-out too: a run that stalls (a stuck pipe, a
// network file that stopped answering) is killed at it and the step says which file it was
// working on, instead of the bar spinning until the user cancels.
TEST_F(ExporterRunTest, EveryOtherStallingRunStopsAtItsTimeOut) {
    const QString source = bursts(2.0);
    // The summary's case: the ceiling held a file back, and one module raised the peaks.
    UpgradeExportRequest summarised;
    summarised.source = source;
    summarised.analysis.duration = 2.0;
    summarised.analysis.integrated_lufs = -12.5;
    summarised.analysis.true_peak_db = 0.2;
    summarised.plan.true_peak_db = -1.0;
    ModuleDecision raise;
    raise.title = QStringLiteral("Тон");
    raise.state = ModuleState::APPLIED;
    raise.filters = {QStringLiteral("volume=6dB")};
    summarised.plan.modules = {raise};
    UpgradeExportResult held;
    held.formats = {QStringLiteral("wav24")};
    held.final_analyses.resize(1);
    held.final_analyses[0].integrated_lufs = -15.4;
    held.final_analyses[0].true_peak_db = -1.0;
    TextMap limited;
    limited.set(QStringLiteral("target_limited_by_true_peak"), QStringLiteral("true"));
    held.first_pass_measurements = {limited};
    const QString held_back = QStringLiteral(
        "Результат тише исходника: true peak не должен превышать −1.0 dBTP, а у исходника он уже "
        "0.2 dBTP");
    ASSERT_EQ(export_loudness_summary(summarised, held).back(),
              held_back + QStringLiteral("; обработка подняла пики: Тон +6.0 дБ."))
        << "the real run names the module";

    const UpgradeExportRequest request =
        request_for(source, {QStringLiteral("wav24")}, stereo(2.0));
    const QString measuring =
        QStringLiteral("FFmpeg не успел измерить громкость файла «source.wav» за 1 с.");
    const struct {
        const char* name;
        const char* stalls;             // the runs whose arguments hold this stall
        std::function<QString()> step;  // the time-out's message, or what the step gave
        QString expected;
    } cases[] = {
        {"the export's measuring pass", "sample_rates=192000",
         [&] {
             AudioExporter().export_upgrade(request);
             return QStringLiteral("exported");
         },
         measuring},
        {"a single render's measuring pass", "sample_rates=192000",
         [&] {
             AudioProcessor().render({source, dir.file(QStringLiteral("single.wav")),
                                      QStringLiteral("wav24"), request.plan});
             return QStringLiteral("rendered");
         },
         measuring},
        {"the preview's measurements", "loudnorm",
         [&] {
             PreviewService().create(source, request.analysis, request.plan);
             return QStringLiteral("previewed");
         },
         measuring},
        {"the preview's segments", "pcm_s16le",
         [&] {
             PreviewService().create(source, request.analysis, request.plan);
             return QStringLiteral("previewed");
         },
         QStringLiteral("FFmpeg не успел создать A/B-превью файла «source.wav» за 1 с.")},
        // A summary without the measurement leaves the modules out of its reason.
        {"the summary's peak stages", "astats",
         [&] { return export_loudness_summary(summarised, held).back(); },
         held_back + QStringLiteral(".")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A run that matches stalls for 30 s before it does its work, as one process: stopped at
        // its time-out the step fails, waited for it would succeed. Every other run is the real
        // FFmpeg.
        TempDir bin;
        const QString script = bin.file(QStringLiteral("ffmpeg"));
        const QString pids = bin.file(QStringLiteral("pids"));
        test::write_bytes(script,
                          QStringLiteral("#!/bin/sh\n"
                                         "case \"$*\" in *%1*)\n"
                                         "  echo $$ >> '%2'\n"
                                         "  exec perl -e 'sleep 30; exec @ARGV' ffmpeg \"$@\";;\n"
                                         "esac\n"
                                         "exec ffmpeg \"$@\"\n")
                              .arg(QString::fromLatin1(c.stalls), pids)
                              .toUtf8());
        QFile::setPermissions(script, QFile::permissions(script) | QFileDevice::ExeOwner);
        const test::EnvOverride fake("KRT_FFMPEG", script.toLocal8Bit());
        const detail::ScopedFfmpegTimeout short_limit(1.0);
        QString outcome;
        try {
            outcome = c.step();
        } catch (const ToolTimeoutError& error) {
            outcome = error.message();
        }
        EXPECT_EQ(outcome.toStdString(), c.expected.toStdString());
        const QByteArray stalled = test::read_all(pids);
        EXPECT_FALSE(stalled.isEmpty()) << "no run stalled";
        for (const QByteArray& pid : stalled.split('\n')) {
            if (pid.isEmpty()) continue;
            EXPECT_FALSE(
                QFileInfo::exists(QStringLiteral("/proc/%1").arg(QString::fromLatin1(pid))))
                << "run " << pid.toStdString() << " still runs";
        }
        EXPECT_TRUE(output_entries().isEmpty());
    }
}

// The cover is made while the audio is measured: a cover that cannot be made is still the
// failure reported, whatever the audio work had reached, and nothing is left behind.
TEST_F(ExporterRunTest, ACoverThatCannotBeMadeIsTheFailureAndLeavesNoRoot) {
    const QString source = bursts(6.0);
    UpgradeExportRequest request =
        request_for(source, {QStringLiteral("wav24"), QStringLiteral("mp3")}, stereo(6.0));
    request.cover_source = dir.file(QStringLiteral("broken.jpg"));
    test::write_bytes(*request.cover_source, QByteArray("\xFF\xD8\xFF\xE0 not a picture"));
    QString expected;
    try {
        CoverNormalizer().normalize(*request.cover_source, dir.file(QStringLiteral("probe.jpg")));
        FAIL() << "broken cover normalised";
    } catch (const KrtError& error) {
        expected = error.message();
    }
    try {
        AudioExporter().export_upgrade(request);
        FAIL() << "broken cover accepted";
    } catch (const KrtError& error) {
        EXPECT_EQ(error.message(), expected);
    }
    EXPECT_TRUE(output_entries().isEmpty());
}

TEST_F(ExporterRunTest, ExportsFromTwoThreadsRunOneAfterTheOther) {
    const QString source = bursts(0.5);
    const UpgradeExportRequest request =
        request_for(source, {QStringLiteral("wav24")}, stereo(0.5));
    std::mutex mutex;
    std::vector<int> order;  // which export reported, in time order
    UpgradeExportResult results[2];
    std::thread threads[2];
    for (int i = 0; i < 2; ++i) {
        threads[i] = std::thread([&, i] {
            results[i] = AudioExporter().export_upgrade(request, [&, i](int, const QString&) {
                std::lock_guard<std::mutex> lock(mutex);
                order.push_back(i);
            });
        });
    }
    for (std::thread& thread : threads) thread.join();

    ASSERT_FALSE(order.empty());
    const auto switches = std::inner_product(order.begin() + 1, order.end(), order.begin(), 0,
                                             std::plus<>(), std::not_equal_to<>());
    EXPECT_EQ(switches, 1);
    EXPECT_NE(results[0].output_dir, results[1].output_dir);
    const QString base =
        QDir(output()).filePath(QStringLiteral("Анна - Дождь - гром — KR-T Upgrade"));
    const QString& second = results[order.back()].output_dir;
    EXPECT_EQ(results[order.front()].output_dir, base);
    EXPECT_TRUE(second.startsWith(base + QStringLiteral(" — "))) << second.toStdString();
    for (const UpgradeExportResult& result : results) {
        EXPECT_TRUE(QFileInfo::exists(QDir(result.output_dir).filePath("processing-report.json")));
    }
}

TEST_F(ExporterRunTest, EdgeSourcesGoThroughTheWholeChain) {
    // Every FFmpeg run costs a process start, so each source goes to the formats where it is
    // most likely to break: MP3 for the 96 kHz source (MP3 has no such rate) and for the short
    // one (the encoder pads the ends), lossless for silence and a mono DC offset.
    const struct {
        const char* name;
        QStringList generate;
        QStringList formats;
    } sources[] = {
        {"short.wav",
         {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=0.4", "-ac", "2"},
         {"wav24", "mp3"}},
        {"silent.wav", {"-f", "lavfi", "-i", "anullsrc=r=44100:cl=stereo:d=1"}, {"flac24"}},
        {"mono-dc.flac",
         {"-f", "lavfi", "-i", "aevalsrc=exprs=0.2+0.3*sin(2*PI*200*t):s=48000:d=1"},
         {"wav24"}},
        {"hires.wav",
         {"-f", "lavfi", "-i", "sine=frequency=1000:sample_rate=96000:duration=1", "-ac", "2",
          "-c:a", "pcm_s24le"},
         {"mp3"}},
    };
    PreviewService previews;
    for (const auto& s : sources) {
        SCOPED_TRACE(s.name);
        const QString source = dir.file(QLatin1String(s.name));
        test::run_ffmpeg(QStringList(s.generate) << source);
        try {
            const UpgradeExportRequest request = request_for(source, s.formats);
            const PreviewResult preview =
                previews.create(source, request.analysis, request.plan, 0.0);
            EXPECT_TRUE(QFileInfo(preview.upgraded).isFile());
            const UpgradeExportResult result = AudioExporter().export_upgrade(request);
            ASSERT_EQ(result.verifications.size(), static_cast<std::size_t>(s.formats.size()));
            for (const Json& verification : result.verifications) {
                const QString path = from_std(verification["path"].get<std::string>());
                EXPECT_EQ(verification["ok"], Json(true));
                EXPECT_LE(true_peak_of(path), request.plan.true_peak_db + 0.03)
                    << path.toStdString();
            }
            QDir(result.output_dir).removeRecursively();
        } catch (const KrtError& error) {
            ADD_FAILURE() << error.kind().toStdString() << ": " << error.message().toStdString();
        }
    }
    previews.cleanup();
}

}  // namespace
}  // namespace vornax::upgrade
