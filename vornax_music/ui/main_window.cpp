#include "vornax_music/ui/main_window.h"

#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDir>
#include <QDropEvent>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QShortcut>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <functional>

#include "vornax_music/platform/brand.h"
#include "vornax_music/platform/errors.h"
#include "vornax_music/platform/formats.h"
#include "vornax_music/domain/store_rules.h"
#include "vornax_music/services/accepted_findings.h"
#include "vornax_music/services/build_request.h"
#include "vornax_music/services/cover_normalizer.h"
#include "vornax_music/services/project_io.h"
#include "vornax_music/ui/about_dialog.h"
#include "vornax_music/ui/build_page.h"
#include "vornax_music/ui/cover_page.h"
#include "vornax_music/ui/cover_panel.h"
#include "vornax_music/ui/dialogs.h"
#include "vornax_music/ui/operation_runner.h"
#include "vornax_music/ui/release_form.h"
#include "vornax_music/ui/release_page.h"
#include "vornax_music/ui/store_findings_view.h"
#include "vornax_music/ui/upgrade_panel.h"
#include "vornax_music/ui/wheel_guard.h"

namespace vornax {

namespace {

const QString PROJECT_FILTER =
    QStringLiteral("KR-T project (*.krt.json *.vornaxmusic.json *.json)");
const QString PROJECT_NOT_OPENED = QStringLiteral("Проект не открыт");

}  // namespace

MainWindow::MainWindow(Dialogs* dialogs, QWidget* parent)
    : QMainWindow(parent), dialogs_(dialogs_or_default(dialogs)) {
    ensure_resources();
    setWindowTitle(brand::APP_NAME + QLatin1Char(' ') + brand::VERSION);
    setWindowIcon(QIcon(APP_ICON_RESOURCE));
    // The first size is the usual one, but never larger than the screen's free area (a small
    // laptop screen, a panel), so the window's edges and buttons stay reachable.
    resize(QSize(1280, 820).boundedTo(screen()->availableGeometry().size()));
    setAcceptDrops(true);

    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    setCentralWidget(central);
    make_header(central);

    tabs_ = new QTabWidget(central);
    layout->addWidget(tabs_, 1);
    make_pages();

    auto* navigation = new QHBoxLayout();
    back_ = new QPushButton(QStringLiteral("← Назад"), central);
    next_ = new QPushButton(QStringLiteral("Далее →"), central);
    navigation->addWidget(back_);
    navigation->addStretch();
    navigation->addWidget(next_);
    connect(back_, &QPushButton::clicked, this,
            guarded_slot(dialogs_, this, [this] { previous(); }));
    connect(next_, &QPushButton::clicked, this,
            guarded_slot(dialogs_, this, [this] { forward(); }));
    layout->addLayout(navigation);

    auto* footer = new QHBoxLayout();
    footer->addStretch();
    auto* logo = new QLabel(central);
    logo->setPixmap(fitted_pixmap(LOGO_RESOURCE, QSize(112, 30)));
    footer->addWidget(logo);
    auto* caption = new QLabel(brand::STUDIO_CAPTION, central);
    caption->setObjectName(QStringLiteral("subtitle"));
    footer->addWidget(caption);
    layout->addLayout(footer);

    connect_pages();
    // Connected only now, so building the pages runs no tab-change handling.
    connect(tabs_, &QTabWidget::currentChanged, this, [this](int index) {
        guarded(dialogs_, this, ACTION_FAILED_TITLE, [&] { tab_changed(index); });
    });
    tab_changed(0);
    make_shortcuts();
    // What the pages start with is the project nothing would be lost of.
    gather_pages_into(saved_project_);
}

MainWindow::~MainWindow() {
    // The pages stop their workers while the frame they report to still exists.
    stop_operations();
}

void MainWindow::stop_operations() {
    // Every runner of the window is told to stop before any is waited for, and all are waited
    // for against one deadline: closing costs one bound, not one per runner. The pages' own
    // shutdowns then find nothing left to wait for and only let go of what they hold.
    shutdown_together(findChildren<OperationRunner*>());
    tracks_page_->shutdown();
    build_page_->shutdown();
    upgrade_panel_->shutdown();
}

void MainWindow::make_header(QWidget* central) {
    auto* header = new QFrame(central);
    header->setObjectName(QStringLiteral("header"));
    auto* header_row = new QHBoxLayout(header);
    auto* brand_icon = new QLabel(header);
    brand_icon->setPixmap(fitted_pixmap(BRAND_ICON_RESOURCE, QSize(48, 48)));
    header_row->addWidget(brand_icon);
    auto* brand_label = new QLabel(brand::APP_NAME, header);
    brand_label->setObjectName(QStringLiteral("brand"));
    header_row->addWidget(brand_label);
    auto* subtitle = new QLabel(
        QStringLiteral("Локальная подготовка релизного пакета · исходники остаются неизменными"),
        header);
    subtitle->setObjectName(QStringLiteral("subtitle"));
    // In a narrow window the subtitle wraps instead of pushing the buttons off-screen.
    subtitle->setWordWrap(true);
    subtitle->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    subtitle->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    header_row->addWidget(subtitle, 1);
    open_project_ = new QPushButton(QStringLiteral("Открыть проект"), header);
    save_project_ = new QPushButton(QStringLiteral("Сохранить проект"), header);
    save_project_as_ = new QPushButton(QStringLiteral("Сохранить как…"), header);
    about_ = new QPushButton(QStringLiteral("О программе"), header);
    header_row->addWidget(open_project_);
    header_row->addWidget(save_project_);
    header_row->addWidget(save_project_as_);
    header_row->addWidget(about_);
    connect(open_project_, &QPushButton::clicked, this, [this] { open_project(); });
    connect(save_project_, &QPushButton::clicked, this, &MainWindow::save_project);
    connect(save_project_as_, &QPushButton::clicked, this, &MainWindow::save_project_as);
    connect(about_, &QPushButton::clicked, this,
            guarded_slot(dialogs_, this, [this] { show_about(); }));
    central->layout()->addWidget(header);
}

void MainWindow::make_shortcuts() {
    const struct {
        QKeySequence keys;
        QPushButton* button;  // null: no button stands for it
        std::function<void()> run;
    } shortcuts[] = {
        {QKeySequence(Qt::CTRL | Qt::Key_O), open_project_, [this] { open_project(); }},
        {QKeySequence(Qt::CTRL | Qt::Key_S), save_project_, [this] { save_project(); }},
        {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S), save_project_as_,
         [this] { save_project_as(); }},
        {QKeySequence(Qt::CTRL | Qt::Key_Q), nullptr, [this] { close(); }},
        {QKeySequence(Qt::Key_F1), about_, [this] { show_about(); }},
    };
    for (const auto& shortcut : shortcuts) {
        auto* made = new QShortcut(shortcut.keys, this);
        QPushButton* button = shortcut.button;
        // A disabled button's command is not run by its keys either.
        connect(made, &QShortcut::activated, this,
                guarded_slot(dialogs_, this, [button, run = shortcut.run] {
                    if (!button || button->isEnabled()) run();
                }));
        if (button) button->setToolTip(shortcut.keys.toString(QKeySequence::NativeText));
    }
}

