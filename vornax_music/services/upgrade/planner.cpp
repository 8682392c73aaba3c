/*
 * Turns one audio analysis into a processing plan. Eight stateless modules each derive a decision
 * from the analysis, the genre's row of PRESETS and the intensity's row of INTENSITIES.
 * build_processing_plan runs them in MODULES order, then settles the plan's loudness target and
 * gathers warnings. A decision holds FFmpeg filter strings, with numbers formatted through fixed,
 * and the parameters they were built from, for the report.
 */
#include "vornax_music/services/upgrade/planner.h"

#include <algorithm>
#include <cmath>

#include "vornax_music/platform/errors.h"
#include "vornax_music/platform/number_format.h"

namespace vornax::upgrade {

namespace {

// max(lo, min(hi, x)) with the argument order that makes a not-a-number x give hi: std::min
// keeps its first argument unless the second is smaller, std::max unless the second is larger.
double _clamp(double x, double lo, double hi) { return std::max(lo, std::min(hi, x)); }

// Decibels to an amplitude factor: -1.0 dB gives 10^-0.05 ≈ 0.8913, and 0 dB gives 1.
double _db_to_linear(double db) { return std::pow(10.0, db / 20.0); }

// The intensity's gain multiplier, 0.55, 1.0 or 1.3 in the shown table. std::map::at throws
// std::out_of_range for an intensity without a row.
double _scale(Intensity intensity) { return INTENSITIES.at(intensity).scale; }

// A decision stamped with the module's own id and title. Filters and parameters start empty, so
// returning it unchanged gives a decision with no filter.
ModuleDecision _decision(const ProcessingModule& module, ModuleState state, const QString& reason) {
    ModuleDecision decision;
    decision.module_id = module.module_id();
    decision.title = module.title();
    decision.state = state;
    decision.reason = reason;
    return decision;
}

}  // namespace

QString CleanupModule::module_id() const { return QStringLiteral("cleanup"); }
QString CleanupModule::title() const { return QStringLiteral("Очистка"); }

ModuleDecision CleanupModule::calculate(const AnalysisResult& analysis,
                                        const PresetDefinition& preset, Intensity intensity) const {
    QStringList filters;
    QStringList reasons;
    ParameterMap parameters;
    // An offset of at least 0.002 of full scale, of either sign, is undone by shifting the
    // opposite way by at most 0.02. A dc_offset of 0.005 gives shift -0.005; 0.05 gives -0.02.
    if (std::abs(analysis.dc_offset) >= 0.002) {
        const double shift = _clamp(-analysis.dc_offset, -0.02, 0.02);
        filters << QStringLiteral("dcshift=shift=%1:limitergain=0.02").arg(fixed(shift, 6));
        parameters.set(QStringLiteral("dc_shift"), shift);
        reasons << QStringLiteral("обнаружено DC-смещение");
    }
    // Only presets with noise_cleanup denoise (DEMO in the shown table), and only when the floor
    // is above -55 dBFS. A stronger intensity asks afftdn for more reduction: 4, 6 or 8 dB.
    if (preset.noise_cleanup && analysis.noise_floor_db > -55.0) {
        const int reduction = intensity == Intensity::GENTLE     ? 4
                              : intensity == Intensity::STANDARD ? 6
                                                                 : 8;
        filters << QStringLiteral("afftdn=nr=%1:nf=-50:tn=1").arg(reduction);
        parameters.set(QStringLiteral("noise_reduction_db"), reduction);
        reasons << QStringLiteral("обнаружен заметный постоянный фон");
    }
    // When neither problem is found, the module is bypassed with no filters or parameters.
    // Otherwise the reasons follow filter order, joined with a comma.
    if (filters.isEmpty()) {
        return _decision(*this, ModuleState::BYPASSED,
                         QStringLiteral("Проблема не подтверждена анализом"));
    }
    ModuleDecision decision =
        _decision(*this, ModuleState::APPLIED, reasons.join(QStringLiteral(", ")));
    decision.filters = filters;
    decision.parameters = parameters;
    return decision;
}

QString CleanLowModule::module_id() const { return QStringLiteral("clean_low"); }
QString CleanLowModule::title() const { return QStringLiteral("Чистый низ"); }

ModuleDecision CleanLowModule::calculate(const AnalysisResult&, const PresetDefinition& preset,
                                         Intensity intensity) const {
    // The intensity moves the preset's corner by (scale - 1) * 4 Hz. ROCK at 28 Hz gives 28 - 1.8
    // = 26.2 → 26 when gentle and 28 + 1.2 = 29.2 → 29 when dense, then the result is kept within
    // 18 ... 40 Hz.
    const double s = _scale(intensity);
    // nearbyint rounds halves to the even neighbour in the default rounding mode.
    const double rounded = std::nearbyint(preset.highpass_hz + (s - 1.0) * 4.0);
    const int highpass = static_cast<int>(_clamp(rounded, 18.0, 40.0));
    // The low-mid cut is scaled and kept within -2.5 ... 0 dB; METAL dense gives -1.8 * 1.3 =
    // -2.34.
    const double mud = _clamp(preset.mud_gain_db * s, -2.5, 0.0);
    ModuleDecision decision = _decision(
        *this, ModuleState::APPLIED,
        QStringLiteral("Инфраниз удаляется безопасно; низкие середины ограничены профилем"));
    decision.filters << QStringLiteral("highpass=f=%1:p=2").arg(highpass);
    // A cut shallower than 0.2 dB adds no equalizer, but both parameters are still recorded. The
    // module is always applied with at least its high-pass.
    if (mud <= -0.2) {
        decision.filters << QStringLiteral("equalizer=f=260:t=q:w=1.1:g=%1").arg(fixed(mud, 2));
    }
    decision.parameters.set(QStringLiteral("highpass_hz"), highpass);
    decision.parameters.set(QStringLiteral("mud_gain_db"), mud);
    return decision;
}

QString ToneModule::module_id() const { return QStringLiteral("tone"); }
QString ToneModule::title() const { return QStringLiteral("Тональный баланс"); }

ModuleDecision ToneModule::calculate(const AnalysisResult& analysis, const PresetDefinition& preset,
                                     Intensity intensity) const {
    // The preset's shelf scaled by intensity; HIPHOP standard asks for +0.4 dB.
    double low = preset.low_shelf_gain_db * _scale(intensity);
    // A boost is only given to a clean low end; a cut always passes.
    const QString* low_verdict = analysis.statuses.find(QStringLiteral("Низ"));
    const bool clean_low = low_verdict && *low_verdict == QStringLiteral("чистый");
    // A missing "Низ" verdict counts as not clean, so any boost drops to zero before the ±1.5 dB
    // limit is applied.
    if (!clean_low && low > 0.0) low = 0.0;
    low = _clamp(low, -1.5, 1.5);
    ModuleDecision decision;
    // Gains under 0.15 dB either way bypass the module. ACOUSTIC gentle gives 0.2 * 0.55 = 0.11
    // and is bypassed; METAL gentle gives -0.3 * 0.55 = -0.165 and is cut. The parameter holds the
    // final gain in both cases.
    if (std::abs(low) >= 0.15) {
        decision = _decision(*this, ModuleState::APPLIED,
                             QStringLiteral("Малая жанровая коррекция в безопасном диапазоне"));
        decision.filters << QStringLiteral("bass=g=%1:f=100").arg(fixed(low, 2));
    } else {
        decision = _decision(*this, ModuleState::BYPASSED,
                             QStringLiteral("Анализ не подтвердил необходимость усиления низа"));
    }
    decision.parameters.set(QStringLiteral("low_shelf_gain_db"), low);
    return decision;
}

QString DensityModule::module_id() const { return QStringLiteral("density"); }
QString DensityModule::title() const { return QStringLiteral("Плотность"); }

ModuleDecision DensityModule::calculate(const AnalysisResult& analysis,
                                        const PresetDefinition& preset, Intensity intensity) const {
    // Material with a crest factor below 8 dB, or a loudness range of at most 4 LU, gets a warning
    // decision with no filter and no parameters, whatever the preset.
    if (analysis.crest_factor_db < 8.0 || analysis.loudness_range <= 4.0) {
        return _decision(
            *this, ModuleState::WARNING,
            QStringLiteral("Исходник уже сильно сжат — дополнительная компрессия отключена"));
    }
    const double s = _scale(intensity);
    // Only the ratio's excess over 1 is scaled: ROCK 2.0 gentle gives 1 + 1.0 * 0.55 = 1.55, kept
    // within 1.15 ... 3.0. The threshold sits 6 dB above the source RMS within -24 ... -12 dBFS,
    // so an RMS of -20 gives -14.
    const double ratio = _clamp(1.0 + (preset.compression_ratio - 1.0) * s, 1.15, 3.0);
    const double threshold_db = _clamp(analysis.rms_db + 6.0, -24.0, -12.0);
    // Makeup is half a decibel times the scale, capped at 1.8 dB: 0.275, 0.5 or 0.65 dB with the
    // shown scales.
    const double makeup_db = std::min(1.8, 0.5 * s);
    ModuleDecision decision =
        _decision(*this, ModuleState::APPLIED,
                  QStringLiteral("Мягкая адаптивная компрессия с ограниченной интенсивностью"));
    // acompressor takes threshold and makeup as linear factors, so both are converted: -14 dB
    // gives 0.199526 and 0.5 dB gives 1.05925.
    decision.filters << QStringLiteral(
                            "acompressor=threshold=%1:ratio=%2:attack=%3:release=%4:makeup=%5:"
                            "knee=2.828")
                            .arg(fixed(_db_to_linear(threshold_db), 6), fixed(ratio, 2),
                                 fixed(preset.attack_ms, 1), fixed(preset.release_ms, 1),
                                 fixed(_db_to_linear(makeup_db), 5));
    decision.parameters.set(QStringLiteral("ratio"), ratio);
    decision.parameters.set(QStringLiteral("threshold_db"), threshold_db);
    decision.parameters.set(QStringLiteral("makeup_db"), makeup_db);
    decision.parameters.set(QStringLiteral("preserve_transients"), preset.preserve_transients);
    return decision;
}

QString ClarityModule::module_id() const { return QStringLiteral("clarity"); }
QString ClarityModule::title() const { return QStringLiteral("Ясность"); }

ModuleDecision ClarityModule::calculate(const AnalysisResult&, const PresetDefinition& preset,
                                        Intensity intensity) const {
    // The presence boost never goes negative and is capped at 1.5 dB; ROCK dense gives 0.9 * 1.3 =
    // 1.17. Anything under 0.15 dB is bypassed with no filter or parameters.
    const double gain = _clamp(preset.presence_gain_db * _scale(intensity), 0.0, 1.5);
    if (gain < 0.15) {
        return _decision(*this, ModuleState::BYPASSED,
                         QStringLiteral("Профиль не требует коррекции presence"));
    }
    ModuleDecision decision =
        _decision(*this, ModuleState::APPLIED,
                  QStringLiteral("Осторожная коррекция presence без экстремального усиления"));
    decision.filters << QStringLiteral("equalizer=f=3500:t=q:w=0.9:g=%1").arg(fixed(gain, 2));
    decision.parameters.set(QStringLiteral("presence_gain_db"), gain);
    return decision;
}

QString StereoModule::module_id() const { return QStringLiteral("stereo"); }
QString StereoModule::title() const { return QStringLiteral("Стерео"); }

ModuleDecision StereoModule::calculate(const AnalysisResult& analysis, const PresetDefinition&,
                                       Intensity) const {
    QString reason;
    // A missing channel count counts as mono. The branches only choose the reason, since the
    // module is always bypassed with no filter; a correlation below 0.1 counts as a phase risk.
    if (analysis.channels.value_or(1) < 2) {
        reason = QStringLiteral("Моноисточник: расширение неприменимо");
    } else if (!analysis.stereo_correlation) {
        reason =
            QStringLiteral("Надёжная корреляция не подтверждена: ширина оставлена без изменений");
    } else if (*analysis.stereo_correlation < 0.1) {
        reason = QStringLiteral("Есть фазовый риск: расширение отключено");
    } else {
        reason = QStringLiteral("Стерео безопасно, но автоматическое расширение не требуется");
    }
    return _decision(*this, ModuleState::BYPASSED, reason);
}

QString LoudnessModule::module_id() const { return QStringLiteral("loudness"); }
QString LoudnessModule::title() const { return QStringLiteral("Громкость"); }

ModuleDecision LoudnessModule::calculate(const AnalysisResult& analysis, const PresetDefinition&,
                                         Intensity intensity) const {
    // No filter. The decision records the source loudness and the intensity's requested target and
    // ceiling; build_processing_plan later appends the final target_lufs.
    const IntensityDefinition& definition = INTENSITIES.at(intensity);
    ModuleDecision decision = _decision(
        *this, ModuleState::APPLIED,
        QStringLiteral("EBU R128-измерение и постоянное усиление без изменения динамики"));
    decision.parameters.set(QStringLiteral("input_lufs"), analysis.integrated_lufs);
    decision.parameters.set(QStringLiteral("requested_target_lufs"), definition.target_lufs);
    decision.parameters.set(QStringLiteral("true_peak_db"), definition.true_peak_db);
    return decision;
}

QString PeakProtectionModule::module_id() const { return QStringLiteral("peak_protection"); }
QString PeakProtectionModule::title() const { return QStringLiteral("Защита пиков"); }

ModuleDecision PeakProtectionModule::calculate(const AnalysisResult&, const PresetDefinition&,
                                               Intensity intensity) const {
    // Records the intensity's ceiling in both scales, for example -1.0 dBTP and ≈ 0.891251; this
    // decision carries no filter of its own.
    const double ceiling = INTENSITIES.at(intensity).true_peak_db;
    ModuleDecision decision =
        _decision(*this, ModuleState::APPLIED,
                  QStringLiteral("True-peak ceiling и защитный limiter без постоянного сжатия"));
    decision.parameters.set(QStringLiteral("ceiling_db"), ceiling);
    decision.parameters.set(QStringLiteral("ceiling_linear"), _db_to_linear(ceiling));
    return decision;
}

namespace {

// One instance per module, with static storage; MODULES below points at them in the order the plan
// lists decisions and chains their filters.
const CleanupModule _cleanup;
const CleanLowModule _clean_low;
const ToneModule _tone;
const DensityModule _density;
const ClarityModule _clarity;
const StereoModule _stereo;
const LoudnessModule _loudness;
const PeakProtectionModule _peak_protection;

}  // namespace

const std::array<const ProcessingModule*, 8> MODULES{
    &_cleanup, &_clean_low, &_tone, &_density, &_clarity, &_stereo, &_loudness, &_peak_protection,
};

const QString LOUD_SOURCE_WARNING = QStringLiteral(
    "Исходник уже громкий или пережат: агрессивное увеличение громкости отключено.");

// The target is printed with one decimal through fixed, so the text depends only on that rounded
// figure.
QString unreachable_target_warning(double target_lufs) {
    return QStringLiteral(
               "Цель %1 LUFS недостижима без сжатия пиков: приоритет отдан сохранению "
               "динамики и безопасному true peak.")
        .arg(fixed(target_lufs, 1));
}

// Matching is by exact text, so the target passed must be the plan's own. Analyzer warnings and
// the dense-dynamics warning never match.
bool is_loudness_target_warning(const QString& warning, double target_lufs) {
    return warning == LOUD_SOURCE_WARNING || warning == unreachable_target_warning(target_lufs);
}

ProcessingPlan build_processing_plan(const AnalysisResult& analysis, GenreProfile profile,
                                     Intensity intensity) {
    // Both lookups use at, so a profile or intensity without a row throws std::out_of_range before
    // anything is computed.
    const PresetDefinition& preset = PRESETS.at(profile);
    const IntensityDefinition& definition = INTENSITIES.at(intensity);
    double target = definition.target_lufs;
    // Analyzer warnings come first; the planner appends its own after them, in the order of the
    // checks below.
    QStringList warnings = analysis.warnings;

    // This only warns. DensityModule disables compression for the same loudness range on its own,
    // and also for a crest factor under 8 dB.
    if (analysis.loudness_range <= 4.0) {
        warnings << QStringLiteral(
            "Исходник уже имеет плотную динамику. Дополнительная компрессия отключена; изменения "
            "будут деликатными, чтобы не испортить готовый мастер.");
    }
    // Example: a DENSE request of -9 LUFS on a source at -11 LUFS with a 5 dB crest factor becomes
    // -11, so no gain is asked for. A source above -9 LUFS keeps a target below its own level.
    if (analysis.integrated_lufs > -9.0 || analysis.crest_factor_db < 6.0) {
        // A loud or pressed source is never made louder than it is.
        target = std::min(target, analysis.integrated_lufs);
        warnings << LOUD_SOURCE_WARNING;
    }
    // The final target lies within -16 ... -8 LUFS; a not-a-number value would become -8 through
    // _clamp.
    target = _clamp(target, -16.0, -8.0);

    // The 0.1 dB margin is the one the renderer keeps below the ceiling when it sets the gain.
    const double requested_gain = target - analysis.integrated_lufs;
    // Headroom below the intensity's ceiling: a -1.0 ceiling and a -3.0 source true peak give 1.9
    // dB. A target 6 dB above the source therefore only adds the warning; the target itself is
    // left unchanged.
    const double peak_safe_gain = definition.true_peak_db - analysis.true_peak_db - 0.1;
    if (requested_gain > peak_safe_gain) {
        warnings << unreachable_target_warning(target);
    }

    std::vector<ModuleDecision> decisions;
    // Every module sees the same analysis, preset and intensity, and the decisions keep MODULES
    // order.
    for (const ProcessingModule* module : MODULES) {
        decisions.push_back(module->calculate(analysis, preset, intensity));
    }
    // The final target is added only after the modules run, as a new last parameter of the
    // loudness decision, because the modules see only the intensity's requested target.
    for (ModuleDecision& decision : decisions) {
        if (decision.module_id == QStringLiteral("loudness")) {
            decision.parameters.set(QStringLiteral("target_lufs"), target);
        }
    }
    if (!std::isfinite(target)) {
        throw InvalidInputError(QStringLiteral("План содержит некорректную цель громкости."));
    }

    ProcessingPlan plan;
    plan.profile = profile;
    plan.intensity = intensity;
    plan.target_lufs = target;
    // The plan's ceiling is read from the intensity row, the same row PeakProtectionModule
    // records.
    plan.true_peak_db = definition.true_peak_db;
    plan.modules = std::move(decisions);
    plan.warnings = warnings;
    return plan;
}

}  // namespace vornax::upgrade
