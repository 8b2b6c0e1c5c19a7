/*
 * Keeps the two marks of an unfinished restore: a file in the program folder's config/ and a
 * setting of database veliro7. Both hold the same key=value text, which texto builds and leer
 * parses back. nuevaMarcaRestauracion creates one mark, marcarRestauracion writes it to the file
 * and marcarRestauracionServidor writes it to the server, and the borrar functions remove them.
 * restauracionPendiente reads both and decides which one stands, and textoRestauracionPendiente
 * turns that into the user's message. probarMarcaRestauracionServidor checks the login's rights
 * beforehand by writing an empty mark in a transaction that it rolls back.
 */
#include "core/marca_restauracion.h"

#include "core/consultas.h"
#include "core/sqlutil.h"
#include "platform/archivo_seguro.h"
#include "platform/paths.h"

#include <QDir>
#include <QFile>
#include <QStringList>
#include <QUuid>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace v7 {

namespace {

// Each line of a mark's text starts with one of these prefixes. leer matches them with startsWith,
// so no prefix may begin with another, or the earlier branch would take the line.
const QString kArchivo = QStringLiteral("archivo=");
const QString kInicio = QStringLiteral("inicio=");
const QString kUsuario = QStringLiteral("usuario=");
const QString kProceso = QStringLiteral("proceso=");
const QString kEquipo = QStringLiteral("equipo=");
const QString kCarpeta = QStringLiteral("carpeta=");
const QString kId = QStringLiteral("id=");

// The server's mark: a setting of the database, which neither DROP SCHEMA nor pg_restore (without
// --create) touches, and which a backup never carries into an archive it may write.
const QString kAjuste = kAjusteMarcaRestauracion;

// One field a line, in both marks.
QString texto(const MarcaRestauracion& marca) {
    QString t;
    t += kArchivo + marca.archivo + QLatin1Char('\n');
    t += kInicio + marca.inicio.toString(Qt::ISODate) + QLatin1Char('\n');
    t += kUsuario + marca.usuario + QLatin1Char('\n');
    t += kProceso + QString::number(marca.proceso) + QLatin1Char('\n');
    t += kEquipo + marca.equipo + QLatin1Char('\n');
    t += kCarpeta + marca.carpeta + QLatin1Char('\n');
    t += kId + marca.id + QLatin1Char('\n');
    return t;
}

// Lines without a known prefix are ignored, a missing field keeps its default, and a repeated
// field keeps its last value. So empty text gives an empty mark with an empty id, and
// "proceso=abc" gives proceso 0 because toLongLong returns 0 on failure.
MarcaRestauracion leer(const QString& texto) {
    MarcaRestauracion m;
    for (const QString& linea : texto.split(QLatin1Char('\n'))) {
        if (linea.startsWith(kArchivo)) {
            m.archivo = linea.mid(kArchivo.size());
        } else if (linea.startsWith(kInicio)) {
            // A date that does not parse leaves inicio invalid, and textoRestauracionPendiente
            // then leaves the start time out.
            m.inicio = QDateTime::fromString(linea.mid(kInicio.size()), Qt::ISODate);
        } else if (linea.startsWith(kUsuario)) {
            m.usuario = linea.mid(kUsuario.size());
        } else if (linea.startsWith(kProceso)) {
            m.proceso = linea.mid(kProceso.size()).toLongLong();
        } else if (linea.startsWith(kEquipo)) {
            m.equipo = linea.mid(kEquipo.size());
        } else if (linea.startsWith(kCarpeta)) {
            m.carpeta = linea.mid(kCarpeta.size());
        } else if (linea.startsWith(kId)) {
            m.id = linea.mid(kId.size());
        }
    }
    return m;
}

// 42501: the login is not a superuser (only one may give a database such a setting).
bool sinDerecho(const db::DbError& e) {
    return e.sqlState == QLatin1String("42501");
}

// The text reads "No se pudo registrar…", then the superuser hint only for 42501, then ": " and
// the driver's description.
QString sinMarcaServidor(const db::DbError& e) {
    return QStringLiteral("No se pudo registrar el inicio de la restauración en el servidor") +
           (sinDerecho(e)
                ? QStringLiteral(" (solo un usuario con permisos de Superusuario puede restaurar la base de datos)")
                : QString()) +
           QStringLiteral(": ") + e.description;
}

} // namespace

