#include "vornax_music/ui/main_window.h"

#include <gtest/gtest.h>

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QDateEdit>
#include <QDialogButtonBox>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QIcon>
#include <QImageReader>
#include <QLabel>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QThread>
#include <QUrl>
#include <QWheelEvent>
#include <atomic>
#include <memory>

#include "support/fixtures.h"
#include "ui/fake_dialogs.h"
#include "vornax_music/ui/about_dialog.h"
#include "vornax_music/ui/build_page.h"
#include "vornax_music/ui/cover_page.h"
#include "vornax_music/ui/operation_runner.h"
#include "vornax_music/ui/release_form.h"
#include "vornax_music/ui/release_page.h"
#include "vornax_music/ui/track_table.h"
#include "vornax_music/ui/upgrade_panel.h"

// Readable QString values in failure messages.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace vornax {
namespace {

// Records every page operation the frame calls, with the tab that was current at the time.
class RecordingWindow : public MainWindow {
  public:
    using MainWindow::MainWindow;

    std::vector<QStringList> added;
    QStringList covers;
    QStringList log;

    void add_paths(const QStringList& paths) override { added.push_back(paths); }
    void set_cover(const QString& path) override { covers.append(path); }
    void sync_project() override { note("sync_project"); }
    void refresh_preview() override { note("refresh_preview"); }
    void reset_build_state() override { note("reset_build_state"); }
    void open_project() override { note("open_project"); }
    void save_project() override { note("save_project"); }

  private:
    void note(const char* what) {
        log.append(QStringLiteral("%1@%2").arg(QLatin1String(what)).arg(tabs()->currentIndex()));
    }
};

class MainWindowTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (!QApplication::instance()) {
            static int argc = 1;
            static char name[] = "main_window_test";
            static char* argv[] = {name, nullptr};
            new QApplication(argc, argv);
        }
    }

    test::FakeDialogs dialogs;
};

// Visible as far as the window is concerned (the window itself is never shown offscreen here).
bool shown(const QWidget* widget) { return !widget->isHidden(); }

TEST_F(MainWindowTest, FrameHasTitleTabsAndUpgradeScrollArea) {
    MainWindow window(&dialogs);
    EXPECT_EQ(window.windowTitle(), QStringLiteral("KR-T 0.2.3"));
    EXPECT_TRUE(window.acceptDrops());

    const QStringList expected = {QStringLiteral("1  Треки"), QStringLiteral("2  Данные релиза"),
                                  QStringLiteral("3  Обложка и проверка"),
                                  QStringLiteral("4  Сборка"), QStringLiteral("Апгрейд ✦")};
    ASSERT_EQ(window.tabs()->count(), expected.size());
    for (int i = 0; i < expected.size(); ++i) EXPECT_EQ(window.tabs()->tabText(i), expected[i]);

    auto* scroll = window.tabs()->widget(MainWindow::UPGRADE_TAB)->findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    EXPECT_TRUE(scroll->widgetResizable());
    EXPECT_EQ(scroll->widget(), window.upgrade_panel());
    // The running operation's progress and cancel button stay below the scrolling page.
    QWidget* bar = window.upgrade_panel()->controls().operation_bar;
    EXPECT_FALSE(scroll->isAncestorOf(bar));
    EXPECT_TRUE(bar->isAncestorOf(window.upgrade_panel()->controls().progress));
    EXPECT_TRUE(bar->isAncestorOf(window.upgrade_panel()->controls().cancel));

    EXPECT_EQ(window.project(), Project());
    EXPECT_FALSE(window.build_page()->build_active());
    EXPECT_FALSE(window.tracks_page()->adding());
    EXPECT_EQ(window.release_page()->track_editor()->loaded_index(), -1);
    EXPECT_FALSE(window.release_page()->track_editor()->dirty());

    // Style hooks the style sheet relies on.
    auto* header = window.findChild<QWidget*>(QStringLiteral("header"));
    ASSERT_NE(header, nullptr);
    auto* brand = window.findChild<QLabel*>(QStringLiteral("brand"));
    ASSERT_NE(brand, nullptr);
    EXPECT_EQ(brand->text(), QStringLiteral("KR-T"));
    QStringList subtitles;
    for (auto* label : window.findChildren<QLabel*>(QStringLiteral("subtitle")))
        subtitles.append(label->text());
    EXPECT_TRUE(subtitles.contains(
        QStringLiteral("Локальная подготовка релизного пакета · исходники остаются неизменными")));
    EXPECT_TRUE(subtitles.contains(QStringLiteral("Сделано студией VORNAX")));
}

