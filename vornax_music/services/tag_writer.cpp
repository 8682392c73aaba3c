#include "vornax_music/services/tag_writer.h"

#include <taglib/flacfile.h>
#include <taglib/flacpicture.h>
#include <taglib/id3v1tag.h>
#include <taglib/mp4coverart.h>
#include <taglib/mp4file.h>
#include <taglib/mp4item.h>
#include <taglib/mp4tag.h>
#include <taglib/mpegfile.h>
#include <taglib/opusfile.h>
#include <taglib/vorbisfile.h>
#include <taglib/xiphcomment.h>

#include <QFile>
#include <QFileInfo>
#include <memory>
#include <utility>
#include <vector>

#include "vornax_music/platform/errors.h"
#include "vornax_music/services/id3v2_renderer.h"
#include "vornax_music/services/riff_chunks.h"
#include "vornax_music/services/tag_support.h"

namespace vornax {

namespace {

using tags::shown_path;
using tags::to_taglib;

// The values of one track as every container writes them; an empty text is never written.
struct _Values {
    QString title;
    QString artist;
    QString album;
    QString album_artist;
    int track_number = 0;
    int disc_number = 0;
    QString date;
    QString genre;
    QString composer;
    QString lyricist;
    QString isrc;
    QString copyright_owner;
    QString label;
};

QString _date(const Release& release) {
    if (release.release_date && release.release_date->isValid()) {
        const QDate& date = *release.release_date;
        return QStringLiteral("%1-%2-%3")
            .arg(date.year(), 4, 10, QLatin1Char('0'))
            .arg(date.month(), 2, 10, QLatin1Char('0'))
            .arg(date.day(), 2, 10, QLatin1Char('0'));
    }
    if (release.copyright_year && *release.copyright_year != 0) {
        return QString::number(*release.copyright_year);
    }
    return {};
}

_Values _values(const Track& track, const Release& release) {
    _Values v;
    v.title = track.title;
    v.artist = track.artist;
    v.album = release.title;
    v.album_artist = release.album_artist.isEmpty() ? release.artist : release.album_artist;
    v.track_number = track.number;
    v.disc_number = release.disc_number;
    v.date = _date(release);
    v.genre = track.genre.isEmpty() ? release.genre : track.genre;
    v.composer = track.composer;
    v.lyricist = track.lyricist;
    v.isrc = track.isrc;
    v.copyright_owner = release.c_owner;
    v.label = release.label;
    return v;
}

bool _has_cover(const std::optional<QByteArray>& cover) { return cover && !cover->isEmpty(); }

TagLib::ByteVector _bytes(const QByteArray& data) {
    return TagLib::ByteVector(data.constData(), static_cast<unsigned int>(data.size()));
}

[[noreturn]] void _save_failed(const QString& path) {
    throw LibraryError(
        QStringLiteral("Не удалось сохранить теги в файл «%1».").arg(shown_path(path)));
}

[[noreturn]] void _not_container(const QString& path, const QString& extension) {
    tags::throw_not_container(path, extension, QStringLiteral("записать теги"));
}

// Width and height from the JPEG's start-of-frame segment, without decoding the image.
std::pair<int, int> _jpeg_size(const QByteArray& data) {
    const auto bad = []() {
        return InvalidInputError(
            QStringLiteral("Обложку не удалось прочитать: данные не являются изображением JPEG."));
    };
    const auto byte = [&data](qsizetype i) { return quint8(data.at(i)); };
    if (data.size() < 4 || byte(0) != 0xFF || byte(1) != 0xD8) throw bad();
    qsizetype i = 2;
    while (i + 1 < data.size()) {
        if (byte(i) != 0xFF) throw bad();
        while (i + 1 < data.size() && byte(i + 1) == 0xFF) ++i;  // fill bytes
        if (i + 1 >= data.size()) break;
        const quint8 marker = byte(i + 1);
        i += 2;
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;  // no length
        if (marker == 0xD9 || marker == 0xDA) break;  // end of image or scan before any frame
        if (i + 2 > data.size()) break;
        const int length = (byte(i) << 8) | byte(i + 1);
        if (length < 2) throw bad();
        const bool start_of_frame =
            marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (start_of_frame) {
            if (length < 7 || i + 7 > data.size()) throw bad();
            const int height = (byte(i + 3) << 8) | byte(i + 4);
            const int width = (byte(i + 5) << 8) | byte(i + 6);
            if (width == 0 || height == 0) throw bad();
            return {width, height};
        }
        i += length;
    }
    throw bad();
}

// ---- ID3 family: ".mp3", ".wav", ".aif", ".aiff" ----

std::vector<tags::Id3TextFrame> _id3_frames(const _Values& v) {
    const std::vector<tags::Id3TextFrame> all{
        {"TIT2", v.title},
        {"TPE1", v.artist},
        {"TALB", v.album},
        {"TPE2", v.album_artist},
        {"TRCK", QString::number(v.track_number)},
        {"TPOS", QString::number(v.disc_number)},
        {"TDRC", v.date},
        {"TCON", v.genre},
        {"TCOM", v.composer},
        {"TEXT", v.lyricist},
        {"TSRC", v.isrc},
        {"TCOP",
         v.copyright_owner.isEmpty() ? QString() : QStringLiteral("© ") + v.copyright_owner},
        {"TPUB", v.label},
    };
    std::vector<tags::Id3TextFrame> frames;
    for (const auto& frame : all) {
        if (!frame.second.isEmpty()) frames.push_back(frame);
    }
    return frames;
}

// ID3v1 holds Latin-1 only; the tag library would cut other characters to their low byte.
TagLib::String _latin1(const QString& text) {
    QString out = text;
    for (QChar& c : out) {
        if (c.unicode() > 0xFF) c = QLatin1Char('?');
    }
    return TagLib::String(out.toLatin1().toStdString(), TagLib::String::Latin1);
}

void _id3_mp3(const QString& path, const _Values& v, const std::optional<QByteArray>& cover) {
    const QString extension = QStringLiteral(".mp3");
    const QByteArray tag = tags::render_id3v2(3, _id3_frames(v), cover);
    {
        const tags::TaglibPath name(path);
        TagLib::MPEG::File file(name.name(), false);
        // The library takes any bytes as an MPEG file; only a found audio frame proves one.
        if (!file.isValid() || file.firstFrameOffset() < 0) _not_container(path, extension);
        if (file.readOnly()) _save_failed(path);
        bool saved = true;
        if (file.hasID3v1Tag()) {
            // Saving only ID3v1 with StripOthers removes the old ID3v2 and APE tags as well.
            TagLib::ID3v1::Tag* old = file.ID3v1Tag();
            old->setTitle(_latin1(v.title));
            old->setArtist(_latin1(v.artist));
            old->setAlbum(_latin1(v.album));
            old->setComment(TagLib::String());
            old->setGenre(_latin1(v.genre));
            old->setYear(v.date.left(4).toUInt());
            old->setTrack(v.track_number > 0 ? unsigned(v.track_number) : 0);
            saved = file.save(TagLib::MPEG::File::ID3v1, TagLib::File::StripOthers,
                              TagLib::ID3v2::v4, TagLib::File::DoNotDuplicate);
        } else if (file.hasID3v2Tag() || file.hasAPETag()) {
            saved = file.strip(TagLib::MPEG::File::AllTags);
        }
        if (!saved) _save_failed(path);
    }
    // The new ID3v2.3 tag is written by hand (see id3v2_renderer.h) in front of the audio;
    // tags stacked at the start that the library left behind are dropped with it.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw FileSystemError(QStringLiteral("Не удалось открыть файл «%1»: %2.")
                                  .arg(shown_path(path), file.errorString()));
    }
    const qint64 size = file.size();
    qint64 skip = 0;
    while (skip < size) {
        file.seek(skip);
        const qint64 old = tags::id3v2_tag_size(file.read(10));
        if (old == 0) break;
        skip += old;
    }
    file.close();
    skip = std::min(skip, size);
    tags::rewrite_file(path,
                       {tags::FilePiece::literal(tag), tags::FilePiece::range(skip, size - skip)});
}