namespace {

// A page taller than a small window scrolls as a whole; its own tables and lists keep theirs.
QScrollArea* _scrolling(QWidget* page, QWidget* parent) {
    auto* scroll = new QScrollArea(parent);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(page);
    guard_wheel(scroll);
    return scroll;
}

// A scrolling page with `bar` kept in view below it, lined up with the page's own margins.
QWidget* _scrolling_above(QWidget* page, QWidget* bar, QWidget* parent) {
    const QMargins margins = page->layout() ? page->layout()->contentsMargins() : QMargins();
    auto* tab = new QWidget(parent);
    auto* layout = new QVBoxLayout(tab);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(_scrolling(page, tab), 1);
    auto* bar_row = new QHBoxLayout();
    bar_row->setContentsMargins(margins.left(), 0, margins.right(), margins.bottom());
    bar_row->addWidget(bar);
    layout->addLayout(bar_row);
    return tab;
}

}  // namespace

void MainWindow::make_pages() {
    tracks_page_ = new TracksPage(dialogs_);
    tabs_->addTab(tracks_page_, QStringLiteral("1  Треки"));
    release_page_ = new ReleasePage();
    tabs_->addTab(_scrolling(release_page_, tabs_), QStringLiteral("2  Данные релиза"));
    cover_page_ = new CoverPage(dialogs_);
    tabs_->addTab(_scrolling(cover_page_, tabs_), QStringLiteral("3  Обложка и проверка"));
    build_page_ = new BuildPage(dialogs_);
    // The build button, and the running operation's progress and cancel button, stay in view
    // below their scrolling pages.
    tabs_->addTab(_scrolling_above(build_page_, build_page_->run_bar(), tabs_),
                  QStringLiteral("4  Сборка"));
    upgrade_panel_ = new UpgradePanel(dialogs_);
    tabs_->addTab(_scrolling_above(upgrade_panel_, upgrade_panel_->controls().operation_bar, tabs_),
                  QStringLiteral("Апгрейд ✦"));
}

