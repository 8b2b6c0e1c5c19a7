// What the steps of a restore share, one file a step: the archive's checks (restauracion_archivo.cpp),
// emptying the database (restauracion_vaciado.cpp), the roles (restauracion_usuarios.cpp), the load
// (restauracion_carga.cpp), the steps after it (restauracion_despues.cpp); restaurarRespaldo
// (restauracion.cpp) is their list. Only those files include this header.
#pragma once

#include "core/errores.h"
#include "core/session.h"
#include "maintenance/restauracion.h"
#include "platform/db.h"
#include "platform/process.h"

#include <QByteArray>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

namespace v7 {
struct MarcaRestauracion;
}

namespace v7::restauracion {

inline const QString kNoModificada = QStringLiteral("La base de datos no fue modificada.");
inline const QString kIncompleta = QStringLiteral("la base de datos quedó incompleta, restaure nuevamente");
// Every stop after the drops says so: the database is empty or partly loaded until a restore runs to its end.
inline const QString kVaciada = QStringLiteral("La base de datos se vació para montar el respaldo y la restauración no "
                                               "terminó: es necesario restaurar nuevamente el respaldo.");

// A client tool of the installation's folder (or of PATH when none is known).
QString herramienta(const QString& carpetaBin, const QString& nombre);

// A tool's output, its lines that are not blank (at most maximo), joined for a message.
QString lineasError(const QByteArray& salida, int maximo = 10);

// A roles file in the text encoding it was written in: UTF-8, else Windows-1252 taken byte for byte.
struct TextoRoles {
    QString texto;
    bool utf8 = true;
};
TextoRoles decodificarRoles(const QByteArray& bytes);

// A tool run directly (it is the child that dies with this program), its outputs kept in memory: its words
// must reach the message even when the work folder's disk is full. entorno is added to its environment;
// entrada, when given, is what it reads on stdin.
process::Result correr(const QString& programa, const QStringList& argumentos,
                       const QMap<QString, QString>& entorno = {}, std::optional<QByteArray> entrada = std::nullopt);

// A file's bytes; empty when it cannot be read.
QByteArray contenido(const QString& ruta);

// Whether an entry of the dump names roles in its statements (privileges, default privileges, policies).
bool nombraRoles(const QString& tipo);

// Whether the server is gone for good: the connection does not answer and cannot be opened again.
bool servidorPerdido();

// One restore at a time in a work folder: held for the whole run. A run that finds it free may remove what
// a killed earlier run left there.
class BloqueoRestauracion {
public:
    explicit BloqueoRestauracion(const QString& carpeta);
    ~BloqueoRestauracion();
    BloqueoRestauracion(const BloqueoRestauracion&) = delete;
    BloqueoRestauracion& operator=(const BloqueoRestauracion&) = delete;
    bool tomado() const { return m_fd >= 0; }
    const QString& error() const { return m_error; }

private:
    int m_fd = -1;
    QString m_error;
};

// The environment mark of a run's tools (process::MarcaEntorno), its value the run's extraction folder.
inline const QString kMarcaHerramientas = QStringLiteral("V7_RESTAURACION");

// Tools that a killed earlier run left working on its extracted archive (their guardian killed with the
// program, say), known by their mark: stopped before the folder is swept, and named in the restore's log with
// cuando.
void terminarHerramientasAbandonadas(const QString& carpeta, const QString& cuando);

// What a run makes on its way: its extracted archive and scripts, removed on every way out (and by the
// clean-up of a program ended meanwhile), and its marks (core/marca_restauracion). The marks stand from
// before the drops until a run that ran to its end takes them away (quitarMarcas); a way out before the
// database changed takes the file mark with it (the server's went with the drops' transaction).
class RastroCorrida {
public:
    RastroCorrida() = default;
    RastroCorrida(const RastroCorrida&) = delete;
    RastroCorrida& operator=(const RastroCorrida&) = delete;
    ~RastroCorrida();

    process::Restos restos;

    // The file mark; the failure's text, empty when it was written.
    QString marcar(const MarcaRestauracion& marca);
    // The drops took place (or may have): the marks stay unless the run ends well.
    void baseModificada() { m_baseModificada = true; }
    // The drops were committed: the database is empty until the load.
    void baseVaciada() {
        m_baseModificada = true;
        m_vaciada = true;
    }
    bool vaciada() const { return m_vaciada; }
    // Both marks go, the file mark once the server's is gone; the failures' texts.
    QStringList quitarMarcas();

private:
    bool m_marcada = false;
    bool m_baseModificada = false;
    bool m_vaciada = false;
};

// The statements of one transaction on the shared connection, run as they are (a lost connection is not
// opened again under it), and the last one tried, for the message of a failure.
class SentenciasEnTransaccion {
public:
    SentenciasEnTransaccion(db::Transaccion& t, db::DbError& e) : m_t(t), m_e(e) {}
    bool ejecutar(const QString& sentencia);
    // The statements that consulta gives (its first column), in order.
    bool ejecutarLasDe(const QString& consulta);
    const QString& ultima() const { return m_ultima; }

private:
    db::Transaccion& m_t;
    db::DbError& m_e;
    QString m_ultima;
};

// A step that ends the restore: its message, or the server lost (then the message says what was under way).
struct Parada {
    QString texto;
    Gravedad gravedad = Gravedad::Error;
    bool sinServidor = false;
    bool sinCambios = false; // refused or cancelled before anything changed
};
using PosibleParada = std::optional<Parada>;

Parada perdidaAl(const QString& queSeHacia);
Parada sinCambios(const QString& texto, Gravedad gravedad = Gravedad::Error);

// What the steps of one run share.
struct Corrida {
    Corrida(const InterfazRestauracion& ui, SessionState& s, RastroCorrida& rastro, const QString& trabajo)
        : ui(ui), s(s), rastro(rastro), restos(rastro.restos), trabajo(trabajo),
          carpeta(trabajo + kCarpetaRestauracion) {}

