/*
 * UI tests of the audio checks the main window runs on its tracks. Every added or opened source is
 * hashed and probed, then decoded and measured in the background. The results go into a cache
 * shared by the whole program and keyed by the file's SHA-256 digest, and they feed the track
 * table's status and loudness cells, the editor's loudness details and the build page's findings.
 * Those findings block the build while a file is damaged or checks are still running. Since the
 * cache is shared, every tone has a frequency no earlier call used. Tests wait for the tracks page
 * to finish adding before reading results, and queue dialog answers before the click that asks for
 * them.
 */
#include <QComboBox>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableWidgetItem>
#include <QTest>
#include <QThread>

#include "ui/window_fixture.h"
#include "vornax_music/domain/loudness.h"
#include "vornax_music/services/audio_check.h"
#include "vornax_music/services/audio_probe.h"
#include "vornax_music/services/checksum_service.h"
#include "vornax_music/services/project_io.h"
#include "vornax_music/ui/build_page.h"
#include "vornax_music/ui/cover_page.h"
#include "vornax_music/ui/main_window.h"
#include "vornax_music/ui/release_form.h"
#include "vornax_music/ui/track_table.h"

namespace vornax {
namespace {

using test::add_and_wait;
using test::editor;
using test::WindowTest;

class AudioChecksTest : public WindowTest {
  protected:
    // Sources go in src and the build's output folder is out, so the two never mix.
    void SetUp() override {
        QDir(dir.path()).mkdir(QStringLiteral("src"));
        QDir(dir.path()).mkdir(QStringLiteral("out"));
    }

    // A tone whose content no other test of the program uses (the audio-check cache is shared
    // by the whole program): each call gives another frequency. In the sources folder.
    QString fresh_tone(const QString& name, double seconds = 1.0) const {
        // Local and static, so the count runs across every test in the process: the first tone is
        // 337 Hz, the second 374 Hz, and so on.
        static int calls = 0;
        const QString path = dir.file(QStringLiteral("src/") + name);
        // A 44.1 kHz stereo tone of the given length.
        test::make_tone(path, seconds, 44100, 2, {}, 300.0 + 37.0 * ++calls);
        return path;
    }

    // A release without errors apart from its tracks': artist, title, the profile that needs no
    // cover and an output folder.
    void fill_release(MainWindow& window) {
        window.release_page()->form()->artist->setText(QStringLiteral("Сирин"));
        window.release_page()->form()->title->setText(QStringLiteral("Ветер"));
        // The profile is picked by its visible text, which stays a plain string here.
        window.cover_page()->profile_box()->setCurrentText(QStringLiteral("Только локальные теги"));
        // The queued path answers the folder dialog that the output button opens.
        dialogs.file_answers.push_back(dir.file(QStringLiteral("out")));
        window.build_page()->output_button()->click();
    }

    static QString cell(const MainWindow& window, int row, int column) {
        return window.tracks_page()->table()->item(row, column)->text();
    }

