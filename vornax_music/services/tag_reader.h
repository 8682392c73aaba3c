#pragma once

#include <QString>
#include <utility>
#include <vector>

#include "vornax_music/platform/json_text.h"
#include "vornax_music/services/tag_mapping.h"

namespace TagLib {
class File;
}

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

// The embedded pictures of the file at `path`, as stored, in file order: the same families as
// read_tags (ID3v2 "APIC" frames the library could parse, FLAC picture blocks or the pictures of
// Ogg comments, the MP4 "covr" atom). Only the tags are read, never the audio. A file that does
// not open, or that the tag library does not recognise, gives none.
std::vector<tags::StoredPicture> read_pictures(const QString& path);

namespace tags {

// The embedded pictures of a file the tag library has opened, from the adapter of the family its
// lower-cased `extension` names (a file of no family is read as ID3v2, as read_tags does).
std::vector<StoredPicture> stored_pictures(TagLib::File* file, const QString& extension);

}  // namespace tags

}  // namespace vornax
