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

  public Q_SLOTS:
    void choose();
    // Inspects the file and shows it; a file or image failure is told under the details, which
    // keep describing the cover that stays.
    void set_cover(const QString& file);
    void clear_cover();

  Q_SIGNALS:
    void cover_changed(const std::optional<QString>& path);

  protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

  private:
    void show_problem(const QString& text);

    Dialogs* dialogs_;
};

}  // namespace vornax
