#include "vornax_music/app/app.h"

#include <QApplication>
#include <QFile>
#include <QIcon>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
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

}  // namespace

int run_app(int argc, char** argv) {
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
    return app->exec();
}

}  // namespace vornax
