/*
 * Keeps a per-user disk cache of facts keyed by a 64-digit hex digest. Each digest has one JSON
 * file holding "digest" and, for each kind, a {version, facts} object. load checks the kind and
 * version and then refreshes the file's time. store merges one kind into the entry, writes it
 * under a unique partial name and renames it into place. _bound then keeps the folder under
 * max_bytes_ by deleting the entries with the oldest times, keeping a running total after its
 * first full count.
 */
#include "vornax_music/services/fact_cache.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <system_error>
#include <vector>

#include "vornax_music/platform/errors.h"
#include "vornax_music/platform/files.h"

namespace vornax {

namespace {

const QString FOLDER_NAME = QStringLiteral("krt");
const QString ENTRY_SUFFIX = QStringLiteral(".json");
const QString PART_SUFFIX = QStringLiteral(".krt-part");
// An entry is a few hundred bytes; anything much larger is not one of ours.
constexpr qint64 MAX_ENTRY_BYTES = 64 * 1024;
// A partial entry older than this was left by a writer that died before its rename.
constexpr auto STALE_PART_AGE = std::chrono::hours(1);

// Only 64 lower-case hex digits are accepted, so a digest never carries a path separator and entry
// names stay inside the folder.
const QRegularExpression DIGEST(QStringLiteral("^[0-9a-f]{64}$"));

// Shared by every FactCache object in the process and atomic, because stores of different objects
// do not share one mutex.
std::atomic<unsigned> writer_serial{0};

}  // namespace

QString fact_cache_folder() {
    // KRT_CACHE_DIR is used as the folder itself, with no "krt" appended; a relative value is
    // resolved against the current directory.
    const QString moved = qEnvironmentVariable("KRT_CACHE_DIR");
    if (!moved.isEmpty()) return QFileInfo(moved).absoluteFilePath();
#ifdef Q_OS_WIN
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
#else
    // For example, XDG_CACHE_HOME=/tmp/c gives /tmp/c/krt; an empty value or a relative one such
    // as "cache" gives ~/.cache/krt.
    QString base = qEnvironmentVariable("XDG_CACHE_HOME");
    // The XDG rule: a relative value is to be ignored.
    if (base.isEmpty() || QDir::isRelativePath(base)) {
        base = QDir::homePath() + QStringLiteral("/.cache");
    }
#endif
    return QDir(base).filePath(FOLDER_NAME);
}

FactCache::FactCache(QString folder, std::int64_t max_bytes)
    : folder_(std::move(folder)), max_bytes_(max_bytes) {}

FactCache& FactCache::user() {
    // Created once, on first use, so the folder is fixed from the environment as it is at that
    // moment.
    static FactCache cache(fact_cache_folder());
    return cache;
}

QString FactCache::_entry(const QString& digest) const {
    return QDir(folder_).filePath(digest + ENTRY_SUFFIX);
}

std::optional<Json> FactCache::_read(const QString& digest) const {
    QFile file(_entry(digest));
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    try {
        // A KrtError from reading or parsing is caught below, so an oversized, truncated or
        // malformed file reads as absent.
        const QByteArray bytes = read_capped(file, MAX_ENTRY_BYTES, file.fileName());
        Json entry = parse_json_strict(bytes, file.fileName());
        // Anything but our object for this very digest is a foreign file: ignored, and replaced
        // by the next store.
        if (!entry.is_object() || entry.value("digest", Json()) != Json(to_std(digest))) {
            return std::nullopt;
        }
        return entry;
    } catch (const KrtError&) {
        return std::nullopt;
    }
}

std::optional<Json> FactCache::load(const QString& digest, const QString& kind,
                                    int version) const {
    if (!DIGEST.match(digest).hasMatch()) return std::nullopt;
    const std::optional<Json> entry = _read(digest);
    if (!entry) return std::nullopt;
    const auto found = entry->find(to_std(kind));
    if (found == entry->end() || !found->is_object()) return std::nullopt;
    const auto stored_version = found->find("version");
    const auto facts = found->find("facts");
    // A stored version that differs, say 2 when 3 is asked for, reads as a miss; the next store of
    // that kind overwrites it.
    if (stored_version == found->end() || !stored_version->is_number_integer() ||
        stored_version->get<long long>() != version || facts == found->end()) {
        return std::nullopt;
    }
    // The entry was just used: the size bound removes it last.
    std::error_code ignored;
    // A failure here is ignored; it only changes which entries are removed first later.
    std::filesystem::last_write_time(filesystem_path(_entry(digest)),
                                     std::filesystem::file_time_type::clock::now(), ignored);
    return *facts;
}

void FactCache::store(const QString& digest, const QString& kind, int version, const Json& facts) {
    // An empty folder disables storing; a bad digest writes nothing.
    if (!DIGEST.match(digest).hasMatch() || folder_.isEmpty()) return;
    std::lock_guard lock(mutex_);
    if (!QDir().mkpath(folder_)) return;
    // The other kinds already in the entry are kept; an unreadable or foreign file is replaced by
    // a fresh object.
    Json entry = _read(digest).value_or(Json::object({{"digest", to_std(digest)}}));
    Json kept = Json::object();
    kept["version"] = version;
    kept["facts"] = facts;
    entry[to_std(kind)] = std::move(kept);
    const QByteArray bytes = QByteArray::fromStdString(entry.dump());

    // A name no other writer uses: another process has another id, another store of this one
    // another serial number.
    const QString partial =
        QDir(folder_).filePath(QLatin1Char('.') + digest + ENTRY_SUFFIX + QLatin1Char('.') +
                               QString::number(QCoreApplication::applicationPid()) +
                               QLatin1Char('-') + QString::number(writer_serial++) + PART_SUFFIX);
    QFile file(partial);
    // NewOnly fails if the name exists, so another writer's partial file is never overwritten.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) return;
    const bool written = file.write(bytes) == bytes.size() && file.flush();
    file.close();
    std::error_code failed;
    // The rename replaces any existing entry in one step, so a reader sees either the old whole
    // file or the new one.
    if (written) std::filesystem::rename(filesystem_path(partial), filesystem_path(_entry(digest)), failed);
    if (!written || failed) {
        QFile::remove(partial);
        return;
    }
    // The new file's full size is added without subtracting any file it replaced; an overcount
    // only brings the next full count sooner.
    _bound(bytes.size());
}

void FactCache::_bound(std::int64_t added) {
    // known_bytes_ is empty until the first full count; after that, the folder is counted again
    // only when the running total passes the bound.
    if (known_bytes_) {
        *known_bytes_ += added;
        if (*known_bytes_ <= max_bytes_) return;
    }
    struct Entry {
        std::filesystem::path path;
        std::filesystem::file_time_type used;
        std::int64_t bytes;
    };
    std::vector<Entry> entries;
    std::int64_t total = 0;
    const auto now = std::filesystem::file_time_type::clock::now();
    std::error_code error;
    for (std::filesystem::directory_iterator it(filesystem_path(folder_), error), end;
         !error && it != end; it.increment(error)) {
        const std::filesystem::directory_entry& item = *it;
        std::error_code ignored;
        if (!item.is_regular_file(ignored)) continue;
        const QString name = QString::fromStdString(item.path().filename().string());
        const auto used = item.last_write_time(ignored);
        if (name.endsWith(PART_SUFFIX)) {
            // Stale partial files are deleted during the count and never counted; recent ones are
            // left for their writers.
            if (now - used > STALE_PART_AGE) std::filesystem::remove(item.path(), ignored);
            continue;
        }
        // Files whose names are not "<digest>.json" are neither counted nor deleted.
        if (!name.endsWith(ENTRY_SUFFIX) ||
            !DIGEST.match(name.chopped(ENTRY_SUFFIX.size())).hasMatch()) {
            continue;
        }
        const auto bytes = static_cast<std::int64_t>(item.file_size(ignored));
        entries.push_back({item.path(), used, bytes});
        total += bytes;
    }
    if (total > max_bytes_) {
        // Oldest first, down to three quarters of the bound, so the next few stores do not
        // count the folder again.
        std::sort(entries.begin(), entries.end(),
                  [](const Entry& a, const Entry& b) { return a.used < b.used; });
        for (const Entry& entry : entries) {
            // With max_bytes_ 1000 and 1200 counted, the oldest entries are removed until at most
            // 750 remain.
            if (total <= max_bytes_ * 3 / 4) break;
            std::error_code ignored;
            // An entry that cannot be removed stays in the total.
            if (std::filesystem::remove(entry.path, ignored)) total -= entry.bytes;
        }
    }
    known_bytes_ = total;
}

}  // namespace vornax