void _id3(const QString& path, const Track& track, const Release& release,
          const std::optional<QByteArray>& cover) {
    const QString extension = tags::lower_extension(path);
    const _Values v = _values(track, release);
    if (extension == QLatin1String(".mp3")) {
        _id3_mp3(path, v, cover);
    } else if (extension == QLatin1String(".wav")) {
        tags::write_id3_chunk(path, tags::FormKind::Wave, extension,
                              tags::render_id3v2(4, _id3_frames(v), cover));
    } else if (extension == QLatin1String(".aif") || extension == QLatin1String(".aiff")) {
        tags::write_id3_chunk(path, tags::FormKind::Aiff, extension,
                              tags::render_id3v2(4, _id3_frames(v), cover));
    } else {
        throw UnsupportedTagFormat(extension);
    }
}

// ---- Vorbis comments: ".flac", ".ogg", ".opus" ----

std::vector<std::pair<const char*, QString>> _vorbis_comments(const _Values& v) {
    return {
        {"TITLE", v.title},
        {"ARTIST", v.artist},
        {"ALBUM", v.album},
        {"ALBUMARTIST", v.album_artist},
        {"TRACKNUMBER", QString::number(v.track_number)},
        {"DISCNUMBER", QString::number(v.disc_number)},
        {"DATE", v.date},
        {"GENRE", v.genre},
        {"COMPOSER", v.composer},
        {"LYRICIST", v.lyricist},
        {"ISRC", v.isrc},
        {"COPYRIGHT", v.copyright_owner},
        {"LABEL", v.label},
    };
}

