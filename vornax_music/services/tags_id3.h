#pragma once

// The ID3v2 adapter, for MP3, WAV and AIFF files: each field's text frame, held once for writing
// and reading back, and the attached pictures.

#include <taglib/id3v2tag.h>
#include <taglib/tfile.h>

#include <QByteArray>
#include <QString>
#include <optional>
#include <vector>

#include "vornax_music/services/tag_mapping.h"

namespace vornax::tags {

// Rebuilds the tags of the MP3, WAV or AIFF file at `path` (its lower-cased `extension` says
// which): an ID3v2.3 tag in front of an MP3's audio (an ID3v1 tag already there is rewritten,
// none is added), one ID3v2.4 chunk in a WAV or AIFF file. Throws as write_tags.
void write_id3(const QString& path, const QString& extension, const TagValues& values,
               const std::optional<QByteArray>& cover);

// The ID3v2 tag of an MPEG, WAV or AIFF file, or one glued to a FLAC file; nullptr when the file
// carries none.
TagLib::ID3v2::Tag* id3v2_tag(TagLib::File* file);

StoredTags read_id3(const TagLib::ID3v2::Tag& tag);

// Any "APIC" frame, whether or not the library could parse it.
bool has_id3_picture(const TagLib::ID3v2::Tag& tag);
// The parsed "APIC" frames in file order.
std::vector<StoredPicture> id3_pictures(const TagLib::ID3v2::Tag& tag);

}  // namespace vornax::tags
