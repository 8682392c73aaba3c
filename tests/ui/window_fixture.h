#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QString>
#include <QStringList>
#include <ostream>

#include "support/fixtures.h"
#include "ui/fake_dialogs.h"
#include "vornax_music/platform/image.h"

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
