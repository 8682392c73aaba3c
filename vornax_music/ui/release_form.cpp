#include "vornax_music/ui/release_form.h"

#include <QComboBox>
#include <QDateEdit>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSpinBox>

namespace vornax {

namespace {

// A date field that is one Tab stop: Tab leaves it instead of walking day, month and year (the
// arrow keys and typing still move between them).
class OneStopDateEdit : public QDateEdit {
  public:
    using QDateEdit::QDateEdit;

  protected:
    bool focusNextPrevChild(bool next) override { return QWidget::focusNextPrevChild(next); }
};

QSpinBox* _spin_box(int minimum, int maximum, int value, QWidget* parent) {
    auto* box = new QSpinBox(parent);
    box->setRange(minimum, maximum);
    box->setValue(value);
    return box;
}

}  // namespace

ReleaseForm::ReleaseForm(QWidget* parent) : QWidget(parent) {
    const int this_year = QDate::currentDate().year();
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);

    auto* main_group = new QGroupBox(QStringLiteral("Основные данные"), this);
    auto* main_form = new QFormLayout(main_group);
    artist = new QLineEdit(main_group);
    title = new QLineEdit(main_group);
    kind = new QComboBox(main_group);
    for (ReleaseType type : enum_members<ReleaseType>()) kind->addItem(display_text(type));
    album_artist = new QLineEdit(main_group);
    date = new OneStopDateEdit(main_group);
    date->setDate(QDate::currentDate());
    date->setCalendarPopup(true);
    date->setDisplayFormat(QStringLiteral("dd.MM.yyyy"));
    recording_year = _spin_box(1900, 2200, this_year, main_group);
    genre = new QLineEdit(main_group);
    language = new QLineEdit(main_group);
    main_form->addRow(QStringLiteral("Основной исполнитель *"), artist);
    main_form->addRow(QStringLiteral("Название релиза *"), title);
    main_form->addRow(QStringLiteral("Тип"), kind);
    main_form->addRow(QStringLiteral("Album artist"), album_artist);
    main_form->addRow(QStringLiteral("Дата релиза"), date);
    main_form->addRow(QStringLiteral("Год записи"), recording_year);
    main_form->addRow(QStringLiteral("Жанр"), genre);
    main_form->addRow(QStringLiteral("Язык"), language);
    row->addWidget(main_group);

    auto* rights_group = new QGroupBox(QStringLiteral("Права и каталог"), this);
    auto* rights_form = new QFormLayout(rights_group);
    label = new QLineEdit(rights_group);
    p_owner = new QLineEdit(rights_group);
    c_owner = new QLineEdit(rights_group);
    copyright_year = _spin_box(1900, 2200, this_year, rights_group);
    upc = new QLineEdit(rights_group);
    disc = _spin_box(1, 99, 1, rights_group);
    comment = new QPlainTextEdit(rights_group);
    comment->setMaximumHeight(80);
    // Tab moves on to the next field instead of typing a tab character.
    comment->setTabChangesFocus(true);
    rights_form->addRow(QStringLiteral("Лейбл"), label);
    rights_form->addRow(QStringLiteral("Владелец ℗"), p_owner);
    rights_form->addRow(QStringLiteral("Владелец ©"), c_owner);
    rights_form->addRow(QStringLiteral("Copyright year"), copyright_year);
    rights_form->addRow(QStringLiteral("UPC/EAN"), upc);
    rights_form->addRow(QStringLiteral("Номер диска"), disc);
    rights_form->addRow(QStringLiteral("Комментарий проекта"), comment);
    row->addWidget(rights_group);
}

Release ReleaseForm::to_release() const {
    Release release;
    release.artist = artist->text().trimmed();
    release.title = title->text().trimmed();
    release.release_type = enum_from_text<ReleaseType>(kind->currentText());
    release.album_artist = album_artist->text().trimmed();
    release.release_date = date->date();
    release.recording_year = recording_year->value();
    release.genre = genre->text().trimmed();
    release.language = language->text().trimmed();
    release.label = label->text().trimmed();
    release.p_owner = p_owner->text().trimmed();
    release.c_owner = c_owner->text().trimmed();
    release.copyright_year = copyright_year->value();
    release.upc = upc->text().trimmed();
    release.disc_number = disc->value();
    release.project_comment = comment->toPlainText().trimmed();
    return release;
}

void ReleaseForm::set_release(const Release& release) {
    artist->setText(release.artist);
    title->setText(release.title);
    kind->setCurrentText(display_text(release.release_type));
    album_artist->setText(release.album_artist);
    if (release.release_date) date->setDate(*release.release_date);
    if (release.recording_year && *release.recording_year != 0) {
        recording_year->setValue(*release.recording_year);
    }
    genre->setText(release.genre);
    language->setText(release.language);
    label->setText(release.label);
    p_owner->setText(release.p_owner);
    c_owner->setText(release.c_owner);
    if (release.copyright_year && *release.copyright_year != 0) {
        copyright_year->setValue(*release.copyright_year);
    }
    upc->setText(release.upc);
    disc->setValue(release.disc_number);
    comment->setPlainText(release.project_comment);
}

}  // namespace vornax
