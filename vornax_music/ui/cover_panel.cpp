/*
 * Lets the user choose the release cover by dialog or by dropping a file, previews it and
 * describes its size and colour mode. set_cover does all reading first and changes the shown cover
 * only once every step succeeded, then emits cover_changed and starts a background reading. The
 * reader_ runner holds that reading: reading_changed fires when a reading starts and when it ends
 * or is dropped, and reading() asks the runner whether one still runs. clear_cover and a new cover
 * both discard the reading in progress.
 */
#include "vornax_music/ui/cover_panel.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QPixmap>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>
#include <new>

#include "vornax_music/platform/errors.h"
#include "vornax_music/platform/formats.h"
#include "vornax_music/platform/image.h"
#include "vornax_music/platform/number_format.h"
#include "vornax_music/services/cover_service.h"
#include "vornax_music/services/project_checks.h"
#include "vornax_music/ui/dialogs.h"
#include "vornax_music/ui/operation_runner.h"
#include "vornax_music/ui/ui_support.h"

namespace vornax {

namespace {

// Serves as the preview's minimum size, the thumbnail's requested size and the box the pixmap is
// scaled into.
constexpr int PREVIEW_BOX = 360;
const QString NO_IMAGE = QStringLiteral("Изображение не выбрано");

}  // namespace

CoverPanel::CoverPanel(Dialogs* dialogs, QWidget* parent)
    : QWidget(parent), dialogs_(dialogs_or_default(dialogs)), reader_(new OperationRunner(this)) {
    setAcceptDrops(true);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);

    preview = new QLabel(COVER_HINT, this);
    preview->setMinimumSize(PREVIEW_BOX, PREVIEW_BOX);
    preview->setAlignment(Qt::AlignCenter);
    preview->setStyleSheet(
        QStringLiteral("border:2px dashed #555;border-radius:12px;background:#202020"));
    row->addWidget(preview, 2);

    auto* side = new QVBoxLayout();
    choose_button = new QPushButton(QStringLiteral("Выбрать или заменить обложку"), this);
    remove_button = new QPushButton(QStringLiteral("Удалить обложку"), this);
    remove_button->setEnabled(false);
    details = new QLabel(NO_IMAGE, this);
    details->setWordWrap(true);
    side->addWidget(choose_button);
    side->addWidget(remove_button);
    side->addWidget(details);
    problem = new QLabel(this);
    problem->setWordWrap(true);
    set_severity(problem, Severity::ERROR);
    problem->hide();
    side->addWidget(problem);
    side->addStretch();
    row->addLayout(side, 1);

    connect(choose_button, &QPushButton::clicked, this,
            guarded_slot(dialogs_, this, [this] { choose(); }));
    connect(remove_button, &QPushButton::clicked, this,
            guarded_slot(dialogs_, this, [this] { clear_cover(); }));
}

void CoverPanel::choose() {
    const QString file =
        dialogs_->open_file_name(this, QStringLiteral("Обложка"), QString(), cover_dialog_filter());
    // An empty name means the dialog was dismissed; the cover stays as it is.
    if (!file.isEmpty()) set_cover(file);
}