// Empties the comment block and sets one value per non-empty mapped text.
void _fill_comments(TagLib::Ogg::XiphComment* comments, const _Values& v) {
    comments->removeAllFields();
    // The library keeps parsed picture comments apart from the fields: clear them as well.
    comments->removeAllPictures();
    for (const auto& [key, value] : _vorbis_comments(v)) {
        if (!value.isEmpty()) comments->addField(key, to_taglib(value), true);
    }
}

TagLib::FLAC::Picture* _picture(const QByteArray& jpeg) {
    auto* picture = new TagLib::FLAC::Picture;
    picture->setType(TagLib::FLAC::Picture::FrontCover);
    picture->setMimeType("image/jpeg");
    picture->setDescription("Cover");
    picture->setData(_bytes(jpeg));
    return picture;
}

void _flac(const QString& path, const Track& track, const Release& release,
           const std::optional<QByteArray>& cover) {
    const _Values v = _values(track, release);
    const tags::TaglibPath name(path);
    TagLib::FLAC::File file(name.name(), false);
    if (!file.isValid()) _not_container(path, QStringLiteral(".flac"));
    // ID3 tags glued to a FLAC file are old tags too; stripping frees them, so it goes first.
    file.strip(TagLib::FLAC::File::ID3v1 | TagLib::FLAC::File::ID3v2);
    _fill_comments(file.xiphComment(true), v);
    file.removePictures();
    if (_has_cover(cover)) {
        // Width, height, depth and colour count stay 0 in a FLAC picture block.
        file.addPicture(_picture(*cover));
    }
    if (!file.save()) _save_failed(path);
}

template <typename OggFile>
void _save_ogg(const QString& path, const QString& extension, const _Values& v,
               TagLib::FLAC::Picture* picture) {
    std::unique_ptr<TagLib::FLAC::Picture> owned(picture);
    const tags::TaglibPath name(path);
    OggFile file(name.name(), false);
    // The class is chosen by extension, so an ".ogg" holding Opus fails here, as it should.
    if (!file.isValid() || !file.tag()) _not_container(path, extension);
    _fill_comments(file.tag(), v);
    if (owned) file.tag()->addPicture(owned.release());
    if (!file.save()) _save_failed(path);
}

void _ogg(const QString& path, const Track& track, const Release& release,
          const std::optional<QByteArray>& cover) {
    const QString extension = tags::lower_extension(path);
    const _Values v = _values(track, release);
    TagLib::FLAC::Picture* picture = nullptr;
    if (_has_cover(cover)) {
        const auto [width, height] = _jpeg_size(*cover);
        picture = _picture(*cover);
        picture->setWidth(width);
        picture->setHeight(height);
        picture->setColorDepth(24);
        picture->setNumColors(0);
    }
    // Rendered by the library as one "METADATA_BLOCK_PICTURE" comment holding the Base64 block.
    if (extension == QLatin1String(".opus")) {
        _save_ogg<TagLib::Ogg::Opus::File>(path, extension, v, picture);
    } else {
        _save_ogg<TagLib::Ogg::Vorbis::File>(path, extension, v, picture);
    }
}

