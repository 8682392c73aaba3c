/*
 * Checks the release form and the cover panel through their widgets. It covers the form's defaults
 * and how set_release and to_release carry a Release both ways. It also covers how a chosen,
 * dropped, refused or removed cover shows in the panel's fields and signal. Cover files are real
 * images written to the fixture's temporary folder, and file requests are answered by the
 * fixture's fake dialogs, which also record each call. The last tests drive a whole MainWindow:
 * the cover findings follow the chosen profile, and no CMYK choice is offered anywhere.
 */
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDropEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <vips/vips8>

#include "ui/window_fixture.h"
#include "vornax_music/ui/cover_page.h"
#include "vornax_music/ui/cover_panel.h"
#include "vornax_music/ui/main_window.h"
#include "vornax_music/ui/release_form.h"

namespace vornax {
namespace {

using test::WindowTest;

using ReleaseFormTest = WindowTest;
using CoverPageTest = WindowTest;

// The kind list is compared in full, so both its labels and their order are pinned.
TEST_F(ReleaseFormTest, StartsWithTodayAndTheCurrentYear) {
    ReleaseForm form;
    const Release release = form.to_release();
    EXPECT_EQ(release.release_date, QDate::currentDate());
    EXPECT_EQ(release.recording_year, QDate::currentDate().year());
    EXPECT_EQ(release.copyright_year, QDate::currentDate().year());
    EXPECT_EQ(release.release_type, ReleaseType::SINGLE);
    EXPECT_EQ(release.disc_number, 1);
    QStringList kinds;
    for (int i = 0; i < form.kind->count(); ++i) kinds.append(form.kind->itemText(i));
    EXPECT_EQ(kinds, (QStringList{"сингл", "EP", "альбом", "live"}));
}

// to_release trims only the ends of each text. The artist's outer spaces go but its doubled inner
// ones stay. The comment loses its leading newline and space and its trailing space and newline
// but keeps the inner newline. Every other field must come back unchanged.
TEST_F(ReleaseFormTest, RoundTripTrimsTextsAndKeepsInnerSpaces) {
    Release release;
    release.artist = QStringLiteral("  Сирин  и  Алконост ");
    release.title = QStringLiteral("Ночь");
    release.release_type = ReleaseType::ALBUM;
    release.album_artist = QStringLiteral("Разные");
    release.release_date = QDate(2024, 2, 29);
    release.recording_year = 2023;
    release.genre = QStringLiteral("Фолк");
    release.language = QStringLiteral("ru");
    release.label = QStringLiteral("Север");
    release.p_owner = QStringLiteral("ООО Звук");
    release.c_owner = QStringLiteral("ИП Голос");
    release.copyright_year = 2022;
    release.upc = QStringLiteral("4601234567890");
    release.disc_number = 2;
    release.project_comment = QStringLiteral("\n первая строка\nвторая \n");

    ReleaseForm form;
    form.set_release(release);
    Release expected = release;
    expected.artist = QStringLiteral("Сирин  и  Алконост");
    expected.project_comment = QStringLiteral("первая строка\nвторая");
    EXPECT_EQ(form.to_release(), expected);
}

// The Release given here leaves the date unset and has zero years and disc. The widgets keep the
// date and years set just before, while disc 0 is shown as 1, so to_release returns 1.
TEST_F(ReleaseFormTest, MissingDateAndYearsKeepWhatIsShownAndDiscZeroShowsOne) {
    ReleaseForm form;
    form.date->setDate(QDate(2020, 5, 1));
    form.recording_year->setValue(1999);
    form.copyright_year->setValue(2001);
    Release release;
    release.recording_year = 0;
    release.disc_number = 0;
    form.set_release(release);
    const Release shown = form.to_release();
    EXPECT_EQ(shown.release_date, QDate(2020, 5, 1));
    EXPECT_EQ(shown.recording_year, 1999);
    EXPECT_EQ(shown.copyright_year, 2001);
    EXPECT_EQ(shown.disc_number, 1);
}

// A JPEG of exactly `size` bytes: comment segments pad it after the start marker.
QByteArray jpeg_of_size(const QByteArray& jpeg, qint64 size) {
    // Only the two-byte start marker goes ahead of the padding and the rest of the image follows
    // unchanged, so the pixels stay the same. When `size` is not above the image's own size the
    // loop never runs and the bytes come back as they were.
    QByteArray padded = jpeg.left(2);
    qint64 missing = size - jpeg.size();
    while (missing > 0) {
        // A comment segment holds at most 65,533 bytes of text after its four marker bytes;
        // no segment shorter than four bytes exists, so keep enough for a last one.
        qint64 body = std::min<qint64>(missing - 4, 65533);
        // If this segment would leave 1 to 3 bytes, too few for another segment, it gives up 4.
        // Example: missing 65,540 gives body 65,533 and would leave 3, so body becomes 65,529,
        // leaving 7 for a last segment with a 3-byte body.
        if (missing - (body + 4) > 0 && missing - (body + 4) < 4) body -= 4;
        padded += QByteArray::fromHex("FFFE");
        // The length counts its own two bytes but not the marker. The largest body, 65,533, gives
        // 65,535, the most two bytes hold, written high byte first.
        const int length = static_cast<int>(body + 2);
        padded += static_cast<char>(length >> 8);
        padded += static_cast<char>(length & 0xFF);
        padded += QByteArray(static_cast<int>(body), 'k');
        missing -= body + 4;
    }
    return padded + jpeg.mid(2);
}

TEST_F(CoverPageTest, AChosenCoverShowsItsFactsAndAnUnreadableOneChangesOnlyTheDetails) {
    CoverPanel panel(&dialogs);
    QSignalSpy changes(&panel, &CoverPanel::cover_changed);
    const QString path = dir.file(QStringLiteral("Обложка.jpg"));
    test::write_bytes(path,
                      jpeg_of_size(Image::solid(1600, 1200, {200, 30, 30}).jpeg(90), 2'621'440));
    // The fake dialogs answer the next file request with this path; the click makes that request,
    // recorded as the open_file_name call checked next.
    dialogs.file_answers.push_back(path);
    panel.choose_button->click();

    const auto call = dialogs.calls_of(QStringLiteral("open_file_name")).at(0);
    EXPECT_EQ(call.title, QStringLiteral("Обложка"));
    EXPECT_EQ(call.text,
              QStringLiteral("Изображения (*.jpg *.jpeg *.png *.tif *.tiff);;Все файлы (*)"));
    EXPECT_EQ(panel.path, path);
    // 2,621,440 bytes is exactly 2.5 × 1,048,576, matching the size line expected here.
    EXPECT_EQ(panel.details->text(),
              QStringLiteral("Обложка.jpg\n1600 × 1200\nРежим: RGB\nРазмер: 2.50 МБ"));
    EXPECT_TRUE(panel.remove_button->isEnabled());
    const QPixmap shown = panel.preview->pixmap();
    // A 1600 × 1200 image shown 360 wide keeps its 4:3 shape at 270 high.
    EXPECT_EQ(shown.size(), QSize(360, 270));
    // One cover_changed per accepted cover; the refused file below must not add another.
    ASSERT_EQ(changes.count(), 1);

    // A text file named like an image never replaces the valid cover.
    const QString fake = dir.file(QStringLiteral("fake.png"));
    test::write_bytes(fake, QByteArray("just some text"));
    // set_cover takes a path directly, without the dialog; the text cannot be read as an image, so
    // path, details and preview of the earlier cover stay.
    panel.set_cover(fake);
    EXPECT_EQ(panel.path, path);
    // The details still describe the cover that stays; the reason is told once, beneath.
    EXPECT_EQ(panel.details->text(),
              QStringLiteral("Обложка.jpg\n1600 × 1200\nРежим: RGB\nРазмер: 2.50 МБ"));
    EXPECT_FALSE(panel.problem->isHidden());
    EXPECT_TRUE(panel.problem->text().endsWith(QStringLiteral(" Выбранная обложка не изменилась.")))
        << panel.problem->text();
    // The reason is not a read failure nested inside a second failure message.
    EXPECT_FALSE(panel.problem->text().contains(QStringLiteral("прочитать: Не удалось")))
        << panel.problem->text();
    EXPECT_EQ(panel.problem->property("severity"), QStringLiteral("error"));
    EXPECT_FALSE(panel.preview->pixmap().isNull());
    EXPECT_EQ(changes.count(), 1);

    // Removing clears the problem line as well as the cover and emits a second cover_changed
    // carrying an empty optional.
    panel.remove_button->click();
    EXPECT_TRUE(panel.problem->isHidden());
    EXPECT_FALSE(panel.path.has_value());
    EXPECT_EQ(panel.preview->text(), COVER_HINT);
    EXPECT_EQ(panel.details->text(), QStringLiteral("Изображение не выбрано"));
    EXPECT_FALSE(panel.remove_button->isEnabled());
    ASSERT_EQ(changes.count(), 2);
    EXPECT_FALSE(changes.at(1).at(0).value<std::optional<QString>>().has_value());
}

TEST_F(CoverPageTest, ADropOnThePanelTakesTheFirstFileWhateverItsName) {
    CoverPanel panel(&dialogs);
    // The .bin name shows the drop does not filter by suffix; the second URL is never written and
    // must not be reached.
    const QString image = cover(QStringLiteral("art.bin"), 400);
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(image), QUrl::fromLocalFile(dir.file("other.png"))});
    // In Qt a widget that does not accept the drag on enter gets no drop, so acceptance is checked
    // before the drop is sent.
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&panel, &enter);
    ASSERT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&panel, &drop);
    EXPECT_EQ(panel.path, image);
}

