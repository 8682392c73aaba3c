#pragma once

// What the window and its pages share: the compiled-in resources and the style sheet's hooks.

#include <QColor>
#include <QPixmap>
#include <QSize>
#include <QString>

class QWidget;

namespace vornax {

// Pictures and the style sheet compiled in from vornax_music/resources.
inline const QString APP_ICON_RESOURCE = QStringLiteral(":/vornax-music.ico");
inline const QString BRAND_ICON_RESOURCE = QStringLiteral(":/vornax-music-icon.png");
inline const QString LOGO_RESOURCE = QStringLiteral(":/vornax-logo.png");
inline const QString STYLE_SHEET_RESOURCE = QStringLiteral(":/styles.qss");

// Registers the compiled-in resources (they live in a static library, so nothing links them in
// unless asked). Safe to call more than once.
void ensure_resources();

// A resource picture scaled smoothly to fit `box`, keeping its aspect ratio; an empty pixmap when
// the picture is missing.
QPixmap fitted_pixmap(const QString& resource, QSize box);

// Grey of placeholder texts (a blank field that stands for another value).
inline const QColor PLACEHOLDER_COLOUR(0x76, 0x80, 0x91);

// Applies the style sheet again after an object name or a property the sheet selects on changed.
void repolish(QWidget* widget);

// How serious what a widget reports is. The style sheet colours it through the dynamic property
// "severity" ("success", "warning", "error"; none when empty), the same on every page.
enum class Severity { NONE, SUCCESS, WARNING, ERROR };
void set_severity(QWidget* widget, Severity severity);
QString severity_name(Severity severity);

// The style sheet's colour of errors, for text that is painted rather than styled (table cells).
inline const QColor ERROR_COLOUR(0xff, 0x7b, 0x7b);

}  // namespace vornax
