/*
 * Drives real MainWindow instances through their widgets to check the build page, project saving
 * and opening, and the result dialog, with a fake dialogs object standing in for the user. Each
 * test fills the release, tracks and cover pages through helpers, switches tabs or calls
 * sync_project and refresh_preview, then reads labels, progress text, button states and the
 * gathered Project. Builds run for real on a QThread that is a child of the build page, and
 * wait_for_end polls until that thread is gone and an outcome is visible. Answers for a dialog are
 * pushed before the click that raises it. Where a test counts dialog calls across several windows,
 * dialogs is replaced with a fresh FakeDialogs.
 */
#include "vornax_music/ui/build_page.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QThread>
#include <QToolButton>

#include "ui/window_fixture.h"
#include "vornax_music/domain/naming.h"
#include "vornax_music/domain/store_rules.h"
#include "vornax_music/services/audio_check.h"
#include "vornax_music/services/output_verifier.h"
#include "vornax_music/services/package_builder.h"
#include "vornax_music/services/project_checks.h"
#include "vornax_music/services/project_io.h"
#include "vornax_music/ui/cover_page.h"
#include "vornax_music/ui/cover_panel.h"
#include "vornax_music/ui/main_window.h"
#include "vornax_music/ui/release_form.h"
#include "vornax_music/ui/result_dialog.h"
#include "vornax_music/ui/track_table.h"

namespace vornax {
namespace {

using test::add_and_wait;
using test::WindowTest;

// Fixture on top of WindowTest. It adds src and out folders under the temporary directory, plus
// helpers for unreadable sources, a buildable project and waiting for a build's end.
class BuildPageTest : public WindowTest {
  protected:
    // Runs before every test. Sources from junk and fill_buildable go into src and the chosen
    // output folder is out. Keeping them as siblings matters because an output folder inside the
    // sources' folder blocks the build (see TheBuildButtonNeedsNoErrorsAndAnOutputFolder).
    void SetUp() override {
        QDir(dir.path()).mkdir(QStringLiteral("src"));
        QDir(dir.path()).mkdir(QStringLiteral("out"));
    }

    // Absolute path of the out folder made in SetUp. It is the answer given to the folder dialog,
    // and after a cancelled or stopped build the tests check that it is empty.
    QString out() const { return dir.file(QStringLiteral("out")); }

    // Files that exist but hold no audio, in the sources folder.
    QStringList junk(const QStringList& names) const {
        QStringList paths;
        for (const QString& name : names) {
            const QString path = dir.file(QStringLiteral("src/") + name);
            // The files exist and carry audio extensions, so adding them goes through, but their
            // content is plain text. ATrackThatCouldNotBeReadBlocksTheBuild shows that such a
            // track gets an "Ошибка: " status and a blocking finding.
            test::write_bytes(path, QByteArray("not audio"));
            paths.append(path);
        }
        // Paths come back in the order of names, so the first path becomes the first track when
        // the list is added as a whole.
        return paths;
    }

    // A project that builds: release artist and title, `tracks` one-second tones, a 3000 × 3000
    // cover; the output folder is chosen when `choose_folder` is true.
    void fill_buildable(MainWindow& window, int tracks, bool choose_folder = true) {
        // The release is set through the form widgets, not the Project, so the values reach
        // window.project() only through the window's own gathering.
        window.release_page()->form()->artist->setText(QStringLiteral("Сирин"));
        window.release_page()->form()->title->setText(QStringLiteral("Северный ветер"));
        // The type is EP rather than single. With one track, the single rule seen in
        // GatheringAppliesTheSingleRuleAndFillsBlankArtists would replace track 1's title and
        // artist with the release's.
        window.release_page()->form()->kind->setCurrentText(QStringLiteral("EP"));
        QStringList paths;
        for (int i = 1; i <= tracks; ++i) {
            // Real tones from the fixture. For tracks = 2 the sources are src/Песня 1.wav and
            // src/Песня 2.wav, numbered from 1 to match the track numbers.
            paths.append(tone(QStringLiteral("src/Песня %1.wav").arg(i)));
        }
        add_and_wait(window, paths);
        window.set_cover(cover(QStringLiteral("cover.jpg")));
        // The cover is waited for before returning, so validation in the caller sees the 3000 ×
        // 3000 cover rather than an empty panel.
        EXPECT_TRUE(test::wait_for_cover(window));
        if (choose_folder) {
            // The folder answer is queued before the click because the click raises the folder
            // dialog. With choose_folder false the output stays unchosen, which lets callers see
            // the "choose a folder" state.
            dialogs.file_answers.push_back(out());
            window.build_page()->output_button()->click();
        }
    }

    // Waits until the build has shown its outcome and its thread is gone.
    bool wait_for_end(const MainWindow& window) {
        // Polls with event processing for up to 120000 ms. Three things must all hold. The page
        // reports no active build. No QThread child of the page remains, so the worker has really
        // finished. Some outcome exists: a result dialog was executed, a critical box was shown,
        // or the progress bar shows the cancelled message. The last condition stops the wait from
        // ending before the outcome is on screen.
        return QTest::qWaitFor(
            [&] {
                return !window.build_page()->build_active() &&
                       window.build_page()->findChild<QThread*>() == nullptr &&
                       !(dialogs.calls_of(QStringLiteral("exec_dialog")).empty() &&
                         dialogs.calls_of(QStringLiteral("critical")).empty() &&
                         window.build_page()->progress_bar()->text() != BUILD_CANCELLED_MESSAGE);
            },
            120000);
    }

