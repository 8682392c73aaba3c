#pragma once

// What the three tag adapters (tags_id3, tags_vorbis, tags_mp4) share: the values a track's tags
// carry, the values read back from a file, the embedded pictures as found, and which adapter
// serves which extension. Each adapter holds its family's mapping (field -> frame, comment name
// or atom) once, for the tag writer, the tag reader and the output verifier alike.

#include <taglib/tbytevector.h>

#include <QByteArray>
#include <QString>
#include <optional>

#include "vornax_music/domain/models.h"

namespace vornax::tags {

// The values of one track as every container writes them; an empty text is never written.
struct TagValues {
    QString title;
    QString artist;
    QString album;
    QString album_artist;
    QString track_number;  // the number as text; MP4 stores it as a pair (n, 0)
    QString disc_number;
    QString date;  // "yyyy-MM-dd" from the release date, else the copyright year, else empty
    QString genre;
    QString composer;
    QString lyricist;
    QString isrc;
    QString copyright_owner;
    QString label;
};

TagValues tag_values(const Track& track, const Release& release);

// The fields read back from a file, as stored (nothing parsed); a missing one is empty.
struct StoredTags {
    QString title;
    QString artist;
    QString album;
    QString track_number;  // "5" or "5/12" as stored; an MP4 pair (5, 12) reads "5"
    QString date;
    QString genre;
};

// One embedded picture as the file holds it.
struct StoredPicture {
    std::optional<int> type;  // absent where the container has none (MP4)
    QString mime;
    QByteArray data;
};

enum class TagFamily {
    none,
    id3,     // ".mp3", ".wav", ".aif", ".aiff"
    vorbis,  // ".flac", ".ogg", ".opus"
    mp4,     // ".m4a", ".mp4"
};

// The family of a lower-cased extension with its dot (see lower_extension in platform/formats.h).
TagFamily tag_family(const QString& extension);

inline TagLib::ByteVector to_byte_vector(const QByteArray& data) {
    return TagLib::ByteVector(data.constData(), static_cast<unsigned int>(data.size()));
}
inline QByteArray from_byte_vector(const TagLib::ByteVector& data) {
    return QByteArray(data.data(), static_cast<qsizetype>(data.size()));
}

inline bool has_cover(const std::optional<QByteArray>& cover) { return cover && !cover->isEmpty(); }

// LibraryError: the tag library could not save the tags into `path`.
[[noreturn]] void throw_save_failed(const QString& path);
// LibraryError: the file is not the container `extension` names, found while writing tags.
[[noreturn]] void throw_not_container_for_writing(const QString& path, const QString& extension);

}  // namespace vornax::tags
