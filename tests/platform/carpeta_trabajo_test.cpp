// The work folder under a /tmp that every local user may write: another user who takes its name first, or
// swaps links at it, never gets the scripts, the session file or psql's output, and never has a folder of
// theirs (or root's) changed.
#include "platform/paths.h"
#include "tests/support/archivos_prueba.h"
#include "tests/support/temp_dir.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <pwd.h>
#include <sys/inotify.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace v7;
using test::escribir;
using test::leer;

namespace {

const QString kNombre = QStringLiteral("v7tools-") + QString::number(::geteuid());

struct stat estadoDe(const QString& ruta) {
    struct stat st {};
    if (::lstat(QFile::encodeName(ruta).constData(), &st) != 0) {
        st.st_mode = 0;
    }
    return st;
}

// A shared folder as /tmp is (root's, 1777), TMPDIR pointing at it while the object lives, and the local user
// "nobody" to plant things in it.
class CarpetaTrabajo : public ::testing::Test {
protected:
    void SetUp() override {
        const passwd* pw = ::getpwnam("nobody");
        ASSERT_NE(pw, nullptr);
        m_otro = *pw;
        QByteArray plantilla = "/tmp/v7compartida-XXXXXX";
        ASSERT_NE(::mkdtemp(plantilla.data()), nullptr);
        m_base = QFile::decodeName(plantilla);
        ASSERT_EQ(::chmod(plantilla.constData(), 01777), 0);
        m_tmpAntes = qgetenv("TMPDIR");
        m_habiaTmp = qEnvironmentVariableIsSet("TMPDIR");
        qputenv("TMPDIR", plantilla);
        // What a planted link may point at: a folder of root's and one of the other user's.
        ASSERT_TRUE(QDir().mkdir(en(QStringLiteral("de-root"))));
        ASSERT_EQ(::chmod(QFile::encodeName(en(QStringLiteral("de-root"))).constData(), 0755), 0);
        ASSERT_TRUE(QDir().mkdir(en(QStringLiteral("de-otro"))));
        ASSERT_EQ(::chmod(QFile::encodeName(en(QStringLiteral("de-otro"))).constData(), 0777), 0);
        deOtro(en(QStringLiteral("de-otro")));
    }
    void TearDown() override {
        if (m_habiaTmp) {
            qputenv("TMPDIR", m_tmpAntes);
        } else {
            qunsetenv("TMPDIR");
        }
        QDir(m_base).removeRecursively();
    }

    QString en(const QString& nombre) const { return m_base + QLatin1Char('/') + nombre; }
    // Made as root, then given to the other user (the kit only ever sees the owner).
    void deOtro(const QString& ruta) const {
        ASSERT_EQ(::lchown(QFile::encodeName(ruta).constData(), m_otro.pw_uid, m_otro.pw_gid), 0) << ruta.toStdString();
    }
    // The folder is this user's own real one, private, and is the expected name or one made beside it.
    void esPropia(const paths::CarpetaTrabajo& r) const {
        ASSERT_TRUE(r.ok()) << r.error.toStdString();
        static const QRegularExpression privada(QStringLiteral("^v7tools-\\d+\\.[A-Za-z0-9]{6}/$"));
        const QString resto = r.ruta.mid(m_base.size() + 1);
        EXPECT_TRUE(r.ruta.startsWith(m_base + QLatin1Char('/')) &&
                    (resto == kNombre + QLatin1Char('/') || privada.match(resto).hasMatch()))
            << r.ruta.toStdString();
        const struct stat st = estadoDe(r.ruta.chopped(1));
        EXPECT_TRUE(S_ISDIR(st.st_mode)) << r.ruta.toStdString();
        EXPECT_EQ(st.st_uid, ::geteuid());
        EXPECT_EQ(st.st_mode & 07777, 0700u);
    }