    // Splits on newline only. A trailing newline yields an empty last element, so comparisons with
    // expected line lists are exact.
    static QStringList lines(const QString& text) { return text.split(QLatin1Char('\n')); }
};

// A fresh window with no project. It has no folder, six formats with the pass-through one
// selected, three naming templates starting at TEMPLATES[0], and an idle bar that is not complete
// with cancel disabled.
TEST_F(BuildPageTest, PageStartsIdleWithTheFirstFormatAndTemplate) {
    MainWindow window(&dialogs);
    EXPECT_EQ(window.build_page()->output_label()->text(),
              QStringLiteral("Выходная папка не выбрана"));
    EXPECT_EQ(window.build_page()->format_box()->count(), 6);
    EXPECT_EQ(window.build_page()->format_box()->currentText(),
              QStringLiteral("Как в исходнике — без перекодирования"));
    ASSERT_EQ(window.build_page()->naming_box()->count(), 3);
    EXPECT_EQ(window.build_page()->naming_box()->itemText(0), TEMPLATES[0].first);
    EXPECT_TRUE(window.build_page()->format_help_label()->text().startsWith(
        QStringLiteral("Сохраняет качество")));
    EXPECT_EQ(window.build_page()->validation_label()->text(),
              QStringLiteral("Заполните проект для проверки."));
    EXPECT_EQ(window.build_page()->progress_bar()->text(), QStringLiteral("Готов к сборке"));
    // An unset dynamic property reads as an invalid QVariant whose toBool() is false. So this
    // holds both before the page ever sets complete and after it sets it to false.
    EXPECT_FALSE(window.build_page()->progress_bar()->property("complete").toBool());
    EXPECT_FALSE(window.build_page()->cancel_button()->isEnabled());
    EXPECT_EQ(window.build_page()->build_button()->objectName(), QStringLiteral("primary"));
}

// The single rule applies only to a one-track single. That track takes the trimmed release artist
// whatever was typed. It takes the release title unless its title cell was given a non-blank text
// of its own. Two tracks, or an EP, keep their file-name titles and typed artists, and a blank
// track artist is filled from the release.
TEST_F(BuildPageTest, GatheringAppliesTheSingleRuleAndFillsBlankArtists) {
    // Worked case: "single with a blank title" types three spaces as the title and Гость as the
    // artist. The blank title falls back to the release title Ночь, and the single rule overrides
    // Гость with Вега.
    const struct {
        const char* name;
        const char* type;
        int tracks;
        const char* typed_title;   // into row 0; null keeps the file name
        const char* typed_artist;  // into row 0
        const char* title;         // expected of track 1
        const char* artist;
    } cases[] = {
        {"single titled like its file", "сингл", 1, nullptr, "", "Ночь", "Вега"},
        {"single with a blank title", "сингл", 1, "   ", "Гость", "Ночь", "Вега"},
        {"single with its own title", "сингл", 1, "Своё", "Гость", "Своё", "Вега"},
        {"EP keeps the file name", "EP", 1, nullptr, "Гость", "demo1", "Гость"},
        {"two tracks of a single", "сингл", 2, nullptr, "", "demo1", "Вега"},
        {"two tracks keep their artist", "сингл", 2, nullptr, "Гость", "demo1", "Гость"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MainWindow window(&dialogs);
        // The padding shows trimming. Every expected artist is Вега, never " Вега ".
        window.release_page()->form()->artist->setText(QStringLiteral(" Вега "));
        window.release_page()->form()->title->setText(QStringLiteral("Ночь"));
        window.release_page()->form()->kind->setCurrentText(QString::fromUtf8(c.type));
        QStringList names{QStringLiteral("demo1.wav")};
        // The cases only use one or two tracks.
        if (c.tracks == 2) names.append(QStringLiteral("demo2.wav"));
        add_and_wait(window, junk(names));
        // A null typed_title leaves the cell as the adding set it, that is, the file name without
        // extension (demo1).
        if (c.typed_title) {
            window.tracks_page()
                ->table()
                ->item(0, TrackTable::TITLE)
                ->setText(QString::fromUtf8(c.typed_title));
        }
        // The artist cell is always written, even with an empty string, so each case fixes the
        // value gathering starts from. An empty string is how "two tracks of a single" gets the
        // release artist.
        window.tracks_page()
            ->table()
            ->item(0, TrackTable::ARTIST)
            ->setText(QString::fromUtf8(c.typed_artist));
        // The assertions read project(), so the table edits are gathered into it first.
        window.sync_project();
        EXPECT_EQ(window.project().tracks[0].title, QString::fromUtf8(c.title));
        EXPECT_EQ(window.project().tracks[0].artist, QString::fromUtf8(c.artist));
    }
}

TEST_F(BuildPageTest, GatheringTakesEveryPageAndNeverTheOutputFolder) {
    // An opened project that asks for the copies of the sources and no tagged files, with an
    // output folder of its own.
    Project stored;
    // One track from a junk source, numbered 1. The stored file only has to load, not to build.
    stored.tracks.emplace_back(junk({QStringLiteral("a.wav")}).first(), 1);
    // The stored flags are the reverse of the expected ones. Choosing the local-tags profile below
    // and gathering must replace them, giving distribution_pack false and tagged_pack true.
    stored.distribution_pack = true;
    stored.tagged_pack = false;
    // Checked unchanged at the end: gathering takes the output folder from the project, not from
    // any widget.
    stored.output_dir = QStringLiteral("/elsewhere");
    const QString file = dir.file(QStringLiteral("stored.krt.json"));
    save_project(stored, file);
    MainWindow window(&dialogs);
    dialogs.file_answers.push_back(file);
    // Whatever the window holds is not worth saving here.
    dialogs.choice_answers.push_back(1);
    // The file answer serves the open dialog. The choice answer 1 serves the unsaved-changes
    // question that comes first.
    window.open_project_button()->click();
    // A critical box here would mean the open failed and the rest would check the blank window.
    ASSERT_TRUE(dialogs.calls_of(QStringLiteral("critical")).empty());

    window.cover_page()->profile_box()->setCurrentText(QStringLiteral("Только локальные теги"));
    window.build_page()->format_box()->setCurrentText(QStringLiteral("FLAC — без потерь"));
    // Index 2 must gather as TEMPLATES[2].second, so the template is taken by position in the
    // list.
    window.build_page()->naming_box()->setCurrentIndex(2);
    // A 500-pixel cover is still taken as cover_source. Gathering keeps the panel's path whatever
    // the image size.
    const QString art = cover(QStringLiteral("art.jpg"), 500);
    window.set_cover(art);
    // Padded on purpose: gathering trims it to "123".
    window.release_page()->form()->upc->setText(QStringLiteral(" 123 "));
    window.sync_project();

    EXPECT_EQ(window.project().release.upc, QStringLiteral("123"));
    EXPECT_EQ(window.project().cover_source, art);
    EXPECT_EQ(window.project().profile, ValidationProfile::LOCAL);
    EXPECT_FALSE(window.project().distribution_pack);
    EXPECT_TRUE(window.project().tagged_pack);
    EXPECT_EQ(window.project().output_format, OutputFormat::FLAC);
    EXPECT_EQ(window.project().naming_template, TEMPLATES[2].second);
    EXPECT_EQ(window.project().output_dir, QStringLiteral("/elsewhere"));
}

TEST_F(BuildPageTest, ValidationShowsSixErrorsAtMostAndCountsWarnings) {
    MainWindow window(&dialogs);
    const QStringList sources = junk({"one.wav", "two.wav", "three.wav"});
    add_and_wait(window, sources);
    // Removing the sources after adding leaves three tracks whose files are gone. Together with
    // the empty release, that yields more than six errors and some warnings, which the two ASSERTs
    // below confirm.
    for (const QString& source : sources) QFile::remove(source);
    window.tabs()->setCurrentIndex(MainWindow::BUILD_TAB);

    QStringList expected;
    int warnings = 0;
    int errors = 0;
    // The expectation is rebuilt from build_findings, so this checks the page's layout of
    // findings, not their texts. Errors are listed in order, only the first six with the "Ошибка:
    // " prefix, and the rest are counted. Warnings are only counted. Other severities, such as
    // advice, are not counted.
    for (const Issue& issue : build_findings(window.project(), false)) {
        if (issue.is_error()) {
            if (++errors <= 6) expected.append(QStringLiteral("Ошибка: ") + issue.message);
        } else if (issue.severity == QLatin1String("warning")) {
            ++warnings;
        }
    }
    ASSERT_GT(warnings, 0);
    ASSERT_GT(errors, 6);
    // The errors left out are counted.
    expected.append(QStringLiteral("…и ещё %1").arg(errors - 6));
    expected.append(QStringLiteral("Предупреждений: %1").arg(warnings));
    EXPECT_EQ(lines(window.build_page()->validation_label()->text()), expected);
    // The missing main artist comes first, so release findings precede track findings.
    EXPECT_EQ(lines(window.build_page()->validation_label()->text()).first(),
              QStringLiteral("Ошибка: Укажите основного исполнителя."));
    EXPECT_FALSE(window.build_page()->build_button()->isEnabled());

    // Warnings alone block nothing: two WAV tracks without ISRC and a release without UPC.
    MainWindow clean(&dialogs);
    clean.release_page()->form()->artist->setText(QStringLiteral("Сирин"));
    clean.release_page()->form()->title->setText(QStringLiteral("Ветер"));
    // The local profile keeps the missing cover from being an error. The streaming profile would
    // block on it, as TheBuildButtonNeedsNoErrorsAndAnOutputFolder shows.
    clean.cover_page()->profile_box()->setCurrentText(QStringLiteral("Только локальные теги"));
    add_and_wait(clean, {tone(QStringLiteral("src/a.wav")), tone(QStringLiteral("src/b.wav"))});
    clean.tabs()->setCurrentIndex(MainWindow::BUILD_TAB);
    // Two WAV tracks without ISRC and a release without UPC, and what the store rules add; their
    // advice («Совет»: the English title case of "a" and "b") is not counted.
    const std::vector<RuledIssue> clean_findings =
        ruled_build_findings(clean.project(), false, cached_audio_checks(clean.project()));
    const auto clean_warnings =
        std::count_if(clean_findings.begin(), clean_findings.end(), [](const Issue& issue) {
            return issue.severity == QLatin1String("warning");
        });
    // At least the five basic warnings listed further down: two WAV-tag notes, two missing ISRCs
    // and the missing UPC.
    ASSERT_GE(clean_warnings, 5);
    ASSERT_TRUE(std::any_of(clean_findings.begin(), clean_findings.end(),
                            [](const Issue& issue) { return issue.severity == ADVICE; }));
    // With no errors, the label is the no-blocking-errors line followed only by the warning count;
    // no individual warning is written into it.
    EXPECT_EQ(clean.build_page()->validation_label()->text(),
              QStringLiteral("Блокирующих ошибок нет.\nПредупреждений: %1").arg(clean_warnings));
    // The severity property moves with the outcome: success here, and error for the first window,
    // whose findings include errors.
    EXPECT_EQ(clean.build_page()->validation_label()->property("severity"),
              QStringLiteral("success"));
    EXPECT_EQ(window.build_page()->validation_label()->property("severity"),
              QStringLiteral("error"));

    // The basic checks' warnings are folded under the count and open on request; the store
    // findings are grouped below them.
    QStringList listed;
    // Basic findings carry an empty rule, and only their non-error ones go into the folded list,
    // each with a bullet. Store-rule findings are grouped elsewhere.
    for (const RuledIssue& issue : clean_findings) {
        if (!issue.is_error() && issue.rule.isEmpty())
            listed.append(QStringLiteral("• ") + issue.message);
    }
    EXPECT_EQ(listed,
              (QStringList{QStringLiteral("• WAV-теги трека № 1 могут игнорироваться плеерами."),
                           QStringLiteral("• У трека № 1 не указан ISRC."),
                           QStringLiteral("• WAV-теги трека № 2 могут игнорироваться плеерами."),
                           QStringLiteral("• У трека № 2 не указан ISRC."),
                           QStringLiteral("• Не указан UPC/EAN.")}));
    EXPECT_EQ(lines(clean.build_page()->warnings_list()->text()), listed);
    EXPECT_FALSE(clean.build_page()->warnings_toggle()->isHidden());
    // The list starts hidden behind its toggle and is shown by one click.
    EXPECT_TRUE(clean.build_page()->warnings_list()->isHidden());
    clean.build_page()->warnings_toggle()->click();
    EXPECT_FALSE(clean.build_page()->warnings_list()->isHidden());
    EXPECT_EQ(clean.build_page()->warnings_list()->property("severity"), QStringLiteral("warning"));
}

TEST_F(BuildPageTest, ATrackThatCouldNotBeReadBlocksTheBuild) {
    MainWindow window(&dialogs);
    fill_buildable(window, 1);
    // The junk file is added after the buildable track, so it becomes track 2, table row 1.
    const QString broken = junk({"broken.wav"}).first();
    add_and_wait(window, {broken});
    // The status check runs before the build tab is opened, so the blocking error below comes from
    // the track's read failure, not from anything the tab switch does.
    ASSERT_TRUE(window.tracks_page()->tracks()[1].status.startsWith(QStringLiteral("Ошибка: ")));
    window.tabs()->setCurrentIndex(MainWindow::BUILD_TAB);
    // The read failure is reported as the first error, with the track number and the path in
    // native separators.
    EXPECT_EQ(lines(window.build_page()->validation_label()->text()).first(),
              QStringLiteral("Ошибка: Трек № 2: аудиофайл «%1» не удалось прочитать. Уберите "
                             "трек или замените файл.")
                  .arg(QDir::toNativeSeparators(broken)));
    EXPECT_FALSE(window.build_page()->build_button()->isEnabled());

    // Removing it lets the build start again.
    window.tracks_page()->table()->selectRow(1);
    dialogs.choice_answers.push_back(0);  // «Удалить»
    window.tracks_page()->remove_button()->click();
    // The tab is selected again before the button is checked, as it was before the removal.
    window.tabs()->setCurrentIndex(MainWindow::BUILD_TAB);
    EXPECT_TRUE(window.build_page()->build_button()->isEnabled())
        << window.build_page()->validation_label()->text();
}

TEST_F(BuildPageTest, TheBuildButtonNeedsNoErrorsAndAnOutputFolder) {
    MainWindow window(&dialogs);
    // Everything else is buildable, so the only thing holding the button back is the missing
    // folder.
    fill_buildable(window, 1, false);
    window.tabs()->setCurrentIndex(MainWindow::BUILD_TAB);
    EXPECT_TRUE(window.build_page()->validation_label()->text().startsWith(
        QStringLiteral("Блокирующих ошибок нет.")));
    EXPECT_FALSE(window.build_page()->build_button()->isEnabled());

    dialogs.file_answers.push_back(out());
    window.build_page()->output_button()->click();
    // The folder choice goes through the existing_directory dialog, titled "Выходная папка".
    EXPECT_EQ(dialogs.calls_of(QStringLiteral("existing_directory")).back().title,
              QStringLiteral("Выходная папка"));
    EXPECT_EQ(window.project().output_dir, out());
    EXPECT_EQ(window.build_page()->output_label()->text(), QDir::toNativeSeparators(out()));
    EXPECT_TRUE(window.build_page()->build_button()->isEnabled());

    // The cover is required by the streaming profile.
    window.cover_page()->cover_panel()->clear_cover();
    window.refresh_preview();
    EXPECT_FALSE(window.build_page()->build_button()->isEnabled());
    EXPECT_TRUE(window.build_page()->validation_label()->text().contains(
        QStringLiteral("Ошибка: Для универсального релизного пакета добавьте обложку.")));

    // An output folder inside the sources' folder blocks as well.
    window.set_cover(cover(QStringLiteral("again.jpg")));
    // src holds the sources, so this output folder would lie inside the sources' folder.
    dialogs.file_answers.push_back(dir.file(QStringLiteral("src")));
    window.build_page()->output_button()->click();
    EXPECT_FALSE(window.build_page()->build_button()->isEnabled());
}

TEST_F(BuildPageTest, ChangingTheFormatResetsProgressAndRenamesThePreview) {
    MainWindow window(&dialogs);
    // Only the artist is set and the release title stays empty. This yields blocking errors, which
    // the idle bar reports after the reset below.
    window.release_page()->form()->artist->setText(QStringLiteral("Вега"));
    add_and_wait(window, junk({"Утро.wav", "Ночь.flac"}));
    window.tabs()->setCurrentIndex(MainWindow::BUILD_TAB);
    // Under pass-through the default template keeps each source's extension: "NN - artist -
    // title.ext", numbered from 01.
    EXPECT_EQ(window.build_page()->names_preview()->toPlainText(),
              QStringLiteral("01 - Вега - Утро.wav\n02 - Вега - Ночь.flac"));

    // show_progress at 100 marks the bar complete. The format change must clear both the value and
    // that mark.
    window.build_page()->show_progress(100, QStringLiteral("Готово"));
    EXPECT_TRUE(window.build_page()->progress_bar()->property("complete").toBool());
    // Changing the format renames every file's extension in the preview, whatever its source.
    window.build_page()->format_box()->setCurrentText(QStringLiteral("MP3 — 320 кбит/с"));
    // Back to idle, which here is the errors holding the build back.
    EXPECT_TRUE(window.build_page()->progress_bar()->text().startsWith(
        QStringLiteral("Сборка невозможна: ошибок — ")))
        << window.build_page()->progress_bar()->text();
    EXPECT_EQ(window.build_page()->progress_bar()->value(), 0);
    EXPECT_FALSE(window.build_page()->progress_bar()->property("complete").toBool());
    EXPECT_EQ(window.build_page()->format_help_label()->text(),
              QStringLiteral("Совместимый вариант для телефонов, Windows и большинства плееров. "
                             "Обложка и новые данные будут встроены в MP3 320 кбит/с."));
    EXPECT_EQ(window.build_page()->names_preview()->toPlainText(),
              QStringLiteral("01 - Вега - Утро.mp3\n02 - Вега - Ночь.mp3"));

    // Template 1 drops the artist from the names; the extensions follow the chosen MP3 format.
    window.build_page()->naming_box()->setCurrentIndex(1);
    EXPECT_EQ(window.build_page()->names_preview()->toPlainText(),
              QStringLiteral("01 - Утро.mp3\n02 - Ночь.mp3"));
}

TEST_F(BuildPageTest, TheIdleProgressBarSaysWhatHoldsTheBuildBack) {
    MainWindow window(&dialogs);
    // One buildable track, with no folder chosen yet.
    fill_buildable(window, 1, false);
    QProgressBar* status = window.build_page()->progress_bar();
    window.tabs()->setCurrentIndex(MainWindow::BUILD_TAB);
    // The idle text names the single thing missing, the folder, instead of a generic not-ready
    // message.
    EXPECT_EQ(status->text(), QStringLiteral("Для сборки выберите выходную папку."));

    // "Готов к сборке" stays for the state it names.
    dialogs.file_answers.push_back(out());
    window.build_page()->output_button()->click();
    ASSERT_TRUE(window.build_page()->build_button()->isEnabled());
    EXPECT_EQ(status->text(), QStringLiteral("Готов к сборке"));

    // One error is named; several are counted.
    window.cover_page()->cover_panel()->clear_cover();
    window.refresh_preview();
    EXPECT_EQ(status->text(),
              QStringLiteral("Сборка невозможна. Для универсального релизного пакета добавьте "
                             "обложку."));
    // Clearing the title adds a second error. The text switches from quoting the one error to
    // counting them: 2.
    window.release_page()->form()->title->clear();
    window.refresh_preview();
    EXPECT_EQ(status->text(), QStringLiteral("Сборка невозможна: ошибок — 2."))
        << window.build_page()->validation_label()->text();

    // A build's outcome stays on the line until the page is left; then it tells the state again.
    window.release_page()->form()->title->setText(QStringLiteral("Ветер"));
    window.set_cover(cover(QStringLiteral("back.jpg")));
    ASSERT_TRUE(test::wait_for_cover(window));
    window.refresh_preview();
    ASSERT_TRUE(window.build_page()->build_button()->isEnabled());
    // A real one-track build. wait_for_end returns once its outcome has been shown.
    window.build_page()->build_button()->click();
    ASSERT_TRUE(wait_for_end(window));
    EXPECT_EQ(status->text(), QStringLiteral("Готово · 100%"));
    // Leaving the build tab replaces the outcome with the idle state again.
    window.tabs()->setCurrentIndex(0);
    EXPECT_EQ(status->text(), QStringLiteral("Готов к сборке"));
}

TEST_F(BuildPageTest, TheWarningCountIsRedWithErrorsAndGreenWithoutNeverAmber) {
    // Makes the style sheet resource loadable for the QFile below.
    ensure_resources();
    QFile style(STYLE_SHEET_RESOURCE);
    ASSERT_TRUE(style.open(QIODevice::ReadOnly));
    // Set for this test only and removed at the end, after the inner scope has destroyed the
    // window, so later tests see default palettes.
    qApp->setStyleSheet(QString::fromUtf8(style.readAll()));
    // The exact colours compared with the palettes below, one for pages with errors and one for
    // pages without.
    const QColor red(0xff, 0x7b, 0x7b);
    const QColor green(0x6f, 0xd4, 0x9a);
    {
        MainWindow window(&dialogs);
        // Shown so the widgets are polished with the application style sheet before their palettes
        // are read.
        window.show();
        // Warnings beside an error: no UPC, no ISRC, and no release title.
        fill_buildable(window, 1);
        window.release_page()->form()->title->clear();
        window.tabs()->setCurrentIndex(MainWindow::BUILD_TAB);
        QToolButton* toggle = window.build_page()->warnings_toggle();
        QLabel* findings = window.build_page()->validation_label();
        ASSERT_TRUE(findings->text().contains(QStringLiteral("Предупреждений: ")));
        ASSERT_FALSE(toggle->isHidden());
        // The label and the toggle take the same colour. With an error present both are red, even
        // though warnings are listed as well.
        EXPECT_EQ(findings->palette().color(QPalette::WindowText), red);
        EXPECT_EQ(toggle->palette().color(QPalette::ButtonText), red);

        window.release_page()->form()->title->setText(QStringLiteral("Ветер"));
        // With the title back there are no errors, and both turn green although the warnings
        // remain.
        window.refresh_preview();
        ASSERT_TRUE(findings->text().startsWith(QStringLiteral("Блокирующих ошибок нет.")));
        EXPECT_EQ(findings->palette().color(QPalette::WindowText), green);
        EXPECT_EQ(toggle->palette().color(QPalette::ButtonText), green);
    }
    qApp->setStyleSheet(QString());
}

TEST_F(BuildPageTest, TheBuildButtonStaysInViewOnASmallScreen) {
    MainWindow window(&dialogs);
    // 1024 × 700 is smaller than the page grows below, so the layout has to keep the button out of
    // the scrolled part.
    window.resize(1024, 700);
    window.show();
    // Many errors and the warnings opened make the page taller than the window.
    QStringList names;
    // Twelve unreadable tracks give many errors, and opening the warnings list adds more height.
    for (int i = 1; i <= 12; ++i) names.append(QStringLiteral("%1.wav").arg(i));
    add_and_wait(window, junk(names));
    window.tabs()->setCurrentIndex(MainWindow::BUILD_TAB);
    window.build_page()->warnings_toggle()->setChecked(true);
    // Lets the layout react to the opened list before the sizes are read.
    QCoreApplication::processEvents();
    // A precondition of the check: the page must really be taller than the tab's widget, or the
    // rest would pass trivially.
    ASSERT_GT(window.build_page()->height(), window.tabs()->currentWidget()->height());

    QPushButton* build = window.build_page()->build_button();
    // The button's rectangle mapped into window coordinates has to fit inside the window.
    const QRect in_window(build->mapTo(&window, QPoint(0, 0)), build->size());
    EXPECT_TRUE(window.rect().contains(in_window)) << in_window.y() << " " << window.height();
    // No part of the button is clipped, so its visible region equals its whole rectangle.
    EXPECT_EQ(build->visibleRegion().boundingRect(), build->rect());
    // The button is not inside the tab's scroll area, so scrolling the findings can never move it
    // out of view.
    EXPECT_FALSE(window.tabs()->currentWidget()->findChild<QScrollArea*>()->isAncestorOf(build));
}

TEST_F(BuildPageTest, ProgressTextIsShownAsItIs) {
    MainWindow window(&dialogs);
    // %p and %v are QProgressBar format placeholders. The text must not be handed to the bar as a
    // format, or they would be replaced.
    window.build_page()->show_progress(42, QStringLiteral("100%p ready %v"));
    // The shown text is the percent, " · ", then the message verbatim; at 42 the prefix is "42% ·
    // ".
    EXPECT_EQ(window.build_page()->progress_bar()->text(), QStringLiteral("42% · 100%p ready %v"));
    EXPECT_EQ(window.build_page()->progress_bar()->value(), 42);
    EXPECT_FALSE(window.build_page()->progress_bar()->property("complete").toBool());
}

TEST_F(BuildPageTest, SavingWritesTheGatheredProjectAndReportsAFailure) {
    MainWindow window(&dialogs);
    fill_buildable(window, 1);
    // A version typed into the table must reach the saved file through the gathering done when
    // saving.
    window.tracks_page()
        ->table()
        ->item(0, TrackTable::VERSION)
        ->setText(QStringLiteral("Acoustic"));
    const QString file = dir.file(QStringLiteral("Мой проект.krt.json"));
    dialogs.file_answers.push_back(file);
    window.save_project_button()->click();

    // The first save of a new project has no file of its own, so it asks with a save_file_name
    // dialog.
    const auto call = dialogs.calls_of(QStringLiteral("save_file_name")).at(0);
    EXPECT_EQ(call.title, QStringLiteral("Сохранить проект"));
    // A new project is first saved beside its first track.
    EXPECT_EQ(call.dir, QFileInfo(window.project().tracks.at(0).source)
                            .dir()
                            .filePath(QStringLiteral("KR-T_PROJECT.krt.json")));
    EXPECT_EQ(call.text, QStringLiteral("KR-T project (*.krt.json *.vornaxmusic.json *.json)"));
    const Project saved = load_project(file);
    EXPECT_EQ(saved.tracks.at(0).version, QStringLiteral("Acoustic"));
    // The whole loaded project equals the window's, so saving gathers every page before writing.
    EXPECT_EQ(saved, window.project());

    // The folder chain does not exist, so the write fails. Save As is used because plain save
    // would now write to the file chosen above without asking.
    dialogs.file_answers.push_back(dir.file(QStringLiteral("no/such/folder/p.krt.json")));
    window.save_project_as_button()->click();
    const auto failures = dialogs.calls_of(QStringLiteral("critical"));
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].title, QStringLiteral("Проект не сохранён"));
    // The failure text is only required to be non-empty, whatever the failure says.
    EXPECT_FALSE(failures[0].text.isEmpty());
}

TEST_F(BuildPageTest, SaveWritesTheProjectsOwnFileAndSaveAsAsks) {
    const QString opened = dir.file(QStringLiteral("opened.krt.json"));
    {
        // The maker window is destroyed at the end of this scope, leaving only opened.krt.json for
        // the second window to open.
        MainWindow maker(&dialogs);
        fill_buildable(maker, 1);
        dialogs.file_answers.push_back(opened);
        maker.save_project_as_button()->click();
        ASSERT_TRUE(QFileInfo::exists(opened));
        EXPECT_EQ(maker.project_file(), opened);
    }
    // A fresh FakeDialogs, so the save_file_name checks below count only this window's calls.
    dialogs = test::FakeDialogs();
    MainWindow window(&dialogs);
    dialogs.file_answers.push_back(opened);
    window.open_project_button()->click();
    ASSERT_EQ(window.project_file(), opened);

    // «Сохранить проект» writes the opened file without asking.
    window.release_page()->form()->title->setText(QStringLiteral("Первая правка"));
    window.save_project_button()->click();
    EXPECT_TRUE(dialogs.calls_of(QStringLiteral("save_file_name")).empty());
    EXPECT_EQ(load_project(opened).release.title, QStringLiteral("Первая правка"));

    // The unsaved-changes question's «Сохранить» writes there too.
    window.release_page()->form()->title->setText(QStringLiteral("Вторая правка"));
    // 0 picks the first button of the unsaved-changes question.
    dialogs.choice_answers.push_back(0);
    window.show();
    // close() returns whether the close event was accepted. Saving to the own file lets the close
    // proceed with no file dialog.
    EXPECT_TRUE(window.close());
    EXPECT_TRUE(dialogs.calls_of(QStringLiteral("save_file_name")).empty());
    EXPECT_EQ(load_project(opened).release.title, QStringLiteral("Вторая правка"));

    // «Сохранить как…» asks, proposing the own file, and the chosen one becomes the own file.
    const QString copy = dir.file(QStringLiteral("copy.krt.json"));
    dialogs.file_answers.push_back(copy);
    window.save_project_as_button()->click();
    const auto asked = dialogs.calls_of(QStringLiteral("save_file_name"));
    ASSERT_EQ(asked.size(), 1u);
    // The proposal is the project's own file, not the first-track default seen in the previous
    // test.
    EXPECT_EQ(asked[0].dir, opened);
    EXPECT_EQ(window.project_file(), copy);
    EXPECT_EQ(load_project(copy).release.title, QStringLiteral("Вторая правка"));
}

TEST_F(BuildPageTest, ClosingOrOpeningAsksAboutUnsavedChangesOnly) {
    const QString stored = dir.file(QStringLiteral("stored.krt.json"));
    {
        MainWindow maker(&dialogs);
        // An unreadable track is enough for a project that saves and opens again with one track.
        add_and_wait(maker, junk({"kept.wav"}));
        dialogs.file_answers.push_back(stored);
        maker.save_project_button()->click();
    }
    // Start is the state before closing. SAVED_AFTER_EDIT saves to its own file after the edit,
    // leaving nothing unsaved.
    enum Start { NEW, OPENED, EDITED, SAVED_AFTER_EDIT };
    // SAVE, DISCARD and STAY are the indices of the question's three buttons. CLOSED is queued as
    // -1, meaning the box was closed. NONE queues no answer at all.
    enum Answer { NONE = -2, CLOSED = -1, SAVE = 0, DISCARD = 1, STAY = 2 };
    const struct {
        const char* name;
        Start start;
        Answer answer;
        bool save_dialog_answered;
        bool asked;
        bool closes;
        bool written;
    } cases[] = {
        {"a new window untouched", NEW, NONE, false, false, true, false},
        {"an opened project untouched", OPENED, NONE, false, false, true, false},
        {"saved after the last edit", SAVED_AFTER_EDIT, NONE, false, false, true, false},
        {"edited, not saved", EDITED, DISCARD, false, true, true, false},
        {"edited, stays", EDITED, STAY, false, true, false, false},
        {"edited, box closed", EDITED, CLOSED, false, true, false, false},
        {"edited, saved", EDITED, SAVE, true, true, true, true},
        {"edited, save dialog cancelled", EDITED, SAVE, false, true, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dialogs = test::FakeDialogs();
        MainWindow window(&dialogs);
        if (c.start == OPENED) {
            dialogs.file_answers.push_back(stored);
            window.open_project_button()->click();
            ASSERT_EQ(window.project().tracks.size(), 1u);
        }
        if (c.start == EDITED || c.start == SAVED_AFTER_EDIT) {
            window.release_page()->form()->title->setText(QStringLiteral("Новое"));
        }
        if (c.start == SAVED_AFTER_EDIT) {
            dialogs.file_answers.push_back(dir.file(QStringLiteral("after.krt.json")));
            window.save_project_button()->click();
        }
        // Calls from opening or saving during setup are dropped, so only the close's calls are
        // counted.
        dialogs.calls.clear();
        if (c.answer != NONE) dialogs.choice_answers.push_back(c.answer);
        const QString target = dir.file(QStringLiteral("on-close.krt.json"));
        // Removed first, so the file's existence reflects only this case's close.
        QFile::remove(target);
        // Without a queued file the save dialog gets no answer. The "save dialog cancelled" case
        // shows the window then stays open and writes nothing.
        if (c.save_dialog_answered) dialogs.file_answers.push_back(target);

        window.show();
        // The window closes only with nothing unsaved, after DISCARD, or after a save that wrote a
        // file.
        EXPECT_EQ(window.close(), c.closes);
        const auto asked = dialogs.calls_of(QStringLiteral("choose"));
        ASSERT_EQ(asked.size(), c.asked ? 1u : 0u);
        if (c.asked) {
            EXPECT_EQ(asked[0].text, QStringLiteral("Сохранить изменения в проекте?"));
            EXPECT_EQ(asked[0].buttons,
                      (QStringList{QStringLiteral("Сохранить"), QStringLiteral("Не сохранять"),
                                   QStringLiteral("Отмена")}));
        }
        EXPECT_EQ(QFileInfo::exists(target), c.written);
        if (c.written) {
            EXPECT_EQ(load_project(target).release.title, QStringLiteral("Новое"));
        }
    }

    // Opening another project asks the same; staying opens nothing.
    dialogs = test::FakeDialogs();
    MainWindow window(&dialogs);
    window.release_page()->form()->title->setText(QStringLiteral("Черновик"));
    // STAY cancels the open before the file dialog is raised.
    dialogs.choice_answers.push_back(STAY);
    window.open_project_button()->click();
    EXPECT_EQ(dialogs.calls_of(QStringLiteral("choose")).size(), 1u);
    EXPECT_TRUE(dialogs.calls_of(QStringLiteral("open_file_name")).empty());
    // DISCARD lets the open proceed to the file dialog with the stored project.
    dialogs.choice_answers.push_back(DISCARD);
    dialogs.file_answers.push_back(stored);
    window.open_project_button()->click();
    EXPECT_EQ(window.project().tracks.size(), 1u);
    // The stored project has no release title, so the draft title is gone.
    EXPECT_EQ(window.release_page()->form()->title->text(), QString());
}

TEST_F(BuildPageTest, OpeningAProjectReplacesWhatTheWindowShowed) {
    Project stored;
    stored.release.artist = QStringLiteral("Архив");
    stored.release.title = QStringLiteral("Старое");
    stored.release.release_type = ReleaseType::ALBUM;
    const QStringList sources = junk({"x.wav", "y.wav"});
    for (int i = 0; i < 2; ++i) {
        Track track(sources[i], i + 1);
        track.title = i == 0 ? QStringLiteral("Один") : QStringLiteral("Два");
        track.artist = QStringLiteral("Архив");
        track.version = QStringLiteral("Live");
        // %1 is i + 10, so the two codes end in 10 and 11.
        track.isrc = QStringLiteral("RUA1D24000%1").arg(i + 10);
        stored.tracks.push_back(track);
    }
    stored.output_dir = out();
    stored.output_format = OutputFormat::FLAC;
    stored.profile = ValidationProfile::LOCAL;
    // Matches no template in the list; the check at the end relies on that.
    stored.naming_template = QStringLiteral("{title}.{ext}");
    const QString file = dir.file(QStringLiteral("stored.krt.json"));
    save_project(stored, file);

    // The window shows other tracks, with unsaved edits in the table and in the editor, another
    // template and a cover.
    MainWindow window(&dialogs);
    // Three tracks, so getting two back proves the list was replaced, not merged.
    add_and_wait(window, junk({"p.wav", "q.wav", "r.wav"}));
    window.tracks_page()
        ->table()
        ->item(0, TrackTable::TITLE)
        ->setText(QStringLiteral("Из таблицы"));
    // One edit typed into the editor and one set on the version field. Neither is saved, and both
    // must vanish on opening.
    test::type_into(test::editor(window)->title_field(), QStringLiteral("Из редактора"));
    test::editor(window)->version_field()->setText(QStringLiteral("Edit"));
    window.build_page()->naming_box()->setCurrentIndex(2);
    window.set_cover(cover(QStringLiteral("previous.jpg"), 800));

    dialogs.file_answers.push_back(file);
    // Whatever the window holds is not worth saving here.
    dialogs.choice_answers.push_back(1);
    window.open_project_button()->click();
    EXPECT_TRUE(dialogs.calls_of(QStringLiteral("critical")).empty());
    EXPECT_EQ(dialogs.calls_of(QStringLiteral("open_file_name")).at(0).title,
              QStringLiteral("Открыть проект"));

    // Exactly the stored two, each with its title, artist, version and ISRC, and the table rows
    // showing the stored titles.
    ASSERT_EQ(window.project().tracks.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(window.project().tracks[i].title, stored.tracks[i].title);
        EXPECT_EQ(window.project().tracks[i].artist, stored.tracks[i].artist);
        EXPECT_EQ(window.project().tracks[i].version, stored.tracks[i].version);
        EXPECT_EQ(window.project().tracks[i].isrc, stored.tracks[i].isrc);
        EXPECT_EQ(
            window.tracks_page()->table()->item(static_cast<int>(i), TrackTable::TITLE)->text(),
            stored.tracks[i].title);
    }
    // The editor shows the opened project's first track, not the edit typed before.
    EXPECT_EQ(test::editor(window)->title_field()->text(), QStringLiteral("Один"));
    EXPECT_EQ(window.release_page()->form()->artist->text(), QStringLiteral("Архив"));
    // ALBUM is shown as "альбом" in the type box.
    EXPECT_EQ(window.release_page()->form()->kind->currentText(), QStringLiteral("альбом"));
    EXPECT_EQ(window.build_page()->output_label()->text(), QDir::toNativeSeparators(out()));
    EXPECT_EQ(window.build_page()->format_box()->currentText(),
              QStringLiteral("FLAC — без потерь"));
    EXPECT_EQ(window.cover_page()->profile_box()->currentText(),
              QStringLiteral("Только локальные теги"));
    // No template of the list matches: the first is selected and taken at the next gathering.
    EXPECT_EQ(window.build_page()->naming_box()->currentIndex(), 0);
    window.sync_project();
    // The stored template is lost here: gathering takes the selected first template instead.
    EXPECT_EQ(window.project().naming_template, TEMPLATES[0].second);
    // The previous project's cover does not slip into the opened one.
    EXPECT_FALSE(window.cover_page()->cover_panel()->path.has_value());
    EXPECT_FALSE(window.project().cover_source.has_value());
    // The preview uses the first template with the version in parentheses and the FLAC extension,
    // for example "01 - Архив - Один (Live).flac".
    EXPECT_EQ(window.build_page()->names_preview()->toPlainText(),
              QStringLiteral("01 - Архив - Один (Live).flac\n02 - Архив - Два (Live).flac"));

    // A broken file changes nothing and says why.
    const Project before = window.project();
    const QString broken = dir.file(QStringLiteral("broken.krt.json"));
    // Truncated JSON that cannot parse.
    test::write_bytes(broken, QByteArray("{\"release\": 5"));
    dialogs.file_answers.push_back(broken);
    // Whatever the window holds is not worth saving here.
    dialogs.choice_answers.push_back(1);
    window.open_project_button()->click();
    const auto failures = dialogs.calls_of(QStringLiteral("critical"));
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].title, QStringLiteral("Проект не открыт"));
    // The project is left exactly as before; only the critical box reports the failure.
    EXPECT_EQ(window.project(), before);
}

