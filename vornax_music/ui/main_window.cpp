#include "vornax_music/ui/main_window.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>
#include <QThread>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <exception>
#include <map>
#include <mutex>
#include <set>

#include "vornax_music/domain/naming.h"
#include "vornax_music/platform/brand.h"
#include "vornax_music/platform/errors.h"
#include "vornax_music/platform/paths.h"
#include "vornax_music/services/audio_probe.h"
#include "vornax_music/services/checksum_service.h"
#include "vornax_music/services/cover_service.h"
#include "vornax_music/services/project_checks.h"
#include "vornax_music/services/project_io.h"
#include "vornax_music/services/tag_reader.h"
#include "vornax_music/ui/about_dialog.h"
#include "vornax_music/ui/build_worker.h"
#include "vornax_music/ui/cover_panel.h"
#include "vornax_music/ui/dialogs.h"
#include "vornax_music/ui/release_form.h"
#include "vornax_music/ui/result_dialog.h"
#include "vornax_music/ui/track_table.h"
#include "vornax_music/ui/upgrade_panel.h"

// Q_INIT_RESOURCE declares the registration function where it is used, so it must run outside
// any namespace.
static void register_compiled_resources() { Q_INIT_RESOURCE(resources); }

namespace vornax {

QString lower_suffix(const QString& path) {
    const QString name = QFileInfo(path).fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0 || dot == name.size() - 1) return QString();
    return name.mid(dot).toLower();
}

void ensure_resources() {
    static std::once_flag once;
    std::call_once(once, register_compiled_resources);
}

