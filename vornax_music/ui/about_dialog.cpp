#include "vornax_music/ui/about_dialog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "vornax_music/platform/brand.h"
#include "vornax_music/ui/ui_support.h"

namespace vornax {

AboutDialog::AboutDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("О программе %1").arg(brand::APP_NAME));
    resize(560, 390);
    auto* layout = new QVBoxLayout(this);

    auto* logo = new QLabel(this);
    logo->setPixmap(fitted_pixmap(LOGO_RESOURCE, QSize(360, 110)));
    logo->setAlignment(Qt::AlignCenter);
    layout->addWidget(logo);

    auto* title =
        new QLabel(QStringLiteral("%1 · версия %2").arg(brand::APP_NAME, brand::VERSION), this);
    title->setAlignment(Qt::AlignCenter);
    title->setStyleSheet(QStringLiteral("font-size:22px;font-weight:700"));
    layout->addWidget(title);

    auto* caption = new QLabel(brand::STUDIO_CAPTION, this);
    caption->setAlignment(Qt::AlignCenter);
    layout->addWidget(caption);

    auto* details = new QLabel(
        QStringLiteral(
            "Локальная подготовка музыкальных релизов и аудиоапгрейд.\n"
            "Файлы не отправляются в интернет: обработка выполняется на этом компьютере.\n"
            "\n"
            "Сторонние компоненты: Qt 6 (LGPLv3), TagLib (LGPL 2.1 / MPL 1.1), "
            "libvips (LGPL 2.1+), LittleCMS 2 (MIT), FFmpeg — системная сборка программ ffmpeg "
            "и ffprobe (LGPL или GPL в зависимости от сборки), nlohmann/json (MIT), "
            "ICU (лицензия Unicode), OpenSSL (Apache 2.0). Тексты лицензий и условия — "
            "в файле THIRD_PARTY_NOTICES.md рядом с документацией проекта."),
        this);
    details->setTextFormat(Qt::PlainText);
    details->setWordWrap(true);
    layout->addWidget(details);

    layout->addStretch();
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    buttons->button(QDialogButtonBox::Close)->setText(QStringLiteral("Закрыть"));
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

}  // namespace vornax
