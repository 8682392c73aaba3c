#pragma once

// Builds the bytes of a complete ID3v2 tag (header and frames, no padding, no unsynchronisation,
// no extended header). Written by hand rather than by the tag library because the library's
// ID3v2.3 output turns a "TDRC" frame into "TYER"/"TDAT", and the date must stay in "TDRC".

#include <QByteArray>
#include <QString>
#include <optional>
#include <utility>
#include <vector>

namespace vornax::tags {

// A text frame: a four-character frame identifier ("TIT2") and its one text.
using Id3TextFrame = std::pair<QByteArray, QString>;

// Version 3: frame sizes as plain 32-bit numbers, texts UTF-16 with a byte-order mark
// (encoding 1). Version 4: frame sizes sync-safe, texts UTF-8 (encoding 3).
// `cover` non-empty adds one "APIC" frame: MIME "image/jpeg", picture type 3 (front cover),
// description "Cover", the bytes unchanged. Throws InvalidInputError when the tag would exceed
// the format's size limit (256 MiB).
QByteArray render_id3v2(int version, const std::vector<Id3TextFrame>& frames,
                        const std::optional<QByteArray>& cover);

// Size in bytes of the ID3v2 tag at the start of `head` (header, frames, padding and footer);
// 0 when `head` does not start with a valid ID3v2 header. `head` needs 10 bytes.
qint64 id3v2_tag_size(const QByteArray& head);

}  // namespace vornax::tags
