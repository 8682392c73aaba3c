#pragma once

#include <QString>
#include <array>

#include "vornax_music/services/upgrade/models.h"
#include "vornax_music/services/upgrade/presets.h"

namespace vornax::upgrade {

// One processing module: turns an analysis, a preset and an intensity into a decision whose
// module_id and title are the module's own. Modules hold no state.
class ProcessingModule {
  public:
    virtual ~ProcessingModule() = default;
    virtual QString module_id() const = 0;
    virtual QString title() const = 0;
    virtual ModuleDecision calculate(const AnalysisResult& analysis, const PresetDefinition& preset,
                                     Intensity intensity) const = 0;
};

// DC offset and steady noise.
class CleanupModule final : public ProcessingModule {
  public:
    QString module_id() const override;
    QString title() const override;
    ModuleDecision calculate(const AnalysisResult& analysis, const PresetDefinition& preset,
                             Intensity intensity) const override;
};

// Infrasonic high-pass and low-mid cut.
class CleanLowModule final : public ProcessingModule {
  public:
    QString module_id() const override;
    QString title() const override;
    ModuleDecision calculate(const AnalysisResult& analysis, const PresetDefinition& preset,
                             Intensity intensity) const override;
};

// Low shelf.
class ToneModule final : public ProcessingModule {
  public:
    QString module_id() const override;
    QString title() const override;
    ModuleDecision calculate(const AnalysisResult& analysis, const PresetDefinition& preset,
                             Intensity intensity) const override;
};

// Gentle compression, switched off for material that is already dense.
class DensityModule final : public ProcessingModule {
  public:
    QString module_id() const override;
    QString title() const override;
    ModuleDecision calculate(const AnalysisResult& analysis, const PresetDefinition& preset,
                             Intensity intensity) const override;
};

// Presence boost.
class ClarityModule final : public ProcessingModule {
  public:
    QString module_id() const override;
    QString title() const override;
    ModuleDecision calculate(const AnalysisResult& analysis, const PresetDefinition& preset,
                             Intensity intensity) const override;
};

// Stereo width is never changed; the decision only explains why.
class StereoModule final : public ProcessingModule {
  public:
    QString module_id() const override;
    QString title() const override;
    ModuleDecision calculate(const AnalysisResult& analysis, const PresetDefinition& preset,
                             Intensity intensity) const override;
};

// Loudness is reached at render time with one constant gain; the decision records the inputs.
class LoudnessModule final : public ProcessingModule {
  public:
    QString module_id() const override;
    QString title() const override;
    ModuleDecision calculate(const AnalysisResult& analysis, const PresetDefinition& preset,
                             Intensity intensity) const override;
};

// The ceiling the renderer's limiter keeps.
class PeakProtectionModule final : public ProcessingModule {
  public:
    QString module_id() const override;
    QString title() const override;
    ModuleDecision calculate(const AnalysisResult& analysis, const PresetDefinition& preset,
                             Intensity intensity) const override;
};

// One instance of each module, in plan and filter-chain order.
extern const std::array<const ProcessingModule*, 8> MODULES;

// The plan's notes on its own loudness target: a loud or pressed source is not made louder, and
// a target the true-peak ceiling keeps out of reach (the target printed with one decimal).
extern const QString LOUD_SOURCE_WARNING;
QString unreachable_target_warning(double target_lufs);
// Whether `warning` is one of those two for a plan whose target is `target_lufs`.
bool is_loudness_target_warning(const QString& warning, double target_lufs);

// The plan for `analysis` under `profile` and `intensity`. Throws InvalidInputError only when the
// final loudness target is not a finite number.
ProcessingPlan build_processing_plan(const AnalysisResult& analysis, GenreProfile profile,
                                     Intensity intensity);

}  // namespace vornax::upgrade
