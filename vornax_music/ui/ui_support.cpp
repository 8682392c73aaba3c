/*
 * Registers the compiled-in resources once, loads resource pictures scaled to a box, and drives
 * the style sheet's "severity" hook. set_severity turns a Severity into its property name and
 * re-polishes the widget only when that name changes, because a style sheet does not re-read a
 * dynamic property on its own.
 */
#include "vornax_music/ui/ui_support.h"

#include <QStyle>
#include <QWidget>
#include <mutex>

// Q_INIT_RESOURCE declares the registration function where it is used, so it must run outside
// any namespace.
static void register_compiled_resources() { Q_INIT_RESOURCE(resources); }

namespace vornax {

void ensure_resources() {
    static std::once_flag once;
    // std::call_once runs the registration exactly once, even when several threads arrive
    // together; every later call returns at once.
    std::call_once(once, register_compiled_resources);
}

QPixmap fitted_pixmap(const QString& resource, QSize box) {
    ensure_resources();
    const QPixmap picture(resource);
    // A missing or unreadable resource gives a null pixmap, and scaling it would give only another
    // null one, so an empty pixmap is returned straight away.
    if (picture.isNull()) return QPixmap();
    return picture.scaled(box, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

void repolish(QWidget* widget) {
    // Unpolish then polish makes the style re-evaluate selectors on properties and object names;
    // update() then repaints with the new look.
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
    widget->update();
}

QString severity_name(Severity severity) {
    switch (severity) {
        case Severity::SUCCESS:
            return QStringLiteral("success");
        case Severity::WARNING:
            return QStringLiteral("warning");
        case Severity::ERROR:
            return QStringLiteral("error");
        case Severity::NONE:
            break;
    }
    // NONE falls through to an empty name, which the sheet's selectors do not match, so the widget
    // keeps its plain look.
    return QString();
}

void set_severity(QWidget* widget, Severity severity) {
    const QString name = severity_name(severity);
    // An unchanged name skips the repolish: setting WARNING twice polishes the widget once.
    if (widget->property("severity").toString() == name) return;
    widget->setProperty("severity", name);
    repolish(widget);
}

}  // namespace vornax
