#pragma once

#include <QWidget>

#include "vornax_music/domain/models.h"

class QComboBox;
class QDateEdit;
class QLineEdit;
class QPlainTextEdit;
class QSpinBox;

namespace vornax {

// The release's metadata: main data on the left, rights and catalogue on the right. It only
// holds widgets; the window reads it with to_release and fills it with set_release.
class ReleaseForm : public QWidget {
    Q_OBJECT

  public:
    explicit ReleaseForm(QWidget* parent = nullptr);

    // A release from the fields: texts trimmed, the type from the list, the date and the three
    // numbers as shown (so date and both years are always present).
    Release to_release() const;
    // Shows `release`; a missing date or a missing (or zero) year leaves its field as it is, and
    // the disc number is held to the spin box's range.
    void set_release(const Release& release);

    // "Основные данные".
    QLineEdit* artist = nullptr;
    QLineEdit* title = nullptr;
    QComboBox* kind = nullptr;
    QLineEdit* album_artist = nullptr;
    QDateEdit* date = nullptr;
    QSpinBox* recording_year = nullptr;
    QLineEdit* genre = nullptr;
    QLineEdit* language = nullptr;
    // "Права и каталог".
    QLineEdit* label = nullptr;
    QLineEdit* p_owner = nullptr;
    QLineEdit* c_owner = nullptr;
    QSpinBox* copyright_year = nullptr;
    QLineEdit* upc = nullptr;
    QSpinBox* disc = nullptr;
    QPlainTextEdit* comment = nullptr;
};

}  // namespace vornax
