/*
 * Pins the output of build_processing_plan for a fixed stereo analysis. The target, warnings,
 * module order, states, recorded parameters and FFmpeg filter strings are all compared as exact
 * text. worked_analysis supplies the baseline, with() derives variants from copies of it, and the
 * plan_cases table drives one parameterised test that also checks every decision against the
 * MODULES registry. The remaining tests call CleanupModule and StereoModule directly, or feed
 * not-a-number measurements to show the target still comes out finite. decision() and
 * number_parameter() turn a missing module or parameter into an exception, so the test fails
 * instead of reading a bad reference.
 */
#include "vornax_music/services/upgrade/planner.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>

#include "vornax_music/platform/number_format.h"

namespace vornax::upgrade {
namespace {

// The warnings are compared as whole strings, so any change of wording in the planner must be
// copied here. Plan warnings keep the analysis warnings first (worked_analysis puts
// CORRELATION_WARNING there) and add the planner's own after them.
const QString CORRELATION_WARNING = QStringLiteral(
    "Корреляция каналов не применяется автоматически: текущий FFmpeg-анализ не даёт достаточно "
    "устойчивой оценки для всего музыкального материала.");
const QString DENSE_WARNING = QStringLiteral(
    "Исходник уже имеет плотную динамику. Дополнительная компрессия отключена; изменения будут "
    "деликатными, чтобы не испортить готовый мастер.");
const QString LOUD_WARNING =
    QStringLiteral("Исходник уже громкий или пережат: агрессивное увеличение громкости отключено.");

// The target arrives as already formatted text, so callers must pass the one-decimal form the plan
// prints, such as "-12.0" rather than "-12".
QString unreachable(const char* target) {
    return QStringLiteral(
               "Цель %1 LUFS недостижима без сжатия пиков: приоритет отдан сохранению динамики и "
               "безопасному true peak.")
        .arg(QLatin1String(target));
}

// The stereo track of the worked example: -20 LUFS, -3 dBTP, LRA 8, crest 12 dB, RMS -24 dBFS,
// no DC offset, noise floor -70 dBFS and a clean low end.
AnalysisResult worked_analysis() {
    AnalysisResult a;
    a.sample_rate = 44100;
    a.bit_depth = 16;
    a.channels = 2;
    a.duration = 180.0;
    a.integrated_lufs = -20.0;
    a.loudness_range = 8.0;
    a.sample_peak_db = -12.0;
    a.true_peak_db = -3.0;
    a.rms_db = -24.0;
    a.crest_factor_db = 12.0;
    a.dc_offset = 0.0;
    a.noise_floor_db = -70.0;
    a.low_band_relative_db = -10.0;
    // The tone module reads this low-end verdict: positive_shelf_needs_a_clean_low_end swaps it
    // for another verdict, and a positive shelf is then bypassed.
    a.statuses.set(QStringLiteral("Низ"), QStringLiteral("чистый"));
    a.warnings << CORRELATION_WARNING;
    return a;
}

// Returns a reference into plan.modules, so the plan must outlive it. A missing id throws, which
// gtest reports as a test error.
const ModuleDecision& decision(const ProcessingPlan& plan, const QString& id) {
    for (const ModuleDecision& d : plan.modules) {
        if (d.module_id == id) return d;
    }
    throw std::runtime_error("no decision " + id.toStdString());
}

// Accepts double and int values, so an int such as highpass_hz 28 compares as 28.0. A bool such as
// preserve_transients throws here instead of converting.
double number_parameter(const ModuleDecision& d, const char* key) {
    const ParameterValue* value = d.parameters.find(QLatin1String(key));
    if (!value) throw std::runtime_error(std::string("no parameter ") + key);
    if (const double* x = std::get_if<double>(value)) return *x;
    if (const int* i = std::get_if<int>(value)) return *i;
    throw std::runtime_error(std::string("parameter is not a number: ") + key);
}

// The -3 dBTP peak leaves only 2 dB below the -1 dBTP ceiling, well short of the 8 dB that the -12
// target needs from -20 LUFS. That is why the unreachable warning is expected here.
TEST(PlannerTest, WorkedExampleIsReproducedExactly) {
    const ProcessingPlan plan =
        build_processing_plan(worked_analysis(), GenreProfile::ROCK, Intensity::STANDARD);

    EXPECT_EQ(plan.profile, GenreProfile::ROCK);
    EXPECT_EQ(plan.intensity, Intensity::STANDARD);
    EXPECT_EQ(plan.target_lufs, -12.0);
    EXPECT_EQ(plan.true_peak_db, -1.0);
    EXPECT_EQ(plan.warnings, QStringList({CORRELATION_WARNING, unreachable("-12.0")}));

    QStringList ids;
    for (const ModuleDecision& d : plan.modules) ids << d.module_id;
    // The module order is fixed and independent of profile. It also decides the order of the
    // filter chain below.
    EXPECT_EQ(ids, QStringList({"cleanup", "clean_low", "tone", "density", "clarity", "stereo",
                                "loudness", "peak_protection"}));

    // A bypassed cleanup records no parameters at all, while the bypassed tone still records its 0
    // dB shelf.
    EXPECT_EQ(decision(plan, "cleanup").state, ModuleState::BYPASSED);
    EXPECT_EQ(decision(plan, "cleanup").reason,
              QStringLiteral("Проблема не подтверждена анализом"));
    EXPECT_TRUE(decision(plan, "cleanup").parameters.empty());
    EXPECT_EQ(decision(plan, "tone").state, ModuleState::BYPASSED);
    EXPECT_EQ(number_parameter(decision(plan, "tone"), "low_shelf_gain_db"), 0.0);
    EXPECT_EQ(decision(plan, "stereo").state, ModuleState::BYPASSED);
    EXPECT_EQ(
        decision(plan, "stereo").reason,
        QStringLiteral("Надёжная корреляция не подтверждена: ширина оставлена без изменений"));
    // Only cleanup, tone and stereo are bypassed, and they add nothing. The applied loudness
    // decision has no filter of its own. clean_low gives the high-pass and 260 Hz cut, density the
    // compressor, clarity the 3500 Hz boost. The compressor takes linear gains: 0.125893 is
    // 10^(-18/20) and 1.05925 is 10^(0.5/20).
    EXPECT_EQ(plan.filters(),
              QStringList({
                  "highpass=f=28:p=2",
                  "equalizer=f=260:t=q:w=1.1:g=-1.20",
                  "acompressor=threshold=0.125893:ratio=2.00:attack=18.0:release=140.0:"
                  "makeup=1.05925:knee=2.828",
                  "equalizer=f=3500:t=q:w=0.9:g=0.90",
              }));

    const ModuleDecision& density = decision(plan, "density");
    // keys() keeps insertion order, so the order of the recorded parameters is itself checked.
    EXPECT_EQ(density.parameters.keys(),
              QStringList({"ratio", "threshold_db", "makeup_db", "preserve_transients"}));
    EXPECT_EQ(*density.parameters.find("preserve_transients"), ParameterValue(true));
    EXPECT_EQ(*decision(plan, "clean_low").parameters.find("highpass_hz"), ParameterValue(28));

    const ModuleDecision& loudness = decision(plan, "loudness");
    EXPECT_EQ(loudness.state, ModuleState::APPLIED);
    // Loudness counts as applied but emits no filter string here; its outcome is carried only by
    // the parameters below.
    EXPECT_TRUE(loudness.filters.isEmpty());
    EXPECT_EQ(loudness.parameters.keys(),
              QStringList({"input_lufs", "requested_target_lufs", "true_peak_db", "target_lufs"}));
    EXPECT_EQ(number_parameter(loudness, "input_lufs"), -20.0);
    EXPECT_EQ(number_parameter(loudness, "target_lufs"), -12.0);

    const ModuleDecision& peak = decision(plan, "peak_protection");
    EXPECT_EQ(peak.parameters.keys(), QStringList({"ceiling_db", "ceiling_linear"}));
    // The full text of shortest() is compared, so any rounding in the dB-to-linear step fails.
    // 0.8912509381337456 is 10^(-1/20), the -1 dBTP ceiling.
    EXPECT_EQ(shortest(number_parameter(peak, "ceiling_linear")),
              QStringLiteral("0.8912509381337456"));
}

// GENTLE lowers the ceiling to -1.2 dBTP, and 10^(-1.2/20) gives 0.8709635899560807.
TEST(PlannerTest, GentleCeilingIsLinearisedExactly) {
    const ProcessingPlan plan =
        build_processing_plan(worked_analysis(), GenreProfile::AUTO, Intensity::GENTLE);
    EXPECT_EQ(plan.true_peak_db, -1.2);
    EXPECT_EQ(shortest(number_parameter(decision(plan, "peak_protection"), "ceiling_linear")),
              QStringLiteral("0.8709635899560807"));
}

// Compared with EXPECT_DOUBLE_EQ, so products such as -1.8 * 0.55 need not be exact decimals.
struct ParameterExpectation {
    const char* module;
    const char* key;
    double value;
};

// One table row: the analysis and settings that go in, then the expected target, full warning list
// and full filter list. Module states and parameters are listed only where a row singles them out.
struct PlanCase {
    const char* name;
    AnalysisResult analysis;
    GenreProfile profile;
    Intensity intensity;
    double target;
    QStringList warnings;
    QStringList filters;
    std::vector<std::pair<const char*, ModuleState>> states;
    std::vector<ParameterExpectation> parameters;
};

// Lets gtest print a row by its name instead of dumping its bytes.
void PrintTo(const PlanCase& c, std::ostream* out) { *out << c.name; }

// The analysis is taken by value, so each variant edits its own copy and base stays as
// worked_analysis made it.
AnalysisResult with(AnalysisResult a, const std::function<void(AnalysisResult&)>& change) {
    change(a);
    return a;
}

std::vector<PlanCase> plan_cases() {
    const AnalysisResult base = worked_analysis();
    // A master already at -7 LUFS with a 5 dB crest, a 3 LU range and a true peak 0.5 dB over full
    // scale.
    const AnalysisResult loud_master = with(base, [](AnalysisResult& a) {
        a.integrated_lufs = -7.0;
        a.crest_factor_db = 5.0;
        a.loudness_range = 3.0;
        a.true_peak_db = 0.5;
    });
    const AnalysisResult overloaded_low = with(base, [](AnalysisResult& a) {
        a.statuses.set(QStringLiteral("Низ"), QStringLiteral("перегруженный"));
    });
    // Gentle rows scale preset gains by 0.55. METAL's -1.8 dB low-mid cut becomes -0.99, and its
    // -0.30 shelf becomes -0.165, printed -0.17 and applied. ACOUSTIC's shelf, expected as 0.2 *
    // 0.55 = 0.11, is recorded but bypassed. DC offsets of 0.0035 and -0.05 give shifts of -0.0035
    // and a clamped 0.02, while 0.0019 is left alone. A DEMO noise floor of -50 gets noise
    // reduction, but exactly -55 does not.
    return {
        {"metal_gentle_scales_every_gain",
         base,
         GenreProfile::METAL,
         Intensity::GENTLE,
         -15.0,
         {CORRELATION_WARNING, unreachable("-15.0")},
         {"highpass=f=28:p=2", "equalizer=f=260:t=q:w=1.1:g=-0.99", "bass=g=-0.17:f=100",
          "acompressor=threshold=0.125893:ratio=1.71:attack=12.0:release=110.0:makeup=1.03217:"
          "knee=2.828",
          "equalizer=f=3500:t=q:w=0.9:g=0.39"},
         {{"tone", ModuleState::APPLIED}},
         {{"clean_low", "highpass_hz", 28}, {"clean_low", "mud_gain_db", -1.8 * 0.55}}},
        {"acoustic_gentle_tone_below_limit_is_bypassed_but_recorded",
         base,
         GenreProfile::ACOUSTIC,
         Intensity::GENTLE,
         -15.0,
         {CORRELATION_WARNING, unreachable("-15.0")},
         {"highpass=f=20:p=2", "equalizer=f=260:t=q:w=1.1:g=-0.22",
          "acompressor=threshold=0.125893:ratio=1.22:attack=32.0:release=230.0:makeup=1.03217:"
          "knee=2.828",
          "equalizer=f=3500:t=q:w=0.9:g=0.28"},
         {{"tone", ModuleState::BYPASSED}},
         {{"tone", "low_shelf_gain_db", 0.2 * 0.55}}},
        {"positive_shelf_needs_a_clean_low_end",
         overloaded_low,
         GenreProfile::HIPHOP,
         Intensity::STANDARD,
         -12.0,
         {CORRELATION_WARNING, unreachable("-12.0")},
         {"highpass=f=25:p=2", "equalizer=f=260:t=q:w=1.1:g=-0.80",
          "acompressor=threshold=0.125893:ratio=2.00:attack=20.0:release=150.0:makeup=1.05925:"
          "knee=2.828",
          "equalizer=f=3500:t=q:w=0.9:g=0.80"},
         {{"tone", ModuleState::BYPASSED}},
         {{"tone", "low_shelf_gain_db", 0.0}}},
        {"negative_shelf_passes_any_verdict",
         overloaded_low,
         GenreProfile::METAL,
         Intensity::STANDARD,
         -12.0,
         {CORRELATION_WARNING, unreachable("-12.0")},
         {"highpass=f=30:p=2", "equalizer=f=260:t=q:w=1.1:g=-1.80", "bass=g=-0.30:f=100",
          "acompressor=threshold=0.125893:ratio=2.30:attack=12.0:release=110.0:makeup=1.05925:"
          "knee=2.828",
          "equalizer=f=3500:t=q:w=0.9:g=0.70"},
         {{"tone", ModuleState::APPLIED}},
         {}},
        {"loud_master_standard_is_not_made_louder",
         loud_master,
         GenreProfile::AUTO,
         Intensity::STANDARD,
         -12.0,
         {CORRELATION_WARNING, DENSE_WARNING, LOUD_WARNING},
         {"highpass=f=24:p=2", "equalizer=f=260:t=q:w=1.1:g=-0.60",
          "equalizer=f=3500:t=q:w=0.9:g=0.40"},
         {{"density", ModuleState::WARNING}},
         {}},
        {"loud_master_dense_keeps_the_dense_target",
         loud_master,
         GenreProfile::AUTO,
         Intensity::DENSE,
         -9.0,
         {CORRELATION_WARNING, DENSE_WARNING, LOUD_WARNING},
         {"highpass=f=25:p=2", "equalizer=f=260:t=q:w=1.1:g=-0.78",
          "equalizer=f=3500:t=q:w=0.9:g=0.52"},
         {{"density", ModuleState::WARNING}},
         {}},
        {"pressed_quiet_source_is_clamped_to_minus_16",
         with(base, [](AnalysisResult& a) { a.crest_factor_db = 5.0; }),
         GenreProfile::AUTO,
         Intensity::STANDARD,
         -16.0,
         {CORRELATION_WARNING, LOUD_WARNING, unreachable("-16.0")},
         {"highpass=f=24:p=2", "equalizer=f=260:t=q:w=1.1:g=-0.60",
          "equalizer=f=3500:t=q:w=0.9:g=0.40"},
         {{"density", ModuleState::WARNING}},
         {}},
        {"unreachable_target_even_without_requested_gain",
         with(base,
              [](AnalysisResult& a) {
                  // Against this -10 LUFS source, DENSE keeps a target of -10, equal to the input,
                  // so no gain is requested. The row still expects the unreachable warning after
                  // the loud one.
                  a.integrated_lufs = -10.0;
                  a.crest_factor_db = 5.0;
                  a.true_peak_db = -0.5;
              }),
         GenreProfile::AUTO,
         Intensity::DENSE,
         -10.0,
         {CORRELATION_WARNING, LOUD_WARNING, unreachable("-10.0")},
         {"highpass=f=25:p=2", "equalizer=f=260:t=q:w=1.1:g=-0.78",
          "equalizer=f=3500:t=q:w=0.9:g=0.52"},
         {},
         {}},
        {"positive_dc_offset_is_shifted_back",
         with(base, [](AnalysisResult& a) { a.dc_offset = 0.0035; }),
         GenreProfile::AUTO,
         Intensity::STANDARD,
         -12.0,
         {CORRELATION_WARNING, unreachable("-12.0")},
         {"dcshift=shift=-0.003500:limitergain=0.02", "highpass=f=24:p=2",
          "equalizer=f=260:t=q:w=1.1:g=-0.60",
          "acompressor=threshold=0.125893:ratio=1.60:attack=24.0:release=180.0:makeup=1.05925:"
          "knee=2.828",
          "equalizer=f=3500:t=q:w=0.9:g=0.40"},
         {{"cleanup", ModuleState::APPLIED}},
         {{"cleanup", "dc_shift", -0.0035}}},
        {"large_dc_offset_shift_is_clamped",
         with(base, [](AnalysisResult& a) { a.dc_offset = -0.05; }),
         GenreProfile::AUTO,
         Intensity::STANDARD,
         -12.0,
         {CORRELATION_WARNING, unreachable("-12.0")},
         {"dcshift=shift=0.020000:limitergain=0.02", "highpass=f=24:p=2",
          "equalizer=f=260:t=q:w=1.1:g=-0.60",
          "acompressor=threshold=0.125893:ratio=1.60:attack=24.0:release=180.0:makeup=1.05925:"
          "knee=2.828",
          "equalizer=f=3500:t=q:w=0.9:g=0.40"},
         {{"cleanup", ModuleState::APPLIED}},
         {{"cleanup", "dc_shift", 0.02}}},
        {"small_dc_offset_is_left_alone",
         with(base, [](AnalysisResult& a) { a.dc_offset = 0.0019; }),
         GenreProfile::AUTO,
         Intensity::STANDARD,
         -12.0,
         {CORRELATION_WARNING, unreachable("-12.0")},
         {"highpass=f=24:p=2", "equalizer=f=260:t=q:w=1.1:g=-0.60",
          "acompressor=threshold=0.125893:ratio=1.60:attack=24.0:release=180.0:makeup=1.05925:"
          "knee=2.828",
          "equalizer=f=3500:t=q:w=0.9:g=0.40"},
         {{"cleanup", ModuleState::BYPASSED}},
         {}},
        {"demo_reduces_a_noticeable_noise_floor",
         with(base, [](AnalysisResult& a) { a.noise_floor_db = -50.0; }),
         GenreProfile::DEMO,
         Intensity::DENSE,
         -9.0,
         {CORRELATION_WARNING, unreachable("-9.0")},
         {"afftdn=nr=8:nf=-50:tn=1", "highpass=f=36:p=2", "equalizer=f=260:t=q:w=1.1:g=-1.30",
          "acompressor=threshold=0.125893:ratio=1.78:attack=28.0:release=210.0:makeup=1.07771:"
          "knee=2.828",
          "equalizer=f=3500:t=q:w=0.9:g=0.65"},
         {{"cleanup", ModuleState::APPLIED}},
         {{"cleanup", "noise_reduction_db", 8}}},
        {"demo_leaves_a_noise_floor_of_exactly_minus_55",
         with(base, [](AnalysisResult& a) { a.noise_floor_db = -55.0; }),
         GenreProfile::DEMO,
         Intensity::DENSE,
         -9.0,
         {CORRELATION_WARNING, unreachable("-9.0")},
         {"highpass=f=36:p=2", "equalizer=f=260:t=q:w=1.1:g=-1.30",
          "acompressor=threshold=0.125893:ratio=1.78:attack=28.0:release=210.0:makeup=1.07771:"
          "knee=2.828",
          "equalizer=f=3500:t=q:w=0.9:g=0.65"},
         {{"cleanup", ModuleState::BYPASSED}},
         {}},
        {"density_applies_at_crest_8_and_range_4_01",
         with(base,
              [](AnalysisResult& a) {
                  // Density applies at crest 8 with range 4.01. The next row warns at a range of
                  // exactly 4.0 even with the base 12 dB crest, so a range of 4 or less is enough
                  // to block compression.
                  a.crest_factor_db = 8.0;
                  a.loudness_range = 4.01;
              }),
         GenreProfile::AUTO,
         Intensity::STANDARD,
         -12.0,
         {CORRELATION_WARNING, unreachable("-12.0")},
         {"highpass=f=24:p=2", "equalizer=f=260:t=q:w=1.1:g=-0.60",
          "acompressor=threshold=0.125893:ratio=1.60:attack=24.0:release=180.0:makeup=1.05925:"
          "knee=2.828",
          "equalizer=f=3500:t=q:w=0.9:g=0.40"},
         {{"density", ModuleState::APPLIED}},
         {}},
        {"density_warns_at_range_exactly_4",
         with(base, [](AnalysisResult& a) { a.loudness_range = 4.0; }),
         GenreProfile::AUTO,
         Intensity::STANDARD,
         -12.0,
         {CORRELATION_WARNING, DENSE_WARNING, unreachable("-12.0")},
         {"highpass=f=24:p=2", "equalizer=f=260:t=q:w=1.1:g=-0.60",
          "equalizer=f=3500:t=q:w=0.9:g=0.40"},
         {{"density", ModuleState::WARNING}},
         {}},
        {"density_threshold_follows_a_loud_rms_within_its_clamp",
         with(base, [](AnalysisResult& a) { a.rms_db = -10.0; }),
         GenreProfile::AUTO,
         Intensity::STANDARD,
         -12.0,
         {CORRELATION_WARNING, unreachable("-12.0")},
         {"highpass=f=24:p=2", "equalizer=f=260:t=q:w=1.1:g=-0.60",
          "acompressor=threshold=0.251189:ratio=1.60:attack=24.0:release=180.0:makeup=1.05925:"
          "knee=2.828",
          "equalizer=f=3500:t=q:w=0.9:g=0.40"},
         {{"density", ModuleState::APPLIED}},
         {{"density", "threshold_db", -12.0}}},
    };
}

class PlanCaseTest : public ::testing::TestWithParam<PlanCase> {};

TEST_P(PlanCaseTest, MatchesExpectedPlan) {
    const PlanCase& c = GetParam();
    // Every row goes through the full planner, not a single module.
    const ProcessingPlan plan = build_processing_plan(c.analysis, c.profile, c.intensity);
    EXPECT_EQ(plan.target_lufs, c.target);
    EXPECT_EQ(plan.warnings, c.warnings);
    EXPECT_EQ(plan.filters(), c.filters);
    // Only the states a row names are checked here; the exact filter list covers the rest.
    for (const auto& [module, state] : c.states) {
        EXPECT_EQ(decision(plan, module).state, state) << module;
    }
    for (const ParameterExpectation& p : c.parameters) {
        EXPECT_DOUBLE_EQ(number_parameter(decision(plan, p.module), p.key), p.value)
            << p.module << "." << p.key;
    }
    // Every decision is one of the eight, in order, with its own title.
    ASSERT_EQ(plan.modules.size(), MODULES.size());
    for (std::size_t i = 0; i < MODULES.size(); ++i) {
        EXPECT_EQ(plan.modules[i].module_id, MODULES[i]->module_id());
        EXPECT_EQ(plan.modules[i].title, MODULES[i]->title());
    }
    // The loudness decision must record the same target as the plan, in every row.
    EXPECT_EQ(number_parameter(decision(plan, "loudness"), "target_lufs"), c.target);
}

// Each instantiated test is named after its row, so a failure names the case.
INSTANTIATE_TEST_SUITE_P(Cases, PlanCaseTest, ::testing::ValuesIn(plan_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Calls the module directly with the DEMO preset at GENTLE, with both problems present. Reasons
// are joined with ", " in the same order as the filters, DC shift first. A floor of -40 here gives
// nr=4, against nr=8 for -50 at DENSE in the table. nf stays -50 in both.
TEST(PlannerTest, CleanupReasonsJoinInOrder) {
    AnalysisResult a = worked_analysis();
    a.dc_offset = 0.01;
    a.noise_floor_db = -40.0;
    const ModuleDecision d =
        CleanupModule().calculate(a, PRESETS.at(GenreProfile::DEMO), Intensity::GENTLE);
    EXPECT_EQ(d.state, ModuleState::APPLIED);
    EXPECT_EQ(d.reason,
              QStringLiteral("обнаружено DC-смещение, обнаружен заметный постоянный фон"));
    EXPECT_EQ(d.filters,
              QStringList({"dcshift=shift=-0.010000:limitergain=0.02", "afftdn=nr=4:nf=-50:tn=1"}));
    EXPECT_EQ(d.parameters.keys(), QStringList({"dc_shift", "noise_reduction_db"}));
}

// A missing channel count reads as mono even with a correlation of 0.9. Two channels with no
// correlation, a low correlation, and six channels each get their own reason. Every row stays
// bypassed with no filters and no parameters.
TEST(PlannerTest, StereoIsNeverChangedAndExplainsWhy) {
    struct Row {
        std::optional<int> channels;
        std::optional<double> correlation;
        const char* reason;
    };
    const Row rows[] = {
        {1, std::nullopt, "Моноисточник: расширение неприменимо"},
        {std::nullopt, 0.9, "Моноисточник: расширение неприменимо"},
        {2, std::nullopt, "Надёжная корреляция не подтверждена: ширина оставлена без изменений"},
        {2, 0.05, "Есть фазовый риск: расширение отключено"},
        {6, 0.1, "Стерео безопасно, но автоматическое расширение не требуется"},
    };
    for (const Row& row : rows) {
        AnalysisResult a = worked_analysis();
        a.channels = row.channels;
        a.stereo_correlation = row.correlation;
        const ModuleDecision d =
            StereoModule().calculate(a, PRESETS.at(GenreProfile::ROCK), Intensity::DENSE);
        EXPECT_EQ(d.state, ModuleState::BYPASSED);
        EXPECT_EQ(d.reason, QString::fromUtf8(row.reason));
        EXPECT_TRUE(d.filters.isEmpty());
        EXPECT_TRUE(d.parameters.empty());
    }
}

// NaN in all five loudness measurements still gives AUTO's STANDARD target of -12, so no NaN
// reaches the target or the compressor threshold.
TEST(PlannerTest, NotANumberMeasurementsStillGiveAFiniteTarget) {
    AnalysisResult a = worked_analysis();
    const double nan = std::nan("");
    a.integrated_lufs = nan;
    a.true_peak_db = nan;
    a.crest_factor_db = nan;
    a.loudness_range = nan;
    a.rms_db = nan;
    const ProcessingPlan plan = build_processing_plan(a, GenreProfile::AUTO, Intensity::STANDARD);
    EXPECT_EQ(plan.target_lufs, -12.0);
    // A not-a-number RMS clamps to the top of the threshold range.
    EXPECT_EQ(number_parameter(decision(plan, "density"), "threshold_db"), -12.0);
}

}  // namespace
}  // namespace vornax::upgrade
