#include "vornax_music/ui/wheel_guard.h"

#include <QAbstractSpinBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QEvent>
#include <QScrollArea>
#include <QWheelEvent>
#include <QWidget>

namespace vornax {

namespace {

// Hands a wheel turn over an unfocused box to the scrolling area instead of the box.
class WheelGuard : public QObject {
  public:
    explicit WheelGuard(QScrollArea* area) : QObject(area), area_(area) {}

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Wheel) return false;
        if (static_cast<QWidget*>(watched)->hasFocus()) return false;
        const auto* wheel = static_cast<QWheelEvent*>(event);
        QWidget* viewport = area_->viewport();
        QWheelEvent passed(viewport->mapFromGlobal(wheel->globalPosition()),
                           wheel->globalPosition(), wheel->pixelDelta(), wheel->angleDelta(),
                           wheel->buttons(), wheel->modifiers(), wheel->phase(), wheel->inverted(),
                           wheel->source());
        QCoreApplication::sendEvent(viewport, &passed);
        return true;
    }

  private:
    QScrollArea* area_;
};

void _guard(QWidget* box, WheelGuard* guard) {
    box->installEventFilter(guard);
    // A box with wheel focus would take the focus from the first turn and every turn after it.
    if (box->focusPolicy() == Qt::WheelFocus) box->setFocusPolicy(Qt::StrongFocus);
}

}  // namespace

void guard_wheel(QScrollArea* area) {
    QWidget* page = area->widget();
    if (!page) return;
    auto* guard = new WheelGuard(area);
    for (QComboBox* box : page->findChildren<QComboBox*>()) _guard(box, guard);
    for (QAbstractSpinBox* box : page->findChildren<QAbstractSpinBox*>()) _guard(box, guard);
}

}  // namespace vornax
