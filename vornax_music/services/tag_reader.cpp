#include "vornax_music/services/tag_reader.h"

#include <taglib/aifffile.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/fileref.h>
#include <taglib/flacfile.h>
#include <taglib/flacpicture.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4file.h>
#include <taglib/mp4tag.h>
#include <taglib/mpegfile.h>
#include <taglib/textidentificationframe.h>
#include <taglib/wavfile.h>
#include <taglib/xiphcomment.h>

#include <QFile>

#include "vornax_music/platform/errors.h"
#include "vornax_music/services/riff_chunks.h"
#include "vornax_music/services/tag_support.h"

namespace vornax {

namespace {

using tags::from_taglib;

bool _is_vorbis_extension(const QString& extension) {
    return extension == QLatin1String(".flac") || extension == QLatin1String(".ogg") ||
           extension == QLatin1String(".opus");
}

bool _is_mp4_extension(const QString& extension) {
    return extension == QLatin1String(".m4a") || extension == QLatin1String(".mp4");
}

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

// ---- Vorbis comments ----

QString _comment(const TagLib::Ogg::XiphComment* comments, const char* key) {
    if (!comments) return {};
    // The library stores keys upper-cased, so the lookup ignores the case the file used.
    const TagLib::Ogg::FieldListMap& fields = comments->fieldListMap();
    const auto found = fields.find(key);
    if (found == fields.end() || found->second.isEmpty()) return {};
    return from_taglib(found->second.front());
}

ReadTags _read_vorbis(TagLib::File* file, const QString& extension) {
    TagLib::Ogg::XiphComment* comments = nullptr;
    auto* flac = dynamic_cast<TagLib::FLAC::File*>(file);
    if (flac) {
        comments = flac->xiphComment();
    } else {
        comments = dynamic_cast<TagLib::Ogg::XiphComment*>(file->tag());
    }
    ReadTags tags;
    tags.title = _comment(comments, "TITLE");
    tags.artist = _comment(comments, "ARTIST");
    tags.album = _comment(comments, "ALBUM");
    tags.track_number = _comment(comments, "TRACKNUMBER");
    tags.date = _comment(comments, "DATE");
    tags.genre = _comment(comments, "GENRE");
    if (extension == QLatin1String(".flac")) {
        tags.has_cover = flac && !flac->pictureList().isEmpty();
    } else if (comments) {
        // The library decodes each "METADATA_BLOCK_PICTURE" value into a picture and drops the
        // ones that do not decode, so only readable blocks are seen here, in file order.
        for (const TagLib::FLAC::Picture* picture : comments->pictureList()) {
            if (picture->type() == TagLib::FLAC::Picture::FrontCover) {
                tags.has_cover = true;
                break;
            }
        }
    }
    return tags;
}

// ---- MP4 atoms ----

ReadTags _read_mp4(TagLib::File* file) {
    ReadTags tags;
    auto* mp4 = dynamic_cast<TagLib::MP4::File*>(file);
    if (!mp4 || !mp4->tag()) return tags;
    const TagLib::MP4::Tag* atoms = mp4->tag();
    const auto text = [atoms](const char* key) -> QString {
        if (!atoms->contains(key)) return {};
        const TagLib::StringList values = atoms->item(key).toStringList();
        return values.isEmpty() ? QString() : from_taglib(values.front());
    };
    tags.title = text("\251nam");
    tags.artist = text("\251ART");
    tags.album = text("\251alb");
    if (atoms->contains("trkn")) {
        // A pair (5, 12) reads as its first number.
        tags.track_number = QString::number(atoms->item("trkn").toIntPair().first);
    }
    tags.date = text("\251day");
    tags.genre = text("\251gen");
    tags.has_cover = atoms->contains("covr") && !atoms->item("covr").toCoverArtList().isEmpty();
    return tags;
}

// ---- ID3v2 frames ----

TagLib::ID3v2::Tag* _id3v2_tag(TagLib::File* file) {
    if (auto* mpeg = dynamic_cast<TagLib::MPEG::File*>(file)) {
        return mpeg->hasID3v2Tag() ? mpeg->ID3v2Tag() : nullptr;
    }
    if (auto* wav = dynamic_cast<TagLib::RIFF::WAV::File*>(file)) {
        return wav->hasID3v2Tag() ? wav->ID3v2Tag() : nullptr;
    }
    if (auto* aiff = dynamic_cast<TagLib::RIFF::AIFF::File*>(file)) {
        return aiff->hasID3v2Tag() ? aiff->tag() : nullptr;
    }
    if (auto* flac = dynamic_cast<TagLib::FLAC::File*>(file)) {
        return flac->hasID3v2Tag() ? flac->ID3v2Tag() : nullptr;
    }
    return nullptr;
}

QString _frame_text(const TagLib::ID3v2::Tag* tag, const char* id) {
    const TagLib::ID3v2::FrameListMap& frames = tag->frameListMap();
    const auto found = frames.find(id);
    if (found == frames.end() || found->second.isEmpty()) return {};
    const TagLib::ID3v2::Frame* frame = found->second.front();
    if (const auto* text = dynamic_cast<const TagLib::ID3v2::TextIdentificationFrame*>(frame)) {
        // For "TDRC" the first entry is the time stamp as written in the frame.
        const TagLib::StringList entries = text->fieldList();
        return entries.isEmpty() ? QString() : from_taglib(entries.front());
    }
    return from_taglib(frame->toString());
}

ReadTags _read_id3(TagLib::File* file) {
    ReadTags tags;
    const TagLib::ID3v2::Tag* tag = _id3v2_tag(file);
    if (!tag) return tags;
    tags.title = _frame_text(tag, "TIT2");
    tags.artist = _frame_text(tag, "TPE1");
    tags.album = _frame_text(tag, "TALB");
    tags.track_number = _frame_text(tag, "TRCK");
    tags.date = _frame_text(tag, "TDRC");
    tags.genre = _frame_text(tag, "TCON");
    const TagLib::ID3v2::FrameListMap& frames = tag->frameListMap();
    const auto pictures = frames.find("APIC");
    tags.has_cover = pictures != frames.end() && !pictures->second.isEmpty();
    return tags;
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
    const QString extension = tags::lower_extension(path);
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

    const tags::TaglibPath name(path);
    // Tries the class the extension names first, then detects the format by content.
    const TagLib::FileRef ref(name.name(), false);
    TagLib::File* file = ref.file();
    if (!file || !file->isValid() || !_really_that_format(file, path, extension)) {
        return unreadable();
    }
    if (_is_vorbis_extension(extension)) return _read_vorbis(file, extension);
    if (_is_mp4_extension(extension)) return _read_mp4(file);
    return _read_id3(file);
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
