/*
 * Drives the upgrade panel's album mode through Qt widget tests. A player subclass records the
 * load, side, seek and play calls the panel makes, while noise tracks written to disk feed real
 * analysis, preview and export work that runs in the background and is awaited by polling the
 * event loop. The first test checks how a held playback moment carries over to each track's
 * excerpt. The second checks that cancelling an export leaves the output folder empty. The third
 * checks that exported masters replace a release's sources for the next build and can be restored.
 * Each test needs the fixtures' application object, fake dialogs with queued answers and temporary
 * folders.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>

#include "support/fixtures.h"
#include "ui/fake_dialogs.h"
#include "ui/window_fixture.h"
#include "vornax_music/services/audio_probe.h"
#include "vornax_music/services/build_request.h"
#include "vornax_music/services/checksum_service.h"
#include "vornax_music/services/project_io.h"
#include "vornax_music/ui/preview_player.h"
#include "vornax_music/ui/upgrade_panel.h"

namespace vornax {
namespace {

using test::FakeDialogs;
using test::TempDir;

// Stands in for a machine with sound and logs what the page asks of the player: which pair is
// loaded (by its A file), the side, where the next play begins and the plays themselves.
class SeekingPlayer : public PreviewPlayer {
  public:
    // Set by the test before each selector change to stand for a playing or paused player; the
    // panel reads it back through player_playing.
    bool playing = false;
    // Milliseconds the panel reads through player_position; player_seek overwrites it, so after a
    // seek this field and the last log entry agree.
    qint64 position = 0;
    // One entry per load, side choice, seek and play, in call order; pause, stop and unload add
    // nothing, so expected logs list only those four kinds.
    QStringList log;

  protected:
    // Reporting output as present keeps the panel on the path that actually loads, seeks and
    // plays.
    bool audio_output_available() const override { return true; }
    // Only the A file is logged, which is enough to tell the pairs apart; the position resets as a
    // freshly loaded player's would.
    void player_load(const QString& original, const QString&, const AbExcerpts&) override {
        log << QStringLiteral("load ") + original;
        position = 0;
    }
    void player_unload() override {
        playing = false;
        position = 0;
    }
    bool player_playing() const override { return playing; }
    qint64 player_position() const override { return position; }
    // A fixed 25 s, longer than every excerpt here, so the reported duration never limits a seek
    // the panel asks for.
    qint64 player_duration() const override { return 25000; }
    void player_set_side(bool upgraded) override {
        log << (upgraded ? QStringLiteral("side B") : QStringLiteral("side A"));
    }
    void player_seek(qint64 ms) override {
        log << QStringLiteral("seek %1").arg(ms);
        position = ms;
    }
    void player_play() override {
        log << QStringLiteral("play");
        playing = true;
    }
    void player_pause() override { playing = false; }
    void player_stop() override {
        playing = false;
        position = 0;
    }
};

// Spins the Qt event loop until no background operation runs, for up to 300 s; callers must assert
// the result, because false means the wait timed out.
bool wait_until_idle(const UpgradePanel& panel) {
    return QTest::qWaitFor([&] { return !panel.operation_running(); }, 300000);
}

// The decoded audio's MD5, so a tagged copy and its source compare equal.
QByteArray decoded_md5(const QString& path, const TempDir& scratch) {
    // The counter gives every call its own output file, so a call never reads a digest left by an
    // earlier one.
    static int runs = 0;
    const QString out = scratch.file(QStringLiteral("md5-%1.txt").arg(++runs));
    // Decodes only the audio streams to 32-bit PCM and lets FFmpeg's md5 muxer write the digest,
    // so container and tag differences cannot change the result.
    test::run_ffmpeg({QStringLiteral("-i"), path, QStringLiteral("-map"), QStringLiteral("0:a"),
                      QStringLiteral("-c:a"), QStringLiteral("pcm_s32le"), QStringLiteral("-f"),
                      QStringLiteral("md5"), out});
    // Trimming drops the line ending around the digest text so two digests compare as plain bytes.
    return test::read_all(out).trimmed();
}

class AlbumPreviewTest : public ::testing::Test {
  protected:
    // Runs once per suite, because the widgets need a Qt application object to exist first.
    static void SetUpTestSuite() { test::ensure_application(); }
    FakeDialogs dialogs;
    TempDir dir;
};

TEST_F(AlbumPreviewTest, TheSelectorSwitchesTrackFromTheSameMomentHeldToTheNewExcerpt) {
    // Excerpts of 6, 8 and 3 s: the start is the shortest track's, so every excerpt begins at 0.
    const QStringList files = {dir.file("a.wav"), dir.file("b.wav"), dir.file("c.wav")};
    test::make_noise_track(files[0], 6.0, 2.0, 1);
    test::make_noise_track(files[1], 8.0, 8.0, 2);
    test::make_noise_track(files[2], 3.0, 4.0, 3);
    // The test keeps this pointer to script and inspect the player, but never deletes it itself.
    auto* player = new SeekingPlayer;
    UpgradePanel page(&dialogs, player);
    const UpgradePanelControls& c = page.controls();
    ASSERT_TRUE(page.set_album_files(files));
    EXPECT_TRUE(c.album_box->isVisibleTo(&page));
    EXPECT_TRUE(c.track_selector->isVisibleTo(&page));
    // Here the files were picked directly; the release test below checks the opposite, where the
    // button is visible.
    EXPECT_FALSE(c.use_in_release->isVisibleTo(&page)) << "files chosen are not the release's";
    // Analysis starts in the background after set_album_files, so the plan and summary are only
    // checked once the panel is idle.
    ASSERT_TRUE(wait_until_idle(page));
    ASSERT_TRUE(page.album()->plan);
    EXPECT_TRUE(c.album_summary->text().startsWith(QStringLiteral("Альбом: ")))
        << c.album_summary->text();
    ASSERT_EQ(c.track_selector->count(), 3);
    // The item text is the track's two-digit number and the file's base name: index 1 is b.wav,
    // shown as 02 · b.
    EXPECT_EQ(c.track_selector->itemText(1), QStringLiteral("02 · b"));

    // The selected track's preview comes first, the others follow in the background.
    c.track_selector->setCurrentIndex(2);
    EXPECT_EQ(page.source(), files[2]);
    c.improve->click();
    // The first wait ends at the first preview and requires it to include key 2, the selected
    // track; the second waits for all three and for the panel to go idle.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !page.album()->previews.empty(); }, 300000));
    EXPECT_TRUE(page.album()->previews.contains(2));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return page.album()->previews.size() == 3 && !page.operation_running(); }, 300000));
    for (int row = 0; row < 3; ++row) {
        EXPECT_EQ(c.album_tracks->item(row, ALBUM_STATE)->text(), QStringLiteral("Превью готово"));
    }
    EXPECT_TRUE(c.export_button->isEnabled());
    const auto& previews = page.album()->previews;
    // Each preview keeps its own track's length, here 8 s and 3 s, which bounds where a held
    // moment may be sought.
    EXPECT_EQ(previews.at(1).duration_seconds, 8.0);
    EXPECT_EQ(previews.at(2).duration_seconds, 3.0);

    // Gives the selector index to switch to, the player state just before the switch, and the
    // calls the panel must make in response.
    struct Case {
        const char* what;
        int to;
        bool playing;
        qint64 position;
        QStringList expected;
    };
    // Traced: 4200 ms fits the 8 s excerpt and is kept; 7300 ms is past the 3 s excerpt, so the
    // seek is clamped to 3000; when paused the seek to 1500 comes with no play.
    const Case cases[] = {
        {"playing on B, to a longer track", 1, true, 4200,
         {"load " + previews.at(1).original, "side B", "seek 4200", "play"}},
        {"playing past the new excerpt's end: held at its end", 2, true, 7300,
         {"load " + previews.at(2).original, "side B", "seek 3000", "play"}},
        {"paused: the same moment, still paused", 0, false, 1500,
         {"load " + previews.at(0).original, "side B", "seek 1500"}},
    };
    // B is chosen once, before the loop; each reload must then keep side B, which is why every
    // expected log has it after the load.
    page.switch_preview(true);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // The player's state is set behind the panel's back, so the panel must read it from the
        // player rather than from its own records.
        player->playing = k.playing;
        player->position = k.position;
        player->log.clear();
        c.track_selector->setCurrentIndex(k.to);
        // The new track's pair is read on a worker; the comparison goes on once it is in.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !page.loading_pair(); }, 60000));
        EXPECT_EQ(player->log, k.expected);
        EXPECT_EQ(page.source(), files[k.to]);
        EXPECT_EQ(page.preview(), previews.at(k.to));
        EXPECT_TRUE(c.upgraded_button->isChecked());
        // The play button's text must follow whether playback went on: pause text when playing,
        // play text otherwise.
        EXPECT_EQ(c.play_button->text(), k.playing ? UPGRADE_PAUSE_TEXT : UPGRADE_PLAY_TEXT);
    }
    // The analysis and plan boxes follow the track.
    EXPECT_EQ(page.analysis(), page.album()->analysis->tracks[0].analysis);
    EXPECT_TRUE(c.diagnosis->text().startsWith(QStringLiteral("01 · a")));

    // Another plan discards every track's preview.
    c.intensity_buttons.at(upgrade::Intensity::DENSE)->click();
    EXPECT_TRUE(page.album()->previews.empty());
    EXPECT_FALSE(c.export_button->isEnabled());
    // One file chosen leaves the album.
    page.set_source(files[1]);
    EXPECT_FALSE(page.album());
    EXPECT_FALSE(c.album_box->isVisibleTo(&page));
    EXPECT_TRUE(wait_until_idle(page));
}

TEST_F(AlbumPreviewTest, EachTrackShowsItsExportProgressAndACancelLeavesNoFolder) {
    const QStringList files = {dir.file("a.wav"), dir.file("b.wav")};
    test::make_noise_track(files[0], 4.0, 2.0, 1);
    test::make_noise_track(files[1], 4.0, 8.0, 2);
    // A separate folder for the export, so its listing at the end shows only what the export
    // wrote.
    TempDir output;
    UpgradePanel page(&dialogs, new SeekingPlayer);
    const UpgradePanelControls& c = page.controls();
    ASSERT_TRUE(page.set_album_files(files));
    ASSERT_TRUE(wait_until_idle(page));
    // The queued answer is taken by the folder dialog that choose_output opens.
    dialogs.file_answers.push_back(output.path());
    page.choose_output();
    // Only WAV output is chosen.
    c.export_mp3->setChecked(false);
    c.export_wav->setChecked(true);
    // Files without tags: the artist typed once is every track's.
    EXPECT_EQ(c.artist->text(), QString());
    c.artist->setText(QStringLiteral("Анна"));

    page.export_results();
    // export_results only starts the work, so the panel must report itself running immediately
    // afterwards.
    ASSERT_TRUE(page.operation_running());
    // Tracks not yet started wait; a started one shows its own percent.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return c.album_tracks->item(0, ALBUM_STATE)->text().startsWith(
                       QStringLiteral("Экспорт · ")) ||
                   c.album_tracks->item(1, ALBUM_STATE)->text().startsWith(
                       QStringLiteral("Экспорт · "));
        },
        300000));
    // Cancelling while a track is part-way through its export.
    c.cancel->click();
    ASSERT_TRUE(wait_until_idle(page));
    EXPECT_EQ(c.progress->format(), QStringLiteral("Экспорт отменён пользователем."));
    // A cancel is reported in the progress bar's format, never as a critical dialog.
    EXPECT_TRUE(dialogs.calls_of("critical").empty());
    EXPECT_FALSE(page.album()->exported);
    // The empty listing proves that neither files nor a subfolder were left behind.
    EXPECT_EQ(QDir(output.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              QStringList{});
    for (int row = 0; row < 2; ++row) {
        // Each row goes back to its analysed state rather than keeping a stale export state.
        EXPECT_EQ(c.album_tracks->item(row, ALBUM_STATE)->text(),
                  QStringLiteral("Проанализирован"));
    }
}

class ReleaseAlbumWindowTest : public test::WindowTest {};

TEST_F(ReleaseAlbumWindowTest, MastersReplaceTheSourcesForTheNextBuildAndGoBackOnRequest) {
    TempDir sources;
    TempDir output;
    TempDir exports;
    TempDir scratch;
    // The project is built in code with full release and track metadata, so the later equality
    // checks cover every field; the SOURCE output format is why the delivered audio is looked for
    // among .flac files.
    Project project;
    project.release.artist = QStringLiteral("Анна");
    project.release.title = QStringLiteral("Дождь");
    project.release.release_date = QDate(2024, 3, 1);
    project.release.genre = QStringLiteral("Поп");
    project.release.upc = QStringLiteral("0123456789012");
    project.profile = ValidationProfile::LOCAL;
    project.output_format = OutputFormat::SOURCE;
    project.output_dir = output.path();
    for (int i = 1; i <= 2; ++i) {
        const QString source = sources.file(QStringLiteral("src%1.wav").arg(i));
        // Lengths are 3.0 + i seconds, so the tracks run 4 s and 5 s.
        test::make_noise_track(source, 3.0 + i, 6.0 * i, 10 + i);
        Track track(source, i);
        track.title = QStringLiteral("Трек %1").arg(i);
        track.artist = QStringLiteral("Анна");
        track.composer = QStringLiteral("Композитор %1").arg(i);
        track.isrc = QStringLiteral("RUA01230000%1").arg(i);
        // Only the second track is marked explicit, so the two tracks' metadata differ and a swap
        // between them would show.
        track.explicit_content = i == 2;
        // Storing the probed facts and the digest makes the restored tracks comparable with the
        // originals field for field.
        track.info = probe(source);
        track.source_sha256 = sha256_file(source);
        project.tracks.push_back(track);
    }
    const QString project_file = sources.file(QStringLiteral("release.krt.json"));
    save_project(project, project_file);

    MainWindow window(&dialogs);
    window.open_project_file(project_file);
    // Opening a project adds its tracks in the background; nothing is read until that finishes.
    ASSERT_TRUE(test::wait_for_adding(window));
    const std::vector<Track> before = window.tracks_page()->tracks();
    ASSERT_EQ(before.size(), 2u);
    // With no masters in use yet, there is nothing to restore.
    EXPECT_FALSE(window.tracks_page()->restore_sources_button()->isEnabled());

    // «Улучшить треки релиза» opens the album upgrade with the release's tracks.
    window.tracks_page()->upgrade_release_button()->click();
    EXPECT_EQ(window.tabs()->currentIndex(), MainWindow::UPGRADE_TAB);
    UpgradePanel& page = *window.upgrade_panel();
    const UpgradePanelControls& c = page.controls();
    ASSERT_TRUE(page.album());
    // From the release, the album's sources are its tracks' files in release order.
    EXPECT_TRUE(page.album()->from_release);
    EXPECT_EQ(page.album()->sources(), (std::vector<QString>{before[0].source, before[1].source}));
    EXPECT_TRUE(c.use_in_release->isVisibleTo(&page));
    ASSERT_TRUE(wait_until_idle(page));
    // The album title field is filled from the release title.
    EXPECT_EQ(c.album->text(), QStringLiteral("Дождь"));

    // Listened to, then exported as FLAC masters only.
    c.improve->click();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return page.album()->previews.size() == 2 && !page.operation_running(); }, 300000));
    c.export_wav->setChecked(false);
    c.export_mp3->setChecked(false);
    c.export_flac->setChecked(true);
    dialogs.file_answers.push_back(exports.path());
    page.choose_output();
    // Using masters in the release needs a finished export, so the button stays disabled until
    // then.
    EXPECT_FALSE(c.use_in_release->isEnabled());
    c.export_button->click();
    ASSERT_TRUE(wait_until_idle(page));
    // On failure, the last dialog's text is printed to show why the export did not finish.
    ASSERT_TRUE(page.album()->exported) << (dialogs.calls.empty()
                                                ? std::string()
                                                : dialogs.calls.back().text.toStdString());
    for (int row = 0; row < 2; ++row) {
        EXPECT_EQ(c.album_tracks->item(row, ALBUM_STATE)->text(), QStringLiteral("Экспортирован"));
    }
    EXPECT_TRUE(QFileInfo::exists(page.album()->exported->report_path));
    std::vector<QString> masters;
    for (const auto& track : page.album()->exported->tracks) {
        // Collected in export order; the loop below pairs them with the release tracks by index.
        masters.push_back(upgrade::exported_master(track));
    }

    // «Использовать в релизе»: each track's source is its master, the rest of it as it was.
    ASSERT_TRUE(c.use_in_release->isEnabled());
    c.use_in_release->click();
    ASSERT_TRUE(wait_until_idle(page));
    EXPECT_EQ(window.tabs()->currentIndex(), MainWindow::TRACKS_TAB);
    ASSERT_FALSE(dialogs.calls_of("information").empty());
    EXPECT_EQ(dialogs.calls_of("information").back().title, QStringLiteral("Мастера в релизе"));
    ASSERT_TRUE(test::wait_for_adding(window));
    const std::vector<Track> upgraded = window.tracks_page()->tracks();
    ASSERT_EQ(upgraded.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(upgraded[i].source, masters[i]);
        EXPECT_EQ(upgraded[i].source_sha256, sha256_file(masters[i]));
        EXPECT_EQ(upgraded[i].info, probe(masters[i]));
        EXPECT_EQ(upgraded[i].status, QStringLiteral("Готов"));
        // Starting from the old track and replacing only the four fields that follow the file
        // shows that nothing else changed.
        Track kept = before[i];
        kept.source = upgraded[i].source;
        kept.info = upgraded[i].info;
        kept.source_sha256 = upgraded[i].source_sha256;
        kept.status = upgraded[i].status;
        EXPECT_EQ(upgraded[i], kept) << "every metadata field is kept";
        // The old source's content still matches its stored digest, so the upgrade never wrote to
        // it.
        EXPECT_EQ(sha256_file(before[i].source), before[i].source_sha256)
            << "the old source is never touched";
    }
    EXPECT_TRUE(window.tracks_page()->restore_sources_button()->isEnabled());

    // The next build delivers the masters' audio.
    window.sync_project();
    const BuildResult built = run_build(BuildRequest{window.project()});
    QList<QByteArray> delivered;
    for (const QString& file : built.created_files) {
        // Only the delivered FLAC files are decoded, and their order must match the masters'.
        if (file.endsWith(QStringLiteral(".flac"))) delivered << decoded_md5(file, scratch);
    }
    const QList<QByteArray> wanted = {decoded_md5(masters[0], scratch),
                                      decoded_md5(masters[1], scratch)};
    EXPECT_EQ(delivered, wanted);
    // The original sounds different from its master, so matching the masters cannot happen by
    // chance.
    EXPECT_NE(decoded_md5(before[0].source, scratch), wanted[0]);

    // «Вернуть исходники»: the old files and their facts, the metadata as it was.
    window.tracks_page()->restore_sources_button()->click();
    // Restoring must give back exactly the tracks as they were before, facts and metadata
    // included.
    EXPECT_EQ(window.tracks_page()->tracks(), before);
    EXPECT_FALSE(window.tracks_page()->restore_sources_button()->isEnabled());
    for (const Track& track : before) {
        EXPECT_EQ(sha256_file(track.source), track.source_sha256);
    }
}

}  // namespace
}  // namespace vornax
