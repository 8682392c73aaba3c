#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <deque>
#include <functional>
#include <vector>

#include "vornax_music/ui/dialogs.h"

namespace vornax::test {

// Answers the window's dialogs without a modal loop. Every call is recorded in `calls`; file
// dialogs and questions take their answers from the queues in order (an empty queue answers
// "cancelled" or No).
class FakeDialogs : public Dialogs {
  public:
    struct Call {
        QString kind;  // "open_file_name", "warning", "exec_dialog", ...
        QString title;
        QString text;              // message text, or the dialog's filter for file dialogs
        QString dir;               // start folder of file dialogs
        QStringList buttons = {};  // the buttons of a choice
    };

    std::vector<Call> calls;
    std::deque<QString> file_answers;       // open_file_name, save_file_name, existing_directory
    std::deque<QStringList> files_answers;  // open_file_names
    std::deque<bool> question_answers;      // question; an empty queue answers No
    std::deque<int> choice_answers;         // choose; an empty queue closes the box (-1)
    std::vector<QUrl> opened_urls;
    // What open_url answers: false as on a system with no handler for the URL.
    bool open_url_result = true;
    // Runs inside exec_dialog with the live dialog (shown, not modal) and returns its result
    // code; without it the dialog is rejected.
    std::function<int(QDialog*)> on_dialog;

    QString open_file_name(QWidget*, const QString& title, const QString& dir,
                           const QString& filter) override {
        calls.push_back({QStringLiteral("open_file_name"), title, filter, dir});
        return take(file_answers, QString());
    }
    QStringList open_file_names(QWidget*, const QString& title, const QString& dir,
                                const QString& filter) override {
        calls.push_back({QStringLiteral("open_file_names"), title, filter, dir});
        return take(files_answers, QStringList());
    }
    QString existing_directory(QWidget*, const QString& title, const QString& dir) override {
        calls.push_back({QStringLiteral("existing_directory"), title, QString(), dir});
        return take(file_answers, QString());
    }
    QString save_file_name(QWidget*, const QString& title, const QString& dir,
                           const QString& filter) override {
        calls.push_back({QStringLiteral("save_file_name"), title, filter, dir});
        return take(file_answers, QString());
    }
    void information(QWidget*, const QString& title, const QString& text) override {
        calls.push_back({QStringLiteral("information"), title, text, QString()});
    }
    void warning(QWidget*, const QString& title, const QString& text) override {
        calls.push_back({QStringLiteral("warning"), title, text, QString()});
    }
    void critical(QWidget*, const QString& title, const QString& text) override {
        calls.push_back({QStringLiteral("critical"), title, text, QString()});
    }
    bool question(QWidget*, const QString& title, const QString& text) override {
        calls.push_back({QStringLiteral("question"), title, text, QString()});
        return take(question_answers, false);
    }
    int choose(QWidget*, const QString& title, const QString& text,
               const QStringList& buttons) override {
        calls.push_back({QStringLiteral("choose"), title, text, QString(), buttons});
        return take(choice_answers, -1);
    }
    int exec_dialog(QDialog* dialog) override {
        calls.push_back({QStringLiteral("exec_dialog"), dialog->windowTitle(), QString(), {}});
        if (!on_dialog) return QDialog::Rejected;
        dialog->show();
        return on_dialog(dialog);
    }
    bool open_url(const QUrl& url) override {
        opened_urls.push_back(url);
        return open_url_result;
    }

    // The calls of one kind, in order.
    std::vector<Call> calls_of(const QString& kind) const {
        std::vector<Call> found;
        for (const Call& call : calls) {
            if (call.kind == kind) found.push_back(call);
        }
        return found;
    }

  private:
    template <typename T>
    static T take(std::deque<T>& queue, T fallback) {
        if (queue.empty()) return fallback;
        T value = std::move(queue.front());
        queue.pop_front();
        return value;
    }
};

}  // namespace vornax::test
