#include "vornax_music/services/project_io.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "support/fixtures.h"
#include "vornax_music/platform/files.h"

namespace vornax {
namespace {

QString u(const char* text) { return QString::fromUtf8(text); }

using vornax::test::read_all;

Project full_project(const QString& root) {
    Project project;
    Release& r = project.release;
    r.artist = u("Анна");
    r.title = u("Дождь");
    r.release_type = ReleaseType::LIVE;
    r.album_artist = u("Анна и друзья");
    r.release_date = QDate(2024, 2, 29);
    r.recording_year = 2023;
    r.genre = u("Поп");
    r.language = u("русский");
    r.label = u("Свой лейбл");
    r.p_owner = u("Анна");
    r.c_owner = u("Лейбл");
    r.copyright_year = 2024;
    r.upc = u("4601234567893");
    r.disc_number = 2;
    r.project_comment = u("строка 1\nстрока \"2\"\t\\");

    Track first(root + u("/исходники/01 Дождь.wav"), 1);
    first.title = u("Дождь");
    first.artist = u("Анна");
    first.version = u("Live");
    first.featuring = u("Борис");
    first.composer = u("Вера");
    first.lyricist = u("Галина");
    first.explicit_content = true;
    first.isrc = u("RUA012300001");
    first.genre = u("Рок");
    first.language = u("английский");
    first.info = AudioInfo{u("WAV"), 200.0, 44100, 24, 2116800, 2, 52920044};
    first.source_sha256 = QString(64, QLatin1Char('a'));
    first.status = u("Ошибка");
    Track second(root + u("/исходники/02.mp3"), 7);
    second.info.duration = 0.1;
    second.info.bitrate = 320000;
    project.tracks = {first, second};

    project.cover_source = root + u("/обложка.png");
    project.output_dir = root + u("/выход");
    project.profile = ValidationProfile::LOCAL;
    project.distribution_pack = true;
    project.tagged_pack = false;
    project.output_format = OutputFormat::OPUS;
    project.naming_template = u("{artist} - {title}{version_suffix}.{ext}");
    return project;
}

TEST(ProjectFile, WhatIsSavedLoadsEqual) {
    test::TempDir temp;
    const QString path = temp.file(QStringLiteral("p.krt.json"));
    const Project project = full_project(temp.path());
    save_project(project, path);
    EXPECT_EQ(load_project(path), project);

    // Saving again replaces the file and leaves no partial file behind.
    Project changed = project;
    changed.tracks.pop_back();
    changed.cover_source.reset();
    save_project(changed, path);
    EXPECT_EQ(load_project(path), changed);
    EXPECT_EQ(QDir(temp.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"p.krt.json"});

    const Project empty;
    save_project(empty, path);
    Project loaded = load_project(path);
    EXPECT_EQ(loaded, empty);
}

TEST(ProjectFile, LayoutIsTwoBlankIndentedUtf8InFieldOrder) {
    test::TempDir temp;
    Project project;
    project.release.artist = u("Анна");
    project.release.title = u("Дождь «live»");
    project.release.release_date = QDate(2024, 3, 1);
    project.release.recording_year = 2023;
    project.release.project_comment = u("a\"b\\c\nd");
    Track track(u("Дождь.wav"), 1);
    track.title = u("Дождь");
    track.info.format = u("WAV");
    track.info.duration = 200.0;
    track.info.sample_rate = 44100;
    track.info.size = 1024;
    project.tracks.push_back(track);
    project.output_dir = u("out");

    const QString path = temp.file(QStringLiteral("p.json"));
    save_project(project, path);
    const char* expected = R"({
  "release": {
    "artist": "Анна",
    "title": "Дождь «live»",
    "release_type": "сингл",
    "album_artist": "",
    "release_date": "2024-03-01",
    "recording_year": 2023,
    "genre": "",
    "language": "",
    "label": "",
    "p_owner": "",
    "c_owner": "",
    "copyright_year": null,
    "upc": "",
    "disc_number": 1,
    "project_comment": "a\"b\\c\nd"
  },
  "tracks": [
    {
      "source": "Дождь.wav",
      "number": 1,
      "title": "Дождь",
      "artist": "",
      "version": "",
      "featuring": "",
      "composer": "",
      "lyricist": "",
      "explicit": false,
      "isrc": "",
      "genre": "",
      "language": "",
      "info": {
        "format": "WAV",
        "duration": 200.0,
        "sample_rate": 44100,
        "bit_depth": null,
        "bitrate": null,
        "channels": null,
        "size": 1024
      },
      "source_sha256": "",
      "status": "Готов"
    }
  ],
  "cover_source": null,
  "output_dir": "out",
  "profile": "Универсальный стриминг",
  "distribution_pack": false,
  "tagged_pack": true,
  "output_format": "Как в исходнике — без перекодирования",
  "naming_template": "{track:02} - {artist} - {title}{version_suffix}.{ext}"
})";
    QByteArray text = read_all(path);
#ifdef Q_OS_WIN
    text.replace("\r\n", "\n");
#endif
    EXPECT_EQ(text.toStdString(), std::string(expected));

