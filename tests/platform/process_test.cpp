#include "platform/paths.h"
#include "platform/process.h"
#include "tests/support/temp_dir.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTimer>

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>

#include <csignal>
#include <functional>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace v7::process;

namespace {

TEST(ProcessRunner, OutcomesOfTinyPrograms) {
    struct Case {
        const char* name;
        Command cmd;
        bool started;
        int exitCode;
        int signal;
        bool timedOut;
        int status;
    };
    Command sleeper = Command::shellLine(QStringLiteral("sleep 5"));
    sleeper.timeoutMs = 200;
    Command missing;
    missing.program = QStringLiteral("v7-no-such-program");
    Command missingPath;
    missingPath.program = QStringLiteral("/nonexistent/tool");
    const Case cases[] = {
        {"exit 0", Command::shellLine(QStringLiteral("exit 0")), true, 0, 0, false, 0},
        {"exit 3", Command::shellLine(QStringLiteral("exit 3")), true, 3, 0, false, 3},
        {"kill -9", Command::shellLine(QStringLiteral("kill -9 $$")), true, -1, SIGKILL, false, 128 + SIGKILL},
        {"timeout", sleeper, true, -1, SIGKILL, true, 128 + SIGKILL},
        {"missing program", missing, false, -1, 0, false, -1},
        {"missing path", missingPath, false, -1, 0, false, -1},
    };
    for (const Case& c : cases) {
        QElapsedTimer t;
        t.start();
        const Result r = run(c.cmd);
        EXPECT_EQ(r.started, c.started) << c.name;
        EXPECT_EQ(r.exitCode, c.exitCode) << c.name;
        EXPECT_EQ(r.signal, c.signal) << c.name;
        EXPECT_EQ(r.timedOut, c.timedOut) << c.name;
        EXPECT_EQ(r.status(), c.status) << c.name;
        EXPECT_EQ(r.ok(), c.status == 0) << c.name;
        EXPECT_LT(t.elapsed(), 3000) << c.name;
        if (!c.started) {
            EXPECT_EQ(r.startErrno, ENOENT) << c.name;
            EXPECT_FALSE(r.startError.isEmpty()) << c.name;
        }
    }
}

// Whether the process is gone (it may linger briefly as a zombie of init), waiting up to ms.
bool terminaEn(pid_t pid, int ms) {
    QElapsedTimer t;
    t.start();
    do {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly) || stat.readAll().contains(") Z ")) {
            return true;
        }
        ::usleep(10000);
    } while (t.elapsed() < ms);
    return false;
}

// The pids a script wrote into a file (its own and its background child's), waiting for them up to 10 s.
QList<pid_t> pidsEn(const QString& archivo, int cuantos) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 10000) {
        QFile f(archivo);
        if (f.open(QIODevice::ReadOnly)) {
            const QByteArray linea = f.readAll();
            if (linea.endsWith('\n')) {
                QList<pid_t> pids;
                for (const QByteArray& p : linea.trimmed().split(' ')) {
                    pids << p.toInt();
                }
                if (pids.size() == cuantos) {
                    return pids;
                }
            }
        }
        ::usleep(10000);
    }
    return {};
}

// What a script leaves running in the background ends with it: when its time limit passes, and when it
// ends by itself.
TEST(ProcessRunner, EndOfTheToolEndsWhatItStarted) {
    for (const bool limite : {true, false}) {
        SCOPED_TRACE(limite ? "time limit" : "ended by itself");
        v7::test::TempDir dir;
        const QString pidFile = dir.file(QStringLiteral("pid"));
        Command c = Command::shellLine(QStringLiteral("sleep 30 & echo $! > '") + pidFile + QStringLiteral("'") +
                                       (limite ? QStringLiteral("; wait") : QString()));
        c.timeoutMs = limite ? 300 : -1;
        const Result r = run(c);
        EXPECT_EQ(r.timedOut, limite);
        EXPECT_EQ(r.ok(), !limite);
        const QList<pid_t> nieto = pidsEn(pidFile, 1);
        ASSERT_EQ(nieto.size(), 1);
        EXPECT_TRUE(terminaEn(nieto[0], 2000));
    }
}

