#include "vornax_music/services/tag_writer.h"

#include <QFile>
#include <QFileInfo>

#include "vornax_music/platform/errors.h"
#include "vornax_music/platform/formats.h"
#include "vornax_music/services/tag_mapping.h"
#include "vornax_music/services/tag_support.h"
#include "vornax_music/services/tags_id3.h"
#include "vornax_music/services/tags_mp4.h"
#include "vornax_music/services/tags_vorbis.h"

namespace vornax {

namespace {

using tags::shown_path;

// A missing or read-only file would otherwise be reported as a damaged one.
void _require_writable_file(const QString& path) {
    const QFileInfo info(path);
    if (!info.isFile()) {
        throw FileSystemError(QStringLiteral("Файл «%1» не найден.").arg(shown_path(path)));
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite)) {
        throw FileSystemError(QStringLiteral("Файл «%1» недоступен для записи: %2.")
                                  .arg(shown_path(path), file.errorString()));
    }
}

}  // namespace

void write_tags(const QString& path, const Track& track, const Release& release,
                const std::optional<QByteArray>& cover) {
    const QString extension = lower_extension(path);
    const tags::TagFamily family = tags::tag_family(extension);
    if (family == tags::TagFamily::none) {
        throw UnsupportedTagFormat(
            QStringLiteral("Встраивание тегов не поддерживается для %1").arg(extension));
    }
    _require_writable_file(path);
    const tags::TagValues values = tags::tag_values(track, release);
    switch (family) {
        case tags::TagFamily::id3:
            tags::write_id3(path, extension, values, cover);
            break;
        case tags::TagFamily::vorbis:
            tags::write_vorbis(path, extension, values, cover);
            break;
        case tags::TagFamily::mp4:
            tags::write_mp4(path, extension, values, cover);
            break;
        case tags::TagFamily::none:
            break;
    }
}

}  // namespace vornax