void MainWindow::connect_pages() {
    // The track-details editor on the release page is a second view of the tracks page's list.
    tracks_page_->attach_editor(release_page_->track_editor());
    connect(tracks_page_, &TracksPage::files_chosen, this, [this](const QStringList& paths) {
        guarded(dialogs_, this, ACTION_FAILED_TITLE, [&] { add_paths(paths); });
    });
    connect(tracks_page_, &TracksPage::refreshed, this,
            guarded_slot(dialogs_, this, [this] { refresh_preview(); }));
    // A project saved while files are checked would hold tracks without their facts.
    connect(tracks_page_, &TracksPage::adding_changed, this,
            [this](bool adding) {
                save_project_->setEnabled(!adding);
                save_project_as_->setEnabled(!adding);
            });
    // Tracks without an artist of their own show the release's as it is typed.
    connect(release_page_->form()->artist, &QLineEdit::textChanged, this,
            [this](const QString& artist) { tracks_page_->set_release_artist(artist.trimmed()); });
    // What the background measured of an opened project's sources is no edit of the user's: the
    // project as opened takes it too, so it alone asks for no saving (a save still writes it).
    connect(tracks_page_, &TracksPage::opened_source_checked, this,
            [this](const upgrade::SourceFacts& before, const upgrade::SourceFacts& after) {
                for (Track& track : saved_project_.tracks) {
                    if (upgrade::source_facts_of(track) != before) continue;
                    track.info = after.info;
                    track.source_sha256 = after.source_sha256;
                    track.status = after.status;
                }
            });
    // A finished audio check may add a finding or end "checking": the build page follows.
    connect(tracks_page_, &TracksPage::audio_checked, this, [this] {
        if (!opening_project_) show_build_check();
    });
    connect(release_page_, &ReleasePage::apply_requested, this,
            guarded_slot(dialogs_, this,
                         [this] { tracks_page_->apply_release(release_page_->release()); }));
    // The release's tracks upgraded as an album; its masters come back into the release.
    connect(tracks_page_, &TracksPage::album_upgrade_requested, this,
            guarded_slot(dialogs_, this, [this] {
                sync_project();
                if (upgrade_panel_->open_release_album(project_)) tabs_->setCurrentIndex(UPGRADE_TAB);
            }));
    connect(upgrade_panel_, &UpgradePanel::masters_ready, this,
            [this](const std::vector<upgrade::SourceSwap>& swaps) {
                guarded(dialogs_, this, ACTION_FAILED_TITLE, [&] { use_masters(swaps); });
            });
    connect(build_page_, &BuildPage::options_changed, this,
            guarded_slot(dialogs_, this, [this] { refresh_preview(); }));
    connect(build_page_, &BuildPage::build_requested, this,
            guarded_slot(dialogs_, this, [this] { start_build(); }));
    connect(build_page_, &BuildPage::build_ended, this,
            guarded_slot(dialogs_, this, [this] { build_ended(); }));
    connect(build_page_->store_findings(), &StoreFindingsView::fix_requested, this,
            [this](const RuledIssue& finding) {
                guarded(dialogs_, this, ACTION_FAILED_TITLE, [&] { apply_store_fix(finding); });
            });
    // A mark changes the count of warnings; a saved project keeps its marks beside its file at
    // once, a new one with its first save.
    connect(build_page_->store_findings(), &StoreFindingsView::marks_changed, this, [this] {
        show_build_check();
        if (!project_file_.isEmpty()) write_marks_beside(project_file_);
    });
    // The cover's printed text is read in the background; the build page follows its start and
    // end (other pages are left alone: gathering would end an edit in progress).
    connect(cover_page_->cover_panel(), &CoverPanel::reading_changed, this,
            guarded_slot(dialogs_, this, [this] {
                if (tabs_->currentIndex() == BUILD_TAB) refresh_preview();
            }));
}