    passwd m_otro{};
    QString m_base;
    QByteArray m_tmpAntes;
    bool m_habiaTmp = false;
};

// The name taken before the program starts, by whatever another user can put there: a private folder of its
// own beside it, said so; what stands at the name is left as it was. A shared folder without the sticky bit
// (anyone may rename what it holds) has no safe place at all: a message that names it and what to do.
TEST_F(CarpetaTrabajo, ATakenNameGivesAPrivateFolderBesideItAndChangesNothingOfTheirs) {
    const QString nombre = en(kNombre);
    const QString victima = en(QStringLiteral("de-root"));
    const QString ajena = en(QStringLiteral("de-otro"));

    struct Caso {
        const char* nombre;
        std::function<void()> plantar;
    };
    const Caso casos[] = {
        {"another user's folder",
         [&] {
             ASSERT_TRUE(QDir().mkdir(nombre));
             ASSERT_EQ(::chmod(QFile::encodeName(nombre).constData(), 0777), 0);
             deOtro(nombre);
         }},
        {"a link to a folder of root's", [&] { ASSERT_TRUE(QFile::link(victima, nombre)); }},
        {"a link to the other user's folder", [&] { ASSERT_TRUE(QFile::link(ajena, nombre)); }},
        {"another user's file",
         [&] {
             escribir(nombre, "x");
             deOtro(nombre);
         }},
    };
    for (const Caso& k : casos) {
        SCOPED_TRACE(k.nombre);
        k.plantar();
        const struct stat antes = estadoDe(nombre);
        const paths::CarpetaTrabajo r = paths::prepararCarpetaTrabajo();
        esPropia(r);
        EXPECT_NE(r.ruta, nombre + QLatin1Char('/'));
        EXPECT_TRUE(r.aviso.contains(nombre) && r.aviso.contains(r.ruta)) << r.aviso.toStdString();
        // The same private folder for the rest of the run.
        EXPECT_EQ(paths::prepararCarpetaTrabajo().ruta, r.ruta);
        const struct stat despues = estadoDe(nombre);
        EXPECT_EQ(despues.st_mode, antes.st_mode);
        EXPECT_EQ(despues.st_uid, antes.st_uid);
        EXPECT_EQ(estadoDe(victima).st_mode & 07777, 0755u);
        EXPECT_EQ(estadoDe(ajena).st_mode & 07777, 0777u);
        EXPECT_EQ(estadoDe(ajena).st_uid, m_otro.pw_uid);
        ASSERT_TRUE(QFile::remove(nombre) || QDir().rmdir(nombre));
    }

    // Free again: the name itself, made private even when it was left open.
    ASSERT_TRUE(QDir().mkdir(nombre));
    ASSERT_EQ(::chmod(QFile::encodeName(nombre).constData(), 0755), 0);
    const paths::CarpetaTrabajo libre = paths::prepararCarpetaTrabajo();
    esPropia(libre);
    EXPECT_EQ(libre.ruta, nombre + QLatin1Char('/'));
    EXPECT_TRUE(libre.aviso.isEmpty());

    ASSERT_EQ(::chmod(QFile::encodeName(m_base).constData(), 0777), 0);
    const paths::CarpetaTrabajo abierta = paths::prepararCarpetaTrabajo();
    EXPECT_FALSE(abierta.ok());
    EXPECT_TRUE(abierta.ruta.isEmpty());
    EXPECT_TRUE(abierta.error.contains(nombre) && abierta.error.contains(QStringLiteral("TMPDIR")))
        << abierta.error.toStdString();
    EXPECT_EQ(paths::workFolder(), QString());
}

// Another user plants and removes links (to root's folder and to theirs) and folders of their own at the name
// in a tight loop while the work folder is made again and again: every time it is this user's own private
// folder, and no other folder's mode or owner ever changes.
TEST_F(CarpetaTrabajo, ALinkRaceNeverChangesAnotherFolderNorGivesOneAway) {
    const QString victima = en(QStringLiteral("de-root"));
    const QString ajena = en(QStringLiteral("de-otro"));

    // Shared with the other process: how many rounds it made, and when to stop.
    auto* compartido = static_cast<std::atomic<long>*>(
        ::mmap(nullptr, 2 * sizeof(std::atomic<long>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(compartido, MAP_FAILED);
    new (&compartido[0]) std::atomic<long>(0);
    new (&compartido[1]) std::atomic<long>(0);
    const QByteArray base = QFile::encodeName(m_base);
    const QByteArray nombre = QFile::encodeName(kNombre);
    const pid_t otro = ::fork();
    ASSERT_GE(otro, 0);
    if (otro == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::setresgid(m_otro.pw_gid, m_otro.pw_gid, m_otro.pw_gid) != 0 ||
            ::setresuid(m_otro.pw_uid, m_otro.pw_uid, m_otro.pw_uid) != 0) {
            ::_exit(2);
        }
        const int dir = ::open(base.constData(), O_RDONLY | O_DIRECTORY);
        while (compartido[1].load() == 0) {
            (void)::symlinkat("de-root", dir, nombre.constData());
            (void)::unlinkat(dir, nombre.constData(), 0);
            (void)::symlinkat("de-otro", dir, nombre.constData());
            (void)::unlinkat(dir, nombre.constData(), 0);
            (void)::mkdirat(dir, nombre.constData(), 0777);
            (void)::unlinkat(dir, nombre.constData(), AT_REMOVEDIR);
            compartido[0].fetch_add(1);
        }
        ::_exit(0);
    }

    const int dir = ::open(base.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(dir, 0);
    int vueltas = 0;
    int aparte = 0;
    int fallas = 0;
    // Enough rounds on both sides for the link to stand at every step of the making many times over; a busy
    // machine only makes it take longer.
    const QDeadlineTimer plazo(120000);
    while ((vueltas < 3000 || compartido[0].load() < 3000) && !plazo.hasExpired() && fallas == 0) {
        // The folder goes, so that it is made anew (only ever this user's own).
        struct stat st {};
        if (::fstatat(dir, nombre.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode) &&
            st.st_uid == ::geteuid()) {
            (void)::unlinkat(dir, nombre.constData(), AT_REMOVEDIR);
        }
        const paths::CarpetaTrabajo r = paths::prepararCarpetaTrabajo();
        esPropia(r);
        aparte += r.ruta != en(kNombre) + QLatin1Char('/') ? 1 : 0;
        const struct stat v = estadoDe(victima);
        const struct stat a = estadoDe(ajena);
        EXPECT_EQ(v.st_mode & 07777, 0755u);
        EXPECT_EQ(v.st_uid, 0u);
        EXPECT_EQ(a.st_mode & 07777, 0777u);
        EXPECT_EQ(a.st_uid, m_otro.pw_uid);
        fallas += ::testing::Test::HasFailure() ? 1 : 0;
        ++vueltas;
    }
    compartido[1].store(1);
    int estado = 0;
    ASSERT_EQ(::waitpid(otro, &estado, 0), otro);
    EXPECT_TRUE(WIFEXITED(estado) && WEXITSTATUS(estado) == 0) << estado;
    ::close(dir);
    std::printf("%d makings (%d of them beside the name) against %ld rounds of the other user\n", vueltas, aparte,
                compartido[0].load());
    ::munmap(compartido, 2 * sizeof(std::atomic<long>));
}

// The changes inotify saw in a folder; the folder itself being opened (to check its owner) is no change.
QStringList cambiosVistos(int fd, const QHash<int, QString>& vigiladas) {
    QStringList vistos;
    alignas(inotify_event) char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) {
            break;
        }
        for (ssize_t i = 0; i < n;) {
            const auto* e = reinterpret_cast<const inotify_event*>(buf + i);
            const bool soloAbrirla = e->len == 0 && (e->mask & ~(IN_OPEN | IN_CLOSE_NOWRITE | IN_ISDIR)) == 0;
            if (!soloAbrirla) {
                vistos << QStringLiteral("%1/%2 (0x%3)")
                              .arg(vigiladas.value(e->wd), e->len > 0 ? QString::fromLocal8Bit(e->name) : QString())
                              .arg(e->mask, 0, 16);
            }
            i += ssize_t(sizeof(inotify_event)) + e->len;
        }
    }
    return vistos;
}

// The real V7Tools started from a folder another user may write, that user having made the work folder's name
// first and planted a session file (their server, the superuser's name), a compaction script and psql's output
// file in both places: V7Tools opens and writes nothing of theirs, works in a private folder of its own, says
// so, and looks for the session file only there.
TEST_F(CarpetaTrabajo, V7ToolsStartedAmongPlantedFilesUsesNoneOfThem) {
    const QString actual = en(QStringLiteral("actual"));
    const QString tomada = en(kNombre);
    const QStringList plantados = {QStringLiteral("V7.pres.sesion.cnf"), QStringLiteral("v7.Compact.bat"),
                                   QStringLiteral("salida0.txt")};
    QHash<QString, QByteArray> contenidos;
    for (const QString& carpeta : {actual, tomada}) {
        ASSERT_TRUE(QDir().mkdir(carpeta));
        ASSERT_EQ(::chmod(QFile::encodeName(carpeta).constData(), 0777), 0);
        deOtro(carpeta);
        for (const QString& n : plantados) {
            const QByteArray datos = n.startsWith(QStringLiteral("V7.pres"))
                                         ? QByteArray("\"postgres\",\"127.0.0.99\",\"6543\",0\r\n")
                                         : QByteArray("#!/bin/sh\ntouch /tmp/v7-plantado\n");
            escribir(carpeta + QLatin1Char('/') + n, datos);
            ASSERT_EQ(::chmod(QFile::encodeName(carpeta + QLatin1Char('/') + n).constData(), 0666), 0);
            deOtro(carpeta + QLatin1Char('/') + n);
            contenidos.insert(carpeta + QLatin1Char('/') + n, datos);
        }
    }

    const int vigia = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(vigia, 0);
    QHash<int, QString> vigiladas;
    for (const QString& carpeta : {actual, tomada}) {
        const int wd = ::inotify_add_watch(vigia, QFile::encodeName(carpeta).constData(), IN_ALL_EVENTS);
        ASSERT_GE(wd, 0);
        vigiladas.insert(wd, carpeta);
    }

    test::TempDir programa;
    const QString traza = programa.file(QStringLiteral("traza.txt"));
    QProcess v7tools;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TMPDIR"), m_base);
    env.insert(QStringLiteral("V7_HOME"), programa.path());
    env.insert(QStringLiteral("V7_REGISTRY"), programa.file(QStringLiteral("registry.ini")));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    v7tools.setProcessEnvironment(env);
    v7tools.setWorkingDirectory(actual);
    // strace -y names the folder of every name opened relative to one.
    v7tools.start(QStringLiteral("strace"), {QStringLiteral("-f"), QStringLiteral("-qq"), QStringLiteral("-y"),
                                             QStringLiteral("-e"), QStringLiteral("trace=openat,open,creat,mkdirat"),
                                             QStringLiteral("-o"), traza, QStringLiteral(V7_TOOLS_EXE)});
    ASSERT_TRUE(v7tools.waitForStarted());
    // The login window has loaded once it looked for the session file; V7Tools then waits at its login.
    const QDeadlineTimer plazo(120000);
    while (!leer(traza).contains("V7.pres.sesion.cnf") && v7tools.state() == QProcess::Running && !plazo.hasExpired()) {
        QThread::msleep(50);
    }
    const bool enElLogin = v7tools.state() == QProcess::Running;
    const QByteArray registro = leer(traza);
    // V7Tools (strace's child) ends on SIGTERM as at a logout; strace follows.
    const QByteArray hijos = leer(QStringLiteral("/proc/%1/task/%1/children").arg(v7tools.processId()));
    for (const QByteArray& pid : hijos.split(' ')) {
        if (pid.trimmed().toInt() > 0) {
            ::kill(pid_t(pid.trimmed().toInt()), SIGTERM);
        }
    }
    if (!v7tools.waitForFinished(30000)) {
        v7tools.kill();
        v7tools.waitForFinished();
    }
    const QString salida = QString::fromLocal8Bit(v7tools.readAllStandardError());
    ASSERT_TRUE(enElLogin) << salida.toStdString();
    ASSERT_TRUE(registro.contains("V7.pres.sesion.cnf")) << salida.toStdString();

    const QStringList cambios = cambiosVistos(vigia, vigiladas);
    ::close(vigia);
    EXPECT_TRUE(cambios.isEmpty()) << cambios.join(QLatin1Char('\n')).toStdString();

    const QStringList propias = QDir(m_base).entryList({kNombre + QStringLiteral(".*")}, QDir::Dirs);
    ASSERT_EQ(propias.size(), 1) << propias.join(QLatin1Char(' ')).toStdString();
    const QString privada = en(propias.first());
    const struct stat st = estadoDe(privada);
    EXPECT_EQ(st.st_uid, ::geteuid());
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_TRUE(salida.contains(tomada) && salida.contains(privada)) << salida.toStdString();
    for (const QByteArray& linea : registro.split('\n')) {
        if (linea.contains("V7.pres.sesion.cnf")) {
            EXPECT_TRUE(linea.contains("<" + QFile::encodeName(privada) + ">, \"V7.pres.sesion.cnf\""))
                << linea.toStdString();
        }
    }
    for (auto it = contenidos.cbegin(); it != contenidos.cend(); ++it) {
        EXPECT_EQ(leer(it.key()), it.value()) << it.key().toStdString();
        EXPECT_EQ(estadoDe(it.key()).st_uid, m_otro.pw_uid);
    }
    EXPECT_EQ(estadoDe(tomada).st_mode & 07777, 0777u);
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/tmp/v7-plantado")));
}

} // namespace
