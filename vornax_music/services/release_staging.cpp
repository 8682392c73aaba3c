#include "vornax_music/services/release_staging.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSysInfo>
#include <algorithm>

#include "vornax_music/platform/errors.h"

#ifdef Q_OS_WIN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif

namespace vornax {

namespace {

// File names have room for 255 bytes; the release's name is cut well before, so the mark and the
// owner always fit.
constexpr qsizetype NAME_PART_LENGTH = 100;

const QRegularExpression STAGING_NAME(QStringLiteral("^\\.(.+)\\.krt-staging-([0-9a-f]{8})-([0-9]+)$"),
                                      QRegularExpression::DotMatchesEverythingOption);

QString _shown(const QString& path) { return QDir::toNativeSeparators(path); }

QString _host_tag() {
    static const QString tag = QString::fromLatin1(
        QCryptographicHash::hash(QSysInfo::machineHostName().toUtf8(), QCryptographicHash::Sha256)
            .toHex()
            .left(8));
    return tag;
}

QString _name_part(const QString& release_name) { return release_name.left(NAME_PART_LENGTH); }

bool _process_alive(qint64 pid) {
    if (pid == QCoreApplication::applicationPid()) return true;
#ifdef Q_OS_WIN
    const HANDLE process =
        OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    if (!process) return GetLastError() != ERROR_INVALID_PARAMETER;
    DWORD code = 0;
    const bool running = GetExitCodeProcess(process, &code) && code == STILL_ACTIVE;
    CloseHandle(process);
    return running;
#else
    if (pid <= 0 || pid > 0x3FFFFFFF) return false;
    // EPERM: a process of another user holds the id, so it is alive.
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
#endif
}

#ifndef Q_OS_WIN
void _sync_folder(const QString& folder) {
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}
#endif

}  // namespace

std::vector<StagingFolder> staging_folders(const QString& output_dir) {
    std::vector<StagingFolder> found;
    const QDir out(output_dir);
    const QFileInfoList entries =
        out.entryInfoList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot | QDir::NoSymLinks,
                          QDir::Name);
    for (const QFileInfo& entry : entries) {
        const QRegularExpressionMatch match = STAGING_NAME.match(entry.fileName());
        if (!match.hasMatch()) continue;
        StagingFolder folder;
        folder.path = entry.absoluteFilePath();
        folder.release_name = match.captured(1);
        folder.this_machine = match.captured(2) == _host_tag();
        bool number = false;
        const qint64 pid = match.captured(3).toLongLong(&number);
        folder.owner_alive = !folder.this_machine || (number && _process_alive(pid));
        found.push_back(folder);
    }
    return found;
}

QString staging_name(const QString& release_name) {
    return QLatin1Char('.') + _name_part(release_name) + STAGING_MARK + _host_tag() +
           QLatin1Char('-') + QString::number(QCoreApplication::applicationPid());
}

bool staging_reserves(const std::vector<StagingFolder>& folders, const QString& release_name) {
    const QString part = _name_part(release_name);
    return std::any_of(folders.begin(), folders.end(),
                       [&](const StagingFolder& folder) { return folder.release_name == part; });
}

void remove_abandoned_staging(const QString& output_dir) {
    for (const StagingFolder& folder : staging_folders(output_dir)) {
        if (folder.abandoned()) QDir(folder.path).removeRecursively();
    }
}

void sync_folder_tree(const QString& folder) {
#ifdef Q_OS_WIN
    // NTFS journals its folder entries; there is nothing to force.
    Q_UNUSED(folder);
#else
    QDirIterator it(folder, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot | QDir::NoSymLinks,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) _sync_folder(it.next());
    _sync_folder(folder);
#endif
}

bool publish_folder(const QString& staging, const QString& release_dir) {
    const auto failed = [&](const QString& reason) {
        return FileSystemError(QStringLiteral("Не удалось переименовать папку «%1» в «%2»: %3.")
                                   .arg(_shown(staging), _shown(release_dir), reason));
    };
    const auto exists = [&] {
        const QFileInfo info(release_dir);
        return info.exists() || info.isSymLink();
    };
#ifdef Q_OS_WIN
    // Without MOVEFILE_REPLACE_EXISTING the move never replaces anything.
    if (MoveFileExW(reinterpret_cast<LPCWSTR>(QDir::toNativeSeparators(staging).utf16()),
                    reinterpret_cast<LPCWSTR>(QDir::toNativeSeparators(release_dir).utf16()), 0)) {
        return true;
    }
    const DWORD code = GetLastError();
    if (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS || exists()) return false;
    throw failed(QStringLiteral("код ошибки Windows %1").arg(code));
#else
    const QByteArray from = QFile::encodeName(staging);
    const QByteArray to = QFile::encodeName(release_dir);
    int result = -1;
#ifdef RENAME_NOREPLACE
    result = ::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE);
    if (result != 0 && errno != EINVAL && errno != ENOSYS) {
        if (errno == EEXIST || errno == ENOTEMPTY) return false;
        throw failed(QString::fromLocal8Bit(std::strerror(errno)));
    }
#endif
    if (result != 0) {
        // A file system without the no-replace rename: look first, then rename.
        if (exists()) return false;
        if (::rename(from.constData(), to.constData()) != 0) {
            if (errno == EEXIST || errno == ENOTEMPTY) return false;
            throw failed(QString::fromLocal8Bit(std::strerror(errno)));
        }
    }
    _sync_folder(QFileInfo(release_dir).absolutePath());
    return true;
#endif
}

}  // namespace vornax
