#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <optional>

namespace vornax {

// "." + file name + ".krt-part" in the same folder: the default partial name of a written output.
QString default_partial_path(const QString& final_path);

// Writes `data` to `partial_path` (default: default_partial_path), flushes it, forces it to
// stable storage and renames it over `final_path` in one step. On any failure the partial file is
// deleted and FileSystemError names what failed and where.
void write_file_atomic(const QString& final_path, const QByteArray& data,
                       const QString& partial_path = QString());

// The same for text: UTF-8 without byte-order mark, written in text mode (CR LF on Windows).
void write_text_file_atomic(const QString& final_path, const QString& text,
                            const QString& partial_path = QString());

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
