// The store findings on the build page: grouped by category with counts and a line per store,
// «Почему?», the one-click fixes, «Это верно» with its marks kept beside the project, and the
// cover read in the background.

#include "vornax_music/ui/store_findings_view.h"

#include <QComboBox>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QToolButton>

#include "ui/window_fixture.h"
#include "vornax_music/domain/store_rules.h"
#include "vornax_music/services/accepted_findings.h"
#include "vornax_music/services/audio_check.h"
#include "vornax_music/services/build_request.h"
#include "vornax_music/services/project_checks.h"
#include "vornax_music/ui/build_page.h"
#include "vornax_music/ui/cover_page.h"
#include "vornax_music/ui/cover_panel.h"
#include "vornax_music/ui/release_form.h"
#include "vornax_music/ui/track_table.h"

namespace vornax {
namespace {

using test::add_and_wait;
using test::WindowTest;

// Builds a finding for `rule` with the given severity and message, tied to the field named title
// and to track 1 unless told otherwise; std::nullopt means no track.
RuledIssue finding(const char* rule, const char* severity, const char* message,
                   std::optional<int> track = 1) {
    return RuledIssue(QString::fromLatin1(severity), QString::fromUtf8(message),
                      QStringLiteral("title"), QString::fromLatin1(rule), track);
}

// The rows of the unmarked findings, in the order shown.
QList<QFrame*> rows(const StoreFindingsView* view) {
    // The search is recursive, so rows nested in each category group are found.
    return view->groups()->findChildren<QFrame*>(QStringLiteral("store_finding"));
}

QFrame* row_of(const StoreFindingsView* view, const QString& rule) {
    for (QFrame* row : rows(view)) {
        // The first row whose rule property matches; nullptr when the finding is not shown, which
        // tests use to see a finding has gone.
        if (row->property("rule").toString() == rule) return row;
    }
    return nullptr;
}

QPushButton* button_of(QFrame* row, const QString& text) {
    for (QPushButton* button : row->findChildren<QPushButton*>()) {
        // Matched by exact visible text; nullptr when the row has no such button.
        if (button->text() == text) return button;
    }
    return nullptr;
}

QStringList row_texts(const StoreFindingsView* view) {
    QStringList texts;
    // A row's first QLabel is its message with the severity prefix.
    for (QFrame* row : rows(view)) texts.append(row->findChild<QLabel*>()->text());
    return texts;
}

class StoreFindingsTest : public WindowTest {
  protected:
    // A 1600 px cover with `words` printed on it in large letters.
    QString printed_cover(const QString& name, const QString& words) const {
        const QString path = dir.file(name);
        // ffmpeg draws one frame: a plain 1600 × 1600 colour with the words in white near the
        // bottom, in a font taken from a fixed system path.
        test::run_ffmpeg({"-f", "lavfi", "-i", "color=c=0x203040:s=1600x1600", "-vf",
                          QStringLiteral("drawtext=fontfile=/usr/share/fonts/truetype/dejavu/"
                                         "DejaVuSans-Bold.ttf:text='%1':fontsize=110:"
                                         "fontcolor=white:x=120:y=1300")
                              .arg(words),
                          "-frames:v", "1", path});
        return path;
    }

