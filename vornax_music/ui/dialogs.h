#pragma once

#include <QString>
#include <QStringList>
#include <functional>

class QDialog;
class QUrl;
class QWidget;

namespace vornax {

// Every modal question the window and its pages ask goes through this seam, so tests can answer
// file dialogs and message boxes without a modal loop that would never end offscreen.
class Dialogs {
  public:
    virtual ~Dialogs() = default;

    // File and folder choices; an empty result (or list) means the user cancelled.
    virtual QString open_file_name(QWidget* parent, const QString& title, const QString& dir,
                                   const QString& filter) = 0;
    virtual QStringList open_file_names(QWidget* parent, const QString& title, const QString& dir,
                                        const QString& filter) = 0;
    virtual QString existing_directory(QWidget* parent, const QString& title,
                                       const QString& dir) = 0;
    virtual QString save_file_name(QWidget* parent, const QString& title, const QString& dir,
                                   const QString& filter) = 0;

    // Message boxes with a single OK button.
    virtual void information(QWidget* parent, const QString& title, const QString& text) = 0;
    virtual void warning(QWidget* parent, const QString& title, const QString& text) = 0;
    virtual void critical(QWidget* parent, const QString& title, const QString& text) = 0;
    // A Yes/No question; true for Yes.
    virtual bool question(QWidget* parent, const QString& title, const QString& text) = 0;
    // A question answered with one of `buttons`, named in the order shown; the last one is the
    // way out (Esc). Returns the index of the button pressed, -1 when the box was closed.
    virtual int choose(QWidget* parent, const QString& title, const QString& text,
                       const QStringList& buttons) = 0;

    // Runs a dialog modally and returns its result code (QDialog::Accepted / Rejected).
    virtual int exec_dialog(QDialog* dialog) = 0;
    // Hands a URL (for instance a local folder) to the desktop; false when nothing opened it.
    virtual bool open_url(const QUrl& url) = 0;
};

// The real dialogs: QFileDialog, QMessageBox, QDialog::exec and QDesktopServices.
class QtDialogs : public Dialogs {
  public:
    QString open_file_name(QWidget* parent, const QString& title, const QString& dir,
                           const QString& filter) override;
    QStringList open_file_names(QWidget* parent, const QString& title, const QString& dir,
                                const QString& filter) override;
    QString existing_directory(QWidget* parent, const QString& title, const QString& dir) override;
    QString save_file_name(QWidget* parent, const QString& title, const QString& dir,
                           const QString& filter) override;
    void information(QWidget* parent, const QString& title, const QString& text) override;
    void warning(QWidget* parent, const QString& title, const QString& text) override;
    void critical(QWidget* parent, const QString& title, const QString& text) override;
    bool question(QWidget* parent, const QString& title, const QString& text) override;
    int choose(QWidget* parent, const QString& title, const QString& text,
               const QStringList& buttons) override;
    int exec_dialog(QDialog* dialog) override;
    bool open_url(const QUrl& url) override;
};

// The process-wide QtDialogs.
Dialogs* qt_dialogs();

// `dialogs` when given, else the process-wide QtDialogs.
inline Dialogs* dialogs_or_default(Dialogs* dialogs) { return dialogs ? dialogs : qt_dialogs(); }

// The title of the message for a failed action that has no title of its own.
inline const QString ACTION_FAILED_TITLE = QStringLiteral("Действие не выполнено");

// Runs work the user started and shows whatever it throws in a critical message titled `title`:
// our own errors with their message, anything else (an exhausted memory, a library's exception)
// as an unexpected error, so nothing a file holds can leave the event loop and end the program.
// Returns false when the work failed.
bool guarded(Dialogs* dialogs, QWidget* parent, const QString& title,
             const std::function<void()>& work);

// A slot for connect() that runs `work` guarded, titled ACTION_FAILED_TITLE. Arguments of the
// signal are dropped.
template <typename Work>
auto guarded_slot(Dialogs* dialogs, QWidget* parent, Work work) {
    return [dialogs, parent, work] { guarded(dialogs, parent, ACTION_FAILED_TITLE, work); };
}

}  // namespace vornax
