#include "vornax_music/services/project_io.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <functional>
#include <limits>
#include <map>

#include "vornax_music/domain/release_checks.h"
#include "vornax_music/platform/files.h"

namespace vornax {

namespace {

// Where in the file a member sits, for messages: "в описании релиза".
using Place = QString;

QString _key(const std::string& key) { return from_std(key); }

[[noreturn]] void _wrong_type(const std::string& key, const Place& place, const char* expected) {
    throw InvalidInputError(QStringLiteral("Ключ «%1» %2 должен быть %3.")
                                .arg(_key(key), place, QString::fromUtf8(expected)));
}

QString _string(const Json& value, const std::string& key, const Place& place) {
    if (!value.is_string()) _wrong_type(key, place, "строкой");
    return from_std(value.get<std::string>());
}

// JSON integers only: 3.0 is refused as well, so a number never changes silently on loading.
template <typename T>
T _integer(const Json& value, const std::string& key, const Place& place) {
    if (!value.is_number_integer()) _wrong_type(key, place, "целым числом");
    const bool fits = value.is_number_unsigned()
                          ? value.get<std::uint64_t>() <=
                                static_cast<std::uint64_t>(std::numeric_limits<T>::max())
                          : value.get<std::int64_t>() >= std::numeric_limits<T>::min() &&
                                value.get<std::int64_t>() <= std::numeric_limits<T>::max();
    if (!fits) {
        throw InvalidInputError(QStringLiteral("Значение ключа «%1» %2 вне допустимого диапазона.")
                                    .arg(_key(key), place));
    }
    return value.is_number_unsigned() ? static_cast<T>(value.get<std::uint64_t>())
                                      : static_cast<T>(value.get<std::int64_t>());
}

template <typename T>
std::optional<T> _optional_integer(const Json& value, const std::string& key, const Place& place) {
    if (value.is_null()) return std::nullopt;
    if (!value.is_number_integer()) _wrong_type(key, place, "целым числом или null");
    return _integer<T>(value, key, place);
}

std::optional<double> _optional_number(const Json& value, const std::string& key,
                                       const Place& place) {
    if (value.is_null()) return std::nullopt;
    if (!value.is_number()) _wrong_type(key, place, "числом или null");
    return value.get<double>();
}

bool _boolean(const Json& value, const std::string& key, const Place& place) {
    if (!value.is_boolean()) _wrong_type(key, place, "логическим значением (true или false)");
    return value.get<bool>();
}

template <typename E>
E _enum(const Json& value, const std::string& key, const Place& place) {
    const QString text = _string(value, key, place);
    for (const E member : enum_members<E>()) {
        if (display_text(member) == text) return member;
    }
    throw InvalidInputError(
        QStringLiteral("Неизвестное значение «%1» ключа «%2» %3.").arg(text, _key(key), place));
}

// A path member: a non-empty string gives a path, null or an empty string gives none.
std::optional<QString> _optional_path(const Json& value, const std::string& key,
                                      const Place& place) {
    if (value.is_null()) return std::nullopt;
    if (!value.is_string()) _wrong_type(key, place, "строкой или null");
    const QString text = from_std(value.get<std::string>());
    if (text.isEmpty()) return std::nullopt;
    return QDir::fromNativeSeparators(text);
}

// Only the written form YYYY-MM-DD is read, so a date can never be guessed from another form.
std::optional<QDate> _date(const Json& value, const std::string& key, const Place& place) {
    if (value.is_null()) return std::nullopt;
    if (!value.is_string()) _wrong_type(key, place, "строкой или null");
    const QString text = from_std(value.get<std::string>());
    if (text.isEmpty()) return std::nullopt;
    static const QRegularExpression form(QStringLiteral("^([0-9]{4})-([0-9]{2})-([0-9]{2})$"));
    const QRegularExpressionMatch match = form.match(text);
    const QDate date =
        match.hasMatch()
            ? QDate(match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt())
            : QDate();
    if (!date.isValid()) {
        throw InvalidInputError(
            QStringLiteral("Недопустимая дата «%1» в ключе «%2» %3: ожидается ГГГГ-ММ-ДД.")
                .arg(text, _key(key), place));
    }
    return date;
}

const Json& _object(const Json& value, const std::string& key, const Place& place) {
    if (!value.is_object()) _wrong_type(key, place, "объектом");
    return value;
}

// Applies one reader per member; a member without a reader is refused.
void _read_members(const Json& object, const Place& place,
                   const std::map<std::string, std::function<void(const Json&)>>& readers) {
    for (auto it = object.begin(); it != object.end(); ++it) {
        const auto reader = readers.find(it.key());
        if (reader == readers.end()) {
            throw InvalidInputError(
                QStringLiteral("Неизвестный ключ «%1» %2.").arg(_key(it.key()), place));
        }
        reader->second(it.value());
    }
}

Release _release(const Json& object) {
    const Place place = QStringLiteral("в описании релиза");
    Release release;
    std::map<std::string, std::function<void(const Json&)>> readers;
    auto add_text = [&](const std::string& key, QString& field) {
        readers[key] = [&field, key, &place](const Json& value) {
            field = _string(value, key, place);
        };
    };
    add_text("artist", release.artist);
    add_text("title", release.title);
    add_text("album_artist", release.album_artist);
    add_text("genre", release.genre);
    add_text("language", release.language);
    add_text("label", release.label);
    add_text("p_owner", release.p_owner);
    add_text("c_owner", release.c_owner);
    add_text("upc", release.upc);
    add_text("project_comment", release.project_comment);
    readers["release_type"] = [&](const Json& value) {
        release.release_type = _enum<ReleaseType>(value, "release_type", place);
    };
    readers["release_date"] = [&](const Json& value) {
        release.release_date = _date(value, "release_date", place);
    };
    readers["recording_year"] = [&](const Json& value) {
        release.recording_year = _optional_integer<int>(value, "recording_year", place);
    };
    readers["copyright_year"] = [&](const Json& value) {
        release.copyright_year = _optional_integer<int>(value, "copyright_year", place);
    };
    readers["disc_number"] = [&](const Json& value) {
        release.disc_number = _integer<int>(value, "disc_number", place);
    };
    _read_members(object, place, readers);
    return release;
}

AudioInfo _info(const Json& object, const Place& place) {
    AudioInfo info;
    _read_members(
        object, place,
        {
            {"format", [&](const Json& v) { info.format = _string(v, "format", place); }},
            {"duration",
             [&](const Json& v) { info.duration = _optional_number(v, "duration", place); }},
            {"sample_rate",
             [&](const Json& v) {
                 info.sample_rate = _optional_integer<int>(v, "sample_rate", place);
             }},
            {"bit_depth",
             [&](const Json& v) {
                 info.bit_depth = _optional_integer<int>(v, "bit_depth", place);
             }},
            {"bitrate",
             [&](const Json& v) { info.bitrate = _optional_integer<qint64>(v, "bitrate", place); }},
            {"channels",
             [&](const Json& v) { info.channels = _optional_integer<int>(v, "channels", place); }},
            {"size", [&](const Json& v) { info.size = _integer<qint64>(v, "size", place); }},
        });
    return info;
}

Track _track(const Json& object, int position) {
    const Place place =
        QStringLiteral("в описании трека (элемент %1 списка «tracks»)").arg(position);
    for (const char* required : {"source", "number"}) {
        if (!object.contains(required)) {
            throw InvalidInputError(QStringLiteral("Нет обязательного ключа «%1» %2.")
                                        .arg(QString::fromLatin1(required), place));
        }
    }
    Track track(QDir::fromNativeSeparators(_string(object.at("source"), "source", place)),
                _integer<int>(object.at("number"), "number", place));

    std::map<std::string, std::function<void(const Json&)>> readers{
        {"source", [](const Json&) {}},
        {"number", [](const Json&) {}},
        {"explicit",
         [&](const Json& v) { track.explicit_content = _boolean(v, "explicit", place); }},
        {"info",
         [&](const Json& v) {
             track.info =
                 _info(_object(v, "info", place),
                       QStringLiteral("в технических данных трека (элемент %1 списка «tracks»)")
                           .arg(position));
         }},
    };
    auto add_text = [&](const std::string& key, QString& field) {
        readers[key] = [&field, key, &place](const Json& value) {
            field = _string(value, key, place);
        };
    };
    add_text("title", track.title);
    add_text("artist", track.artist);
    add_text("version", track.version);
    add_text("featuring", track.featuring);
    add_text("composer", track.composer);
    add_text("lyricist", track.lyricist);
    add_text("isrc", track.isrc);
    add_text("genre", track.genre);
    add_text("language", track.language);
    add_text("source_sha256", track.source_sha256);
    add_text("status", track.status);
    _read_members(object, place, readers);
    // Blanks and hyphens in an ISRC are presentation only: the tags and manifests get the code.
    track.isrc = normalize_isrc(track.isrc);
    return track;
}

}  // namespace

void save_project(const Project& project, const QString& path) {
    write_text_file_atomic(path, json_text(project.to_dict()));
}

Project load_project(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw InvalidInputError(QStringLiteral("Не удалось открыть файл проекта: %1")
                                    .arg(QDir::toNativeSeparators(path)));
    }
    const QByteArray bytes = read_capped(
        file, MAX_JSON_FILE_BYTES,
        QStringLiteral("Файл проекта %1").arg(QDir::toNativeSeparators(path)));
    if (file.error() != QFileDevice::NoError) {
        throw InvalidInputError(QStringLiteral("Не удалось прочитать файл проекта: %1")
                                    .arg(QDir::toNativeSeparators(path)));
    }
    const Json document = parse_json_strict(
        bytes, QStringLiteral("Файл проекта %1").arg(QDir::toNativeSeparators(path)));
    if (!document.is_object()) {
        throw InvalidInputError(
            QStringLiteral("Файл проекта %1 не содержит объекта JSON на верхнем уровне.")
                .arg(QDir::toNativeSeparators(path)));
    }