    static QStringList findings(const MainWindow& window) {
        // One finding per line of the validation label, first line first.
        return window.build_page()->validation_label()->text().split(QLatin1Char('\n'));
    }
};

TEST_F(AudioChecksTest, ACutWavBlocksTheBuildNamingItsTrackAndFile) {
    MainWindow window(&dialogs);
    fill_release(window);
    const QString good = fresh_tone(QStringLiteral("good.wav"));
    const QString cut = fresh_tone(QStringLiteral("Обрыв.wav"), 2.0);
    QFile file(cut);
    // Truncating to a third leaves the file's start in place and cuts away the rest of its data.
    ASSERT_TRUE(file.resize(file.size() / 3));
    add_and_wait(window, {good, cut});
    // The table's status column says which file is damaged, in red, with the reason beside it.
    EXPECT_EQ(cell(window, 0, TrackTable::STATUS), QStringLiteral("Готов"));
    EXPECT_EQ(cell(window, 1, TrackTable::STATUS), QStringLiteral("Повреждён"));
    const QTableWidgetItem* damaged = window.tracks_page()->table()->item(1, TrackTable::STATUS);
    // The damaged status is shown in the error colour, and its tooltip is exactly the problem
    // cached for that file's digest.
    EXPECT_EQ(damaged->foreground().color(), ERROR_COLOUR);
    EXPECT_EQ(
        damaged->toolTip(),
        AudioCheckCache::shared().find(window.tracks_page()->tracks()[1].source_sha256)->problem);
    // The colour must belong to the damaged row alone.
    EXPECT_NE(window.tracks_page()->table()->item(0, TrackTable::STATUS)->foreground().color(),
              ERROR_COLOUR);
    window.tabs()->setCurrentIndex(MainWindow::BUILD_TAB);

    const QStringList lines = findings(window);
    ASSERT_FALSE(lines.isEmpty());
    // The first finding must name the track by its number and by its file name.
    EXPECT_TRUE(
        lines.first().startsWith(QStringLiteral("Ошибка: Файл трека № 2 «Обрыв.wav» повреждён. ")))
        << lines.join(QLatin1Char('\n'));
    EXPECT_FALSE(lines.contains(QStringLiteral("Блокирующих ошибок нет.")));
    EXPECT_FALSE(window.build_page()->build_button()->isEnabled());

    // The cut file alone holds the build back.
    window.tracks_page()->table()->selectRow(1);
    // Answer 0 confirms the removal dialog that the remove button opens.
    dialogs.choice_answers.push_back(0);  // «Удалить»
    window.tracks_page()->remove_button()->click();
    // With the cut file gone, no finding is left, so the build unlocks at once.
    EXPECT_EQ(findings(window).first(), QStringLiteral("Блокирующих ошибок нет."));
    EXPECT_TRUE(window.build_page()->build_button()->isEnabled());
}

TEST_F(AudioChecksTest, AMeasuredFileFillsItsLoudnessCellAndTheTrackDetails) {
    MainWindow window(&dialogs);
    // The loudness column exists and carries this header text.
    EXPECT_EQ(TrackTable::HEADERS.value(TrackTable::LOUDNESS), QStringLiteral("Громкость"));
    add_and_wait(window, {fresh_tone(QStringLiteral("tone.wav"))});

    const std::optional<AudioCheck> check =
        AudioCheckCache::shared().find(window.tracks_page()->tracks()[0].source_sha256);
    ASSERT_TRUE(check.has_value());
    // A steady tone must yield an integrated loudness, otherwise the cell below would have nothing
    // to show.
    ASSERT_TRUE(check->integrated_lufs.has_value());
    EXPECT_EQ(cell(window, 0, TrackTable::LOUDNESS), loudness_cell(*check));
    // The cell shows LUFS and true peak to one decimal each, joined by a middle dot; the minus
    // sign is the Unicode one.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^−?\\d+\\.\\d LUFS · −?\\d+\\.\\d dBTP$"))
                    .match(cell(window, 0, TrackTable::LOUDNESS))
                    .hasMatch())
        << cell(window, 0, TrackTable::LOUDNESS);