TEST_F(CoverPageTest, AnImageInAFormatACoverCannotBeIsRefusedNamingTheOnesItCanBe) {
    CoverPanel panel(&dialogs);
    const QString webp = dir.file(QStringLiteral("art.webp"));
    // VIPS_INIT returns 0 on success; libvips must be started before the WebP file is written.
    ASSERT_EQ(VIPS_INIT("krt-test"), 0);
    // black() gives one band; new_from_image with three constants makes a three-band image of that
    // colour, cast to 8-bit for webpsave.
    vips::VImage::black(64, 64)
        .new_from_image({20.0, 120.0, 200.0})
        .cast(VIPS_FORMAT_UCHAR)
        .webpsave(webp.toUtf8().constData());
    const QString text = dir.file(QStringLiteral("art.png"));
    test::write_bytes(text, QByteArray("not an image"));
    // A real image in an unsupported format and text named .png are both refused with the same
    // list of accepted formats, and the fresh panel keeps no path.
    for (const QString& file : {webp, text}) {
        SCOPED_TRACE(file.toStdString());
        panel.set_cover(file);
        EXPECT_FALSE(panel.path.has_value());
        EXPECT_FALSE(panel.problem->isHidden());
        EXPECT_TRUE(panel.problem->text().contains(QStringLiteral("JPEG, PNG и TIFF")))
            << panel.problem->text();
        for (const char* other : {"WebP", "GIF", "HEIF", "JPEG XL"}) {
            EXPECT_FALSE(panel.problem->text().contains(QLatin1String(other)))
                << panel.problem->text();
        }
    }
}

