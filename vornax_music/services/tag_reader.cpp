#include "vornax_music/services/tag_reader.h"

#include <taglib/aifffile.h>
#include <taglib/fileref.h>
#include <taglib/flacpicture.h>
#include <taglib/mpegfile.h>
#include <taglib/wavfile.h>

#include <QFile>
#include <algorithm>

#include "vornax_music/platform/errors.h"
#include "vornax_music/platform/formats.h"
#include "vornax_music/services/riff_chunks.h"
#include "vornax_music/services/tag_mapping.h"
#include "vornax_music/services/tag_support.h"
#include "vornax_music/services/tags_id3.h"
#include "vornax_music/services/tags_mp4.h"
#include "vornax_music/services/tags_vorbis.h"

namespace vornax {

namespace {

// The library accepts nearly any bytes as MPEG, WAV or AIFF; these checks tell a real file from
// a damaged or foreign one. Returns false when the file is not what its class claims.
bool _really_that_format(TagLib::File* file, const QString& path, const QString& extension) {
    if (auto* mpeg = dynamic_cast<TagLib::MPEG::File*>(file)) return mpeg->firstFrameOffset() >= 0;
    try {
        if (dynamic_cast<TagLib::RIFF::WAV::File*>(file)) {
            tags::read_form(path, tags::FormKind::Wave, extension);
        } else if (dynamic_cast<TagLib::RIFF::AIFF::File*>(file)) {
            tags::read_form(path, tags::FormKind::Aiff, extension);
        }
    } catch (const LibraryError&) {
        return false;
    }
    return true;
}

ReadTags _read_tags(const tags::StoredTags& stored, bool has_cover) {
    return {stored.title, stored.artist, stored.album, stored.track_number,
            stored.date,  stored.genre,  has_cover};
}

ReadTags _read_vorbis(TagLib::File* file, const QString& extension) {
    // The library decodes each "METADATA_BLOCK_PICTURE" value of an Ogg file into a picture and
    // drops the ones that do not decode, so only readable blocks are seen here.
    const std::vector<tags::StoredPicture> pictures = tags::vorbis_pictures(file);
    // Any picture block of a FLAC file counts; an Ogg file needs a front cover among its pictures.
    const bool cover = extension == QLatin1String(".flac")
                           ? !pictures.empty()
                           : std::any_of(pictures.begin(), pictures.end(), [](const auto& p) {
                                 return p.type == int(TagLib::FLAC::Picture::FrontCover);
                             });
    return _read_tags(tags::read_vorbis(tags::vorbis_comments(file)), cover);
}

ReadTags _read_mp4(TagLib::File* file) {
    const TagLib::MP4::Tag* tag = tags::mp4_tag(file);
    if (!tag) return {};
    return _read_tags(tags::read_mp4(*tag), !tags::mp4_pictures(*tag).empty());
}

ReadTags _read_id3(TagLib::File* file) {
    const TagLib::ID3v2::Tag* tag = tags::id3v2_tag(file);
    if (!tag) return {};
    return _read_tags(tags::read_id3(*tag), tags::has_id3_picture(*tag));
}

}  // namespace

Json ReadTags::to_dict() const {
    Json out = Json::object();
    out["title"] = to_std(title);
    out["artist"] = to_std(artist);
    out["album"] = to_std(album);
    out["track_number"] = to_std(track_number);
    out["date"] = to_std(date);
    out["genre"] = to_std(genre);
    out["has_cover"] = has_cover;
    return out;
}

ReadTags read_tags(const QString& path) {
    {
        QFile probe(path);
        if (!probe.open(QIODevice::ReadOnly)) {
            throw LibraryError(QStringLiteral("Не удалось прочитать теги: файл «%1» не открывается "
                                              "(%2).")
                                   .arg(tags::shown_path(path), probe.errorString()));
        }
    }
    const QString extension = lower_extension(path);
    // A file that the library knows by its extension but cannot take as that format is damaged
    // or foreign; a file it does not know at all simply has no tags to read.
    const bool known_extension =
        !extension.isEmpty() &&
        TagLib::FileRef::defaultFileExtensions().contains(tags::to_taglib(extension.mid(1)));
    const auto unreadable = [&]() -> ReadTags {
        if (known_extension) {
            tags::throw_not_container(path, extension, QStringLiteral("прочитать теги"));
        }
        return {};
    };

    // Tries the class the extension names first, then detects the format by content.
    const tags::ReadOnlyFile source(path, false);
    TagLib::File* file = source.ref().file();
    if (!file || !file->isValid() || !_really_that_format(file, path, extension)) {
        return unreadable();
    }
    switch (tags::tag_family(extension)) {
        case tags::TagFamily::vorbis:
            return _read_vorbis(file, extension);
        case tags::TagFamily::mp4:
            return _read_mp4(file);
        case tags::TagFamily::id3:
        case tags::TagFamily::none:
            break;
    }
    return _read_id3(file);
}

std::vector<tags::StoredPicture> read_pictures(const QString& path) {
    const tags::ReadOnlyFile source(path, false);
    TagLib::File* file = source.ref().file();
    if (!file || !file->isValid()) return {};
    return tags::stored_pictures(file, lower_extension(path));
}

std::vector<tags::StoredPicture> tags::stored_pictures(TagLib::File* file,
                                                       const QString& extension) {
    switch (tag_family(extension)) {
        case TagFamily::vorbis:
            return vorbis_pictures(file);
        case TagFamily::mp4: {
            const TagLib::MP4::Tag* tag = mp4_tag(file);
            return tag ? mp4_pictures(*tag) : std::vector<StoredPicture>();
        }
        case TagFamily::id3:
        case TagFamily::none:
            break;
    }
    const TagLib::ID3v2::Tag* tag = id3v2_tag(file);
    return tag ? id3_pictures(*tag) : std::vector<StoredPicture>();
}

std::pair<bool, ReadTags> verify_tags(const QString& path, const QString& title,
                                      const QString& artist, const QString& album,
                                      bool require_cover) {
    ReadTags tags = read_tags(path);
    const bool ok = tags.title == title && tags.artist == artist && tags.album == album &&
                    (!require_cover || tags.has_cover);
    return {ok, std::move(tags)};
}

}  // namespace vornax