void CoverPanel::set_cover(const QString& file) {
    // Both are filled inside the try before anything on screen changes, so every failure returns
    // with the previous cover still shown and path untouched.
    CoverInfo info;
    QPixmap picture;
    try {
        info = inspect_cover(file);
        // The image library draws the preview, so every format and colour mode it accepts shows,
        // turned as its EXIF orientation says.
        const QByteArray thumbnail = thumbnail_jpeg(file, PREVIEW_BOX);
        // A thumbnail that does not decode becomes a thrown error, so it leaves through the same
        // catches as a failed inspection.
        if (!picture.loadFromData(thumbnail, "JPEG")) {
            throw LibraryError(QStringLiteral("Не удалось показать изображение %1.")
                                   .arg(QFileInfo(file).fileName()));
        }
    } catch (const KrtError& error) {
        // The message says what could not be read; the chosen cover, if any, stays as shown.
        show_problem(path ? error.message() + QStringLiteral(" Выбранная обложка не изменилась.")
                          : error.message());
        return;
    } catch (const std::bad_alloc&) {
        // Memory exhaustion gets a fixed message, since its text says nothing useful to the user.
        details->setText(QStringLiteral("Не удалось прочитать: не хватило памяти."));
        return;
    } catch (const std::exception& error) {
        details->setText(QStringLiteral("Не удалось прочитать: ") +
                         QString::fromLocal8Bit(error.what()));
        return;
    }
    // Once the file is accepted, any earlier problem is hidden.
    show_problem(QString());

    // path changes only here, after inspection and thumbnail both succeeded.
    path = file;
    preview->setPixmap(picture.scaled(QSize(PREVIEW_BOX, PREVIEW_BOX), Qt::KeepAspectRatio,
                                      Qt::SmoothTransformation));
    details->setText(QStringList{
        QFileInfo(file).fileName(),
        QStringLiteral("%1 × %2").arg(info.width).arg(info.height),
        QStringLiteral("Режим: ") + info.mode,
        QStringLiteral("Размер: %1 МБ").arg(fixed(static_cast<double>(info.size) / 1048576.0, 2)),
    }
                         .join(QLatin1Char('\n')));
    remove_button->setEnabled(true);
    // Emitted before the reading starts, so listeners see the new path before reading_changed.
    Q_EMIT cover_changed(path);
    start_reading(file);
}

void CoverPanel::start_reading(const QString& file) {
    // Reading takes seconds for a large cover: a worker reads it, and the checks look the
    // reading up once it is kept.
    reader_->discard();
    // The worker gets its own project holding only the cover, captured by value, and never touches
    // the panel.
    Project with_cover;
    with_cover.cover_source = file;
    const auto ended = [this] { Q_EMIT reading_changed(); };
    reader_->start<bool>(
        [with_cover](const ProgressCallback&, const CancelCallback&) {
            // Only whether a reading came out is returned; the reading itself stays with
            // cover_reading for the session.
            return cover_reading(with_cover, true).has_value();
        },
        {{}, [ended](bool) { ended(); }, [ended](const OperationFailure&) { ended(); }});
    // Emitted after start, so a listener asking reading() already sees the new run.
    Q_EMIT reading_changed();
}

bool CoverPanel::reading() const { return reader_->running(); }

bool CoverPanel::shutdown() { return reader_->shutdown(); }

void CoverPanel::show_problem(const QString& text) {
    problem->setText(text);
    problem->setVisible(!text.isEmpty());
}

void CoverPanel::clear_cover() {
    // Taken before discard, which ends the run, so reading_changed fires only when a reading was
    // actually dropped.
    const bool was_reading = reader_->running();
    reader_->discard();
    show_problem(QString());
    path.reset();
    preview->setPixmap(QPixmap());
    preview->setText(COVER_HINT);
    details->setText(NO_IMAGE);
    remove_button->setEnabled(false);
    Q_EMIT cover_changed(path);
    if (was_reading) Q_EMIT reading_changed();
}

void CoverPanel::dragEnterEvent(QDragEnterEvent* event) {
    // Any drag carrying URLs is accepted here; whether the file is usable is decided on drop.
    if (event->mimeData()->hasUrls()) {
        event->acceptProposedAction();
    } else {
        event->ignore();
    }
}

void CoverPanel::dropEvent(QDropEvent* event) {
    const QList<QUrl> urls = event->mimeData()->urls();
    // Only the first dropped file is used.
    if (urls.isEmpty()) return;
    // The inspection decides whether the file is an image, whatever its name says.
    guarded(dialogs_, this, ACTION_FAILED_TITLE, [&] { set_cover(urls.first().toLocalFile()); });
    event->acceptProposedAction();
}

}  // namespace vornax