// ---- Moving the project between the pages ------------------------------------------------------

void MainWindow::add_paths(const QStringList& paths) { tracks_page_->add_paths(paths); }

void MainWindow::use_masters(const std::vector<upgrade::SourceSwap>& swaps) {
    const int replaced = tracks_page_->use_masters(swaps);
    tabs_->setCurrentIndex(TRACKS_TAB);
    if (replaced < static_cast<int>(swaps.size())) {
        dialogs_->warning(
            this, QStringLiteral("Мастера в релизе"),
            QStringLiteral("Мастерами заменены исходники треков: %1 из %2. Остальных треков "
                           "с прежними файлами в релизе больше нет.")
                .arg(replaced)
                .arg(swaps.size()));
        return;
    }
    dialogs_->information(
        this, QStringLiteral("Мастера в релизе"),
        QStringLiteral("Исходники треков (%1) заменены мастерами 24-bit; сами исходные файлы не "
                       "изменены. «Вернуть исходники» вернёт их в релиз.")
            .arg(replaced));
}

void MainWindow::set_cover(const QString& path) { cover_page_->set_cover(path); }

void MainWindow::sync_project() {
    if (opening_project_) return;
    gather_pages_into(project_);
}

void MainWindow::gather_pages_into(Project& project) {
    // The release first: the tracks take what it implies for them.
    release_page_->gather_into(project);
    tracks_page_->gather_into(project);
    cover_page_->gather_into(project);
    build_page_->gather_into(project);
}

void MainWindow::refresh_preview() {
    if (!build_page_ || opening_project_) return;
    sync_project();
    show_build_check();
}

void MainWindow::show_build_check() {
    // Tracks still being added hold the build back until their facts are in, and so do audio
    // checks still running: a file not yet decoded may be damaged.
    const bool checking = tracks_page_->audio_checking();
    const bool reading = cover_page_->cover_panel()->reading();
    build_page_->show_check(project_, !tracks_page_->adding() && !checking && !reading, checking,
                            reading);
}

void MainWindow::apply_store_fix(const RuledIssue& finding) {
    sync_project();
    const Project fixed = apply_fix(project_, finding);
    if (fixed == project_) return;
    if (fixed.release != project_.release) release_page_->load(fixed);
    if (fixed.tracks != project_.tracks) tracks_page_->take_fixed_texts(project_.tracks, fixed.tracks);
    refresh_preview();
}

void MainWindow::reset_build_state() { build_page_->reset_progress(); }

void MainWindow::save_project() { save_to_own_file(); }

void MainWindow::save_project_as() { save_to_chosen_file(); }

bool MainWindow::save_to_own_file() {
    if (project_file_.isEmpty()) return save_to_chosen_file();
    return write_project_to(project_file_);
}

bool MainWindow::save_to_chosen_file() {
    QString file;
    guarded(dialogs_, this, QStringLiteral("Проект не сохранён"), [&] {
        sync_project();
        // The project's own file, else the default name beside the first track, else the
        // default name alone.
        QString proposed = project_file_;
        if (proposed.isEmpty()) {
            proposed = QStringLiteral("KR-T_PROJECT.krt.json");
            if (!project_.tracks.empty()) {
                proposed = QFileInfo(project_.tracks.front().source).dir().filePath(proposed);
            }
        }
        file = dialogs_->save_file_name(this, QStringLiteral("Сохранить проект"), proposed,
                                        PROJECT_FILTER);
    });
    return !file.isEmpty() && write_project_to(file);
}

bool MainWindow::write_project_to(const QString& file) {
    const bool saved = guarded(dialogs_, this, QStringLiteral("Проект не сохранён"), [&] {
        sync_project();
        vornax::save_project(project_, file);
        saved_project_ = project_;
        project_file_ = file;
    });
    // The marks go with the project; a failure to write them is told but leaves the project
    // saved.
    if (saved) write_marks_beside(file);
    return saved;
}

