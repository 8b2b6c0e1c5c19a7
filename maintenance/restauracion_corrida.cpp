// The machinery every step of a restore shares: the run's lock, what it leaves on its way and its marks,
// the run's messages, and the clean-up of what a killed run left behind.
#include "maintenance/restauracion_pasos.h"

#include "core/archivos.h"
#include "core/consultas.h"
#include "core/marca_restauracion.h"
#include "core/servidor.h"
#include "core/sql.h"
#include "maintenance/restauracion_roles.h"
#include "platform/archivo_seguro.h"
#include "platform/db.h"
#include "platform/events.h"
#include "platform/paths.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace v7 {

namespace restauracion {

using err::kCrLf;

// An empty carpetaBin gives the bare name; otherwise the folder, joined through paths::withSlash,
// goes before it, so ("/opt/pg/bin", "psql") gives "/opt/pg/bin/psql".
QString herramienta(const QString& carpetaBin, const QString& nombre) {
    return carpetaBin.isEmpty() ? nombre : paths::withSlash(carpetaBin) + nombre;
}

// Blank lines are dropped and the rest trimmed before the cut, so maximo counts only lines with
// text: "a\n\n b \nc" with maximo 2 gives "a", CRLF, "b".
QString lineasError(const QByteArray& salida, int maximo) {
    QStringList lineas;
    for (const QByteArray& l : salida.split('\n')) {
        if (!l.trimmed().isEmpty()) {
            lineas << QString::fromUtf8(l).trimmed();
        }
    }
    return lineas.mid(0, maximo).join(kCrLf);
}

// Both outputs are captured into the result; entrada, when given, is moved into the command as its
// input.
process::Result correr(const QString& programa, const QStringList& argumentos, const QMap<QString, QString>& entorno,
                       std::optional<QByteArray> entrada) {
    process::Command c;
    c.program = programa;
    c.arguments = argumentos;
    c.environment = entorno;
    c.cLocale = true;
    c.entrada = std::move(entrada);
    c.out = process::Sink::Capture;
    c.err = process::Sink::Capture;
    return process::run(c);
}

// A file that cannot be opened reads as empty, the same as an empty file, so callers cannot tell
// the two apart.
QByteArray contenido(const QString& ruta) {
    QFile f(ruta);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The three entry types whose statements carry role names; the load's work list checks only these
// for missing roles.
bool nombraRoles(const QString& tipo) {
    return tipo == QLatin1String("ACL") || tipo == QLatin1String("DEFAULT ACL") || tipo == QLatin1String("POLICY");
}

// The main connection is tried first with SELECT 1; only when that fails is a new connection made
// with the session's string, so a dropped connection that can be opened again does not count as
// lost.
bool servidorPerdido() {
    if (conexionPrincipal().isOpen() && sql::valor(QStringLiteral("SELECT 1")).ok()) {
        return false;
    }
    QString error;
    return !ConexionServer(sesion().CadenaConexion, error);
}

BloqueoRestauracion::BloqueoRestauracion(const QString& carpeta) {
    const QByteArray ruta = QFile::encodeName(carpeta + QStringLiteral("v7.restauracion.lock"));
    // O_NOFOLLOW refuses a symbolic link at the lock's path; carpeta must already end with its
    // slash, because the name is appended directly.
    m_fd = ::open(ruta.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (m_fd < 0) {
        m_error = archivo::motivoDeError(QFile::decodeName(ruta), errno);
        return;
    }
    // The lock is exclusive and does not wait; it lasts while m_fd stays open, that is, for the
    // object's lifetime. On refusal the descriptor is closed and m_fd set to -1, so the destructor
    // closes nothing.
    if (::flock(m_fd, LOCK_EX | LOCK_NB) != 0) {
        m_error = QStringLiteral("Otra restauración de la base de datos está en curso en este equipo; espere a "
                                 "que termine.");
        ::close(m_fd);
        m_fd = -1;
    }
}

BloqueoRestauracion::~BloqueoRestauracion() {
    if (m_fd >= 0) {
        ::close(m_fd);
    }
}

void terminarHerramientasAbandonadas(const QString& carpeta, const QString& cuando) {
    // Known by the mark the run gave its tools, never by what their arguments name: a process of someone
    // else's that names the folder is not the kit's to end.
    QVector<qint64> detenidos;
    QStringList nombrados;
    // Only the processes that carry the kit's mark for this folder are considered.
    for (const qint64 pid : process::procesosMarcados(kMarcaHerramientas, carpeta)) {
        QFile f(QStringLiteral("/proc/") + QString::number(pid) + QStringLiteral("/cmdline"));
        // The program's name is read before the kill, while /proc still has the process; a process
        // without readable cmdline is named with an empty program.
        const QByteArray programa = f.open(QIODevice::ReadOnly) ? f.read(4096).split('\0').first() : QByteArray();
        if (::kill(pid_t(pid), SIGKILL) == 0) {
            detenidos << pid;
            nombrados << QFileInfo(QFile::decodeName(programa)).fileName() + QStringLiteral(" (pid ") +
                             QString::number(pid) + QLatin1Char(')');
        }
    }
    if (!nombrados.isEmpty()) {
        anexarLog(rutaLogRestauracion(QDate::currentDate()),
                  QStringLiteral("=== ") +
                      QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QLatin1Char(' ') +
                      cuando +
                      QStringLiteral(" se terminaron las herramientas que una restauración que no terminó dejó "
                                     "trabajando: ") +
                      nombrados.join(QStringLiteral(", ")) + QLatin1Char('\n'));
    }
    QElapsedTimer reloj;
    reloj.start();
    // A pid counts as ended once its stat file cannot be opened or shows state Z; the pids are
    // checked from the last one, every 20 ms, and the wait gives up after 2 seconds in all.
    while (!detenidos.isEmpty() && reloj.elapsed() < 2000) {
        QFile estado(QStringLiteral("/proc/") + QString::number(detenidos.last()) + QStringLiteral("/stat"));
        if (!estado.open(QIODevice::ReadOnly) || estado.readAll().contains(") Z ")) {
            detenidos.removeLast();
        } else {
            QThread::msleep(20);
        }
    }
}

// --- Other sessions and the drops ---

RastroCorrida::~RastroCorrida() {
    // A run that changed the database keeps its mark; only a mark set by this run over an
    // untouched database is removed here.
    if (m_marcada && !m_baseModificada) {
        (void)borrarMarcaRestauracion();
    }
}

QString RastroCorrida::marcar(const MarcaRestauracion& marca) {
    const QString noMarcada = marcarRestauracion(marca);
    // Marked only when marcarRestauracion returned no error text.
    m_marcada = noMarcada.isEmpty();
    return noMarcada;
}

QStringList RastroCorrida::quitarMarcas() {
    auto borrar = [] { return borrarMarcaRestauracionServidor(conexionPrincipal()); };
    QString servidor = events::esperar(borrar);
    // One retry, and only when the server is not lost; servidorPerdido may have opened the
    // connection again. The file's mark is removed only after the server's is gone, so a mark
    // always remains somewhere while the server's does.
    if (!servidor.isEmpty() && !events::esperar([] { return servidorPerdido(); })) {
        servidor = events::esperar(borrar); // on the connection opened again
    }
    if (!servidor.isEmpty()) {
        return {servidor};
    }
    const QString enArchivo = borrarMarcaRestauracion();
    return enArchivo.isEmpty() ? QStringList() : QStringList{enArchivo};
}

bool SentenciasEnTransaccion::ejecutar(const QString& sentencia) {
    // Kept before running, so after a failure m_ultima names the statement that failed and m_e
    // holds its error.
    m_ultima = sentencia;
    qint64 n = 0;
    return m_t.connection().execute(sentencia, n, m_e);
}

bool SentenciasEnTransaccion::ejecutarLasDe(const QString& consulta) {
    auto rs = m_t.connection().query(consulta, m_e);
    if (rs == nullptr) {
        return false;
    }
    // Every row's first column is read before any statement runs; they then run in order, stopping
    // at the first failure. A query with no rows returns true.
    QStringList sentencias;
    for (; !rs->eof(); rs->moveNext()) {
        sentencias << rs->text(0);
    }
    for (const QString& s : sentencias) {
        if (!ejecutar(s)) {
            return false;
        }
    }
    return true;
}

Parada perdidaAl(const QString& queSeHacia) {
    // The third field is what terminar reads as sinServidor: the message becomes "Se perdió la
    // conexión con el servidor (…)".
    return {queSeHacia, Gravedad::Error, true};
}

Parada sinCambios(const QString& texto, Gravedad gravedad) {
    // The fourth field marks a refusal: terminar sets rechazado and leaves out the note that the
    // database was emptied.
    return {texto, gravedad, false, true};
}

void Corrida::paso(int valor, const QString& estado) {
    // A negative valor keeps the recorded progreso but is still passed to the interface.
    if (valor >= 0) {
        progreso = valor;
    }
    if (ui.avance) {
        ui.avance(valor, estado);
    }
}

void Corrida::registrar(const QString& texto) {
    // A failed write does not stop the run: the count and the last reason are kept for
    // notaRegistro.
    if (const QString motivo = anexarLog(log, texto); !motivo.isEmpty()) {
        ++registrosPerdidos;
        motivoRegistro = motivo;
    }
}

QString Corrida::notaRegistro() const {
    if (registrosPerdidos == 0) {
        return QString();
    }
    return QStringLiteral("No se pudieron escribir ") + QString::number(registrosPerdidos) +
           QStringLiteral(" anotaciones en el registro de la restauración ") + log + QStringLiteral(": ") +
           motivoRegistro + kCrLf +
           QStringLiteral("Lo que no se escribió se mostró en la salida de errores del programa.");
}

void Corrida::aviso(const Fallo& f) const {
    if (ui.aviso) {
        ui.aviso(f);
    }
}

void Corrida::anotar(const QString& queDel, const QStringList& fallas) {
    for (const QString& f : fallas) {
        r.fallas << queDel + QStringLiteral(": ") + f;
    }
    // The server is checked only after a step that failed; once it is lost, pendiente refuses
    // every later step and lists it in noHechos.
    if (!fallas.isEmpty() && !sinServidor && servidorPerdido()) {
        sinServidor = true;
    }
}

bool Corrida::pendiente(const QString& queDel) {
    if (sinServidor) {
        noHechos << queDel;
    }
    return !sinServidor;
}

ResultadoRestauracion Corrida::terminar(const Parada& p) {
    r.ok = false;
    r.rechazado = p.sinCambios;
    r.mensaje.gravedad = p.gravedad;
    // The message is built in order: the text, the emptied-database note unless refused, the
    // steps' failures, then the log note.
    r.mensaje.texto = p.sinServidor
                          ? QStringLiteral("Se perdió la conexión con el servidor (") + p.texto + QStringLiteral(").")
                          : p.texto;
    if (!p.sinCambios && rastro.vaciada()) {
        r.mensaje.texto += kCrLf + kCrLf + kVaciada;
    }
    if (!r.fallas.isEmpty()) {
        r.mensaje.texto += kCrLf + kCrLf + QStringLiteral("Además, estos pasos terminaron con errores:") + kCrLf +
                           r.fallas.join(kCrLf);
    }
    if (const QString nota = notaRegistro(); !nota.isEmpty()) {
        r.mensaje.texto += kCrLf + kCrLf + nota;
    }
    return r;
}

Parada fallaDeConsulta(const QString& queSeHacia, const QString& error, int progreso) {
    // A failed query whose connection cannot be restored becomes a lost-server stop; otherwise it
    // becomes the general error with the run's progress as its block.
    return servidorPerdido() ? perdidaAl(queSeHacia)
                             : Parada{errorGeneralRestauracion(db::kProviderErrorNumber, error, progreso)};
}

} // namespace restauracion

using namespace restauracion;

QString errorGeneralRestauracion(qint64 numero, const QString& descripcion, int bloque) {
    // bloque is written as "Bloque=N[Rutina] BtnMontar", with N the restore's progress.
    return err::ocurrio(err::kOcurrioErrorNoMin, numero,
                        {descripcion, QString(),
                         QStringLiteral("Bloque=") + QString::number(bloque) + QStringLiteral("[Rutina] BtnMontar")});
}

QString rutaLogRestauracion(const QDate& fecha) {
    // One log per day, named with the date as yyyyMMdd, in the program's folder.
    return paths::programFolder() + QStringLiteral("LogRestauracion_") + fecha.toString(QStringLiteral("yyyyMMdd")) +
           QStringLiteral(".txt");
}

QString rutaLogUsuariosRestaurados(const QDate& fecha) {
    return paths::programFolder() + QStringLiteral("LogUsuarioRestaurados_") +
           fecha.toString(QStringLiteral("yyyyMMdd")) + QStringLiteral(".txt");
}

QString limpiarRestauracionAbandonada(const QString& trabajo) {
    if (trabajo.isEmpty()) {
        return QString();
    }
    const QString carpetaTrabajo = paths::withSlash(trabajo);
    const QString carpeta = carpetaTrabajo + kCarpetaRestauracion;
    struct stat st {};
    // lstat counts a symbolic link at that name as present; when nothing is there, nothing is
    // locked, killed or logged.
    if (::lstat(QFile::encodeName(carpeta).constData(), &st) != 0) {
        return QString();
    }
    // The same lock a running restore holds on the work folder; it is released when this function
    // returns.
    const BloqueoRestauracion bloqueo(carpetaTrabajo);
    if (!bloqueo.tomado()) {
        return QString(); // a restore runs there now
    }
    terminarHerramientasAbandonadas(carpeta, QStringLiteral("al iniciar V7Tools"));
    int error = 0;
    const bool borrada = paths::borrarSinSeguirEnlaces(carpeta, &error);
    const QString ahora = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    anexarLog(rutaLogRestauracion(QDate::currentDate()),
              QStringLiteral("=== ") + ahora + QStringLiteral(" al iniciar V7Tools ") +
                  (borrada ? QStringLiteral("se eliminó ")
                           : QStringLiteral("no se pudo eliminar (") + QString::fromLocal8Bit(std::strerror(error)) +
                                 QStringLiteral(") ")) +
                  QStringLiteral("la carpeta ") + carpeta +
                  QStringLiteral(", el respaldo extraído por una restauración que no terminó\n"));
    // The path is returned only when the folder was deleted; a failed deletion is logged with the
    // system's reason and returns empty.
    return borrada ? carpeta : QString();
}

} // namespace v7