TEST_F(MainWindowTest, TheUpgradePageScrollsUnderTheWheelOverItsTextBoxes) {
    MainWindow window(&dialogs);
    window.resize(1024, 700);
    window.tabs()->setCurrentIndex(MainWindow::UPGRADE_TAB);
    window.show();
    auto* scroll = window.tabs()->widget(MainWindow::UPGRADE_TAB)->findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    ASSERT_GT(scroll->verticalScrollBar()->maximum(), 0) << "the page fits, nothing to scroll";
    QWidget* box = window.upgrade_panel()->controls().advanced->viewport();
    const QPointF inside(10, 10);
    QWheelEvent wheel(inside, box->mapToGlobal(inside), QPoint(), QPoint(0, -120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(box, &wheel);
    EXPECT_GT(scroll->verticalScrollBar()->value(), 0);
}

// Turns the mouse wheel one notch up over the middle of `box`.
void turn_wheel_up(QWidget* box) {
    const QPointF centre = QRectF(box->rect()).center();
    QWheelEvent wheel(centre, box->mapToGlobal(centre), QPoint(), QPoint(0, 120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(box, &wheel);
}

TEST_F(MainWindowTest, OnScrollingPagesTheWheelChangesOnlyAFocusedBox) {
    test::TempDir dir;
    QStringList files;
    for (const char* name : {"a.wav", "b.wav"}) {
        files.append(dir.file(QLatin1String(name)));
        test::write_bytes(files.back(), QByteArray("not audio"));
    }
    MainWindow window(&dialogs);
    window.resize(1024, 700);
    window.show();
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    // Two tracks give the track selector something to turn to.
    window.add_paths(files);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window.tracks_page()->adding(); }, 60000));

    const ReleaseForm* form = window.release_page()->form();
    const UpgradePanelControls& upgrade = window.upgrade_panel()->controls();
    const struct {
        int tab;
        QWidget* box;
    } cases[] = {
        {1, form->kind},
        {1, form->date},
        {1, form->recording_year},
        {1, form->disc},
        {1, window.release_page()->track_editor()->selector()},
        {2, window.cover_page()->profile_box()},
        {MainWindow::BUILD_TAB, window.build_page()->format_box()},
        {MainWindow::BUILD_TAB, window.build_page()->naming_box()},
        {MainWindow::UPGRADE_TAB, upgrade.profile},
        {MainWindow::UPGRADE_TAB, upgrade.preview_start},
    };
    const auto value = [](QWidget* box) {
        if (auto* combo = qobject_cast<QComboBox*>(box)) return combo->currentText();
        return static_cast<QAbstractSpinBox*>(box)->text();
    };
    bool any_scrolled = false;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.box->metaObject()->className() + (" on tab " + std::to_string(c.tab)));
        window.tabs()->setCurrentIndex(c.tab);
        // Somewhere the wheel can move up from.
        if (auto* combo = qobject_cast<QComboBox*>(c.box)) {
            ASSERT_GE(combo->count(), 2);
            combo->setCurrentIndex(1);
        } else if (auto* spin = qobject_cast<QSpinBox*>(c.box)) {
            spin->setValue(spin->minimum() + 3);
        }
        QWidget* tab = window.tabs()->currentWidget();
        auto* scroll = qobject_cast<QScrollArea*>(tab);
        if (!scroll) scroll = tab->findChild<QScrollArea*>();
        ASSERT_NE(scroll, nullptr);
        QScrollBar* bar = scroll->verticalScrollBar();
        bar->setValue(bar->maximum());
        window.setFocus();
        EXPECT_EQ(c.box->focusPolicy(), Qt::StrongFocus);

        // Unfocused: the value stays and the page scrolls, when it has room to.
        const QString before = value(c.box);
        turn_wheel_up(c.box);
        EXPECT_EQ(value(c.box), before);
        if (bar->maximum() > 0) {
            EXPECT_LT(bar->value(), bar->maximum());
            any_scrolled = true;
        }

        // Focused: the box takes the turn, the page stays.
        c.box->setFocus();
        ASSERT_TRUE(c.box->hasFocus());
        const int scrolled = bar->value();
        turn_wheel_up(c.box);
        EXPECT_NE(value(c.box), before);
        EXPECT_EQ(bar->value(), scrolled);
    }
    EXPECT_TRUE(any_scrolled) << "no page had room to scroll at 1024 × 700";
}

