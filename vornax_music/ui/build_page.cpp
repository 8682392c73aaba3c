#include "vornax_music/ui/build_page.h"

#include <QComboBox>
#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStringList>
#include <QStyleOptionProgressBar>
#include <QStylePainter>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <map>

#include "vornax_music/domain/naming.h"
#include "vornax_music/services/audio_check.h"
#include "vornax_music/services/package_builder.h"
#include "vornax_music/ui/dialogs.h"
#include "vornax_music/ui/operation_runner.h"
#include "vornax_music/ui/result_dialog.h"
#include "vornax_music/ui/store_findings_view.h"
#include "vornax_music/ui/ui_support.h"

namespace vornax {

namespace {

const QString NO_OUTPUT_FOLDER = QStringLiteral("Выходная папка не выбрана");
// The validation label lists at most this many errors.
constexpr int MAX_SHOWN_ERRORS = 6;
// The idle progress bar's text when a build may start.
const QString READY_TEXT = QStringLiteral("Готов к сборке");

// A progress bar that shows its status text as it is: the plain bar would read "%p", "%v" and
// "%m" inside a message (a track title, say) as placeholders.
class StatusProgressBar : public QProgressBar {
  public:
    using QProgressBar::QProgressBar;
    QString text() const override { return status_; }
    void set_status(const QString& status) {
        status_ = status;
        setToolTip(status);
        update();
    }

  protected:
    // A status longer than the bar is cut at its end, not at both sides around the centre.
    void paintEvent(QPaintEvent*) override {
        QStylePainter painter(this);
        QStyleOptionProgressBar option;
        initStyleOption(&option);
        option.text = fontMetrics().elidedText(status_, Qt::ElideRight,
                                               std::max(contentsRect().width() - 16, 0));
        painter.drawControl(QStyle::CE_ProgressBar, option);
    }