    save_project(Project(), path);
    EXPECT_TRUE(read_all(path).contains("\"tracks\": [],"));
}

TEST(ProjectFile, MissingMembersTakeTheirDefaults) {
    test::TempDir temp;
    const QString path = temp.file(QStringLiteral("p.json"));
    test::write_bytes(path, "{}");
    Project expected;
    expected.distribution_pack = true;
    EXPECT_EQ(load_project(path), expected);

    test::write_bytes(path, R"({"tracks": [{"source": "a.wav", "number": 4, "info": {}}],
        "release": {"release_date": "", "copyright_year": null}, "cover_source": "",
        "output_dir": null, "future_key": {"anything": [1, 2]}})");
    expected.tracks = {Track(QStringLiteral("a.wav"), 4)};
    EXPECT_EQ(load_project(path), expected);

    test::write_bytes(path, R"({"tracks": [{"source": "a.wav", "number": 4,
        "info": {"duration": 200, "size": 5}}]})");
    const Project loaded = load_project(path);
    ASSERT_EQ(loaded.tracks.size(), 1u);
    EXPECT_EQ(loaded.tracks[0].info.duration, std::optional<double>(200.0));
    EXPECT_EQ(loaded.tracks[0].info.size, 5);
}

TEST(ProjectFile, IsrcLoadsAsTheBareCode) {
    // Blanks and hyphens are presentation: tags, CSV and JSON get the 12-character code.
    test::TempDir temp;
    const QString path = temp.file(QStringLiteral("p.json"));
    test::write_bytes(path, R"({"tracks": [
        {"source": "a.wav", "number": 1, "isrc": "RU-A12-26-00002"},
        {"source": "b.wav", "number": 2, "isrc": " ru a12 26 00003 "},
        {"source": "c.wav", "number": 3, "isrc": "RU-A12-26"}]})");
    const Project loaded = load_project(path);
    ASSERT_EQ(loaded.tracks.size(), 3u);
    EXPECT_EQ(loaded.tracks[0].isrc, QStringLiteral("RUA122600002"));
    EXPECT_EQ(loaded.tracks[1].isrc, QStringLiteral("RUA122600003"));
    // A malformed code stays visible for validation to reject.
    EXPECT_EQ(loaded.tracks[2].isrc, QStringLiteral("RUA1226"));
}