TEST_F(MainWindowTest, NavigationFollowsTheTabs) {
    MainWindow window(&dialogs);
    enum Action { NONE, FORWARD, PREVIOUS, BACK_BUTTON, NEXT_BUTTON, SELECT_4, SELECT_1 };
    struct Step {
        Action action;
        int index;
        bool back_shown;
        bool back_enabled;
        bool next_shown;
    };
    const Step steps[] = {
        {NONE, 0, true, false, true},       {PREVIOUS, 0, true, false, true},
        {NEXT_BUTTON, 1, true, true, true}, {FORWARD, 2, true, true, true},
        {FORWARD, 3, true, true, false},    {FORWARD, 3, true, true, false},
        {BACK_BUTTON, 2, true, true, true}, {SELECT_4, 4, false, false, false},
        {SELECT_1, 1, true, true, true},    {PREVIOUS, 0, true, false, true},
    };
    int number = 0;
    for (const Step& step : steps) {
        switch (step.action) {
            case NONE:
                break;
            case FORWARD:
                window.forward();
                break;
            case PREVIOUS:
                window.previous();
                break;
            case BACK_BUTTON:
                window.back_button()->click();
                break;
            case NEXT_BUTTON:
                window.next_button()->click();
                break;
            case SELECT_4:
                window.tabs()->setCurrentIndex(4);
                break;
            case SELECT_1:
                window.tabs()->setCurrentIndex(1);
                break;
        }
        SCOPED_TRACE(number++);
        EXPECT_EQ(window.tabs()->currentIndex(), step.index);
        EXPECT_EQ(shown(window.back_button()), step.back_shown);
        EXPECT_EQ(window.back_button()->isEnabled(), step.back_enabled);
        EXPECT_EQ(shown(window.next_button()), step.next_shown);
        EXPECT_TRUE(window.next_button()->isEnabled());
    }
}

TEST_F(MainWindowTest, TabChangesLeaveNextEnabledStateAlone) {
    // Only the build run switches Next off and on again.
    MainWindow window(&dialogs);
    window.next_button()->setEnabled(false);
    for (int index : {1, 2, 3, 4, 0}) window.tabs()->setCurrentIndex(index);
    EXPECT_FALSE(window.next_button()->isEnabled());
}

TEST_F(MainWindowTest, ForwardGathersBeforeMovingAndRefreshesTheBuildPage) {
    RecordingWindow window(&dialogs);
    window.tabs()->setCurrentIndex(2);
    window.log.clear();
    window.forward();
    ASSERT_FALSE(window.log.isEmpty());
    EXPECT_EQ(window.log.first(), QStringLiteral("sync_project@2"));
    EXPECT_EQ(window.log.last(), QStringLiteral("refresh_preview@3"));
    EXPECT_FALSE(window.log.contains(QStringLiteral("reset_build_state@3")));
}

TEST_F(MainWindowTest, PagesBeforeTheBuildResetItAndTheBuildPageRefreshes) {
    RecordingWindow window(&dialogs);
    const struct {
        int index;
        QStringList expected;
    } cases[] = {
        {3, {QStringLiteral("refresh_preview@3")}},   {4, {}},
        {2, {QStringLiteral("reset_build_state@2")}}, {1, {QStringLiteral("reset_build_state@1")}},
        {0, {QStringLiteral("reset_build_state@0")}},
    };
    for (const auto& c : cases) {
        window.log.clear();
        window.tabs()->setCurrentIndex(c.index);
        EXPECT_EQ(window.log, c.expected) << "tab " << c.index;
    }
}

