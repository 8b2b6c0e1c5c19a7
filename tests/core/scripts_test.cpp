/*
 * Tests for the code that writes sh scripts from Windows-style command lines (CrearArchivoBat,
 * CrearBatDirectorio, CrearBatRuta) and for the runners that execute them (EjecutarArchivoBat,
 * EjecutarShellEspera, ejecutarScript), plus the quoting and error-number helpers. The writers
 * build the PATH line from the session's RutaPostgres, which the fixture resets around each test.
 * Each test writes a script before it runs it. A run removes any script that holds a PGPASSWORD
 * line, whether the tool failed or never started. Failures come back either as text, as an
 * ErrorSistema, or as a dialog, depending on the writer, and they share the numbers that
 * errorSistema maps from errno.
 */
#include "core/scripts.h"
#include "core/session.h"
#include "tests/support/scripted_dialogs.h"
#include "tests/support/temp_dir.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <cstdio>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

using namespace v7;
using v7::test::TempDir;

namespace {

// Returns "<missing>" when the file cannot be opened, so an absent file fails a comparison against
// an expected empty or real content instead of passing silently.
QByteArray contenido(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Resets the session both before and after each test, so a RutaPostgres set by one test cannot
// leak into the next; each test gets its own TempDir.
class Scripts : public ::testing::Test {
protected:
    void SetUp() override {
        reiniciarSesion();
        // The blank and the trailing slash are kept as given: the expected PATH lines show the
        // writers append "bin" directly and single-quote the result as '/opt/pg 15/bin'.
        sesion().RutaPostgres = QStringLiteral("/opt/pg 15/");
    }
    void TearDown() override { reiniciarSesion(); }
    TempDir dir;
};

TEST_F(Scripts, WritersLayOutShellScriptsLineByLine) {
    const QString bat = dir.file(QStringLiteral("v7 test.bat"));
    // The caller's Windows-style lines are translated; its sh lines are kept, the last one run through exec
    // (the tool itself is the child that dies with the program).
    const QString comando =
        QStringLiteral("set PGDATA=/opt/pg 15/data/\r\nSET LC_ALL=C\r\npg_ctl status > '/w/out.txt'");
    struct Case {
        const char* name;
        std::function<void()> write;
        QByteArray expected;
    };
    // The expected texts show the layout rules: CrearArchivoBat omits the PGPASSWORD line for an
    // empty password but puts it before the PATH line otherwise. CrearBatDirectorio and
    // CrearBatRuta always write it, as PGPASSWORD='' when the password is empty. "set"/"SET
    // NAME=value" becomes an export with the value quoted.
    const Case cases[] = {
        {"CrearArchivoBat, password",
         [&] {
             ASSERT_EQ(CrearArchivoBat(bat, QStringLiteral("pg_dump -f 'a b' veliro7"), QStringLiteral("pw")), "OK");
         },
         "export PGPASSWORD='pw'\n"
         "export PATH='/opt/pg 15/bin':\"$PATH\"\n"
         "exec pg_dump -f 'a b' veliro7\n"},
        {"CrearArchivoBat, no password, several lines",
         [&] { ASSERT_EQ(CrearArchivoBat(bat, comando, QString()), "OK"); },
         "export PATH='/opt/pg 15/bin':\"$PATH\"\n"
         "export PGDATA='/opt/pg 15/data/'\n"
         "export LC_ALL='C'\n"
         "exec pg_ctl status > '/w/out.txt'\n"},
        {"CrearArchivoBat, PATH line in the command",
         [&] {
             // A "PATH=%PATH%;dir" line is rewritten as a prepend, export PATH='/app/':"$PATH",
             // after the installation's own PATH line, so the caller's folder ends up searched
             // first.
             ASSERT_EQ(CrearArchivoBat(bat, QStringLiteral("PATH=%PATH%;/app/\r\n7za t 'x.zip'"), QString()), "OK");
         },
         "export PATH='/opt/pg 15/bin':\"$PATH\"\n"
         "export PATH='/app/':\"$PATH\"\n"
         "exec 7za t 'x.zip'\n"},
        {"CrearBatDirectorio, drive line dropped, empty password kept",
         [&] {
             // "C:" stands for a drive-change line and is dropped, while the folder's single quote
             // shows citarSh's close-escape-reopen form inside the cd line.
             ASSERT_FALSE(CrearBatDirectorio(bat, QStringLiteral("C:"), QStringLiteral("/srv/it's"),
                                             QStringLiteral("pg_restore -l x"), QString())
                              .hayError());
         },
         "cd '/srv/it'\\''s'\n"
         "export PGPASSWORD=''\n"
         "exec pg_restore -l x\n"},
        {"CrearBatDirectorio, other first line kept",
         [&] {
             ASSERT_FALSE(CrearBatDirectorio(bat, QStringLiteral("umask 077"), QStringLiteral("/srv"),
                                             QStringLiteral("ls"), QStringLiteral("k"))
                              .hayError());
         },
         "umask 077\n"
         "cd '/srv'\n"
         "export PGPASSWORD='k'\n"
         "exec ls\n"},
        {"CrearBatRuta",
         [&] { CrearBatRuta(bat, QStringLiteral("/usr/lib/postgresql/15/bin"), QStringLiteral("psql -l"), QString()); },
         "export PATH='/usr/lib/postgresql/15/bin':\"$PATH\"\n"
         "export PGPASSWORD=''\n"
         "exec psql -l\n"},
    };
    // Each round first leaves a longer, world-readable file at the name, so the comparison proves
    // both truncation and that the permissions are replaced rather than inherited.
    for (const Case& c : cases) {
        // An older file of that name, readable by all, is replaced by a private one.
        QFile old(bat);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("old content that is longer than any script here, to show truncation\n");
        old.close();
        // In Qt's flag values 0x6644 is read/write for owner and user plus read for group and
        // other, the usual rw-r--r--.
        QFile::setPermissions(bat, QFile::Permissions(0x6644));
        c.write();
        EXPECT_EQ(contenido(bat), c.expected) << c.name;
        // Masking out the owner/user read and write bits must leave nothing: no group, other or
        // execute bit survives the rewrite.
        EXPECT_EQ(QFileInfo(bat).permissions() &
                      ~(QFile::ReadUser | QFile::WriteUser | QFile::ReadOwner | QFile::WriteOwner),
                  QFile::Permissions())
            << c.name;
    }
}

// The password holds every sh metacharacter family: quote, $(), ;, backticks, double quotes,
// backslash and a non-ASCII letter. printf echoing $PGPASSWORD back unchanged proves the export
// quoted it literally, and the absent marker proves none of the three substitutions ran.
TEST_F(Scripts, PasswordReachesTheChildIntactAndRunsNothing) {
    const QString out = dir.file(QStringLiteral("out.txt"));
    const QString marker = dir.file(QStringLiteral("pwned"));
    const QString clave = QStringLiteral("a'b $(touch ") + marker + QStringLiteral(") ; touch ") + marker +
                          QStringLiteral(" `touch ") + marker + QStringLiteral("` \"q\" \\ ñ");
    const QString bat = dir.file(QStringLiteral("v7.Backup.bat"));
    ASSERT_EQ(CrearArchivoBat(bat, QStringLiteral("printf %s \"$PGPASSWORD\" > ") + citarSh(out), clave), "OK");
    int estado = -1;
    EXPECT_EQ(EjecutarArchivoBat(bat, &estado), QString());
    EXPECT_EQ(estado, 0);
    EXPECT_EQ(QString::fromUtf8(contenido(out)), clave);
    EXPECT_FALSE(QFile::exists(marker));
    // The script held a password: gone once its run ended.
    EXPECT_FALSE(QFile::exists(bat));
}

// Deletion depends on the PGPASSWORD line alone: conClave1 exits with 4 and is still removed, and
// the script without a password stays after a successful run.
TEST_F(Scripts, EveryPasswordScriptIsDeletedAfterItsRunButOthersStay) {
    const QString conClave1 = dir.file(QStringLiteral("a.bat"));
    const QString conClave2 = dir.file(QStringLiteral("b.bat"));
    const QString sinClave = dir.file(QStringLiteral("c.bat"));
    const QString rutaBin = dir.file(QStringLiteral("d.bat"));
    ASSERT_FALSE(
        CrearBatDirectorio(conClave1, QString(), dir.path(), QStringLiteral("exit 4"), QStringLiteral("x")).hayError());
    ASSERT_EQ(CrearArchivoBat(conClave2, QStringLiteral("true"), QStringLiteral("x")), "OK");
    ASSERT_EQ(CrearArchivoBat(sinClave, QStringLiteral("true"), QString()), "OK");
    // Even an empty password line marks a script to delete.
    CrearBatRuta(rutaBin, QStringLiteral("/bin"), QStringLiteral("true"), QString());

    int estado = -1;
    EXPECT_TRUE(EjecutarShellEspera(conClave1, false, &estado));
    EXPECT_EQ(estado, 4);
    EXPECT_FALSE(QFile::exists(conClave1));
    EXPECT_EQ(EjecutarArchivoBat(conClave2), QString());
    EXPECT_FALSE(QFile::exists(conClave2));
    EXPECT_EQ(EjecutarArchivoBat(sinClave), QString());
    EXPECT_TRUE(QFile::exists(sinClave));
    EXPECT_TRUE(EjecutarShellEspera(rutaBin, true));
    EXPECT_FALSE(QFile::exists(rutaBin));
}

// EXPECT_EXIT runs the block in a child process that writes both scripts and exits normally
// without running either; back in the parent, only the password script is gone, so the cleanup
// runs at process exit.
TEST_F(Scripts, PasswordScriptNeverRunIsDeletedAtExit) {
    const QString conClave = dir.file(QStringLiteral("olvidado.bat"));
    const QString sinClave = dir.file(QStringLiteral("otro.bat"));
    EXPECT_EXIT(
        {
            if (CrearArchivoBat(conClave, QStringLiteral("true"), QStringLiteral("pw")) == QLatin1String("OK") &&
                CrearArchivoBat(sinClave, QStringLiteral("true"), QString()) == QLatin1String("OK") &&
                QFile::exists(conClave)) {
                std::exit(0);
            }
            std::exit(1);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_FALSE(QFile::exists(conClave));
    EXPECT_TRUE(QFile::exists(sinClave));
}

// Between the writing and the run someone swaps the name (or the script is changed in place): sh still runs
// what the kit wrote, with the password, and nothing of the swapped file.
TEST_F(Scripts, TheRunTakesWhatWasWrittenNotWhatStandsAtTheName) {
    const QString out = dir.file(QStringLiteral("out.txt"));
    const QString marca = dir.file(QStringLiteral("ajeno"));
    const QString ajeno = QStringLiteral("touch ") + citarSh(marca) + QStringLiteral("\n");
    // Two ways to swap the script: rename a new file over the name (a different inode), or
    // truncate and rewrite the same file in place. In both, out must hold only "pw".
    for (const bool renombrar : {true, false}) {
        SCOPED_TRACE(renombrar ? "a file renamed over it" : "written in place");
        const QString bat = dir.file(QStringLiteral("v7.Compact.bat"));
        ASSERT_EQ(
            CrearArchivoBat(bat, QStringLiteral("printf %s \"$PGPASSWORD\" > ") + citarSh(out), QStringLiteral("pw")),
            "OK");
        if (renombrar) {
            const QString otro = dir.file(QStringLiteral("otro"));
            QFile f(otro);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(ajeno.toUtf8());
            f.close();
            ASSERT_EQ(::rename(QFile::encodeName(otro).constData(), QFile::encodeName(bat).constData()), 0);
        } else {
            QFile f(bat);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(ajeno.toUtf8());
        }
        int estado = -1;
        EXPECT_EQ(EjecutarArchivoBat(bat, &estado), QString());
        EXPECT_EQ(estado, 0);
        EXPECT_EQ(contenido(out), QByteArray("pw"));
        EXPECT_FALSE(QFile::exists(marca));
        EXPECT_FALSE(QFile::exists(bat));
        // Removed so the second pass's "pw" can only come from its own run; the script itself was
        // already deleted by the run.
        QFile::remove(out);
    }
}

// A missing parent folder is reported as number 76, and the text has three parts joined by \r\n,
// ending with the path as given.
TEST_F(Scripts, FailuresOfTheWriters) {
    const QString faltante = dir.file(QStringLiteral("no such folder/v7.Backup.bat"));
    const QString r = CrearArchivoBat(faltante, QStringLiteral("true"), QStringLiteral("pw"));
    EXPECT_TRUE(r.startsWith(QStringLiteral("Ocurrió el error no. 76\r\n"))) << r.toStdString();
    EXPECT_TRUE(r.endsWith(QStringLiteral("\r\n") + faltante)) << r.toStdString();
    EXPECT_EQ(r.split(QStringLiteral("\r\n")).size(), 3);

    const ErrorSistema e = CrearBatDirectorio(faltante, QString(), dir.path(), QStringLiteral("true"), QString());
    EXPECT_EQ(e.numero, 76);
    EXPECT_FALSE(e.descripcion.isEmpty());

    // CrearBatRuta returns nothing and reports through a message box instead; ScriptedDialogs
    // answers Ok and records it, so the text can be compared with CrearBatDirectorio's description
    // for the same failure.
    test::ScriptedDialogs dialogs;
    dialogs.answer(MsgResult::Ok);
    CrearBatRuta(faltante, QStringLiteral("/bin"), QStringLiteral("true"), QString());
    ASSERT_EQ(dialogs.shown().size(), 1u);
    EXPECT_EQ(dialogs.shown()[0].text, QStringLiteral("76, ") + e.descripcion);
    EXPECT_EQ(dialogs.shown()[0].buttons, MsgButtons::Ok);
    EXPECT_EQ(dialogs.shown()[0].title, kProgramTitle); // no title of its own
    // Failing writers create no folder on the way.
    EXPECT_FALSE(QFileInfo::exists(dir.file(QStringLiteral("no such folder"))));

    // No work folder (an empty one, so a name relative to wherever the program was started), or a folder that
    // others may write: refused, nothing written.
    const QString abierta = dir.file(QStringLiteral("abierta"));
    ASSERT_TRUE(QDir().mkpath(abierta));
    ASSERT_EQ(::chmod(QFile::encodeName(abierta).constData(), 0777), 0);
    // Both a bare relative name and a 0777 folder must be refused before anything is written; only
    // the message prefix and trailing path are fixed, not the number.
    for (const QString& ruta : {QStringLiteral("v7.Compact.bat"), abierta + QStringLiteral("/v7.Compact.bat")}) {
        SCOPED_TRACE(ruta.toStdString());
        const QString texto = CrearArchivoBat(ruta, QStringLiteral("true"), QStringLiteral("pw"));
        EXPECT_TRUE(texto.startsWith(QStringLiteral("Ocurrió el error no. "))) << texto.toStdString();
        EXPECT_TRUE(texto.endsWith(ruta)) << texto.toStdString();
        EXPECT_FALSE(QFileInfo::exists(ruta));
    }
}

// The folder and file names contain blanks, so the runner must pass the path to sh as one
// argument.
TEST_F(Scripts, RunnersReportTheInterpreterNotTheTool) {
    // A script that fails inside still ran: empty text; only its exit status (and its output) tell.
    const QString bat = dir.file(QStringLiteral("with blanks/v7 fail.bat"));
    ASSERT_TRUE(QDir().mkpath(dir.file(QStringLiteral("with blanks"))));
    ASSERT_EQ(CrearArchivoBat(bat,
                              QStringLiteral("echo refused > ") + citarSh(dir.file(QStringLiteral("o.txt"))) +
                                  QStringLiteral("\r\nexit 1"),
                              QString()),
              "OK");
    int estado = -1;
    EXPECT_EQ(EjecutarArchivoBat(bat, &estado), QString());
    EXPECT_EQ(estado, 1);
    EXPECT_EQ(contenido(dir.file(QStringLiteral("o.txt"))), QByteArray("refused\n"));

    // Any command line, not only a script file.
    EXPECT_EQ(EjecutarArchivoBat(QStringLiteral("exit 9"), &estado), QString());
    EXPECT_EQ(estado, 9);
    // The shell kills itself with signal 9; 137 is 128 + 9, the sh convention for a death by that
    // signal.
    const ResultadoScript r = ejecutarScript(QStringLiteral("kill -9 $$"));
    EXPECT_TRUE(r.iniciado);
    EXPECT_EQ(r.estado, 137);
}

// As root a script runs no tool that another OS user could have changed: neither one looked up in the
// installation folder its PATH line puts first, nor one named by its path. Nothing of it runs; the runner's
// text names the folder; a password script is removed all the same.
TEST_F(Scripts, AScriptRunsNoToolAnotherUserCouldChange) {
    // chown to another user needs root, and the rule under test applies only when running as root.
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root";
    }
    const passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    const QString marca = dir.file(QStringLiteral("marca"));
    const QString ajena = dir.file(QStringLiteral("instalacion/"));
    const QString herramienta = ajena + QStringLiteral("bin/herramienta");
    ASSERT_TRUE(QDir().mkpath(ajena + QStringLiteral("bin")));
    {
        QFile f(herramienta);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArrayLiteral("#!/bin/sh\ntouch '") + QFile::encodeName(marca) + "'\n");
    }
    ASSERT_EQ(::chmod(QFile::encodeName(herramienta).constData(), 0755), 0);
    // Only the installation folder changes owner; the tool stays 0755, so the refusal must come
    // from who owns the folder, not from the file's own mode.
    ASSERT_EQ(::chown(QFile::encodeName(ajena).constData(), nobody->pw_uid, gid_t(-1)), 0);
    // cleanPath drops the trailing slash of ajena, matching how the runner names the folder.
    const QString motivo = QStringLiteral(": la carpeta ") + QDir::cleanPath(ajena) +
                           QStringLiteral(" pertenece al usuario \"nobody\". Este programa se ejecuta como root");
    struct Caso {
        const char* nombre;
        QString rutaPostgres, comando, texto;
    };
    // First case: RutaPostgres points at the foreign installation, so its bin comes first on PATH
    // and the bare name would be found there. Second case: the PATH folder is the test's own, and
    // the tool is named by its full path.
    const Caso casos[] = {
        {"looked up on the installation's PATH", ajena, QStringLiteral("herramienta"),
         QStringLiteral("No se ejecutó ningún programa de la carpeta ") + ajena + QStringLiteral("bin") + motivo},
        {"named by its path", dir.path(), citarSh(herramienta) + QStringLiteral(" --version"),
         QStringLiteral("No se ejecutó el programa ") + herramienta + motivo},
    };
    for (const Caso& k : casos) {
        SCOPED_TRACE(k.nombre);
        sesion().RutaPostgres = k.rutaPostgres;
        const QString bat = dir.file(QStringLiteral("v7.herramienta.bat"));
        ASSERT_EQ(CrearArchivoBat(bat, k.comando, QStringLiteral("pw")), QStringLiteral("OK"));
        int estado = 0;
        const QString r = EjecutarArchivoBat(bat, &estado);
        // 70 is errorSistema's number for EACCES, and an estado of -1 means no status exists
        // because nothing was started.
        EXPECT_TRUE(r.startsWith(QStringLiteral("70 ") + k.texto)) << r.toStdString();
        EXPECT_EQ(estado, -1);
        EXPECT_FALSE(QFileInfo::exists(marca));
        EXPECT_FALSE(QFileInfo::exists(bat));
    }
}

// On the second 20 ms tick, the handler starts a 0.1 s inner wait while a 0.5 s outer wait is
// running. Both statuses, 5 and 7, must come back to their own callers, and the timer must keep
// firing during the outer wait.
TEST_F(Scripts, WaitKeepsTimersFiringAndNestedWaitsApart) {
    int ticks = 0;
    int interno = -1;
    qint64 internoMs = 0;
    QString textoInterno = QStringLiteral("not run");
    QTimer timer;
    timer.setInterval(20);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        if (++ticks == 2) {
            QElapsedTimer dentro;
            dentro.start();
            textoInterno = EjecutarArchivoBat(QStringLiteral("sleep 0.1; exit 5"), &interno);
            internoMs = dentro.elapsed();
        }
    });
    QElapsedTimer reloj;
    reloj.start();
    timer.start();
    int externo = -1;
    EXPECT_EQ(EjecutarArchivoBat(QStringLiteral("sleep 0.5; exit 7"), &externo), QString());
    const qint64 externoMs = reloj.elapsed();
    timer.stop();
    EXPECT_EQ(externo, 7);
    EXPECT_EQ(textoInterno, QString());
    EXPECT_EQ(interno, 5);
    // Ticks in proportion to the time the timer could fire (not while its own handler waited, nor before its
    // first two intervals): one each 20 ms when idle, and at least one each 100 ms on a busy machine.
    const qint64 libre = qMax<qint64>(0, externoMs - internoMs - 40);
    EXPECT_GE(ticks, 2 + libre / 100) << externoMs << " ms in all, " << internoMs << " ms in the inner wait";
}

TEST(ScriptQuoting, CitarShAndErrorNumbers) {
    // An empty string still yields '', so an empty argument stays one argument; an embedded quote
    // closes the string, is escaped, and reopens.
    EXPECT_EQ(citarSh(QString()), QStringLiteral("''"));
    EXPECT_EQ(citarSh(QStringLiteral("it's")), QStringLiteral("'it'\\''s'"));
    EXPECT_EQ(exportarSh(QStringLiteral("PGDATA"), QStringLiteral("/a b/")), QStringLiteral("export PGDATA='/a b/'"));
    struct Case {
        int err;
        int numero;
    };
    // Known errno values map to fixed numbers, 0 maps to 0 with an empty description, and an
    // unlisted one such as EIO becomes 1000 plus the errno.
    for (const Case c : {Case{0, 0}, Case{ENOENT, 53}, Case{ENOTDIR, 76}, Case{EACCES, 70}, Case{ENOSPC, 61},
                         Case{EROFS, 75}, Case{EIO, 1000 + EIO}}) {
        EXPECT_EQ(errorSistema(c.err).numero, c.numero) << c.err;
        EXPECT_EQ(errorSistema(c.err).descripcion.isEmpty(), c.err == 0) << c.err;
    }
}

} // namespace
