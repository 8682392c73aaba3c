#include "vornax_music/ui/dialogs.h"

#include <QDesktopServices>
#include <QDialog>
#include <QFileDialog>
#include <QMessageBox>
#include <QUrl>

namespace vornax {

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

void QtDialogs::information(QWidget* parent, const QString& title, const QString& text) {
    QMessageBox::information(parent, title, text);
}

void QtDialogs::warning(QWidget* parent, const QString& title, const QString& text) {
    QMessageBox::warning(parent, title, text);
}

void QtDialogs::critical(QWidget* parent, const QString& title, const QString& text) {
    QMessageBox::critical(parent, title, text);
}

bool QtDialogs::question(QWidget* parent, const QString& title, const QString& text) {
    return QMessageBox::question(parent, title, text, QMessageBox::Yes | QMessageBox::No) ==
           QMessageBox::Yes;
}

int QtDialogs::exec_dialog(QDialog* dialog) { return dialog->exec(); }

bool QtDialogs::open_url(const QUrl& url) { return QDesktopServices::openUrl(url); }

Dialogs* qt_dialogs() {
    static QtDialogs dialogs;
    return &dialogs;
}

}  // namespace vornax