TEST_F(MainWindowTest, HeaderButtonsRunTheProjectCommands) {
    RecordingWindow window(&dialogs);
    window.log.clear();
    window.open_project_button()->click();
    window.save_project_button()->click();
    EXPECT_EQ(window.log,
              (QStringList{QStringLiteral("open_project@0"), QStringLiteral("save_project@0")}));
}

class DropTest : public MainWindowTest {
  protected:
    void SetUp() override {
        for (const char* name :
             {"a.wav", "b.wav", "c.wav", "track.MP3", "cover.png", "Cover.JPEG", "notes.txt"}) {
            test::write_bytes(dir.file(QString::fromUtf8(name)), QByteArray("x"));
        }
        for (const char* name : {"art.webp", "song.wma"}) {
            test::write_bytes(dir.file(QString::fromUtf8(name)), QByteArray("x"));
        }
        QDir(dir.path()).mkdir(QStringLiteral("album"));
        QDir(dir.path()).mkdir(QStringLiteral("loop.wav"));
    }

    QList<QUrl> urls(const QStringList& names) const {
        QList<QUrl> list;
        for (const QString& name : names) list.append(QUrl::fromLocalFile(dir.file(name)));
        return list;
    }

    QStringList paths(const QStringList& names) const {
        QStringList list;
        for (const QString& name : names)
            list.append(QUrl::fromLocalFile(dir.file(name)).toLocalFile());
        return list;
    }

    // A drag enters the window, then drops (Qt delivers no drop without the enter before it).
    static void drop(QWidget* target, const QList<QUrl>& list) {
        QMimeData data;
        data.setUrls(list);
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton,
                              Qt::NoModifier);
        QCoreApplication::sendEvent(target, &enter);
        ASSERT_TRUE(enter.isAccepted());
        QDropEvent event(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &event);
    }

    test::TempDir dir;
};

TEST_F(DropTest, DropRoutesAudioToTracksAndAFirstImageToTheCover) {
    const struct {
        const char* name;
        QStringList dropped;
        QStringList added;  // empty: add_paths not called
        QString cover;      // empty: set_cover not called
    } cases[] = {
        {"three wav and a png add only the audio",
         {"a.wav", "cover.png", "b.wav", "c.wav"},
         {"a.wav", "b.wav", "c.wav"},
         {}},
        {"one png sets the cover", {"cover.png"}, {}, "cover.png"},
        {"extensions compare without case", {"track.MP3"}, {"track.MP3"}, {}},
        {"upper-case image extension", {"Cover.JPEG"}, {}, "Cover.JPEG"},
        {"a folder is not expanded", {"album"}, {}, {}},
        {"a folder with an audio name is no file", {"loop.wav"}, {}, {}},
        {"a text file changes nothing", {"notes.txt"}, {}, {}},
        {"an image a cover cannot be", {"art.webp"}, {}, {}},
        {"audio the window does not take", {"song.wma"}, {}, {}},
        {"an image counts only first", {"notes.txt", "cover.png"}, {}, {}},
        {"a missing audio file is skipped", {"gone.wav", "c.wav"}, {"c.wav"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingWindow window(&dialogs);
        drop(&window, urls(c.dropped));
        if (c.added.isEmpty()) {
            EXPECT_TRUE(window.added.empty());
        } else {
            ASSERT_EQ(window.added.size(), 1u);
            EXPECT_EQ(window.added.front(), paths(c.added));
        }
        EXPECT_EQ(window.covers, c.cover.isEmpty() ? QStringList() : paths({c.cover}));
        // A drop that brings nothing says so; one that brings something needs no words.
        const auto told = dialogs.calls_of(QStringLiteral("information"));
        EXPECT_EQ(told.size(), c.added.isEmpty() && c.cover.isEmpty() ? 1u : 0u);
        dialogs.calls.clear();
    }
}

TEST_F(DropTest, ADropThatAddsNothingSaysWhyForEachFile) {
    RecordingWindow window(&dialogs);
    drop(&window, urls({"album", "notes.txt", "art.webp", "cover.png", "gone.wav"}));
    EXPECT_TRUE(window.added.empty());
    EXPECT_TRUE(window.covers.isEmpty());
    const auto told = dialogs.calls_of(QStringLiteral("information"));
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].title, QStringLiteral("Ничего не добавлено"));
    const QStringList lines = told[0].text.split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 6) << told[0].text.toStdString();
    EXPECT_EQ(lines[0], QStringLiteral("Перетащенное не добавлено:"));
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("• «album» — папка"))) << lines[1].toStdString();
    EXPECT_TRUE(lines[1].contains(QStringLiteral("«Добавить папку»"))) << lines[1].toStdString();
    const QString neither = QStringLiteral(
        " — не аудио (WAV, FLAC, MP3, M4A/AAC, AIFF, OGG и Opus) и не обложка (JPEG, PNG и TIFF).");
    EXPECT_EQ(lines[2], QStringLiteral("• «notes.txt»") + neither);
    EXPECT_EQ(lines[3], QStringLiteral("• «art.webp»") + neither);
    EXPECT_EQ(lines[4], QStringLiteral("• «cover.png» — обложкой становится только первый "
                                       "перетащенный файл."));
    EXPECT_EQ(lines[5], QStringLiteral("• «gone.wav» — файл не найден."));
}

