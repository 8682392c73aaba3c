#include "vornax_music/services/riff_chunks.h"

#include <QFile>

#include "vornax_music/platform/errors.h"
#include "vornax_music/services/tag_support.h"

namespace vornax::tags {

namespace {

constexpr qint64 MAX_CHUNK = 0xFFFFFFFFLL;

bool _little_endian(FormKind kind) { return kind == FormKind::Wave; }

quint32 _number(const QByteArray& bytes, int at, bool little) {
    quint32 value = 0;
    for (int i = 0; i < 4; ++i) {
        const quint32 b = quint8(bytes.at(at + (little ? 3 - i : i)));
        value = (value << 8) | b;
    }
    return value;
}

QByteArray _size_bytes(quint32 value, bool little) {
    QByteArray out(4, '\0');
    for (int i = 0; i < 4; ++i) {
        out[little ? i : 3 - i] = char((value >> (8 * i)) & 0xFF);
    }
    return out;
}

bool _printable_id(const QByteArray& id) {
    for (const char c : id) {
        if (c < 0x20 || c > 0x7E) return false;
    }
    return true;
}

bool _is_old_tag(FormKind kind, const FormChunk& chunk) {
    if (chunk.id == "ID3 " || chunk.id == "id3 ") return true;
    if (kind == FormKind::Wave) return chunk.id == "LIST" && chunk.type == "INFO";
    return chunk.id == "NAME" || chunk.id == "AUTH" || chunk.id == "(c) " || chunk.id == "ANNO";
}

QFile& _open(QFile& file, const QString& path) {
    if (!file.open(QIODevice::ReadOnly)) {
        throw FileSystemError(QStringLiteral("Не удалось открыть файл «%1»: %2.")
                                  .arg(shown_path(path), file.errorString()));
    }
    return file;
}

}  // namespace

std::vector<FormChunk> walk_form_chunks(QIODevice& device, FormKind kind, qint64 end) {
    const bool little = _little_endian(kind);
    std::vector<FormChunk> chunks;
    qint64 offset = 12;
    while (offset + 8 <= end) {
        if (!device.seek(offset)) break;
        const QByteArray chunk_header = device.read(12);
        if (chunk_header.size() < 8) break;
        FormChunk chunk;
        chunk.id = chunk_header.left(4);
        chunk.offset = offset;
        chunk.size = _number(chunk_header, 4, little);
        if (chunk.id == "LIST" && chunk.size >= 4) chunk.type = chunk_header.mid(8, 4);
        chunks.push_back(chunk);
        if (runs_past(chunk, end)) break;
        offset += 8 + chunk.size + (chunk.size % 2);
    }
    return chunks;
}

FormLayout read_form(const QString& path, FormKind kind, const QString& extension) {
    const auto damaged = [&]() {
        throw_not_container(path, extension, QStringLiteral("прочитать файл"));
    };
    QFile file(path);
    _open(file, path);
    FormLayout layout;
    layout.file_size = file.size();
    const bool little = _little_endian(kind);
    const QByteArray header = file.read(12);
    if (header.size() < 12) damaged();
    if (kind == FormKind::Wave) {
        if (!header.startsWith("RIFF") || header.mid(8, 4) != "WAVE") damaged();
    } else {
        const QByteArray type = header.mid(8, 4);
        if (!header.startsWith("FORM") || (type != "AIFF" && type != "AIFC")) damaged();
    }
    const qint64 declared = _number(header, 4, little);
    if (declared < 4) damaged();
    // Bytes after the declared end of the form belong to no chunk and are not kept.
    const qint64 form_end = std::min(layout.file_size, 8 + declared);
    qint64 next = 12;
    for (const FormChunk& chunk : walk_form_chunks(file, kind, form_end)) {
        if (!_printable_id(chunk.id)) damaged();
        if (runs_past(chunk, layout.file_size)) damaged();
        layout.chunks.push_back(chunk);
        next = chunk.offset + 8 + chunk.size + (chunk.size % 2);
    }
    // A walk that ended before the form did met a header it could not read.
    if (next + 8 <= form_end) damaged();
    const auto has = [&layout](const char* id) {
        for (const FormChunk& chunk : layout.chunks) {
            if (chunk.id == id) return true;
        }
        return false;
    };
    if (kind == FormKind::Wave ? !(has("fmt ") && has("data")) : !(has("COMM") && has("SSND"))) {
        damaged();
    }
    return layout;
}

void write_id3_chunk(const QString& path, FormKind kind, const QString& extension,
                     const QByteArray& id3_tag) {
    const FormLayout layout = read_form(path, kind, extension);
    const bool little = _little_endian(kind);
    QFile file(path);
    _open(file, path);
    const QByteArray form_header = file.read(12);
    file.close();

    std::vector<FilePiece> pieces;
    pieces.push_back(FilePiece::literal(form_header));
    qint64 form_size = 4;
    for (const FormChunk& chunk : layout.chunks) {
        if (_is_old_tag(kind, chunk)) continue;
        pieces.push_back(FilePiece::range(chunk.offset, 8 + chunk.size));
        // The pad byte is written fresh: the old file may end without it.
        if (chunk.size % 2) pieces.push_back(FilePiece::literal(QByteArray(1, '\0')));
        form_size += 8 + chunk.size + (chunk.size % 2);
    }
    QByteArray tag_chunk(kind == FormKind::Wave ? "id3 " : "ID3 ");
    tag_chunk.append(_size_bytes(quint32(id3_tag.size()), little));
    tag_chunk.append(id3_tag);
    if (id3_tag.size() % 2) tag_chunk.append('\0');
    form_size += tag_chunk.size();
    if (form_size > MAX_CHUNK) {
        throw LibraryError(QStringLiteral("Не удалось записать теги: файл «%1» больше 4 ГиБ.")
                               .arg(shown_path(path)));
    }
    pieces.push_back(FilePiece::literal(tag_chunk));
    pieces.front().bytes.replace(4, 4, _size_bytes(quint32(form_size), little));
    rewrite_file(path, pieces);
}

}  // namespace vornax::tags