TEST_F(CoverPageTest, FindingsFollowTheCoverAndTheProfile) {
    MainWindow window(&dialogs);
    // With no cover there are no findings: the label is empty, not a success line.
    EXPECT_EQ(window.cover_page()->issues_label()->text(), QString());

    window.set_cover(cover(QStringLiteral("small.jpg"), 2000));
    const QString universal = window.cover_page()->issues_label()->text();
    EXPECT_TRUE(universal.startsWith(QStringLiteral("Внимание: "))) << universal;
    EXPECT_FALSE(universal.contains(QStringLiteral("Ошибка: ")));
    // Warnings are no success: they read in the warning colour.
    EXPECT_EQ(window.cover_page()->issues_label()->property("severity"), QStringLiteral("warning"));

    // The size warning belongs to the streaming profile only.
    window.cover_page()->profile_box()->setCurrentText(QStringLiteral("Только локальные теги"));
    // Changing the profile re-runs the check without a new set_cover; under local tags the same
    // cover passes.
    EXPECT_EQ(window.cover_page()->issues_label()->text(),
              QStringLiteral("✓ Обложка прошла автоматическую проверку"));
    EXPECT_EQ(window.cover_page()->issues_label()->property("severity"), QStringLiteral("success"));

    window.cover_page()->profile_box()->setCurrentText(QStringLiteral("Универсальный стриминг"));
    window.set_cover(cover(QStringLiteral("square.jpg"), 3000));
    EXPECT_EQ(window.cover_page()->issues_label()->text(),
              QStringLiteral("✓ Обложка прошла автоматическую проверку"));

    // A cover that became unreadable after it was chosen is an error at the next check.
    test::write_bytes(*window.cover_page()->cover_panel()->path, QByteArray("gone"));
    // The file was overwritten behind the panel; the profile change that follows runs the check
    // that finds it unreadable and shows an error.
    window.cover_page()->profile_box()->setCurrentText(QStringLiteral("Только локальные теги"));
    EXPECT_TRUE(window.cover_page()->issues_label()->text().startsWith(
        QStringLiteral("Ошибка: Обложка не читается: ")))
        << window.cover_page()->issues_label()->text();
    EXPECT_EQ(window.cover_page()->issues_label()->property("severity"), QStringLiteral("error"));

    // With no cover left there are no findings, so the label is empty again.
    window.cover_page()->cover_panel()->clear_cover();
    EXPECT_EQ(window.cover_page()->issues_label()->text(), QString());
}

TEST_F(CoverPageTest, OffersNoCmykPermissionSinceACmykCoverIsAlwaysConverted) {
    MainWindow window(&dialogs);
    // No checkbox at all on the cover page. Every widget's text is also searched, so no CMYK
    // control sits elsewhere; widgets without a text property give an empty string and pass.
    EXPECT_EQ(window.cover_page()->findChild<QCheckBox*>(), nullptr);
    for (const QWidget* widget : window.findChildren<QWidget*>()) {
        const QVariant text = widget->property("text");
        EXPECT_FALSE(text.toString().contains(QStringLiteral("CMYK"))) << text.toString();
    }
}

}  // namespace
}  // namespace vornax