    const Place top = QStringLiteral("в файле проекта");
    Project project;
    // Unlike a new project: a file without the flag gets both packs.
    project.distribution_pack = true;

    if (document.contains("release")) {
        project.release = _release(_object(document.at("release"), "release", top));
    }
    if (document.contains("tracks")) {
        const Json& tracks = document.at("tracks");
        if (!tracks.is_array()) _wrong_type("tracks", top, "массивом");
        int position = 0;
        for (const Json& element : tracks) {
            ++position;
            if (!element.is_object()) {
                throw InvalidInputError(
                    QStringLiteral(
                        "Элемент %1 списка «tracks» в файле проекта должен быть объектом.")
                        .arg(position));
            }
            project.tracks.push_back(_track(element, position));
        }
    }
    if (document.contains("cover_source")) {
        project.cover_source = _optional_path(document.at("cover_source"), "cover_source", top);
    }
    if (document.contains("output_dir")) {
        project.output_dir = _optional_path(document.at("output_dir"), "output_dir", top);
    }
    if (document.contains("profile")) {
        project.profile = _enum<ValidationProfile>(document.at("profile"), "profile", top);
    }
    if (document.contains("output_format")) {
        project.output_format =
            _enum<OutputFormat>(document.at("output_format"), "output_format", top);
    }
    if (document.contains("distribution_pack")) {
        project.distribution_pack =
            _boolean(document.at("distribution_pack"), "distribution_pack", top);
    }
    if (document.contains("tagged_pack")) {
        project.tagged_pack = _boolean(document.at("tagged_pack"), "tagged_pack", top);
    }
    if (document.contains("naming_template")) {
        project.naming_template = _string(document.at("naming_template"), "naming_template", top);
    }
    return project;
}

}  // namespace vornax
