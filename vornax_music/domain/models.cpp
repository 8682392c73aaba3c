#include "vornax_music/domain/models.h"

#include <QDir>
#include <QFileInfo>

#include "vornax_music/platform/formats.h"

namespace vornax {

QString extension_for(OutputFormat format, const QString& source) {
    switch (format) {
        case OutputFormat::SOURCE:
            // The last extension only: "a.tar.wav" gives "wav"; a leading-dot name has none.
            return lower_extension(source).mid(1);
        case OutputFormat::MP3: return QStringLiteral("mp3");
        case OutputFormat::FLAC: return QStringLiteral("flac");
        case OutputFormat::M4A: return QStringLiteral("m4a");
        case OutputFormat::OGG: return QStringLiteral("ogg");
        case OutputFormat::OPUS: return QStringLiteral("opus");
    }
    return {};
}

namespace {

template <typename T>
Json optional_json(const std::optional<T>& value) {
    return value ? Json(*value) : Json(nullptr);
}

Json optional_path(const std::optional<QString>& path) {
    return path ? Json(to_std(QDir::toNativeSeparators(*path))) : Json(nullptr);
}

}  // namespace

Json to_dict(const AudioInfo& info) {
    Json out = Json::object();
    out["format"] = to_std(info.format);
    out["duration"] = optional_json(info.duration);
    out["sample_rate"] = optional_json(info.sample_rate);
    out["bit_depth"] = optional_json(info.bit_depth);
    out["bitrate"] = optional_json(info.bitrate);
    out["channels"] = optional_json(info.channels);
    out["size"] = info.size;
    return out;
}

Json to_dict(const Track& track) {
    Json out = Json::object();
    out["source"] = to_std(QDir::toNativeSeparators(track.source));
    out["number"] = track.number;
    out["title"] = to_std(track.title);
    out["artist"] = to_std(track.artist);
    out["version"] = to_std(track.version);
    out["featuring"] = to_std(track.featuring);
    out["composer"] = to_std(track.composer);
    out["lyricist"] = to_std(track.lyricist);
    out["explicit"] = track.explicit_content;
    out["isrc"] = to_std(track.isrc);
    out["genre"] = to_std(track.genre);
    out["language"] = to_std(track.language);
    out["info"] = to_dict(track.info);
    out["source_sha256"] = to_std(track.source_sha256);
    out["status"] = to_std(track.status);
    return out;
}

Json to_dict(const Release& release) {
    Json out = Json::object();
    out["artist"] = to_std(release.artist);
    out["title"] = to_std(release.title);
    out["release_type"] = to_std(display_text(release.release_type));
    out["album_artist"] = to_std(release.album_artist);
    out["release_date"] = release.release_date
                              ? Json(to_std(release.release_date->toString(Qt::ISODate)))
                              : Json(nullptr);
    out["recording_year"] = optional_json(release.recording_year);
    out["genre"] = to_std(release.genre);
    out["language"] = to_std(release.language);
    out["label"] = to_std(release.label);
    out["p_owner"] = to_std(release.p_owner);
    out["c_owner"] = to_std(release.c_owner);
    out["copyright_year"] = optional_json(release.copyright_year);
    out["upc"] = to_std(release.upc);
    out["disc_number"] = release.disc_number;
    out["project_comment"] = to_std(release.project_comment);
    return out;
}

Json Project::to_dict() const {
    Json out = Json::object();
    out["release"] = vornax::to_dict(release);
    Json track_list = Json::array();
    for (const Track& track : tracks) track_list.push_back(vornax::to_dict(track));
    out["tracks"] = track_list;
    out["cover_source"] = optional_path(cover_source);
    out["output_dir"] = optional_path(output_dir);
    out["profile"] = to_std(display_text(profile));
    out["distribution_pack"] = distribution_pack;
    out["tagged_pack"] = tagged_pack;
    out["output_format"] = to_std(display_text(output_format));
    out["naming_template"] = to_std(naming_template);
    return out;
}

}  // namespace vornax
