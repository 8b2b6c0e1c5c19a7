#include "platform/paths.h"

#include "platform/archivo_seguro.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QHash>

#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

namespace v7::paths {

QString withSlash(const QString& folder) {
    if (folder.isEmpty() || folder.endsWith(QLatin1Char('/'))) {
        return folder;
    }
    return folder + QLatin1Char('/');
}

QString programFolder() {
    const QString home = qEnvironmentVariable("V7_HOME");
    if (!home.isEmpty()) {
        return withSlash(QDir::cleanPath(QFileInfo(home).absoluteFilePath()));
    }
    if (QCoreApplication::instance() != nullptr) {
        return withSlash(QCoreApplication::applicationDirPath());
    }
    return withSlash(QFileInfo(QStringLiteral("/proc/self/exe")).canonicalPath());
}

namespace {

// The folder nombre of dirfd when it is this user's own real folder (never through a link), made private
// through its descriptor: a name swapped meanwhile is never what changes mode. -1 with errno otherwise.
int abrirPropia(int dirfd, const QByteArray& nombre) {
    const int fd = ::openat(dirfd, nombre.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
        ::close(fd);
        errno = EPERM;
        return -1;
    }
    if ((st.st_mode & 07777) != 0700 && ::fchmod(fd, 0700) != 0) {
        const int e = errno;
        ::close(fd);
        errno = e;
        return -1;
    }
    return fd;
}

// The private folder made in place of a taken name, by folder it was made in: the rest of the run keeps it.
QHash<QString, QByteArray>& carpetasPropias() {
    static QHash<QString, QByteArray> propias;
    return propias;
}

QString textoSinCarpeta(const QString& ruta, const QString& motivo) {
    return QStringLiteral("V7Tools no tiene una carpeta de trabajo privada en %1: %2\nIndique en la variable "
                          "TMPDIR una carpeta que solo pueda cambiar este usuario (o root) y vuelva a iniciar "
                          "V7Tools.")
        .arg(ruta, motivo);
}

} // namespace

CarpetaTrabajo prepararCarpetaTrabajo() {
    // Windows and worker threads ask for it alike.
    static std::mutex mutex;
    const std::lock_guard<std::mutex> lock(mutex);
    QString base = qEnvironmentVariable("TMPDIR");
    if (!base.startsWith(QLatin1Char('/'))) {
        // Never a folder relative to wherever the program was started.
        base = QStringLiteral("/tmp");
    }
    base = QDir::cleanPath(base);
    const QString nombre = QStringLiteral("v7tools-") + QString::number(::geteuid());
    const QString ruta = withSlash(base) + nombre;
    CarpetaTrabajo r;
    const archivo::Carpeta dentro = archivo::Carpeta::abrir(base);
    if (!dentro.ok()) {
        r.error = textoSinCarpeta(ruta, dentro.motivo());
        return r;
    }
    struct stat st {};
    if (::fstat(dentro.fd(), &st) != 0 || ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (st.st_mode & S_ISVTX) == 0)) {
        // Others could rename the work folder away and put theirs at its name.
        r.error = textoSinCarpeta(ruta, QStringLiteral("otros usuarios pueden renombrar lo que hay en %1.").arg(base));
        return r;
    }
    const QByteArray n = QFile::encodeName(nombre);
    if (::mkdirat(dentro.fd(), n.constData(), 0700) != 0 && errno != EEXIST) {
        r.error = textoSinCarpeta(ruta, archivo::motivoDeError(ruta, errno));
        return r;
    }
    if (const int fd = abrirPropia(dentro.fd(), n); fd >= 0) {
        ::close(fd);
        r.ruta = withSlash(ruta);
        return r;
    }
    // The name is taken by something that is not ours: a private folder of our own beside it.
    r.aviso = QStringLiteral("La carpeta %1 no es una carpeta propia de este usuario (otro usuario la creó o es un "
                             "enlace); V7Tools trabaja en su carpeta privada %2.");
    const QByteArray antes = carpetasPropias().value(base);
    if (!antes.isEmpty()) {
        if (const int fd = abrirPropia(dentro.fd(), antes); fd >= 0) {
            ::close(fd);
            r.ruta = withSlash(dentro.rutaDe(QFile::decodeName(antes)));
            r.aviso = r.aviso.arg(ruta, r.ruta);
            return r;
        }
    }
    const archivo::Carpeta propia = dentro.crearCarpetaTemporal(nombre + QLatin1Char('.'));
    if (!propia.ok()) {
        r.aviso.clear();
        r.error = textoSinCarpeta(ruta, propia.motivo());
        return r;
    }
    carpetasPropias().insert(base, QFile::encodeName(QFileInfo(propia.ruta()).fileName()));
    r.ruta = withSlash(propia.ruta());
    r.aviso = r.aviso.arg(ruta, r.ruta);
    return r;
}

