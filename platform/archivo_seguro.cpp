/*
 * Opens, reads, writes and walks folders through descriptors, so that a name is never followed
 * through a symbolic link and cannot be swapped between a check and its use. The free functions
 * take a path. Carpeta holds an open folder descriptor and its cleaned path, and its methods do
 * the same work relative to that descriptor with the *at calls. Reads go through abrirEn and then
 * leerDe. Writes go through escribirEn, which fills a temporary file beside the target and renames
 * it over the target. Carpeta::abrir walks a path one name at a time and lets a revisor veto each
 * folder; revisarRuta builds on it to judge a whole path, including link targets.
 */
#include "platform/archivo_seguro.h"

#include "platform/paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace v7::archivo {

namespace {

// Formats a byte count in units of kMiB, with one decimal below 10 kMiB and none from there up:
// 3*kMiB/2 gives "1.5 MB", 25*kMiB gives "25 MB".
QString megas(qint64 bytes) {
    return QString::number(double(bytes) / double(kMiB), 'f', bytes < 10 * kMiB ? 1 : 0) + QStringLiteral(" MB");
}

// Loops because write may accept fewer bytes than asked. An interrupted call is retried. Any other
// error, or a call that writes nothing, returns false and leaves errno as that call set it. Empty
// datos returns true without writing.
bool escribirTodo(int fd, const QByteArray& datos) {
    for (qsizetype hecho = 0; hecho < datos.size();) {
        const ssize_t n = ::write(fd, datos.constData() + hecho, size_t(datos.size() - hecho));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        hecho += n;
    }
    return true;
}

} // namespace

// Appends all of datos or nothing. The size from before the write is kept, and a write that fails
// partway is truncated back to it, so no partial record stays in the file. Returns 0 or an errno
// value.
int anexarEntero(int fd, const QByteArray& datos) {
    struct stat st {};
    const off_t antes = ::fstat(fd, &st) == 0 ? st.st_size : -1;
    // Cleared so that a failing write which sets no errno (a zero-byte write) is reported as EIO
    // instead of a stale value.
    errno = 0;
    if (escribirTodo(fd, datos)) {
        return 0;
    }
    const int error = errno != 0 ? errno : EIO;
    // When fstat failed there is no known size, so nothing is truncated.
    if (antes >= 0) {
        (void)::ftruncate(fd, antes);
    }
    return error;
}

// Opens for appending and creates the file with mode 0600 if it is missing. O_NOFOLLOW refuses a
// link at the name, and O_NONBLOCK keeps a FIFO from holding up the open. Returns 0 or an errno
// value.
int anexarAlArchivo(const QString& ruta, const QByteArray& datos) {
    const int fd = ::open(QFile::encodeName(ruta).constData(),
                          O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) {
        return errno;
    }
    struct stat st {};
    // Refuses with EPERM anything that is not a regular file owned by the effective user, before a
    // byte is written.
    int error = ::fstat(fd, &st) != 0 ? errno : (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) ? EPERM : 0;
    // fchmod forces 0600 on a file that already existed with wider permissions as well.
    if (error == 0) {
        ::fchmod(fd, 0600);
        error = anexarEntero(fd, datos);
    }
    ::close(fd);
    return error;
}

// Turns an errno value into a sentence naming ruta. Values without a case of their own fall back
// to the system text from strerror.
QString motivoDeError(const QString& ruta, int numeroError) {
    switch (numeroError) {
    case ENOENT:
        return QStringLiteral("No se encontró el archivo ") + ruta + QLatin1Char('.');
    case EACCES:
    case EPERM:
        return QStringLiteral("No se tiene permiso para usar el archivo ") + ruta + QLatin1Char('.');
    case ELOOP:
        return QStringLiteral("El archivo ") + ruta +
               QStringLiteral(" es un enlace simbólico; por seguridad no se sigue.");
    case EISDIR:
        return ruta + QStringLiteral(" es una carpeta, no un archivo.");
    case ENOSPC:
        return QStringLiteral("No hay espacio en el disco para escribir ") + ruta + QLatin1Char('.');
    case EROFS:
        return QStringLiteral("El disco de ") + ruta + QStringLiteral(" es de solo lectura.");
    default:
        return QStringLiteral("No se pudo usar el archivo ") + ruta + QStringLiteral(" (") +
               QString::fromLocal8Bit(std::strerror(numeroError)) + QStringLiteral(").");
    }
}