TEST_F(DropTest, RemoteUrlsAreNotLocalFiles) {
    RecordingWindow window(&dialogs);
    drop(&window, {QUrl(QStringLiteral("https://example.org/song.wav")),
                   QUrl(QStringLiteral("https://example.org/cover.png"))});
    EXPECT_TRUE(window.added.empty());
    EXPECT_TRUE(window.covers.isEmpty());
}

TEST_F(DropTest, DragEnterAcceptsOnlyUrls) {
    MainWindow window(&dialogs);
    for (bool with_urls : {true, false}) {
        QMimeData data;
        if (with_urls) {
            data.setUrls(urls({"a.wav"}));
        } else {
            data.setText(QStringLiteral("a.wav"));
        }
        QDragEnterEvent event(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton,
                              Qt::NoModifier);
        QCoreApplication::sendEvent(&window, &event);
        EXPECT_EQ(event.isAccepted(), with_urls);
    }
}

TEST_F(MainWindowTest, KeyboardShortcutsRunTheHeaderCommandsAndClose) {
    RecordingWindow window(&dialogs);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    window.log.clear();
    QTest::keyClick(&window, Qt::Key_O, Qt::ControlModifier);
    QTest::keyClick(&window, Qt::Key_S, Qt::ControlModifier);
    EXPECT_EQ(window.log,
              (QStringList{QStringLiteral("open_project@0"), QStringLiteral("save_project@0")}));
    QTest::keyClick(&window, Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
    ASSERT_EQ(dialogs.calls_of(QStringLiteral("save_file_name")).size(), 1u);
    QTest::keyClick(&window, Qt::Key_F1);
    const auto about = dialogs.calls_of(QStringLiteral("exec_dialog"));
    ASSERT_EQ(about.size(), 1u);
    EXPECT_EQ(about[0].title, QStringLiteral("О программе KR-T"));
    // The recording window gathers nothing, so it differs from what it started with: closing
    // asks, and the answer is not to save.
    dialogs.choice_answers.push_back(1);
    QTest::keyClick(&window, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_FALSE(window.isVisible());
}

// Closing stops every page's operations together. Each operation below, once told to stop,
// waits until all of them have been told: stopped one runner after another, the first would
// wait in vain, since the next is told only after the first has ended.
TEST_F(MainWindowTest, ClosingTellsEveryOperationToStopBeforeWaitingForAny) {
    MainWindow window(&dialogs);
    const QList<OperationRunner*> runners = window.findChildren<OperationRunner*>();
    // The tracks page's two, the build page's and the upgrade page's at least.
    ASSERT_GE(runners.size(), 4);
    struct Shared {
        std::atomic<int> started{0};
        std::atomic<int> told{0};
        std::atomic<int> saw_everyone_told{0};
    };
    // Shared with the jobs, which must own what they touch.
    const auto shared = std::make_shared<Shared>();
    const int count = static_cast<int>(runners.size());
    for (OperationRunner* runner : runners) {
        const bool started = runner->start<int>(
            [shared, count](const ProgressCallback&, const CancelCallback& cancelled) {
                ++shared->started;
                while (!cancelled()) QThread::msleep(5);
                ++shared->told;
                // Longer than any test needs, shorter than one runner's own bound.
                const QDeadlineTimer patience(3000);
                while (shared->told.load() < count && !patience.hasExpired()) QThread::msleep(5);
                if (shared->told.load() == count) ++shared->saw_everyone_told;
                return 0;
            },
            {});
        ASSERT_TRUE(started);
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return shared->started.load() == count; }, 10000));

    ASSERT_TRUE(window.close());
    EXPECT_EQ(shared->told.load(), count);
    EXPECT_EQ(shared->saw_everyone_told.load(), count);
    for (OperationRunner* runner : runners) EXPECT_FALSE(runner->running());
}

