#pragma once

#include <QString>
#include <QStringList>
#include <array>
#include <initializer_list>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "vornax_music/platform/enum_text.h"
#include "vornax_music/platform/json_text.h"

namespace vornax::upgrade {

enum class GenreProfile { AUTO, ROCK, METAL, ACOUSTIC, HIPHOP, ELECTRONIC, DEMO };
enum class Intensity { GENTLE, STANDARD, DENSE };
enum class ModuleState { APPLIED, BYPASSED, WARNING };

}  // namespace vornax::upgrade

namespace vornax {

template <>
struct EnumTable<upgrade::GenreProfile> {
    static constexpr const char* type_name = "GenreProfile";
    static constexpr std::array<EnumRow<upgrade::GenreProfile>, 7> rows{{
        {upgrade::GenreProfile::AUTO, "AUTO", "Авто"},
        {upgrade::GenreProfile::ROCK, "ROCK", "Рок / панк"},
        {upgrade::GenreProfile::METAL, "METAL", "Метал"},
        {upgrade::GenreProfile::ACOUSTIC, "ACOUSTIC", "Акустика / авторская песня"},
        {upgrade::GenreProfile::HIPHOP, "HIPHOP", "Хип-хоп / рэп"},
        {upgrade::GenreProfile::ELECTRONIC, "ELECTRONIC", "Электроника"},
        {upgrade::GenreProfile::DEMO, "DEMO", "Демо / live"},
    }};
};

template <>
struct EnumTable<upgrade::Intensity> {
    static constexpr const char* type_name = "Intensity";
    static constexpr std::array<EnumRow<upgrade::Intensity>, 3> rows{{
        {upgrade::Intensity::GENTLE, "GENTLE", "Бережно"},
        {upgrade::Intensity::STANDARD, "STANDARD", "Стандарт"},
        {upgrade::Intensity::DENSE, "DENSE", "Плотно"},
    }};
};

template <>
struct EnumTable<upgrade::ModuleState> {
    static constexpr const char* type_name = "ModuleState";
    static constexpr std::array<EnumRow<upgrade::ModuleState>, 3> rows{{
        {upgrade::ModuleState::APPLIED, "APPLIED", "applied"},
        {upgrade::ModuleState::BYPASSED, "BYPASSED", "bypassed"},
        {upgrade::ModuleState::WARNING, "WARNING", "warning"},
    }};
};

}  // namespace vornax

namespace vornax::upgrade {

// Finds a profile or an intensity by its display text or its member name, in any letter case and
// ignoring surrounding blanks ("Рок / панк", "rock", "ПЛОТНО", "dense"). Anything else throws
// InvalidInputError naming the text.
GenreProfile genre_profile_from_text(const QString& text);
Intensity intensity_from_text(const QString& text);

// A map from text keys that keeps its insertion order; setting an existing key replaces the value
// in place.
template <typename V>
class OrderedMap {
  public:
    using Entry = std::pair<QString, V>;

    OrderedMap() = default;
    OrderedMap(std::initializer_list<Entry> entries) {
        for (const auto& entry : entries) set(entry.first, entry.second);
    }

    void set(const QString& key, V value) {
        for (auto& entry : entries_) {
            if (entry.first == key) {
                entry.second = std::move(value);
                return;
            }
        }
        entries_.emplace_back(key, std::move(value));
    }
    // The value of `key`, or nullptr when there is none.
    const V* find(const QString& key) const {
        for (const auto& entry : entries_) {
            if (entry.first == key) return &entry.second;
        }
        return nullptr;
    }
    bool contains(const QString& key) const { return find(key) != nullptr; }
    QStringList keys() const {
        QStringList out;
        for (const auto& entry : entries_) out << entry.first;
        return out;
    }
    bool empty() const { return entries_.empty(); }
    std::size_t size() const { return entries_.size(); }
    auto begin() const { return entries_.begin(); }
    auto end() const { return entries_.end(); }

    bool operator==(const OrderedMap&) const = default;

  private:
    std::vector<Entry> entries_;
};

using TextMap = OrderedMap<QString>;
// A module parameter for the report: an integer, a floating-point number, a flag or a text.
using ParameterValue = std::variant<int, double, bool, QString>;
using ParameterMap = OrderedMap<ParameterValue>;

// Measurements of one audio file, filled by the analyzer.
struct AnalysisResult {
    std::optional<int> sample_rate;
    std::optional<int> bit_depth;
    std::optional<int> channels;
    double duration = 0.0;              // s; 0.0 when the probe has none
    double integrated_lufs = 0.0;       // LUFS
    double loudness_range = 0.0;        // LU
    double sample_peak_db = 0.0;        // dBFS
    double true_peak_db = 0.0;          // dBTP
    double rms_db = 0.0;                // dBFS
    double crest_factor_db = 0.0;       // dB, never negative
    double dc_offset = 0.0;             // signed fraction of full scale
    double noise_floor_db = 0.0;        // dBFS
    double low_band_relative_db = 0.0;  // dB below 160 Hz relative to the overall RMS
    qint64 clipping_peak_count = 0;
    qint64 nan_count = 0;
    qint64 inf_count = 0;
    std::optional<double> stereo_correlation;
    TextMap statuses;  // Russian verdict per Russian category
    QStringList warnings;

    bool operator==(const AnalysisResult&) const = default;

    // All nineteen fields in order; absent values are null, floating-point fields keep a fraction.
    Json to_dict() const;
    // The reverse of to_dict. Strict: the value must be an object holding exactly the nineteen
    // members with their types (an integer is accepted where a floating-point number is expected,
    // and null there means not-a-number, which to_dict writes as null); anything else throws
    // InvalidInputError naming the member.
    static AnalysisResult from_dict(const Json& dict);
};

// The outcome of one processing module.
struct ModuleDecision {
    QString module_id;
    QString title;
    ModuleState state = ModuleState::BYPASSED;
    QString reason;
    QStringList filters;  // FFmpeg audio filter strings in application order
    ParameterMap parameters;

    bool operator==(const ModuleDecision&) const = default;

    Json to_dict() const;
};

// One complete plan. Copy it and change a field to get a variant (the exporter renders each format
// from a copy with its own true_peak_db).
struct ProcessingPlan {
    GenreProfile profile = GenreProfile::AUTO;
    Intensity intensity = Intensity::STANDARD;
    double target_lufs = 0.0;   // LUFS, within -16.0 ... -8.0
    double true_peak_db = 0.0;  // dBTP ceiling of the render
    std::vector<ModuleDecision> modules;
    QStringList warnings;

    bool operator==(const ProcessingPlan&) const = default;

    // The filter strings of all decisions, decision by decision in plan order.
    QStringList filters() const;
    // "profile" and "intensity" as display texts; the derived filters are not written.
    Json to_dict() const;
};

// A render request.
struct RenderJob {
    QString source;
    QString destination;
    QString codec;  // "wav24", "flac24" or "mp3"
    ProcessingPlan plan;

    bool operator==(const RenderJob&) const = default;
};

}  // namespace vornax::upgrade