namespace {

// A folder for the *at calls: readable, or only searchable (a folder this user may pass but not list).
int abrirCarpetaDe(int dirfd, const char* nombre, int extra) {
    int fd = ::openat(dirfd, nombre, O_RDONLY | O_DIRECTORY | O_CLOEXEC | extra);
    // Only a permission refusal triggers the O_PATH retry. Such a descriptor can serve as the base
    // of *at calls but cannot be listed. extra, such as O_NOFOLLOW, applies to both attempts.
    if (fd < 0 && errno == EACCES) {
        fd = ::openat(dirfd, nombre, O_PATH | O_DIRECTORY | O_CLOEXEC | extra);
    }
    return fd;
}

// Both outputs are optional. It always returns -1, so callers can return it directly as a failed
// descriptor.
int fallarCon(QString* motivo, int* numeroError, int e, const QString& texto) {
    if (motivo != nullptr) {
        *motivo = texto;
    }
    if (numeroError != nullptr) {
        *numeroError = e;
    }
    return -1;
}

// nombre of dirfd opened for reading: never through a link at the name, never blocking on a FIFO or a
// device, only a regular file, and with a dueno only one of that user.
int abrirEn(int dirfd, const QByteArray& nombre, const QString& ruta, QString* motivo, int* numeroError, uid_t dueno) {
    // O_NONBLOCK: a FIFO must not hold the open; O_NOFOLLOW: a link at the name is refused (ELOOP).
    const int fd = ::openat(dirfd, nombre.constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        const int e = errno;
        // Open errors such as ELOOP from O_NOFOLLOW or ENOENT become a message through
        // motivoDeError.
        return fallarCon(motivo, numeroError, e, motivoDeError(ruta, e));
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int e = errno;
        ::close(fd);
        return fallarCon(motivo, numeroError, e, motivoDeError(ruta, e));
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        if (S_ISDIR(st.st_mode)) {
            return fallarCon(motivo, numeroError, EISDIR, motivoDeError(ruta, EISDIR));
        }
        return fallarCon(motivo, numeroError, EINVAL,
                         ruta + QStringLiteral(" no es un archivo común (es una tubería, un dispositivo o un "
                                               "socket); por seguridad no se lee."));
    }
    // uid_t(-1) means any owner is accepted.
    if (dueno != uid_t(-1) && st.st_uid != dueno) {
        ::close(fd);
        return fallarCon(motivo, numeroError, EPERM,
                         QStringLiteral("El archivo %1 pertenece al usuario \"%2\" y no a \"%3\"; por seguridad no "
                                        "se usa.")
                             .arg(ruta, nombreDeUsuario(st.st_uid), nombreDeUsuario(dueno)));
    }
    // O_NONBLOCK is dropped only after every check has passed, so later reads block normally. If
    // F_GETFL fails, the descriptor stays non-blocking.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) {
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    }
    return fd;
}

// Reads the file open at fd (closed here), at most limite bytes.
Lectura leerDe(int fd, const QString& ruta, qint64 limite, SiExcede siExcede, Lectura l) {
    struct stat st {};
    ::fstat(fd, &st);
    // The metadata is filled in even when the contents are then refused for size.
    l.tamano = st.st_size;
    l.dueno = st.st_uid;
    l.grupo = st.st_gid;
    l.modo = st.st_mode & 07777;
    l.enlaces = st.st_nlink;
    qint64 aLeer = l.tamano;
    // Beyond the limit, Rechazar returns EFBIG with no data. Any other SiExcede keeps the tail
    // instead: with tamano 100 MiB and limite 10 MiB, it seeks to 90 MiB, reads 10 MiB and sets
    // recortado.
    if (l.tamano > limite) {
        if (siExcede == SiExcede::Rechazar) {
            ::close(fd);
            l.motivo = QStringLiteral("El archivo ") + ruta + QStringLiteral(" mide ") + megas(l.tamano) +
                       QStringLiteral("; el máximo que se acepta es ") + megas(limite) + QLatin1Char('.');
            l.numeroError = EFBIG;
            return l;
        }
        if (::lseek(fd, l.tamano - limite, SEEK_SET) < 0) {
            const int e = errno;
            ::close(fd);
            l.numeroError = e;
            l.motivo = motivoDeError(ruta, e);
            return l;
        }
        l.recortado = true;
        aLeer = limite;
    }
    // The file may grow while it is read (a log): never more than the limit.
    l.datos.reserve(qsizetype(qMin<qint64>(aLeer, 64 * kMiB)));
    char buf[65536];
    // Stops at aLeer even if the file has grown, and earlier at end of file (n == 0) if it has
    // shrunk.
    while (l.datos.size() < aLeer) {
        const ssize_t n = ::read(fd, buf, size_t(qMin<qint64>(qint64(sizeof buf), aLeer - l.datos.size())));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // A read error discards the partial data, so a caller never gets half of the contents
        // together with an error.
        if (n < 0) {
            l.numeroError = errno;
            l.motivo = motivoDeError(ruta, l.numeroError);
            l.datos.clear();
            break;
        }
        if (n == 0) {
            break;
        }
        l.datos.append(buf, n);
    }
    ::close(fd);
    return l;
}