bool MainWindow::write_marks_beside(const QString& file) {
    return guarded(dialogs_, this, QStringLiteral("Отметки не сохранены"), [&] {
        const StoreFindingsView* view = build_page_->store_findings();
        save_accepted_findings(file, view->marks(), view->marked_keys());
    });
}

bool MainWindow::has_unsaved_changes() {
    sync_project();
    return project_ != saved_project_;
}

bool MainWindow::settle_unsaved_changes() {
    if (!has_unsaved_changes()) return true;
    const int answer = dialogs_->choose(
        this, QStringLiteral("Несохранённые изменения"),
        QStringLiteral("Сохранить изменения в проекте?"),
        {QStringLiteral("Сохранить"), QStringLiteral("Не сохранять"), QStringLiteral("Отмена")});
    if (answer == 0) return save_to_own_file();
    return answer == 1;
}

void MainWindow::open_project() {
    if (!settle_unsaved_changes()) return;
    QString file;
    guarded(dialogs_, this, PROJECT_NOT_OPENED, [&] {
        file = dialogs_->open_file_name(this, QStringLiteral("Открыть проект"), QString(),
                                        PROJECT_FILTER);
    });
    if (!file.isEmpty()) open_project_file(file);
}

void MainWindow::open_project_file(const QString& file) {
    // Whatever the file holds ends in a message; the window keeps the previous project then.
    QString marks_problem;
    const bool opened_whole = guarded(dialogs_, this, PROJECT_NOT_OPENED, [&] {
        Project opened = load_project(file);
        // The marks are the user's notes beside the project: a damaged marks file is told, and
        // the project opens without them.
        std::vector<RuledIssue> marks;
        try {
            marks = load_accepted_marks(file);
        } catch (const KrtError& error) {
            marks_problem = error.message();
        }
        build_page_->store_findings()->set_marks(marks);
        // Until the opened project is shown whole, the pages still hold the previous one: nothing
        // is gathered from them. The tracks come first, so no gathering afterwards can bring
        // the previous tracks' texts back.
        opening_project_ = true;
        project_ = std::move(opened);
        tracks_page_->load(project_);
        release_page_->load(project_);
        cover_page_->load(project_);
        build_page_->load(project_);
        opening_project_ = false;
        refresh_preview();
        saved_project_ = project_;
        project_file_ = file;
    });
    if (!opened_whole) opening_project_ = false;
    if (opened_whole && !marks_problem.isEmpty()) {
        dialogs_->warning(this, QStringLiteral("Отметки не прочитаны"), marks_problem);
    }
}

void MainWindow::open_start_arguments(const QStringList& arguments) {
    if (arguments.isEmpty()) return;
    if (arguments.size() == 1 && lower_extension(arguments.first()) == u".json") {
        open_project_file(QFileInfo(arguments.first()).absoluteFilePath());
        return;
    }
    QStringList audio;
    QStringList refused;
    for (const QString& argument : arguments) {
        const QFileInfo info(argument);
        if (info.isFile() && is_source_audio(argument)) {
            audio.append(info.absoluteFilePath());
        } else {
            refused.append(QDir::toNativeSeparators(argument));
        }
    }
    if (!audio.isEmpty()) {
        guarded(dialogs_, this, ACTION_FAILED_TITLE, [&] { add_paths(audio); });
    }
    if (!refused.isEmpty()) {
        dialogs_->warning(
            this, QStringLiteral("Не все файлы открыты"),
            QStringLiteral("Не добавлено файлов: %1. При запуске KR-T открывает один файл проекта "
                           "(*.krt.json) или добавляет треками существующие аудиофайлы (%2)."
                           "\n\n%3")
                .arg(refused.size())
                .arg(SOURCE_AUDIO_FORMATS_TEXT, refused.join(QLatin1Char('\n'))));
    }
}

// ---- Build run ---------------------------------------------------------------------------------