TEST_F(BuildPageTest, OpeningAProjectWithItsCoverAndNoFolderShowsThem) {
    Project stored;
    stored.release.artist = QStringLiteral("Архив");
    stored.cover_source = cover(QStringLiteral("stored.jpg"), 3000);
    const QString file = dir.file(QStringLiteral("stored.krt.json"));
    save_project(stored, file);

    MainWindow window(&dialogs);
    // A folder chosen before opening. The opened project has none, so the label must not keep it.
    dialogs.file_answers.push_back(out());
    window.build_page()->output_button()->click();
    dialogs.file_answers.push_back(file);
    // Whatever the window holds is not worth saving here.
    dialogs.choice_answers.push_back(1);
    window.open_project_button()->click();
    EXPECT_EQ(window.cover_page()->cover_panel()->path, stored.cover_source);
    EXPECT_EQ(window.project().cover_source, stored.cover_source);
    // The label no longer names the previous project's folder.
    EXPECT_EQ(window.build_page()->output_label()->text(),
              QStringLiteral("Выходная папка не выбрана"));
    EXPECT_FALSE(window.project().output_dir.has_value());

    // A cover file gone since the project was saved leaves the panel empty and says why.
    QFile::remove(*stored.cover_source);
    dialogs.file_answers.push_back(file);
    // Whatever the window holds is not worth saving here.
    dialogs.choice_answers.push_back(1);
    window.open_project_button()->click();
    EXPECT_FALSE(window.cover_page()->cover_panel()->path.has_value());
    // The panel goes back to its empty text, and its problem label explains why.
    EXPECT_EQ(window.cover_page()->cover_panel()->details->text(),
              QStringLiteral("Изображение не выбрано"));
    EXPECT_FALSE(window.cover_page()->cover_panel()->problem->text().isEmpty());
    // After gathering, the project has no cover_source either, so the stale path is not carried
    // into a build.
    window.sync_project();
    EXPECT_FALSE(window.project().cover_source.has_value());
}