// Six letters and digits, as mkdtemp and mkstemp pick them.
QByteArray sufijoAlAzar() {
    static const char kLetras[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    QByteArray s(6, 'x');
    for (char& c : s) {
        // bounded(62) gives 0..61, which covers the 62 letters and digits and never reaches the
        // terminating NUL.
        c = kLetras[QRandomGenerator::system()->bounded(62)];
    }
    return s;
}

// A new file prefijo + six random characters in dirfd, created O_EXCL (mkostemp relative to a folder).
int crearTemporalEn(int dirfd, const QByteArray& prefijo, QByteArray* nombre) {
    // Tries up to 100 names, retrying only on EEXIST. Any other error returns at once with errno
    // set. After 100 collisions it reports EEXIST. nombre always holds the last name tried.
    for (int intento = 0; intento < 100; ++intento) {
        *nombre = prefijo + sufijoAlAzar();
        const int fd = ::openat(dirfd, nombre->constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0 || errno != EEXIST) {
            return fd;
        }
    }
    errno = EEXIST;
    return -1;
}

// Replaces nombre of dirfd whole (see escribirAtomico); ruta names it in the messages.
QString escribirEn(int dirfd, const QByteArray& nombre, const QString& ruta, const QByteArray& datos,
                   const OpcionesEscritura& o, int* numeroError) {
    // numeroError is optional: without it, codes go to a local. It is reset to 0, so success
    // reports 0.
    int sinUso = 0;
    int& numero = numeroError != nullptr ? *numeroError : sinUso;
    numero = 0;
    // Shadows the outer motivoDeError so that each message also records its errno in numero.
    const auto motivoDeError = [&numero](const QString& r, int e) {
        numero = e;
        return archivo::motivoDeError(r, e);
    };
    struct stat anterior {};
    // Checked without following links: a link at the name is refused with ELOOP, and any other
    // non-regular entry with EINVAL. A missing name is allowed unless exigirExistente is set.
    const bool existe = ::fstatat(dirfd, nombre.constData(), &anterior, AT_SYMLINK_NOFOLLOW) == 0;
    if (existe && S_ISLNK(anterior.st_mode)) {
        return motivoDeError(ruta, ELOOP);
    }
    if (existe && !S_ISREG(anterior.st_mode)) {
        numero = EINVAL;
        return ruta + QStringLiteral(" no es un archivo común; no se reemplaza.");
    }
    if (!existe && o.exigirExistente) {
        return motivoDeError(ruta, ENOENT);
    }
    QByteArray temporal;
    // The temporary file sits in the same folder as the target, as '.' + nombre + '.' + six
    // characters. For example, "datos.json" becomes ".datos.json.aB3xY9", so the rename stays
    // inside one folder.
    const int fd = crearTemporalEn(dirfd, '.' + nombre + '.', &temporal);
    if (fd < 0) {
        return motivoDeError(ruta, errno);
    }
    // Every failure after the temporary file exists closes it and removes it, so no temporary file
    // is left behind.
    auto fallar = [&](int e) {
        ::close(fd);
        ::unlinkat(dirfd, temporal.constData(), 0);
        return motivoDeError(ruta, e);
    };
    // Owner, group and mode come from the options; conservarDuenoYModo takes them from the file
    // being replaced instead.
    uid_t dueno = o.dueno;
    gid_t grupo = o.grupo;
    mode_t modo = mode_t(o.modo);
    if (existe && o.conservarDuenoYModo) {
        dueno = anterior.st_uid;
        grupo = anterior.st_gid;
        modo = anterior.st_mode & 07777;
    }
    if (!escribirTodo(fd, datos)) {
        return fallar(errno);
    }
    // fchown is skipped when both owner and group are -1, meaning unchanged.
    if ((dueno != uid_t(-1) || grupo != gid_t(-1)) && ::fchown(fd, dueno, grupo) != 0) {
        return fallar(errno);
    }
    // The data is synced before the rename, so the name never points to contents that are not yet
    // on disk.
    if (::fchmod(fd, modo) != 0 || ::fsync(fd) != 0) {
        return fallar(errno);
    }
    if (::close(fd) != 0) {
        const int e = errno;
        ::unlinkat(dirfd, temporal.constData(), 0);
        return motivoDeError(ruta, e);
    }
    // rename replaces the name itself: a link planted meanwhile is replaced, never written through.
    if (::renameat(dirfd, temporal.constData(), dirfd, nombre.constData()) != 0) {
        const int e = errno;
        ::unlinkat(dirfd, temporal.constData(), 0);
        return motivoDeError(ruta, e);
    }
    (void)::fsync(dirfd);
    // An empty string means success.
    return QString();
}

} // namespace

// Falls back to the number when there is no passwd entry; nombreDeGrupo does the same for groups.
QString nombreDeUsuario(uid_t uid) {
    if (const passwd* pw = ::getpwuid(uid)) {
        return QString::fromLocal8Bit(pw->pw_name);
    }
    return QString::number(uid);
}

QString nombreDeGrupo(gid_t gid) {
    if (const group* g = ::getgrgid(gid)) {
        return QString::fromLocal8Bit(g->gr_name);
    }
    return QString::number(gid);
}

