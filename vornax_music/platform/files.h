#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

namespace vornax {

// The marks of partial names: the application's own outputs, and the release builder's (its
// clean-up removes every entry carrying that mark).
inline const QString KRT_PART_MARK = QStringLiteral(".krt-part");
inline const QString RELEASE_PART_MARK = QStringLiteral(".vornax-part");

// Where the file name's extension goes in a partial name.
enum class PartialExtension {
    IN_NAME,  // ".a.flac.krt-part"
    LAST,     // ".a.krt-part.flac": tools that choose the container by the extension still see it
};

// The partial name of `final_path`: "." + file name + `mark`, in the same folder, the folder part
// kept in the exact form the caller gave. With PartialExtension::LAST the file name's last
// extension (from its last dot) moves behind the mark; a name without a dot is as with IN_NAME.
QString partial_path(const QString& final_path, const QString& mark = KRT_PART_MARK,
                     PartialExtension extension = PartialExtension::IN_NAME);

// While alive, messages name `partial` by `final_path`: a partial file is the program's own, the
// user knows only the name it is being written under. Scopes may nest; each restores what was
// there before it.
class PartialShownAsFinal {
  public:
    PartialShownAsFinal(QString partial, const QString& final_path);
    ~PartialShownAsFinal();
    PartialShownAsFinal(const PartialShownAsFinal&) = delete;
    PartialShownAsFinal& operator=(const PartialShownAsFinal&) = delete;

  private:
    QString partial_;
    std::optional<QString> before_;
};

// While alive, messages name every path inside `folder` as the same path inside `final_folder`:
// a folder written under a hidden name and published under its real one once complete. The
// folder itself keeps its name, so a failure to publish it still names both.
class FolderShownAsFinal {
  public:
    FolderShownAsFinal(QString folder, const QString& final_folder);
    ~FolderShownAsFinal();
    FolderShownAsFinal(const FolderShownAsFinal&) = delete;
    FolderShownAsFinal& operator=(const FolderShownAsFinal&) = delete;

  private:
    QString folder_;
    std::optional<QString> before_;
};

// While alive, a complaint about what the bytes of `partial` are (damaged, not the container its
// extension says) names `source`: the partial file holds a copy of the user's file, whose name the
// user knows. A failure to write it still names the file being written.
class PartialHoldsCopyOf {
  public:
    PartialHoldsCopyOf(QString partial, const QString& source);
    ~PartialHoldsCopyOf();
    PartialHoldsCopyOf(const PartialHoldsCopyOf&) = delete;
    PartialHoldsCopyOf& operator=(const PartialHoldsCopyOf&) = delete;

  private:
    QString partial_;
    std::optional<QString> before_;
};

// `path` as a message shows it: in native form, a partial file under its final name (followed
// through every partial name in between), inside a hidden folder under the folder's final name.
QString shown_path(const QString& path);

// `path` as a complaint about its contents shows it: the user's file a partial copy holds, else
// as shown_path.
QString shown_content_path(const QString& path);

// The file-system failure of a write or flush of `path` that ended with `reason`: DiskFullError
// when the disk is full (`disk_full`), else FileSystemError "Не удалось записать файл".
[[noreturn]] void throw_write_failed(const QString& path, const QString& reason, bool disk_full);

// Creates `path` as a new file and opens `file` on it for writing (write-only, plus `extra_mode`).
// A stale entry at that name, a file or a link (never a folder), is removed first; the file is
// then created exclusively and without following a link, so whatever appears at the name in
// between makes this fail instead of writing through it to another place. Throws
// FileSystemError "Не удалось создать файл" naming the file.
void create_new_file(QFile& file, const QString& path,
                     QIODevice::OpenMode extra_mode = QIODevice::NotOpen);

// Makes `partial` an empty file of our own before another program (FFmpeg) is told to write
// there: that program then overwrites this file and never follows a link planted at the name.
// Throws like create_new_file.
void prepare_partial(const QString& partial);

// The one way an output reaches its final name: removes a stale `partial`, creates it, lets
// `fill` write the contents into the open file (opened write-only, plus `extra_mode`), flushes
// it, forces it to stable storage and renames it over `final_path` in one step. The partial file is
// created as create_new_file does. On any failure,
// `fill`'s own included, the partial file is deleted and the error passes on; `final_path` is left
// as it was. Failures of this function itself are FileSystemError naming what failed and where.
void write_through_partial(const QString& final_path, const QString& partial,
                           const std::function<void(QFile&)>& fill,
                           QIODevice::OpenMode extra_mode = QIODevice::NotOpen);

// Writes all of `bytes` to `file`; FileSystemError "Не удалось записать файл" naming the file
// (DiskFullError when the disk is full).
void write_all(QFile& file, const QByteArray& bytes);

// Hands what `file` still buffers to the system, failing as write_all does. A `fill` that writes
// in pieces ends with it, so a full disk reads as a failed write.
void flush_written(QFile& file);

// The last step for a partial file another program or library has filled: forces it to stable
// storage and renames it over `final_path` in one step. On failure the partial file is deleted
// and FileSystemError names what failed.
void commit_partial(const QString& partial, const QString& final_path);

// write_through_partial with `data` as the contents; `partial` defaults to partial_path().
void write_file_atomic(const QString& final_path, const QByteArray& data,
                       const QString& partial = QString());

// The same for text: UTF-8 without byte-order mark, written in text mode (CR LF on Windows).
void write_text_file_atomic(const QString& final_path, const QString& text,
                            const QString& partial = QString());

// The path as the standard library's file functions take it (UTF-16 on Windows, the local
// encoding elsewhere).
std::filesystem::path filesystem_path(const QString& path);

// Forces an existing file's contents to stable storage. Throws FileSystemError.
void sync_file(const QString& path);

// Renames `from` over `to` in one step, replacing `to` when it exists. Throws FileSystemError.
void replace_file(const QString& from, const QString& to);

// Deletes a file if it exists; never throws. Returns true when no file is left.
bool remove_file_quietly(const QString& path);

// Bytes available to the user in the file system holding `folder`; nullopt when the folder
// cannot be queried (for instance because it does not exist).
std::optional<std::int64_t> free_space_bytes(const QString& folder);

}  // namespace vornax
