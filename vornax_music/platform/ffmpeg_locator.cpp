#include "vornax_music/platform/ffmpeg_locator.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include "vornax_music/platform/errors.h"

namespace vornax {

namespace {

#ifdef Q_OS_WIN
const QString FFMPEG_FILE_NAME = QStringLiteral("ffmpeg.exe");
#else
const QString FFMPEG_FILE_NAME = QStringLiteral("ffmpeg");
#endif

// Folder of the running executable; empty when it cannot be told.
QString _executable_folder() {
    if (QCoreApplication::instance() != nullptr) return QCoreApplication::applicationDirPath();
#ifdef Q_OS_LINUX
    // Without an application object (tools, tests) Linux still names the executable here.
    const QFileInfo self(QStringLiteral("/proc/self/exe"));
    if (self.isSymLink()) return QFileInfo(self.symLinkTarget()).absolutePath();
#endif
    return {};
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

    const QString folder = _executable_folder();
    if (!folder.isEmpty()) {
        const QFileInfo beside(QDir(folder).filePath(FFMPEG_FILE_NAME));
        if (beside.isFile() && beside.isExecutable()) return beside.absoluteFilePath();
    }

    const QString on_path = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    if (!on_path.isEmpty()) return on_path;

    throw ProcessingError(
        QStringLiteral("FFmpeg не найден. Установите FFmpeg или укажите путь к нему в переменной "
                       "окружения KRT_FFMPEG."));
}

QString tool_path_argument(const QString& path) { return QFileInfo(path).absoluteFilePath(); }

}  // namespace vornax
