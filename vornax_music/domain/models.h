#pragma once

#include <QDate>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

#include "vornax_music/platform/enum_text.h"
#include "vornax_music/platform/json_text.h"

namespace vornax {

enum class ValidationProfile { UNIVERSAL, LOCAL };
enum class ReleaseType { SINGLE, EP, ALBUM, LIVE };
enum class OutputFormat { SOURCE, MP3, FLAC, M4A, OGG, OPUS };

template <>
struct EnumTable<ValidationProfile> {
    static constexpr const char* type_name = "ValidationProfile";
    static constexpr std::array<EnumRow<ValidationProfile>, 2> rows{{
        {ValidationProfile::UNIVERSAL, "UNIVERSAL", "Универсальный стриминг"},
        {ValidationProfile::LOCAL, "LOCAL", "Только локальные теги"},
    }};
};

template <>
struct EnumTable<ReleaseType> {
    static constexpr const char* type_name = "ReleaseType";
    static constexpr std::array<EnumRow<ReleaseType>, 4> rows{{
        {ReleaseType::SINGLE, "SINGLE", "сингл"},
        {ReleaseType::EP, "EP", "EP"},
        {ReleaseType::ALBUM, "ALBUM", "альбом"},
        {ReleaseType::LIVE, "LIVE", "live"},
    }};
};

template <>
struct EnumTable<OutputFormat> {
    static constexpr const char* type_name = "OutputFormat";
    static constexpr std::array<EnumRow<OutputFormat>, 6> rows{{
        {OutputFormat::SOURCE, "SOURCE", "Как в исходнике — без перекодирования"},
        {OutputFormat::MP3, "MP3", "MP3 — 320 кбит/с"},
        {OutputFormat::FLAC, "FLAC", "FLAC — без потерь"},
        {OutputFormat::M4A, "M4A", "M4A / AAC — 256 кбит/с"},
        {OutputFormat::OGG, "OGG", "OGG Vorbis — высокое качество"},
        {OutputFormat::OPUS, "OPUS", "Opus — 192 кбит/с"},
    }};
};

// Extension of the ready file, without a dot: for SOURCE the source's last extension lower-cased
// (empty when it has none), else the format's fixed extension.
QString extension_for(OutputFormat format, const QString& source);

inline const QString DEFAULT_NAMING_TEMPLATE =
    QStringLiteral("{track:02} - {artist} - {title}{version_suffix}.{ext}");

// Technical facts of one audio file, filled by the audio probe.
struct AudioInfo {
    QString format;
    std::optional<double> duration;
    std::optional<int> sample_rate;
    std::optional<int> bit_depth;
    std::optional<qint64> bitrate;
    std::optional<int> channels;
    qint64 size = 0;

    bool operator==(const AudioInfo&) const = default;
};

// One source audio file and its per-track metadata.
struct Track {
    Track(QString source_path, int track_number)
        : source(std::move(source_path)), number(track_number) {}

    QString source;
    int number;
    QString title;
    QString artist;
    QString version;
    QString featuring;
    QString composer;
    QString lyricist;
    bool explicit_content = false;  // "explicit" in files and manifests
    QString isrc;
    QString genre;
    QString language;
    AudioInfo info;
    QString source_sha256;
    QString status = QStringLiteral("Готов");

    bool operator==(const Track&) const = default;
};

// Status of a track whose file could not be probed or hashed when it was added; the reason
// follows the prefix.
inline const QString PROBE_FAILED_PREFIX = QStringLiteral("Ошибка: ");

// The track's file was not readable as audio when it was added: its facts are missing.
inline bool probe_failed(const Track& track) {
    return track.status.startsWith(PROBE_FAILED_PREFIX);
}

struct Release {
    QString artist;
    QString title;
    ReleaseType release_type = ReleaseType::SINGLE;
    QString album_artist;
    std::optional<QDate> release_date;
    std::optional<int> recording_year;
    QString genre;
    QString language;
    QString label;
    QString p_owner;
    QString c_owner;
    std::optional<int> copyright_year;
    QString upc;
    int disc_number = 1;
    QString project_comment;

    bool operator==(const Release&) const = default;
};

struct Project {
    Release release;
    std::vector<Track> tracks;
    std::optional<QString> cover_source;
    std::optional<QString> output_dir;
    ValidationProfile profile = ValidationProfile::UNIVERSAL;
    bool distribution_pack = false;
    bool tagged_pack = true;
    OutputFormat output_format = OutputFormat::SOURCE;
    QString naming_template = DEFAULT_NAMING_TEMPLATE;

    bool operator==(const Project&) const = default;

    // The dictionary form, which is also the project file.
    Json to_dict() const;
};

// One validation finding.
struct Issue {
    Issue(QString severity_, QString message_, QString field_ = QString())
        : severity(std::move(severity_)), message(std::move(message_)), field(std::move(field_)) {}

    QString severity;  // "error" or "warning"
    QString message;
    QString field;

    bool is_error() const { return severity == QLatin1String("error"); }
    bool operator==(const Issue&) const = default;
};

// Outcome of one release build.
struct BuildResult {
    explicit BuildResult(QString output_dir_) : output_dir(std::move(output_dir_)) {}

    QString output_dir;
    QStringList created_files;
    std::vector<Issue> issues;
    bool source_hashes_unchanged = false;
    std::vector<Json> verifications;  // dictionary forms of OutputVerification, in track order

    bool operator==(const BuildResult&) const = default;
};

// Dictionary forms used by the project file and the manifests.
Json to_dict(const AudioInfo& info);
Json to_dict(const Track& track);
Json to_dict(const Release& release);

}  // namespace vornax