// Run by the test below in a program of its own: starts a tool that has a child of its own (as pg_restore
// has its load workers) and waits for it until killed.
TEST(ProcessRunner, HijoQueEspera) {
    const QByteArray archivo = qgetenv("V7_PID_HIJO");
    if (archivo.isEmpty()) {
        GTEST_SKIP() << "only as the other test's helper";
    }
    run(Command::shellLine(QStringLiteral("sleep 60 & echo $$ $! > '") + QString::fromLocal8Bit(archivo) +
                           QStringLiteral("'; wait")));
}

// The out-of-memory killer or kill -9 runs no clean-up of ours: neither the tool nor what it started may
// outlive us, also when the program's whole process group is killed.
TEST(ProcessRunner, ToolAndItsChildrenDieWhenTheProgramIsKilled) {
    for (const bool grupo : {false, true}) {
        SCOPED_TRACE(grupo ? "the program's group killed" : "the program killed");
        v7::test::TempDir dir;
        const QString pidFile = dir.file(QStringLiteral("pid"));
        qputenv("V7_PID_HIJO", QFile::encodeName(pidFile));
        const pid_t programa = ::fork();
        ASSERT_GE(programa, 0);
        if (programa == 0) {
            ::setpgid(0, 0);
            ::execl("/proc/self/exe", "process_test", "--gtest_filter=ProcessRunner.HijoQueEspera", nullptr);
            ::_exit(127);
        }
        qunsetenv("V7_PID_HIJO");
        const QList<pid_t> pids = pidsEn(pidFile, 2);
        ASSERT_EQ(pids.size(), 2);
        ::kill(grupo ? -programa : programa, SIGKILL);
        int st = 0;
        ::waitpid(programa, &st, 0);
        EXPECT_TRUE(terminaEn(pids[0], 2000)) << "the tool outlived its killed program";
        EXPECT_TRUE(terminaEn(pids[1], 2000)) << "the tool's child outlived the killed program";
    }
}

TEST(ProcessRunner, StreamsEnvironmentAndStdin) {
    v7::test::TempDir dir;
    // stdin is /dev/null: read gets end of file at once instead of waiting.
    Command c = Command::shellLine(QStringLiteral("read x; echo \"[$x]\"; echo \"$V7_A|$LC_ALL\"; echo err >&2; pwd"));
    c.environment.insert(QStringLiteral("V7_A"), QStringLiteral("a b'c"));
    c.cLocale = true;
    c.workingFolder = dir.path();
    c.out = Sink::Capture;
    c.err = Sink::Capture;
    c.timeoutMs = 5000;
    Result r = run(c);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.output, QByteArray("[]\na b'c|C\n") + QFile::encodeName(dir.path()).chopped(1) + "\n");
    EXPECT_EQ(r.errorOutput, QByteArray("err\n"));

    // Both streams into one file, then appended to.
    c.out = Sink::File;
    c.err = Sink::Stdout;
    c.outFile = dir.file(QStringLiteral("out.txt"));
    r = run(c);
    ASSERT_TRUE(r.ok());
    c.append = true;
    c.arguments = QStringList{QStringLiteral("-c"), QStringLiteral("echo more")};
    ASSERT_TRUE(run(c).ok());
    QFile f(c.outFile);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray all = f.readAll();
    EXPECT_TRUE(all.startsWith("[]\na b'c|C\n")) << all.constData();
    EXPECT_TRUE(all.contains("err\n"));
    EXPECT_TRUE(all.endsWith("more\n"));
    EXPECT_EQ(QFile::permissions(c.outFile) & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());

    // An output file that cannot be opened, or a link at its name: nothing starts, nothing is written.
    c.outFile = dir.file(QStringLiteral("missing/out.txt"));
    r = run(c);
    EXPECT_FALSE(r.started);
    EXPECT_EQ(r.startErrno, ENOENT);
    ASSERT_TRUE(QFile::link(dir.file(QStringLiteral("out.txt")), dir.file(QStringLiteral("link.txt"))));
    c.outFile = dir.file(QStringLiteral("link.txt"));
    r = run(c);
    EXPECT_FALSE(r.started);
    EXPECT_EQ(r.startErrno, ELOOP);
    EXPECT_TRUE(all == [&] {
        QFile g(dir.file(QStringLiteral("out.txt")));
        return g.open(QIODevice::ReadOnly) ? g.readAll() : QByteArray();
    }());

    // Given input reaches stdin whole, binary bytes included.
    Command lee = Command::shellLine(QStringLiteral("cat"));
    lee.entrada = QByteArray("uno\n\0dos\n", 9);
    lee.out = Sink::Capture;
    r = run(lee);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.output, *lee.entrada);
}

