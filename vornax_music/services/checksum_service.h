#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>

namespace vornax {

constexpr std::int64_t SHA256_CHUNK_SIZE = 1048576;

// SHA-256 of a file's bytes as 64 lower-case hexadecimal digits, read in chunks of `chunk_size`
// bytes so a large audio file never sits in memory whole. An unreadable file throws
// FileSystemError naming it.
QString sha256_file(const QString& path, std::int64_t chunk_size = SHA256_CHUNK_SIZE);

// Writes the checksum list of `paths` into `destination`: the paths in component order, only
// existing regular files other than `destination`, one "{digest}  {path relative to root}" line
// each with "/" between components, every line ending with a line break (text mode).
void write_checksums(const QStringList& paths, const QString& root, const QString& destination);

}  // namespace vornax