// The random UUID gives the mark a non-empty id. restauracionPendiente relies on that to tell it
// from a file mark written without one.
MarcaRestauracion nuevaMarcaRestauracion(const QString& archivo, const QString& usuario) {
    MarcaRestauracion m;
    m.archivo = archivo;
    m.inicio = QDateTime::currentDateTime();
    m.usuario = usuario;
    m.proceso = ::getpid();
    m.equipo = paths::hostName();
    m.carpeta = paths::programFolder();
    m.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    return m;
}

QString rutaMarcaRestauracion() {
    // The path appends "config/" directly to programFolder, so it relies on programFolder ending
    // with a separator. The same holds at the mkpath step below.
    return paths::programFolder() + QStringLiteral("config/v7.restauracion.pendiente");
}

QString marcarRestauracion(const MarcaRestauracion& marca) {
    const QString carpeta = paths::programFolder() + QStringLiteral("config");
    // mkpath also succeeds when the folder already exists.
    if (!QDir().mkpath(carpeta)) {
        return QStringLiteral("No se pudo crear la carpeta ") + carpeta + QLatin1Char('.');
    }
    archivo::OpcionesEscritura o;
    // Owner-only mode 0600, applied even when an existing mark with other owner or mode is
    // replaced, since conservarDuenoYModo is off.
    o.modo = 0600;
    o.conservarDuenoYModo = false;
    return archivo::escribirAtomico(rutaMarcaRestauracion(), texto(marca).toUtf8(), o);
}

QString borrarMarcaRestauracion() {
    const QString ruta = rutaMarcaRestauracion();
    // ENOENT means there was no mark, which counts as success. Any other errno becomes the
    // returned reason. unlink on a symbolic link removes the link itself.
    if (::unlink(QFile::encodeName(ruta).constData()) != 0 && errno != ENOENT) {
        return archivo::motivoDeError(ruta, errno);
    }
    return QString();
}

std::optional<MarcaRestauracion> leerMarcaRestauracion() {
    const QString ruta = rutaMarcaRestauracion();
    struct stat st {};
    // lstat does not follow links, so a link, even a dangling one, still counts as a standing
    // mark. Any lstat failure, not only a missing file, gives no mark.
    if (::lstat(QFile::encodeName(ruta).constData(), &st) != 0) {
        return std::nullopt;
    }
    // Reading is capped at 64 KiB.
    const archivo::Lectura l = archivo::leerRegular(ruta, 64 * 1024);
    if (!l.ok()) {
        // An unreadable mark comes back empty, with an empty id. If the server has no mark,
        // restauracionPendiente therefore still treats it as pending.
        return MarcaRestauracion{};
    }
    return leer(QString::fromUtf8(l.datos));
}

QString marcarRestauracionServidor(db::Connection& conexion, const MarcaRestauracion& marca, db::DbError* error) {
    db::DbError e;
    qint64 n = 0;
    // The whole mark text is quoted by citarLiteral as one value, while the setting's name and the
    // database name go in as fixed text. The row count n is not used.
    if (!conexion.execute(QStringLiteral("ALTER DATABASE veliro7 SET ") + kAjuste + QStringLiteral(" = ") +
                              citarLiteral(texto(marca)),
                          n, e)) {
        if (error != nullptr) {
            *error = e;
        }
        return sinMarcaServidor(e);
    }
    return QString();
}

// A failed begin returns empty: only a refusal for want of rights is reported here.
QString probarMarcaRestauracionServidor() {
    db::Transaccion tx = sql::transaccion();
    db::DbError e;
    if (!tx.begin(e)) {
        return QString();
    }
    // An empty mark is enough to test the rights, and the rollback on the next line undoes the
    // ALTER DATABASE.
    const QString motivo = marcarRestauracionServidor(tx.connection(), MarcaRestauracion{}, &e);
    tx.rollback();
    // Any failure other than 42501 is left for the real step to report.
    return sinDerecho(e) ? motivo : QString();
}

