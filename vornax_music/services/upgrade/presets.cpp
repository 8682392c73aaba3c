/*
 * Holds the tuning tables the planner reads: one preset per genre profile and one row per
 * intensity, each built once into the constant maps PRESETS and INTENSITIES when the program
 * starts. validate_presets checks a preset table for a complete set of profiles and for the ranges
 * of its gains and ratio.
 */
#include "vornax_music/services/upgrade/presets.h"

#include "vornax_music/platform/errors.h"

namespace vornax::upgrade {

namespace {

// Columns in declaration order: profile, description, high-pass Hz, low-mid gain, presence gain,
// low-shelf gain, ratio, attack ms, release ms, preserve_transients, noise_cleanup. Only DEMO
// turns noise cleanup on.
PresetTable _presets() {
    using G = GenreProfile;
    const std::vector<PresetDefinition> rows{
        {G::AUTO, QStringLiteral("Коррекции только по подтверждённым измерениям"), 24, -0.6, 0.4,
         0.0, 1.6, 24, 180, true, false},
        {G::ROCK, QStringLiteral("Собранный низ, читаемые гитары и сохранённая атака"), 28, -1.2,
         0.9, 0.0, 2.0, 18, 140, true, false},
        {G::METAL, QStringLiteral("Контроль саба и мутных низких середин без лишней каши"), 30,
         -1.8, 0.7, -0.3, 2.3, 12, 110, false, false},
        {G::ACOUSTIC, QStringLiteral("Естественная динамика, теплота и мягкая ясность"), 22, -0.4,
         0.5, 0.2, 1.4, 32, 230, true, false},
        {G::HIPHOP, QStringLiteral("Контролируемый саб, плотный центр и разборчивый вокал"), 25,
         -0.8, 0.8, 0.4, 2.0, 20, 150, false, false},
        {G::ELECTRONIC, QStringLiteral("Устойчивый низ, контролируемые пики и энергия"), 24, -0.7,
         0.4, 0.5, 2.1, 16, 130, false, false},
        {G::DEMO, QStringLiteral("Консервативная очистка фона и защита от клиппинга"), 35, -1.0,
         0.5, 0.0, 1.6, 28, 210, true, true},
    };
    PresetTable table;
    // emplace leaves an existing key alone, so a repeated profile would keep its first row.
    for (const PresetDefinition& row : rows) table.emplace(row.profile, row);
    return table;
}

IntensityTable _intensities() {
    using I = Intensity;
    // Columns: target LUFS, true-peak ceiling in dBTP, scale, and maximum gain reduction in dB.
    const std::vector<IntensityDefinition> rows{
        {I::GENTLE, -15.0, -1.2, 0.55, 2.0},
        {I::STANDARD, -12.0, -1.0, 1.0, 4.0},
        {I::DENSE, -9.0, -1.0, 1.3, 6.0},
    };
    IntensityTable table;
    for (const IntensityDefinition& row : rows) table.emplace(row.intensity, row);
    return table;
}

}  // namespace

const PresetTable PRESETS = _presets();
const IntensityTable INTENSITIES = _intensities();

void validate_presets(const PresetTable& presets) {
    const std::vector<GenreProfile> members = enum_members<GenreProfile>();
    // A size check plus one contains per member: a missing profile fails contains, and a key
    // outside the enumeration makes the sizes differ.
    bool keys_match = presets.size() == members.size();
    for (GenreProfile member : members) keys_match = keys_match && presets.contains(member);
    if (!keys_match) {
        throw InvalidInputError(
            QStringLiteral("Не для всех жанровых профилей задана конфигурация."));
    }
    // Presence gain, attack and release have no range check. Each message names the profile by its
    // display text.
    for (const auto& [profile, preset] : presets) {
        const QString name = display_text(profile);
        // Written as "not within" so a not-a-number value fails too.
        if (!(preset.highpass_hz >= 15 && preset.highpass_hz <= 45)) {
            throw InvalidInputError(QStringLiteral("Некорректный high-pass: %1").arg(name));
        }
        if (!(preset.mud_gain_db >= -3.0 && preset.mud_gain_db <= 0.0)) {
            throw InvalidInputError(QStringLiteral("Некорректная коррекция low-mid: %1").arg(name));
        }
        if (!(preset.low_shelf_gain_db >= -1.5 && preset.low_shelf_gain_db <= 1.5)) {
            throw InvalidInputError(QStringLiteral("Некорректная коррекция низа: %1").arg(name));
        }
        if (!(preset.compression_ratio >= 1.0 && preset.compression_ratio <= 3.0)) {
            throw InvalidInputError(QStringLiteral("Некорректный ratio: %1").arg(name));
        }
    }
}

}  // namespace vornax::upgrade