TEST_F(BuildPageTest, ABuildRunsOnItsThreadAndEndsInTheResultDialog) {
    MainWindow window(&dialogs);
    fill_buildable(window, 2);
    window.tabs()->setCurrentIndex(MainWindow::BUILD_TAB);
    ASSERT_TRUE(window.build_page()->build_button()->isEnabled())
        << window.build_page()->validation_label()->text().toStdString();

    QString details;
    QString warnings;
    QString progress_text;
    bool build_enabled_then = false;
    // Called when the window executes a dialog. It records the result dialog's texts and the
    // page's state at that moment, then returns Rejected so the dialog closes at once.
    dialogs.on_dialog = [&](QDialog* dialog) {
        auto* result = qobject_cast<ResultDialog*>(dialog);
        EXPECT_NE(result, nullptr);
        // Returning early keeps the null result from being dereferenced; EXPECT_NE already records
        // the failure.
        if (!result) return static_cast<int>(QDialog::Rejected);
        details = result->details->text();
        warnings = result->warnings->text();
        progress_text = window.build_page()->progress_bar()->text();
        build_enabled_then = window.build_page()->build_button()->isEnabled();
        return static_cast<int>(QDialog::Rejected);
    };

    window.build_page()->build_button()->click();
    // Right after the click, the page has switched to the preparing text, with build off and
    // cancel on.
    EXPECT_EQ(window.build_page()->progress_bar()->text(), QStringLiteral("Подготовка…"));
    EXPECT_FALSE(window.build_page()->build_button()->isEnabled());
    EXPECT_TRUE(window.build_page()->cancel_button()->isEnabled());
    // The tab bar and the back and next buttons are disabled, so the user cannot leave the page
    // during the build.
    EXPECT_FALSE(window.tabs()->tabBar()->isEnabled());
    EXPECT_FALSE(window.back_button()->isEnabled());
    EXPECT_FALSE(window.next_button()->isEnabled());
    // The worker thread is a child of the page and is not the GUI thread.
    QThread* worker = window.build_page()->findChild<QThread*>();
    ASSERT_NE(worker, nullptr);
    EXPECT_NE(worker, QThread::currentThread());

    // What the window changes during the build never reaches the worker's copy.
    window.release_page()->form()->title->setText(QStringLiteral("Другое"));
    window.refresh_preview();
    // The button stays off while the build is active, even though the project changed.
    EXPECT_FALSE(window.build_page()->build_button()->isEnabled());

    ASSERT_TRUE(wait_for_end(window)) << "the build did not end";
    ASSERT_TRUE(dialogs.calls_of(QStringLiteral("critical")).empty())
        << dialogs.calls_of(QStringLiteral("critical")).at(0).text.toStdString();
    const auto shown = dialogs.calls_of(QStringLiteral("exec_dialog"));
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].title, QStringLiteral("KR-T — релиз собран"));

    const QStringList detail_lines = lines(details);
    // Seven lines: the five summary lines, an empty line and the release folder, the same layout
    // that TheResultDialogSumsUpTheVerification checks.
    ASSERT_EQ(detail_lines.size(), 7) << details.toStdString();
    EXPECT_TRUE(detail_lines[0].startsWith(QStringLiteral("Создано файлов: ")));
    EXPECT_EQ(detail_lines[1], QStringLiteral("✓ Аудио читается: да"));
    EXPECT_EQ(detail_lines[2], QStringLiteral("✓ Метаданные проверены: да"));
    // WAV sources get the cover as a sidecar instead of an embedded picture.
    EXPECT_EQ(detail_lines[3], QStringLiteral("✓ Обложка встроена: sidecar для WAV"));
    EXPECT_EQ(detail_lines[4], QStringLiteral("✓ cover.jpg создан: да"));
    const QString release_folder = detail_lines[6];
    EXPECT_TRUE(QFileInfo(release_folder).isDir()) << release_folder.toStdString();
    EXPECT_EQ(QFileInfo(release_folder).fileName(),
              QStringLiteral("Сирин - Северный ветер (%1)").arg(QDate::currentDate().year()));
    EXPECT_TRUE(warnings.contains(QStringLiteral("• Для WAV используется cover.jpg")));

    EXPECT_EQ(progress_text, QStringLiteral("Готово · 100%"));
    // The build button is enabled again by the time the dialog is shown, and the bar already reads
    // "Готово · 100%".
    EXPECT_TRUE(build_enabled_then);
    EXPECT_TRUE(window.build_page()->progress_bar()->property("complete").toBool());
    EXPECT_FALSE(window.build_page()->cancel_button()->isEnabled());
    EXPECT_TRUE(window.tabs()->tabBar()->isEnabled());
    EXPECT_TRUE(window.back_button()->isEnabled());
    EXPECT_TRUE(window.next_button()->isEnabled());
    EXPECT_FALSE(window.build_page()->build_active());
}

