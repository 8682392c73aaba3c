#pragma once

// The damaged-audio check: every source decoded whole once by FFmpeg, with its EBU R128
// loudness, range and true peak measured in the same pass, plus the container's own claim of
// how much audio it holds (a WAV/AIFF data chunk longer than the file, a FLAC whose stream
// header promises more samples than decode, an MP3 cut mid-frame or shorter than its Xing
// header says). Results are kept by the file's content digest for the whole session and, for the
// program's own cache, in the per-user cache on disk (fact_cache.h) for the next program.

#include <QString>
#include <atomic>
#include <cstddef>
#include <map>
#include <optional>
#include <vector>

#include "vornax_music/domain/models.h"
#include "vornax_music/domain/release_checks.h"
#include "vornax_music/platform/callbacks.h"
#include "vornax_music/platform/json_text.h"
#include "vornax_music/platform/shared_runs.h"
#include "vornax_music/platform/tool_run.h"

namespace vornax {

class FactCache;

// The version of the check's results kept on disk: raise it whenever what the check decodes,
// finds or measures changes, so results of the older check are not taken. Version 2 measures
// the facts the audio store rules read; version 3 counts the runs of clipped samples.
inline constexpr int AUDIO_CHECK_VERSION = 3;
// The member of a cache entry that holds them.
inline const QString AUDIO_CHECK_FACTS = QStringLiteral("audio_check");

// Message of the ProcessingError raised by the default cancellation of the check.
inline const QString AUDIO_CHECK_CANCELLED_MESSAGE =
    QStringLiteral("Проверка звука отменена пользователем.");

// Decodes `path` whole in one FFmpeg run; a damaged file gets no loudness figures (cancellable;
// `raise_cancelled` throws the caller's own cancellation, by default
// ProcessingError(AUDIO_CHECK_CANCELLED_MESSAGE)). A file that FFmpeg cannot open at all is a
// damaged result, not a failure; failing to start FFmpeg or its time-out is thrown. An embedded
// picture gives a `picture_error` when FFmpeg complains of it or, in a file FFmpeg lists one in,
// when the tags hold one plainly cut short (a JPEG or PNG that ends before its end marker).
AudioCheck check_audio(const QString& path, const CancelCallback& cancelled = {},
                       const RaiseCancelled& raise_cancelled = {});

// FFmpeg's error line (without its "[component @ 0x…] [error]" prefix) as one Russian sentence;
// an unknown line is quoted inside a general sentence.
QString explain_ffmpeg_error(const QString& line);

// A Russian sentence when the file's container declares more audio than the file holds, else
// nothing. `decoded_seconds` (what FFmpeg decoded) is needed for FLAC only. Reads the file.
std::optional<QString> container_shortfall(const QString& path,
                                           std::optional<double> decoded_seconds);

// Results by content digest, safe to use from any thread. The same digest is decoded at most
// once: a second caller for a digest being decoded waits for that decode (still answering its
// own cancel callback) instead of starting another. Failures and cancellations are not kept.
// With a `store`, results are also looked up there before decoding and kept there after.
class AudioCheckCache {
  public:
    explicit AudioCheckCache(FactCache* store = nullptr) : store_(store) {}

    // The one cache of the running program, backed by the user's cache on disk.
    static AudioCheckCache& shared();

    std::optional<AudioCheck> find(const QString& digest) const;
    // Whether a decode for `digest` is running now.
    bool under_way(const QString& digest) const;
    // The kept result for `digest`, or check_audio(path) kept under it. The store on disk is used
    // only for the file's real digest: `digest_checked` says the caller has just computed it from
    // the file, otherwise the file is hashed to make sure (a digest a project file stored may be
    // older than the file), and a file that differs is decoded and its result returned without
    // being kept under that digest, in memory or on disk.
    AudioCheck check(const QString& path, const QString& digest,
                     const CancelCallback& cancelled = {},
                     const RaiseCancelled& raise_cancelled = {}, bool digest_checked = false);
    // How many decodes this cache has run (a figure for tests and benchmarks).
    std::size_t decodes() const;
    // Forgets the results kept in memory (not those on disk).
    void clear();

  private:
    FactCache* const store_;
    SharedRuns<AudioCheck> runs_;
    std::atomic<std::size_t> decodes_{0};
};

// The form a check result is kept in on disk, and back (nothing for a damaged or foreign form).
Json audio_check_facts(const AudioCheck& check);
std::optional<AudioCheck> audio_check_from_facts(const Json& facts);

// The kept results of the project's tracks, by position, without decoding anything: for the
// window's validation after every change. Tracks without a digest or result are left out.
AudioChecks cached_audio_checks(const Project& project,
                                const AudioCheckCache& cache = AudioCheckCache::shared());

// The results of every track whose source is a regular file, decoding those not kept yet, up to
// `parallel` at a time (0: worker_count(), KRT_JOBS or one per processor core). A track without a stored digest is hashed
// first; `hashed`, when given, receives those digests by position (the others stay empty). A
// track whose content is being decoded for another one is not waited for: the worker goes on to
// the next track (hashing it, say) and takes the result at the end. The first failure (or
// cancellation) stops the others and is rethrown.
AudioChecks run_audio_checks(const Project& project, const CancelCallback& cancelled = {},
                             const RaiseCancelled& raise_cancelled = {},
                             AudioCheckCache& cache = AudioCheckCache::shared(), int parallel = 0,
                             std::vector<QString>* hashed = nullptr);

}  // namespace vornax
