#pragma once

#include <QString>
#include <utility>

#include "vornax_music/platform/json_text.h"

namespace vornax {

// The common tags of an audio file, as stored (nothing parsed): a value missing from the file is
// the empty text and has_cover is then false. to_dict() gives the map with the keys in this
// order: "title", "artist", "album", "track_number", "date", "genre", "has_cover".
struct ReadTags {
    QString title;
    QString artist;
    QString album;
    QString track_number;  // "5" or "5/12" as stored; an MP4 pair (5, 12) reads "5"
    QString date;          // a full ISO date or a year alone, as stored
    QString genre;
    bool has_cover = false;

    bool operator==(const ReadTags&) const = default;
    Json to_dict() const;
};

// Reads the frames, comments and atoms the tag writer writes, chosen by the path's lower-cased
// extension (".flac", ".ogg", ".opus": Vorbis comments, keys matched ignoring case; ".m4a",
// ".mp4": MP4 atoms; any other: ID3v2 frames). A file the tag library does not recognise, or one
// without tags, gives empty values. Never writes.
// Throws LibraryError when the file cannot be opened for reading, or when it is recognised (by
// extension or content) but the tag library finds it damaged or not of that format.
ReadTags read_tags(const QString& path);

// Reads the file and answers true when its title, artist and album equal the given texts exactly
// (nothing is trimmed) and, when `require_cover` is true, it carries a cover. The second member is
// what was read. Throws as read_tags.
std::pair<bool, ReadTags> verify_tags(const QString& path, const QString& title,
                                      const QString& artist, const QString& album,
                                      bool require_cover);

}  // namespace vornax
