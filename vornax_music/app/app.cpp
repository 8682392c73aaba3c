#include "vornax_music/app/app.h"

#include <QApplication>
#include <QFile>
#include <QIcon>
#include <QLibraryInfo>
#include <QLocale>
#include <QTimer>
#include <QTranslator>
#include <cstdio>
#include <cstring>
#include <memory>

#include "vornax_music/platform/brand.h"
#include "vornax_music/platform/errors.h"
#include "vornax_music/services/upgrade/presets.h"
#include "vornax_music/ui/dialogs.h"
#include "vornax_music/ui/main_window.h"

namespace vornax {

namespace {

// The style sheet is part of every installation; without it the program still starts, unstyled.
QString _style_sheet() {
    QFile file(STYLE_SHEET_RESOURCE);
    if (!file.open(QIODevice::ReadOnly)) return QString();
    return QString::fromUtf8(file.readAll());
}

const char* const HELP_TEXT =
    "Использование: krt [ПРОЕКТ.krt.json | АУДИО...]\n"
    "\n"
    "Открывает окно KR-T. Один файл проекта открывается, как по кнопке «Открыть проект»;\n"
    "аудиофайлы (WAV, FLAC, MP3, M4A, AAC, AIFF, OGG, Opus) добавляются треками по порядку.\n"
    "Без аргументов окно открывается с новым проектом.\n"
    "\n"
    "Параметры:\n"
    "  -h, --help      показать эту справку\n"
    "  --version       показать версию\n"
    "\n"
    "Команды без окна: krt-cli --help\n";

// "--help" and "--version" are answered before any window system is needed.
bool _answered_without_window(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(HELP_TEXT, stdout);
            return true;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("%s %s\n", brand::APP_NAME.toUtf8().constData(),
                        brand::VERSION.toUtf8().constData());
            return true;
        }
    }
    return false;
}

}  // namespace

int run_app(int argc, char** argv) {
    if (_answered_without_window(argc, argv)) return 0;
    std::unique_ptr<QApplication> owned;
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (!app) {
        owned = std::make_unique<QApplication>(argc, argv);
        app = owned.get();
    }
    QCoreApplication::setApplicationName(brand::LEGACY_APP_NAME);
    // No display name: the platform would append it to every window title, and the titles
    // name the program already where they need to ("KR-T 0.2.3", not "KR-T 0.2.3 — KR-T").
    QCoreApplication::setOrganizationName(brand::STUDIO_NAME);
    // Ties the window to the installed desktop entry (its icon and name in docks and task bars;
    // on X11 the entry names the window class VORNAX-MUSIC instead).
    QGuiApplication::setDesktopFileName(QStringLiteral("krt"));
    // Qt's own texts (file dialogs, standard buttons) in Russian where its translations are
    // installed; without them those few texts stay English.
    QTranslator qt_texts;
    if (qt_texts.load(QLocale(QLocale::Russian), QStringLiteral("qtbase"), QStringLiteral("_"),
                      QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        QCoreApplication::installTranslator(&qt_texts);
    }
    ensure_resources();
    QApplication::setWindowIcon(QIcon(APP_ICON_RESOURCE));
    app->setStyleSheet(_style_sheet());

    // A broken preset table stops the start before any window exists.
    try {
        upgrade::validate_presets();
    } catch (const KrtError& error) {
        qt_dialogs()->critical(nullptr, brand::APP_NAME, error.message());
        return 1;
    }

    MainWindow window;
    window.show();
    // The files the program was started with are taken once the window is up, so any message
    // about them appears over it. Qt has already removed the options it handles itself.
    const QStringList files = QCoreApplication::arguments().mid(1);
    QTimer::singleShot(0, &window, [&window, files] { window.open_start_arguments(files); });
    return app->exec();
}

}  // namespace vornax