void MainWindow::start_build() {
    sync_project();
    refresh_preview();
    if (!build_page_->build_button()->isEnabled()) return;
    if (const auto size = cover_to_enlarge(project_)) {
        const int answer = dialogs_->choose(
            this, QStringLiteral("Обложка будет увеличена"),
            QStringLiteral("Обложка %1 × %2 меньше %3 × %3 и при сборке будет увеличена; "
                           "резкость может снизиться. Продолжить сборку?")
                .arg(size->first)
                .arg(size->second)
                .arg(CoverNormalizer::DEFAULT_TARGET_SIZE),
            {QStringLiteral("Продолжить"), QStringLiteral("Отмена")});
        if (answer != 0) return;
    }
    // The report lists the findings marked «Это верно» as such.
    build_page_->start(
        BuildRequest{project_, false, build_page_->store_findings()->marked_keys()});
    if (!build_page_->build_active()) return;
    tabs_->tabBar()->setEnabled(false);
    back_->setEnabled(false);
    next_->setEnabled(false);
}

void MainWindow::build_ended() {
    tabs_->tabBar()->setEnabled(true);
    next_->setEnabled(true);
    tab_changed(tabs_->currentIndex());
}

void MainWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (fitted_to_screen_) return;
    fitted_to_screen_ = true;
    // The window manager's frame is known only once the window is on screen: the first size
    // then gives up what the title bar and borders take, so the whole frame fits the free area.
    QTimer::singleShot(200, this, [this] {
        if (isMaximized() || isFullScreen()) return;
        const QRect free = screen()->availableGeometry();
        const QRect frame = frameGeometry();
        const int wider = std::max(0, frame.width() - free.width());
        const int taller = std::max(0, frame.height() - free.height());
        if (wider == 0 && taller == 0) return;
        resize(width() - wider, height() - taller);
        move(free.topLeft());
    });
}

void MainWindow::closeEvent(QCloseEvent* event) {
    if (!settle_unsaved_changes()) {
        event->ignore();
        return;
    }
    // Running operations are forgotten (nothing of them is shown any more) and waited for within
    // one bound. The upgrade page also stops playback and removes its preview folders.
    stop_operations();
    QMainWindow::closeEvent(event);
}

// ---- Navigation --------------------------------------------------------------------------------

void MainWindow::previous() { tabs_->setCurrentIndex(std::max(tabs_->currentIndex() - 1, 0)); }

void MainWindow::forward() {
    sync_project();
    tabs_->setCurrentIndex(std::min(tabs_->currentIndex() + 1, BUILD_TAB));
    refresh_preview();
}

void MainWindow::tab_changed(int index) {
    if (index < BUILD_TAB) reset_build_state();
    back_->setVisible(index != UPGRADE_TAB);
    next_->setVisible(index < BUILD_TAB);
    back_->setEnabled(index > TRACKS_TAB && index != UPGRADE_TAB);
    if (index == BUILD_TAB) refresh_preview();
}

void MainWindow::show_about() {
    AboutDialog dialog(this);
    dialogs_->exec_dialog(&dialog);
}

void MainWindow::dragEnterEvent(QDragEnterEvent* event) {
    if (event->mimeData()->hasUrls()) {
        event->acceptProposedAction();
    } else {
        event->ignore();
    }
}

void MainWindow::dropEvent(QDropEvent* event) {
    guarded(dialogs_, this, ACTION_FAILED_TITLE, [&] { take_drop(event); });
}

void MainWindow::take_drop(QDropEvent* event) {
    QStringList paths;
    for (const QUrl& url : event->mimeData()->urls()) paths.append(url.toLocalFile());
    const DroppedFiles dropped = sort_dropped(paths);
    if (!dropped.audio.isEmpty()) {
        add_paths(dropped.audio);
    } else if (!dropped.cover.isEmpty()) {
        set_cover(dropped.cover);
    } else {
        // A drop that brings nothing says why, as adding files does.
        show_refused_drop(dropped.refused);
        return;
    }
    event->acceptProposedAction();
}

void MainWindow::show_refused_drop(const QStringList& reasons) {
    constexpr qsizetype SHOWN = 10;
    QStringList lines{QStringLiteral("Перетащенное не добавлено:")};
    for (qsizetype i = 0; i < std::min(reasons.size(), SHOWN); ++i) {
        lines.append(QStringLiteral("• ") + reasons[i]);
    }
    if (reasons.size() > SHOWN) {
        lines.append(QStringLiteral("…и ещё %1").arg(reasons.size() - SHOWN));
    }
    dialogs_->information(this, QStringLiteral("Ничего не добавлено"),
                          lines.join(QLatin1Char('\n')));
}

}  // namespace vornax
