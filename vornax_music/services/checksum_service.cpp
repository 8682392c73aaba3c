/*
 * Hashes files with OpenSSL's SHA-256 and writes a checksum list for a set of paths. Sha256Stream
 * owns an EVP digest context. The context is created and initialised in the constructor, fed by
 * add, and finished by hex. sha256_file drives one stream over a file read in fixed chunks.
 * write_checksums sorts the paths by their components, hashes each regular file with sha256_file,
 * and writes the lines atomically in one step.
 */
#include "vornax_music/services/checksum_service.h"

#include <openssl/evp.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <memory>
#include <vector>

#include "vornax_music/platform/errors.h"
#include "vornax_music/platform/paths.h"
#include "vornax_music/platform/files.h"

namespace vornax {

namespace {

// Components of a path, each as code points, lower-cased where file names ignore case.
std::vector<std::u32string> _sort_key(const QString& path) {
    // Vectors compare component by component, so "x/y" (key ["x","y"]) sorts before "x-z" (key
    // ["x-z"]). A plain string comparison would put "x-z" first, because '-' comes before '/'.
    std::vector<std::u32string> key;
    const QStringList parts = QDir::cleanPath(path).split(QLatin1Char('/'));
    for (const QString& part : parts) {
#ifdef Q_OS_WIN
        // The lower-casing matches Windows file names, which ignore case; on other systems case is
        // kept and takes part in the order.
        const QList<uint> codes = part.toLower().toUcs4();
#else
        const QList<uint> codes = part.toUcs4();
#endif
        key.emplace_back(codes.cbegin(), codes.cend());
    }
    return key;
}

}  // namespace

struct Sha256Stream::Context {
    // This can be null; the constructor checks for that before using it.
    EVP_MD_CTX* evp = EVP_MD_CTX_new();
    ~Context() { EVP_MD_CTX_free(evp); }
};

Sha256Stream::Sha256Stream(QString shown_path)
    : context_(std::make_unique<Context>()), shown_(std::move(shown_path)) {
    if (!context_->evp || EVP_DigestInit_ex(context_->evp, EVP_sha256(), nullptr) != 1) {
        throw LibraryError(
            QStringLiteral("OpenSSL не смог начать подсчёт SHA-256 для «%1».").arg(shown_));
    }
}

// Defined here, where Context is complete, because std::unique_ptr needs the full type to destroy
// it.
Sha256Stream::~Sha256Stream() = default;

void Sha256Stream::add(const char* data, std::int64_t size) {
    // An empty or negative size adds nothing and makes no OpenSSL call.
    if (size <= 0) return;
    if (EVP_DigestUpdate(context_->evp, data, static_cast<size_t>(size)) != 1) {
        throw LibraryError(
            QStringLiteral("OpenSSL не смог посчитать SHA-256 для «%1».").arg(shown_));
    }
}

QString Sha256Stream::hex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // Finalising ends the stream, so hex is meant to be called once. For SHA-256, length comes
    // back as 32, which toHex turns into 64 lower-case digits.
    if (EVP_DigestFinal_ex(context_->evp, digest, &length) != 1) {
        throw LibraryError(
            QStringLiteral("OpenSSL не смог посчитать SHA-256 для «%1».").arg(shown_));
    }
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char*>(digest), static_cast<qsizetype>(length)).toHex());
}

QString sha256_file(const QString& path, std::int64_t chunk_size) {
    if (chunk_size <= 0) {
        throw InvalidInputError(
            QStringLiteral("Размер блока для чтения файла должен быть положительным."));
    }
    const QString shown = QDir::toNativeSeparators(path);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw FileSystemError(QStringLiteral("Не удалось открыть файл «%1» для подсчёта "
                                             "SHA-256: %2.")
                                  .arg(shown, file.errorString()));
    }
    Sha256Stream digest(shown);
    // The one buffer is reused for every read; it is left uninitialised because each read
    // overwrites the bytes that are then hashed.
    QByteArray chunk(static_cast<qsizetype>(chunk_size), Qt::Uninitialized);
    for (;;) {
        const qint64 got = file.read(chunk.data(), chunk.size());
        if (got < 0) {
            throw FileSystemError(QStringLiteral("Не удалось прочитать файл «%1»: %2.")
                                      .arg(shown, file.errorString()));
        }
        // A read of 0 bytes means end of file; an empty file gives the digest of no bytes.
        if (got == 0) break;
        digest.add(chunk.constData(), got);
    }
    return digest.hex();
}

void write_checksums(const QStringList& paths, const QString& root, const QString& destination) {
    std::vector<std::pair<std::vector<std::u32string>, QString>> ordered;
    ordered.reserve(static_cast<std::size_t>(paths.size()));
    for (const QString& path : paths) ordered.emplace_back(_sort_key(path), path);
    // stable_sort keeps paths with equal keys in their input order. On Windows, for example, two
    // spellings of one path that differ only in case have equal keys.
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });

    const QString destination_identity = resolved_path(destination);
    const QDir root_dir(root);
    QString text;
    for (const auto& entry : ordered) {
        const QString& path = entry.second;
        // Directories and missing paths are skipped without a line. The list file is skipped too,
        // when it is one of the paths, by comparing both paths after resolved_path.
        if (!QFileInfo(path).isFile() || resolved_path(path) == destination_identity) continue;
        text += sha256_file(path) + QStringLiteral("  ") + root_dir.relativeFilePath(path) +
                QLatin1Char('\n');
    }
    // With no file listed, a single line break is written, so the destination file is still
    // created.
    if (text.isEmpty()) text = QStringLiteral("\n");
    write_text_file_atomic(destination, text);
}

}  // namespace vornax