    const InterfazRestauracion& ui;
    SessionState& s;
    RastroCorrida& rastro;
    process::Restos& restos;
    QString trabajo; // the work folder, ending in "/"
    QString carpeta; // the extracted archive
    QString bin;     // the tools' folder
    QString log;     // the restore's own log
    int progreso = 0;
    ResultadoRestauracion r; // its fallas: the steps after the drops that failed
    // Once the server is gone after the load the steps left cannot run: they are named instead.
    bool sinServidor = false;
    QStringList noHechos;
    QStringList rolesRechazados;       // the roles file's statements that the server refused
    QStringList propiedadesRechazadas; // the database's properties that could not be applied, with why
    QStringList notasRoles;            // what the roles step did otherwise than the archive says (archivo_roles.h)
    // What is written before the drops, in the work folder (escribirScriptRoles, escribirCarga).
    QString scriptRoles, salidaRoles;              // empty for an archive without a roles file
    QString scriptCarga, erroresCarga, listaCarga; // listaCarga holds the room of the load's work list
    // The restore's log: the entries that could not be written (they went to stderr) and why.
    int registrosPerdidos = 0;
    QString motivoRegistro;

    void paso(int valor, const QString& estado = QString());
    // An entry of the restore's log; one that cannot be written goes to stderr and to the closing message.
    void registrar(const QString& texto);
    // For the closing message: the log's entries that could not be written; empty when none.
    QString notaRegistro() const;
    void aviso(const Fallo& f) const;
    // A step after the load: its failures gathered under its name; a failure may mean the server is gone.
    void anotar(const QString& queDel, const QStringList& fallas);
    // Whether a step after the load may run (the server is still there); else it is named as not run.
    bool pendiente(const QString& queDel);
    // The run ends at a step: its message, with the failures gathered so far.
    ResultadoRestauracion terminar(const Parada& p);
};

// A failure of a query: the server gone, or the general error box of the restore.
Parada fallaDeConsulta(const QString& queSeHacia, const QString& error, int progreso);

// --- Emptying the database (restauracion_vaciado.cpp) ---

// Nothing is dropped while the question about other sessions waits: the status says so.
PosibleParada liberarLaBase(Corrida& c);

// The marks set and every schema and large object dropped, all in one transaction.
PosibleParada vaciarLaBase(Corrida& c, const QString& archivo);

// --- The roles (restauracion_usuarios.cpp) ---

// Before the drops: the script that runs the archive's roles file (none without one). Its failure's text.
QString escribirScriptRoles(Corrida& c, const ArchivoVerificado& v);

// Roles before the load: the dump's owners and grantees must find them. staffIncompletos gets the archive's
// staff logins that exist without the login or group the archive gives them.
PosibleParada rolesAntesDeLaCarga(Corrida& c, const ArchivoVerificado& v, QStringList& staffIncompletos);

inline const QString kPasoAnalistas = QStringLiteral("Usuarios analistas");

// An archive without a roles file: the staff rows' logins are made.
PosibleParada loginsDelPersonal(Corrida& c, const ArchivoVerificado& v, QStringList& staffIncompletos);

// --- The load (restauracion_carga.cpp) ---

// Before the drops: the load's script, and its work list's file at the largest size the list can take (it
// is filled in place once the roles are made, so the load needs no more room on the work folder's disk).
// Its failure's text.
QString escribirCarga(Corrida& c, const ArchivoVerificado& v);

// The load by pg_restore, over the work list of prepararListaCarga. plan gets the privileges left for after
// the load.
PosibleParada montar(Corrida& c, const ArchivoVerificado& v, ListaCarga& plan);

// A load that could not set owners gives the owners that exist their objects back; the privileges left for
// after the load run.
void completarCarga(Corrida& c, const ArchivoVerificado& v, const ListaCarga& plan);

// --- After the load (restauracion_despues.cpp) ---

// The zone of the run: the one chosen and applied right after the load, if any.
struct ZonaCorrida {
    QString nombre;
    bool aplicada = false;
};

// Full-text search and the time zone, on an engine of 9 or later.
PosibleParada textoYZona(Corrida& c, const ArchivoVerificado& v, ZonaCorrida& zona);

// The counts checksum.dat recorded, table by table: a stop at the first that differs.
PosibleParada compararConteos(const ChecksumRespaldo& checksum);

void guardarFechas(Corrida& c, const ChecksumRespaldo& checksum);

// The zone chosen in this restore is the one stored; otherwise the stored one, else asked for.
PosibleParada aplicarZonaGuardada(Corrida& c, ZonaCorrida& zona);

void actualizarSecuencias(Corrida& c);

void permisosDeLosGrupos(Corrida& c, const ArchivoVerificado& v);

// The archive's database properties (restauracion_propiedades.cpp): veliro7 given back to a fresh database's,
// then the archive's applied; those the server refuses are named at the end.
void aplicarPropiedades(Corrida& c, const ArchivoVerificado& v);

// The closing message of a run whose steps all came to their turn.
ResultadoRestauracion cerrar(Corrida& c, const ListaCarga& plan, const QStringList& staffIncompletos);

} // namespace v7::restauracion
