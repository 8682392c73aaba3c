#pragma once

#include <QString>
#include <map>

#include "vornax_music/services/upgrade/models.h"

namespace vornax::upgrade {

// Tuning of one genre profile.
struct PresetDefinition {
    GenreProfile profile;
    QString description;       // one Russian line shown under the profile choice
    int highpass_hz;           // base high-pass corner (Hz)
    double mud_gain_db;        // base low-mid cut at 260 Hz, zero or negative
    double presence_gain_db;   // base presence boost at 3500 Hz
    double low_shelf_gain_db;  // base low shelf at 100 Hz
    double compression_ratio;  // base compressor ratio
    double attack_ms;
    double release_ms;
    bool preserve_transients;  // reported with the compressor's parameters only
    bool noise_cleanup = false;

    bool operator==(const PresetDefinition&) const = default;
};

// Tuning of one intensity.
struct IntensityDefinition {
    Intensity intensity;
    double target_lufs;   // requested integrated loudness before the planner's limits
    double true_peak_db;  // true-peak ceiling of the plan (dBTP)
    double scale;         // multiplier of the preset's gains, high-pass offset, ratio excess
    double max_gain_reduction_db;  // kept in the table; no computation reads it

    bool operator==(const IntensityDefinition&) const = default;
};

// Keyed by member; std::map orders the keys as the enumeration declares them, which is the table
// order.
using PresetTable = std::map<GenreProfile, PresetDefinition>;
using IntensityTable = std::map<Intensity, IntensityDefinition>;

extern const PresetTable PRESETS;
extern const IntensityTable INTENSITIES;

// Checks the preset table and throws InvalidInputError at the first violation: a profile without
// a preset, then per preset in table order the high-pass, low-mid, low-shelf and ratio ranges.
// The application runs it once before its window exists. The intensity table is not checked.
void validate_presets(const PresetTable& presets = PRESETS);

}  // namespace vornax::upgrade
