#include "vornax_music/ui/main_window.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QScrollArea>
#include <QTabWidget>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <mutex>

#include "vornax_music/app/brand.h"
#include "vornax_music/ui/about_dialog.h"
#include "vornax_music/ui/dialogs.h"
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
        QStringLiteral(
            "Локальная подготовка релизного пакета · исходники остаются неизменными"),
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

// The tracks page fills this tab.
void MainWindow::make_tracks_page() { tabs->addTab(new QWidget(), QStringLiteral("1  Треки")); }

// The release page fills this tab.
void MainWindow::make_release_page() {
    tabs->addTab(new QWidget(), QStringLiteral("2  Данные релиза"));
}

// The cover page fills this tab.
void MainWindow::make_cover_page() {
    tabs->addTab(new QWidget(), QStringLiteral("3  Обложка и проверка"));
}

// The build page fills this tab.
void MainWindow::make_build_page() { tabs->addTab(new QWidget(), QStringLiteral("4  Сборка")); }

// Adding files belongs to the tracks page.
void MainWindow::add_paths(const QStringList&) {}

// The cover panel of the cover page takes the picture.
void MainWindow::set_cover(const QString&) {}

// Gathering the pages' fields into the project belongs to the build page.
void MainWindow::sync_project() {}

// The build page's name preview and validation.
void MainWindow::refresh_preview() {}

// The build page's progress reset.
void MainWindow::reset_build_state() {}

// The project file commands belong to the build page.
void MainWindow::open_project() {}
void MainWindow::save_project() {}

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