TEST(ProjectFile, RefusalsNameWhatIsWrong) {
    test::TempDir temp;
    const QString path = temp.file(QStringLiteral("broken.json"));
    struct Case {
        const char* content;
        const char* named;  // the key or value the message must name
    };
    const Case cases[] = {
        {"\xEF\xBB\xBF{}", "broken.json"},
        {"{\"release\": ", "broken.json"},
        {"{} {}", "broken.json"},
        {"[]", "broken.json"},
        {"\"text\"", "broken.json"},
        {R"({"release": {"release_type": "Сингл"}})", "«Сингл»"},
        {R"({"release": {"release_date": "2021-02-30"}})", "«2021-02-30»"},
        {R"({"release": {"release_date": "2021-2-3"}})", "«2021-2-3»"},
        {R"({"release": {"release_date": "20210203"}})", "«20210203»"},
        {R"({"release": {"foo": 1}})", "«foo»"},
        {R"({"release": {"title": 5}})", "«title»"},
        {R"({"release": {"recording_year": "2020"}})", "«recording_year»"},
        {R"({"release": {"disc_number": null}})", "«disc_number»"},
        {R"({"release": "Дождь"})", "«release»"},
        {R"({"release": null})", "«release»"},
        {R"({"tracks": {}})", "«tracks»"},
        {R"({"tracks": ["a.wav"]})", "«tracks»"},
        {R"({"tracks": [{"number": 1}]})", "«source»"},
        {R"({"tracks": [{"source": "a.wav"}]})", "«number»"},
        {R"({"tracks": [{"source": null, "number": 1}]})", "«source»"},
        {R"({"tracks": [{"source": "a.wav", "number": "3"}]})", "«number»"},
        {R"({"tracks": [{"source": "a.wav", "number": 3.0}]})", "«number»"},
        {R"({"tracks": [{"source": "a.wav", "number": 4294967297}]})", "«number»"},
        {R"({"tracks": [{"source": "a.wav", "number": 1, "foo": ""}]})", "«foo»"},
        {R"({"tracks": [{"source": "a.wav", "number": 1, "explicit": "yes"}]})", "«explicit»"},
        {R"({"tracks": [{"source": "a.wav", "number": 1, "title": null}]})", "«title»"},
        {R"({"tracks": [{"source": "a.wav", "number": 1, "info": []}]})", "«info»"},
        {R"({"tracks": [{"source": "a.wav", "number": 1, "info": {"foo": 1}}]})", "«foo»"},
        {R"({"tracks": [{"source": "a.wav", "number": 1, "info": {"duration": "1"}}]})",
         "«duration»"},
        {R"({"tracks": [{"source": "a.wav", "number": 1, "info": {"size": 1.5}}]})", "«size»"},
        {R"({"tracks": [{"source": "a.wav", "number": 1, "info": {"channels": true}}]})",
         "«channels»"},
        {R"({"profile": "universal"})", "«universal»"},
        {R"({"output_format": "MP3"})", "«MP3»"},
        {R"({"output_format": null})", "«output_format»"},
        {R"({"distribution_pack": "true"})", "«distribution_pack»"},
        {R"({"tagged_pack": 1})", "«tagged_pack»"},
        {R"({"cover_source": 5})", "«cover_source»"},
        {R"({"naming_template": ["{title}"]})", "«naming_template»"},
    };
    for (const Case& c : cases) {
        test::write_bytes(path, QByteArray(c.content));
        try {
            load_project(path);
            ADD_FAILURE() << "loaded: " << c.content;
        } catch (const InvalidInputError& error) {
            EXPECT_TRUE(error.message().contains(u(c.named)))
                << c.content << "\n  -> " << error.message().toStdString();
        }
    }
}

TEST(ProjectFile, UnreadableFileIsRefused) {
    test::TempDir temp;
    const QString missing = temp.file(QStringLiteral("missing.krt.json"));
    try {
        load_project(missing);
        ADD_FAILURE() << "a missing file loaded";
    } catch (const InvalidInputError& error) {
        EXPECT_TRUE(error.message().contains(QDir::toNativeSeparators(missing)))
            << error.message().toStdString();
    }
    EXPECT_THROW(load_project(temp.path()), InvalidInputError);
}

#ifndef Q_OS_WIN
// A link planted at the partial name again and again, also between the removal of a stale entry
// and the creation of the partial file, never receives the project: each save lands in place or
// fails.
TEST(ProjectFile, SavingNeverWritesThroughALinkPlantedMeanwhile) {
    test::TempDir dir;
    test::TempDir elsewhere;
    const QString path = dir.file(QStringLiteral("release.krt.json"));
    const QString victim = elsewhere.file(QStringLiteral("victim.txt"));
    test::write_bytes(victim, "keep");
    const QString missing = elsewhere.file(QStringLiteral("made.txt"));
    for (const QString& target : {victim, missing}) {
        SCOPED_TRACE(target.toStdString());
        test::write_while_links_are_planted(partial_path(path), target, 400,
                                            [&] { save_project(Project(), path); });
        EXPECT_EQ(read_all(victim), QByteArray("keep"));
        EXPECT_FALSE(QFileInfo::exists(missing));
        EXPECT_FALSE(QFileInfo(path).isSymLink());
        QFile::remove(partial_path(path));
    }
}
#endif

TEST(ProjectFile, WriteFailureReachesTheCaller) {
    test::TempDir temp;
    EXPECT_THROW(save_project(Project(), temp.file(QStringLiteral("no/such/folder/p.json"))),
                 FileSystemError);
}

// The partial file of a save is the program's own: a failure names the project file.
TEST(ProjectFile, FailedSaveNamesTheProjectFileNotItsPartial) {
    test::TempDir temp;
    const QString path = temp.file(QStringLiteral("альбом.krt.json"));
    ASSERT_TRUE(QDir().mkpath(partial_path(path)));
    try {
        save_project(Project(), path);
        ADD_FAILURE() << "no error";
    } catch (const FileSystemError& error) {
        EXPECT_TRUE(error.message().contains(QStringLiteral("«") +
                                             QDir::toNativeSeparators(path) + QStringLiteral("»")))
            << error.message().toStdString();
        EXPECT_FALSE(error.message().contains(QStringLiteral(".krt-part")))
            << error.message().toStdString();
    }
}

}  // namespace
}  // namespace vornax
