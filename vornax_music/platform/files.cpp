/*
 * Writes outputs through hidden partial files and keeps the names that messages show in step with
 * them. Three process-wide hash tables share one mutex: partial file to final name, hidden folder
 * to final folder, and partial copy to the user's source. The scope classes add an entry when
 * built and restore the earlier one when destroyed, and shown_path and shown_content_path read the
 * tables whenever a message is built. A write runs create_new_file, fill, flush and sync, close,
 * then replace_file over the final path, and deletes the partial file on any failure.
 */
#include "vornax_music/platform/files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <algorithm>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "vornax_music/platform/errors.h"

#ifdef Q_OS_WIN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif

namespace vornax {

namespace {

// Takes the same mutex as shown_path, so it must never be called while partial_names_mutex is
// held: std::mutex is not recursive.
QString _shown(const QString& path) { return shown_path(path); }

// Guards all three tables below, both the scope classes' updates and every lookup made while
// building a message.
std::mutex partial_names_mutex;
// Function-local statics, so each table exists on first use whatever order static objects in other
// files start in.
QHash<QString, QString>& _partial_names() {
    static QHash<QString, QString> names;  // partial -> final
    return names;
}
QHash<QString, QString>& _folder_names() {
    static QHash<QString, QString> names;  // hidden folder -> final folder
    return names;
}
QHash<QString, QString>& _copied_sources() {
    static QHash<QString, QString> names;  // partial copy -> the user's file
    return names;
}

// Sets `key` to `value` in `names`, giving what was there before; the caller holds the mutex.
std::optional<QString> _push_name(QHash<QString, QString>& names, const QString& key,
                                  const QString& value) {
    // Handing back the old value lets scopes for the same key nest. For example, an outer scope
    // maps p to a, and an inner one maps p to b and keeps a; the inner destructor puts a back, and
    // the outer one removes p.
    std::optional<QString> before;
    if (const auto found = names.constFind(key); found != names.cend()) before = *found;
    names.insert(key, value);
    return before;
}

// Undoes one _push_name: it restores the saved value, or drops the key when there was none. The
// table comes back exactly only when scopes end in the reverse order of their start.
void _pop_name(QHash<QString, QString>& names, const QString& key,
               const std::optional<QString>& before) {
    if (before) {
        names.insert(key, *before);
    } else {
        names.remove(key);
    }
}

// Forces the data of an open file to stable storage; returns an empty text or the reason, and
// whether the disk was full.
std::pair<QString, bool> _sync_open_file(QFile& file) {
    // The code takes a ResourceError from the Qt flush as a full disk.
    if (!file.flush()) return {file.errorString(), file.error() == QFileDevice::ResourceError};
#ifdef Q_OS_WIN
    // FlushFileBuffers needs the Win32 handle behind the C runtime descriptor that QFile holds.
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(file.handle()));
    if (handle == INVALID_HANDLE_VALUE || !FlushFileBuffers(handle)) {
        const DWORD code = GetLastError();
        return {QStringLiteral("код ошибки Windows %1").arg(code),
                code == ERROR_DISK_FULL || code == ERROR_HANDLE_DISK_FULL};
    }
#else
    // fsync returns once the kernel reports the data written; ENOSPC sets the disk-full flag.
    if (::fsync(file.handle()) != 0) {
        const int code = errno;
        return {QString::fromLocal8Bit(std::strerror(code)), code == ENOSPC};
    }
#endif
    // An empty reason and false mean success.
    return {};
}

// A partial file shown under its final name would read as renamed into itself: then the message
// says the file could not be saved.
[[noreturn]] void _throw_rename_failed(const QString& from, const QString& to,
                                       const QString& reason) {
    // Both names pass through shown_path before they are compared, so a partial file renamed onto
    // its own final name compares equal.
    const QString shown_from = shown_path(from);
    const QString shown_to = shown_path(to);
    if (shown_from == shown_to) {
        throw FileSystemError(
            QStringLiteral("Не удалось сохранить файл «%1»: %2.").arg(shown_to, reason));
    }
    throw FileSystemError(QStringLiteral("Не удалось переименовать «%1» в «%2»: %3.")
                              .arg(shown_from, shown_to, reason));
}

#ifndef Q_OS_WIN
// Makes a finished rename durable; best effort, since some file systems refuse to sync folders.
void _sync_folder_of(const QString& path) {
    // Fsyncing the parent folder makes the changed directory entry durable. Failing to open the
    // folder just skips this.
    const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}
#endif

}  // namespace

