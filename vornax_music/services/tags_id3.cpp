#include "vornax_music/services/tags_id3.h"

#include <taglib/aifffile.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/flacfile.h>
#include <taglib/id3v1tag.h>
#include <taglib/mpegfile.h>
#include <taglib/textidentificationframe.h>
#include <taglib/wavfile.h>

#include <QFile>
#include <algorithm>

#include "vornax_music/platform/errors.h"
#include "vornax_music/services/id3v2_renderer.h"
#include "vornax_music/services/riff_chunks.h"
#include "vornax_music/services/tag_support.h"

namespace vornax::tags {

namespace {

// Each field's text frame, in the order the frames are written.
struct _Frame {
    const char* id;
    QString TagValues::*value;
    const char* prefix = "";  // put before a non-empty value
};
const _Frame FRAMES[] = {
    {"TIT2", &TagValues::title},        {"TPE1", &TagValues::artist},
    {"TALB", &TagValues::album},        {"TPE2", &TagValues::album_artist},
    {"TRCK", &TagValues::track_number}, {"TPOS", &TagValues::disc_number},
    {"TDRC", &TagValues::date},         {"TCON", &TagValues::genre},
    {"TCOM", &TagValues::composer},     {"TEXT", &TagValues::lyricist},
    {"TSRC", &TagValues::isrc},         {"TCOP", &TagValues::copyright_owner, "© "},
    {"TPUB", &TagValues::label},
};
const char* const PICTURE_FRAME = "APIC";

const char* _frame_id(QString TagValues::*value) {
    return std::find_if(std::begin(FRAMES), std::end(FRAMES),
                        [value](const _Frame& frame) { return frame.value == value; })
        ->id;
}

std::vector<Id3TextFrame> _text_frames(const TagValues& v) {
    std::vector<Id3TextFrame> frames;
    for (const _Frame& frame : FRAMES) {
        const QString& value = v.*frame.value;
        if (!value.isEmpty()) frames.push_back({frame.id, QString::fromUtf8(frame.prefix) + value});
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

// The fields ID3v1 has room for; the comment is emptied.
void _fill_id3v1(TagLib::ID3v1::Tag* tag, const TagValues& v) {
    tag->setTitle(_latin1(v.title));
    tag->setArtist(_latin1(v.artist));
    tag->setAlbum(_latin1(v.album));
    tag->setComment(TagLib::String());
    tag->setGenre(_latin1(v.genre));
    tag->setYear(v.date.left(4).toUInt());
    const int track = v.track_number.toInt();
    tag->setTrack(track > 0 ? unsigned(track) : 0);
}

// Whether the ID3v2 tag the library found is the one at the very start, of the size it reads
// there: then the rewrite that puts the new tag in front drops it just as the library's strip
// would, without moving the whole file up in place first. A footer flag, which the library counts
// in every version, leaves the work to the library.
bool _only_leading_id3v2(TagLib::MPEG::File& file) {
    file.seek(0);
    const TagLib::ByteVector head = file.readBlock(10);
    const QByteArray bytes(head.data(), static_cast<qsizetype>(head.size()));
    return bytes.size() == 10 && (quint8(bytes.at(5)) & 0x10) == 0 && id3v2_tag_size(bytes) > 0 &&
           id3v2_tag_size(bytes) < file.length();
}

// Removes the old tags through the tag library: an ID3v1 tag is kept and rewritten, the rest go.
void _strip_old_mp3_tags(const QString& path, const QString& extension, const TagValues& v) {
    const TaglibPath name(path);
    TagLib::MPEG::File file(name.name(), false);
    // The library takes any bytes as an MPEG file; only a found audio frame proves one.
    if (!file.isValid() || file.firstFrameOffset() < 0) {
        throw_not_container_for_writing(path, extension);
    }
    if (file.readOnly()) throw_save_failed(path);
    bool saved = true;
    if (file.hasID3v1Tag()) {
        // Saving only ID3v1 with StripOthers removes the old ID3v2 and APE tags as well.
        _fill_id3v1(file.ID3v1Tag(), v);
        saved = file.save(TagLib::MPEG::File::ID3v1, TagLib::File::StripOthers, TagLib::ID3v2::v4,
                          TagLib::File::DoNotDuplicate);
    } else if (file.hasAPETag() || (file.hasID3v2Tag() && !_only_leading_id3v2(file))) {
        saved = file.strip(TagLib::MPEG::File::AllTags);
    }
    if (!saved) throw_save_failed(path);
}

void _write_mp3(const QString& path, const TagValues& v, const std::optional<QByteArray>& cover) {
    const QString extension = QStringLiteral(".mp3");
    const QByteArray tag = render_id3v2(3, _text_frames(v), cover);
    _strip_old_mp3_tags(path, extension, v);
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
        const qint64 old = id3v2_tag_size(file.read(10));
        if (old == 0) break;
        skip += old;
    }
    file.close();
    skip = std::min(skip, size);
    rewrite_file(path, {FilePiece::literal(tag), FilePiece::range(skip, size - skip)});
}

QString _frame_text(const TagLib::ID3v2::Tag& tag, const char* id) {
    const TagLib::ID3v2::FrameListMap& frames = tag.frameListMap();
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

}  // namespace

void write_id3(const QString& path, const QString& extension, const TagValues& values,
               const std::optional<QByteArray>& cover) {
    if (extension == QLatin1String(".mp3")) {
        _write_mp3(path, values, cover);
    } else if (extension == QLatin1String(".wav")) {
        write_id3_chunk(path, FormKind::Wave, extension,
                        render_id3v2(4, _text_frames(values), cover));
    } else if (extension == QLatin1String(".aif") || extension == QLatin1String(".aiff")) {
        write_id3_chunk(path, FormKind::Aiff, extension,
                        render_id3v2(4, _text_frames(values), cover));
    } else {
        throw UnsupportedTagFormat(extension);
    }
}

TagLib::ID3v2::Tag* id3v2_tag(TagLib::File* file) {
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

StoredTags read_id3(const TagLib::ID3v2::Tag& tag) {
    const auto text = [&tag](QString TagValues::*value) {
        return _frame_text(tag, _frame_id(value));
    };
    return {text(&TagValues::title),        text(&TagValues::artist), text(&TagValues::album),
            text(&TagValues::track_number), text(&TagValues::date),   text(&TagValues::genre)};
}

bool has_id3_picture(const TagLib::ID3v2::Tag& tag) {
    const TagLib::ID3v2::FrameListMap& frames = tag.frameListMap();
    const auto pictures = frames.find(PICTURE_FRAME);
    return pictures != frames.end() && !pictures->second.isEmpty();
}

std::vector<StoredPicture> id3_pictures(const TagLib::ID3v2::Tag& tag) {
    std::vector<StoredPicture> out;
    for (const TagLib::ID3v2::Frame* frame : tag.frameList(PICTURE_FRAME)) {
        if (auto* apic = dynamic_cast<const TagLib::ID3v2::AttachedPictureFrame*>(frame)) {
            out.push_back({static_cast<int>(apic->type()), from_taglib(apic->mimeType()),
                           from_byte_vector(apic->picture())});
        }
    }
    return out;
}

}  // namespace vornax::tags
