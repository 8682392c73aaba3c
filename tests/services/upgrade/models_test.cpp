/*
 * Tests for the upgrade models: matching profile and intensity text to their enum members, turning
 * an AnalysisResult into a JSON dictionary and back, and writing ProcessingPlan and ModuleDecision
 * dictionaries. mono_analysis supplies one fixed analysis that most tests start from and then
 * change. keys_of and json_text let the tests check three things besides the values: the order of
 * keys, whether each number is an integer or a float, and how the written text looks. The reading
 * tests parse the written text again, so the whole round trip through a file is covered.
 */
#include "vornax_music/services/upgrade/models.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "vornax_music/platform/errors.h"
#include "vornax_music/services/upgrade/planner.h"

namespace vornax::upgrade {
namespace {

// Keys come out in the order items() yields them, so comparing the list checks the object's own
// order; a container that sorted its keys would fail these comparisons.
QStringList keys_of(const Json& object) {
    QStringList out;
    for (const auto& [key, value] : object.items()) out << from_std(key);
    return out;
}

// bit_depth is empty and stereo_correlation is left unset, so to_dict must write both as null;
// inf_count 2 and loudness_range 0.0 are whole values whose integer or float kind the dictionary
// test checks.
AnalysisResult mono_analysis() {
    AnalysisResult a;
    a.sample_rate = 48000;
    a.bit_depth = std::nullopt;
    a.channels = 1;
    a.duration = 3.0;
    a.integrated_lufs = -12.0;
    a.loudness_range = 0.0;
    a.sample_peak_db = -6.02;
    a.true_peak_db = -6.0;
    a.rms_db = -9.03;
    a.crest_factor_db = 3.01;
    a.dc_offset = -0.000012;
    a.noise_floor_db = -120.0;
    a.low_band_relative_db = -17.5;
    a.clipping_peak_count = 0;
    a.nan_count = 0;
    a.inf_count = 2;
    // Not in alphabetical order, so a sorting map would show.
    a.statuses.set(QStringLiteral("Шум"), QStringLiteral("не обнаружен"));
    a.statuses.set(QStringLiteral("Громкость"), QStringLiteral("нормально"));
    a.statuses.set(QStringLiteral("Динамика"), QStringLiteral("пережатая"));
    a.warnings << QStringLiteral("первое") << QStringLiteral("второе");
    return a;
}

// A match uses either the displayed text or the member name, ignoring case and surrounding spaces.
// Partial text ("Рок") or a mix of name and text ("ROCK / панк") is rejected, and the error
// message quotes the rejected input.
TEST(UpgradeModelsTest, ProfileAndIntensityAreFoundByTextOrNameInAnyCase) {
    const std::pair<const char*, GenreProfile> profiles[] = {
        {"Рок / панк", GenreProfile::ROCK},     {"рок / ПАНК", GenreProfile::ROCK},
        {"rock", GenreProfile::ROCK},           {"HipHop", GenreProfile::HIPHOP},
        {"  Демо / live ", GenreProfile::DEMO}, {"Авто", GenreProfile::AUTO},
    };
    for (const auto& [text, member] : profiles) {
        EXPECT_EQ(genre_profile_from_text(QString::fromUtf8(text)), member) << text;
    }
    const std::pair<const char*, Intensity> intensities[] = {
        {"Плотно", Intensity::DENSE},
        {"dense", Intensity::DENSE},
        {"бережно", Intensity::GENTLE},
        {"STANDARD", Intensity::STANDARD},
    };
    for (const auto& [text, member] : intensities) {
        EXPECT_EQ(intensity_from_text(QString::fromUtf8(text)), member) << text;
    }
    for (const char* bad : {"", "Рок", "ROCK / панк", "loud"}) {
        try {
            genre_profile_from_text(QString::fromUtf8(bad));
            ADD_FAILURE() << "accepted " << bad;
        } catch (const InvalidInputError& error) {
            EXPECT_TRUE(error.message().contains(QString::fromUtf8(bad))) << bad;
        }
    }
    // Valid profile text is not accepted as an intensity, because each lookup only knows its own
    // members.
    EXPECT_THROW(intensity_from_text(QStringLiteral("Рок / панк")), InvalidInputError);
}

TEST(UpgradeModelsTest, AnalysisDictionaryKeepsOrderTypesAndNulls) {
    const Json dict = mono_analysis().to_dict();
    // The expected key order is the order of the fields, not alphabetical; optional fields stay
    // present as null rather than being dropped.
    EXPECT_EQ(keys_of(dict),
              QStringList({"sample_rate", "bit_depth", "channels", "duration", "integrated_lufs",
                           "loudness_range", "sample_peak_db", "true_peak_db", "rms_db",
                           "crest_factor_db", "dc_offset", "noise_floor_db", "low_band_relative_db",
                           "clipping_peak_count", "nan_count", "inf_count", "stereo_correlation",
                           "statuses", "warnings"}));
    EXPECT_TRUE(dict["bit_depth"].is_null());
    EXPECT_TRUE(dict["stereo_correlation"].is_null());
    EXPECT_TRUE(dict["sample_rate"].is_number_integer());
    EXPECT_TRUE(dict["inf_count"].is_number_integer());
    // 0.0 must stay a float even though it is whole, which is why the text checks below expect
    // "0.0" and "-12.0" rather than "0" and "-12".
    EXPECT_TRUE(dict["loudness_range"].is_number_float());
    // Statuses keep the order they were set in (Шум, Громкость, Динамика), not sorted order.
    EXPECT_EQ(keys_of(dict["statuses"]), QStringList({"Шум", "Громкость", "Динамика"}));

    const QString text = json_text(dict);
    EXPECT_TRUE(text.contains(QStringLiteral("\"integrated_lufs\": -12.0,"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("\"loudness_range\": 0.0,")));
    EXPECT_TRUE(text.contains(QStringLiteral("\"inf_count\": 2,")));
    EXPECT_TRUE(text.contains(QStringLiteral("\"Шум\": \"не обнаружен\"")));
}

TEST(UpgradeModelsTest, AnalysisComesBackFromItsDictionary) {
    AnalysisResult stereo = mono_analysis();
    stereo.channels = 2;
    stereo.stereo_correlation = 0.25;
    // 1234567890123 is above 2^31, so the round trip must keep a 64-bit integer.
    stereo.clipping_peak_count = 1234567890123;
    for (const AnalysisResult& original : {mono_analysis(), stereo}) {
        // Through text, as the command line reads it from a file.
        const Json reread = Json::parse(to_std(json_text(original.to_dict())));
        EXPECT_EQ(AnalysisResult::from_dict(reread), original);
    }
    // A not-a-number measurement is written as null and read back as not-a-number.
    AnalysisResult odd = mono_analysis();
    // JSON has no not-a-number value, so to_dict writes null and from_dict turns that null back
    // into NaN for this field.
    odd.dc_offset = std::nan("");
    const Json odd_dict = Json::parse(to_std(json_text(odd.to_dict())));
    EXPECT_TRUE(odd_dict["dc_offset"].is_null());
    EXPECT_TRUE(std::isnan(AnalysisResult::from_dict(odd_dict).dc_offset));
    // Integers are accepted where a floating-point number is expected.
    Json whole = mono_analysis().to_dict();
    // Writing the integer 3 into a float field must read back as 3.0 rather than being rejected.
    whole["duration"] = 3;
    EXPECT_EQ(AnalysisResult::from_dict(whole).duration, 3.0);
}

// Each case breaks one member in a different way: missing, a string or bool where a number
// belongs, a fraction in an integer field, 1.0 in a count, the wrong container, non-string
// contents, or an unknown extra key. Every case must throw InvalidInputError whose message names
// that member.
TEST(UpgradeModelsTest, AnalysisDictionaryIsReadStrictly) {
    struct Broken {
        const char* member;  // named in the message
        std::function<void(Json&)> change;
    };
    const Broken cases[] = {
        {"integrated_lufs", [](Json& d) { d.erase("integrated_lufs"); }},
        {"integrated_lufs", [](Json& d) { d["integrated_lufs"] = "-12.0"; }},
        {"duration", [](Json& d) { d["duration"] = true; }},
        {"sample_rate", [](Json& d) { d["sample_rate"] = 44100.5; }},
        {"channels", [](Json& d) { d["channels"] = "2"; }},
        {"nan_count", [](Json& d) { d["nan_count"] = 1.0; }},
        {"statuses", [](Json& d) { d["statuses"] = Json::array(); }},
        {"statuses", [](Json& d) { d["statuses"]["Пики"] = 3; }},
        {"warnings", [](Json& d) { d["warnings"] = Json::array({1}); }},
        {"warnings", [](Json& d) { d.erase("warnings"); }},
        {"extra_field", [](Json& d) { d["extra_field"] = 1; }},
    };
    for (const Broken& c : cases) {
        Json dict = mono_analysis().to_dict();
        c.change(dict);
        try {
            AnalysisResult::from_dict(dict);
            ADD_FAILURE() << "accepted a broken " << c.member;
        } catch (const InvalidInputError& error) {
            EXPECT_TRUE(error.message().contains(QLatin1String(c.member)))
                << error.message().toStdString();
        }
    }
    // A top-level value that is not an object is also rejected.
    EXPECT_THROW(AnalysisResult::from_dict(Json::array()), InvalidInputError);
}

// An analysis at -20 LUFS with a 12 dB crest factor and an 8 LU range, planned as ROCK at
// STANDARD, gives eight modules in the state sequence asserted below. It also gives a -12.0 target
// and a -1.0 true peak, and profile and intensity are written as their displayed text.
TEST(UpgradeModelsTest, PlanDictionaryWritesTextsStatesAndTypedParameters) {
    AnalysisResult analysis = mono_analysis();
    analysis.integrated_lufs = -20.0;
    analysis.crest_factor_db = 12.0;
    analysis.loudness_range = 8.0;
    const ProcessingPlan plan =
        build_processing_plan(analysis, GenreProfile::ROCK, Intensity::STANDARD);
    const Json dict = plan.to_dict();

    EXPECT_EQ(keys_of(dict), QStringList({"profile", "intensity", "target_lufs", "true_peak_db",
                                          "modules", "warnings"}));
    EXPECT_EQ(dict["profile"], "Рок / панк");
    EXPECT_EQ(dict["intensity"], "Стандарт");
    ASSERT_EQ(dict["modules"].size(), 8u);
    QStringList states;
    for (const Json& module : dict["modules"]) {
        EXPECT_EQ(keys_of(module),
                  QStringList({"module_id", "title", "state", "reason", "filters", "parameters"}));
        states << from_std(module["state"].get<std::string>());
    }
    EXPECT_EQ(states, QStringList({"bypassed", "applied", "bypassed", "applied", "applied",
                                   "bypassed", "applied", "applied"}));

    // Module parameters keep their kinds: highpass_hz is an integer written as 28, mud_gain_db is
    // a float, and preserve_transients is a bool.
    const Json& clean_low = dict["modules"][1];
    EXPECT_TRUE(clean_low["parameters"]["highpass_hz"].is_number_integer());
    EXPECT_TRUE(clean_low["parameters"]["mud_gain_db"].is_number_float());
    EXPECT_TRUE(dict["modules"][3]["parameters"]["preserve_transients"].is_boolean());
    EXPECT_TRUE(dict["modules"][0]["filters"].is_array());
    EXPECT_TRUE(dict["modules"][0]["parameters"].is_object());

    const QString text = json_text(dict);
    EXPECT_TRUE(text.contains(QStringLiteral("\"target_lufs\": -12.0,"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("\"true_peak_db\": -1.0,")));
    EXPECT_TRUE(text.contains(QStringLiteral("\"highpass_hz\": 28,")));
}

// Setting "b" a second time replaces its value but keeps its first position, so the keys stay b,
// a; WARNING is written as lowercase "warning".
TEST(UpgradeModelsTest, DecisionDictionaryCarriesTextParameters) {
    ModuleDecision decision;
    decision.module_id = QStringLiteral("tone");
    decision.title = QStringLiteral("Тональный баланс");
    decision.state = ModuleState::WARNING;
    decision.parameters.set(QStringLiteral("b"), QStringLiteral("текст"));
    decision.parameters.set(QStringLiteral("a"), 1.5);
    decision.parameters.set(QStringLiteral("b"), QStringLiteral("замена"));
    const Json dict = decision.to_dict();
    EXPECT_EQ(dict["state"], "warning");
    EXPECT_EQ(keys_of(dict["parameters"]), QStringList({"b", "a"}));
    EXPECT_EQ(dict["parameters"]["b"], "замена");
}

}  // namespace
}  // namespace vornax::upgrade
