#pragma once

#include <QFrame>
#include <QString>
#include <QWidget>
#include <vector>

#include "vornax_music/domain/models.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace vornax {

class ReleaseForm;

// The track-details editor: every field of one track of the tracks page's list at a time. It
// follows a load/commit cycle: it writes back only into the track it was loaded from, and only
// once the user changed one of its fields.
class TrackEditor : public QFrame {
    Q_OBJECT

  public:
    explicit TrackEditor(QWidget* parent = nullptr);

    // The list the editor edits (the tracks page's own; null detaches it).
    void bind(std::vector<Track>* tracks);
    // The list has changed: the selector lists it anew, keeps its choice within the list and
    // loads the chosen track. An empty list leaves the fields unbound (their texts stay).
    void show_list();
    // Writes every field into the loaded track when the user changed any since it was loaded;
    // then `committed` is emitted.
    void commit();
    // Shows the loaded track's loudness and how much the streaming services turn it down, from
    // the session's audio-check results (nothing while its check has not finished).
    void show_loudness();

    // Position of the track the fields show; -1 when none.
    int loaded_index() const { return loaded_index_; }
    // The user changed a field since the track was loaded or committed.
    bool dirty() const { return dirty_; }

    QComboBox* selector() const { return selector_; }
    QLineEdit* title_field() const { return title_; }
    QLineEdit* artist_field() const { return artist_; }
    QLineEdit* version_field() const { return version_; }
    QLineEdit* featuring_field() const { return featuring_; }
    QLineEdit* composer_field() const { return composer_; }
    QLineEdit* lyricist_field() const { return lyricist_; }
    QLineEdit* isrc_field() const { return isrc_; }
    QCheckBox* explicit_box() const { return explicit_; }
    QLabel* loudness_label() const { return loudness_; }
    QPushButton* save_button() const { return save_; }

  Q_SIGNALS:
    // The track at `index` took the fields: its row in the track table must show them too.
    void committed(int index);
    // "Сохранить поля трека": the tracks page gathers every pending edit and refreshes.
    void save_requested();

  private:
    void selection_changed(int index);
    void load(int index);
    bool valid(int index) const;

    std::vector<Track>* tracks_ = nullptr;
    int loaded_index_ = -1;
    bool dirty_ = false;

    QComboBox* selector_ = nullptr;
    QLineEdit* title_ = nullptr;
    QLineEdit* artist_ = nullptr;
    QLineEdit* version_ = nullptr;
    QLineEdit* featuring_ = nullptr;
    QLineEdit* composer_ = nullptr;
    QLineEdit* lyricist_ = nullptr;
    QLineEdit* isrc_ = nullptr;
    QCheckBox* explicit_ = nullptr;
    QPushButton* save_ = nullptr;
    QLabel* loudness_ = nullptr;
};

// The second page: the release form, the button that applies its values to every track, and the
// track-details editor.
class ReleasePage : public QWidget {
    Q_OBJECT

  public:
    explicit ReleasePage(QWidget* parent = nullptr);

    // Shows the project's release.
    void load(const Project& project);
    // The release as the form shows it becomes the project's.
    void gather_into(Project& project) const;

    Release release() const;
    // The artist field, trimmed: the artist of tracks being added.
    QString artist() const;

    ReleaseForm* form() const { return form_; }
    QPushButton* apply_button() const { return apply_; }
    TrackEditor* track_editor() const { return editor_; }

  Q_SIGNALS:
    // "Применить исполнителя, жанр и язык ко всем трекам".
    void apply_requested();

  private:
    ReleaseForm* form_ = nullptr;
    QPushButton* apply_ = nullptr;
    TrackEditor* editor_ = nullptr;
};

}  // namespace vornax