PartialShownAsFinal::PartialShownAsFinal(QString partial, const QString& final_path)
    : partial_(std::move(partial)) {
    // Registers partial_ to final_path under the lock; any earlier mapping of partial_ waits in
    // before_ for the destructor.
    const std::lock_guard lock(partial_names_mutex);
    before_ = _push_name(_partial_names(), partial_, final_path);
}

PartialShownAsFinal::~PartialShownAsFinal() {
    const std::lock_guard lock(partial_names_mutex);
    _pop_name(_partial_names(), partial_, before_);
}

FolderShownAsFinal::FolderShownAsFinal(QString folder, const QString& final_folder)
    : folder_(std::move(folder)) {
    const std::lock_guard lock(partial_names_mutex);
    before_ = _push_name(_folder_names(), folder_, final_folder);
}

FolderShownAsFinal::~FolderShownAsFinal() {
    const std::lock_guard lock(partial_names_mutex);
    _pop_name(_folder_names(), folder_, before_);
}

PartialHoldsCopyOf::PartialHoldsCopyOf(QString partial, const QString& source)
    : partial_(std::move(partial)) {
    const std::lock_guard lock(partial_names_mutex);
    before_ = _push_name(_copied_sources(), partial_, source);
}

PartialHoldsCopyOf::~PartialHoldsCopyOf() {
    const std::lock_guard lock(partial_names_mutex);
    _pop_name(_copied_sources(), partial_, before_);
}

// Locks once for both passes, so it must not be reached from code that already holds
// partial_names_mutex.
QString shown_path(const QString& path) {
    const std::lock_guard lock(partial_names_mutex);
    // A partial file of a partial file (a tag rewrite of a file being built) ends at the name the
    // user will see; the bound only guards against a name mapped back onto itself.
    QString shown = path;
    // Walks chains of partial names. For example, ".x.krt-part" maps to ".a.flac.krt-part", which
    // maps to "a.flac": two steps, and the result is "a.flac".
    for (int step = 0; step < 8; ++step) {
        const auto found = _partial_names().constFind(shown);
        if (found == _partial_names().cend() || *found == shown) break;
        shown = *found;
    }
    // Only one hidden folder is swapped, the first whose path plus '/' starts the name. With
    // folder "/o/.al" mapped to "/o/al", "/o/.al/01.flac" becomes "/o/al/01.flac", because mid
    // keeps "/01.flac". The folder's own path has no trailing '/' and is left as it is.
    const QHash<QString, QString>& folders = _folder_names();
    for (auto it = folders.cbegin(); it != folders.cend(); ++it) {
        if (shown.startsWith(it.key() + QLatin1Char('/'))) {
            shown = *it + shown.mid(it.key().size());
            break;
        }
    }
    // Separators become native only here, so the lookups above compare paths in the form the
    // callers registered them.
    return QDir::toNativeSeparators(shown);
}

QString shown_content_path(const QString& path) {
    {
        // The inner block releases the lock before shown_path, which takes the same mutex.
        const std::lock_guard lock(partial_names_mutex);
        const auto found = _copied_sources().constFind(path);
        // A registered copy names the user's file directly, without following partial or folder
        // mappings.
        if (found != _copied_sources().cend()) return QDir::toNativeSeparators(*found);
    }
    return shown_path(path);
}

void throw_write_failed(const QString& path, const QString& reason, bool disk_full) {
    // A full disk keeps only the shown name; `reason` is not part of that error.
    if (disk_full) throw DiskFullError(shown_path(path));
    throw FileSystemError(
        QStringLiteral("Не удалось записать файл «%1»: %2.").arg(shown_path(path), reason));
}

