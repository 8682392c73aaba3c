#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

#include "vornax_music/domain/models.h"

namespace vornax {

// Embeds the release and track metadata and the cover into one delivered audio file, rebuilding
// its tags from scratch: whatever tags and pictures the file carried before are removed and only
// the mapped values are written (empty values are left out).
//
// The container family follows the path's lower-cased extension:
//   ".mp3"                   ID3v2.3, UTF-16 texts with a byte-order mark, date in "TDRC";
//                            an ID3v1 tag already present is rewritten, none is added
//   ".wav"                   ID3v2.4 (UTF-8) in one RIFF chunk "id3 "
//   ".aif", ".aiff"          ID3v2.4 (UTF-8) in the chunk "ID3 "
//   ".flac"                  Vorbis comments and one picture block
//   ".ogg" (Vorbis), ".opus" Vorbis comments, the cover as "METADATA_BLOCK_PICTURE"
//   ".m4a", ".mp4"           item-list atoms
// `cover` is the complete JPEG file; none or empty bytes embed no picture.
//
// Throws UnsupportedTagFormat("Встраивание тегов не поддерживается для {extension}") for any
// other extension; LibraryError when the file is not the container its extension names (or is
// damaged) or the tag library cannot save it; InvalidInputError when an Ogg write gets cover
// bytes that are not a readable JPEG; FileSystemError when the file cannot be opened or written.
// A failed call may leave the file half rewritten: callers tag a partial copy.
void write_tags(const QString& path, const Track& track, const Release& release,
                const std::optional<QByteArray>& cover);

}  // namespace vornax
