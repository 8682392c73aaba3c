#include "vornax_music/services/tag_support.h"

// The properties headers rely on the declarations fileref.h (through the header above) brings in.
#include <taglib/aiffproperties.h>
#include <taglib/apeproperties.h>
#include <taglib/asfproperties.h>
#include <taglib/flacproperties.h>
#include <taglib/mp4properties.h>
#include <taglib/trueaudioproperties.h>
#include <taglib/wavpackproperties.h>
#include <taglib/wavproperties.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "vornax_music/platform/errors.h"
#include "vornax_music/platform/files.h"

namespace vornax::tags {

TaglibPath::TaglibPath(const QString& path) : path_(path), encoded_(QFile::encodeName(path)) {}

ReadOnlyFile::ReadOnlyFile(const QString& path, bool read_properties,
                           TagLib::AudioProperties::ReadStyle style)
    : name_(path),
      stream_(std::make_unique<TagLib::FileStream>(name_.name(), true)),
      ref_(std::make_unique<TagLib::FileRef>(stream_.get(), read_properties, style)) {}

std::optional<int> bits_per_sample(const TagLib::AudioProperties* properties) {
    if (auto p = dynamic_cast<const TagLib::RIFF::WAV::Properties*>(properties))
        return p->bitsPerSample();
    if (auto p = dynamic_cast<const TagLib::RIFF::AIFF::Properties*>(properties))
        return p->bitsPerSample();
    if (auto p = dynamic_cast<const TagLib::FLAC::Properties*>(properties))
        return p->bitsPerSample();
    if (auto p = dynamic_cast<const TagLib::MP4::Properties*>(properties))
        return p->bitsPerSample();
    if (auto p = dynamic_cast<const TagLib::APE::Properties*>(properties))
        return p->bitsPerSample();
    if (auto p = dynamic_cast<const TagLib::WavPack::Properties*>(properties))
        return p->bitsPerSample();
    if (auto p = dynamic_cast<const TagLib::TrueAudio::Properties*>(properties))
        return p->bitsPerSample();
    if (auto p = dynamic_cast<const TagLib::ASF::Properties*>(properties))
        return p->bitsPerSample();
    return std::nullopt;  // MP3, Vorbis, Opus and the like carry no bit depth
}

QString shown_path(const QString& path) { return vornax::shown_path(path); }
QString shown_content_path(const QString& path) { return vornax::shown_content_path(path); }

QString format_name(const QString& extension) {
    if (extension == QLatin1String(".aif") || extension == QLatin1String(".aiff")) {
        return QStringLiteral("AIFF");
    }
    if (extension == QLatin1String(".ogg")) return QStringLiteral("Ogg Vorbis");
    if (extension == QLatin1String(".opus")) return QStringLiteral("Ogg Opus");
    if (extension == QLatin1String(".m4a") || extension == QLatin1String(".mp4")) {
        return QStringLiteral("MP4");
    }
    return extension.mid(1).toUpper();
}

void throw_not_container(const QString& path, const QString& extension, const QString& action) {
    throw LibraryError(QStringLiteral("Не удалось %1: файл «%2» повреждён или не является файлом "
                                      "%3.")
                           .arg(action, shown_content_path(path), format_name(extension)));
}

void rewrite_file(const QString& path, const std::vector<FilePiece>& pieces) {
    constexpr qint64 BUFFER = 1 << 20;
    QFile source(path);
    if (!source.open(QIODevice::ReadOnly)) {
        throw FileSystemError(QStringLiteral("Не удалось открыть файл «%1»: %2.")
                                  .arg(shown_path(path), source.errorString()));
    }
    // Every range lies within the old file, so the new one is never longer than the old one and
    // the literal pieces together.
    for (const FilePiece& piece : pieces) {
        if (piece.offset >= 0 && (piece.length < 0 || piece.offset > source.size() ||
                                  piece.length > source.size() - piece.offset)) {
            throw FileSystemError(QStringLiteral("Не удалось прочитать файл «%1»: файл "
                                                 "оказался короче ожидаемого.")
                                      .arg(shown_path(path)));
        }
    }
    write_through_partial(path, partial_path(path), [&](QFile& target) {
        for (const FilePiece& piece : pieces) {
            if (piece.offset < 0) {
                write_all(target, piece.bytes);
                continue;
            }
            if (!source.seek(piece.offset)) {
                throw FileSystemError(QStringLiteral("Не удалось прочитать файл «%1»: %2.")
                                          .arg(shown_path(path), source.errorString()));
            }
            qint64 left = piece.length;
            while (left > 0) {
                const QByteArray block = source.read(std::min(left, BUFFER));
                if (block.isEmpty()) {
                    throw FileSystemError(QStringLiteral("Не удалось прочитать файл «%1»: файл "
                                                         "оказался короче ожидаемого.")
                                              .arg(shown_path(path)));
                }
                write_all(target, block);
                left -= block.size();
            }
        }
        flush_written(target);
        // The old file is read to the end; let go of it before the rename replaces it.
        source.close();
    });
}

}  // namespace vornax::tags