TEST_F(MainWindowTest, TheFirstSizeFitsTheScreensFreeArea) {
    MainWindow window(&dialogs);
    const QSize available = window.screen()->availableGeometry().size();
    EXPECT_EQ(window.size(), QSize(1280, 820).boundedTo(available));
}

// At 1024 × 700 the pages keep their fields readable without scrolling sideways.
TEST_F(MainWindowTest, ASmallWindowKeepsTitlesArtistsAndTheTrackFieldsInView) {
    test::TempDir dir;
    MainWindow window(&dialogs);
    window.resize(1024, 700);
    window.show();
    // Real audio: once checked, a track's loudness line is the widest thing on the release page.
    QStringList files;
    for (int i = 0; i < 3; ++i) {
        const QString path = dir.file(
            QStringLiteral("%1 очень длинное имя файла трека с альбома (final master).wav").arg(i));
        test::make_tone(path, 1.0, 44100, 2, {}, 300.0 + 100 * i);
        files.append(path);
    }
    window.add_paths(files);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window.tracks_page()->adding(); }, 60000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window.tracks_page()->audio_checking(); }, 60000));
    QCoreApplication::processEvents();
    TrackTable* table = window.tracks_page()->table();
    EXPECT_GE(table->columnWidth(TrackTable::TITLE), 120);
    EXPECT_GE(table->columnWidth(TrackTable::ARTIST), 120);

    window.tabs()->setCurrentIndex(1);
    QCoreApplication::processEvents();
    auto* scroll = qobject_cast<QScrollArea*>(window.tabs()->currentWidget());
    ASSERT_NE(scroll, nullptr);
    EXPECT_EQ(scroll->horizontalScrollBar()->maximum(), 0) << "the release page scrolls sideways";
    QPushButton* save = window.release_page()->track_editor()->save_button();
    const QRect shown(save->mapTo(scroll->viewport(), QPoint(0, 0)), save->size());
    EXPECT_TRUE(scroll->viewport()->rect().contains(QRect(shown.topLeft(), QSize(shown.width(), 1))))
        << "«Сохранить поля трека» is cut: " << shown.x() << "+" << shown.width() << " of "
        << scroll->viewport()->width();
}

TEST_F(MainWindowTest, TabLeavesTheCommentTheTableAndTheDateInOneStep) {
    MainWindow window(&dialogs);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    ReleaseForm* form = window.release_page()->form();
    window.tabs()->setCurrentIndex(1);

    form->comment->setFocus();
    QTest::keyClick(form->comment, Qt::Key_Tab);
    EXPECT_EQ(form->comment->toPlainText(), QString());
    EXPECT_FALSE(form->comment->hasFocus());

    form->date->setFocus();
    QTest::keyClick(form->date, Qt::Key_Tab);
    EXPECT_FALSE(form->date->hasFocus()) << "Tab walked into the date's next section";

    EXPECT_FALSE(window.tracks_page()->table()->tabKeyNavigation());
}

TEST_F(MainWindowTest, AFocusedButtonHasAFrameOfItsOwn) {
    ensure_resources();
    QFile style(STYLE_SHEET_RESOURCE);
    ASSERT_TRUE(style.open(QIODevice::ReadOnly));
    const QString sheet = QString::fromUtf8(style.readAll());
    const QRegularExpression focus(QStringLiteral("QPushButton:focus\\s*\\{[^}]*border:\\s*2px"));
    EXPECT_TRUE(focus.match(sheet).hasMatch());
}