QString borrarMarcaRestauracionServidor(db::Connection& conexion, db::DbError* error) {
    db::DbError e;
    qint64 n = 0;
    if (!conexion.execute(QStringLiteral("ALTER DATABASE veliro7 RESET ") + kAjuste, n, e)) {
        if (error != nullptr) {
            *error = e;
        }
        return QStringLiteral("No se pudo quitar la marca de la restauración en el servidor: ") + e.description;
    }
    return QString();
}

LecturaMarcaServidor leerMarcaRestauracionServidor(db::Connection& conexion) {
    LecturaMarcaServidor r;
    db::DbError e;
    // Settings of a database live in pg_db_role_setting from 9.0 on; an older server cannot hold this one.
    auto version = conexion.query(QStringLiteral("SELECT current_setting('server_version_num')"), e);
    // A failed query, or one that returns no row, is reported with the driver's description and ok
    // left false.
    if (!version || version->eof()) {
        r.error = e.description;
        return r;
    }
    // For example, 90624 goes on to the query, while 80400 returns ok with no mark.
    if (version->text(0).toInt() < 90000) {
        r.ok = true;
        return r;
    }
    const QString prefijo = kAjuste + QLatin1Char('=');
    // setconfig entries read "name=value", so position(...) = 1 selects the mark's entry and
    // substr drops "v7.restauracion_pendiente=" (26 characters) by starting at 27. setrole = 0
    // keeps only settings of the database itself, not per-role ones.
    auto rs = conexion.query(QStringLiteral("SELECT substr(c, ") + QString::number(prefijo.size() + 1) +
                                 QStringLiteral(") FROM pg_db_role_setting s JOIN pg_database d ON d.oid = "
                                                "s.setdatabase, unnest(s.setconfig) c WHERE d.datname = 'veliro7' "
                                                "AND s.setrole = 0 AND position(") +
                                 citarLiteral(prefijo) + QStringLiteral(" in c) = 1"),
                             e);
    if (!rs) {
        r.error = e.description;
        return r;
    }
    r.ok = true;
    // No row means there is no server mark. ok stays true and marca stays empty. Only the first
    // row is parsed.
    if (!rs->eof()) {
        r.marca = leer(rs->text(0));
    }
    return r;
}

// There are three cases. If the server cannot be read, the file mark decides and the error is
// kept. A server mark always wins. Otherwise a file mark counts only with an empty id. For
// example, a file mark with an id but no server mark yields no pending restore.
EstadoRestauracion restauracionPendiente(db::Connection& conexion) {
    EstadoRestauracion r;
    const std::optional<MarcaRestauracion> archivo = leerMarcaRestauracion();
    const LecturaMarcaServidor servidor = leerMarcaRestauracionServidor(conexion);
    if (!servidor.ok) {
        r.errorServidor = servidor.error;
        r.pendiente = archivo;
    } else if (servidor.marca) {
        r.pendiente = servidor.marca;
    } else if (archivo && archivo->id.isEmpty()) {
        r.pendiente = archivo;
    }
    return r;
}

QString textoRestauracionPendiente(const MarcaRestauracion& marca) {
    QString t = QStringLiteral("La última restauración de la base de datos no terminó");
    if (marca.inicio.isValid()) {
        t += QStringLiteral(" (comenzó el ") + marca.inicio.toString(QStringLiteral("dd/MM/yyyy 'a las' HH:mm")) +
             QLatin1Char(')');
    }
    t += QStringLiteral(": la base de datos puede estar incompleta.");
    if (!marca.archivo.isEmpty()) {
        t += QStringLiteral(" Archivo de respaldo: ") + marca.archivo + QLatin1Char('.');
    }
    // Empty fields, from an older or unreadable mark, never count as another computer or folder.
    const bool otroEquipo = !marca.equipo.isEmpty() && marca.equipo != paths::hostName();
    const bool otraCarpeta = !marca.carpeta.isEmpty() && marca.carpeta != paths::programFolder();
    if (otroEquipo || otraCarpeta) {
        t += QStringLiteral(" Se ejecutó ") +
             (otroEquipo ? QStringLiteral("en el equipo ") + marca.equipo + QStringLiteral(", ") : QString()) +
             QStringLiteral("desde la carpeta ") + marca.carpeta + QLatin1Char('.');
    }
    return t;
}

} // namespace v7
