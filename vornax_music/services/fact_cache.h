#pragma once

// The per-user cache of what was measured from a file's content, so a file that was checked once
// (by the window, a build or krt-cli) is not decoded again by the next program that needs it.
// One small JSON file per content digest, "{digest}.json", holding an object:
//
//   {"digest": "…", "audio_check": {"version": 1, "facts": {…}}, "<other kind>": {…}}
//
// Each kind of facts is a member of its own with the version of the code that measured it; a
// reader asks for a kind at its current version and takes nothing else, so a kind can be added
// or its measurement changed without touching the others. Nothing here ever fails its caller: a
// cache that cannot be read or written is a cache that holds nothing.

#include <QString>
#include <cstdint>
#include <mutex>
#include <optional>

#include "vornax_music/platform/json_text.h"

namespace vornax {

// The cache folder: KRT_CACHE_DIR when set, else "krt" in $XDG_CACHE_HOME, else in ~/.cache (on
// Windows, in the user's local cache folder).
QString fact_cache_folder();

class FactCache {
  public:
    // Above this the oldest entries (the least recently read or written) are removed.
    static constexpr std::int64_t DEFAULT_MAX_BYTES = 8 * 1024 * 1024;

    explicit FactCache(QString folder, std::int64_t max_bytes = DEFAULT_MAX_BYTES);

    // The cache of this user, in fact_cache_folder() as it was at first use.
    static FactCache& user();

    QString folder() const { return folder_; }

    // The facts of `kind` kept for `digest` (64 lowercase hexadecimal digits) at `version`; none
    // for another version, an unknown digest, or a file that is damaged or not ours. A hit counts
    // as a use for the size bound.
    std::optional<Json> load(const QString& digest, const QString& kind, int version) const;

    // Keeps `facts` as `kind` at `version` for `digest`, beside the other kinds already kept for
    // it. The entry is written under a name of this writer's own and renamed over the old one,
    // so a reader or another writer (another process included) sees either the old entry or the
    // new one, never a mix.
    void store(const QString& digest, const QString& kind, int version, const Json& facts);

  private:
    QString _entry(const QString& digest) const;
    std::optional<Json> _read(const QString& digest) const;
    void _bound(std::int64_t added);

    const QString folder_;
    const std::int64_t max_bytes_;
    std::mutex mutex_;
    std::optional<std::int64_t> known_bytes_;  // the folder's size as last counted, plus writes
};

}  // namespace vornax
