/*
 * Converts upgrade models to and from JSON. Enum members are looked up from free text; analysis
 * results, module decisions and processing plans are written as JSON objects, and only an analysis
 * result is read back. Reading goes through _DictReader, which fetches each required member with a
 * type and range check and records the keys it read. It then rejects any member it never read, so
 * a dictionary must match the written form exactly. Every reading failure is an InvalidInputError
 * naming the member.
 */
#include "vornax_music/services/upgrade/models.h"

#include <climits>
#include <cstdint>
#include <limits>
#include <type_traits>

#include "vornax_music/platform/errors.h"

namespace vornax::upgrade {

namespace {

// Compares the trimmed text, case-insensitively, with each row's text (decoded as UTF-8) or its
// name (as Latin-1). The first matching row wins; no match gives none, which the callers below
// turn into an error.
template <typename E>
std::optional<E> _member_from_text(const QString& text) {
    const QString wanted = text.trimmed();
    for (const auto& row : EnumTable<E>::rows) {
        if (QString::compare(QString::fromUtf8(row.text), wanted, Qt::CaseInsensitive) == 0 ||
            QString::compare(QString::fromLatin1(row.name), wanted, Qt::CaseInsensitive) == 0) {
            return row.member;
        }
    }
    return std::nullopt;
}

template <typename T>
Json _optional_json(const std::optional<T>& value) {
    // An empty optional becomes JSON null, which optional_int and optional_real read back as none.
    return value ? Json(*value) : Json(nullptr);
}

Json _text_list(const QStringList& texts) {
    Json out = Json::array();
    for (const QString& text : texts) out.push_back(to_std(text));
    return out;
}

Json _parameter_json(const ParameterValue& value) {
    return std::visit(
        [](const auto& v) -> Json {
            // Only QString alternatives need to_std; every other alternative is handed to Json as
            // it is.
            if constexpr (std::is_same_v<std::decay_t<decltype(v)>, QString>) {
                return to_std(v);
            } else {
                return v;
            }
        },
        value);
}

// Reading a dictionary form back, member by member, with the member named in every failure.
class _DictReader {
  public:
    // Holds a reference to `dict`, so the reader must not outlive it. A non-object is refused
    // before any member is read.
    explicit _DictReader(const Json& dict) : dict_(dict) {
        if (!dict_.is_object()) {
            throw InvalidInputError(QStringLiteral("Результат анализа должен быть JSON-объектом."));
        }
    }

    // Each successful lookup is recorded in seen_ for refuse_unknown. A missing key throws with
    // its name.
    const Json& member(const char* key) {
        const auto it = dict_.find(key);
        if (it == dict_.end()) {
            throw InvalidInputError(
                QStringLiteral("В результате анализа нет поля «%1».").arg(QLatin1String(key)));
        }
        seen_.push_back(key);
        return *it;
    }

    [[noreturn]] static void wrong_type(const char* key, const QString& expected) {
        throw InvalidInputError(QStringLiteral("Поле «%1» результата анализа должно быть: %2.")
                                    .arg(QLatin1String(key), expected));
    }

    // JSON cannot carry a not-a-number measurement: to_dict writes it as null, so null reads
    // back as not-a-number.
    double real(const char* key) {
        const Json& value = member(key);
        if (value.is_null()) return std::numeric_limits<double>::quiet_NaN();
        if (!value.is_number()) wrong_type(key, QStringLiteral("число"));
        return value.get<double>();
    }

    std::optional<double> optional_real(const char* key) {
        const Json& value = member(key);
        if (value.is_null()) return std::nullopt;
        if (!value.is_number()) wrong_type(key, QStringLiteral("число или null"));
        return value.get<double>();
    }

    // Only JSON integers pass, so 3.0 is refused. An unsigned value above INT64_MAX, such as 2^63,
    // cannot fit qint64 and is refused before the conversion.
    qint64 integer(const char* key) {
        const Json& value = member(key);
        if (!value.is_number_integer()) wrong_type(key, QStringLiteral("целое число"));
        if (value.is_number_unsigned() &&
            value.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
            wrong_type(key, QStringLiteral("целое число"));
        }
        return value.get<qint64>();
    }

    std::optional<int> optional_int(const char* key) {
        const Json& value = member(key);
        if (value.is_null()) return std::nullopt;
        if (!value.is_number_integer()) wrong_type(key, QStringLiteral("целое число или null"));
        // The range is checked by signedness: unsigned values against INT_MAX alone, signed ones
        // against both bounds. So 3,000,000,000 fails and -5 passes.
        if (value.is_number_unsigned()
                ? value.get<std::uint64_t>() > INT_MAX
                : (value.get<qint64>() < INT_MIN || value.get<qint64>() > INT_MAX)) {
            wrong_type(key, QStringLiteral("целое число или null"));
        }
        return value.get<int>();
    }

    TextMap text_map(const char* key) {
        const Json& value = member(key);
        if (!value.is_object()) wrong_type(key, QStringLiteral("объект с текстовыми значениями"));
        TextMap out;
        for (const auto& [name, text] : value.items()) {
            // A single non-string value fails the whole member, naming the map's key and not the
            // inner name.
            if (!text.is_string())
                wrong_type(key, QStringLiteral("объект с текстовыми значениями"));
            out.set(from_std(name), from_std(text.get<std::string>()));
        }
        return out;
    }

