#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <memory>

namespace vornax {

constexpr std::int64_t SHA256_CHUNK_SIZE = 1048576;

// The one streaming SHA-256 of the program: bytes are added piece by piece (a file read in
// chunks, a copy as it is written) and the digest is taken at the end. `shown_path` is the file
// the bytes come from, as messages name it; OpenSSL's refusals throw LibraryError naming it.
class Sha256Stream {
  public:
    explicit Sha256Stream(QString shown_path);
    ~Sha256Stream();
    Sha256Stream(const Sha256Stream&) = delete;
    Sha256Stream& operator=(const Sha256Stream&) = delete;

    void add(const char* data, std::int64_t size);
    void add(const QByteArray& bytes) { add(bytes.constData(), bytes.size()); }
    // The digest of everything added, as 64 lower-case hexadecimal digits; ends the stream.
    QString hex();

  private:
    struct Context;
    std::unique_ptr<Context> context_;
    QString shown_;
};

// SHA-256 of a file's bytes as 64 lower-case hexadecimal digits, read in chunks of `chunk_size`
// bytes so a large audio file never sits in memory whole. An unreadable file throws
// FileSystemError naming it.
QString sha256_file(const QString& path, std::int64_t chunk_size = SHA256_CHUNK_SIZE);

// Writes the checksum list of `paths` into `destination`: the paths in component order, only
// existing regular files other than `destination`, one "{digest}  {path relative to root}" line
// each with "/" between components, every line ending with a line break (text mode).
void write_checksums(const QStringList& paths, const QString& root, const QString& destination);

}  // namespace vornax
