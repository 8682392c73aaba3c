/*
 * Tests `mp4_structure_problem`, which walks the atom tree of an MP4 stream and reports the first
 * structural fault as an `Mp4Problem`, or nothing. One AAC tone is made once per suite. Each case
 * damages a copy by overwriting a big-endian size or entry-count field, found by searching for the
 * atom's four-letter type. The problem text names the atom path, and `not_mp4` separates input
 * that is no MP4 at all from a damaged MP4. Limits on atom count and depth are checked with
 * buffers built by hand.
 */
#include "vornax_music/services/mp4_atoms.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QFile>
#include <QtEndian>

#include "support/fixtures.h"

namespace vornax::tags {
namespace {

using vornax::test::read_all;

// Takes the bytes by value so the read-only buffer reads a local copy that lives for the whole
// call.
std::optional<Mp4Problem> check(QByteArray bytes) {
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    return mp4_structure_problem(buffer);
}

// Writes big-endian with no bounds check, so the offset plus four must lie inside the array.
void put_u32(QByteArray& bytes, qsizetype at, quint32 value) {
    qToBigEndian(value, bytes.data() + at);
}

// Where the atom `type` starts (its size field); -1 when absent.
qsizetype atom_at(const QByteArray& bytes, const char* type) {
    // The first match of the type text is taken as the header, which assumes no earlier payload
    // byte run spells it. A match before offset 4 leaves no room for the size field, so it counts
    // as absent like indexOf's -1.
    const qsizetype at = bytes.indexOf(type);
    return at < 4 ? -1 : at - 4;
}

class Mp4AtomsTest : public ::testing::Test {
  protected:
    // The static `TempDir` keeps the generated file's folder alive. `sound_` is allocated once and
    // kept for the rest of the run, and each test copies it.
    static void SetUpTestSuite() {
        static test::TempDir dir;
        const QString path = dir.file(QStringLiteral("tone.m4a"));
        test::make_tone(path, 0.5, 44100, 2, {QStringLiteral("-c:a"), QStringLiteral("aac")});
        sound_ = new QByteArray(read_all(path));
    }
    static QByteArray* sound_;
};
QByteArray* Mp4AtomsTest::sound_ = nullptr;

TEST_F(Mp4AtomsTest, ASoundFileHasNoProblem) {
    const auto problem = check(*sound_);
    EXPECT_FALSE(problem.has_value()) << problem->text.toStdString();
}

TEST_F(Mp4AtomsTest, DamagedTreesAreNamedByTheirAtom) {
    struct Case {
        const char* name;
        std::function<void(QByteArray&)> damage;
        // Matched with `contains`, so an empty text accepts any description.
        const char* text;  // a part of the description
        bool not_mp4;
    };
    // Entry counts sit after the 8-byte header and the 4-byte version and flags, at offset 12.
    // `stsz` has a sample-size field first, so its count is at 16.
    const auto count_of = [](const char* type, quint32 count) {
        return [type, count](QByteArray& bytes) {
            const qsizetype at = atom_at(bytes, type);
            ASSERT_GE(at, 0) << type;
            put_u32(bytes, at + (QByteArray(type) == "stsz" ? 16 : 12), count);
        };
    };
    // 0x40000000 is 2^30, which the description prints as 1073741824 entries.
    const std::vector<Case> cases{
        {"stco count of 2^30", count_of("stco", 0x40000000u),
         "таблица «moov/trak/mdia/minf/stbl/stco» объявляет 1073741824 записей", false},
        {"stsz count", count_of("stsz", 0x10000000u), "stbl/stsz» объявляет", false},
        {"stts count", count_of("stts", 0xFFFFFFFFu), "stbl/stts» объявляет", false},
        {"stsc count", count_of("stsc", 0x01000000u), "stbl/stsc» объявляет", false},
        {"moov beyond the file",
         [](QByteArray& bytes) {
             // `moov` does not start at offset 0, because `ftyp` comes first, so a size equal to
             // the whole file runs past its end.
             put_u32(bytes, atom_at(bytes, "moov"), static_cast<quint32>(bytes.size()));
         },
         "атом «moov» объявляет", false},
        {"trak beyond moov",
         [](QByteArray& bytes) { put_u32(bytes, atom_at(bytes, "trak"), 0x7FFFFFF0u); },
         "атом «moov/trak» объявляет", false},
        {"atom shorter than its header",
         [](QByteArray& bytes) { put_u32(bytes, atom_at(bytes, "mdia"), 3); },
         "атом «moov/trak/mdia» объявляет 3 байт", false},
        {"64-bit size beyond the file",
         [](QByteArray& bytes) {
             const qsizetype at = atom_at(bytes, "free");
             ASSERT_GE(at, 0);
             put_u32(bytes, at, 1);
             put_u32(bytes, at + 8, 0x7FFFFFFFu);
         },
         "атом «free» объявляет", false},
        {"truncated file", [](QByteArray& bytes) { bytes.chop(bytes.size() / 3); }, "объявляет",
         false},
        {"text", [](QByteArray& bytes) { bytes = "Это просто текст, а не звук.\n"; }, "", true},
        {"no moov",
         [](QByteArray& bytes) {
             // Keeps exactly the `ftyp` atom, using its own size field, so the file is MP4-like
             // but lacks `moov`.
             const qsizetype ftyp = atom_at(bytes, "ftyp");
             bytes = bytes.left(ftyp + qFromBigEndian<quint32>(bytes.constData() + ftyp));
         },
         "нет атома «moov»", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case damages a fresh copy so damage never carries over.
        QByteArray bytes = *sound_;
        c.damage(bytes);
        const auto problem = check(bytes);
        ASSERT_TRUE(problem.has_value());
        EXPECT_TRUE(problem->text.contains(QString::fromUtf8(c.text)))
            << problem->text.toStdString();
        EXPECT_EQ(problem->not_mp4, c.not_mp4);
    }
}

// The walk must stop at fixed limits instead of reading or recursing without bound.
TEST(Mp4Atoms, WorkIsBoundedForDeepAndNumerousAtoms) {
    // 200,000 empty atoms, and containers nested a hundred deep.
    QByteArray many;
    // Each atom is 8 bytes, a size of 8 (octal \010) plus "free", so it has a header and no
    // payload.
    for (int i = 0; i < 200000; ++i) many += QByteArray("\0\0\0\010free", 8);
    auto problem = check(many);
    ASSERT_TRUE(problem.has_value());
    EXPECT_TRUE(problem->text.contains(QStringLiteral("больше 100000 атомов")));

    QByteArray deep;
    // Built from the innermost level outward, so each `trak`'s size covers everything nested in
    // it: the innermost is 8 bytes, the next 16, and so on.
    for (int level = 100; level >= 1; --level) {
        QByteArray atom(8, '\0');
        put_u32(atom, 0, static_cast<quint32>(8 + deep.size()));
        atom.replace(4, 4, "trak");
        deep = atom + deep;
    }
    // The outer `moov` makes 101 nested levels, well past the depth limit of 24.
    QByteArray moov(8, '\0');
    put_u32(moov, 0, static_cast<quint32>(8 + deep.size()));
    moov.replace(4, 4, "moov");
    problem = check(moov + deep);
    ASSERT_TRUE(problem.has_value());
    EXPECT_TRUE(problem->text.contains(QStringLiteral("глубже 24 уровней")));
}

}  // namespace
}  // namespace vornax::tags