QString partial_path(const QString& final_path, const QString& mark, PartialExtension extension) {
    // Split by hand so the folder part keeps the exact form the caller gave.
    qsizetype cut = final_path.lastIndexOf(QLatin1Char('/'));
#ifdef Q_OS_WIN
    cut = std::max(cut, final_path.lastIndexOf(QLatin1Char('\\')));
#endif
    // For "/m/a.flac", cut is 2, folder is "/m/" and name is "a.flac". When there is no separator,
    // cut is -1 and folder is empty.
    const QString folder = final_path.left(cut + 1);
    const QString name = final_path.mid(cut + 1);
    const qsizetype dot =
        extension == PartialExtension::LAST ? name.lastIndexOf(QLatin1Char('.')) : -1;
    // IN_NAME, or LAST with no dot, gives "/m/.a.flac.krt-part"; LAST gives "/m/.a.krt-part.flac".
    if (dot < 0) return folder + QLatin1Char('.') + name + mark;
    return folder + QLatin1Char('.') + name.left(dot) + mark + name.mid(dot);
}

void create_new_file(QFile& file, const QString& path, QIODevice::OpenMode extra_mode) {
    // A stale file or link is cleared first, or NewOnly would fail on it. A real folder is left in
    // place, so the open then fails.
    remove_file_quietly(path);
    file.setFileName(path);
    // NewOnly creates with O_CREAT | O_EXCL (CREATE_NEW on Windows): it fails when anything
    // exists at the name, and a link there is never followed, whether it points anywhere or not.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly | extra_mode)) {
        throw FileSystemError(QStringLiteral("Не удалось создать файл «%1»: %2.")
                                  .arg(_shown(path), file.errorString()));
    }
}

void prepare_partial(const QString& partial) {
    QFile file;
    // Closed at once: only the empty file's existence matters to the program that writes here
    // next.
    create_new_file(file, partial);
    file.close();
}

void write_through_partial(const QString& final_path, const QString& partial,
                           const std::function<void(QFile&)>& fill,
                           QIODevice::OpenMode extra_mode) {
    // The scope spans the whole write, so every message built with shown_path, fill's included,
    // names final_path.
    const PartialShownAsFinal shown(partial, final_path);
    QFile file;
    create_new_file(file, partial, extra_mode);
    try {
        fill(file);
        // Syncing before the rename puts the data on stable storage before the final name refers
        // to it.
        const auto [sync_error, disk_full] = _sync_open_file(file);
        if (disk_full) throw_write_failed(partial, sync_error, true);
        if (!sync_error.isEmpty()) {
            throw FileSystemError(QStringLiteral("Не удалось сбросить на диск файл «%1»: %2.")
                                      .arg(_shown(partial), sync_error));
        }
        // QFile::close returns nothing, so a failure of its last flush is read from error()
        // afterwards.
        file.close();
        if (file.error() != QFileDevice::NoError) {
            throw FileSystemError(QStringLiteral("Не удалось закрыть файл «%1»: %2.")
                                      .arg(_shown(partial), file.errorString()));
        }
        replace_file(partial, final_path);
    } catch (...) {
        // Closing first lets the partial file be deleted on Windows. Since the rename is the last
        // step, final_path keeps its old contents on every path that reaches here.
        file.close();
        remove_file_quietly(partial);
        throw;
    }
}

void write_all(QFile& file, const QByteArray& bytes) {
    // A short write counts as a failure.
    if (file.write(bytes) != bytes.size()) {
        throw_write_failed(file.fileName(), file.errorString(),
                           file.error() == QFileDevice::ResourceError);
    }
}

void flush_written(QFile& file) {
    if (!file.flush()) {
        throw_write_failed(file.fileName(), file.errorString(),
                           file.error() == QFileDevice::ResourceError);
    }
}

void commit_partial(const QString& partial, const QString& final_path) {
    // The partial file was written elsewhere, so sync_file reopens it by name to force it to disk.
    const PartialShownAsFinal shown(partial, final_path);
    try {
        sync_file(partial);
        replace_file(partial, final_path);
    } catch (...) {
        remove_file_quietly(partial);
        throw;
    }
}

