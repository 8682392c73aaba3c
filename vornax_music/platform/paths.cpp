#include "vornax_music/platform/paths.h"

#include <QDir>
#include <QFile>
#include <filesystem>
#include <system_error>

namespace vornax {

QString resolved_path(const QString& path) {
    const QString absolute = QDir::current().absoluteFilePath(path);
#ifdef Q_OS_WIN
    const std::filesystem::path native(absolute.toStdWString());
#else
    const std::filesystem::path native(QFile::encodeName(absolute).toStdString());
#endif
    std::error_code error;
    const std::filesystem::path canonical = std::filesystem::weakly_canonical(native, error);
    if (error) return QDir::cleanPath(absolute);
#ifdef Q_OS_WIN
    return QDir::cleanPath(
        QDir::fromNativeSeparators(QString::fromStdWString(canonical.wstring())));
#else
    return QDir::cleanPath(QFile::decodeName(QByteArray::fromStdString(canonical.string())));
#endif
}

QString comparable_path(const QString& path) {
#ifdef Q_OS_WIN
    return resolved_path(path).toLower();
#else
    return resolved_path(path);
#endif
}

bool same_path(const QString& a, const QString& b) {
    return comparable_path(a) == comparable_path(b);
}

bool is_same_or_below(const QString& path, const QString& folder) {
    const QString inner = comparable_path(path);
    const QString outer = comparable_path(folder);
    if (inner == outer) return true;
    // A root such as "/" or "C:/" already ends in the separator.
    const QString prefix = outer.endsWith(QLatin1Char('/')) ? outer : outer + QLatin1Char('/');
    return inner.startsWith(prefix);
}

}  // namespace vornax
