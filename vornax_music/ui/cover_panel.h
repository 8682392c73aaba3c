#pragma once

#include <QString>
#include <QWidget>
#include <optional>

class QDragEnterEvent;
class QDropEvent;
class QLabel;
class QPushButton;

namespace vornax {

class Dialogs;
class OperationRunner;

// Text the preview shows while no cover is chosen.
inline const QString COVER_HINT = QStringLiteral("Перетащите сюда JPG, PNG или TIFF");

// Chooses the release cover: a preview, the choose and remove buttons and the image's facts.
// Files may be dropped onto it. An unreadable file never replaces a chosen cover.
class CoverPanel : public QWidget {
    Q_OBJECT

  public:
    // `dialogs` answers the file dialog; null means the real one.
    explicit CoverPanel(Dialogs* dialogs = nullptr, QWidget* parent = nullptr);

    // The chosen cover file, absent while none is chosen.
    std::optional<QString> path;

    QLabel* preview = nullptr;
    QPushButton* choose_button = nullptr;
    QPushButton* remove_button = nullptr;
    QLabel* details = nullptr;
    // Why the last file given could not become the cover; empty otherwise.
    QLabel* problem = nullptr;

    // True while the chosen cover's codes and printed words are read in the background (the
    // store rules' cover facts, kept for the session by services' cover_reading).
    bool reading() const;
    // Forgets a reading in progress and waits for its worker no longer than the runner's bound;
    // true when no worker is left.
    bool shutdown();

  public Q_SLOTS:
    void choose();
    // Inspects the file and shows it; a file or image failure is told under the details, which
    // keep describing the cover that stays.
    void set_cover(const QString& file);
    void clear_cover();

  Q_SIGNALS:
    void cover_changed(const std::optional<QString>& path);
    // A reading of the cover started or ended.
    void reading_changed();

  protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

  private:
    void show_problem(const QString& text);
    void start_reading(const QString& file);

    Dialogs* dialogs_;
    OperationRunner* reader_ = nullptr;
};

}  // namespace vornax
