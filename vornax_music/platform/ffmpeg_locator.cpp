#include "vornax_music/platform/ffmpeg_locator.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <mutex>

#include "vornax_music/platform/errors.h"

namespace vornax {

namespace {

#ifdef Q_OS_WIN
const QString EXECUTABLE_SUFFIX = QStringLiteral(".exe");
#else
const QString EXECUTABLE_SUFFIX;
#endif

// Folder of the running executable; empty when it cannot be told.
QString _executable_folder() {
    // The tools are looked up from worker threads, and Qt fills its cache of the application's
    // path without a lock: two first lookups at once could read a half-written name (garbage,
    // even a NUL inside). The first answer is found under a lock and kept; it never changes.
    static std::mutex mutex;
    static QString folder;
    const std::lock_guard<std::mutex> lock(mutex);
    if (!folder.isEmpty()) return folder;
    if (QCoreApplication::instance() != nullptr) {
        folder = QCoreApplication::applicationDirPath();
        return folder;
    }
#ifdef Q_OS_LINUX
    // Without an application object (tools, tests) Linux still names the executable here.
    const QFileInfo self(QStringLiteral("/proc/self/exe"));
    if (self.isSymLink()) folder = QFileInfo(self.symLinkTarget()).absolutePath();
#endif
    return folder;
}

// `program` (without suffix) beside the running executable; empty when it is not there.
QString _beside_executable(const QString& program) {
    const QString folder = _executable_folder();
    if (folder.isEmpty()) return {};
    const QFileInfo beside(QDir(folder).filePath(program + EXECUTABLE_SUFFIX));
    if (beside.isFile() && beside.isExecutable()) return beside.absoluteFilePath();
    return {};
}

// `program` in the absolute folders of PATH; a relative entry ("." or "bin") would mean the
// current folder and is skipped.
QString _on_path(const QString& program) {
    QStringList folders;
    const QStringList entries =
        qEnvironmentVariable("PATH").split(QDir::listSeparator(), Qt::SkipEmptyParts);
    for (const QString& entry : entries) {
        if (QDir::isAbsolutePath(entry)) folders << entry;
    }
    // An empty list would make Qt search the whole PATH, relative entries included.
    if (folders.isEmpty()) return {};
    return QStandardPaths::findExecutable(program, folders);
}

}  // namespace

QString find_ffmpeg() {
    if (qEnvironmentVariableIsSet("KRT_FFMPEG")) {
        const QString configured = qEnvironmentVariable("KRT_FFMPEG");
        const QFileInfo info(configured);
        if (configured.isEmpty() || !info.isFile()) {
            throw ProcessingError(
                QStringLiteral("Переменная окружения KRT_FFMPEG указывает на «%1», но такого "
                               "файла нет.")
                    .arg(QDir::toNativeSeparators(configured)));
        }
        return info.absoluteFilePath();
    }

    const QString beside = _beside_executable(QStringLiteral("ffmpeg"));
    if (!beside.isEmpty()) return beside;

    const QString on_path = _on_path(QStringLiteral("ffmpeg"));
    if (!on_path.isEmpty()) return on_path;

    throw ProcessingError(
        QStringLiteral("FFmpeg не найден. Установите FFmpeg или укажите путь к нему в переменной "
                       "окружения KRT_FFMPEG."));
}

std::optional<QString> find_ffprobe() {
    const QString beside = _beside_executable(QStringLiteral("ffprobe"));
    if (!beside.isEmpty()) return beside;
    const QString on_path = _on_path(QStringLiteral("ffprobe"));
    if (!on_path.isEmpty()) return on_path;
    return std::nullopt;
}

QString tool_path_argument(const QString& path) { return QFileInfo(path).absoluteFilePath(); }

QStringList one_filter_thread_options() {
    return {QStringLiteral("-filter_threads"), QStringLiteral("1"),
            QStringLiteral("-filter_complex_threads"), QStringLiteral("1")};
}

QString null_device() {
#ifdef Q_OS_WIN
    return QStringLiteral("NUL");
#else
    return QStringLiteral("/dev/null");
#endif
}

}  // namespace vornax
