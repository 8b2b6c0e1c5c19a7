#include "core/scripts.h"

#include "core/errores.h"
#include "core/session.h"
#include "platform/archivo_seguro.h"
#include "platform/notify.h"
#include "platform/paths.h"
#include "platform/process.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

namespace v7 {

namespace {

const QString kLineaClave = QStringLiteral("export PGPASSWORD=");

// Password scripts written and not yet run: removed at a normal exit if nobody ran them.
std::mutex g_pendientesMutex;
std::set<std::string> g_pendientes;
// What was written to each script: the run takes its text from here, never from the name, which someone
// could have swapped between the writing and the run.
std::map<std::string, QByteArray> g_escritos;

std::string clave(const QString& ruta) {
    return QFile::encodeName(QFileInfo(ruta).absoluteFilePath()).toStdString();
}

void anotarEscrito(const QString& ruta, const QByteArray& contenido) {
    std::lock_guard<std::mutex> lock(g_pendientesMutex);
    g_escritos[clave(ruta)] = contenido;
}

std::optional<QByteArray> escrito(const QString& ruta, bool olvidar) {
    std::lock_guard<std::mutex> lock(g_pendientesMutex);
    const auto it = g_escritos.find(clave(ruta));
    if (it == g_escritos.end()) {
        return std::nullopt;
    }
    QByteArray contenido = it->second;
    if (olvidar) {
        g_escritos.erase(it);
    }
    return contenido;
}

void borrarPendientes() {
    std::lock_guard<std::mutex> lock(g_pendientesMutex);
    for (const std::string& p : g_pendientes) {
        ::unlink(p.c_str());
    }
    g_pendientes.clear();
}

void registrarPendiente(const QString& ruta) {
    static const bool registrado = [] { return std::atexit(borrarPendientes) == 0; }();
    (void)registrado;
    // Also when a signal or the time limit ends the program.
    static const process::Limpieza alTerminar(borrarPendientes);
    std::lock_guard<std::mutex> lock(g_pendientesMutex);
    g_pendientes.insert(clave(ruta));
}

// Forgets the script as pending; true when it was a pending password script.
bool olvidarPendiente(const QString& ruta) {
    std::lock_guard<std::mutex> lock(g_pendientesMutex);
    return g_pendientes.erase(clave(ruta)) > 0;
}

bool contieneClave(const QString& ruta) {
    QFile f(ruta);
    if (!f.open(QIODevice::ReadOnly)) {
        return false;
    }
    const QByteArray marca = kLineaClave.toUtf8();
    while (!f.atEnd()) {
        if (f.readLine().trimmed().startsWith(marca)) {
            return true;
        }
    }
    return false;
}

QString lineaPath(const QString& carpetaBin) {
    return QStringLiteral("export PATH=") + citarSh(carpetaBin) + QStringLiteral(":\"$PATH\"");
}

// The lines of a caller's command text, with the Windows-style "set" and PATH lines translated.
QStringList lineasComando(const QString& comando) {
    static const QRegularExpression separador(QStringLiteral("\r\n|\n"));
    static const QRegularExpression set(QStringLiteral("^\\s*set\\s+([A-Za-z_][A-Za-z0-9_]*)=(.*)$"),
                                        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression path(QStringLiteral("^\\s*PATH=%PATH%;(.*)$"),
                                         QRegularExpression::CaseInsensitiveOption);
    QStringList lineas;
    for (QString linea : comando.split(separador)) {
        if (linea.endsWith(QLatin1Char('\r'))) {
            linea.chop(1);
        }
        if (const auto m = path.match(linea); m.hasMatch()) {
            lineas << lineaPath(m.captured(1));
        } else if (const auto m2 = set.match(linea); m2.hasMatch()) {
            lineas << exportarSh(m2.captured(1), m2.captured(2));
        } else {
            lineas << linea;
        }
    }
    return lineas;
}

// One word of a script line from position i, as sh reads it without expanding anything: '…' taken as it
// stands, "…" and a backslash escaping one character; it ends at an unquoted blank or redirection.
QString palabraSh(const QString& t, qsizetype& i) {
    QString w;
    while (i < t.size() && t.at(i).isSpace()) {
        ++i;
    }
    for (; i < t.size(); ++i) {
        const QChar c = t.at(i);
        if (c.isSpace() || c == QLatin1Char('<') || c == QLatin1Char('>')) {
            break;
        }
        if (c == QLatin1Char('\'')) {
            const qsizetype fin = t.indexOf(QLatin1Char('\''), i + 1);
            w += t.mid(i + 1, (fin < 0 ? t.size() : fin) - i - 1);
            i = fin < 0 ? t.size() : fin;
        } else if (c == QLatin1Char('"')) {
            for (++i; i < t.size() && t.at(i) != QLatin1Char('"'); ++i) {
                if (t.at(i) == QLatin1Char('\\') && i + 1 < t.size()) {
                    ++i;
                }
                w += t.at(i);
            }
        } else if (c == QLatin1Char('\\') && i + 1 < t.size()) {
            w += t.at(++i);
        } else {
            w += c;
        }
    }
    return w;
}

// What a script of the kit starts, for the check of what a root process runs: the folders its PATH lines put
// first (in lookup order) and the program of each command line (a path, or a name looked up on that PATH and
// then on this program's own).
struct HerramientasScript {
    QStringList carpetas;
    QStringList programas;
};
HerramientasScript herramientasDeScript(const QString& texto) {
    static const QStringList propias = {QStringLiteral("export"), QStringLiteral("umask"), QStringLiteral("cd"),
                                        QStringLiteral("set"),    QStringLiteral("unset"), QStringLiteral(":"),
                                        QStringLiteral("exit"),   QStringLiteral("echo"),  QStringLiteral("true")};
    static const QRegularExpression path(QStringLiteral("^export PATH=(.*):\"\\$PATH\"$"));
    HerramientasScript h;
    for (const QString& linea : texto.split(QLatin1Char('\n'))) {
        const QString t = linea.trimmed();
        if (t.isEmpty() || t.startsWith(QLatin1Char('#'))) {
            continue;
        }
        if (const auto m = path.match(t); m.hasMatch()) {
            const QString v = m.captured(1);
            qsizetype i = 0;
            h.carpetas.prepend(palabraSh(v, i));
            continue;
        }
        qsizetype i = 0;
        QString programa = palabraSh(t, i);
        if (programa == QLatin1String("exec")) {
            programa = palabraSh(t, i);
        }
        if (programa.isEmpty() || propias.contains(programa)) {
            continue;
        }
        if (programa.contains(QLatin1Char('/'))) {
            h.programas << programa;
            continue;
        }
        const QStringList path = h.carpetas + qEnvironmentVariable("PATH").split(QLatin1Char(':'), Qt::SkipEmptyParts);
        if (const QString ruta = process::findProgram(programa, path.join(QLatin1Char(':'))); !ruta.isEmpty()) {
            h.programas << ruta;
        }
    }
    return h;
}

ErrorSistema errorCarpetaOArchivo(int err) {
    // Creating a file: a missing component is a missing path, not a missing file.
    return errorSistema(err == ENOENT ? ENOTDIR : err);
}

// Whether a script line is one plain command that sh can replace itself with: no pipe, list,
// background job, compound command, assignment prefix or shell builtin whose meaning exec would change.
bool esComandoSimple(const QString& linea) {
    const QString t = linea.trimmed();
    if (t.isEmpty() || t.startsWith(QLatin1Char('#'))) {
        return false;
    }
    static const QStringList propias = {
        QStringLiteral("cd"),    QStringLiteral("export"), QStringLiteral("set"),    QStringLiteral("unset"),
        QStringLiteral("exit"),  QStringLiteral("exec"),   QStringLiteral("echo"),   QStringLiteral("printf"),
        QStringLiteral("if"),    QStringLiteral("then"),   QStringLiteral("else"),   QStringLiteral("elif"),
        QStringLiteral("fi"),    QStringLiteral("for"),    QStringLiteral("while"),  QStringLiteral("until"),
        QStringLiteral("do"),    QStringLiteral("done"),   QStringLiteral("case"),   QStringLiteral("esac"),
        QStringLiteral("["),     QStringLiteral("test"),   QStringLiteral("true"),   QStringLiteral("false"),
        QStringLiteral(":"),     QStringLiteral("."),      QStringLiteral("source"), QStringLiteral("read"),
        QStringLiteral("wait"),  QStringLiteral("trap"),   QStringLiteral("return"), QStringLiteral("shift"),
        QStringLiteral("eval"),  QStringLiteral("{"),      QStringLiteral("}"),      QStringLiteral("!"),
        QStringLiteral("local"), QStringLiteral("umask"),  QStringLiteral("ulimit"), QStringLiteral("sleep"),
    };
    const QString primera = t.section(QLatin1Char(' '), 0, 0);
    if (propias.contains(primera) || primera.contains(QLatin1Char('=')) || primera.startsWith(QLatin1Char('('))) {
        return false;
    }
    QChar comilla;
    for (int i = 0; i < t.size(); ++i) {
        const QChar c = t.at(i);
        if (!comilla.isNull()) {
            if (c == comilla) {
                comilla = QChar();
            } else if (c == QLatin1Char('\\') && comilla == QLatin1Char('"')) {
                ++i;
            }
            continue;
        }
        if (c == QLatin1Char('\'') || c == QLatin1Char('"')) {
            comilla = c;
        } else if (c == QLatin1Char('\\')) {
            ++i;
        } else if (c == QLatin1Char('|') || c == QLatin1Char(';') || c == QLatin1Char('`')) {
            return false;
        } else if (c == QLatin1Char('&')) {
            const bool redireccion = (i > 0 && (t.at(i - 1) == QLatin1Char('>') || t.at(i - 1) == QLatin1Char('<')));
            if (!redireccion) {
                return false;
            }
        }
    }
    return comilla.isNull();
}

// The last command of a script runs through exec, so that the tool itself is the child that the runner
// waits for and that dies with this program (sh would otherwise leave its tool running on its own).
QStringList conExecFinal(QStringList lineas) {
    for (int i = lineas.size() - 1; i >= 0; --i) {
        if (lineas.at(i).trimmed().isEmpty()) {
            continue;
        }
        if (esComandoSimple(lineas.at(i))) {
            lineas[i] = QStringLiteral("exec ") + lineas.at(i).trimmed();
        }
        break;
    }
    return lineas;
}

// Writes the script anew (mode 0600, LF ends). On failure nothing is left at the path.
ErrorSistema escribirScript(const QString& ruta, const QStringList& lineasDadas) {
    const QStringList lineas = conExecFinal(lineasDadas);
    QByteArray contenido;
    for (const QString& l : lineas) {
        contenido += l.toUtf8();
        contenido += '\n';
    }
    // Only an absolute name in a folder nobody else may change: a relative one would land wherever the
    // program was started.
    if (!ruta.startsWith(QLatin1Char('/'))) {
        return errorSistema(ENOTDIR);
    }
    const QFileInfo fi(ruta);
    const archivo::Carpeta carpeta = archivo::Carpeta::abrir(fi.path());
    if (!carpeta.ok()) {
        return errorCarpetaOArchivo(carpeta.numeroError());
    }
    if (!carpeta.privada(true)) {
        return errorSistema(EACCES);
    }
    const QByteArray nombre = QFile::encodeName(fi.fileName());
    // Removed first, so the new file gets our mode whatever the old one had and no link is followed.
    if (::unlinkat(carpeta.fd(), nombre.constData(), 0) != 0 && errno != ENOENT) {
        return errorCarpetaOArchivo(errno);
    }
    olvidarPendiente(ruta); // whatever was there is gone
    (void)escrito(ruta, true);
    const int fd = carpeta.crearNuevo(fi.fileName(), 0600);
    if (fd < 0) {
        return errorCarpetaOArchivo(errno);
    }
    const char* p = contenido.constData();
    qsizetype resto = contenido.size();
    int err = 0;
    while (resto > 0) {
        const ssize_t n = ::write(fd, p, size_t(resto));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            err = errno;
            break;
        }
        p += n;
        resto -= n;
    }
    if (::close(fd) != 0 && err == 0) {
        err = errno;
    }
    if (err != 0) {
        ::unlinkat(carpeta.fd(), nombre.constData(), 0);
        return errorSistema(err);
    }
    anotarEscrito(ruta, contenido);
    if (contenido.contains(kLineaClave.toUtf8())) {
        registrarPendiente(ruta);
    }
    return ErrorSistema{};
}

} // namespace

QString citarSh(const QString& value) {
    return process::shellQuote(value);
}

QString exportarSh(const QString& name, const QString& value) {
    return QStringLiteral("export ") + name + QLatin1Char('=') + citarSh(value);
}

ErrorSistema errorSistema(int errnoValue) {
    // The numbers, and their texts, the system's boxes have always named.
    auto numerado = [](int n) { return ErrorSistema{n, err::descripcion(n)}; };
    switch (errnoValue) {
    case 0:
        return ErrorSistema{};
    case ENOENT:
        return numerado(err::kArchivoNoEncontrado);
    case ENOTDIR:
        return numerado(err::kRutaNoEncontrada);
    case EACCES:
    case EPERM:
        return numerado(err::kPermisoDenegado);
    case ENOSPC:
    case EDQUOT:
        return numerado(err::kDiscoLleno);
    case EROFS:
    case EISDIR:
    case EBUSY:
    case ETXTBSY:
    case ELOOP: // a link where a file was to be created
        return numerado(err::kErrorAccesoRuta);
    default:
        return {1000 + errnoValue, QString::fromLocal8Bit(std::strerror(errnoValue))};
    }
}

QString CrearArchivoBat(const QString& rutaScript, const QString& comando, const QString& clave) {
    QStringList lineas;
    if (!clave.isEmpty()) {
        lineas << exportarSh(QStringLiteral("PGPASSWORD"), clave);
    }
    // No installation known yet: no PATH line, whose relative "bin" would name a folder of wherever the program
    // was started.
    if (!sesion().RutaPostgres.isEmpty()) {
        lineas << lineaPath(paths::withSlash(sesion().RutaPostgres) + QStringLiteral("bin"));
    }
    lineas << lineasComando(comando);
    const ErrorSistema e = escribirScript(rutaScript, lineas);
    if (e.hayError()) {
        return err::ocurrio(err::kOcurrioErrorNoMin, e.numero, {e.descripcion, rutaScript});
    }
    return QStringLiteral("OK");
}

ErrorSistema CrearBatDirectorio(const QString& rutaScript, const QString& primeraLinea, const QString& carpeta,
                                const QString& comando, const QString& clave) {
    static const QRegularExpression unidad(QStringLiteral("^\\s*[A-Za-z]:\\s*$"));
    QStringList lineas;
    if (!primeraLinea.trimmed().isEmpty() && !unidad.match(primeraLinea).hasMatch()) {
        lineas << lineasComando(primeraLinea);
    }
    lineas << QStringLiteral("cd ") + citarSh(carpeta);
    lineas << exportarSh(QStringLiteral("PGPASSWORD"), clave);
    lineas << lineasComando(comando);
    return escribirScript(rutaScript, lineas);
}

void CrearBatRuta(const QString& rutaScript, const QString& carpetaBin, const QString& comando, const QString& clave) {
    QStringList lineas;
    lineas << lineaPath(carpetaBin);
    lineas << exportarSh(QStringLiteral("PGPASSWORD"), clave);
    lineas << lineasComando(comando);
    const ErrorSistema e = escribirScript(rutaScript, lineas);
    if (e.hayError()) {
        avisar(MsgIcon::None, QString::number(e.numero) + QStringLiteral(", ") + e.descripcion, MsgButtons::Ok);
    }
}

ResultadoScript ejecutarScript(const QString& rutaOComando, const QMap<QString, QString>& entorno,
                               const std::optional<QByteArray>& entrada) {
    const QFileInfo fi(rutaOComando);
    const bool esScript = !rutaOComando.isEmpty() && fi.isFile();
    const bool pendiente = !rutaOComando.isEmpty() && olvidarPendiente(rutaOComando);
    const bool conClave = pendiente || (esScript && contieneClave(rutaOComando));
    const std::optional<QByteArray> propio = rutaOComando.isEmpty() ? std::nullopt : escrito(rutaOComando, conClave);

    ResultadoScript res;
    process::Command cmd;
    int memoria = -1;
    if (propio) {
        // The text this program wrote, from a private in-memory copy that sh reads through this process.
        memoria = ::memfd_create("v7-script", MFD_CLOEXEC);
        errno = 0;
        if (memoria < 0 || ::write(memoria, propio->constData(), size_t(propio->size())) != propio->size()) {
            res.error = errorSistema(errno != 0 ? errno : EIO);
            if (memoria >= 0) {
                ::close(memoria);
            }
            if (conClave) {
                QFile::remove(fi.absoluteFilePath());
            }
            return res;
        }
        cmd = process::Command::shellScript(QStringLiteral("/proc/%1/fd/%2").arg(::getpid()).arg(memoria));
    } else if (esScript) {
        cmd = process::Command::shellScript(fi.absoluteFilePath());
    } else {
        cmd = process::Command::shellLine(rutaOComando);
    }
    cmd.environment = entorno;
    cmd.entrada = entrada;
    // The tools the script starts are checked as the interpreter is (as root: nothing another user could change).
    QString texto = rutaOComando;
    if (propio) {
        texto = QString::fromUtf8(*propio);
    } else if (esScript) {
        const archivo::Lectura l = archivo::leerRegular(fi.absoluteFilePath(), archivo::kMiB);
        texto = QString::fromUtf8(l.datos);
    }
    const HerramientasScript herramientas = herramientasDeScript(texto);
    cmd.otrosProgramas = herramientas.programas;
    cmd.carpetasPath = herramientas.carpetas;
    const process::Result r = process::run(cmd);
    if (memoria >= 0) {
        ::close(memoria);
    }
    if (conClave) {
        QFile::remove(fi.absoluteFilePath());
    }

    res.iniciado = r.started;
    res.estado = r.status();
    if (!r.started) {
        res.error = errorSistema(r.startErrno);
        if (r.startErrno == EPERM && !r.startError.isEmpty()) {
            res.error.descripcion = r.startError; // names the program or folder another user could change
        }
    }
    return res;
}

QMap<QString, QString> entornoClave(const QString& clave) {
    QMap<QString, QString> entorno;
    if (!clave.isEmpty()) {
        entorno.insert(QStringLiteral("PGPASSWORD"), clave);
    }
    return entorno;
}

QString EjecutarArchivoBat(const QString& rutaOComando, int* estado, const QMap<QString, QString>& entorno) {
    const ResultadoScript r = ejecutarScript(rutaOComando, entorno);
    if (estado != nullptr) {
        *estado = r.estado;
    }
    if (!r.iniciado) {
        return QString::number(r.error.numero) + QLatin1Char(' ') + r.error.descripcion;
    }
    return QString();
}

bool EjecutarShellEspera(const QString& comando, bool mostrarVentana, int* estado) {
    (void)mostrarVentana;
    const ResultadoScript r = ejecutarScript(comando);
    if (estado != nullptr) {
        *estado = r.estado;
    }
    return r.iniciado;
}

} // namespace v7