  private:
    QString status_;
};

// The ready names: the box asks for no more than its minimum and takes the room that is left.
// A box that asked for more, or whose height the layout ignored, would leave the wrapped
// findings below it too little height in a small window.
class NamesPreview : public QPlainTextEdit {
  public:
    using QPlainTextEdit::QPlainTextEdit;
    QSize sizeHint() const override {
        return QSize(QPlainTextEdit::sizeHint().width(), minimumHeight());
    }
};

QString _format_help(OutputFormat format) {
    static const std::map<OutputFormat, QString> texts = {
        {OutputFormat::SOURCE,
         QStringLiteral("Сохраняет качество и кодек исходника. Для WAV некоторые плееры Windows "
                        "могут не показывать встроенную обложку — тогда выберите MP3, FLAC или "
                        "M4A.")},
        {OutputFormat::MP3,
         QStringLiteral("Совместимый вариант для телефонов, Windows и большинства плееров. "
                        "Обложка и новые данные будут встроены в MP3 320 кбит/с.")},
        {OutputFormat::FLAC,
         QStringLiteral("Формат без потерь. Файл будет больше, но обложка и метаданные "
                        "поддерживаются надёжно.")},
        {OutputFormat::M4A,
         QStringLiteral("Компактный AAC 256 кбит/с с обложкой; хорошо подходит для телефонов и "
                        "современных плееров.")},
        {OutputFormat::OGG,
         QStringLiteral("Открытый формат Vorbis с качественным сжатием, комментариями и "
                        "встроенной обложкой.")},
        {OutputFormat::OPUS,
         QStringLiteral("Современный компактный формат 192 кбит/с с комментариями и встроенной "
                        "обложкой.")},
    };
    return texts.at(format);
}

// "Проверка аудио: 3 из 10…" while the audio checks of the project's tracks run: how many of the
// tracks with a content digest have a result. Empty when nothing is being checked.
QString _audio_progress_text(const Project& project, const AudioChecks& audio, bool checking) {
    if (!checking) return {};
    const auto total =
        std::count_if(project.tracks.begin(), project.tracks.end(),
                      [](const Track& track) { return !track.source_sha256.isEmpty(); });
    if (static_cast<std::size_t>(total) <= audio.size()) return {};
    return QStringLiteral("Проверка аудио: %1 из %2…").arg(audio.size()).arg(total);
}

// The validation label's text: the first errors (and how many more there are), or that there is
// none, then the count of the warnings (advice and findings marked «Это верно» are not counted).
// While audio is still checked (`audio_progress` is not empty) its line takes the place of "no
// blocking errors": an unchecked file may still turn out damaged.
QString _findings_text(const std::vector<RuledIssue>& findings, const StoreFindingsView& marks,
                       const QString& audio_progress = {}) {
    QStringList lines;
    int errors = 0;
    int warnings = 0;
    for (const RuledIssue& issue : findings) {
        if (issue.is_error()) {
            if (++errors <= MAX_SHOWN_ERRORS)
                lines.append(QStringLiteral("Ошибка: ") + issue.message);
        } else if (issue.severity == QLatin1String("warning") && !marks.is_marked(issue)) {
            ++warnings;
        }
    }
    if (errors > MAX_SHOWN_ERRORS) {
        lines.append(QStringLiteral("…и ещё %1").arg(errors - MAX_SHOWN_ERRORS));
    }
    if (!audio_progress.isEmpty()) {
        lines.append(audio_progress);
    } else if (errors == 0) {
        lines.append(QStringLiteral("Блокирующих ошибок нет."));
    }
    if (warnings > 0) lines.append(QStringLiteral("Предупреждений: %1").arg(warnings));
    return lines.join(QLatin1Char('\n'));
}

// What the idle progress bar says: what holds the build back, most decisive first, or that it
// may start. A single error is named, since it may be one the list above does not make plain
// (no space in the output folder, say).
QString _idle_text(const Project& project, const std::vector<RuledIssue>& findings,
                   bool audio_checking, bool cover_reading, const QString& audio_progress,
                   bool may_start) {
    std::vector<const Issue*> errors;
    for (const Issue& issue : findings) {
        if (issue.is_error()) errors.push_back(&issue);
    }
    if (errors.size() == 1) return QStringLiteral("Сборка невозможна. ") + errors.front()->message;
    if (!errors.empty())
        return QStringLiteral("Сборка невозможна: ошибок — %1.").arg(errors.size());
    if (!project.output_dir || project.output_dir->isEmpty()) {
        return QStringLiteral("Для сборки выберите выходную папку.");
    }
    if (audio_checking) {
        return audio_progress.isEmpty() ? QStringLiteral("Проверка аудио…") : audio_progress;
    }
    if (cover_reading) return QStringLiteral("Чтение текста на обложке…");
    if (!may_start) return QStringLiteral("Файлы ещё добавляются…");
    return READY_TEXT;
}

}  // namespace

BuildPage::BuildPage(Dialogs* dialogs, QWidget* parent)
    : QWidget(parent), dialogs_(dialogs_or_default(dialogs)), runner_(new OperationRunner(this)) {
    auto* layout = new QVBoxLayout(this);

    auto* folder_row = new QHBoxLayout();
    output_label_ = new QLabel(NO_OUTPUT_FOLDER, this);
    folder_row->addWidget(output_label_, 1);
    output_button_ = new QPushButton(QStringLiteral("Выбрать папку"), this);
    connect(output_button_, &QPushButton::clicked, this,
            guarded_slot(dialogs_, this, [this] { choose_output(); }));
    folder_row->addWidget(output_button_);
    layout->addLayout(folder_row);

    auto* options_row = new QHBoxLayout();
    options_row->addWidget(new QLabel(QStringLiteral("Формат готовых файлов:"), this));
    format_ = new QComboBox(this);
    for (OutputFormat format : enum_members<OutputFormat>()) format_->addItem(display_text(format));
    options_row->addWidget(format_);
    options_row->addStretch();
    options_row->addWidget(new QLabel(QStringLiteral("Имена:"), this));
    naming_ = new QComboBox(this);
    for (const auto& [label, naming_template] : TEMPLATES) naming_->addItem(label);
    options_row->addWidget(naming_);
    layout->addLayout(options_row);

    format_help_ = new QLabel(this);
    format_help_->setObjectName(QStringLiteral("subtitle"));
    format_help_->setWordWrap(true);
    layout->addWidget(format_help_);

    layout->addWidget(new QLabel(QStringLiteral("Предпросмотр итоговых имён"), this));
    preview_ = new NamesPreview(this);
    preview_->setReadOnly(true);
    // The names take the room that is left, down to four lines, so the findings and the warnings
    // switch stay in view in a small window.
    preview_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    preview_->setMinimumHeight(preview_->fontMetrics().lineSpacing() * 4 + 16);
    layout->addWidget(preview_, 1);
    validation_ = new QLabel(QStringLiteral("Заполните проект для проверки."), this);
    validation_->setWordWrap(true);
    layout->addWidget(validation_);
    // The warnings themselves, folded under their count until the user opens them.
    warnings_toggle_ = new QToolButton(this);
    warnings_toggle_->setObjectName(QStringLiteral("disclosure"));
    warnings_toggle_->setCheckable(true);
    warnings_toggle_->setToolButtonStyle(Qt::ToolButtonTextOnly);
    warnings_toggle_->hide();
    layout->addWidget(warnings_toggle_, 0, Qt::AlignLeft);
    warnings_list_ = new QLabel(this);
    warnings_list_->setWordWrap(true);
    warnings_list_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    set_severity(warnings_list_, Severity::WARNING);
    warnings_list_->hide();
    layout->addWidget(warnings_list_);
    connect(warnings_toggle_, &QToolButton::toggled, this, &BuildPage::show_warnings);
    store_findings_ = new StoreFindingsView(this);
    // Shown from the first check on, like the findings above it.
    store_findings_->hide();
    layout->addWidget(store_findings_);

    // The window may move this bar below the scrolling page, so it is never scrolled away.
    run_bar_ = new QWidget(this);
    auto* run_row = new QHBoxLayout(run_bar_);
    run_row->setContentsMargins(0, 0, 0, 0);
    progress_ = new StatusProgressBar(run_bar_);
    progress_->setRange(0, 100);
    progress_->setValue(0);
    progress_->setProperty("complete", false);
    idle_text_ = READY_TEXT;
    set_progress_text(idle_text_);
    run_row->addWidget(progress_, 1);
    cancel_ = new QPushButton(QStringLiteral("Отмена"), run_bar_);
    cancel_->setEnabled(false);
    connect(cancel_, &QPushButton::clicked, this,
            guarded_slot(dialogs_, this, [this] { cancel_build(); }));
    run_row->addWidget(cancel_);
    build_ = new QPushButton(QStringLiteral("СОБРАТЬ РЕЛИЗ"), run_bar_);
    build_->setObjectName(QStringLiteral("primary"));
    connect(build_, &QPushButton::clicked, this, &BuildPage::build_requested);
    run_row->addWidget(build_);
    layout->addWidget(run_bar_);

    // Connected only after filling, so filling the lists runs nothing.
    connect(format_, &QComboBox::currentTextChanged, this,
            guarded_slot(dialogs_, this, [this] { option_changed(); }));
    connect(naming_, &QComboBox::currentTextChanged, this,
            guarded_slot(dialogs_, this, [this] { option_changed(); }));

    update_format_help();
}

BuildPage::~BuildPage() { shutdown(); }

// ---- Moving the options in and out -------------------------------------------------------------

void BuildPage::load(const Project& project) {
    output_dir_ = project.output_dir;
    output_label_->setText(output_dir_ ? QDir::toNativeSeparators(*output_dir_) : NO_OUTPUT_FOLDER);
    format_->setCurrentText(display_text(project.output_format));
    int template_index = 0;
    for (std::size_t i = 0; i < TEMPLATES.size(); ++i) {
        if (TEMPLATES[i].second == project.naming_template) {
            template_index = static_cast<int>(i);
            break;
        }
    }
    naming_->setCurrentIndex(template_index);
}

void BuildPage::gather_into(Project& project) const {
    project.distribution_pack = false;
    project.tagged_pack = true;
    project.output_format = enum_from_text<OutputFormat>(format_->currentText());
    const int template_index = std::max(naming_->currentIndex(), 0);
    project.naming_template = TEMPLATES[static_cast<std::size_t>(template_index)].second;
    project.output_dir = output_dir_;
}

void BuildPage::choose_output() {
    const QString folder =
        dialogs_->existing_directory(this, QStringLiteral("Выходная папка"), QString());
    if (folder.isEmpty()) return;
    output_dir_ = output_folder_path(folder);
    output_label_->setText(QDir::toNativeSeparators(*output_dir_));
    reset_progress();
    Q_EMIT options_changed();
}

void BuildPage::option_changed() {
    reset_progress();
    update_format_help();
    Q_EMIT options_changed();
}

void BuildPage::update_format_help() {
    format_help_->setText(_format_help(enum_from_text<OutputFormat>(format_->currentText())));
}

// ---- Check and progress ------------------------------------------------------------------------

void BuildPage::show_check(const Project& project, bool may_start, bool audio_checking,
                           bool cover_reading) {
    preview_->setPlainText(ready_file_names(project).join(QLatin1Char('\n')));
    // Only results kept already: nothing is decoded or read on the window's thread.
    const AudioChecks audio = cached_audio_checks(project);
    const std::vector<RuledIssue> findings = ruled_build_findings(project, false, audio);
    store_findings_->show_findings(project, findings);
    store_findings_->show();
    const QString audio_progress = _audio_progress_text(project, audio, audio_checking);
    validation_->setText(_findings_text(findings, *store_findings_, audio_progress));
    const bool any_error = std::any_of(findings.begin(), findings.end(),
                                       [](const Issue& issue) { return issue.is_error(); });
    // The count of warnings and their switch say whether the build may go ahead, like the
    // findings above them; the warnings themselves hold nothing back.
    set_severity(validation_, any_error ? Severity::ERROR : Severity::SUCCESS);
    set_severity(warnings_toggle_, any_error ? Severity::ERROR : Severity::SUCCESS);
    // The basic checks' warnings; the store findings are listed below them, grouped.
    QStringList warnings;
    for (const RuledIssue& issue : findings) {
        if (!issue.is_error() && issue.rule.isEmpty())
            warnings.append(QStringLiteral("• ") + issue.message);
    }
    warnings_list_->setText(warnings.join(QLatin1Char('\n')));
    warnings_toggle_->setVisible(!warnings.isEmpty());
    show_warnings(warnings_toggle_->isChecked());
    const std::vector<Issue> plain(findings.begin(), findings.end());
    build_->setEnabled(may_start && !build_active_ && ready_to_build(project, plain));
    idle_text_ = _idle_text(project, findings, audio_checking, cover_reading, audio_progress,
                            may_start);
    if (idle_) set_progress_text(idle_text_);
}

void BuildPage::show_warnings(bool shown) {
    const bool any = !warnings_list_->text().isEmpty();
    warnings_list_->setVisible(shown && any);
    warnings_toggle_->setText(shown ? QStringLiteral("▾ Скрыть предупреждения")
                                    : QStringLiteral("▸ Показать предупреждения"));
}

void BuildPage::reset_progress() {
    if (build_active_) return;
    set_progress_complete(false);
    progress_->setValue(0);
    idle_ = true;
    set_progress_text(idle_text_);
    cancel_->setEnabled(false);
}

void BuildPage::show_progress(int value, const QString& message) {
    idle_ = false;
    set_progress_complete(value >= 100);
    progress_->setValue(value);
    set_progress_text(QString::number(value) + QStringLiteral("% · ") + message);
}

void BuildPage::set_progress_complete(bool complete) {
    progress_->setProperty("complete", complete);
    repolish(progress_);
}

void BuildPage::set_progress_text(const QString& text) {
    static_cast<StatusProgressBar*>(progress_)->set_status(text);
}

// ---- Build run ---------------------------------------------------------------------------------

void BuildPage::start(BuildRequest request) {
    if (build_active_) return;
    reset_progress();
    idle_ = false;
    set_progress_complete(false);
    set_progress_text(QStringLiteral("Подготовка…"));
    // The worker builds its own copy: nothing the window changes afterwards reaches it.
    const bool started = runner_->start<BuildResult>(
        [request = std::move(request)](const ProgressCallback& progress,
                                       const CancelCallback& cancelled) {
            return run_build(request, progress, cancelled);
        },
        {[this](int value, const QString& message) { show_progress(value, message); },
         [this](BuildResult result) { build_finished(result); },
         [this](const OperationFailure& failure) { build_failed(failure); }});
    if (!started) return;
    build_active_ = true;
    cancel_requested_ = false;
    build_->setEnabled(false);
    cancel_->setEnabled(true);
}

void BuildPage::build_finished(const BuildResult& result) {
    cancel_->setEnabled(false);
    set_progress_complete(true);
    progress_->setValue(100);
    set_progress_text(QStringLiteral("Готово · 100%"));
    end_build_run();
    ResultDialog dialog(result, dialogs_, this);
    dialogs_->exec_dialog(&dialog);
}

void BuildPage::build_failed(const OperationFailure& failure) {
    cancel_->setEnabled(false);
    set_progress_complete(false);
    // Whatever stopped the build once the user asked it to (the check between tracks or the
    // verifier's own cancellation) is that stop, told calmly on the status line.
    if (failure.cancelled || cancel_requested_) {
        set_progress_text(BUILD_CANCELLED_MESSAGE);
        end_build_run();
        return;
    }
    set_progress_text(QStringLiteral("Сборка не завершена"));
    end_build_run();
    // The user reads the Russian message alone; the error's kind is for the log.
    if (!failure.kind.isEmpty()) {
        qWarning("%s: %s", qUtf8Printable(failure.kind), qUtf8Printable(failure.message));
    }
    dialogs_->critical(this, QStringLiteral("Сборка не завершена"), failure.message);
}

void BuildPage::end_build_run() {
    build_active_ = false;
    build_->setEnabled(true);
    Q_EMIT build_ended();
}

void BuildPage::cancel_build() {
    if (!build_active_) return;
    cancel_requested_ = true;
    runner_->cancel();
    cancel_->setEnabled(false);
}

bool BuildPage::shutdown() {
    build_active_ = false;
    return runner_->shutdown();
}

}  // namespace vornax
