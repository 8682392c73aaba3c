#include "vornax_music/ui/dialogs.h"

#include <QDesktopServices>
#include <QDialog>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QStandardPaths>
#include <QUrl>
#include <exception>
#include <new>
#include <optional>

#include "vornax_music/platform/errors.h"
#include "vornax_music/platform/tool_run.h"

namespace vornax {

namespace {

// How long opening a folder may take before a handler still running counts as having shown it.
constexpr double XDG_OPEN_WAIT_SECONDS = 3.0;

}  // namespace

bool guarded(Dialogs* dialogs, QWidget* parent, const QString& title,
             const std::function<void()>& work) {
    QString text;
    try {
        work();
        return true;
    } catch (const KrtError& error) {
        text = error.message();
    } catch (const std::bad_alloc&) {
        text = QStringLiteral("Не хватило памяти, действие прервано.");
    } catch (const std::exception& error) {
        text = QStringLiteral("Непредвиденная ошибка: ") + QString::fromLocal8Bit(error.what());
    } catch (...) {
        text = QStringLiteral("Непредвиденная ошибка.");
    }
    dialogs_or_default(dialogs)->critical(parent, title, text);
    return false;
}

QString QtDialogs::open_file_name(QWidget* parent, const QString& title, const QString& dir,
                                  const QString& filter) {
    return QFileDialog::getOpenFileName(parent, title, dir, filter);
}

QStringList QtDialogs::open_file_names(QWidget* parent, const QString& title, const QString& dir,
                                       const QString& filter) {
    return QFileDialog::getOpenFileNames(parent, title, dir, filter);
}

QString QtDialogs::existing_directory(QWidget* parent, const QString& title, const QString& dir) {
    return QFileDialog::getExistingDirectory(parent, title, dir);
}

QString QtDialogs::save_file_name(QWidget* parent, const QString& title, const QString& dir,
                                  const QString& filter) {
    return QFileDialog::getSaveFileName(parent, title, dir, filter);
}

namespace {

// A message box whose buttons read in Russian even when Qt's own translations are not installed.
int _message_box(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text,
                 QMessageBox::StandardButtons buttons) {
    QMessageBox box(icon, title, text, buttons, parent);
    // Paths and messages can be copied out of the box.
    box.setTextInteractionFlags(Qt::TextSelectableByMouse);
    if (auto* yes = box.button(QMessageBox::Yes)) yes->setText(QStringLiteral("Да"));
    if (auto* no = box.button(QMessageBox::No)) no->setText(QStringLiteral("Нет"));
    return box.exec();
}

}  // namespace

void QtDialogs::information(QWidget* parent, const QString& title, const QString& text) {
    _message_box(parent, QMessageBox::Information, title, text, QMessageBox::Ok);
}

void QtDialogs::warning(QWidget* parent, const QString& title, const QString& text) {
    _message_box(parent, QMessageBox::Warning, title, text, QMessageBox::Ok);
}

void QtDialogs::critical(QWidget* parent, const QString& title, const QString& text) {
    _message_box(parent, QMessageBox::Critical, title, text, QMessageBox::Ok);
}

bool QtDialogs::question(QWidget* parent, const QString& title, const QString& text) {
    return _message_box(parent, QMessageBox::Question, title, text,
                        QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

int QtDialogs::choose(QWidget* parent, const QString& title, const QString& text,
                      const QStringList& buttons) {
    QMessageBox box(QMessageBox::Question, title, text, QMessageBox::NoButton, parent);
    box.setTextInteractionFlags(Qt::TextSelectableByMouse);
    QList<QAbstractButton*> shown;
    for (qsizetype i = 0; i < buttons.size(); ++i) {
        // The first button is the one Enter presses, the last the one Esc presses.
        const QMessageBox::ButtonRole role = i == 0 ? QMessageBox::AcceptRole
                                             : i == buttons.size() - 1
                                                 ? QMessageBox::RejectRole
                                                 : QMessageBox::DestructiveRole;
        shown.append(box.addButton(buttons[i], role));
    }
    if (!shown.isEmpty()) {
        box.setDefaultButton(qobject_cast<QPushButton*>(shown.first()));
        box.setEscapeButton(shown.last());
    }
    box.exec();
    return static_cast<int>(shown.indexOf(box.clickedButton()));
}

int QtDialogs::exec_dialog(QDialog* dialog) { return dialog->exec(); }

bool QtDialogs::open_url(const QUrl& url) {
#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
    // Qt starts xdg-open and reports success once it has started, even when it then finds
    // nothing to open the folder with: its exit status is the real answer.
    const QString xdg_open = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (!xdg_open.isEmpty()) {
        try {
            // A handler that runs in the foreground keeps it going: the folder is shown.
            const QString target =
                url.isLocalFile() ? url.toLocalFile() : url.toString(QUrl::FullyEncoded);
            const std::optional<int> status =
                run_tool_briefly(xdg_open, {target}, XDG_OPEN_WAIT_SECONDS);
            return !status || *status == 0;
        } catch (const ProcessingError&) {
            return false;
        }
    }
#endif
    return QDesktopServices::openUrl(url);
}

Dialogs* qt_dialogs() {
    static QtDialogs dialogs;
    return &dialogs;
}

}  // namespace vornax
