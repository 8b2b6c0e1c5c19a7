/*
 * Builds the ODBC connection strings for the two drivers, opens a connection through
 * events::esperarEnHilo, and turns a failed login into the text the user reads. It also reads and
 * writes the one-line session file that fills the login boxes, creates the veliro7 database with
 * generated scripts, and ends the program through an exit hook that can be replaced. A failure
 * takes two steps: clasificarFalloLogin picks its kind, then textoFalloLogin words it, using the
 * login step's number to say what could not be done. The session file is read or written only when
 * carpetaDeSesion accepts its folder.
 */
#include "core/login.h"

#include "core/errores.h"
#include "core/scripts.h"
#include "core/session.h"
#include "platform/archivo_seguro.h"
#include "platform/events.h"
#include "platform/paths.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>

#include <cstdlib>
#include <unistd.h>

namespace v7 {

using err::kCrLf;

namespace {

// Whether a value can stand bare after "NAME=" in a connection string.
bool valorSimple(const QString& v) {
    // Empty values fail, as do values with ';', '{' or '}', and values with blanks at either end;
    // inner blanks are allowed, so "db host" passes but " db" does not.
    return !v.isEmpty() && !v.contains(QLatin1Char(';')) && !v.contains(QLatin1Char('{')) &&
           !v.contains(QLatin1Char('}')) && v.trimmed() == v;
}

// A libpq option value: in single quotes with quotes and backslashes escaped.
QString valorLibpq(const QString& v) {
    QString q = v;
    // Backslashes are doubled before quotes are escaped, so the backslash added before a quote is
    // not doubled in turn; O'Brien becomes 'O\'Brien'.
    q.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    q.replace(QLatin1Char('\''), QStringLiteral("\\'"));
    return QLatin1Char('\'') + q + QLatin1Char('\'');
}

// What the login could not do at the step that failed, as the first sentence of a server's error.
QString queNoSeHizo(int linea) {
    // Keyed by the login's step number: 6 is the connection, 7 and 8 the catalogs, 16 the backup
    // settings; any other step gets the general sentence.
    switch (linea) {
    case 6:
        return QStringLiteral("No se pudo establecer la conexión con el servidor de base de datos.");
    case 7:
    case 8:
        return QStringLiteral("No se pudieron consultar los catálogos de la base de VELIRO7.");
    case 16:
        return QStringLiteral("No se pudo consultar la configuración de los respaldos automáticos.");
    default:
        return QStringLiteral("No se pudo iniciar la sesión.");
    }
}

// A server's error as the user reads it: the Spanish sentence first (from the server's words, else from
// its SQLSTATE), then the server's own words. A connection-class state says nothing more than the first
// sentence of a connection that could not be opened.
QString textoErrorServidor(const QString& que, const db::DbError& e, bool conectando) {
    const bool claseConexion = e.sqlState.startsWith(QLatin1String("08"));
    // The SQLSTATE sentence is added only when the server's words give no known sentence, so
    // textoParaUsuario does not show two reasons. A state of class 08 while connecting adds
    // nothing beyond que.
    if (err::fraseDeErrorSql(e.description).isEmpty() && !(conectando && claseConexion)) {
        const QString frase = err::fraseDeSqlState(e.sqlState);
        if (!frase.isEmpty()) {
            return err::textoParaUsuario(que + kCrLf + frase, e.description);
        }
    }
    return err::textoParaUsuario(que, e.description);
}

SalidaPrograma& salida() {
    // A function-local static, so the hook exists from first use; it stays empty until
    // setSalidaPrograma sets it.
    static SalidaPrograma s;
    return s;
}

} // namespace

QString cadenaConexionOdbc(const QString& driver, const QString& servidor, int puerto, const QString& usuario,
                           const QString& pwd) {
    // psqlODBC strips braces only from PWD: a user or server that cannot stand bare is handed to libpq
    // through pqopt (and then left out of SERVER=/UID=, which the driver refuses to combine with it).
    QStringList opciones;
    // Example: servidor "my;host" cannot stand bare, so it goes into pqopt as host='my;host' and
    // SERVER= is left out. PWD is always last and is appended exactly as the caller passed it.
    QString s = QStringLiteral("DRIVER={") + driver + QLatin1Char('}');
    if (valorSimple(servidor)) {
        s += QStringLiteral(";SERVER=") + servidor;
    } else {
        opciones << QStringLiteral("host=") + valorLibpq(servidor);
    }
    s += QStringLiteral(";PORT=") + QString::number(puerto) + QStringLiteral(";DATABASE=veliro7");
    if (valorSimple(usuario)) {
        s += QStringLiteral(";UID=") + usuario;
    } else {
        opciones << QStringLiteral("user=") + valorLibpq(usuario);
    }
    if (!opciones.isEmpty()) {
        // Host and user share one pqopt value, joined by a blank and then braced.
        s += QStringLiteral(";pqopt=") + db::braceValue(opciones.join(QLatin1Char(' ')));
    }
    return s + QStringLiteral(";PWD=") + pwd;
}

QString cadenaConexionPrincipal(const QString& servidor, int puerto, const QString& usuario, const QString& clave) {
    // The main driver always gets the password in braces; the alternate driver gets braces only
    // when the password cannot stand bare.
    return cadenaConexionOdbc(kDriverPrincipal, servidor, puerto, usuario, db::braceValue(clave));
}

QString cadenaConexionAlterna(const QString& servidor, int puerto, const QString& usuario, const QString& clave) {
    return cadenaConexionOdbc(kDriverAlterno, servidor, puerto, usuario,
                              valorSimple(clave) ? clave : db::braceValue(clave));
}

bool abrirSinCongelar(db::Connection& conexion, db::DbError& error) {
    bool ok = false;
    db::DbError e;
    events::esperarEnHilo([&] { ok = conexion.open(e); });
    // error is assigned only when open fails, so on success the caller's value is left as it was.
    if (!ok) {
        error = e;
    }
    return ok;
}

std::optional<int> puertoDesdeTexto(const QString& text) {
    bool ok = false;
    // Blanks at either end are trimmed first; "5432 " gives 5432, while "0", "70000" and "abc"
    // give nullopt.
    const qlonglong n = text.trimmed().toLongLong(&ok);
    if (!ok || n < 1 || n > 65535) {
        return std::nullopt;
    }
    return int(n);
}

// The checks run in order and the first match wins: a text naming both "pg_hba.conf" and "ODBC" is
// PgHba. The caller must keep contadorDriver across attempts: the first ODBC failure moves it to 1
// and returns ReintentarDriver; the next moves it to 2 and returns SinDriver.
FalloLogin clasificarFalloLogin(const db::DbError& error, int& contadorDriver) {
    const QString& d = error.description;
    if (d.contains(QStringLiteral("database \"veliro7\" does not exist")) ||
        d.contains(QStringLiteral("no existe la base de datos «veliro7»"))) {
        return FalloLogin::CrearBase;
    }
    // The driver of this system says "Connection refused" / "could not connect" where older
    // drivers said "Could not connect to the server".
    if (d.contains(QStringLiteral("Could not connect to the server")) ||
        d.contains(QStringLiteral("Connection refused")) || d.contains(QStringLiteral("could not connect to server")) ||
        d.contains(QStringLiteral("No route to host")) || d.contains(QStringLiteral("timeout expired"))) {
        return FalloLogin::PuertoBloqueado;
    }
    if (d.contains(QStringLiteral("password authentication failed for user")) ||
        d.contains(QStringLiteral("la autentifi"))) {
        return FalloLogin::ClaveIncorrecta;
    }
    if (d.contains(QStringLiteral("Error catastrófico")) ||
        d.toLower().contains(QStringLiteral("connection reset by peer"))) {
        return FalloLogin::ErrorCatastrofico;
    }
    if (d.contains(QStringLiteral("pg_hba.conf"))) {
        return FalloLogin::PgHba;
    }
    if (d.contains(QStringLiteral("ODBC"))) {
        ++contadorDriver;
        return contadorDriver < 2 ? FalloLogin::ReintentarDriver : FalloLogin::SinDriver;
    }
    // An empty description is tested only after every text check has failed.
    if (d.isEmpty()) {
        return FalloLogin::SinDescripcion;
    }
    return FalloLogin::Otro;
}

QString textoFalloLogin(FalloLogin kind, const db::DbError& error, const QString& puertoTecleado, int linea) {
    const QChar q(QLatin1Char('"'));
    switch (kind) {
    case FalloLogin::PuertoBloqueado:
        return QStringLiteral("Por favor, verifique que el puerto de conexión ") + puertoTecleado +
               QStringLiteral(" no este bloqueado") + kCrLf +
               QStringLiteral("por algún firewall o antivirus. Así como también que el servidor de base") + kCrLf +
               QStringLiteral("de datos este activo.");
    case FalloLogin::ClaveIncorrecta:
        return QStringLiteral("El nombre de usuario o el password que proporcionó es incorrecto, ambos son sensibles a "
                              "mayúsculas y minúsculas, tenga presente lo anterior e inténtelo nuevamente.") +
               kCrLf + QStringLiteral("Adicionalmente verifique que la dirección Ip del servidor este correcta");
    case FalloLogin::ErrorCatastrofico:
        return QStringLiteral("No se puede establecer la conexión con el servidor. Verifique que") + kCrLf +
               QStringLiteral("el servidor se encuentre activo. Se recomienda reiniciar el servidor de VELIRO");
    case FalloLogin::PgHba:
        return QStringLiteral("No se puede acceder al módulo, es necesario habilitar la dirección IP de éste equipo en "
                              "el módulo de Administración, apartado ") +
               q + QStringLiteral("Permisos") + q + kCrLf + kCrLf +
               QStringLiteral("Si es la primer ocasión que accede al módulo, utilice la dirección IP 127.0.0.1, "
                              "posteriormente acceda al apartado ") +
               q + QStringLiteral("Permisos") + q + QStringLiteral(" y habilite la dirección IP real del equipo");
    case FalloLogin::SinDriver:
        return QStringLiteral("No se encuentra el driver de la base de datos, favor de reinstalar la aplicación");
    case FalloLogin::SinDescripcion:
        return QStringLiteral("No se logró establecer la conexión con el servidor, verifique") + kCrLf +
               QStringLiteral("que la dirección IP de su computadora se encuentre habilitada") + kCrLf +
               QStringLiteral("en el Modulo de Administración opcion ") + q + QStringLiteral("Permisos") + q;
    case FalloLogin::Otro:
    case FalloLogin::CrearBase:
    case FalloLogin::ReintentarDriver:
        break;
    }
    // Only Otro, CrearBase and ReintentarDriver reach this point. Each gets a reference such as
    // "Ocurrió el Error No. n en la línea 6".
    const QString referencia =
        err::ocurrio(err::kOcurrioErrorNo, error.number) + QStringLiteral(" en la línea ") + QString::number(linea);
    if (!error.sqlState.isEmpty()) {
        // The server's (or its driver's) words, often English: never alone, and never the statement.
        return textoErrorServidor(queNoSeHizo(linea), error, linea == 6) + kCrLf + kCrLf + referencia + kCrLf +
               QStringLiteral("Apartado: IniciarSesion");
    }
    // With no SQLSTATE, the raw description follows the reference.
    return referencia + kCrLf + QStringLiteral("Descripción: ") + error.description + kCrLf +
           QStringLiteral("Apartado: IniciarSesion");
}

QString claseDeGrupo(const QString& grupo) {
    // An empty group counts as superuser; any group other than v7_super or v7_admin, v7_usuario1
    // for instance, gives an empty class.
    if (grupo.isEmpty() || grupo == QLatin1String("v7_super")) {
        return QStringLiteral("superusuario");
    }
    if (grupo == QLatin1String("v7_admin")) {
        return QStringLiteral("administrador");
    }
    return QString();
}

QString consultaClaseUsuario() {
    // Joins the session's login to every group whose member list holds it, and to its row in
    // catalogos.analistas, giving one row per group.
    return QStringLiteral("SELECT pg_user.usename, pg_group.groname FROM pg_user, pg_group, catalogos.analistas "
                          "WHERE pg_user.usesysid = ANY(pg_group.grolist) AND usuario = usename AND usuario = "
                          "session_user");
}

QString consultaExisteAnalistas() {
    // Gives a row when catalogos.analistas exists; it reads only pg_catalog.
    return QStringLiteral("SELECT 1 FROM pg_catalog.pg_class c JOIN pg_catalog.pg_namespace n ON n.oid = "
                          "c.relnamespace WHERE n.nspname = 'catalogos' AND c.relname = 'analistas'");
}

QString textoSinPermisos(const QString& usuario) {
    return QStringLiteral("El usuario \"") + usuario +
           QStringLiteral("\" no tiene permisos para consultar los catalogos de la base de VELIRO7.") + kCrLf +
           QStringLiteral("La base de datos existe; inicie la sesión con un usuario Superusuario ó Administrador.");
}

QString rutaArchivoSesion() {
    const QString carpeta = paths::workFolder();
    // Empty when there is no work folder; the readers and writers then refuse, because the path
    // does not start with '/'.
    return carpeta.isEmpty() ? QString() : carpeta + QStringLiteral("V7.pres.sesion.cnf");
}

namespace {

// The folder of the session file, only when it is this user's own and nobody else may change it: the file
// fills the login boxes, and a planted one would send the password to someone else's server.
archivo::Carpeta carpetaDeSesion(const QString& ruta) {
    // A relative path is refused before any folder is opened.
    if (!ruta.startsWith(QLatin1Char('/'))) {
        return {};
    }
    archivo::Carpeta c = archivo::Carpeta::abrir(QFileInfo(ruta).path());
    if (!c.privada()) {
        return {};
    }
    return c;
}

} // namespace

bool escribirArchivoSesion(const ArchivoSesion& datos, const QString& ruta) {
    auto campo = [](const QString& v) {
        // Double quotes are stripped from each value because the reader toggles quoting at every
        // quote: a user a"b is written as "ab". A comma inside a quoted value survives.
        return QLatin1Char('"') + QString(v).remove(QLatin1Char('"')) + QLatin1Char('"');
    };
    const QString line = campo(datos.usuario) + QLatin1Char(',') + campo(datos.servidor) + QLatin1Char(',') +
                         campo(datos.puerto) + QLatin1Char(',') + QString::number(datos.opciones) + kCrLf;
    const archivo::Carpeta carpeta = carpetaDeSesion(ruta);
    archivo::OpcionesEscritura o;
    o.conservarDuenoYModo = false;
    // True only when the folder is accepted and escribirAtomico returns empty text, which means it
    // wrote the file.
    return carpeta.ok() && carpeta.escribirAtomico(QFileInfo(ruta).fileName(), line.toUtf8(), o).isEmpty();
}

std::optional<ArchivoSesion> leerArchivoSesion(const QString& ruta) {
    const archivo::Carpeta carpeta = carpetaDeSesion(ruta);
    if (!carpeta.ok()) {
        return std::nullopt;
    }
    const archivo::Lectura l =
        carpeta.leerRegular(QFileInfo(ruta).fileName(), 64 * 1024, archivo::SiExcede::Rechazar, ::geteuid());
    if (!l.ok()) {
        return std::nullopt;
    }
    // Only the first line is parsed; trimming removes the CR that escribirArchivoSesion puts
    // before LF.
    const QString line = QString::fromUtf8(l.datos.split('\n').value(0)).trimmed();
    // Comma-separated fields, each optionally in double quotes.
    QStringList fields;
    QString cur;
    bool inQuotes = false;
    // Quotes toggle the mode and are never kept. Example: "ana","srv","5432",1 gives ana, srv and
    // 5432, with opciones 1.
    for (QChar c : line) {
        if (c == QLatin1Char('"')) {
            inQuotes = !inQuotes;
        } else if (c == QLatin1Char(',') && !inQuotes) {
            fields << cur;
            cur.clear();
        } else {
            cur += c;
        }
    }
    fields << cur;
    ArchivoSesion s;
    // Missing fields come back empty through value(). In opciones, any nonzero number becomes 1,
    // and text that is not a number becomes 0.
    s.usuario = fields.value(0);
    s.servidor = fields.value(1);
    s.puerto = fields.value(2);
    s.opciones = fields.value(3).trimmed().toInt() != 0 ? 1 : 0;
    return s;
}

ResultadoCrearBase crearBaseDatos(const QString& servidor, const QString& puerto, const QString& usuario,
                                  const QString& clave) {
    const QString carpeta = sesion().RutaTemporal;
    // Each connection argument goes through citarSh before it reaches the script's command line.
    const QString conexion = QStringLiteral(" -h ") + citarSh(servidor) + QStringLiteral(" -p ") + citarSh(puerto) +
                             QStringLiteral(" -U ") + citarSh(usuario);
    const QString crear = carpeta + QStringLiteral("v7.CreateV7.bat");
    QString r =
        CrearArchivoBat(crear, QStringLiteral("createdb -E UNICODE") + conexion + QStringLiteral(" veliro7"), clave);
    // CrearArchivoBat reports success as the text "OK"; any other text is its failure, returned
    // with the routine's tag.
    if (r != QLatin1String("OK")) {
        return {false, r + kCrLf + QStringLiteral("[Rutina] CrearBase")};
    }
    // The creation script is removed whether or not it could be launched.
    if (const QString noLanzado = EjecutarArchivoBat(crear); !noLanzado.isEmpty()) {
        QFile::remove(crear);
        return {false, QStringLiteral("No se logró crear la base de datos") + kCrLf + noLanzado};
    }
    QFile::remove(crear);

    const QString salidaTxt = carpeta + QStringLiteral("v7.CheckBD.txt");
    const QString revisar = carpeta + QStringLiteral("v7.CheckBD.bat");
    // psql -l lists the server's databases into v7.CheckBD.txt, which is then searched for the new
    // name.
    r = CrearArchivoBat(revisar, QStringLiteral("psql -l") + conexion + QStringLiteral(" >  ") + citarSh(salidaTxt),
                        clave);
    if (r != QLatin1String("OK")) {
        return {false, QString()};
    }
    if (const QString noLanzado = EjecutarArchivoBat(revisar); !noLanzado.isEmpty()) {
        QFile::remove(revisar);
        return {false, QStringLiteral("No se logró lanzar el archivo por lotes VerificaBD") + kCrLf + noLanzado};
    }
    QFile::remove(revisar);
    QFile f(salidaTxt);
    if (!f.exists()) {
        return {false, QStringLiteral("No se econtró el archivo \"v7.CheckBD.txt\"") + kCrLf +
                           QStringLiteral("Reintentelo nuevamente")};
    }
    if (f.open(QIODevice::ReadOnly)) {
        QTextStream ts(&f);
        while (!ts.atEnd()) {
            // Success only when some line contains "veliro7". The output file is removed only
            // then; otherwise it stays.
            if (ts.readLine().contains(QLatin1String("veliro7"))) {
                f.close();
                QFile::remove(salidaTxt);
                return {true, QString()};
            }
        }
    }
    return {false, QString()};
}

void terminarPrograma(int code) {
    // With a hook set, the hook gets the code and this call returns instead of exiting. Without
    // one, every C stream is flushed before std::exit.
    if (salida()) {
        salida()(code);
        return;
    }
    std::fflush(nullptr);
    std::exit(code);
}

void setSalidaPrograma(SalidaPrograma s) {
    salida() = std::move(s);
}

} // namespace v7