QString workFolder() {
    const CarpetaTrabajo c = prepararCarpetaTrabajo();
    // Said once for each private folder, not at every script.
    static std::mutex mutex;
    static QString dicho;
    const std::lock_guard<std::mutex> lock(mutex);
    if (!c.aviso.isEmpty() && c.ruta != dicho) {
        dicho = c.ruta;
        std::fprintf(stderr, "V7Tools: %s\n", qPrintable(c.aviso));
    }
    return c.ruta;
}

QString sinCarpetaTrabajo(const QString& carpeta) {
    if (carpeta.startsWith(QLatin1Char('/'))) {
        return QString();
    }
    return QStringLiteral("V7Tools no tiene una carpeta de trabajo privada; no se hizo nada. Vuelva a iniciar "
                          "V7Tools.");
}

bool esEnlace(const QString& path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISLNK(st.st_mode);
}

namespace {

// Removes the entry name of the folder dirfd; a folder with what it holds. 0 or the first errno.
int borrarEntrada(int dirfd, const char* name) {
    if (::unlinkat(dirfd, name, 0) == 0 || errno == ENOENT) {
        return 0;
    }
    if (errno != EISDIR && errno != EPERM) {
        return errno;
    }
    // O_NOFOLLOW: a link swapped in for the folder meanwhile is not entered.
    const int fd = ::openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return errno == ENOENT ? 0 : errno;
    }
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        const int e = errno;
        ::close(fd);
        return e;
    }
    std::vector<std::string> names;
    while (const dirent* d = ::readdir(dir)) {
        const std::string n = d->d_name;
        if (n != "." && n != "..") {
            names.push_back(n);
        }
    }
    int first = 0;
    for (const std::string& n : names) {
        const int e = borrarEntrada(::dirfd(dir), n.c_str());
        if (first == 0) {
            first = e;
        }
    }
    ::closedir(dir);
    if (::unlinkat(dirfd, name, AT_REMOVEDIR) != 0 && errno != ENOENT && first == 0) {
        first = errno;
    }
    return first;
}

} // namespace

int borrarEntradaEn(int dirfd, const QByteArray& name) {
    return borrarEntrada(dirfd, name.constData());
}

bool borrarSinSeguirEnlaces(const QString& path, int* error) {
    QString limpio = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    const QFileInfo fi(limpio);
    // The folder that holds path may itself be reached through links (a program folder on another disk):
    // only what lies below it is never followed.
    const int dirfd = ::open(QFile::encodeName(fi.path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int e = 0;
    if (dirfd < 0) {
        e = errno == ENOENT ? 0 : errno;
    } else {
        e = borrarEntrada(dirfd, QFile::encodeName(fi.fileName()).constData());
        ::close(dirfd);
    }
    if (error != nullptr) {
        *error = e;
    }
    return e == 0;
}

int crearArchivoNuevo(const QString& path, unsigned mode) {
    const QByteArray native = QFile::encodeName(path);
    if (::unlink(native.constData()) != 0 && errno != ENOENT) {
        return -1;
    }
    return ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode_t(mode));
}

QString hostName() {
    char buf[256] = {0};
    if (gethostname(buf, sizeof(buf) - 1) != 0) {
        return QString();
    }
    return QString::fromLocal8Bit(buf);
}

QString loginName() {
    if (const passwd* pw = getpwuid(geteuid())) {
        return QString::fromLocal8Bit(pw->pw_name);
    }
    return qEnvironmentVariable("USER");
}

} // namespace v7::paths