// Returns the first reason found why someone other than root, or (with esteUsuario) this user,
// could change ruta, and empty when there is none. The order is owner, then file type (for files
// only), then world-writable, then group-writable. For example, a root folder with mode 1777
// passes when stickyBasta is set, and otherwise gives "cualquier usuario puede escribir en la
// carpeta /tmp".
QString quienMasPuedeCambiar(const QString& ruta, const struct stat& st, bool esCarpeta,
                             const DuenosPermitidos& permitidos) {
    const QString que = (esCarpeta ? QStringLiteral("la carpeta") : permitidos.queEs) + QLatin1Char(' ') + ruta;
    if (st.st_uid != 0 && !(permitidos.esteUsuario && st.st_uid == ::geteuid())) {
        return que + QStringLiteral(" pertenece al usuario \"") + nombreDeUsuario(st.st_uid) + QLatin1Char('"');
    }
    if (!esCarpeta && !S_ISREG(st.st_mode)) {
        return ruta + QStringLiteral(" no es un archivo común");
    }
    // With the sticky bit, only an entry's owner may remove or rename it, so stickyBasta lets that
    // stand in for the missing write bits.
    const bool sticky = esCarpeta && permitidos.stickyBasta && (st.st_mode & S_ISVTX) != 0;
    if ((st.st_mode & S_IWOTH) != 0 && !sticky) {
        return QStringLiteral("cualquier usuario puede escribir en ") + que;
    }
    if ((st.st_mode & S_IWGRP) != 0 && !sticky) {
        return QStringLiteral("el grupo \"") + nombreDeGrupo(st.st_gid) + QStringLiteral("\" puede escribir en ") + que;
    }
    return QString();
}

// Rejects an empty path with ENOENT. A relative path is taken from the current folder, and any
// owner is accepted.
int abrirRegular(const QString& ruta, QString* motivo, int* numeroError) {
    if (ruta.isEmpty()) {
        return fallarCon(motivo, numeroError, ENOENT, QStringLiteral("No se indicó un archivo."));
    }
    return abrirEn(AT_FDCWD, QFile::encodeName(ruta), ruta, motivo, numeroError, uid_t(-1));
}

// When the open fails, the result carries only motivo and numeroError.
Lectura leerRegular(const QString& ruta, qint64 limite, SiExcede siExcede) {
    Lectura l;
    const int fd = abrirRegular(ruta, &l.motivo, &l.numeroError);
    if (fd < 0) {
        return l;
    }
    return leerDe(fd, ruta, limite, siExcede, std::move(l));
}

// Opens the parent folder once and writes relative to that descriptor. Links in the parent's path
// are followed at this point, because extra is 0. A failure to open the parent is reported under
// the file's own path.
QString escribirAtomico(const QString& ruta, const QByteArray& datos, const OpcionesEscritura& o, int* numeroError) {
    const QFileInfo fi(ruta);
    const int dir = abrirCarpetaDe(AT_FDCWD, QFile::encodeName(fi.absolutePath()).constData(), 0);
    if (dir < 0) {
        const int e = errno;
        if (numeroError != nullptr) {
            *numeroError = e;
        }
        return motivoDeError(ruta, e);
    }
    const QString r = escribirEn(dir, QFile::encodeName(fi.fileName()), ruta, datos, o, numeroError);
    ::close(dir);
    return r;
}

// ---------------------------------------------------------------- Carpeta

Carpeta::~Carpeta() {
    // Each Carpeta owns its descriptor and closes it exactly once.
    if (m_fd >= 0) {
        ::close(m_fd);
    }
}

// The source is left with -1, so only the new object closes the descriptor.
Carpeta::Carpeta(Carpeta&& otra) noexcept
    : m_fd(std::exchange(otra.m_fd, -1)), m_ruta(std::move(otra.m_ruta)), m_motivo(std::move(otra.m_motivo)),
      m_numeroError(otra.m_numeroError), m_estado(otra.m_estado) {}

// Closes the descriptor it already holds before taking the other one. Moving an object onto itself
// does nothing.
Carpeta& Carpeta::operator=(Carpeta&& otra) noexcept {
    if (this != &otra) {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
        m_fd = std::exchange(otra.m_fd, -1);
        m_ruta = std::move(otra.m_ruta);
        m_motivo = std::move(otra.m_motivo);
        m_numeroError = otra.m_numeroError;
        m_estado = otra.m_estado;
    }
    return *this;
}