QPixmap fitted_pixmap(const QString& resource, QSize box) {
    ensure_resources();
    const QPixmap picture(resource);
    if (picture.isNull()) return QPixmap();
    return picture.scaled(box, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

namespace {

const QString NO_OUTPUT_FOLDER = QStringLiteral("Выходная папка не выбрана");
const QString PROJECT_FILTER =
    QStringLiteral("KR-T project (*.krt.json *.vornaxmusic.json *.json)");
// The validation label lists at most this many errors.
constexpr int MAX_SHOWN_ERRORS = 6;

// A progress bar that shows its status text as it is: the plain bar would read "%p", "%v" and
// "%m" inside a message (a track title, say) as placeholders.
class StatusProgressBar : public QProgressBar {
  public:
    using QProgressBar::QProgressBar;
    QString text() const override { return status_; }
    void set_status(const QString& status) {
        status_ = status;
        update();
    }

  private:
    QString status_;
};

// The wait cursor for as long as the object lives.
class BusyCursor {
  public:
    BusyCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~BusyCursor() { QApplication::restoreOverrideCursor(); }
    BusyCursor(const BusyCursor&) = delete;
    BusyCursor& operator=(const BusyCursor&) = delete;
};

QString _count_text(int count) {
    return QStringLiteral("%1 / %2 треков").arg(count).arg(MAX_TRACKS);
}

// The file name without its last extension (a name that has none stays whole).
QString _stem(const QString& path) {
    const QString name = QFileInfo(path).fileName();
    return name.chopped(lower_suffix(path).size());
}

// "03 · Intro".
QString _selector_text(const Track& track) {
    return QStringLiteral("%1").arg(track.number, 2, 10, QLatin1Char('0')) + QStringLiteral(" · ") +
           track.title;
}

// Lets the window paint what changed, without taking user input in the middle of an operation.
void _repaint_now() { QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents); }

// Applies the style sheet again after an object name or a property the sheet selects on changed.
void _repolish(QWidget* widget) {
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
    widget->update();
}

}  // namespace

MainWindow::MainWindow(Dialogs* dialogs, QWidget* parent)
    : QMainWindow(parent), dialogs_(dialogs_or_default(dialogs)) {
    ensure_resources();
    setWindowTitle(brand::APP_NAME + QLatin1Char(' ') + brand::VERSION);
    setWindowIcon(QIcon(APP_ICON_RESOURCE));
    resize(1280, 820);
    setAcceptDrops(true);

    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    setCentralWidget(central);

    auto* header = new QFrame(central);
    header->setObjectName(QStringLiteral("header"));
    auto* header_row = new QHBoxLayout(header);
    auto* brand_icon = new QLabel(header);
    brand_icon->setPixmap(fitted_pixmap(BRAND_ICON_RESOURCE, QSize(48, 48)));
    header_row->addWidget(brand_icon);
    auto* brand_label = new QLabel(brand::APP_NAME, header);
    brand_label->setObjectName(QStringLiteral("brand"));
    header_row->addWidget(brand_label);
    header_row->addStretch();
    auto* subtitle = new QLabel(
        QStringLiteral("Локальная подготовка релизного пакета · исходники остаются неизменными"),
        header);
    subtitle->setObjectName(QStringLiteral("subtitle"));
    header_row->addWidget(subtitle);
    open_project_button = new QPushButton(QStringLiteral("Открыть проект"), header);
    save_project_button = new QPushButton(QStringLiteral("Сохранить проект"), header);
    about_button = new QPushButton(QStringLiteral("О программе"), header);
    header_row->addWidget(open_project_button);
    header_row->addWidget(save_project_button);
    header_row->addWidget(about_button);
    connect(open_project_button, &QPushButton::clicked, this, &MainWindow::open_project);
    connect(save_project_button, &QPushButton::clicked, this, &MainWindow::save_project);
    connect(about_button, &QPushButton::clicked, this, &MainWindow::show_about);
    layout->addWidget(header);

    tabs = new QTabWidget(central);
    layout->addWidget(tabs, 1);
    make_tracks_page();
    make_release_page();
    make_cover_page();
    make_build_page();
    upgrade_panel = new UpgradePanel(dialogs_);
    auto* upgrade_scroll = new QScrollArea(tabs);
    upgrade_scroll->setWidgetResizable(true);
    upgrade_scroll->setWidget(upgrade_panel);
    tabs->addTab(upgrade_scroll, QStringLiteral("Апгрейд ✦"));

    auto* navigation = new QHBoxLayout();
    back = new QPushButton(QStringLiteral("← Назад"), central);
    next = new QPushButton(QStringLiteral("Далее →"), central);
    navigation->addWidget(back);
    navigation->addStretch();
    navigation->addWidget(next);
    connect(back, &QPushButton::clicked, this, &MainWindow::previous);
    connect(next, &QPushButton::clicked, this, &MainWindow::forward);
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

    // Connected only now, so building the pages runs no tab-change handling.
    connect(tabs, &QTabWidget::currentChanged, this, &MainWindow::tab_changed);
    tab_changed(0);
}

MainWindow::~MainWindow() { stop_build_and_wait(); }

void MainWindow::make_tracks_page() {
    auto* page = new QWidget();
    auto* layout = new QVBoxLayout(page);

    auto* hint = new QLabel(
        QStringLiteral("Перетащите аудиофайлы сюда\nWAV · FLAC · MP3 · M4A/AAC · AIFF · OGG/Opus"),
        page);
    hint->setAlignment(Qt::AlignCenter);
    hint->setMinimumHeight(105);
    hint->setStyleSheet(QStringLiteral(
        "border:2px dashed #555;border-radius:12px;background:#202020;font-size:17px"));
    layout->addWidget(hint);

    auto* buttons = new QHBoxLayout();
    add_files_button = new QPushButton(QStringLiteral("Добавить файлы"), page);
    add_folder_button = new QPushButton(QStringLiteral("Добавить папку"), page);
    read_tags_button = new QPushButton(QStringLiteral("Прочитать существующие теги"), page);
    remove_button = new QPushButton(QStringLiteral("Удалить"), page);
    up_button = new QPushButton(QStringLiteral("↑"), page);
    down_button = new QPushButton(QStringLiteral("↓"), page);
    for (QPushButton* button : {add_files_button, add_folder_button, read_tags_button,
                                remove_button, up_button, down_button}) {
        buttons->addWidget(button);
    }
    buttons->addStretch();
    layout->addLayout(buttons);
    connect(add_files_button, &QPushButton::clicked, this, &MainWindow::choose_files);
    connect(add_folder_button, &QPushButton::clicked, this, &MainWindow::choose_folder);
    connect(read_tags_button, &QPushButton::clicked, this, &MainWindow::read_existing);
    connect(remove_button, &QPushButton::clicked, this, &MainWindow::remove_selected);
    connect(up_button, &QPushButton::clicked, this, [this] { move_selected(-1); });
    connect(down_button, &QPushButton::clicked, this, [this] { move_selected(+1); });

    track_count = new QLabel(_count_text(0), page);
    layout->addWidget(track_count);
    table = new TrackTable(page);
    layout->addWidget(table, 1);

    tabs->addTab(page, QStringLiteral("1  Треки"));
}

void MainWindow::make_release_page() {
    auto* page = new QWidget();
    auto* layout = new QVBoxLayout(page);
    release_form = new ReleaseForm(page);
    layout->addWidget(release_form);

    apply_button =
        new QPushButton(QStringLiteral("Применить исполнителя, жанр и язык ко всем трекам"), page);
    connect(apply_button, &QPushButton::clicked, this, &MainWindow::apply_to_tracks);
    layout->addWidget(apply_button, 0, Qt::AlignLeft);

    auto* panel = new QFrame(page);
    panel->setObjectName(QStringLiteral("panel"));
    // Eight fields in one line leave each too narrow to read at the window's size, so they
    // wrap after the fourth; the order stays the same.
    auto* grid = new QGridLayout(panel);
    int field_count = 0;
    const auto add_column = [&](const QString& caption, QWidget* field) {
        const int line = field_count / 4 * 2;
        const int column = field_count % 4;
        grid->addWidget(new QLabel(caption, panel), line, column);
        grid->addWidget(field, line + 1, column);
        grid->setColumnStretch(column, 1);
        ++field_count;
    };
    track_selector = new QComboBox(panel);
    add_column(QStringLiteral("Трек"), track_selector);
    track_title = new QLineEdit(panel);
    track_artist = new QLineEdit(panel);
    track_version = new QLineEdit(panel);
    track_featuring = new QLineEdit(panel);
    track_composer = new QLineEdit(panel);
    track_lyricist = new QLineEdit(panel);
    track_isrc = new QLineEdit(panel);
    add_column(QStringLiteral("Название"), track_title);
    add_column(QStringLiteral("Исполнитель"), track_artist);
    add_column(QStringLiteral("Версия"), track_version);
    add_column(QStringLiteral("Featuring"), track_featuring);
    add_column(QStringLiteral("Композитор"), track_composer);
    add_column(QStringLiteral("Автор текста"), track_lyricist);
    add_column(QStringLiteral("ISRC"), track_isrc);
    track_explicit = new QCheckBox(QStringLiteral("Explicit"), panel);
    grid->addWidget(track_explicit, 3, 4);
    save_track_button = new QPushButton(QStringLiteral("Сохранить поля трека"), panel);
    grid->addWidget(save_track_button, 3, 5);
    layout->addWidget(panel);
    layout->addStretch();

    for (QLineEdit* field : {track_title, track_artist, track_version, track_featuring,
                             track_composer, track_lyricist, track_isrc}) {
        connect(field, &QLineEdit::textEdited, this, &MainWindow::mark_track_details_dirty);
    }
    connect(track_explicit, &QCheckBox::toggled, this, &MainWindow::mark_track_details_dirty);
    connect(track_selector, &QComboBox::currentIndexChanged, this,
            &MainWindow::track_selection_changed);
    connect(save_track_button, &QPushButton::clicked, this, &MainWindow::save_track_details);

    tabs->addTab(page, QStringLiteral("2  Данные релиза"));
}

void MainWindow::make_cover_page() {
    auto* page = new QWidget();
    auto* layout = new QVBoxLayout(page);

    auto* row = new QHBoxLayout();
    row->addWidget(new QLabel(QStringLiteral("Профиль проверки:"), page));
    profile = new QComboBox(page);
    for (ValidationProfile member : enum_members<ValidationProfile>()) {
        profile->addItem(display_text(member));
    }
    row->addWidget(profile);
    row->addStretch();
    allow_cmyk = new QCheckBox(
        QStringLiteral("Разрешить безопасное преобразование CMYK-копии в sRGB"), page);
    row->addWidget(allow_cmyk);
    layout->addLayout(row);

    cover_panel = new CoverPanel(dialogs_, page);
    layout->addWidget(cover_panel, 1);
    cover_issues = new QLabel(page);
    cover_issues->setWordWrap(true);
    layout->addWidget(cover_issues);

    connect(profile, &QComboBox::currentTextChanged, this, &MainWindow::validate_cover_ui);
    connect(cover_panel, &CoverPanel::cover_changed, this, &MainWindow::validate_cover_ui);
    connect(allow_cmyk, &QCheckBox::toggled, this, &MainWindow::validate_cover_ui);

    tabs->addTab(page, QStringLiteral("3  Обложка и проверка"));
}

void MainWindow::make_build_page() {
    auto* page = new QWidget();
    auto* layout = new QVBoxLayout(page);

    auto* folder_row = new QHBoxLayout();
    output_label = new QLabel(NO_OUTPUT_FOLDER, page);
    folder_row->addWidget(output_label, 1);
    output_button = new QPushButton(QStringLiteral("Выбрать папку"), page);
    connect(output_button, &QPushButton::clicked, this, &MainWindow::choose_output);
    folder_row->addWidget(output_button);
    layout->addLayout(folder_row);

    auto* options_row = new QHBoxLayout();
    options_row->addWidget(new QLabel(QStringLiteral("Формат готовых файлов:"), page));
    output_format = new QComboBox(page);
    for (OutputFormat format : enum_members<OutputFormat>()) {
        output_format->addItem(display_text(format));
    }
    options_row->addWidget(output_format);
    options_row->addStretch();
    options_row->addWidget(new QLabel(QStringLiteral("Имена:"), page));
    naming = new QComboBox(page);
    for (const auto& [label, naming_template] : TEMPLATES) naming->addItem(label);
    options_row->addWidget(naming);
    layout->addLayout(options_row);

    format_help = new QLabel(page);
    format_help->setObjectName(QStringLiteral("subtitle"));
    format_help->setWordWrap(true);
    layout->addWidget(format_help);

    layout->addWidget(new QLabel(QStringLiteral("Предпросмотр итоговых имён"), page));
    preview = new QPlainTextEdit(page);
    preview->setReadOnly(true);
    layout->addWidget(preview, 1);
    validation = new QLabel(QStringLiteral("Заполните проект для проверки."), page);
    validation->setWordWrap(true);
    layout->addWidget(validation);

    auto* run_row = new QHBoxLayout();
    progress = new StatusProgressBar(page);
    progress->setRange(0, 100);
    progress->setValue(0);
    progress->setProperty("complete", false);
    set_progress_text(QStringLiteral("Готов к сборке"));
    run_row->addWidget(progress, 1);
    cancel = new QPushButton(QStringLiteral("Отмена"), page);
    cancel->setEnabled(false);
    connect(cancel, &QPushButton::clicked, this, &MainWindow::cancel_build);
    run_row->addWidget(cancel);
    build = new QPushButton(QStringLiteral("СОБРАТЬ РЕЛИЗ"), page);
    build->setObjectName(QStringLiteral("primary"));
    connect(build, &QPushButton::clicked, this, &MainWindow::start_build);
    run_row->addWidget(build);
    layout->addLayout(run_row);

    // Connected only after filling, so filling the lists runs nothing.
    connect(output_format, &QComboBox::currentTextChanged, this,
            &MainWindow::on_build_option_changed);
    connect(naming, &QComboBox::currentTextChanged, this, &MainWindow::on_build_option_changed);

    update_format_help();
    tabs->addTab(page, QStringLiteral("4  Сборка"));
}

// ---- Tracks page -------------------------------------------------------------------------------

void MainWindow::choose_files() {
    const QStringList files = dialogs_->open_file_names(
        this, QStringLiteral("Добавить треки"), QString(),
        QStringLiteral("Аудио (*.wav *.flac *.mp3 *.m4a *.aac *.aif *.aiff)"));
    if (!files.isEmpty()) add_paths(files);
}

void MainWindow::choose_folder() {
    const QString folder =
        dialogs_->existing_directory(this, QStringLiteral("Папка с треками"), QString());
    if (folder.isEmpty()) return;
    QStringList files;
    for (const QFileInfo& entry : QDir(folder).entryInfoList(QDir::Files)) {
        if (SUPPORTED.contains(lower_suffix(entry.fileName()))) files.append(entry.filePath());
    }
#ifdef Q_OS_WIN
    const Qt::CaseSensitivity path_case = Qt::CaseInsensitive;
#else
    const Qt::CaseSensitivity path_case = Qt::CaseSensitive;
#endif
    std::sort(files.begin(), files.end(), [path_case](const QString& a, const QString& b) {
        return QString::compare(a, b, path_case) < 0;
    });
    add_paths(files);
}

void MainWindow::add_paths(const QStringList& paths) {
    gather_pending_edits();

    std::set<QString> known;
    for (const Track& track : project.tracks) known.insert(comparable_path(track.source));
    QStringList accepted;
    for (const QString& path : paths) {
        if (project.tracks.size() + static_cast<std::size_t>(accepted.size()) >=
            static_cast<std::size_t>(MAX_TRACKS)) {
            break;
        }
        if (!known.insert(comparable_path(path)).second) continue;
        accepted.append(path);
    }

    if (!accepted.isEmpty()) {
        // Probing and hashing run here, one file after another; the window repaints between
        // files (user input waits) so a long batch shows each row as it is done.
        const BusyCursor busy;
        const QString artist = release_form->artist->text().trimmed();
        for (const QString& path : accepted) {
            Track track(path, static_cast<int>(project.tracks.size()) + 1);
            track.title = _stem(path);
            track.artist = artist;
            project.tracks.push_back(track);
            const int row = static_cast<int>(project.tracks.size()) - 1;
            table->set_tracks(project.tracks);
            table->set_status_text(row, QStringLiteral("Проверка…"));
            track_count->setText(_count_text(static_cast<int>(project.tracks.size())));
            _repaint_now();

            Track& added = project.tracks.back();
            try {
                added.info = probe(path);
                added.source_sha256 = sha256_file(path);
            } catch (const KrtError& error) {
                added.status = QStringLiteral("Ошибка: ") + error.message();
            } catch (const std::exception& error) {
                added.status = QStringLiteral("Ошибка: ") + QString::fromLocal8Bit(error.what());
            }
            table->update_facts(row, added);
            _repaint_now();
        }
    }
    refresh_tracks();
}

void MainWindow::refresh_tracks() {
    for (std::size_t i = 0; i < project.tracks.size(); ++i) {
        project.tracks[i].number = static_cast<int>(i) + 1;
    }
    table->set_tracks(project.tracks);
    const int count = static_cast<int>(project.tracks.size());
    track_count->setText(_count_text(count));

    const int remembered = track_selector->currentIndex();
    {
        const QSignalBlocker blocker(track_selector);
        track_selector->clear();
        for (const Track& track : project.tracks) track_selector->addItem(_selector_text(track));
    }
    if (count > 0) {
        const int index = std::clamp(remembered, 0, count - 1);
        track_selector->setCurrentIndex(index);
        load_track_details(index);
    } else {
        loaded_track_index = -1;
        track_details_dirty = false;
    }
    refresh_preview();
}

void MainWindow::read_existing() {
    gather_pending_edits();
    {
        const BusyCursor busy;
        for (Track& track : project.tracks) {
            try {
                const ReadTags tags = read_tags(track.source);
                if (!tags.title.isEmpty()) track.title = tags.title;
                if (!tags.artist.isEmpty()) track.artist = tags.artist;
                track.status = QStringLiteral("Теги прочитаны");
            } catch (const KrtError& error) {
                track.status = QStringLiteral("Ошибка тегов: ") + error.message();
            } catch (const std::exception& error) {
                track.status =
                    QStringLiteral("Ошибка тегов: ") + QString::fromLocal8Bit(error.what());
            }
        }
    }
    refresh_tracks();
}

void MainWindow::remove_selected() {
    gather_pending_edits();
    std::set<int, std::greater<int>> rows;
    for (const QModelIndex& index : table->selectionModel()->selectedIndexes()) {
        rows.insert(index.row());
    }
    for (int row : rows) {
        if (row >= 0 && row < static_cast<int>(project.tracks.size())) {
            project.tracks.erase(project.tracks.begin() + row);
        }
    }
    refresh_tracks();
}

void MainWindow::move_selected(int delta) {
    gather_pending_edits();
    const int row = table->currentRow();
    const int target = row + delta;
    if (row < 0 || target < 0 || target >= static_cast<int>(project.tracks.size())) return;
    std::swap(project.tracks[static_cast<std::size_t>(row)],
              project.tracks[static_cast<std::size_t>(target)]);
    refresh_tracks();
    table->selectRow(target);
}

void MainWindow::apply_to_tracks() {
    gather_pending_edits();
    const Release release = release_form->to_release();
    for (Track& track : project.tracks) {
        track.artist = release.artist;
        track.genre = release.genre;
        track.language = release.language;
    }
    refresh_tracks();
}

void MainWindow::gather_pending_edits() {
    table->finish_editing();
    table->sync_edits(project.tracks);
    commit_track_details();
}

// ---- Track-details editor ----------------------------------------------------------------------

void MainWindow::mark_track_details_dirty() { track_details_dirty = true; }

void MainWindow::track_selection_changed(int index) {
    commit_track_details();
    load_track_details(index);
}

void MainWindow::load_track_details(int index) {
    if (index < 0 || index >= static_cast<int>(project.tracks.size())) return;
    const Track& track = project.tracks[static_cast<std::size_t>(index)];
    track_title->setText(track.title);
    track_artist->setText(track.artist);
    track_version->setText(track.version);
    track_featuring->setText(track.featuring);
    track_composer->setText(track.composer);
    track_lyricist->setText(track.lyricist);
    track_isrc->setText(track.isrc);
    track_explicit->setChecked(track.explicit_content);
    // Long texts show their beginning, not their end.
    for (QLineEdit* field : {track_title, track_artist, track_version, track_featuring,
                             track_composer, track_lyricist, track_isrc}) {
        field->setCursorPosition(0);
    }
    loaded_track_index = index;
    track_details_dirty = false;
}

void MainWindow::commit_track_details() {
    if (!track_details_dirty || loaded_track_index < 0 ||
        loaded_track_index >= static_cast<int>(project.tracks.size())) {
        return;
    }
    Track& track = project.tracks[static_cast<std::size_t>(loaded_track_index)];
    track.title = track_title->text().trimmed();
    track.artist = track_artist->text().trimmed();
    track.version = track_version->text().trimmed();
    track.featuring = track_featuring->text().trimmed();
    track.composer = track_composer->text().trimmed();
    track.lyricist = track_lyricist->text().trimmed();
    track.isrc = track_isrc->text().trimmed();
    track.explicit_content = track_explicit->isChecked();
    // The row must hold the committed texts too, or the next reading of the table would bring
    // the older ones back.
    if (loaded_track_index < table->rowCount()) {
        table->item(loaded_track_index, TrackTable::TITLE)->setText(track.title);
        table->item(loaded_track_index, TrackTable::ARTIST)->setText(track.artist);
        table->item(loaded_track_index, TrackTable::VERSION)->setText(track.version);
    }
    track_details_dirty = false;
}

void MainWindow::save_track_details() {
    gather_pending_edits();
    refresh_tracks();
}

// ---- Cover page --------------------------------------------------------------------------------

void MainWindow::set_cover(const QString& path) { cover_panel->set_cover(path); }

void MainWindow::validate_cover_ui() {
    if (!cover_panel->path) {
        cover_issues->setText(QString());
        return;
    }
    const std::vector<Issue> findings = validate_cover(
        *cover_panel->path, enum_from_text<ValidationProfile>(profile->currentText()),
        allow_cmyk->isChecked());
    QStringList lines;
    bool any_error = false;
    for (const Issue& issue : findings) {
        any_error = any_error || issue.is_error();
        lines.append(
            (issue.is_error() ? QStringLiteral("Ошибка: ") : QStringLiteral("Внимание: ")) +
            issue.message);
    }
    cover_issues->setText(lines.isEmpty()
                              ? QStringLiteral("✓ Обложка прошла автоматическую проверку")
                              : lines.join(QLatin1Char('\n')));
    cover_issues->setObjectName(any_error ? QStringLiteral("error") : QStringLiteral("success"));
    _repolish(cover_issues);
}

// ---- Build page --------------------------------------------------------------------------------

void MainWindow::sync_project() {
    if (opening_project_) return;
    gather_pending_edits();
    project.release = release_form->to_release();
    const Release& release = project.release;

    if (project.tracks.size() == 1 && release.release_type == ReleaseType::SINGLE) {
        Track& only = project.tracks.front();
        const QString title = only.title.trimmed();
        if (title.isEmpty() || title == _stem(only.source)) only.title = release.title;
        only.artist = release.artist;
    }
    for (Track& track : project.tracks) {
        if (track.artist.trimmed().isEmpty()) track.artist = release.artist;
    }

    project.cover_source = cover_panel->path;
    project.profile = enum_from_text<ValidationProfile>(profile->currentText());
    // The window never builds the copies of the sources.
    project.distribution_pack = false;
    project.tagged_pack = true;
    project.output_format = enum_from_text<OutputFormat>(output_format->currentText());
    const int template_index = std::max(naming->currentIndex(), 0);
    project.naming_template = TEMPLATES[static_cast<std::size_t>(template_index)].second;
}

void MainWindow::refresh_preview() {
    if (!build || opening_project_) return;
    sync_project();

    QStringList names;
    for (const Track& track : project.tracks) {
        names.append(track_filename(track, project.naming_template,
                                    extension_for(project.output_format, track.source)));
    }
    preview->setPlainText(names.join(QLatin1Char('\n')));

    std::vector<Issue> findings = validate_project(project);
    if (project.cover_source) {
        const std::vector<Issue> cover =
            validate_cover(*project.cover_source, project.profile, allow_cmyk->isChecked());
        findings.insert(findings.end(), cover.begin(), cover.end());
    }
    QStringList lines;
    int errors = 0;
    int warnings = 0;
    for (const Issue& issue : findings) {
        if (issue.is_error()) {
            if (++errors <= MAX_SHOWN_ERRORS)
                lines.append(QStringLiteral("Ошибка: ") + issue.message);
        } else {
            ++warnings;
        }
    }
    if (errors == 0) lines.append(QStringLiteral("Блокирующих ошибок нет."));
    if (warnings > 0) lines.append(QStringLiteral("Предупреждений: %1").arg(warnings));
    validation->setText(lines.join(QLatin1Char('\n')));

    build->setEnabled(errors == 0 && project.output_dir.has_value() && !build_active_);
}

void MainWindow::on_build_option_changed() {
    reset_build_state();
    update_format_help();
    refresh_preview();
}

void MainWindow::update_format_help() {
    if (!output_format || !format_help) return;
    static const std::map<OutputFormat, QString> texts = {
        {OutputFormat::SOURCE,
         QStringLiteral("Сохраняет качество и кодек исходника. Для WAV некоторые плееры Windows "
                        "могут не показывать встроенную обложку — тогда выберите MP3, FLAC или "
                        "M4A.")},
        {OutputFormat::MP3,
         QStringLiteral("Совместимый вариант для телефонов, Windows и большинства плееров. "
                        "Обложка и новые данные будут встроены в MP3 320 кбит/с.")},
        {OutputFormat::FLAC,
         QStringLiteral("Формат без потерь. Файл будет больше, но обложка и метаданные "
                        "поддерживаются надёжно.")},
        {OutputFormat::M4A,
         QStringLiteral("Компактный AAC 256 кбит/с с обложкой; хорошо подходит для телефонов и "
                        "современных плееров.")},
        {OutputFormat::OGG,
         QStringLiteral("Открытый формат Vorbis с качественным сжатием, комментариями и "
                        "встроенной обложкой.")},
        {OutputFormat::OPUS,
         QStringLiteral("Современный компактный формат 192 кбит/с с комментариями и встроенной "
                        "обложкой.")},
    };
    format_help->setText(texts.at(enum_from_text<OutputFormat>(output_format->currentText())));
}

void MainWindow::reset_build_state() {
    if (!progress || (thread && thread->isRunning())) return;
    set_progress_complete(false);
    progress->setValue(0);
    set_progress_text(QStringLiteral("Готов к сборке"));
    cancel->setEnabled(false);
}

void MainWindow::set_progress_complete(bool complete) {
    progress->setProperty("complete", complete);
    _repolish(progress);
}

void MainWindow::set_progress_text(const QString& text) {
    static_cast<StatusProgressBar*>(progress)->set_status(text);
}

void MainWindow::choose_output() {
    const QString folder =
        dialogs_->existing_directory(this, QStringLiteral("Выходная папка"), QString());
    if (folder.isEmpty()) return;
    project.output_dir = folder;
    output_label->setText(QDir::toNativeSeparators(folder));
    reset_build_state();
    refresh_preview();
}

void MainWindow::save_project() {
    sync_project();
    const QString file =
        dialogs_->save_file_name(this, QStringLiteral("Сохранить проект"),
                                 QStringLiteral("KR-T_PROJECT.krt.json"), PROJECT_FILTER);
    if (file.isEmpty()) return;
    try {
        vornax::save_project(project, file);
    } catch (const KrtError& error) {
        dialogs_->critical(this, QStringLiteral("Проект не сохранён"), error.message());
    }
}

void MainWindow::open_project() {
    const QString file =
        dialogs_->open_file_name(this, QStringLiteral("Открыть проект"), QString(), PROJECT_FILTER);
    if (file.isEmpty()) return;
    try {
        Project opened = load_project(file);

        // Until the opened project is shown whole, the pages still hold the previous one:
        // nothing is gathered from them, and the editor's edits belong to tracks that are gone.
        opening_project_ = true;
        loaded_track_index = -1;
        track_details_dirty = false;
        project = std::move(opened);

        release_form->set_release(project.release);
        // A previous cover must not slip into the opened project; a cover that cannot be read
        // leaves the panel empty with the reason in its details.
        cover_panel->clear_cover();
        if (project.cover_source) cover_panel->set_cover(*project.cover_source);
        output_label->setText(project.output_dir ? QDir::toNativeSeparators(*project.output_dir)
                                                 : NO_OUTPUT_FOLDER);
        profile->setCurrentText(display_text(project.profile));
        output_format->setCurrentText(display_text(project.output_format));
        int template_index = 0;
        for (std::size_t i = 0; i < TEMPLATES.size(); ++i) {
            if (TEMPLATES[i].second == project.naming_template) {
                template_index = static_cast<int>(i);
                break;
            }
        }
        naming->setCurrentIndex(template_index);
        // The table must show the opened tracks before anything gathers again.
        table->set_tracks(project.tracks);
        opening_project_ = false;
        refresh_tracks();
    } catch (const KrtError& error) {
        opening_project_ = false;
        dialogs_->critical(this, QStringLiteral("Проект не открыт"), error.message());
    }
}

// ---- Build run ---------------------------------------------------------------------------------

void MainWindow::start_build() {
    sync_project();
    refresh_preview();
    if (!build->isEnabled()) return;
    // The thread of a finished build may still be winding down: let it end and be forgotten.
    if (thread) {
        thread->wait();
        QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
        if (thread) build_thread_finished();
    }

    reset_build_state();
    set_progress_complete(false);
    set_progress_text(QStringLiteral("Подготовка…"));

    thread = new QThread(this);
    worker = new BuildWorker(project, allow_cmyk->isChecked());
    worker->moveToThread(thread);
    connect(thread, &QThread::started, worker, &BuildWorker::run);
    connect(worker, &BuildWorker::progress, this, &MainWindow::on_progress, Qt::QueuedConnection);
    connect(worker, &BuildWorker::finished, this, &MainWindow::on_finished, Qt::QueuedConnection);
    connect(worker, &BuildWorker::finished, thread, &QThread::quit, Qt::DirectConnection);
    connect(worker, &BuildWorker::failed, this, &MainWindow::on_failed, Qt::QueuedConnection);
    connect(worker, &BuildWorker::failed, thread, &QThread::quit, Qt::DirectConnection);
    connect(thread, &QThread::finished, this, &MainWindow::build_thread_finished,
            Qt::QueuedConnection);

    build_active_ = true;
    build->setEnabled(false);
    cancel->setEnabled(true);
    tabs->tabBar()->setEnabled(false);
    back->setEnabled(false);
    next->setEnabled(false);
    thread->start();
}

void MainWindow::on_progress(int value, const QString& message) {
    if (closing_) return;
    set_progress_complete(value >= 100);
    progress->setValue(value);
    set_progress_text(QString::number(value) + QStringLiteral("% · ") + message);
}

void MainWindow::on_finished(const BuildResult& result) {
    if (closing_) return;
    cancel->setEnabled(false);
    set_progress_complete(true);
    progress->setValue(100);
    set_progress_text(QStringLiteral("Готово · 100%"));
    end_build_run();
    ResultDialog dialog(result, dialogs_, this);
    dialogs_->exec_dialog(&dialog);
}

void MainWindow::on_failed(const QString& message) {
    if (closing_) return;
    cancel->setEnabled(false);
    set_progress_complete(false);
    set_progress_text(QStringLiteral("Сборка не завершена"));
    end_build_run();
    dialogs_->critical(this, QStringLiteral("Сборка не завершена"), message);
}

void MainWindow::end_build_run() {
    build_active_ = false;
    build->setEnabled(true);
    tabs->tabBar()->setEnabled(true);
    next->setEnabled(true);
    tab_changed(tabs->currentIndex());
}

void MainWindow::build_thread_finished() {
    if (!thread) return;
    // The worker's thread has ended, so the worker can go now, from here.
    thread->wait();
    delete worker;
    worker = nullptr;
    thread->deleteLater();
    thread = nullptr;
}

void MainWindow::cancel_build() {
    if (!worker) return;
    worker->cancelled = true;
    cancel->setEnabled(false);
}

void MainWindow::stop_build_and_wait() {
    if (!thread) return;
    if (worker) worker->cancelled = true;
    thread->wait();
    build_active_ = false;
    build_thread_finished();
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // Nothing of a stopped build is reported once the window is closing.
    closing_ = true;
    stop_build_and_wait();
    // The upgrade page cancels its operation, waits for it, stops playback and removes its
    // preview folders.
    upgrade_panel->shutdown();
    QMainWindow::closeEvent(event);
}

void MainWindow::previous() { tabs->setCurrentIndex(std::max(tabs->currentIndex() - 1, 0)); }

void MainWindow::forward() {
    sync_project();
    tabs->setCurrentIndex(std::min(tabs->currentIndex() + 1, BUILD_TAB));
    refresh_preview();
}

void MainWindow::tab_changed(int index) {
    if (index < BUILD_TAB) reset_build_state();
    back->setVisible(index != UPGRADE_TAB);
    next->setVisible(index < BUILD_TAB);
    back->setEnabled(index > TRACKS_TAB && index != UPGRADE_TAB);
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
    QStringList paths;
    for (const QUrl& url : event->mimeData()->urls()) paths.append(url.toLocalFile());

    QStringList audio;
    for (const QString& path : paths) {
        if (QFileInfo(path).isFile() && SUPPORTED.contains(lower_suffix(path))) audio.append(path);
    }
    if (!audio.isEmpty()) {
        add_paths(audio);
        event->acceptProposedAction();
        return;
    }
    // Folders are not expanded, and an image only counts when it comes first.
    if (!paths.isEmpty() && COVER_EXTENSIONS.contains(lower_suffix(paths.first()))) {
        set_cover(paths.first());
        event->acceptProposedAction();
    }
}

}  // namespace vornax