    // Release «Сирин — Северный ветер» (EP) with tone tracks titled `titles`, no cover.
    void fill(MainWindow& window, const QStringList& titles,
              const QString& release_title = QStringLiteral("Северный ветер")) {
        window.release_page()->form()->artist->setText(QStringLiteral("Сирин"));
        window.release_page()->form()->title->setText(release_title);
        window.release_page()->form()->kind->setCurrentText(QStringLiteral("EP"));
        window.cover_page()->profile_box()->setCurrentText(QStringLiteral("Только локальные теги"));
        QStringList paths;
        // Tone files are named 1.wav, 2.wav and so on, one per title.
        for (int i = 1; i <= titles.size(); ++i) paths.append(tone(QStringLiteral("%1.wav").arg(i)));
        add_and_wait(window, paths);
        for (int i = 0; i < titles.size(); ++i) {
            // Titles are typed in after adding, which gives each track a title of its own.
            window.tracks_page()->table()->item(i, TrackTable::TITLE)->setText(titles[i]);
        }
        window.tabs()->setCurrentIndex(MainWindow::BUILD_TAB);
    }
};

TEST_F(StoreFindingsTest, FindingsAreGroupedAndCountedPerCategoryAndStore) {
    StoreFindingsView view;
    const RuledIssue guest = finding("tt-feat-in-title", "warning", "Трек № 1: гость в названии");
    const RuledIssue caps = finding("tt-all-caps", "advice", "Трек № 1: заглавные", 1);
    const RuledIssue profanity = finding("ru-profanity", "warning", "Трек № 2: мат", 2);
    const RuledIssue peak = finding("aud-true-peak", "warning", "Трек № 1: пик");
    // No track: a finding about the cover as a whole.
    const RuledIssue code = finding("cov-qr-barcode", "warning", "На обложке код", std::nullopt);
    // A finding with no field and no rule, like a plain release check.
    const RuledIssue basic(QStringLiteral("warning"), QStringLiteral("Не указан UPC/EAN."),
                           QString(), QString(), std::nullopt);
    // In the order the checks make them: the groups keep the categories' order and, within one,
    // the findings' own.
    view.show_findings(Project(), {basic, code, guest, peak, caps, profanity});

    // basic has no rule and joins no group. «Метаданные» counts guest, caps and profanity (3),
    // «Звук» the peak (1), «Обложка» the code (1), and the five rows leave basic out.
    EXPECT_EQ(view.counts_label()->text(), QStringLiteral("Метаданные: 3 · Звук: 1 · Обложка: 1"));
    // Spotify: the guest and the peak; Apple Music: the guest and the capitals; the Russian
    // stores through distributors: the guest (DistroKid), the capitals (Symphonic), the profanity
    // (Звук) and the code (CD Baby).
    EXPECT_EQ(view.stores_label()->text(),
              QStringLiteral("По площадкам: Spotify — 2 · Apple Music — 2 · YouTube Music — 0 · "
                             "Яндекс Музыка / VK Музыка / Звук (через дистрибьюторов) — 4"));
    // The advice row has its own prefix, not the warning one; rows follow the groups first, then
    // the order given.
    EXPECT_EQ(row_texts(&view),
              (QStringList{QStringLiteral("Внимание: Трек № 1: гость в названии"),
                           QStringLiteral("Совет: Трек № 1: заглавные"),
                           QStringLiteral("Внимание: Трек № 2: мат"),
                           QStringLiteral("Внимание: Трек № 1: пик"),
                           QStringLiteral("Внимание: На обложке код")}));
    QStringList headings;
    // Only direct children of groups(), so the rows' labels are not taken as headings.
    for (QLabel* label : view.groups()->findChildren<QLabel*>(Qt::FindDirectChildrenOnly)) {
        headings.append(label->text());
    }
    EXPECT_EQ(headings, (QStringList{QStringLiteral("Метаданные (3)"), QStringLiteral("Звук (1)"),
                                     QStringLiteral("Обложка (1)")}));

    // «Почему?» opens the rule in our words with who states it, and stays open across a check
    // that shows the same findings again.
    QFrame* peak_row = row_of(&view, QStringLiteral("aud-true-peak"));
    ASSERT_TRUE(peak_row);
    // Index 1 is the explanation, hidden until the button is pressed; index 0 is the message.
    QLabel* why = peak_row->findChildren<QLabel*>().at(1);
    EXPECT_TRUE(why->isHidden());
    button_of(peak_row, QStringLiteral("Почему?"))->click();
    EXPECT_FALSE(why->isHidden());
    EXPECT_EQ(why->text(), find_store_rule(QStringLiteral("aud-true-peak"))->why +
                               QStringLiteral(" Кто это требует: Spotify."));
    // The same findings again, profanity twice; the row is looked up anew, yet its explanation
    // stays open.
    view.show_findings(Project(), {basic, code, guest, peak, caps, profanity, profanity});
    peak_row = row_of(&view, QStringLiteral("aud-true-peak"));
    EXPECT_FALSE(peak_row->findChildren<QLabel*>().at(1)->isHidden());
}

TEST_F(StoreFindingsTest, AdviceAndMarkedFindingsAreNotCountedAsWarnings) {
    MainWindow window(&dialogs);
    fill(window, {QStringLiteral("a song for you"), QStringLiteral("Рассвет")});
    // Computed directly from the project and cached audio checks, to count warnings apart from the
    // label.
    const std::vector<RuledIssue> findings = ruled_build_findings(
        window.project(), false, cached_audio_checks(window.project()));
    const auto count = [&](const QString& severity) {
        return std::count_if(findings.begin(), findings.end(),
                             [&](const Issue& issue) { return issue.severity == severity; });
    };
    // At least one advice is needed, or the label could not show that advice is left out of its
    // count.
    ASSERT_GT(count(ADVICE), 0);
    const auto warnings = count(QStringLiteral("warning"));
    QLabel* label = window.build_page()->validation_label();
    EXPECT_TRUE(label->text().endsWith(QStringLiteral("Предупреждений: %1").arg(warnings)))
        << label->text();

    // A warning marked «Это верно» leaves the count and its group.
    StoreFindingsView* view = window.build_page()->store_findings();
    QFrame* mono = row_of(view, QStringLiteral("aud-dual-mono"));
    ASSERT_TRUE(mono);
    // Marking one warning lowers the count by exactly one.
    button_of(mono, QStringLiteral("Это верно"))->click();
    EXPECT_TRUE(label->text().endsWith(QStringLiteral("Предупреждений: %1").arg(warnings - 1)))
        << label->text();
    // A finding that blocks the build cannot be put aside.
    window.release_page()->form()->label->setText(QStringLiteral("www.sirin.ru"));
    // The label field now holds an address; refresh_preview re-runs the checks so its finding
    // shows.
    window.refresh_preview();
    QFrame* address = nullptr;
    for (QFrame* row : rows(view)) {
        if (row->property("rule") == QStringLiteral("tt-url-contact")) address = row;
    }
    ASSERT_TRUE(address);
    // The address finding offers no mark button and disables the build.
    EXPECT_EQ(button_of(address, QStringLiteral("Это верно")), nullptr);
    EXPECT_FALSE(window.build_page()->build_button()->isEnabled());
}

TEST_F(StoreFindingsTest, EveryFindingGetsItsWholeHeightInASmallWindow) {
    MainWindow window(&dialogs);
    // Shown for real in a small window so the layouts get real widths.
    window.resize(1024, 700);
    window.show();
    fill(window, {QStringLiteral("Ночь feat. Гость"), QStringLiteral("Рассвет (Remix)")});
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // A short wait lets wrapped labels settle at their final widths.
    QTest::qWait(200);
    const QList<QFrame*> shown = rows(window.build_page()->store_findings());
    ASSERT_GE(shown.size(), 4);
    // A wrapped finding squeezed below its height shows its lines cut.
    for (QFrame* row : shown) {
        for (QWidget* part : row->findChildren<QWidget*>()) {
            if (part->isHidden()) continue;
            // A widget whose height depends on its width must be as tall as its current width
            // needs; others need their minimum size hint.
            const int needed = part->hasHeightForWidth() ? part->heightForWidth(part->width())
                                                         : part->minimumSizeHint().height();
            EXPECT_GE(part->height(), needed) << row->findChild<QLabel*>()->text();
        }
    }
}

TEST_F(StoreFindingsTest, AFixChangesOnlyItsFieldAndTheFindingGoes) {
    MainWindow window(&dialogs);
    fill(window,
         {QStringLiteral("Ночь feat. Гость"), QStringLiteral("Рассвет (Remix)"),
          QStringLiteral("a song for you")},
         QStringLiteral("Северный  ветер"));
    StoreFindingsView* view = window.build_page()->store_findings();
    const Project start = window.project();

    struct Case {
        const char* rule;
        QString button;
        std::function<void(Project&)> change;
    };
    const Case cases[] = {
        {"tt-feat-in-title", QStringLiteral("Перенести в «Featuring»"),
         [](Project& p) {
             p.tracks[0].title = QStringLiteral("Ночь");
             p.tracks[0].featuring = QStringLiteral("Гость");
         }},
        {"tt-version-in-title", QStringLiteral("Перенести в «Версия»"),
         [](Project& p) {
             p.tracks[1].title = QStringLiteral("Рассвет");
             p.tracks[1].version = QStringLiteral("Remix");
         }},
        {"tt-spacing-punct", QStringLiteral("Убрать лишние пробелы"),
         [](Project& p) { p.release.title = QStringLiteral("Северный ветер"); }},
        // The suggestion is shown on the button; nothing changes before the click.
        {"tt-en-title-case", QStringLiteral("Применить «A Song for You»"),
         [](Project& p) { p.tracks[2].title = QStringLiteral("A Song for You"); }},
    };
    Project expected = start;
    for (const Case& c : cases) {
        const QString rule = QString::fromLatin1(c.rule);
        QFrame* row = row_of(view, rule);
        ASSERT_TRUE(row) << c.rule << "\n" << row_texts(view).join(QLatin1Char('\n'));
        // Found by object name, not text, so the text can be checked against the case.
        QPushButton* fix = row->findChild<QPushButton*>(QStringLiteral("fix"));
        ASSERT_TRUE(fix) << c.rule;
        EXPECT_EQ(fix->text(), c.button);
        // Before the click the project must equal `expected`, which already has earlier cases'
        // fixes, so a fix changes nothing but its own field.
        window.sync_project();
        EXPECT_EQ(window.project(), expected) << c.rule;
        // No sync follows the click: the fix writes the project itself, and its row disappears.
        fix->click();
        c.change(expected);
        EXPECT_EQ(window.project(), expected) << c.rule;
        EXPECT_EQ(row_of(view, rule), nullptr) << c.rule;
    }
    // The pages show what the fixes wrote.
    EXPECT_EQ(window.release_page()->form()->title->text(), QStringLiteral("Северный ветер"));
    // The fixes also reached the widgets: the form's title and the track table.
    EXPECT_EQ(window.tracks_page()->table()->item(0, TrackTable::TITLE)->text(),
              QStringLiteral("Ночь"));
    EXPECT_EQ(window.tracks_page()->tracks()[0].featuring, QStringLiteral("Гость"));
}

TEST_F(StoreFindingsTest, MarksFoldAwayAndAreKeptBesideTheProject) {
    const QString file = dir.file(QStringLiteral("Ветер.krt.json"));
    // The marks file's path comes from the project path; no file exists until the project is
    // saved.
    const QString marks_file = accepted_findings_path(file);
    QString marked_message;
    {
        MainWindow window(&dialogs);
        fill(window, {QStringLiteral("Рассвет"), QStringLiteral("Закат")});
        StoreFindingsView* view = window.build_page()->store_findings();
        // With no marks, the toggle for the marked list is hidden.
        EXPECT_TRUE(view->marked_toggle()->isHidden());
        QFrame* mono = row_of(view, QStringLiteral("aud-dual-mono"));
        ASSERT_TRUE(mono);
        // The message without its severity prefix, as the marked list and the report show it.
        marked_message = mono->findChild<QLabel*>()->text().section(QStringLiteral(": "), 1);
        const int shown = rows(view).size();

        // A new project keeps its marks in memory until its first save.
        button_of(mono, QStringLiteral("Это верно"))->click();
        // Marking removes the row from the groups and shows a folded toggle with the count.
        EXPECT_EQ(rows(view).size(), shown - 1);
        EXPECT_FALSE(view->marked_toggle()->isHidden());
        EXPECT_EQ(view->marked_toggle()->text(), QStringLiteral("▸ Отмечено как верное (1)"));
        EXPECT_TRUE(view->marked_list()->isHidden());
        view->marked_toggle()->click();
        EXPECT_FALSE(view->marked_list()->isHidden());
        EXPECT_EQ(view->marked_list()->findChild<QLabel*>()->text(),
                  QStringLiteral("✓ ") + marked_message);
        EXPECT_FALSE(QFile::exists(marks_file));

        dialogs.file_answers.push_back(file);
        // Saving writes the mark held in memory beside the new project file.
        window.save_project_as_button()->click();
        ASSERT_TRUE(QFile::exists(file));
        EXPECT_EQ(load_accepted_findings(file).size(), 1);

        // A saved project writes a mark at once; taking one back writes too.
        QFrame* other = row_of(view, QStringLiteral("aud-dual-mono"));
        ASSERT_TRUE(other);
        button_of(other, QStringLiteral("Это верно"))->click();
        EXPECT_EQ(load_accepted_findings(file).size(), 2);
        QFrame* first_mark =
            view->marked_list()->findChildren<QFrame*>(QStringLiteral("marked_finding")).at(0);
        // Unmarking the first also writes; the list stays unfolded, as the arrow shows.
        button_of(first_mark, QStringLiteral("Снять отметку"))->click();
        EXPECT_EQ(load_accepted_findings(file).size(), 1);
        EXPECT_EQ(view->marked_toggle()->text(), QStringLiteral("▾ Отмечено как верное (1)"));
    }
    // Reopened, the project shows the remaining mark folded away.
    MainWindow reopened(&dialogs);
    // The first window ended with its block; a new one reads the mark back, folded.
    reopened.open_project_file(file);
    ASSERT_TRUE(test::wait_for_adding(reopened));
    reopened.tabs()->setCurrentIndex(MainWindow::BUILD_TAB);
    StoreFindingsView* view = reopened.build_page()->store_findings();
    EXPECT_EQ(view->marked_toggle()->text(), QStringLiteral("▸ Отмечено как верное (1)"));
    // A valid marks file raises no warning.
    EXPECT_TRUE(dialogs.calls_of(QStringLiteral("warning")).empty());

    // A damaged marks file is told; the project still opens.
    test::write_bytes(marks_file, "{");
    MainWindow damaged(&dialogs);
    damaged.open_project_file(file);
    // Despite the damaged marks file the project opens and the warning names that file. The fake
    // dialogs are shared, so exactly one warning means only this opening warned.
    EXPECT_EQ(damaged.project_file(), file);
    ASSERT_EQ(dialogs.calls_of(QStringLiteral("warning")).size(), 1u);
    EXPECT_TRUE(dialogs.calls_of(QStringLiteral("warning"))
                    .front()
                    .text.contains(QFileInfo(marks_file).fileName()));
}

TEST_F(StoreFindingsTest, TheBuildsReportListsTheMarkedFindingsApart) {
    MainWindow window(&dialogs);
    fill(window, {QStringLiteral("Рассвет")});
    const test::TempDir out;
    dialogs.file_answers.push_back(out.path());
    // The dialog answer sets the output folder, needed before a build can start.
    window.build_page()->output_button()->click();
    StoreFindingsView* view = window.build_page()->store_findings();
    QFrame* mono = row_of(view, QStringLiteral("aud-dual-mono"));
    ASSERT_TRUE(mono);
    const QString message = mono->findChild<QLabel*>()->text().section(QStringLiteral(": "), 1);
    button_of(mono, QStringLiteral("Это верно"))->click();
    // The only warning is marked, so the build is allowed.
    ASSERT_TRUE(window.build_page()->build_button()->isEnabled())
        << window.build_page()->validation_label()->text();

    window.build_page()->build_button()->click();
    // Waits up to two minutes for the build to finish.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window.build_page()->build_active(); }, 120000));
    // The report may lie in a subfolder of the output, so the search is recursive.
    QDirIterator found(out.path(), {QStringLiteral("validation_report.html")}, QDir::Files,
                       QDirIterator::Subdirectories);
    ASSERT_TRUE(found.hasNext());
    const QString report = QString::fromUtf8(test::read_all(found.next()));
    EXPECT_TRUE(report.contains(QStringLiteral("Отмечено как верное</b> · ") + message))
        << report.toStdString();
}

TEST_F(StoreFindingsTest, TheCoverIsReadInTheBackgroundAndItsFindingJoins) {
    MainWindow window(&dialogs);
    fill(window, {QStringLiteral("Рассвет")});
    const test::TempDir out;
    dialogs.file_answers.push_back(out.path());
    window.build_page()->output_button()->click();
    // A cover with an address printed on it, a finding only a reading of the picture can give.
    const QString address = printed_cover(QStringLiteral("cover.png"), QStringLiteral("www.sirin.ru"));
    StoreFindingsView* view = window.build_page()->store_findings();

    window.set_cover(address);
    // set_cover has returned and the window thread is free while the worker reads: nothing is
    // kept yet, and the build waits for the reading as it waits for the audio check.
    EXPECT_TRUE(window.cover_page()->cover_panel()->reading());
    window.sync_project();
    EXPECT_FALSE(cover_reading(window.project(), false));
    EXPECT_EQ(window.build_page()->progress_bar()->text(),
              QStringLiteral("Чтение текста на обложке…"));
    // Until the reading ends the build is disabled and the cover address finding is not shown.
    EXPECT_FALSE(window.build_page()->build_button()->isEnabled());
    EXPECT_EQ(row_of(view, QStringLiteral("cov-url-contact")), nullptr);

    // Once the reading ends the finding joins «Обложка». Unlike the address in the label field
    // earlier, it leaves the build enabled.
    ASSERT_TRUE(test::wait_for_cover(window));
    QFrame* row = row_of(view, QStringLiteral("cov-url-contact"));
    ASSERT_TRUE(row) << row_texts(view).join(QLatin1Char('\n'));
    EXPECT_TRUE(row->findChild<QLabel*>()->text().contains(QStringLiteral("sirin")))
        << row->findChild<QLabel*>()->text();
    EXPECT_TRUE(view->counts_label()->text().contains(QStringLiteral("Обложка: ")));
    EXPECT_FALSE(view->counts_label()->text().contains(QStringLiteral("Обложка: 0")));
    EXPECT_TRUE(window.build_page()->build_button()->isEnabled())
        << window.build_page()->validation_label()->text();

    // Removing the cover forgets a reading in progress and its findings.
    window.set_cover(printed_cover(QStringLiteral("other.png"), QStringLiteral("www.other.ru")));
    // Clearing right after a new set_cover stops that reading; after the refresh no address
    // finding is left from either cover.
    window.cover_page()->cover_panel()->clear_cover();
    EXPECT_FALSE(window.cover_page()->cover_panel()->reading());
    window.refresh_preview();
    EXPECT_EQ(row_of(view, QStringLiteral("cov-url-contact")), nullptr);
}

}  // namespace
}  // namespace vornax
