#pragma once

// The Vorbis comment adapter, for FLAC, Ogg Vorbis and Ogg Opus files: each field's comment name,
// held once for writing and reading back, and the picture blocks.

#include <taglib/tfile.h>
#include <taglib/xiphcomment.h>

#include <QByteArray>
#include <QString>
#include <optional>
#include <vector>

#include "vornax_music/services/tag_mapping.h"

namespace vornax::tags {

// Rebuilds the tags of the FLAC, Ogg Vorbis or Ogg Opus file at `path` (its lower-cased
// `extension` says which): the comments, and the cover as a FLAC picture block or, in Ogg, as a
// "METADATA_BLOCK_PICTURE" comment. Throws as write_tags.
void write_vorbis(const QString& path, const QString& extension, const TagValues& values,
                  const std::optional<QByteArray>& cover);

// The comment block of a FLAC or Ogg file; nullptr when the file carries none.
TagLib::Ogg::XiphComment* vorbis_comments(TagLib::File* file);

// Keys are matched ignoring case. `comments` may be nullptr: every value is then empty.
StoredTags read_vorbis(const TagLib::Ogg::XiphComment* comments);

// A FLAC file's picture blocks, or the pictures of an Ogg file's comments (the library decodes
// each "METADATA_BLOCK_PICTURE" value and drops the ones that do not decode), in file order.
std::vector<StoredPicture> vorbis_pictures(TagLib::File* file);

}  // namespace vornax::tags
