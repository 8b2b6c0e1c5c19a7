// Shared main of the test programs: a headless application object, then GoogleTest.
#include "platform/programa_confiable.h"
#include "tests/support/scripted_dialogs.h"

#include <QApplication>
#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <clocale>
#include <sys/stat.h>

namespace {

// The tests run the kit's routines as root, and root starts only programs that nobody else could have
// changed: the installation folders and stand-in programs the tests make must lie where only root may write.
// When TMPDIR (or /tmp) is no such folder, the build folder's tmp/ serves (the test clusters' OS user must be
// able to enter it: mode 0711). V7_TEST_TMP keeps it for the servers a test starts after it has pointed TMPDIR
// at a folder of its own.
void carpetaTemporalDeRoot() {
    QByteArray base = QFile::encodeName(QDir::tempPath());
    if (!v7::programa::motivoCarpetaNoConfiable(QDir::tempPath()).isEmpty()) {
        base = QByteArrayLiteral(V7_BINARY_DIR "/tmp");
        ::mkdir(base.constData(), 0711);
        ::chmod(base.constData(), 0711);
        qputenv("TMPDIR", base);
    }
    qputenv("V7_TEST_TMP", base);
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