void write_file_atomic(const QString& final_path, const QByteArray& data, const QString& partial) {
    // An empty `partial` means partial_path's default: a hidden name with KRT_PART_MARK beside
    // final_path.
    write_through_partial(final_path, partial.isEmpty() ? partial_path(final_path) : partial,
                          [&data](QFile& file) { write_all(file, data); });
}

void write_text_file_atomic(const QString& final_path, const QString& text,
                            const QString& partial) {
    const QByteArray data = text.toUtf8();
    // The UTF-8 bytes go through a text-mode QFile, which turns '\n' into CR LF on Windows.
    write_through_partial(
        final_path, partial.isEmpty() ? partial_path(final_path) : partial,
        [&data](QFile& file) { write_all(file, data); }, QIODevice::Text);
}

std::filesystem::path filesystem_path(const QString& path) {
#ifdef Q_OS_WIN
    return std::filesystem::path(path.toStdWString());
#else
    // encodeName gives the local 8-bit form that the POSIX calls expect.
    return std::filesystem::path(QFile::encodeName(path).toStdString());
#endif
}

void sync_file(const QString& path) {
    QFile file(path);
    // FlushFileBuffers needs write access on Windows; fsync works on a read-only descriptor.
#ifdef Q_OS_WIN
    const QIODevice::OpenMode mode = QIODevice::ReadWrite;
#else
    const QIODevice::OpenMode mode = QIODevice::ReadOnly;
#endif
    if (!file.open(mode)) {
        throw FileSystemError(QStringLiteral("Не удалось открыть файл «%1»: %2.")
                                  .arg(_shown(path), file.errorString()));
    }
    const auto [sync_error, disk_full] = _sync_open_file(file);
    if (disk_full) throw_write_failed(path, sync_error, true);
    if (!sync_error.isEmpty()) {
        throw FileSystemError(QStringLiteral("Не удалось сбросить на диск файл «%1»: %2.")
                                  .arg(_shown(path), sync_error));
    }
}

void replace_file(const QString& from, const QString& to) {
#ifdef Q_OS_WIN
    const std::wstring source = QDir::toNativeSeparators(from).toStdWString();
    const std::wstring target = QDir::toNativeSeparators(to).toStdWString();
    // MOVEFILE_WRITE_THROUGH makes the call return only once the move is flushed to disk, in place
    // of the folder sync used on other systems.
    if (!MoveFileExW(source.c_str(), target.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        _throw_rename_failed(from, to, QStringLiteral("код ошибки Windows %1").arg(GetLastError()));
    }
#else
    // rename(2) replaces the target atomically.
    std::error_code error;
    // The error_code overload reports failure without throwing, so it becomes a FileSystemError
    // with the program's own message.
    std::filesystem::rename(filesystem_path(from), filesystem_path(to), error);
    if (error) {
        _throw_rename_failed(from, to, QString::fromLocal8Bit(error.message().c_str()));
    }
    // Reached only after a successful rename.
    _sync_folder_of(to);
#endif
}

bool remove_file_quietly(const QString& path) {
    const QFileInfo info(path);
    // A dangling link reports exists() as false, so isSymLink is checked too; such a link is
    // removed, not taken as nothing there.
    if (!info.exists() && !info.isSymLink()) return true;
    // A real folder is never removed, and false says something is still at the name. A link to a
    // folder is removed as a link.
    if (info.isDir() && !info.isSymLink()) return false;
    // The result of remove is not used; the check afterwards decides the answer.
    QFile::remove(path);
    const QFileInfo after(path);
    return !after.exists() && !after.isSymLink();
}

std::optional<std::int64_t> free_space_bytes(const QString& folder) {
    // An empty path or a non-folder gives nullopt before the file system is asked.
    if (folder.isEmpty() || !QFileInfo(folder).isDir()) return std::nullopt;
    std::error_code error;
    const std::filesystem::space_info info = std::filesystem::space(filesystem_path(folder), error);
    if (error) return std::nullopt;
    // `available` is the space open to an unprivileged user, which can be less than the free
    // space.
    return static_cast<std::int64_t>(info.available);
}

}  // namespace vornax