    // The figures, then every service's line.
    const QString details = editor(window)->loudness_label()->text();
    // The figures line must come first; the four service lines may come in any order after it.
    const QStringList expected = loudness_details(*check);
    ASSERT_EQ(expected.size(), 5);
    EXPECT_TRUE(details.startsWith(expected.first() + QLatin1Char('\n'))) << details;
    for (const QString& line : expected.mid(1)) EXPECT_TRUE(details.contains(line)) << details;
    // Each service line names its loudness target next to the service.
    EXPECT_TRUE(details.contains(QStringLiteral("Apple Music (−16.0 LUFS)"))) << details;
}

TEST_F(AudioChecksTest, TheSameContentIsDecodedOnceInASession) {
    MainWindow window(&dialogs);
    const QString path = fresh_tone(QStringLiteral("once.wav"));
    // The counter is read before adding, so the test depends only on its own tone's decodes.
    const std::size_t before = AudioCheckCache::shared().decodes();
    add_and_wait(window, {path});
    EXPECT_EQ(AudioCheckCache::shared().decodes(), before + 1);

    // Removed and added again, and a copy under another name: their results come from the cache.
    window.tracks_page()->table()->selectRow(0);
    dialogs.choice_answers.push_back(0);  // «Удалить»
    window.tracks_page()->remove_button()->click();
    ASSERT_TRUE(window.tracks_page()->tracks().empty());
    // A byte-for-byte copy has the same digest, so its check comes from the cache under another
    // file name.
    const QString copy = dir.file(QStringLiteral("src/copy.wav"));
    ASSERT_TRUE(QFile::copy(path, copy));
    add_and_wait(window, {path, copy});
    // Still one decode after removing, re-adding and copying: the cache is keyed by content, not
    // by path.
    EXPECT_EQ(AudioCheckCache::shared().decodes(), before + 1);
    EXPECT_EQ(cell(window, 1, TrackTable::LOUDNESS), cell(window, 0, TrackTable::LOUDNESS));
    EXPECT_TRUE(cell(window, 0, TrackTable::LOUDNESS).endsWith(QStringLiteral(" dBTP")));
}

TEST_F(AudioChecksTest, AnOpenedProjectsTracksAreCheckedInTheBackground) {
    Project stored;
    stored.tracks.emplace_back(fresh_tone(QStringLiteral("stored.wav")), 1);
    // The stored digest lets the lookup below prove that, for this fresh tone, nothing was cached
    // before the project was opened.
    stored.tracks[0].source_sha256 = sha256_file(stored.tracks[0].source);
    const QString file = dir.file(QStringLiteral("stored.krt.json"));
    save_project(stored, file);
    ASSERT_FALSE(AudioCheckCache::shared().find(stored.tracks[0].source_sha256));

    MainWindow window(&dialogs);
    dialogs.file_answers.push_back(file);
    window.open_project_button()->click();
    ASSERT_TRUE(test::wait_for_adding(window));
    // Opening the project is enough to measure its track, with no add from the user.
    EXPECT_TRUE(AudioCheckCache::shared().find(stored.tracks[0].source_sha256).has_value());
    EXPECT_TRUE(cell(window, 0, TrackTable::LOUDNESS).endsWith(QStringLiteral(" dBTP")));
}

TEST_F(AudioChecksTest, AnOpenedProjectsTracksWithoutADigestAreHashedProbedAndChecked) {
    // A project written by a script: no digests, facts for some tracks only.
    const QString one = fresh_tone(QStringLiteral("one.wav"), 1.0);
    const QString two = fresh_tone(QStringLiteral("two.wav"), 2.0);
    const QString not_audio = dir.file(QStringLiteral("src/not-audio.wav"));
    // A few text bytes under a .wav name, so probing fails.
    test::write_bytes(not_audio, QByteArray("это не звук"));
    // This path is never written, so the track points at a file that does not exist.
    const QString missing = dir.file(QStringLiteral("src/missing.wav"));
    // Builds a minimal track object with no digest and no facts, the way a script might write it.
    const auto track = [](const QString& source, int number, const char* title) {
        QJsonObject object{{QStringLiteral("source"), source},
                           {QStringLiteral("number"), number},
                           {QStringLiteral("title"), QString::fromUtf8(title)},
                           {QStringLiteral("artist"), QStringLiteral("Сирин")}};
        return object;
    };
    QJsonObject first = track(one, 1, "Один");
    // A failure told when it was added that this check no longer finds.
    first[QStringLiteral("status")] = QStringLiteral("Ошибка: файл не читался.");
    QJsonObject second = track(two, 2, "Два");
    // Facts of its own: kept, and the file is only hashed.
    second[QStringLiteral("info")] =
        QJsonObject{{QStringLiteral("format"), QStringLiteral("WAV")},
                    {QStringLiteral("duration"), 75.0}};
    second[QStringLiteral("status")] = QStringLiteral("Теги прочитаны");
    // A missing file with stored facts of 61 s, shown as 1:01 and never measured.
    QJsonObject gone = track(missing, 3, "Три");
    gone[QStringLiteral("info")] = QJsonObject{{QStringLiteral("format"), QStringLiteral("WAV")},
                                               {QStringLiteral("duration"), 61.0}};
    gone[QStringLiteral("status")] = QStringLiteral("Теги прочитаны");
    const QJsonObject document{
        {QStringLiteral("release"),
         QJsonObject{{QStringLiteral("artist"), QStringLiteral("Сирин")},
                     {QStringLiteral("title"), QStringLiteral("Ветер")},
                     {QStringLiteral("release_type"), QStringLiteral("альбом")},
                     {QStringLiteral("release_date"), QStringLiteral("2026-03-01")},
                     {QStringLiteral("recording_year"), 2025},
                     {QStringLiteral("copyright_year"), 2026}}},
        {QStringLiteral("tracks"),
         QJsonArray{first, second, gone, track(not_audio, 4, "Четыре")}},
        // What the window always builds, so the saved file differs by the measured facts alone.
        {QStringLiteral("distribution_pack"), false},
    };
    const QString file = dir.file(QStringLiteral("script.krt.json"));
    test::write_bytes(file, QJsonDocument(document).toJson());
    const Project written = load_project(file);
    // The loaded project really lacks digests, so every digest seen later was computed by the
    // window.
    ASSERT_TRUE(written.tracks[0].source_sha256.isEmpty());
    // Hashes the file's bytes independently of sha256_file, so the window's digests are checked
    // against a second computation.
    const auto digest_of = [](const QString& path) {
        return QString::fromLatin1(
            QCryptographicHash::hash(test::read_all(path), QCryptographicHash::Sha256).toHex());
    };

    MainWindow window(&dialogs);
    dialogs.file_answers.push_back(file);
    window.open_project_button()->click();
    // The project counts as opened at once, even with its checks still pending.
    ASSERT_EQ(window.project_file(), file);
    // Until their checks come back, the readable sources read «Проверка…» and the project cannot
    // be saved half measured; the missing one shows what the project says of it.
    EXPECT_TRUE(window.tracks_page()->adding());
    EXPECT_FALSE(window.save_project_button()->isEnabled());
    // Rows 0, 1 and 3 exist on disk and are being checked; row 2's file is missing, so it keeps
    // its saved status.
    for (int row : {0, 1, 3}) EXPECT_EQ(cell(window, row, TrackTable::STATUS), CHECKING_STATUS);
    EXPECT_EQ(cell(window, 2, TrackTable::STATUS), QStringLiteral("Теги прочитаны"));

    ASSERT_TRUE(test::wait_for_adding(window));
    const std::vector<Track>& tracks = window.tracks_page()->tracks();
    ASSERT_EQ(tracks.size(), 4u);
    EXPECT_EQ(tracks[0].source_sha256, digest_of(one));
    EXPECT_EQ(tracks[1].source_sha256, digest_of(two));
    EXPECT_EQ(tracks[0].info, probe(one));
    // The second track's own facts survive the check, so its file was only hashed.
    EXPECT_EQ(tracks[1].info, written.tracks[1].info);
    const struct {
        int row;
        const char* duration;
        const char* status;
        bool measured;
    } rows[] = {
        {0, "0:01", "Готов", true},
        {1, "1:15", "Теги прочитаны", true},
        {2, "1:01", "Теги прочитаны", false},
    };
    // Only the missing file has no cached check; its loudness cell stays empty.
    for (const auto& r : rows) {
        SCOPED_TRACE(r.row);
        EXPECT_EQ(cell(window, r.row, TrackTable::DURATION), QString::fromUtf8(r.duration));
        EXPECT_EQ(cell(window, r.row, TrackTable::STATUS), QString::fromUtf8(r.status));
        const std::optional<AudioCheck> check =
            AudioCheckCache::shared().find(tracks[static_cast<std::size_t>(r.row)].source_sha256);
        EXPECT_EQ(check.has_value(), r.measured);
        EXPECT_EQ(cell(window, r.row, TrackTable::LOUDNESS),
                  check ? loudness_cell(*check) : QString());
    }
    // The file that is not audio ends as an added one does: its failure, no digest.
    EXPECT_TRUE(probe_failed(tracks[3])) << tracks[3].status;
    EXPECT_TRUE(tracks[3].source_sha256.isEmpty());
    EXPECT_EQ(cell(window, 3, TrackTable::STATUS), tracks[3].status);
    // Saving comes back once every check has returned.
    EXPECT_TRUE(window.save_project_button()->isEnabled());

    // What was measured is no edit: closing asks nothing. Saving writes the digests, the first
    // track's facts and the statuses the checks gave, and nothing else changes.
    window.show();
    // Measured results must not mark the project as modified, so the close asks no question.
    EXPECT_TRUE(window.close());
    EXPECT_TRUE(dialogs.calls_of(QStringLiteral("choose")).empty());
    // The window object is still alive after the close, so its save button still works.
    window.save_project_button()->click();
    // Only the fields the checks changed are replaced, then the saved text is compared with the
    // expected text as a whole, so any other change would fail.
    Project expected = written;
    expected.tracks[0].info = tracks[0].info;
    expected.tracks[0].source_sha256 = tracks[0].source_sha256;
    expected.tracks[0].status = QStringLiteral("Готов");
    expected.tracks[1].source_sha256 = tracks[1].source_sha256;
    expected.tracks[3].status = tracks[3].status;
    EXPECT_EQ(QString::fromUtf8(test::read_all(file)), json_text(expected.to_dict()));
}

TEST_F(AudioChecksTest, AnIsrcIsStoredAndShownWithoutBlanksAndHyphens) {
    MainWindow window(&dialogs);
    add_and_wait(window, {fresh_tone(QStringLiteral("isrc.wav"))});
    // Hyphens, blanks, Unicode dashes and lowercase are all normalised; a too-short code is still
    // stored, so that validation can report it.
    const struct {
        const char* typed;
        const char* stored;
    } cases[] = {
        {"RU-A12-26-00002", "RUA122600002"},
        {" ru a12 26 00002 ", "RUA122600002"},
        {"RU–A12‑26−00002", "RUA122600002"},
        {"RU-A12", "RUA12"},  // kept, for the check to name
    };
    for (const auto& c : cases) {
        // Each case is typed and saved; both the stored value and the field's text must show the
        // normalised code.
        test::type_into(editor(window)->isrc_field(), QString::fromUtf8(c.typed));
        editor(window)->save_button()->click();
        EXPECT_EQ(window.tracks_page()->tracks()[0].isrc, QString::fromUtf8(c.stored)) << c.typed;
        EXPECT_EQ(editor(window)->isrc_field()->text(), QString::fromUtf8(c.stored)) << c.typed;
    }
}

#ifndef Q_OS_WIN
TEST_F(AudioChecksTest, ChecksStillRunningSayISoAndEndWithTheWindow) {
    // FFmpeg reads at its real-time rate: each check takes the file's length.
    test::RealTimeFfmpeg slow;
    MainWindow window(&dialogs);
    fill_release(window);
    window.show();
    window.add_paths({fresh_tone(QStringLiteral("slow1.wav"), 20.0),
                      fresh_tone(QStringLiteral("slow2.wav"), 20.0)});
    // Adding ends before the checks do; the check flag below is what still reports work in
    // progress.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window.tracks_page()->adding(); }, 60000));
    // Waits until at least one FFmpeg process has started, so the close interrupts real work.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !slow.started().isEmpty(); }, 10000));
    ASSERT_TRUE(window.tracks_page()->audio_checking());

    window.tabs()->setCurrentIndex(MainWindow::BUILD_TAB);
    // The first finding counts finished checks, 0 of 2, and the progress bar shows the same text
    // while the build stays locked.
    EXPECT_EQ(findings(window).first(), QStringLiteral("Проверка аудио: 0 из 2…"));
    EXPECT_EQ(window.build_page()->progress_bar()->text(),
              QStringLiteral("Проверка аудио: 0 из 2…"));
    EXPECT_FALSE(window.build_page()->build_button()->isEnabled());
    EXPECT_EQ(cell(window, 0, TrackTable::LOUDNESS), QStringLiteral("…"));
    EXPECT_EQ(cell(window, 0, TrackTable::STATUS), QStringLiteral("Проверка…"));
    EXPECT_EQ(cell(window, 1, TrackTable::STATUS), QStringLiteral("Проверка…"));

    // The unsaved project is not worth saving here.
    dialogs.choice_answers.push_back(1);
    ASSERT_TRUE(window.close());
    // Every worker ended within the shutdown's bound (none was left to end on its own) and took
    // its FFmpeg with it.
    EXPECT_EQ(window.tracks_page()->findChild<QThread*>(), nullptr);
    EXPECT_FALSE(window.tracks_page()->audio_checking());
    EXPECT_EQ(slow.alive(), 0);
    // After a further 200 ms the cell still shows its placeholder, so no cancelled check wrote a
    // result late.
    QTest::qWait(200);
    EXPECT_EQ(cell(window, 0, TrackTable::LOUDNESS), QStringLiteral("…"));
}
#endif

}  // namespace
}  // namespace vornax
