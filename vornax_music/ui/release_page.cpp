#include "vornax_music/ui/release_page.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <algorithm>

#include "vornax_music/domain/loudness.h"
#include "vornax_music/domain/release_checks.h"
#include "vornax_music/services/audio_check.h"
#include "vornax_music/ui/release_form.h"

namespace vornax {

namespace {

// "03 · Intro".
QString _selector_text(const Track& track) {
    return QStringLiteral("%1").arg(track.number, 2, 10, QLatin1Char('0')) + QStringLiteral(" · ") +
           track.title;
}

}  // namespace

TrackEditor::TrackEditor(QWidget* parent) : QFrame(parent) {
    setObjectName(QStringLiteral("panel"));
    // Eight fields in one line leave each too narrow to read at the window's size, so they
    // wrap after the fourth; the order stays the same.
    auto* grid = new QGridLayout(this);
    int field_count = 0;
    const auto add_column = [&](const QString& caption, QWidget* field) {
        const int line = field_count / 4 * 2;
        const int column = field_count % 4;
        grid->addWidget(new QLabel(caption, this), line, column);
        grid->addWidget(field, line + 1, column);
        grid->setColumnStretch(column, 1);
        ++field_count;
    };
    selector_ = new QComboBox(this);
    add_column(QStringLiteral("Трек"), selector_);
    title_ = new QLineEdit(this);
    artist_ = new QLineEdit(this);
    version_ = new QLineEdit(this);
    featuring_ = new QLineEdit(this);
    composer_ = new QLineEdit(this);
    lyricist_ = new QLineEdit(this);
    isrc_ = new QLineEdit(this);
    add_column(QStringLiteral("Название"), title_);
    add_column(QStringLiteral("Исполнитель"), artist_);
    add_column(QStringLiteral("Версия"), version_);
    add_column(QStringLiteral("Featuring"), featuring_);
    add_column(QStringLiteral("Композитор"), composer_);
    add_column(QStringLiteral("Автор текста"), lyricist_);
    add_column(QStringLiteral("ISRC"), isrc_);
    // The check box and the button get a line of their own below the fields: beside them they
    // would widen the panel past a small window.
    auto* actions = new QHBoxLayout();
    explicit_ = new QCheckBox(QStringLiteral("Explicit"), this);
    actions->addWidget(explicit_);
    save_ = new QPushButton(QStringLiteral("Сохранить поля трека"), this);
    actions->addWidget(save_);
    actions->addStretch();
    grid->addLayout(actions, 4, 0, 1, -1);
    loudness_ = new QLabel(this);
    loudness_->setObjectName(QStringLiteral("subtitle"));
    loudness_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Long figures wrap rather than widen the page.
    loudness_->setWordWrap(true);
    grid->addWidget(loudness_, 5, 0, 1, -1);

    // Only the user's edits mark the editor: loading a track sets texts without this signal.
    for (QLineEdit* field : {title_, artist_, version_, featuring_, composer_, lyricist_, isrc_}) {
        connect(field, &QLineEdit::textEdited, this, [this, field] {
            dirty_ = true;
            edited_.insert(field);
        });
    }
    connect(explicit_, &QCheckBox::toggled, this, [this] {
        dirty_ = true;
        edited_.insert(explicit_);
    });
    connect(selector_, &QComboBox::currentIndexChanged, this, &TrackEditor::selection_changed);
    connect(save_, &QPushButton::clicked, this, &TrackEditor::save_requested);
    set_release_artist(QString());
}

void TrackEditor::bind(std::vector<Track>* tracks) {
    tracks_ = tracks;
    loaded_index_ = -1;
    dirty_ = false;
    edited_.clear();
}

void TrackEditor::set_release_artist(const QString& artist) {
    artist_->setPlaceholderText(artist.isEmpty() ? QStringLiteral("исполнитель релиза") : artist);
}

void TrackEditor::show_list() {
    const int count = tracks_ ? static_cast<int>(tracks_->size()) : 0;
    const int remembered = selector_->currentIndex();
    {
        const QSignalBlocker blocker(selector_);
        selector_->clear();
        for (int i = 0; i < count; ++i) selector_->addItem(_selector_text((*tracks_)[i]));
    }
    if (count == 0) {
        loaded_index_ = -1;
        dirty_ = false;
        edited_.clear();
        return;
    }
    const int index = std::clamp(remembered, 0, count - 1);
    // A changed choice is handled as the user's own (commit, then load).
    selector_->setCurrentIndex(index);
    load(index);
}

void TrackEditor::commit() {
    if (!dirty_ || !valid(loaded_index_)) return;
    Track& track = (*tracks_)[static_cast<std::size_t>(loaded_index_)];
    // A field the user did not touch may show an older text than the track holds by now (the
    // table or the release may have changed it): only typed fields are written.
    const std::pair<QLineEdit*, QString*> fields[] = {
        {title_, &track.title},         {artist_, &track.artist},     {version_, &track.version},
        {featuring_, &track.featuring}, {composer_, &track.composer}, {lyricist_, &track.lyricist},
    };
    for (const auto& [field, value] : fields) {
        if (edited_.contains(field)) *value = field->text().trimmed();
    }
    if (edited_.contains(isrc_)) {
        // Blanks and hyphens in an ISRC are presentation only: the track keeps the bare code,
        // and the field shows it as stored.
        track.isrc = normalize_isrc(isrc_->text());
        if (isrc_->text() != track.isrc) isrc_->setText(track.isrc);
    }
    if (edited_.contains(explicit_)) track.explicit_content = explicit_->isChecked();
    edited_.clear();
    dirty_ = false;
    Q_EMIT committed(loaded_index_);
}

void TrackEditor::selection_changed(int index) {
    commit();
    load(index);
}

void TrackEditor::load(int index) {
    if (!valid(index)) return;
    const Track& track = (*tracks_)[static_cast<std::size_t>(index)];
    title_->setText(track.title);
    artist_->setText(track.artist);
    version_->setText(track.version);
    featuring_->setText(track.featuring);
    composer_->setText(track.composer);
    lyricist_->setText(track.lyricist);
    isrc_->setText(track.isrc);
    explicit_->setChecked(track.explicit_content);
    // Long texts show their beginning, not their end.
    for (QLineEdit* field : {title_, artist_, version_, featuring_, composer_, lyricist_, isrc_}) {
        field->setCursorPosition(0);
    }
    loaded_index_ = index;
    dirty_ = false;
    edited_.clear();
    show_loudness();
}

void TrackEditor::show_loudness() {
    std::optional<AudioCheck> check;
    if (valid(loaded_index_)) {
        const QString& digest = (*tracks_)[static_cast<std::size_t>(loaded_index_)].source_sha256;
        if (!digest.isEmpty()) check = AudioCheckCache::shared().find(digest);
    }
    if (!check) {
        loudness_->clear();
    } else if (check->damaged) {
        loudness_->setText(check->problem);
    } else {
        // Two lines keep the page's height: the figures, then the services side by side.
        QStringList lines = loudness_details(*check);
        if (lines.size() > 1) lines = {lines.front(), lines.mid(1).join(QStringLiteral(" · "))};
        loudness_->setText(lines.join(QLatin1Char('\n')));
    }
}

bool TrackEditor::valid(int index) const {
    return tracks_ && index >= 0 && index < static_cast<int>(tracks_->size());
}

ReleasePage::ReleasePage(QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    form_ = new ReleaseForm(this);
    layout->addWidget(form_);

    apply_ =
        new QPushButton(QStringLiteral("Применить исполнителя, жанр и язык ко всем трекам"), this);
    connect(apply_, &QPushButton::clicked, this, &ReleasePage::apply_requested);
    layout->addWidget(apply_, 0, Qt::AlignLeft);

    editor_ = new TrackEditor(this);
    layout->addWidget(editor_);
    layout->addStretch();
}

void ReleasePage::load(const Project& project) { form_->set_release(project.release); }

void ReleasePage::gather_into(Project& project) const { project.release = release(); }

Release ReleasePage::release() const { return form_->to_release(); }

QString ReleasePage::artist() const { return form_->artist->text().trimmed(); }

}  // namespace vornax
