#include "vornax_music/services/fact_cache.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <filesystem>
#include <thread>
#include <vector>

#include "support/fixtures.h"
#include "vornax_music/services/audio_check.h"
#include "vornax_music/services/checksum_service.h"

namespace vornax {
namespace {

using test::TempDir;

QString digest_of(int n) { return QStringLiteral("%1").arg(n, 64, 16, QLatin1Char('0')); }

QString entry_path(const FactCache& cache, const QString& digest) {
    return QDir(cache.folder()).filePath(digest + QStringLiteral(".json"));
}

Json facts(int value) { return Json::object({{"value", value}}); }

TEST(FactCache, FolderFollowsTheEnvironment) {
    const QString home = QDir::homePath();
    struct Case {
        const char* what;
        std::optional<QByteArray> moved;
        std::optional<QByteArray> xdg;
        QString expected;
    };
    const Case cases[] = {
        {"moved", QByteArray("/tmp/krt-moved"), QByteArray("/var/cache-x"),
         QStringLiteral("/tmp/krt-moved")},
        {"XDG", std::nullopt, QByteArray("/var/cache-x"), QStringLiteral("/var/cache-x/krt")},
        {"relative XDG is ignored", std::nullopt, QByteArray("cache-x"),
         home + QStringLiteral("/.cache/krt")},
        {"neither", std::nullopt, std::nullopt, home + QStringLiteral("/.cache/krt")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::EnvOverride moved("KRT_CACHE_DIR", c.moved);
        test::EnvOverride xdg("XDG_CACHE_HOME", c.xdg);
        EXPECT_EQ(fact_cache_folder(), c.expected);
    }
}

TEST(FactCache, KindsAndVersionsAreKeptApart) {
    TempDir dir;
    FactCache cache(dir.path());
    const QString digest = digest_of(1);
    EXPECT_EQ(cache.load(digest, QStringLiteral("audio_check"), 1), std::nullopt);
    cache.store(digest, QStringLiteral("audio_check"), 1, facts(10));
    cache.store(digest, QStringLiteral("store_facts"), 3, facts(20));
    // Another writer's view of the same folder reads both.
    const FactCache other(dir.path());
    EXPECT_EQ(other.load(digest, QStringLiteral("audio_check"), 1), facts(10));
    EXPECT_EQ(other.load(digest, QStringLiteral("store_facts"), 3), facts(20));
    EXPECT_EQ(other.load(digest, QStringLiteral("audio_check"), 2), std::nullopt);
    EXPECT_EQ(other.load(digest_of(2), QStringLiteral("audio_check"), 1), std::nullopt);
    // A key that is no digest is neither read nor written (it would name a file anywhere).
    cache.store(QStringLiteral("../x"), QStringLiteral("audio_check"), 1, facts(1));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
              QStringList{digest + QStringLiteral(".json")});
}

TEST(FactCache, DamagedOrForeignEntriesAreIgnoredAndReplaced) {
    TempDir dir;
    FactCache cache(dir.path());
    const QString digest = digest_of(7);
    const QByteArray foreign[] = {
        "{\"digest\": \"",  // cut short
        "\xff\xfe garbage",
        "[1, 2, 3]",
        "{\"digest\": \"" + digest_of(8).toLatin1() +
            "\", \"audio_check\": {\"version\": 1, \"facts\": {}}}",  // another digest's entry
        "{\"digest\": \"" + digest.toLatin1() + "\", \"audio_check\": {\"version\": \"1\"}}",
    };
    for (const QByteArray& bytes : foreign) {
        SCOPED_TRACE(bytes.toStdString());
        test::write_bytes(entry_path(cache, digest), bytes);
        EXPECT_EQ(cache.load(digest, QStringLiteral("audio_check"), 1), std::nullopt);
        cache.store(digest, QStringLiteral("audio_check"), 1, facts(5));
        EXPECT_EQ(cache.load(digest, QStringLiteral("audio_check"), 1), facts(5));
    }
}

TEST(FactCache, SizeIsBoundedOldestFirst) {
    TempDir dir;
    // Room for about four entries.
    const std::int64_t entry_bytes = [&] {
        FactCache probe(dir.path());
        probe.store(digest_of(100), QStringLiteral("k"), 1, facts(0));
        const qint64 size = QFileInfo(entry_path(probe, digest_of(100))).size();
        QFile::remove(entry_path(probe, digest_of(100)));
        return size;
    }();
    FactCache cache(dir.path(), entry_bytes * 4 + entry_bytes / 2);
    const auto age = [&](int n, int hours) {
        std::filesystem::last_write_time(
            std::filesystem::path(entry_path(cache, digest_of(n)).toStdString()),
            std::filesystem::file_time_type::clock::now() - std::chrono::hours(hours));
    };
    for (int n = 1; n <= 4; ++n) cache.store(digest_of(n), QStringLiteral("k"), 1, facts(n));
    age(1, 3);
    age(2, 4);  // the oldest
    age(3, 2);
    age(4, 1);
    // Reading entry 2 makes it the newest.
    EXPECT_EQ(cache.load(digest_of(2), QStringLiteral("k"), 1), facts(2));
    cache.store(digest_of(5), QStringLiteral("k"), 1, facts(5));
    // Over the bound: the least recently used go until three quarters of it are left.
    EXPECT_EQ(cache.load(digest_of(1), QStringLiteral("k"), 1), std::nullopt);
    EXPECT_EQ(cache.load(digest_of(3), QStringLiteral("k"), 1), std::nullopt);
    EXPECT_EQ(cache.load(digest_of(2), QStringLiteral("k"), 1), facts(2));
    EXPECT_EQ(cache.load(digest_of(4), QStringLiteral("k"), 1), facts(4));
    EXPECT_EQ(cache.load(digest_of(5), QStringLiteral("k"), 1), facts(5));
}

// Writers that share nothing but the folder, as two processes do, storing the same digests over
// and over while a reader reads them: every read finds a whole entry or none, never a mix.
TEST(FactCache, WritersAtOnceNeverLeaveAMixedEntry) {
    TempDir dir;
    std::atomic<bool> writing{true};
    std::atomic<int> torn{0};
    std::vector<std::thread> writers;
    for (int w = 0; w < 3; ++w) {
        writers.emplace_back([&, w] {
            FactCache cache(dir.path());
            for (int round = 0; round < 150; ++round) {
                cache.store(digest_of(round % 3), QStringLiteral("k"), 1,
                            Json::object({{"writer", w}, {"pad", std::string(200 + 50 * w, 'x')}}));
            }
        });
    }
    std::thread reader([&] {
        const FactCache cache(dir.path());
        while (writing) {
            for (int d = 0; d < 3; ++d) {
                QFile file(entry_path(cache, digest_of(d)));
                if (!file.open(QIODevice::ReadOnly)) continue;
                const QByteArray bytes = file.readAll();
                try {
                    parse_json_strict(bytes, QStringLiteral("entry"));
                } catch (const KrtError&) {
                    ++torn;
                }
            }
        }
    });
    for (std::thread& writer : writers) writer.join();
    writing = false;
    reader.join();
    EXPECT_EQ(torn.load(), 0);
    const FactCache cache(dir.path());
    for (int d = 0; d < 3; ++d) {
        EXPECT_TRUE(cache.load(digest_of(d), QStringLiteral("k"), 1).has_value()) << d;
    }
    // No writer's partial file is left.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 3);
}

// The damaged-audio check through the store: a second program (a second cache on the same folder)
// decodes nothing, and a digest that is not the file's never reaches the disk.
TEST(FactCache, AudioChecksPersistUnderTheRealDigestOnly) {
    TempDir dir;
    FactCache store(dir.path());
    const QString tone = dir.file(QStringLiteral("tone.wav"));
    test::make_tone(tone, 1.0);
    const QString digest = sha256_file(tone);

    AudioCheckCache first(&store);
    const AudioCheck checked = first.check(tone, digest);
    EXPECT_EQ(first.decodes(), 1u);
    ASSERT_TRUE(checked.integrated_lufs.has_value());

    AudioCheckCache second(&store);
    EXPECT_EQ(second.check(tone, digest), checked);
    EXPECT_EQ(second.decodes(), 0u);

    // Every field comes back exactly as measured, figures to the last bit.
    AudioCheck full;
    full.damaged = true;
    full.problem = QStringLiteral("Файл обрезан.");
    full.ffmpeg_error = QStringLiteral("End of file");
    full.picture_error = QStringLiteral("Invalid PNG signature");
    full.integrated_lufs = -14.123456789012345;
    full.loudness_range_lu = 0.1;
    full.true_peak_dbtp = -0.30000000000000004;
    full.decoded_seconds = 179.99997916666666;
    full.sample_peak_dbfs = -0.5;
    full.full_scale_samples = 17.0;
    full.effective_bits = 16;
    full.leading_silence = 0.125;
    full.trailing_silence = 1.5;
    full.longest_inner_silence = 0.75;
    full.silent_seconds = 2.375;
    full.mono_seconds = 10.0;
    full.wav_format_tag = 0xFFFE;
    full.wav_chunks_after_data = true;
    EXPECT_EQ(audio_check_from_facts(audio_check_facts(full)), full);
    full.integrated_lufs.reset();
    EXPECT_EQ(audio_check_from_facts(audio_check_facts(full)), full);
    EXPECT_EQ(audio_check_from_facts(audio_check_facts(checked)), checked);

    // A stored digest older than the file: decoded, kept in memory, not on disk.
    const QString stale = digest_of(42);
    AudioCheckCache third(&store);
    EXPECT_EQ(third.check(tone, stale), checked);
    EXPECT_EQ(third.decodes(), 1u);
    EXPECT_EQ(store.load(stale, AUDIO_CHECK_FACTS, AUDIO_CHECK_VERSION), std::nullopt);
}


// Entries of version 1 were written before the check measured the facts the audio store rules
// read (and, later, by a pass that measured them differently): even a complete, well-formed one
// is not taken, the file is decoded again and the new result replaces it.
TEST(FactCache, AudioChecksOfTheOlderCheckAreNotTaken) {
    TempDir dir;
    FactCache store(dir.path());
    const QString tone = dir.file(QStringLiteral("tone.wav"));
    test::make_tone(tone, 1.0);
    const QString digest = sha256_file(tone);
    AudioCheck old;
    old.damaged = true;
    old.problem = QStringLiteral("Файл обрезан.");
    old.ffmpeg_error = QStringLiteral("End of file");
    old.silent_seconds = 0.0;
    ASSERT_TRUE(audio_check_from_facts(audio_check_facts(old)).has_value());
    store.store(digest, AUDIO_CHECK_FACTS, 1, audio_check_facts(old));

    AudioCheckCache cache(&store);
    const AudioCheck checked = cache.check(tone, digest);
    EXPECT_EQ(cache.decodes(), 1u);
    EXPECT_FALSE(checked.damaged);
    EXPECT_TRUE(checked.integrated_lufs.has_value());
    EXPECT_EQ(store.load(digest, AUDIO_CHECK_FACTS, AUDIO_CHECK_VERSION), audio_check_facts(checked));
}

}  // namespace
}  // namespace vornax
