#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QString>
#include <QStringList>
#include <QTest>
#include <ostream>

#include "support/fixtures.h"
#include "ui/fake_dialogs.h"
#include "vornax_music/platform/image.h"
#include "vornax_music/ui/cover_page.h"
#include "vornax_music/ui/cover_panel.h"
#include "vornax_music/ui/main_window.h"
#include "vornax_music/ui/release_page.h"
#include "vornax_music/ui/tracks_page.h"

// Readable QString values in failure messages, compared and streamed.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}
inline std::ostream& operator<<(std::ostream& out, const QString& text) {
    return out << text.toStdString();
}

namespace vornax::test {

// One QApplication for the test program, made before the first widget.
inline void ensure_application() {
    if (QApplication::instance()) return;
    static int argc = 1;
    static char name[] = "ui_test";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);
}

// Types `text` into `field` key by key as the user would, replacing what it held, so its
// "edited by the user" signal fires (QTest's key clicks take only ASCII).
inline void type_into(QLineEdit* field, const QString& text) {
    field->selectAll();
    for (const QChar character : text) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(character));
        QCoreApplication::sendEvent(field, &press);
    }
}

// Waits until the tracks page has probed and hashed every file it was given and checked their
// audio in the background; false when that takes longer than a minute.
inline bool wait_for_adding(const MainWindow& window) {
    return QTest::qWaitFor(
        [&] { return !window.tracks_page()->adding() && !window.tracks_page()->audio_checking(); },
        60000);
}

// Waits until the cover's printed text has been read in the background; false when that takes
// longer than a minute.
inline bool wait_for_cover(const MainWindow& window) {
    return QTest::qWaitFor([&] { return !window.cover_page()->cover_panel()->reading(); }, 60000);
}

// Adds files as a drop would (with the release's artist) and waits until every row is filled.
inline void add_and_wait(MainWindow& window, const QStringList& paths) {
    window.add_paths(paths);
    EXPECT_TRUE(wait_for_adding(window)) << "adding files did not end";
}

// The track-details editor of the release page.
inline TrackEditor* editor(const MainWindow& window) {
    return window.release_page()->track_editor();
}

// A fixture with the fake dialogs and a temporary folder for files the test makes.
class WindowTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { ensure_application(); }

    // A short stereo WAV tone named `name` in the temporary folder; returns its path.
    QString tone(const QString& name, double seconds = 1.0) const {
        const QString path = dir.file(name);
        make_tone(path, seconds);
        return path;
    }

    // A one-colour JPEG cover of `size` × `size` pixels in the temporary folder.
    QString cover(const QString& name, int size = 3000) const {
        const QString path = dir.file(name);
        write_bytes(path, Image::solid(size, size, {40, 90, 140}).jpeg(90));
        return path;
    }

    FakeDialogs dialogs;
    TempDir dir;
};

}  // namespace vornax::test