// ---- MP4 atoms: ".m4a", ".mp4" ----

void _mp4(const QString& path, const Track& track, const Release& release,
          const std::optional<QByteArray>& cover) {
    const QString extension = tags::lower_extension(path);
    const _Values v = _values(track, release);
    const tags::TaglibPath name(path);
    TagLib::MP4::File file(name.name(), false);
    if (!file.isValid() || !file.tag()) _not_container(path, extension);
    TagLib::MP4::Tag* tag = file.tag();
    TagLib::StringList keys;
    for (const auto& item : tag->itemMap()) keys.append(item.first);
    for (const TagLib::String& key : keys) tag->removeItem(key);

    const auto text = [tag](const char* key, const QString& value) {
        if (!value.isEmpty()) tag->setItem(key, TagLib::StringList(to_taglib(value)));
    };
    // Freeform atoms are named "----:{mean}:{name}"; the library writes the mean and name atoms.
    const auto freeform = [tag](const char* name, const QString& value) {
        if (value.toUtf8().isEmpty()) return;
        tag->setItem(TagLib::String("----:com.apple.iTunes:") + name,
                     TagLib::StringList(to_taglib(value)));
    };
    text("\251nam", v.title);
    text("\251ART", v.artist);
    text("\251alb", v.album);
    text("aART", v.album_artist);
    tag->setItem("trkn", TagLib::MP4::Item(v.track_number, 0));
    tag->setItem("disk", TagLib::MP4::Item(v.disc_number, 0));
    text("\251day", v.date);
    // As text: "gnre" would hold a numeric ID3v1 genre.
    text("\251gen", v.genre);
    text("\251wrt", v.composer);
    freeform("LYRICIST", v.lyricist);
    freeform("ISRC", v.isrc);
    text("cprt", v.copyright_owner);
    freeform("LABEL", v.label);
    if (_has_cover(cover)) {
        TagLib::MP4::CoverArtList covers;
        covers.append(TagLib::MP4::CoverArt(TagLib::MP4::CoverArt::JPEG, _bytes(*cover)));
        tag->setItem("covr", TagLib::MP4::Item(covers));
    }
    if (!file.save()) _save_failed(path);
}

// A missing or read-only file would otherwise be reported as a damaged one.
void _require_writable_file(const QString& path) {
    const QFileInfo info(path);
    if (!info.isFile()) {
        throw FileSystemError(QStringLiteral("Файл «%1» не найден.").arg(shown_path(path)));
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite)) {
        throw FileSystemError(QStringLiteral("Файл «%1» недоступен для записи: %2.")
                                  .arg(shown_path(path), file.errorString()));
    }
}

}  // namespace

void write_tags(const QString& path, const Track& track, const Release& release,
                const std::optional<QByteArray>& cover) {
    using Writer =
        void (*)(const QString&, const Track&, const Release&, const std::optional<QByteArray>&);
    static const std::vector<std::pair<QLatin1String, Writer>> families{
        {QLatin1String(".mp3"), _id3},   {QLatin1String(".wav"), _id3},
        {QLatin1String(".aif"), _id3},   {QLatin1String(".aiff"), _id3},
        {QLatin1String(".flac"), _flac}, {QLatin1String(".ogg"), _ogg},
        {QLatin1String(".opus"), _ogg},  {QLatin1String(".m4a"), _mp4},
        {QLatin1String(".mp4"), _mp4},
    };
    const QString extension = tags::lower_extension(path);
    for (const auto& [family_extension, writer] : families) {
        if (extension != family_extension) continue;
        _require_writable_file(path);
        writer(path, track, release, cover);
        return;
    }
    throw UnsupportedTagFormat(
        QStringLiteral("Встраивание тегов не поддерживается для %1").arg(extension));
}

}  // namespace vornax