// Removing a folder never reaches through a link: links met on the way go, their targets stay.
TEST(Paths, RemovalNeverFollowsLinks) {
    v7::test::TempDir dir;
    const QString victima = dir.file(QStringLiteral("victima"));
    QDir().mkpath(victima + QStringLiteral("/sub"));
    QFile f(victima + QStringLiteral("/sub/dato.txt"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("keep");
    f.close();
    const QString arbol = dir.file(QStringLiteral("r20240101"));
    QDir().mkpath(arbol + QStringLiteral("/a/b"));
    ASSERT_TRUE(QFile::link(victima, arbol + QStringLiteral("/enlace-carpeta")));
    ASSERT_TRUE(QFile::link(victima + QStringLiteral("/sub/dato.txt"), arbol + QStringLiteral("/a/b/enlace-archivo")));
    ASSERT_TRUE(QFile::link(victima, dir.file(QStringLiteral("enlace-raiz"))));

    for (const QString& ruta : {arbol, dir.file(QStringLiteral("enlace-raiz")), dir.file(QStringLiteral("nada"))}) {
        int e = -1;
        EXPECT_TRUE(v7::paths::borrarSinSeguirEnlaces(ruta, &e)) << ruta.toStdString() << " " << e;
        EXPECT_FALSE(QFileInfo::exists(ruta) || QFileInfo(ruta).isSymLink()) << ruta.toStdString();
    }
    EXPECT_TRUE(QFile::exists(victima + QStringLiteral("/sub/dato.txt")));

    // A new file replaces a link at its name instead of writing through it.
    const QString enlace = dir.file(QStringLiteral("salida.txt"));
    ASSERT_TRUE(QFile::link(victima + QStringLiteral("/sub/dato.txt"), enlace));
    const int fd = v7::paths::crearArchivoNuevo(enlace);
    ASSERT_GE(fd, 0);
    ::close(fd);
    EXPECT_FALSE(QFileInfo(enlace).isSymLink());
    EXPECT_EQ(QFileInfo(enlace).permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
    QFile g(victima + QStringLiteral("/sub/dato.txt"));
    ASSERT_TRUE(g.open(QIODevice::ReadOnly));
    EXPECT_EQ(g.readAll(), QByteArray("keep"));
}

TEST(ProcessRunner, WaitKeepsTimersFiringAndNestedWaitsApart) {
    int ticks = 0;
    Result inner;
    bool innerRan = false;
    qint64 innerMs = 0;
    QTimer timer;
    timer.setInterval(20);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        ++ticks;
        if (!innerRan) {
            innerRan = true;
            // A handler that waits for its own child inside the outer wait.
            QElapsedTimer inside;
            inside.start();
            inner = run(Command::shellLine(QStringLiteral("sleep 0.1; exit 5")));
            innerMs = inside.elapsed();
        }
    });
    QElapsedTimer clock;
    clock.start();
    timer.start();
    const Result outer = run(Command::shellLine(QStringLiteral("sleep 0.4; exit 7")));
    const qint64 outerMs = clock.elapsed();
    timer.stop();
    EXPECT_EQ(outer.exitCode, 7);
    EXPECT_TRUE(innerRan);
    EXPECT_EQ(inner.exitCode, 5);
    // Ticks in proportion to the time the timer could fire: not while its own handler waited, nor before its
    // first interval. An idle machine gives one each 20 ms; a busy one delays them, so one each 100 ms is asked
    // (a wait that blocked would give none at all).
    const qint64 free = qMax<qint64>(0, outerMs - innerMs - 20);
    EXPECT_GE(ticks, 1 + free / 100) << outerMs << " ms in all, " << innerMs << " ms in the inner wait";
}

TEST(ProcessRunner, RunsAsAnotherUserOnlyFromRoot) {
    Command c = Command::shellLine(QStringLiteral("id -un"));
    EXPECT_EQ(asUser(c, QStringLiteral("root")).program, c.program);
    EXPECT_EQ(asUser(c, QString()).program, c.program);
    if (::geteuid() != 0 || ownerOf(QStringLiteral("/")) != QLatin1String("root")) {
        GTEST_SKIP() << "needs root";
    }
    Command as = asUser(c, QStringLiteral("nobody"));
    as.out = Sink::Capture;
    as.environment.insert(QStringLiteral("V7_B"), QStringLiteral("kept"));
    as.arguments.last() = QStringLiteral("echo \"$(id -un) $V7_B\"");
    as.workingFolder = QStringLiteral("/");
    const Result r = run(as);
    ASSERT_TRUE(r.ok()) << r.status();
    EXPECT_EQ(r.output, QByteArray("nobody kept\n"));
}

// As root, nothing starts that another OS user could have changed: the program (a link followed to its target),
// its folder and every folder above belong to root and neither group nor others may write them; a folder others
// may write fails even with the sticky bit. A refused program never runs, and the reason names it. The same for
// what a script runs: its tools and the folders it puts on PATH.
TEST(ProcessRunner, AsRootOnlyWhatNobodyElseCanChangeStarts) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root";
    }
    const passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    v7::test::TempDir dir;
    const QString marca = dir.file(QStringLiteral("marca"));
    // A program at ruta (its folders made, mode 0755) that leaves the mark when it runs.
    auto programa = [&](const QString& ruta, mode_t modo = 0755) {
        QDir().mkpath(QFileInfo(ruta).path());
        QFile f(ruta);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArrayLiteral("#!/bin/sh\ntouch '") + QFile::encodeName(marca) + "'\n");
        f.close();
        EXPECT_EQ(::chmod(QFile::encodeName(ruta).constData(), modo), 0);
        return ruta;
    };
    auto dueno = [&](const QString& ruta) {
        EXPECT_EQ(::lchown(QFile::encodeName(ruta).constData(), nobody->pw_uid, gid_t(-1)), 0);
    };
    auto modo = [](const QString& ruta, mode_t m) { EXPECT_EQ(::chmod(QFile::encodeName(ruta).constData(), m), 0); };
    const QString propio = programa(dir.file(QStringLiteral("root/bin/prog")));
    struct Caso {
        const char* nombre;
        std::function<Command()> preparar;
        QString motivo; // empty: it runs
    };
    const QString ajeno = dir.file(QStringLiteral("otro/bin/prog"));
    const Caso casos[] = {
        {"root's program in root's folders",
         [&] {
             Command c;
             c.program = propio;
             return c;
         },
         QString()},
        {"a link in root's folder to root's program",
         [&] {
             QFile::link(propio, dir.file(QStringLiteral("root/bin/enlace")));
             Command c;
             c.program = dir.file(QStringLiteral("root/bin/enlace"));
             return c;
         },
         QString()},
        {"a program of another user",
         [&] {
             Command c;
             c.program = programa(dir.file(QStringLiteral("a/prog")));
             dueno(c.program);
             return c;
         },
         QStringLiteral("el programa ") + dir.file(QStringLiteral("a/prog")) +
             QStringLiteral(" pertenece al usuario \"nobody\"")},
        {"a program its group may write",
         [&] {
             Command c;
             c.program = programa(dir.file(QStringLiteral("b/prog")), 0775);
             return c;
         },
         QStringLiteral("el grupo \"root\" puede escribir en el programa ") + dir.file(QStringLiteral("b/prog"))},
        {"a folder of another user",
         [&] {
             Command c;
             c.program = programa(ajeno);
             dueno(dir.file(QStringLiteral("otro")));
             return c;
         },
         QStringLiteral("la carpeta ") + QDir::cleanPath(dir.file(QStringLiteral("otro"))) +
             QStringLiteral(" pertenece al usuario \"nobody\"")},
        {"a folder others may write, sticky or not",
         [&] {
             Command c;
             c.program = programa(dir.file(QStringLiteral("tmp/prog")));
             modo(dir.file(QStringLiteral("tmp")), 01777);
             return c;
         },
         QStringLiteral("cualquier usuario puede escribir en la carpeta ") +
             QDir::cleanPath(dir.file(QStringLiteral("tmp")))},
        {"a link in root's folder to another user's program",
         [&] {
             QFile::link(ajeno, dir.file(QStringLiteral("root/bin/ajeno")));
             Command c;
             c.program = dir.file(QStringLiteral("root/bin/ajeno"));
             return c;
         },
         QStringLiteral("la carpeta ") + QDir::cleanPath(dir.file(QStringLiteral("otro"))) +
             QStringLiteral(" pertenece al usuario \"nobody\"")},
        {"a script's tool",
         [&] {
             Command c = Command::shellLine(QStringLiteral("exit 0"));
             c.otrosProgramas = {ajeno};
             return c;
         },
         QStringLiteral("la carpeta ") + QDir::cleanPath(dir.file(QStringLiteral("otro"))) +
             QStringLiteral(" pertenece al usuario \"nobody\"")},
        {"a folder a script puts on PATH",
         [&] {
             Command c = Command::shellLine(QStringLiteral("exit 0"));
             c.carpetasPath = {dir.file(QStringLiteral("otro/bin/"))};
             return c;
         },
         QStringLiteral("No se ejecutó ningún programa de la carpeta ") + dir.file(QStringLiteral("otro/bin"))},
    };
    for (const Caso& k : casos) {
        SCOPED_TRACE(k.nombre);
        QFile::remove(marca);
        const Result r = run(k.preparar());
        EXPECT_EQ(r.started, k.motivo.isEmpty()) << r.startError.toStdString();
        EXPECT_EQ(QFileInfo::exists(marca), k.motivo.isEmpty() && r.started && r.status() == 0);
        if (!k.motivo.isEmpty()) {
            EXPECT_EQ(r.startErrno, EPERM);
            EXPECT_TRUE(r.startError.contains(k.motivo)) << r.startError.toStdString();
            EXPECT_TRUE(
                r.startError.contains(QStringLiteral("solo ejecuta programas que únicamente root puede cambiar")))
                << r.startError.toStdString();
        }
    }
}

TEST(ProcessRunner, ShellQuoteKeepsAnyValueOneWord) {
    v7::test::TempDir dir;
    const QString values[] = {QString(),
                              QStringLiteral("a b"),
                              QStringLiteral("it's"),
                              QStringLiteral("$(touch x);`y` \"z\"\\"),
                              QStringLiteral("ñandú\nsegunda"),
                              QStringLiteral("''")};
    for (const QString& v : values) {
        Command c = Command::shellLine(QStringLiteral("printf %s ") + shellQuote(v));
        c.out = Sink::Capture;
        c.workingFolder = dir.path();
        const Result r = run(c);
        ASSERT_TRUE(r.ok());
        EXPECT_EQ(QString::fromUtf8(r.output), v);
    }
    EXPECT_FALSE(QFile::exists(dir.file(QStringLiteral("x"))));
}

} // namespace
