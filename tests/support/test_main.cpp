// Shared main of the test programs: a headless application object, then GoogleTest.
#include "platform/programa_confiable.h"
#include "tests/support/scripted_dialogs.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <gtest/gtest.h>

#include <clocale>
#include <sys/stat.h>

namespace {

// The tests run the kit's routines as root, and root starts only programs that nobody else could have
// changed: the installation folders and stand-in programs the tests make must lie where only root may write,
// and the test clusters' OS user must be able to pass through every folder of that path. The first such place
// of TMPDIR (or /tmp), the build folder's tmp/ and /var/lib/v7-pruebas serves (a clone under /tmp or under a
// home folder that others may not enter leaves only the last). V7_TEST_TMP keeps it for the servers a test
// starts after it has pointed TMPDIR at a folder of its own.
bool todosPuedenPasar(const QString& carpeta) {
    for (QString c = QDir::cleanPath(carpeta); !c.isEmpty();
         c = c == QLatin1String("/") ? QString() : QFileInfo(c).path()) {
        struct stat st {};
        if (::stat(QFile::encodeName(c).constData(), &st) != 0 || !(st.st_mode & S_IXOTH)) {
            return false;
        }
    }
    return true;
}

void carpetaTemporalDeRoot() {
    if (qEnvironmentVariableIsSet("V7_TEST_TMP")) {
        return; // a test program run by another keeps the folders its parent chose
    }
    const QStringList candidatas{QDir::tempPath(), QStringLiteral(V7_BINARY_DIR "/tmp"),
                                 QStringLiteral("/var/lib/v7-pruebas")};
    QString base = candidatas.constLast();
    for (const QString& c : candidatas) {
        if (c != QDir::tempPath()) {
            ::mkdir(QFile::encodeName(c).constData(), 0711);
            ::chmod(QFile::encodeName(c).constData(), 0711);
        }
        if (v7::programa::motivoCarpetaNoConfiable(c).isEmpty() && todosPuedenPasar(c)) {
            base = c;
            break;
        }
    }
    if (base != QDir::tempPath()) {
        qputenv("TMPDIR", QFile::encodeName(base));
    }
    qputenv("V7_TEST_TMP", QFile::encodeName(base));
}

} // namespace

int main(int argc, char** argv) {
    carpetaTemporalDeRoot();
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    // Values written into SQL and files must not depend on the process locale.
    std::setlocale(LC_NUMERIC, "C");
    v7::test::prohibirDialogos();
    return RUN_ALL_TESTS();
}
