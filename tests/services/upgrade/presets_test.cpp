/*
 * Checks validate_presets against the shipped PRESETS and INTENSITIES tables, and against copies
 * broken one field at a time. The shipped tables must hold every enum member once, in enum order,
 * with each entry's own field matching its key. A broken copy must either pass or throw
 * InvalidInputError with an exact message naming the failed check and the profile's display name.
 * The tests also fix the order of checks: a missing profile before any range, the high-pass before
 * the ratio within one preset, and presets in table order.
 */
#include "vornax_music/services/upgrade/presets.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "vornax_music/platform/errors.h"

namespace vornax::upgrade {
namespace {

// Table iteration order must equal enum_members order, and each entry's profile or intensity field
// must repeat its key.
TEST(PresetsTest, ShippedTablesCoverEveryMemberInOrder) {
    EXPECT_NO_THROW(validate_presets());

    std::vector<GenreProfile> profiles;
    for (const auto& [profile, preset] : PRESETS) {
        profiles.push_back(profile);
        EXPECT_EQ(preset.profile, profile);
        EXPECT_FALSE(preset.description.isEmpty());
    }
    EXPECT_EQ(profiles, enum_members<GenreProfile>());

    std::vector<Intensity> intensities;
    for (const auto& [intensity, definition] : INTENSITIES) {
        intensities.push_back(intensity);
        EXPECT_EQ(definition.intensity, intensity);
    }
    EXPECT_EQ(intensities, enum_members<Intensity>());
}

// change edits a single preset of a table copy.
struct BrokenPreset {
    const char* name;
    GenreProfile profile;
    std::function<void(PresetDefinition&)> change;
    const char* message;  // empty: the table passes
};

void PrintTo(const BrokenPreset& c, std::ostream* out) { *out << c.name; }

class PresetRangeTest : public ::testing::TestWithParam<BrokenPreset> {};

TEST_P(PresetRangeTest, RangeIsCheckedWithItsMessage) {
    const BrokenPreset& c = GetParam();
    // Works on a copy so every row starts from the shipped values and PRESETS itself is never
    // altered.
    PresetTable table = PRESETS;
    c.change(table.at(c.profile));
    if (QString::fromUtf8(c.message).isEmpty()) {
        EXPECT_NO_THROW(validate_presets(table));
        return;
    }
    try {
        validate_presets(table);
        // Reached only when nothing was thrown. An exception of another type escapes the catch and
        // fails the test as well.
        FAIL() << "no error";
    } catch (const InvalidInputError& error) {
        EXPECT_EQ(error.message(), QString::fromUtf8(c.message));
    }
}

const double NOT_A_NUMBER = std::nan("");

// Together the rows fix inclusive ranges: high-pass 15 to 45 Hz, low-mid -3 to 0 dB, low shelf
// -1.5 to 1.5 dB, ratio 1 to 3. A not-a-number low-mid gain is rejected, as any value outside
// those bounds is.
INSTANTIATE_TEST_SUITE_P(
    Cases, PresetRangeTest,
    ::testing::Values(
        BrokenPreset{"highpass_46", GenreProfile::METAL, [](auto& p) { p.highpass_hz = 46; },
                     "Некорректный high-pass: Метал"},
        BrokenPreset{"highpass_14", GenreProfile::AUTO, [](auto& p) { p.highpass_hz = 14; },
                     "Некорректный high-pass: Авто"},
        BrokenPreset{"mud_positive", GenreProfile::ROCK, [](auto& p) { p.mud_gain_db = 0.1; },
                     "Некорректная коррекция low-mid: Рок / панк"},
        BrokenPreset{"mud_not_a_number", GenreProfile::ROCK,
                     [](auto& p) { p.mud_gain_db = NOT_A_NUMBER; },
                     "Некорректная коррекция low-mid: Рок / панк"},
        BrokenPreset{"shelf_low", GenreProfile::HIPHOP, [](auto& p) { p.low_shelf_gain_db = -1.6; },
                     "Некорректная коррекция низа: Хип-хоп / рэп"},
        BrokenPreset{"ratio_high", GenreProfile::DEMO, [](auto& p) { p.compression_ratio = 3.1; },
                     "Некорректный ratio: Демо / live"},
        // The high-pass is tested before the ratio of the same preset.
        BrokenPreset{"first_test_wins", GenreProfile::ACOUSTIC,
                     [](auto& p) {
                         p.compression_ratio = 0.5;
                         p.highpass_hz = 50;
                     },
                     "Некорректный high-pass: Акустика / авторская песня"},
        BrokenPreset{"lower_bounds_pass", GenreProfile::ELECTRONIC,
                     [](auto& p) {
                         p.highpass_hz = 15;
                         p.mud_gain_db = -3.0;
                         p.low_shelf_gain_db = -1.5;
                         p.compression_ratio = 1.0;
                     },
                     ""},
        BrokenPreset{"upper_bounds_pass", GenreProfile::ELECTRONIC,
                     [](auto& p) {
                         p.highpass_hz = 45;
                         p.mud_gain_db = 0.0;
                         p.low_shelf_gain_db = 1.5;
                         p.compression_ratio = 3.0;
                     },
                     ""}),
    [](const auto& info) { return std::string(info.param.name); });

// AUTO's 99 Hz high-pass would also fail, but the missing METAL entry must be reported first.
TEST(PresetsTest, MissingProfileIsReportedBeforeAnyRange) {
    PresetTable table = PRESETS;
    table.at(GenreProfile::AUTO).highpass_hz = 99;
    table.erase(GenreProfile::METAL);
    try {
        validate_presets(table);
        FAIL() << "no error";
    } catch (const InvalidInputError& error) {
        EXPECT_EQ(error.message(),
                  QStringLiteral("Не для всех жанровых профилей задана конфигурация."));
    }
}

// METAL's bad ratio is named although DEMO is broken too, so table order puts METAL before DEMO.
TEST(PresetsTest, FirstBrokenPresetInTableOrderIsNamed) {
    PresetTable table = PRESETS;
    table.at(GenreProfile::DEMO).highpass_hz = 10;
    table.at(GenreProfile::METAL).compression_ratio = 9.0;
    try {
        validate_presets(table);
        FAIL() << "no error";
    } catch (const InvalidInputError& error) {
        EXPECT_EQ(error.message(), QStringLiteral("Некорректный ratio: Метал"));
    }
}

}  // namespace
}  // namespace vornax::upgrade
