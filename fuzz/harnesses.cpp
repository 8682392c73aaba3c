#include "fuzz/harnesses.h"

#include <unistd.h>

#include <QBuffer>
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QSet>
#include <QString>
#include <string>

#include "vornax_music/platform/errors.h"
#include "vornax_music/platform/image.h"
#include "vornax_music/platform/jpeg_markers.h"
#include "vornax_music/platform/json_text.h"
#include "vornax_music/services/id3v2_renderer.h"
#include "vornax_music/services/mp4_atoms.h"
#include "vornax_music/services/output_verifier.h"
#include "vornax_music/services/project_io.h"
#include "vornax_music/services/riff_chunks.h"
#include "vornax_music/services/tag_reader.h"
#include "vornax_music/services/tag_writer.h"

namespace krt_fuzz {

namespace {

QByteArray _bytes(const std::uint8_t* data, std::size_t size) {
    return QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
}

// The input as a file named with `extension`, for code that reads files; one per process, in
// memory-backed /dev/shm when there is one.
QString _as_file(const QByteArray& bytes, const char* extension) {
    static const QString folder =
        QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm") : QDir::tempPath();
    // Removed when the process ends.
    static struct Made {
        QSet<QString> paths;
        ~Made() {
            for (const QString& path : paths) QFile::remove(path);
        }
    } made;
    const QString path = QStringLiteral("%1/krt-fuzz-%2%3")
                             .arg(folder)
                             .arg(::getpid())
                             .arg(QString::fromLatin1(extension));
    made.paths.insert(path);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(bytes) != bytes.size()) {
        __builtin_trap();  // the harness itself is broken
    }
    return path;
}

// Runs `work`; our own refusals are expected answers to hostile input, anything else escapes
// and is a finding.
template <typename Work>
void _expecting_refusals(Work&& work) {
    try {
        work();
    } catch (const vornax::KrtError&) {
    }
}

int _riff(const std::uint8_t* data, std::size_t size, vornax::tags::FormKind kind,
          const char* extension) {
    const QString path = _as_file(_bytes(data, size), extension);
    _expecting_refusals([&] {
        const auto layout = vornax::tags::read_form(path, kind, QString::fromLatin1(extension));
        (void)layout;
        vornax::tags::write_id3_chunk(path, kind, QString::fromLatin1(extension),
                                      QByteArray("ID3\x04\0\0\0\0\0\0", 10));
        (void)vornax::tags::read_form(path, kind, QString::fromLatin1(extension));
    });
    return 0;
}

}  // namespace

int riff_wav(const std::uint8_t* data, std::size_t size) {
    return _riff(data, size, vornax::tags::FormKind::Wave, ".wav");
}

int riff_aiff(const std::uint8_t* data, std::size_t size) {
    return _riff(data, size, vornax::tags::FormKind::Aiff, ".aiff");
}

int id3v2(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes = _bytes(data, size);
    (void)vornax::tags::id3v2_tag_size(bytes.leftJustified(10, '\0'));
    // The rest of the input is a frame's text and a cover; the rendered tag must measure its
    // own size.
    if (size < 2) return 0;
    const int version = (data[0] & 1) ? 4 : 3;
    const qsizetype cut = data[1] % (bytes.size() - 1) + 2;
    const QString text = QString::fromUtf8(bytes.mid(2, cut - 2));
    _expecting_refusals([&] {
        const QByteArray tag = vornax::tags::render_id3v2(
            version, {{"TIT2", text}, {"TPE1", text.left(3)}}, bytes.mid(cut));
        if (vornax::tags::id3v2_tag_size(tag.left(10)) != tag.size()) __builtin_trap();
    });
    return 0;
}

int tag_reader(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    static const char* const extensions[] = {".mp3",  ".flac", ".m4a", ".ogg",
                                             ".opus", ".wav",  ".aiff"};
    const QString path = _as_file(_bytes(data + 1, size - 1), extensions[data[0] % 7]);
    _expecting_refusals([&] { (void)vornax::read_tags(path); });
    (void)vornax::read_pictures(path);
    return 0;
}

int mp3_stream(const std::uint8_t* data, std::size_t size) {
    const QString path = _as_file(_bytes(data, size), ".mp3");
    _expecting_refusals([&] { (void)vornax::detail::mp3_stream_mode(path); });
    return 0;
}

int image_facts(const std::uint8_t* data, std::size_t size) {
    const QString path = _as_file(_bytes(data, size), ".img");
    _expecting_refusals([&] { (void)vornax::read_image_facts(path); });
    _expecting_refusals([&] { (void)vornax::read_image_details(_bytes(data, size)); });
    return 0;
}

int jpeg_markers(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes = _bytes(data, size);
    vornax::JpegMarkers markers(bytes);
    qsizetype last = 0;
    while (const auto segment = markers.next()) {
        // Segments move forward and start inside the data.
        if (segment->offset <= last || segment->offset > bytes.size()) __builtin_trap();
        last = segment->offset;
    }
    if (const auto frame = vornax::jpeg_frame_size(bytes)) {
        if (frame->width <= 0 || frame->height <= 0) __builtin_trap();
    }
    // The end is looked for the same way in JPEG and PNG data (the latter's chunks).
    (void)vornax::image_cut_short(bytes);
    return 0;
}

int mp4_atoms(const std::uint8_t* data, std::size_t size) {
    QByteArray bytes = _bytes(data, size);
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    (void)vornax::tags::mp4_structure_problem(buffer);
    return 0;
}

int mp4_tagging(const std::uint8_t* data, std::size_t size) {
    const QString path = _as_file(_bytes(data, size), ".m4a");
    vornax::Release release;
    release.title = QStringLiteral("Альбом");
    vornax::Track track(path, 1);
    track.title = QStringLiteral("Песня");
    _expecting_refusals(
        [&] { vornax::write_tags(path, track, release, QByteArray("\xff\xd8jpeg")); });
    // Tagging adds the tags and little else, whatever the file claims.
    if (QFile(path).size() > static_cast<qint64>(size) + (2 << 20)) __builtin_trap();
    return 0;
}

int json_text(const std::uint8_t* data, std::size_t size) {
    _expecting_refusals([&] {
        const vornax::Json value =
            vornax::parse_json_strict(_bytes(data, size), QStringLiteral("Файл"));
        // What is written back reads again.
        (void)vornax::parse_json_strict(vornax::json_text(value).toUtf8(), QStringLiteral("Файл"));
    });
    return 0;
}

int project(const std::uint8_t* data, std::size_t size) {
    const QString path = _as_file(_bytes(data, size), ".krt.json");
    _expecting_refusals([&] {
        const vornax::Project loaded = vornax::load_project(path);
        // A loaded project saves and loads to the same project.
        vornax::save_project(loaded, path);
        if (!(vornax::load_project(path) == loaded)) __builtin_trap();
    });
    return 0;
}

const std::vector<Harness>& harnesses() {
    static const std::vector<Harness> all{
        {"riff_wav", riff_wav},         {"riff_aiff", riff_aiff},   {"id3v2", id3v2},
        {"tag_reader", tag_reader},     {"mp3_stream", mp3_stream}, {"image_facts", image_facts},
        {"jpeg_markers", jpeg_markers}, {"mp4_atoms", mp4_atoms},   {"mp4_tagging", mp4_tagging},
        {"json_text", json_text},       {"project", project},
    };
    return all;
}

}  // namespace krt_fuzz
