#pragma once

// The MP4 adapter, for ".m4a" and ".mp4" files: each field's item-list atom, held once for
// writing and reading back, and the cover atom.

#include <taglib/mp4tag.h>
#include <taglib/tfile.h>

#include <QByteArray>
#include <QString>
#include <optional>
#include <vector>

#include "vornax_music/services/tag_mapping.h"

namespace vornax::tags {

// Rebuilds the item list of the MP4 file at `path` (`extension` names it in messages). Throws as
// write_tags.
void write_mp4(const QString& path, const QString& extension, const TagValues& values,
               const std::optional<QByteArray>& cover);

// The item list of an MP4 file; nullptr when the file stores none.
TagLib::MP4::Tag* mp4_tag(TagLib::File* file);

StoredTags read_mp4(const TagLib::MP4::Tag& tag);

// The pictures of the "covr" atom, in file order; MP4 stores no picture type.
std::vector<StoredPicture> mp4_pictures(const TagLib::MP4::Tag& tag);

}  // namespace vornax::tags