    QStringList text_list(const char* key) {
        const Json& value = member(key);
        if (!value.is_array()) wrong_type(key, QStringLiteral("список текстов"));
        QStringList out;
        for (const Json& text : value) {
            if (!text.is_string()) wrong_type(key, QStringLiteral("список текстов"));
            out << from_std(text.get<std::string>());
        }
        return out;
    }

    // A member nobody asked for is most likely a misspelt one: refuse it instead of ignoring it.
    void refuse_unknown() const {
        // seen_ holds the literals passed to member(), compared by content. A misspelt extra
        // member such as "duraton" throws even when every required member is present.
        for (const auto& [name, value] : dict_.items()) {
            bool known = false;
            for (const char* key : seen_) known = known || name == key;
            if (!known) {
                throw InvalidInputError(QStringLiteral("Неизвестное поле результата анализа «%1».")
                                            .arg(from_std(name)));
            }
        }
    }

  private:
    const Json& dict_;
    std::vector<const char*> seen_;
};

}  // namespace

GenreProfile genre_profile_from_text(const QString& text) {
    if (const auto member = _member_from_text<GenreProfile>(text)) return *member;
    throw InvalidInputError(QStringLiteral("Неизвестный жанровый профиль «%1».").arg(text));
}

Intensity intensity_from_text(const QString& text) {
    if (const auto member = _member_from_text<Intensity>(text)) return *member;
    throw InvalidInputError(QStringLiteral("Неизвестная интенсивность «%1».").arg(text));
}

// Writes every field from_dict reads and no other, so a written result passes refuse_unknown when
// read back.
Json AnalysisResult::to_dict() const {
    Json out = Json::object();
    out["sample_rate"] = _optional_json(sample_rate);
    out["bit_depth"] = _optional_json(bit_depth);
    out["channels"] = _optional_json(channels);
    out["duration"] = duration;
    out["integrated_lufs"] = integrated_lufs;
    out["loudness_range"] = loudness_range;
    out["sample_peak_db"] = sample_peak_db;
    out["true_peak_db"] = true_peak_db;
    out["rms_db"] = rms_db;
    out["crest_factor_db"] = crest_factor_db;
    out["dc_offset"] = dc_offset;
    out["noise_floor_db"] = noise_floor_db;
    out["low_band_relative_db"] = low_band_relative_db;
    out["clipping_peak_count"] = clipping_peak_count;
    out["nan_count"] = nan_count;
    out["inf_count"] = inf_count;
    out["stereo_correlation"] = _optional_json(stereo_correlation);
    Json statuses_json = Json::object();
    for (const auto& [key, verdict] : statuses) statuses_json[to_std(key)] = to_std(verdict);
    out["statuses"] = statuses_json;
    out["warnings"] = _text_list(warnings);
    return out;
}

// Every member is required, and optional ones must be present as null. refuse_unknown runs only
// after all reads, when seen_ holds the full set of expected keys.
AnalysisResult AnalysisResult::from_dict(const Json& dict) {
    _DictReader reader(dict);
    AnalysisResult out;
    out.sample_rate = reader.optional_int("sample_rate");
    out.bit_depth = reader.optional_int("bit_depth");
    out.channels = reader.optional_int("channels");
    out.duration = reader.real("duration");
    out.integrated_lufs = reader.real("integrated_lufs");
    out.loudness_range = reader.real("loudness_range");
    out.sample_peak_db = reader.real("sample_peak_db");
    out.true_peak_db = reader.real("true_peak_db");
    out.rms_db = reader.real("rms_db");
    out.crest_factor_db = reader.real("crest_factor_db");
    out.dc_offset = reader.real("dc_offset");
    out.noise_floor_db = reader.real("noise_floor_db");
    out.low_band_relative_db = reader.real("low_band_relative_db");
    out.clipping_peak_count = reader.integer("clipping_peak_count");
    out.nan_count = reader.integer("nan_count");
    out.inf_count = reader.integer("inf_count");
    out.stereo_correlation = reader.optional_real("stereo_correlation");
    out.statuses = reader.text_map("statuses");
    out.warnings = reader.text_list("warnings");
    reader.refuse_unknown();
    return out;
}

Json ModuleDecision::to_dict() const {
    Json out = Json::object();
    out["module_id"] = to_std(module_id);
    out["title"] = to_std(title);
    // state is written through display_text, as profile and intensity are in ProcessingPlan. None
    // of these dictionaries is read back here.
    out["state"] = to_std(display_text(state));
    out["reason"] = to_std(reason);
    out["filters"] = _text_list(filters);
    Json parameters_json = Json::object();
    for (const auto& [key, value] : parameters)
        parameters_json[to_std(key)] = _parameter_json(value);
    out["parameters"] = parameters_json;
    return out;
}

QStringList ProcessingPlan::filters() const {
    QStringList out;
    // Concatenates each module's filters in module order, so the plan's chain follows the order of
    // its modules.
    for (const ModuleDecision& decision : modules) out += decision.filters;
    return out;
}

Json ProcessingPlan::to_dict() const {
    Json out = Json::object();
    out["profile"] = to_std(display_text(profile));
    out["intensity"] = to_std(display_text(intensity));
    out["target_lufs"] = target_lufs;
    out["true_peak_db"] = true_peak_db;
    Json modules_json = Json::array();
    for (const ModuleDecision& decision : modules) modules_json.push_back(decision.to_dict());
    out["modules"] = modules_json;
    out["warnings"] = _text_list(warnings);
    return out;
}

}  // namespace vornax::upgrade