TEST_F(BuildPageTest, ABuildThatEnlargesTheCoverAsksOnceFirst) {
    const struct {
        const char* name;
        int cover_size;
        // Otherwise answer is the choice queued for the question: 0 continues, 1 cancels, -1
        // closes the box.
        int answer;  // -2: no question expected
        bool starts;
    } cases[] = {
        {"large enough", 3000, -2, true},
        {"small, cancelled", 1500, 1, false},
        {"small, box closed", 1500, -1, false},
        {"small, continued", 1500, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dialogs = test::FakeDialogs();
        MainWindow window(&dialogs);
        fill_buildable(window, 1);
        // Replaces the 3000 × 3000 cover from fill_buildable with one of the case's size.
        window.set_cover(cover(QStringLiteral("c%1.jpg").arg(c.cover_size), c.cover_size));
        ASSERT_TRUE(test::wait_for_cover(window));
        // The local profile keeps a small cover from being a blocking error, so the build button
        // stays enabled.
        window.cover_page()->profile_box()->setCurrentText(QStringLiteral("Только локальные теги"));
        window.tabs()->setCurrentIndex(MainWindow::BUILD_TAB);
        ASSERT_TRUE(window.build_page()->build_button()->isEnabled())
            << window.build_page()->validation_label()->text();
        if (c.answer != -2) dialogs.choice_answers.push_back(c.answer);
        window.build_page()->build_button()->click();
        const auto asked = dialogs.calls_of(QStringLiteral("choose"));
        // Only the 1500 covers are asked about, since they are below 3000 × 3000.
        ASSERT_EQ(asked.size(), c.answer == -2 ? 0u : 1u);
        if (!asked.empty()) {
            EXPECT_EQ(asked[0].title, QStringLiteral("Обложка будет увеличена"));
            EXPECT_EQ(asked[0].text,
                      QStringLiteral("Обложка 1500 × 1500 меньше 3000 × 3000 и при сборке будет "
                                     "увеличена; резкость может снизиться. Продолжить сборку?"));
            EXPECT_EQ(asked[0].buttons,
                      (QStringList{QStringLiteral("Продолжить"), QStringLiteral("Отмена")}));
        }
        // The build starts only when no question was needed or "Продолжить" was chosen.
        EXPECT_EQ(window.build_page()->build_active(), c.starts);
        if (c.starts) {
            ASSERT_TRUE(wait_for_end(window));
            EXPECT_EQ(dialogs.calls_of(QStringLiteral("exec_dialog")).size(), 1u);
            // No second question comes during the build, so the question is asked once.
            EXPECT_EQ(dialogs.calls_of(QStringLiteral("choose")).size(), asked.size());
        } else {
            // A declined build leaves navigation enabled.
            EXPECT_TRUE(window.tabs()->tabBar()->isEnabled());
        }
    }
}

TEST_F(BuildPageTest, CancellingStopsTheBuildAndSaysSoCalmly) {
    MainWindow window(&dialogs);
    fill_buildable(window, 3);
    window.tabs()->setCurrentIndex(MainWindow::BUILD_TAB);
    ASSERT_TRUE(window.build_page()->build_button()->isEnabled())
        << window.build_page()->validation_label()->text().toStdString();

    window.build_page()->build_button()->click();
    // Cancelled immediately, while the build is still starting.
    window.build_page()->cancel_button()->click();
    // Cancel disables itself at once, so it cannot be clicked twice.
    EXPECT_FALSE(window.build_page()->cancel_button()->isEnabled());
    ASSERT_TRUE(wait_for_end(window));

    // A stop the user asked for is no failure: no box, the status line says it.
    EXPECT_TRUE(dialogs.calls_of(QStringLiteral("critical")).empty());
    EXPECT_TRUE(dialogs.calls_of(QStringLiteral("warning")).empty());
    EXPECT_EQ(window.build_page()->progress_bar()->text(),
              QStringLiteral("Сборка отменена пользователем."));
    EXPECT_FALSE(window.build_page()->progress_bar()->property("complete").toBool());
    EXPECT_FALSE(window.build_page()->cancel_button()->isEnabled());
    EXPECT_TRUE(window.build_page()->build_button()->isEnabled());
    EXPECT_TRUE(window.tabs()->tabBar()->isEnabled());
    EXPECT_TRUE(dialogs.calls_of(QStringLiteral("exec_dialog")).empty());
    // Nothing under the release's name stays behind.
    EXPECT_EQ(QDir(out()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{});
}

TEST_F(BuildPageTest, AFailedBuildSpeaksRussianAndNamesTheUsersFile) {
    // Without tracks the builder's own validation refuses before anything is written: the
    // message comes without the error's kind.
    {
        MainWindow window(&dialogs);
        // Starts the page directly with an empty Project, bypassing the button and its checks, so
        // the builder's own validation has to refuse.
        window.build_page()->start(BuildRequest{Project(), false});
        ASSERT_TRUE(wait_for_end(window));
        const auto failures = dialogs.calls_of(QStringLiteral("critical"));
        ASSERT_EQ(failures.size(), 1u);
        EXPECT_TRUE(failures[0].text.startsWith(QStringLiteral("Добавьте хотя бы один аудиофайл.")))
            << failures[0].text;
        EXPECT_TRUE(dialogs.calls_of(QStringLiteral("exec_dialog")).empty());
    }
    // FLAC data under a .wav name probes fine, but its copy cannot be tagged as WAV: the failure
    // names the source the user chose, never the hidden partial copy.
    dialogs.calls.clear();
    MainWindow window(&dialogs);
    fill_buildable(window, 1);
    // Made as real FLAC data, then renamed to a .wav name.
    const QString flac = dir.file(QStringLiteral("src/disguised.flac"));
    test::make_tone(flac, 1.0);
    const QString disguised = dir.file(QStringLiteral("src/Маска.wav"));
    ASSERT_TRUE(QFile::rename(flac, disguised));
    add_and_wait(window, {disguised});
    window.tabs()->setCurrentIndex(MainWindow::BUILD_TAB);
    ASSERT_TRUE(window.build_page()->build_button()->isEnabled())
        << window.build_page()->validation_label()->text();
    window.build_page()->build_button()->click();
    ASSERT_TRUE(wait_for_end(window));
    const auto failures = dialogs.calls_of(QStringLiteral("critical"));
    ASSERT_EQ(failures.size(), 1u);
    // The message names the user's source in native separators.
    EXPECT_TRUE(failures[0].text.contains(QDir::toNativeSeparators(disguised))) << failures[0].text;
    EXPECT_FALSE(failures[0].text.contains(QStringLiteral("vornax-part"))) << failures[0].text;
    // The message comes without the error's kind, checked here by the absence of "Error".
    EXPECT_FALSE(failures[0].text.contains(QStringLiteral("Error"))) << failures[0].text;
}

TEST_F(BuildPageTest, ClosingTheWindowStopsAndWaitsForTheBuild) {
    MainWindow window(&dialogs);
    fill_buildable(window, 3);
    window.tabs()->setCurrentIndex(MainWindow::BUILD_TAB);
    ASSERT_TRUE(window.build_page()->build_button()->isEnabled());
    window.show();
    window.build_page()->build_button()->click();
    // The QPointer becomes null when the thread object is deleted, which shows below whether the
    // close waited for it.
    QPointer<QThread> running = window.build_page()->findChild<QThread*>();
    ASSERT_FALSE(running.isNull());
    // Whatever the window holds is not worth saving here.
    dialogs.choice_answers.push_back(1);
    // The close goes through, with the build still running.
    ASSERT_TRUE(window.close());
    EXPECT_FALSE(window.build_page()->build_active());
    // The worker ended within the shutdown's bound: its thread is gone already, not left to end
    // on its own.
    EXPECT_TRUE(running.isNull());
    // Gives any late queued signals of the stopped build time to arrive before checking that none
    // showed anything.
    QTest::qWait(200);
    // Nothing of the stopped build is shown once the window is closing.
    EXPECT_TRUE(dialogs.calls_of(QStringLiteral("critical")).empty());
    EXPECT_TRUE(dialogs.calls_of(QStringLiteral("exec_dialog")).empty());
    // The stopped build leaves nothing in out.
    EXPECT_EQ(QDir(out()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{});
}

// The dictionary form of one verification record.
Json record(bool readable, bool metadata, std::optional<bool> cover, bool sidecar,
            bool cover_expected, QStringList warnings = {}) {
    OutputVerification verification;
    verification.path = QStringLiteral("/r/01.flac");
    verification.readable = readable;
    verification.metadata_verified = metadata;
    verification.cover_embedded = cover;
    verification.sidecar_created = sidecar;
    verification.warnings = warnings;
    // Tells the summary whether this file should carry a cover. false means the cover line reads
    // "не добавлялась" even with cover_embedded unset.
    verification.checks["cover_expected"] = cover_expected;
    return verification.to_dict();
}

// Each case sums its records into the four answers. Readable and metadata are "да" only when every
// record confirms them, and "нет" when there are no records. The cover is "ошибка" if any record
// refutes it, "sidecar для WAV" if any expected cover is unset, and "не добавлялась" when no
// record expects one. The sidecar is "нет" if any record lacks it.
TEST_F(BuildPageTest, TheResultDialogSumsUpTheVerification) {
    const struct {
        const char* name;
        std::vector<Json> records;
        const char* readable;
        const char* metadata;
        const char* cover;
        const char* sidecar;
    } cases[] = {
        {"no records", {}, "нет", "нет", "не добавлялась", "да"},
        {"all confirmed",
         {record(true, true, true, true, true), record(true, true, true, true, true)},
         "да",
         "да",
         "да",
         "да"},
        {"no cover expected",
         {record(true, true, std::nullopt, true, false)},
         "да",
         "да",
         "не добавлялась",
         "да"},
        {"WAV deliveries",
         {record(true, true, std::nullopt, true, true),
          record(true, true, std::nullopt, true, true)},
         "да",
         "да",
         "sidecar для WAV",
         "да"},
        {"one confirmed, one not applicable",
         {record(true, true, true, true, true), record(true, true, std::nullopt, true, true)},
         "да",
         "да",
         "sidecar для WAV",
         "да"},
        {"one refuted, one unreadable, one sidecar missing",
         {record(true, true, false, true, true), record(false, true, true, true, true),
          record(true, false, true, false, true)},
         "нет",
         "нет",
         "ошибка",
         "нет"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The folder shown on the last line, in native separators.
        BuildResult result(dir.file(QStringLiteral("Релиз")));
        // Three created files give "Создано файлов: 3" whatever the records say.
        result.created_files = {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")};
        result.verifications = c.records;
        ResultDialog dialog(result, &dialogs);
        EXPECT_EQ(dialog.details->text(),
                  QStringLiteral("Создано файлов: 3\n✓ Аудио читается: %1\n✓ Метаданные проверены: "
                                 "%2\n✓ Обложка встроена: %3\n✓ cover.jpg создан: %4\n\n%5")
                      .arg(QString::fromUtf8(c.readable), QString::fromUtf8(c.metadata),
                           QString::fromUtf8(c.cover), QString::fromUtf8(c.sidecar),
                           QDir::toNativeSeparators(result.output_dir)));
    }
}

TEST_F(BuildPageTest, TheResultDialogListsEachWarningOnceAndOpensTheFolder) {
    BuildResult result(dir.path());
    // "А" appears in both records. The list shows it once and sorts by code point, so the Latin
    // Zeta comes before the Cyrillic entries.
    result.verifications = {
        record(true, true, true, true, true, {QStringLiteral("Б-замечание"), QStringLiteral("А")}),
        record(true, true, true, true, true, {QStringLiteral("А"), QStringLiteral("Zeta")}),
    };
    ResultDialog dialog(result, &dialogs);
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("KR-T — релиз собран"));
    EXPECT_EQ(dialog.title->text(), QStringLiteral("Релиз успешно собран"));
    EXPECT_EQ(dialog.title->objectName(), QStringLiteral("success"));
    EXPECT_EQ(dialog.warnings->text(),
              QStringLiteral("Предупреждения формата:\n• Zeta\n• А\n• Б-замечание"));
    dialog.open_folder->click();
    // One click opens one URL: the release folder as a local-file URL, with no warning.
    ASSERT_EQ(dialogs.opened_urls.size(), 1u);
    EXPECT_EQ(dialogs.opened_urls[0], QUrl::fromLocalFile(dir.path()));
    EXPECT_TRUE(dialogs.calls_of(QStringLiteral("warning")).empty());

    // Without a handler for folders the user learns it, with the path to copy.
    dialogs.open_url_result = false;
    dialog.open_folder->click();
    const auto warnings = dialogs.calls_of(QStringLiteral("warning"));
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].title, QStringLiteral("Папка не открылась"));
    EXPECT_EQ(warnings[0].text,
              QStringLiteral("Не удалось открыть папку релиза в файловом менеджере. Откройте её "
                             "сами, путь можно скопировать:\n") +
                  QDir::toNativeSeparators(dir.path()));

    // Records without warnings make the dialog say there are no format warnings instead of showing
    // an empty list.
    result.verifications = {record(true, true, true, true, true)};
    ResultDialog quiet(result, &dialogs);
    EXPECT_EQ(quiet.warnings->text(), QStringLiteral("Предупреждений формата нет."));
}

}  // namespace
}  // namespace vornax
