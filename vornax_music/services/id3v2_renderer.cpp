/*
 * Turns a list of text frames and an optional cover into the bytes of a whole ID3v2.3 or ID3v2.4
 * tag, and reads the total size of a tag back from its ten-byte header. render_id3v2 builds each
 * frame body as an encoding byte followed by the text. _append_frame puts the identifier, the size
 * and two zero flag bytes in front of that body. The tag header goes on last, once the size of all
 * frames is known. The one version number picks both the text encoding in _encoded and the size
 * encoding in _append_frame, so the two always agree.
 */
#include "vornax_music/services/id3v2_renderer.h"

#include "vornax_music/platform/errors.h"

namespace vornax::tags {

namespace {

// A sync-safe number keeps seven bits in each of its four bytes, so 28 bits is the most it can
// hold: 2^28 − 1 = 268435455.
constexpr qint64 MAX_SYNCSAFE = (qint64(1) << 28) - 1;

void _append_be32(QByteArray& out, quint32 value) {
    out.append(char((value >> 24) & 0xFF));
    out.append(char((value >> 16) & 0xFF));
    out.append(char((value >> 8) & 0xFF));
    out.append(char(value & 0xFF));
}

// The top bit of every byte stays clear. For example, 300 is written as 00 00 02 2C, because 300
// >> 7 = 2 and 300 & 0x7F = 0x2C.
void _append_syncsafe(QByteArray& out, quint32 value) {
    out.append(char((value >> 21) & 0x7F));
    out.append(char((value >> 14) & 0x7F));
    out.append(char((value >> 7) & 0x7F));
    out.append(char(value & 0x7F));
}

// Called for every frame in both versions, and for the whole body, even though version 3 frame
// sizes are plain 32-bit numbers, so the one 28-bit limit holds everywhere.
void _check_size(qint64 size) {
    if (size > MAX_SYNCSAFE) {
        throw InvalidInputError(QStringLiteral("Теги не помещаются в тег ID3v2: больше 256 МиБ."));
    }
}

// Encoding byte plus the text; a terminator only where the frame needs one after the text.
QByteArray _encoded(int version, const QString& text, bool terminated) {
    QByteArray out;
    // Any version other than 3 takes the UTF-8 branch.
    if (version == 3) {
        // Little-endian with the byte-order mark FF FE, whatever the host byte order.
        out.append('\xFF').append('\xFE');
        for (const QChar c : text) {
            // QString iterates UTF-16 units, so a character outside the Basic Multilingual Plane
            // is written as its two surrogates, each low byte first.
            const char16_t unit = c.unicode();
            out.append(char(unit & 0xFF)).append(char(unit >> 8));
        }
        if (terminated) out.append('\0').append('\0');
    } else {
        out.append(text.toUtf8());
        if (terminated) out.append('\0');
    }
    return out;
}

// 1 means UTF-16 with a byte-order mark and 3 means UTF-8, matching what _encoded writes for the
// same version.
char _encoding_byte(int version) { return version == 3 ? '\x01' : '\x03'; }

void _append_frame(QByteArray& tag, int version, const QByteArray& id, const QByteArray& body) {
    _check_size(body.size());
    tag.append(id);
    if (version == 3) {
        _append_be32(tag, quint32(body.size()));
    } else {
        _append_syncsafe(tag, quint32(body.size()));
    }
    tag.append('\0').append('\0');  // no frame flags
    tag.append(body);
}

}  // namespace

QByteArray render_id3v2(int version, const std::vector<Id3TextFrame>& frames,
                        const std::optional<QByteArray>& cover) {
    QByteArray body;
    // Text frames carry no terminator, so the frame ends with the last byte of the text.
    for (const auto& [id, text] : frames) {
        QByteArray frame(1, _encoding_byte(version));
        frame.append(_encoded(version, text, false));
        _append_frame(body, version, id, frame);
    }
    if (cover && !cover->isEmpty()) {
        QByteArray frame(1, _encoding_byte(version));
        // The MIME type is always plain bytes ended by a single zero, whatever the version.
        frame.append("image/jpeg");
        frame.append('\0');
        frame.append('\x03');  // front cover
        // The description needs its terminator because the picture bytes follow it directly; in
        // version 3 that terminator is two zero bytes.
        frame.append(_encoded(version, QStringLiteral("Cover"), true));
        frame.append(*cover);
        _append_frame(body, version, QByteArrayLiteral("APIC"), frame);
    }
    _check_size(body.size());
    QByteArray tag("ID3");
    tag.append(char(version)).append('\0');  // version, revision 0
    tag.append('\0');                        // no flags
    // The header's size counts the frames only, not its own ten bytes. No padding is added.
    _append_syncsafe(tag, quint32(body.size()));
    tag.append(body);
    return tag;
}

qint64 id3v2_tag_size(const QByteArray& head) {
    if (head.size() < 10 || !head.startsWith("ID3")) return 0;
    const auto byte = [&head](int i) { return quint8(head.at(i)); };
    // A version or revision byte of 0xFF is not a valid header.
    if (byte(3) == 0xFF || byte(4) == 0xFF) return 0;
    qint64 size = 0;
    for (int i = 6; i < 10; ++i) {
        // A size byte with its top bit set is not sync-safe, so the header is rejected as a whole.
        if (byte(i) & 0x80) return 0;
        size = (size << 7) | byte(i);
    }
    // Only version 4 and later have the footer flag 0x10. For example, size bytes 00 00 02 2C give
    // 300, so the result is 310, or 320 with a footer.
    const bool footer = byte(3) >= 4 && (byte(5) & 0x10);
    return 10 + size + (footer ? 10 : 0);
}

}  // namespace vornax::tags
