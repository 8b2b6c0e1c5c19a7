/*
 * Manages the shared work folder setting, and the switch that turns it off by building the
 * reportes schema in the database. ValidarRutaTrabajo and carpetaDeRuta check and strip a typed
 * path, while LeerRutaTrabajo and GuardarRutaTrabajo read and write the ARCHIVOSCOMPARTIDOS row of
 * config_veliro.configuracion. DeshabilitarCarpetaCompartida joins the statements from
 * sentenciasDeshabilitar, the script it is handed (normally from scriptReportes) and, when a
 * usable file is found, the CONSTNO template. It runs them all in one transaction on the session's
 * main connection. Only after the commit does it record the module versions and clear
 * HayArchivosCompartidos in the session.
 */
#include "console/ruta_trabajo.h"

#include "console/reportes.h"
#include "core/session.h"
#include "core/sql.h"
#include "core/sqlutil.h"
#include "core/versiones.h"
#include "platform/archivo_seguro.h"
#include "platform/db.h"
#include "platform/paths.h"
#include "resources/recursos.h"

#include <QFileInfo>
#include <cerrno>
#include <unistd.h>

namespace v7 {

namespace {

// Where the insert script takes the merge script, written as psql would take a variable.
const QString kVariableRestauraAcervo = QStringLiteral(":'restaura_acervo'");

// The routine name given to sqlErrorText for every failure of the switch.
const QString kRutina = QStringLiteral("DeshabilitarCarpetaCompartida");

// A long script echoed in an error text: its start is enough to tell which one failed.
QString inicioDe(const QString& sql) {
    constexpr int kLargo = 160;
    // e.g. a 500-character script is shown as its first 160 characters followed by an ellipsis.
    return sql.size() <= kLargo ? sql : sql.left(kLargo) + QStringLiteral("…");
}

} // namespace

QString rutaCompartidaEstandar(const QString& servidor) {
    return QStringLiteral("\\\\") + servidor + QStringLiteral("\\ArchivosV7\\");
}

RechazoRuta ValidarRutaTrabajo(const QString& texto, const QString& servidor) {
    // The standard path is accepted as it is; any other path must be non-empty and contain
    // kArchivoMarca after lower-casing. This check comes first, so "C:\x" without the mark reports
    // SinArchivoMarca, not UnidadLocal.
    if (texto != rutaCompartidaEstandar(servidor) && (texto.isEmpty() || !texto.toLower().contains(kArchivoMarca))) {
        return RechazoRuta::SinArchivoMarca;
    }
    // A second character ':' means a drive letter, as in "D:\..."; a UNC path starts with
    // backslashes and never matches.
    if (texto.size() >= 2 && texto.at(1) == u':') {
        return RechazoRuta::UnidadLocal;
    }
    return RechazoRuta::Ninguno;
}

QString carpetaDeRuta(const QString& texto) {
    // The whole path is lower-cased, so the folder's original case is lost; every occurrence of
    // the mark is removed, then the ends are trimmed.
    return texto.toLower().remove(kArchivoMarca).trimmed();
}

// ruta must point to a string because it is always written; errorText may be null.
bool LeerRutaTrabajo(QString* ruta, QString* errorText) {
    int total = 0;
    QString error;
    RecordsetPtr rs = ExecuteSQLrs(
        QStringLiteral("SELECT valor FROM config_veliro.configuracion WHERE descripcion = 'ARCHIVOSCOMPARTIDOS'"),
        total, error);
    if (!rs) {
        if (errorText != nullptr) {
            *errorText = error;
        }
        return false;
    }
    // Each result starts with a space; a missing row and a NULL value differ only by the trailing
    // "...".
    if (rs->eof()) {
        *ruta = QStringLiteral(" Pendiente de configurar...");
    } else if (rs->isNull(QStringLiteral("valor"))) {
        *ruta = QStringLiteral(" Pendiente de configurar");
    } else {
        *ruta = QLatin1Char(' ') + rs->text(QStringLiteral("valor"));
    }
    rs->close();
    return true;
}

bool GuardarRutaTrabajo(const QString& carpeta, QString* errorText) {
    auto& con = conexionPrincipal();
    if (!con.isOpen()) {
        if (errorText != nullptr) {
            *errorText = QStringLiteral("La conexión con el servidor está cerrada.");
        }
        return false;
    }
    const QString sql = QStringLiteral("UPDATE config_veliro.configuracion SET valor = ") + citarLiteral(carpeta) +
                        QStringLiteral(" WHERE descripcion = 'ARCHIVOSCOMPARTIDOS'");
    // Straight on the open shared connection, never reopened for it: the row count alone decides.
    qint64 rows = 0;
    db::DbError e;
    // The statement runs on the shared connection as it is; a closed connection was turned away
    // above with its own message.
    if (!con.execute(sql, rows, e)) {
        if (errorText != nullptr) {
            *errorText = sqlErrorText(e, QStringLiteral("GuardarRutaTrabajo"), sql);
        }
        return false;
    }
    // An update that matches no row returns false without setting errorText.
    return rows > 0;
}

QStringList sentenciasDeshabilitar(const QString& usuario) {
    // The login is quoted as an identifier, while the group names are fixed and written plainly.
    const QString login = citarIdentificador(usuario);
    const QStringList grupos{QStringLiteral("v7_super"), QStringLiteral("v7_admin"), QStringLiteral("v7_usuario1"),
                             QStringLiteral("v7_usuario2")};
    QStringList s;
    s << QStringLiteral("CREATE SCHEMA reportes;");
    s << QStringLiteral("GRANT ALL ON SCHEMA reportes TO ") + login + QLatin1Char(';');
    // Every group, v7_super included, gets USAGE on the schema.
    for (const QString& g : grupos) {
        s << QStringLiteral("GRANT USAGE ON SCHEMA reportes TO ") + g + QLatin1Char(';');
    }
    struct Tabla {
        const char* nombre;
        const char* llave; // the serial column, whose sequence inserts draw from
        QString crear;
    };
    const Tabla tablas[] = {
        {"modulos", "idmodulo",
         QStringLiteral("CREATE TABLE reportes.modulos ( idmodulo serial NOT NULL, modulo character varying(50), "
                        "CONSTRAINT pk_idmodulo PRIMARY KEY (idmodulo));")},
        {"plantillas", "idplantilla",
         QStringLiteral("CREATE TABLE reportes.plantillas (\r\nidplantilla serial NOT NULL, \r\nidmodulo bigint, "
                        "\r\nnombre character varying(255), \r\nplantilla text, \r\nversion smallint, \r\n"
                        "CONSTRAINT pk_idplantilla PRIMARY KEY (idplantilla));")},
        {"reporte", "idreporte",
         QStringLiteral("CREATE TABLE reportes.reporte ( \r\nidreporte serial NOT NULL, \r\nidmodulo bigint, "
                        "\r\nidseccion bigint, \r\nnombre character varying(255), \r\nreporte text, \r\n"
                        "version smallint DEFAULT 1 NOT NULL, \r\nCONSTRAINT pk_idreporte PRIMARY KEY (idreporte));")},
        {"seccion", "idseccion",
         QStringLiteral("CREATE TABLE reportes.seccion (\r\nidseccion serial NOT NULL, \r\nseccion character "
                        "varying(255), \r\nidmodulo bigint, CONSTRAINT pk_idseccion PRIMARY KEY (idseccion));")},
    };
    // For each table, the table is created first, then granted: the login and v7_super get
    // everything, and grupos.mid(1) gives the other three groups row access only.
    for (const Tabla& t : tablas) {
        const QString tabla = QStringLiteral("reportes.") + QString::fromLatin1(t.nombre);
        s << t.crear;
        s << QStringLiteral("GRANT ALL ON TABLE ") + tabla + QStringLiteral(" TO ") + login + QLatin1Char(';');
        s << QStringLiteral("GRANT ALL ON TABLE ") + tabla + QStringLiteral(" TO v7_super;");
        for (const QString& g : grupos.mid(1)) {
            s << QStringLiteral("GRANT SELECT, UPDATE, INSERT, DELETE ON TABLE ") + tabla + QStringLiteral(" TO ") + g +
                     QLatin1Char(';');
        }
        // Whoever may insert must also draw the next id.
        const QString secuencia = tabla + QLatin1Char('_') + QString::fromLatin1(t.llave) + QStringLiteral("_seq");
        s << QStringLiteral("GRANT ALL ON SEQUENCE ") + secuencia + QStringLiteral(" TO ") + login +
                 QStringLiteral(", v7_super;");
        s << QStringLiteral("GRANT USAGE, SELECT ON SEQUENCE ") + secuencia +
                 QStringLiteral(" TO v7_admin, v7_usuario1, v7_usuario2;");
    }
    // These last two statements run in the same transaction as the schema, so they take effect
    // only if everything else does.
    s << QStringLiteral("ALTER TABLE catalogos.usuarios ADD COLUMN imagen oid;");
    s << QStringLiteral("DELETE FROM config_veliro.configuracion WHERE descripcion = 'ARCHIVOSCOMPARTIDOS';");
    return s;
}

// Returns the reportes script with the merge script put in place of its single placeholder. A
// missing resource, or a placeholder count other than one, gives ok = false and an empty string,
// which DeshabilitarCarpetaCompartida refuses.
QString scriptReportes(bool* ok) {
    bool hayReportes = false;
    bool hayAcervo = false;
    QString script = recurso(QStringLiteral("reportes.sql"), &hayReportes);
    const QString acervo = recurso(QStringLiteral("restaura_acervo.sql"), &hayAcervo);
    const bool completo = hayReportes && hayAcervo && script.count(kVariableRestauraAcervo) == 1;
    if (ok != nullptr) {
        *ok = completo;
    }
    if (!completo) {
        return QString();
    }
    // The merge script goes in as a quoted string literal, where the script expects the psql
    // variable.
    return script.replace(kVariableRestauraAcervo, citarLiteral(acervo));
}

QString rutaPlantillaConstNo() {
    // DeshabilitarCarpetaCompartida uses this file only when the resulting path starts with '/'.
    return paths::programFolder() + QStringLiteral("ArchivosV7/plantillas/reportes/constNO.fdc");
}

const QVector<VersionModulo>& versionesModulosReportes() {
    // Built once on first use; each key and version pair is recorded after a successful switch.
    static const QVector<VersionModulo> versiones{
        {QStringLiteral("VER_ADQUISICIONES"), QStringLiteral("1.120216 - 2015/09/21")},
        {QStringLiteral("VER_CONVERSION"), QStringLiteral("1.120216 - 2015/09/21")},
        {QStringLiteral("VER_ANALISIS"), QStringLiteral("1.120216 - 2015/09/21")},
        {QStringLiteral("VER_INVENTARIO"), QStringLiteral("1.120216 - 2015/09/21")},
        {QStringLiteral("VER_SERVICIOS"), QStringLiteral("1.120216 - 2015/09/21")},
        {QStringLiteral("VER_PRESTAMO"), QStringLiteral("1.1 - 2012/01/01")},
        {QStringLiteral("VER_CONSULTA"), QStringLiteral("1.1 - 2012/01/01")},
    };
    return versiones;
}

ResultadoDeshabilitar DeshabilitarCarpetaCompartida(const QString& usuario, const QString& reportes,
                                                    const QString& plantillaConstNo) {
    ResultadoDeshabilitar r;
    auto con = sesion().ConexionPrincipal;
    // A missing or closed connection stops here, before any file is read.
    if (!con || !con->isOpen()) {
        r.errorText = QStringLiteral("La conexión con el servidor está cerrada.");
        return r;
    }
    // An empty or blank script, such as scriptReportes returns when it fails, is refused.
    if (reportes.trimmed().isEmpty()) {
        r.errorText = QStringLiteral("No se encontró el script de plantillas de reportes.");
        return r;
    }

    // The literals of the template script mean their text whatever the server's default.
    QStringList sentencias{QStringLiteral("SET LOCAL standard_conforming_strings TO on;")};
    // The statements run in this order: the SET LOCAL, which lasts only until the transaction
    // ends, then the schema statements, then the whole reportes script as one statement.
    sentencias << sentenciasDeshabilitar(usuario) << reportes;
    // The program chose this name, but a folder on its way may be one others can change: no link there or
    // at the name, no FIFO or device, and only a file of root or of this user with no second name (a hard
    // link to a root-only file would be stored where every staff login reads it).
    const QFileInfo fiConstNo(plantillaConstNo);
    archivo::Lectura constNo;
    // A relative path is treated as missing (ENOENT), so it is skipped without any warning.
    if (!plantillaConstNo.startsWith(QLatin1Char('/'))) {
        constNo.numeroError = ENOENT;
        constNo.motivo = archivo::motivoDeError(plantillaConstNo, ENOENT);
    } else if (const archivo::Carpeta carpetaConstNo = archivo::Carpeta::abrir(fiConstNo.path());
               !carpetaConstNo.ok()) {
        constNo.numeroError = carpetaConstNo.numeroError();
        constNo.motivo =
            carpetaConstNo.motivo() + QStringLiteral(" No se usa el archivo ") + plantillaConstNo + QLatin1Char('.');
    } else {
        constNo = carpetaConstNo.leerRegular(fiConstNo.fileName(), kLimitePlantilla);
    }
    // The owner must be root (0) or the effective user, and a second name is refused. EPERM and
    // EMLINK keep these cases apart from ENOENT, so they produce a warning.
    if (constNo.ok() && constNo.dueno != 0 && constNo.dueno != ::geteuid()) {
        constNo.motivo =
            QStringLiteral("El archivo %1 pertenece al usuario \"%2\"; por seguridad solo se usa un "
                           "archivo de root o de \"%3\".")
                .arg(plantillaConstNo, archivo::nombreDeUsuario(constNo.dueno), archivo::nombreDeUsuario(::geteuid()));
        constNo.numeroError = EPERM;
    } else if (constNo.ok() && constNo.enlaces > 1) {
        constNo.motivo = QStringLiteral("El archivo %1 tiene otro nombre en el disco (un enlace duro); por seguridad "
                                        "no se usa.")
                             .arg(plantillaConstNo);
        constNo.numeroError = EMLINK;
    }
    // A usable template adds its UPDATE after the reportes script; an unusable one only leaves a
    // warning, and the switch still goes ahead.
    if (constNo.ok()) {
        const QString texto = decodificarArchivoTexto(constNo.datos);
        if (texto.contains(QChar(0))) {
            r.avisoConstNo = QStringLiteral("El archivo ") + plantillaConstNo +
                             QStringLiteral(" contiene caracteres nulos; no es una plantilla de texto.");
        } else {
            sentencias << QStringLiteral("UPDATE reportes.plantillas SET plantilla = ") + citarLiteral(texto) +
                              QStringLiteral(" WHERE nombre = 'CONSTNO';");
        }
    } else if (constNo.numeroError != ENOENT) {
        r.avisoConstNo = constNo.motivo;
    }

    // All or nothing: a half-made schema would leave no ARCHIVOSCOMPARTIDOS row to come back to
    // this switch, and a retry would stop at CREATE SCHEMA.
    db::Transaccion t(con);
    db::DbError e;
    if (!t.begin(e)) {
        r.errorText = sqlErrorText(e, kRutina, QStringLiteral("BEGIN;"));
        return r;
    }
    // On the transaction's own connection: a reopened one would not hold the transaction.
    for (const QString& sql : sentencias) {
        qint64 rows = 0;
        // The first failing statement stops the loop, and its error quotes the start of that
        // statement.
        if (!con->execute(sql, rows, e)) {
            r.errorText = sqlErrorText(e, kRutina, inicioDe(sql));
            return r;
        }
    }
    // A failed commit is reported like any other failure, and the session flag is left as it was.
    if (!t.commit(e)) {
        r.errorText = sqlErrorText(e, kRutina, QStringLiteral("COMMIT;"));
        return r;
    }

    // Recorded once the templates are in the database; a version that cannot be raised does not
    // undo the switch.
    for (const VersionModulo& v : versionesModulosReportes()) {
        QString message, stored;
        (void)ValidarVersionModulo(v.clave, v.version, message, stored);
    }
    // Cleared only after the commit, so a failed switch leaves the session as it was.
    sesion().HayArchivosCompartidos = false;
    r.ok = true;
    return r;
}

} // namespace v7
