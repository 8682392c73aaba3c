#include "vornax_music/services/tags_vorbis.h"

#include <taglib/flacfile.h>
#include <taglib/flacpicture.h>
#include <taglib/opusfile.h>
#include <taglib/vorbisfile.h>

#include <algorithm>
#include <memory>

#include "vornax_music/platform/errors.h"
#include "vornax_music/platform/jpeg_markers.h"
#include "vornax_music/services/tag_support.h"

namespace vornax::tags {

namespace {

// Each field's comment name.
struct _Comment {
    const char* key;
    QString TagValues::*value;
};
const _Comment COMMENTS[] = {
    {"TITLE", &TagValues::title},
    {"ARTIST", &TagValues::artist},
    {"ALBUM", &TagValues::album},
    {"ALBUMARTIST", &TagValues::album_artist},
    {"TRACKNUMBER", &TagValues::track_number},
    {"DISCNUMBER", &TagValues::disc_number},
    {"DATE", &TagValues::date},
    {"GENRE", &TagValues::genre},
    {"COMPOSER", &TagValues::composer},
    {"LYRICIST", &TagValues::lyricist},
    {"ISRC", &TagValues::isrc},
    {"COPYRIGHT", &TagValues::copyright_owner},
    {"LABEL", &TagValues::label},
};

const char* _key(QString TagValues::*value) {
    return std::find_if(std::begin(COMMENTS), std::end(COMMENTS),
                        [value](const _Comment& comment) { return comment.value == value; })
        ->key;
}

// Empties the comment block and sets one value per non-empty mapped text.
void _fill_comments(TagLib::Ogg::XiphComment* comments, const TagValues& v) {
    comments->removeAllFields();
    // The library keeps parsed picture comments apart from the fields: clear them as well.
    comments->removeAllPictures();
    for (const _Comment& comment : COMMENTS) {
        const QString& value = v.*comment.value;
        if (!value.isEmpty()) comments->addField(comment.key, to_taglib(value), true);
    }
}

TagLib::FLAC::Picture* _picture(const QByteArray& jpeg) {
    auto* picture = new TagLib::FLAC::Picture;
    picture->setType(TagLib::FLAC::Picture::FrontCover);
    picture->setMimeType("image/jpeg");
    picture->setDescription("Cover");
    picture->setData(to_byte_vector(jpeg));
    return picture;
}

void _write_flac(const QString& path, const TagValues& v, const std::optional<QByteArray>& cover) {
    const TaglibPath name(path);
    TagLib::FLAC::File file(name.name(), false);
    if (!file.isValid()) throw_not_container_for_writing(path, QStringLiteral(".flac"));
    // ID3 tags glued to a FLAC file are old tags too; stripping frees them, so it goes first.
    file.strip(TagLib::FLAC::File::ID3v1 | TagLib::FLAC::File::ID3v2);
    _fill_comments(file.xiphComment(true), v);
    file.removePictures();
    if (has_cover(cover)) {
        // Width, height, depth and colour count stay 0 in a FLAC picture block.
        file.addPicture(_picture(*cover));
    }
    if (!file.save()) throw_save_failed(path);
}

template <typename OggFile>
void _save_ogg(const QString& path, const QString& extension, const TagValues& v,
               std::unique_ptr<TagLib::FLAC::Picture> picture) {
    const TaglibPath name(path);
    OggFile file(name.name(), false);
    // The class is chosen by extension, so an ".ogg" holding Opus fails here, as it should.
    if (!file.isValid() || !file.tag()) throw_not_container_for_writing(path, extension);
    _fill_comments(file.tag(), v);
    if (picture) file.tag()->addPicture(picture.release());
    if (!file.save()) throw_save_failed(path);
}

void _write_ogg(const QString& path, const QString& extension, const TagValues& v,
                const std::optional<QByteArray>& cover) {
    std::unique_ptr<TagLib::FLAC::Picture> picture;
    if (has_cover(cover)) {
        const std::optional<JpegSize> size = jpeg_frame_size(*cover);
        if (!size) {
            throw InvalidInputError(QStringLiteral(
                "Обложку не удалось прочитать: данные не являются изображением JPEG."));
        }
        picture.reset(_picture(*cover));
        picture->setWidth(size->width);
        picture->setHeight(size->height);
        picture->setColorDepth(24);
        picture->setNumColors(0);
    }
    // Rendered by the library as one "METADATA_BLOCK_PICTURE" comment holding the Base64 block.
    if (extension == QLatin1String(".opus")) {
        _save_ogg<TagLib::Ogg::Opus::File>(path, extension, v, std::move(picture));
    } else {
        _save_ogg<TagLib::Ogg::Vorbis::File>(path, extension, v, std::move(picture));
    }
}

QString _comment(const TagLib::Ogg::XiphComment* comments, const char* key) {
    if (!comments) return {};
    // The library stores keys upper-cased, so the lookup ignores the case the file used.
    const TagLib::Ogg::FieldListMap& fields = comments->fieldListMap();
    const auto found = fields.find(key);
    if (found == fields.end() || found->second.isEmpty()) return {};
    return from_taglib(found->second.front());
}

StoredPicture _stored(const TagLib::FLAC::Picture& picture) {
    return {static_cast<int>(picture.type()), from_taglib(picture.mimeType()),
            from_byte_vector(picture.data())};
}

}  // namespace

void write_vorbis(const QString& path, const QString& extension, const TagValues& values,
                  const std::optional<QByteArray>& cover) {
    if (extension == QLatin1String(".flac")) {
        _write_flac(path, values, cover);
    } else {
        _write_ogg(path, extension, values, cover);
    }
}

TagLib::Ogg::XiphComment* vorbis_comments(TagLib::File* file) {
    if (auto* flac = dynamic_cast<TagLib::FLAC::File*>(file)) {
        return flac->hasXiphComment() ? flac->xiphComment() : nullptr;
    }
    return file ? dynamic_cast<TagLib::Ogg::XiphComment*>(file->tag()) : nullptr;
}

StoredTags read_vorbis(const TagLib::Ogg::XiphComment* comments) {
    const auto text = [comments](QString TagValues::*value) {
        return _comment(comments, _key(value));
    };
    return {text(&TagValues::title),        text(&TagValues::artist), text(&TagValues::album),
            text(&TagValues::track_number), text(&TagValues::date),   text(&TagValues::genre)};
}

std::vector<StoredPicture> vorbis_pictures(TagLib::File* file) {
    std::vector<StoredPicture> out;
    if (auto* flac = dynamic_cast<TagLib::FLAC::File*>(file)) {
        for (const TagLib::FLAC::Picture* picture : flac->pictureList()) {
            out.push_back(_stored(*picture));
        }
        return out;
    }
    if (TagLib::Ogg::XiphComment* comments = vorbis_comments(file)) {
        for (const TagLib::FLAC::Picture* picture : comments->pictureList()) {
            out.push_back(_stored(*picture));
        }
    }
    return out;
}

}  // namespace vornax::tags
