#include "vornax_music/services/upgrade/export_summary.h"

#include <gtest/gtest.h>

#include "support/fixtures.h"
#include "vornax_music/platform/ffmpeg_locator.h"
#include "vornax_music/platform/tool_run.h"

namespace vornax::upgrade {
namespace {

ModuleDecision module(const char* title, const QStringList& filters) {
    ModuleDecision decision;
    decision.title = QString::fromUtf8(title);
    decision.state = filters.isEmpty() ? ModuleState::BYPASSED : ModuleState::APPLIED;
    decision.filters = filters;
    return decision;
}

struct Export {
    UpgradeExportRequest request;
    UpgradeExportResult result;
};

// A source at `lufs` / `peak` exported to WAV and MP3 at the given results, ceiling -1 dBTP.
Export exported(double lufs, double peak, double wav_lufs, double mp3_lufs) {
    Export out;
    out.request.analysis.integrated_lufs = lufs;
    out.request.analysis.true_peak_db = peak;
    out.request.plan.true_peak_db = -1.0;
    out.result.formats = {QStringLiteral("wav24"), QStringLiteral("mp3")};
    AnalysisResult wav;
    wav.integrated_lufs = wav_lufs;
    wav.true_peak_db = -1.02;
    AnalysisResult mp3;
    mp3.integrated_lufs = mp3_lufs;
    mp3.true_peak_db = -1.51;
    out.result.final_analyses = {wav, mp3};
    TextMap held;
    held.set(QStringLiteral("target_limited_by_true_peak"), QStringLiteral("true"));
    out.result.first_pass_measurements = {held, held};
    out.request.plan.target_lufs = -14.0;
    return out;
}

TEST(ExportSummaryTest, EachFileBeforeAndAfterAndWhyAQuieterResultIsQuieter) {
    const Export louder = exported(-18.0, -6.0, -14.0, -14.04);
    EXPECT_EQ(detail::export_summary_lines(louder.request, louder.result, std::nullopt),
              (QStringList{
                  QStringLiteral("Мастер WAV 24-bit: −18.0 → −14.0 LUFS, true peak −6.0 → −1.0 dBTP"),
                  QStringLiteral(
                      "Для публикации MP3 320: −18.0 → −14.0 LUFS, true peak −6.0 → −1.5 dBTP"),
              }));

    // The loud track of the walk: -12.5 LUFS at +0.2 dBTP comes out about 3 dB quieter.
    const Export loud = exported(-12.5, 0.2, -15.4, -15.9);
    const QString head = QStringLiteral(
        "Результат тише исходника: true peak не должен превышать −1.0 dBTP, а у исходника он уже "
        "0.2 dBTP");
    const struct {
        std::optional<std::vector<PeakRise>> rises;
        QString tail;
    } cases[] = {
        {std::vector<PeakRise>{{QStringLiteral("Тон"), 1.24}, {QStringLiteral("Ясность"), 0.5}},
         QStringLiteral("; обработка подняла пики: Тон +1.2 дБ, Ясность +0.5 дБ.")},
        {std::vector<PeakRise>{}, QStringLiteral("; обработка пики не подняла.")},
        {std::nullopt, QStringLiteral(".")},
    };
    for (const auto& c : cases) {
        const QStringList lines = detail::export_summary_lines(loud.request, loud.result, c.rises);
        ASSERT_EQ(lines.size(), 3);
        EXPECT_EQ(lines[0],
                  QStringLiteral("Мастер WAV 24-bit: −12.5 → −15.4 LUFS, true peak 0.2 → −1.0 dBTP"));
        EXPECT_EQ(lines[2], head + c.tail);
    }
    EXPECT_TRUE(detail::export_is_quieter(loud.request, loud.result));

    // Quieter because the plan aims lower than the source, not because of the peaks.
    Export aimed = exported(-8.0, -3.0, -14.0, -14.0);
    for (TextMap& pass : aimed.result.first_pass_measurements) {
        pass.set(QStringLiteral("target_limited_by_true_peak"), QStringLiteral("false"));
    }
    EXPECT_EQ(detail::export_summary_lines(aimed.request, aimed.result, std::nullopt).back(),
              QStringLiteral("Результат тише исходника: громкость приведена к цели плана "
                             "−14.0 LUFS."));
    EXPECT_FALSE(detail::export_is_quieter(louder.request, louder.result));
    // Quieter by less than shows in one decimal is not quieter.
    EXPECT_FALSE(detail::export_is_quieter(exported(-14.0, -3.0, -14.04, -14.0).request,
                                           exported(-14.0, -3.0, -14.04, -14.0).result));
}

// One run meters the peak before the first module and after each module with filters; the
// modules that raised it are named with their rise.
TEST(ExportSummaryTest, TheModulesThatRaisedThePeaksAreMeasuredInOneRun) {
    test::TempDir dir;
    const QString source = dir.file(QStringLiteral("tone.wav"));
    test::make_tone(source, 2.0, 44100, 2);
    ProcessingPlan plan;
    plan.modules = {module("Очистка", {QStringLiteral("volume=-1dB")}),
                    module("Тон", {QStringLiteral("volume=6dB")}),
                    module("Плотность", {}),
                    module("Ясность", {QStringLiteral("volume=-3dB"), QStringLiteral("anull")}),
                    module("Громкость", {QStringLiteral("volume=2dB")})};
    const ToolResult run =
        run_tool(find_ffmpeg(), detail::peak_stage_arguments(source, plan), 60.0,
                 QStringLiteral("ffmpeg hung"));
    ASSERT_EQ(run.exit_code, 0) << run.std_err.toStdString();
    const std::optional<std::vector<PeakRise>> rises = detail::peak_rises(plan, run.std_err);
    ASSERT_TRUE(rises.has_value());
    ASSERT_EQ(rises->size(), 2u);
    EXPECT_EQ((*rises)[0].title, QStringLiteral("Тон"));
    EXPECT_NEAR((*rises)[0].rise_db, 6.0, 0.05);
    EXPECT_EQ((*rises)[1].title, QStringLiteral("Громкость"));
    EXPECT_NEAR((*rises)[1].rise_db, 2.0, 0.05);
    // Output without one figure per stage gives nothing rather than a wrong module.
    EXPECT_FALSE(detail::peak_rises(plan, QStringLiteral("no meters here")).has_value());
}

}  // namespace
}  // namespace vornax::upgrade
