/*
 * Sorts the user's files by lower-cased extension against the tables in the header. It turns a
 * drop into audio paths, a cover or reasons for refusal, and a folder into a sorted list of audio
 * files. sort_dropped takes audio first, falls back to a leading image, and only when neither is
 * found builds one message per path with _refusal. The dialog filters and the cover format text
 * come from the same tables.
 */
#include "vornax_music/platform/formats.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>

namespace vornax {

namespace {

// "Аудио (*.wav *.flac …);;Все файлы (*)".
QString _filter(const QString& caption, const QStringList& extensions) {
    QStringList patterns;
    for (const QString& extension : extensions) patterns.append(QLatin1Char('*') + extension);
    return caption + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) +
           QStringLiteral(");;Все файлы (*)");
}

// The name a message shows for a dropped path.
QString _shown_name(const QString& path) {
    const QString name = QFileInfo(path).fileName();
    return QStringLiteral("«%1»").arg(name.isEmpty() ? QDir::toNativeSeparators(path) : name);
}

// An empty path is answered as a network address. The checks then go: folder, missing file, image
// that was not first, anything else. `first` tells whether the path came first in the drop.
QString _refusal(const QString& path, bool first) {
    if (path.isEmpty()) {
        return QStringLiteral("адрес из сети: добавляются только файлы с этого компьютера.");
    }
    const QFileInfo info(path);
    const QString name = _shown_name(path);
    if (info.isDir()) {
        return name + QStringLiteral(
                          " — папка: папку с треками добавляет кнопка «Добавить "
                          "папку» на странице треков.");
    }
    if (!info.exists()) return name + QStringLiteral(" — файл не найден.");
    if (is_cover_file(path) && !first) {
        return name + QStringLiteral(" — обложкой становится только первый перетащенный файл.");
    }
    return name + QStringLiteral(" — не аудио (%1) и не обложка (%2).")
                      .arg(SOURCE_AUDIO_FORMATS_TEXT, cover_formats_text());
}

}  // namespace

QString lower_extension(const QString& path) {
    const QString name = QFileInfo(path).fileName();
    // Leading dots are skipped: for ".wav", start is 1 and the dot is at 0, so there is no
    // extension. For "track." the dot is the last character.
    qsizetype start = 0;
    while (start < name.size() && name.at(start) == QLatin1Char('.')) ++start;
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot < start || dot == name.size() - 1) return QString();
    return name.mid(dot).toLower();
}

QString cover_formats_text() {
    // Every name but the last is joined with ", ", then " и " and the last is added.
    return COVER_IMAGE_FORMATS.mid(0, COVER_IMAGE_FORMATS.size() - 1).join(QStringLiteral(", ")) +
           QStringLiteral(" и ") + COVER_IMAGE_FORMATS.last();
}

bool is_source_audio(const QString& path) { return SUPPORTED.contains(lower_extension(path)); }

bool is_cover_file(const QString& path) { return COVER_EXTENSIONS.contains(lower_extension(path)); }

QString audio_dialog_filter() { return _filter(QStringLiteral("Аудио"), SOURCE_AUDIO_EXTENSIONS); }

QString cover_dialog_filter() { return _filter(QStringLiteral("Изображения"), COVER_EXTENSIONS); }

DroppedFiles sort_dropped(const QStringList& paths) {
    DroppedFiles dropped;
    for (const QString& path : paths) {
        // Only existing regular files count as audio; the extension is judged by name, not by
        // content.
        if (!path.isEmpty() && QFileInfo(path).isFile() && is_source_audio(path)) {
            dropped.audio.append(path);
        }
    }
    if (!dropped.audio.isEmpty()) return dropped;
    // An image counts only when it comes first.
    if (!paths.isEmpty() && is_cover_file(paths.first())) {
        dropped.cover = paths.first();
        return dropped;
    }
    // One reason per path, in drop order; only index 0 is passed as first.
    for (qsizetype i = 0; i < paths.size(); ++i) dropped.refused.append(_refusal(paths[i], i == 0));
    return dropped;
}

QStringList audio_files_in_folder(const QString& folder) {
    QStringList files;
    // QDir::Files without QDir::Hidden lists visible regular files only; the check uses the file
    // name alone.
    for (const QFileInfo& entry : QDir(folder).entryInfoList(QDir::Files)) {
        if (is_source_audio(entry.fileName())) files.append(entry.filePath());
    }
#ifdef Q_OS_WIN
    const Qt::CaseSensitivity path_case = Qt::CaseInsensitive;
#else
    const Qt::CaseSensitivity path_case = Qt::CaseSensitive;
#endif
    // All entries share the folder prefix, so sorting whole paths orders them by file name,
    // ignoring case only on Windows.
    std::sort(files.begin(), files.end(), [path_case](const QString& a, const QString& b) {
        return QString::compare(a, b, path_case) < 0;
    });
    return files;
}

}  // namespace vornax