namespace {

// A folder whose entries nobody but root or this program's own user may change: a link there was put
// there by one of them.
bool confiable(const struct stat& st) {
    return (st.st_uid == 0 || st.st_uid == ::geteuid()) && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Folder counterpart of motivoDeError. The ELOOP text assumes the link was refused because its
// folder is not confiable, which is the case in abrir.
QString motivoDeCarpeta(const QString& ruta, int e) {
    switch (e) {
    case ENOENT:
        return QStringLiteral("No se encontró la carpeta ") + ruta + QLatin1Char('.');
    case ENOTDIR:
        return ruta + QStringLiteral(" no es una carpeta.");
    case EACCES:
    case EPERM:
        return QStringLiteral("No se tiene permiso para entrar en la carpeta ") + ruta + QLatin1Char('.');
    case ELOOP:
        return QStringLiteral("La carpeta ") + ruta +
               QStringLiteral(" es un enlace simbólico en una carpeta que otro usuario puede cambiar; por "
                              "seguridad no se sigue.");
    default:
        return QStringLiteral("No se pudo abrir la carpeta ") + ruta + QStringLiteral(" (") +
               QString::fromLocal8Bit(std::strerror(e)) + QStringLiteral(").");
    }
}

// Why a folder could not be made.
QString motivoDeCreacion(const QString& ruta, int e) {
    switch (e) {
    case EACCES:
    case EPERM:
        return QStringLiteral("No se tiene permiso para crear la carpeta ") + ruta + QLatin1Char('.');
    case ENOSPC:
        return QStringLiteral("No hay espacio en el disco para crear la carpeta ") + ruta + QLatin1Char('.');
    case EROFS:
        return QStringLiteral("El disco de ") + ruta + QStringLiteral(" es de solo lectura.");
    default:
        return QStringLiteral("No se pudo crear la carpeta ") + ruta + QStringLiteral(" (") +
               QString::fromLocal8Bit(std::strerror(e)) + QStringLiteral(").");
    }
}

} // namespace

// Starts at "/" or the current folder and opens one name at a time with O_NOFOLLOW. The revisor
// judges every folder entered, including the start. On failure, the result has m_fd -1, a message
// and an errno value.
Carpeta Carpeta::abrir(const QString& ruta, const RevisorCarpeta& revisor) {
    Carpeta c;
    // An empty path means the current folder. cleanPath drops "." and resolves ".." textually:
    // "a/./b/../c" becomes "a/c".
    c.m_ruta = ruta.isEmpty() ? QStringLiteral(".") : QDir::cleanPath(ruta);
    // The motivo argument, when given, replaces the standard folder message for donde. The
    // descriptor is closed before the result is returned.
    auto fallar = [&c](int e, const QString& donde, const QString& motivo = QString()) {
        if (c.m_fd >= 0) {
            ::close(c.m_fd);
            c.m_fd = -1;
        }
        c.m_numeroError = e;
        c.m_motivo = motivo.isEmpty() ? motivoDeCarpeta(donde, e) : motivo;
        return std::move(c);
    };
    // The revisor's judgement of the folder just entered: its refusal, empty when it has none.
    auto revisar = [&c, &revisor](const QString& donde) {
        struct stat st {};
        // Without a revisor, every folder is accepted.
        if (!revisor) {
            return QString();
        }
        if (::fstat(c.m_fd, &st) != 0) {
            return motivoDeCarpeta(donde, errno);
        }
        return revisor(donde, st);
    };
    // What is left to walk; a link's target goes in front. Only the names given count for the messages.
    struct Paso {
        QByteArray nombre;
        bool dado;
    };
    std::deque<Paso> pendientes;
    // Splitting on '/' and dropping empty pieces absorbs the leading "/" and any doubled slashes.
    for (const QByteArray& n : QFile::encodeName(c.m_ruta).split('/')) {
        if (!n.isEmpty()) {
            pendientes.push_back({n, true});
        }
    }
    const bool absoluta = c.m_ruta.startsWith(QLatin1Char('/'));
    QString recorrida = absoluta ? QStringLiteral("/") : QString();
    c.m_fd = abrirCarpetaDe(AT_FDCWD, absoluta ? "/" : ".", 0);
    if (c.m_fd < 0) {
        return fallar(errno, absoluta ? QStringLiteral("/") : QStringLiteral("."));
    }
    if (const QString no = revisar(absoluta ? QStringLiteral("/") : QStringLiteral(".")); !no.isEmpty()) {
        return fallar(EPERM, QString(), no);
    }
    // Counts the links followed; more than 40 ends the walk with EMLINK.
    int saltos = 0;
    while (!pendientes.empty()) {
        const Paso paso = pendientes.front();
        pendientes.pop_front();
        QString donde = recorrida;
        // Only given names extend donde. While a link's target is walked, messages keep naming the
        // link: for "/a/l/b" with l → "x/y", x and y report "/a/l", and b reports "/a/l/b".
        if (paso.dado) {
            donde += (donde.isEmpty() || donde.endsWith(QLatin1Char('/')) ? QString() : QStringLiteral("/")) +
                     QFile::decodeName(paso.nombre);
        }
        // "." is skipped. A ".." left at the front of a relative path, or taken from a link
        // target, is opened from the current descriptor, so it reaches the real parent, which the
        // revisor then checks.
        if (paso.nombre == ".") {
            continue;
        }
        const int siguiente = abrirCarpetaDe(c.m_fd, paso.nombre.constData(), O_NOFOLLOW);
        if (siguiente < 0) {
            const int e = errno;
            struct stat st {};
            struct stat aqui {};
            // The link is handled only when the entry really is a link. Every other failure,
            // including a plain file (ENOTDIR), is reported as it is.
            if ((e == ELOOP || e == ENOTDIR) &&
                ::fstatat(c.m_fd, paso.nombre.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
                // A link is followed only inside a folder whose entries nobody but root or this
                // user can change.
                if (::fstat(c.m_fd, &aqui) != 0 || !archivo::confiable(aqui)) {
                    return fallar(ELOOP, donde);
                }
                if (++saltos > 40) {
                    return fallar(EMLINK, donde);
                }
                // readlinkat adds no terminating NUL. An empty result, or one that fills the
                // buffer and may be cut short, is refused.
                QByteArray destino(PATH_MAX, '\0');
                const ssize_t n = ::readlinkat(c.m_fd, paso.nombre.constData(), destino.data(), size_t(destino.size()));
                if (n <= 0 || n >= destino.size()) {
                    return fallar(n < 0 ? errno : ENAMETOOLONG, donde);
                }
                destino.truncate(n);
                // The target's pieces are pushed to the front in reverse, so they are walked in
                // order before what remains: with [b] pending and target "x/y", the queue becomes
                // [x, y, b].
                const QList<QByteArray> partes = destino.split('/');
                for (auto it = partes.rbegin(); it != partes.rend(); ++it) {
                    if (!it->isEmpty()) {
                        pendientes.push_front({*it, false});
                    }
                }
                // An absolute target restarts the walk at "/", and the revisor checks "/" again.
                if (destino.startsWith('/')) {
                    const int raiz = abrirCarpetaDe(AT_FDCWD, "/", 0);
                    if (raiz < 0) {
                        return fallar(errno, donde);
                    }
                    ::close(c.m_fd);
                    c.m_fd = raiz;
                    if (const QString no = revisar(QStringLiteral("/")); !no.isEmpty()) {
                        return fallar(EPERM, QString(), no);
                    }
                }
                recorrida = donde;
                continue;
            }
            return fallar(e, donde);
        }
        ::close(c.m_fd);
        c.m_fd = siguiente;
        recorrida = donde;
        if (const QString no = revisar(donde); !no.isEmpty()) {
            return fallar(EPERM, QString(), no);
        }
    }
    // m_estado describes the final folder; confiable, privada and rechazoPorDueno all judge from
    // it.
    if (::fstat(c.m_fd, &c.m_estado) != 0) {
        return fallar(errno, c.m_ruta);
    }
    return c;
}

QString Carpeta::rutaDe(const QString& nombre) const {
    // cleanPath leaves a trailing "/" only on the root itself, so "/" plus "etc" gives "/etc", and
    // "/srv" plus "x" gives "/srv/x".
    return m_ruta.endsWith(QLatin1Char('/')) ? m_ruta + nombre : m_ruta + QLatin1Char('/') + nombre;
}

QString Carpeta::rutaEstable() const {
    // The /proc entry for this process's descriptor, which the kernel resolves to the folder's
    // current location however it was reached. It is valid only while m_fd stays open.
    return QStringLiteral("/proc/%1/fd/%2").arg(::getpid()).arg(m_fd);
}

bool Carpeta::confiable() const {
    return ok() && archivo::confiable(m_estado);
}

bool Carpeta::privada(bool tambienDeRoot) const {
    // Owned by the effective user, or by root when tambienDeRoot is set, with no group or other
    // write bit.
    const bool dueno = m_estado.st_uid == ::geteuid() || (tambienDeRoot && m_estado.st_uid == 0);
    return ok() && dueno && (m_estado.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

QString Carpeta::rechazoPorDueno(uid_t dueno) const {
    // Empty means accepted: the owner is dueno or root.
    if (m_estado.st_uid == dueno || m_estado.st_uid == 0) {
        return QString();
    }
    return QStringLiteral("La carpeta %1 pertenece al usuario \"%2\"; por seguridad solo se usa una carpeta de "
                          "\"%3\" o de root.")
        .arg(m_ruta, nombreDeUsuario(m_estado.st_uid), nombreDeUsuario(dueno));
}

// Opens nombre one level below with O_NOFOLLOW. On failure, an lstat of the name makes a link
// report ELOOP and any other non-folder report ENOTDIR.
Carpeta Carpeta::subcarpeta(const QString& nombre) const {
    Carpeta c;
    c.m_ruta = rutaDe(nombre);
    const QByteArray n = QFile::encodeName(nombre);
    c.m_fd = abrirCarpetaDe(m_fd, n.constData(), O_NOFOLLOW);
    if (c.m_fd < 0 || ::fstat(c.m_fd, &c.m_estado) != 0) {
        int e = errno;
        struct stat st {};
        if ((e == ENOTDIR || e == ELOOP) && ::fstatat(m_fd, n.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
            e = S_ISLNK(st.st_mode) ? ELOOP : ENOTDIR;
        }
        if (c.m_fd >= 0) {
            ::close(c.m_fd);
            c.m_fd = -1;
        }
        c.m_numeroError = e;
        c.m_motivo = motivoDeCarpeta(c.m_ruta, e);
    }
    return c;
}

// A name that already exists is accepted and opened as it is. Owner and group are changed only
// when this call made the folder, the effective user owns it, and they differ from dueno and
// grupo.
Carpeta Carpeta::crearSubcarpeta(const QString& nombre, mode_t modo, uid_t dueno, gid_t grupo) const {
    const QByteArray n = QFile::encodeName(nombre);
    const bool hecha = ::mkdirat(m_fd, n.constData(), modo) == 0;
    if (!hecha && errno != EEXIST) {
        Carpeta c;
        c.m_ruta = rutaDe(nombre);
        c.m_numeroError = errno;
        c.m_motivo = motivoDeCreacion(c.m_ruta, c.m_numeroError);
        return c;
    }
    Carpeta c = subcarpeta(nombre);
    if (!c.ok() || !hecha || c.m_estado.st_uid != ::geteuid() ||
        (c.m_estado.st_uid == dueno && c.m_estado.st_gid == grupo)) {
        return c;
    }
    // Through the folder's own descriptor: whatever stands at the name by now is not what changes owner.
    if (::fchownat(c.m_fd, "", dueno, grupo, AT_EMPTY_PATH) != 0 || ::fstat(c.m_fd, &c.m_estado) != 0) {
        const int e = errno;
        ::unlinkat(m_fd, n.constData(), AT_REMOVEDIR);
        Carpeta fallida;
        fallida.m_ruta = c.m_ruta;
        fallida.m_numeroError = e;
        fallida.m_motivo = motivoDeCreacion(c.m_ruta, e);
        return fallida;
    }
    return c;
}

// Creates prefijo plus six random characters with mode 0700, retrying up to 100 times on EEXIST.
// Messages show the name as prefijo + "XXXXXX".
Carpeta Carpeta::crearCarpetaTemporal(const QString& prefijo) const {
    const QByteArray p = QFile::encodeName(prefijo);
    for (int intento = 0; intento < 100; ++intento) {
        const QByteArray nombre = p + sufijoAlAzar();
        if (::mkdirat(m_fd, nombre.constData(), 0700) != 0) {
            if (errno == EEXIST) {
                continue;
            }
            Carpeta c;
            c.m_ruta = rutaDe(prefijo + QStringLiteral("XXXXXX"));
            c.m_numeroError = errno;
            c.m_motivo = motivoDeCreacion(c.m_ruta, c.m_numeroError);
            return c;
        }
        Carpeta c = subcarpeta(QFile::decodeName(nombre));
        // A folder just made with 0700 can only lose bits to the umask, so another owner or any
        // group or other bit means a different folder.
        if (c.ok() && (c.m_estado.st_uid != ::geteuid() || (c.m_estado.st_mode & 077) != 0)) {
            // Not the folder just made: someone swapped it.
            ::close(c.m_fd);
            c.m_fd = -1;
            c.m_numeroError = EEXIST;
            c.m_motivo = motivoDeCreacion(c.m_ruta, EEXIST);
        }
        return c;
    }
    Carpeta c;
    c.m_ruta = rutaDe(prefijo + QStringLiteral("XXXXXX"));
    c.m_numeroError = EEXIST;
    c.m_motivo = motivoDeCreacion(c.m_ruta, EEXIST);
    return c;
}

// Same checks as the free abrirRegular, relative to this folder, and it can also require the
// file's owner to be dueno.
int Carpeta::abrirRegular(const QString& nombre, QString* motivo, int* numeroError, uid_t dueno) const {
    if (nombre.isEmpty()) {
        return fallarCon(motivo, numeroError, ENOENT, QStringLiteral("No se indicó un archivo."));
    }
    return abrirEn(m_fd, QFile::encodeName(nombre), rutaDe(nombre), motivo, numeroError, dueno);
}

Lectura Carpeta::leerRegular(const QString& nombre, qint64 limite, SiExcede siExcede, uid_t dueno) const {
    Lectura l;
    const int fd = abrirRegular(nombre, &l.motivo, &l.numeroError, dueno);
    if (fd < 0) {
        return l;
    }
    return leerDe(fd, rutaDe(nombre), limite, siExcede, std::move(l));
}

QString Carpeta::escribirAtomico(const QString& nombre, const QByteArray& datos, const OpcionesEscritura& o,
                                 int* numeroError) const {
    // Writes relative to this folder's descriptor, so no path is resolved again.
    return escribirEn(m_fd, QFile::encodeName(nombre), rutaDe(nombre), datos, o, numeroError);
}

// Returns a descriptor, which the caller owns, or -1 with errno set. O_EXCL fails on any existing
// entry, including a link.
int Carpeta::crearNuevo(const QString& nombre, unsigned modo) const {
    return ::openat(m_fd, QFile::encodeName(nombre).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    mode_t(modo));
}

bool Carpeta::estado(const QString& nombre, struct stat* st) const {
    // Does not follow a link at the name. When it returns false, errno tells why.
    return ::fstatat(m_fd, QFile::encodeName(nombre).constData(), st, AT_SYMLINK_NOFOLLOW) == 0;
}

QStringList Carpeta::nombres() const {
    QStringList lista;
    // Opens "." anew because closedir closes the descriptor it was given, and m_fd must stay open.
    // A failure gives an empty list, the same as an empty folder.
    const int fd = ::openat(m_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return lista;
    }
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        ::close(fd);
        return lista;
    }
    while (const dirent* d = ::readdir(dir)) {
        const QByteArray n(d->d_name);
        if (n != "." && n != "..") {
            lista << QFile::decodeName(n);
        }
    }
    ::closedir(dir);
    return lista;
}

// Returns 0 or an errno value. With reemplazar, an existing nouvelle name is overwritten.
// Otherwise RENAME_NOREPLACE fails with EEXIST on a taken name.
int Carpeta::mover(const QString& nombre, const Carpeta& destino, const QString& nuevo, bool reemplazar) const {
    const QByteArray de = QFile::encodeName(nombre);
    const QByteArray a = QFile::encodeName(nuevo);
    if (reemplazar) {
        return ::renameat(m_fd, de.constData(), destino.m_fd, a.constData()) == 0 ? 0 : errno;
    }
    if (::renameat2(m_fd, de.constData(), destino.m_fd, a.constData(), RENAME_NOREPLACE) == 0) {
        return 0;
    }
    // Only EINVAL and ENOSYS, which come from a missing RENAME_NOREPLACE, fall through to the
    // link-and-unlink path.
    if (errno != EINVAL && errno != ENOSYS) {
        return errno;
    }
    // A file system without it: a hard link fails on a taken name as well; then the old name goes.
    if (::linkat(m_fd, de.constData(), destino.m_fd, a.constData(), 0) != 0) {
        return errno;
    }
    ::unlinkat(m_fd, de.constData(), 0);
    return 0;
}

int Carpeta::borrar(const QString& nombre) const {
    // Passes this folder's descriptor and the encoded name to paths::borrarEntradaEn and returns
    // what it returns.
    return paths::borrarEntradaEn(m_fd, QFile::encodeName(nombre));
}

// Every folder on the path is checked through Carpeta::abrir with esCarpeta true, and then the
// final entry by its own type. A final link inside a confiable folder is read and checked again
// from its target, up to 40 times.
RevisionRuta revisarRuta(const QString& ruta, const RevisorEntrada& revisar) {
    RevisionRuta r;
    // Cleaned as Carpeta::abrir cleans its path: a final "/" names the folder itself, not an empty entry of it.
    QString actual = QDir::cleanPath(QFileInfo(ruta).absoluteFilePath());
    for (int saltos = 0;; ++saltos) {
        const QFileInfo fi(actual);
        const Carpeta carpeta = Carpeta::abrir(
            fi.path(), [&revisar](const QString& donde, const struct stat& st) { return revisar(donde, st, true); });
        if (!carpeta.ok()) {
            return {carpeta.motivo(), carpeta.numeroError()};
        }
        struct stat st {};
        if (!carpeta.estado(fi.fileName(), &st)) {
            const int e = errno;
            return {motivoDeError(actual, e), e};
        }
        if (!S_ISLNK(st.st_mode)) {
            // The final entry is judged as a folder or a file according to what it really is. Any
            // refusal becomes EPERM.
            r.motivo = revisar(actual, st, S_ISDIR(st.st_mode));
            r.numeroError = r.motivo.isEmpty() ? 0 : EPERM;
            return r;
        }
        // A link is followed only where nobody else could have put it there.
        if (!carpeta.confiable() || saltos >= 40) {
            return {motivoDeError(actual, ELOOP), ELOOP};
        }
        QByteArray destino(PATH_MAX, '\0');
        const ssize_t n = ::readlinkat(carpeta.fd(), QFile::encodeName(fi.fileName()).constData(), destino.data(),
                                       size_t(destino.size()));
        if (n <= 0 || n >= destino.size()) {
            const int e = n < 0 ? errno : ENAMETOOLONG;
            return {motivoDeError(actual, e), e};
        }
        destino.truncate(n);
        const QString objetivo = QFile::decodeName(destino);
        // A relative target starts from the folder as the system names it (no link of the path in between).
        const QString base = QFileInfo(carpeta.rutaEstable()).symLinkTarget();
        // An absolute target is used as it is. A relative one is joined to the folder's real
        // location and cleaned: folder /home/u with target "../d" gives "/home/d".
        actual = QDir::cleanPath(objetivo.startsWith(QLatin1Char('/')) ? objetivo : base + QLatin1Char('/') + objetivo);
    }
}

} // namespace v7::archivo