TEST_F(MainWindowTest, AboutOpensANewDialogEachTimeAndClosesWithClose) {
    MainWindow window(&dialogs);
    std::vector<const QDialog*> seen;
    dialogs.on_dialog = [&](QDialog* dialog) {
        seen.push_back(dialog);
        EXPECT_NE(qobject_cast<AboutDialog*>(dialog), nullptr);
        EXPECT_TRUE(dialog->isVisible());
        QStringList texts;
        for (auto* label : dialog->findChildren<QLabel*>()) texts.append(label->text());
        EXPECT_TRUE(texts.contains(QStringLiteral("KR-T · версия 0.2.3")));
        EXPECT_TRUE(texts.contains(QStringLiteral("Сделано студией VORNAX")));
        EXPECT_TRUE(texts.join('\n').contains(QStringLiteral("THIRD_PARTY_NOTICES.md")));

        auto* box = dialog->findChild<QDialogButtonBox*>();
        EXPECT_NE(box, nullptr);
        if (!box) return static_cast<int>(QDialog::Accepted);
        EXPECT_EQ(box->standardButtons(), QDialogButtonBox::Close);
        EXPECT_EQ(box->button(QDialogButtonBox::Close)->text(), QStringLiteral("Закрыть"));
        box->button(QDialogButtonBox::Close)->click();
        EXPECT_FALSE(dialog->isVisible());
        return dialog->result();
    };
    window.about_button()->click();
    window.about_button()->click();

    const auto calls = dialogs.calls_of(QStringLiteral("exec_dialog"));
    ASSERT_EQ(calls.size(), 2u);
    for (const auto& call : calls) EXPECT_EQ(call.title, QStringLiteral("О программе KR-T"));
    EXPECT_EQ(seen.size(), 2u);
    // Each press builds its own dialog, which is gone when the press is handled.
    EXPECT_TRUE(window.findChildren<AboutDialog*>().isEmpty());
}

TEST_F(MainWindowTest, ResourcesAreCompiledInAndTheStyleSheetParses) {
    ensure_resources();
    QFile style(STYLE_SHEET_RESOURCE);
    ASSERT_TRUE(style.open(QIODevice::ReadOnly));
    const QString sheet = QString::fromUtf8(style.readAll());
    for (const char* hook : {"#header", "#brand", "#subtitle", "#panel", "#primary", "#success",
                             "#error", "[complete=\"true\"]"}) {
        EXPECT_TRUE(sheet.contains(QLatin1String(hook))) << hook;
    }

    // Qt reports a style sheet it cannot parse only as a warning.
    static QStringList warnings;
    warnings.clear();
    const QtMessageHandler previous =
        qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
            if (type != QtDebugMsg) warnings.append(text);
        });
    qApp->setStyleSheet(sheet);
    {
        MainWindow window(&dialogs);
        window.show();
        QCoreApplication::processEvents();
    }
    qApp->setStyleSheet(QString());
    qInstallMessageHandler(previous);
    EXPECT_TRUE(warnings.filter(QStringLiteral("style")).isEmpty())
        << warnings.join('\n').toStdString();

    // Every picture the style sheet draws is compiled in.
    const QRegularExpression picture(QStringLiteral("url\\((:/[^)]+)\\)"));
    int pictures = 0;
    for (const auto& match : picture.globalMatch(sheet)) {
        ++pictures;
        EXPECT_FALSE(QImage(match.captured(1)).isNull()) << match.captured(1).toStdString();
    }
    EXPECT_GT(pictures, 0);

    QImageReader icon(APP_ICON_RESOURCE);
    EXPECT_GE(icon.imageCount(), 3);
    const QList<QSize> sizes = QIcon(APP_ICON_RESOURCE).availableSizes();
    EXPECT_TRUE(sizes.contains(QSize(16, 16)));
    EXPECT_TRUE(sizes.contains(QSize(256, 256)));

    EXPECT_EQ(fitted_pixmap(BRAND_ICON_RESOURCE, QSize(48, 48)).size(), QSize(48, 48));
    const QPixmap logo = fitted_pixmap(LOGO_RESOURCE, QSize(112, 30));
    EXPECT_EQ(logo.height(), 30);
    EXPECT_LE(logo.width(), 112);
    EXPECT_TRUE(fitted_pixmap(QStringLiteral(":/no-such-picture.png"), QSize(48, 48)).isNull());
}

}  // namespace
}  // namespace vornax
