#pragma once

// The chunk lists of WAV (RIFF, little-endian sizes) and AIFF (IFF "FORM", big-endian sizes)
// files, read and rewritten by hand: the tag library's WAV writer names its tag chunk "ID3 ",
// and it takes nearly any file as a valid WAV, so neither the writing nor the checking can be
// left to it.

#include <QByteArray>
#include <QIODevice>
#include <QString>
#include <vector>

namespace vornax::tags {

enum class FormKind { Wave, Aiff };

struct FormChunk {
    QByteArray id;      // four characters
    QByteArray type;    // first four payload bytes of a "LIST" chunk ("INFO"), else empty
    qint64 offset = 0;  // of the chunk header
    qint64 size = 0;    // payload size without the pad byte
};

// The chunks of the WAV or AIFF form in `device` (a file or a buffer, its header already known to
// be one) from the first chunk at offset 12 on, as their headers declare them, up to `end`: the
// walk stops after a chunk that runs past `end` (it is listed, with its declared size) and at a
// header that cannot be read. A "LIST" chunk gets its type. The one walker of the chunk lists:
// the tag writer, the audio check and the A/B player all read them through it.
std::vector<FormChunk> walk_form_chunks(QIODevice& device, FormKind kind, qint64 end);

// Whether a chunk runs past `end`.
inline bool runs_past(const FormChunk& chunk, qint64 end) {
    return chunk.offset + 8 + chunk.size > end;
}

struct FormLayout {
    std::vector<FormChunk> chunks;
    qint64 file_size = 0;
};

// Reads the chunk list. Throws LibraryError (the file is not the container `extension` names, or
// it is damaged: wrong header, a chunk running past the end, a missing format or audio chunk) or
// FileSystemError when the file cannot be read.
FormLayout read_form(const QString& path, FormKind kind, const QString& extension);

// Rewrites the file with every old tag chunk removed and one ID3v2 chunk holding `id3_tag`
// appended at the end: "id3 " in a WAV file, "ID3 " in an AIFF file. Old tag chunks are "ID3 "
// and "id3 ", plus the text chunks "LIST"/"INFO" (WAV) and "NAME", "AUTH", "(c) ", "ANNO"
// (AIFF). Every other chunk keeps its bytes and order; pad bytes and the form size are set right.
void write_id3_chunk(const QString& path, FormKind kind, const QString& extension,
                     const QByteArray& id3_tag);

}  // namespace vornax::tags
