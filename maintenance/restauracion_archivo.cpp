// The archive's checks before anything changes (see restauracion_archivo.h).
#include "maintenance/restauracion_archivo.h"

#include "core/archivos.h"
#include "core/cifrado.h"
#include "core/disco_lleno.h"
#include "core/psql_ajeno.h"
#include "core/scripts.h"
#include "core/servidor.h"
#include "core/session.h"
#include "maintenance/restauracion_pasos.h"
#include "maintenance/restauracion_roles.h"
#include "platform/archiver.h"
#include "platform/archivo_seguro.h"
#include "platform/events.h"
#include "platform/paths.h"
#include "platform/process.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <sys/stat.h>
#include <thread>

namespace v7 {

namespace {

using err::kCrLf;
using namespace restauracion;

// The load's jobs: one per large data block and one more for the small ones, which then load beside the
// large tables instead of waiting behind them (measured on a dump of one large table and a few small ones:
// on a busy machine 2 jobs loaded it about a fifth faster than one, on a quiet one as fast; more jobs gained
// nothing); at most the machine's cores and this many, each job costing a connection and a worker.
constexpr int kMaxTrabajosCarga = 8;
constexpr qint64 kBloqueGrande = 8 * 1024 * 1024; // a data block of this size (compressed) or more

// The installed engine's text lives for the session: a later probe that fails keeps it.
QString& motorInstaladoSesion() {
    static QString motor;
    return motor;
}

// A member of the extracted archive by its name in any case (the writer stores checksum.dat, older
// archives Checksum.dat); the exact name wins when both are there.
QString miembro(const QString& carpeta, const QString& nombre) {
    const QDir dir(carpeta);
    if (QFileInfo(dir.filePath(nombre)).isFile()) {
        return dir.filePath(nombre);
    }
    for (const QString& f : dir.entryList(QDir::Files | QDir::Hidden, QDir::Name)) {
        if (f.compare(nombre, Qt::CaseInsensitive) == 0) {
            return dir.filePath(f);
        }
    }
    return QString();
}

ArchivoVerificado rechazo(ArchivoVerificado v, FallaArchivo falla, const QString& detalle = QString()) {
    v.falla = falla;
    v.detalle = detalle;
    return v;
}

// "Dumped by pg_dump version: 15.18 (…)" of pg_restore -l.
int mayorDelVolcado(const QByteArray& lista) {
    static const QRegularExpression re(QStringLiteral("Dumped by pg_dump version: *([0-9][^\\s]*)"));
    const auto m = re.match(QString::fromUtf8(lista));
    return m.hasMatch() ? versionMayor(m.captured(1)) : -1;
}

// The installed engine: pg_config's first line through v7.version.bat. Empty with error set when it cannot
// be told now nor was told earlier in the session; sinEspacio then says whether the work folder's disk was
// full (the script or pg_config's output could not be written).
QString motorInstalado(const QString& carpetaBin, QString& error, bool& sinEspacio) {
    const QString carpeta = paths::withSlash(sesion().RutaTemporal);
    const QString script = carpeta + QStringLiteral("v7.version.bat");
    const QString salida = carpeta + QStringLiteral("pg_version.txt");
    const QString escrito = CrearArchivoBat(script,
                                            citarSh(herramienta(carpetaBin, QStringLiteral("pg_config"))) +
                                                QStringLiteral(" --version > ") + citarSh(salida),
                                            QString());
    QString motor;
    if (escrito != QLatin1String("OK")) {
        error = escrito;
    } else {
        int estado = -1;
        const QString lanzado = EjecutarArchivoBat(script, &estado);
        if (!lanzado.isEmpty()) {
            error = lanzado + kCrLf +
                    QStringLiteral("No se logró lanzar el archivo .bat para guardar la versión de Postgres");
        } else {
            QFile f(salida);
            if (estado == 0 && f.open(QIODevice::ReadOnly)) {
                motor = lineaVersion(f.readAll());
            }
        }
    }
    QFile::remove(script);
    QFile::remove(salida);
    if (!motor.isEmpty()) {
        motorInstaladoSesion() = motor;
        return motor;
    }
    if (!motorInstaladoSesion().isEmpty()) {
        return motorInstaladoSesion();
    }
    // pg_config says nothing when its output cannot be written.
    sinEspacio = diceDiscoLleno(error) || (escrito == QLatin1String("OK") && v7::sinEspacio(carpeta));
    if (sinEspacio) {
        error = mensajeDiscoLleno(Disco::Trabajo, carpeta) + (error.isEmpty() ? QString() : kCrLf + error);
    }
    if (error.isEmpty()) {
        error = QStringLiteral("pg_config no informó la versión del motor de datos");
    }
    return QString();
}

// The work folder that holds the extraction folder, as a message names it.
QString carpetaDeTrabajo(const QString& carpeta) {
    return QFileInfo(QDir::cleanPath(carpeta)).path() + QLatin1Char('/');
}

// Every line of a table: "schema.table#count".
const QRegularExpression& lineaTabla() {
    static const QRegularExpression re(
        QStringLiteral("^([A-Za-z_][A-Za-z0-9_$]*)\\.([A-Za-z_][A-Za-z0-9_$]*)#(\\d+)$"));
    return re;
}

// --- The dump's structure (pg_dump's custom format) ---

constexpr int kBloqueDatos = 1;   // a table's data
constexpr int kBloqueObjetos = 3; // the large objects
constexpr int kPosicionConocida = 2;

// Reads the integers, texts and offsets of a custom-format dump as pg_restore does; any read past the end
// or a value out of reason sets roto.
class LectorVolcado {
public:
    LectorVolcado(const uchar* datos, qint64 tamano) : m_p(datos), m_n(tamano) {}

    bool roto = false;
    qint64 pos = 0;
    int tamanoEntero = 4, tamanoDesplazamiento = 8;

    int byte() {
        if (pos >= m_n) {
            roto = true;
            return 0;
        }
        return m_p[pos++];
    }
    qint64 entero() {
        const int signo = byte();
        quint64 v = 0;
        for (int b = 0; b < tamanoEntero; ++b) {
            v |= quint64(byte()) << (8 * b);
        }
        if (v > quint64(std::numeric_limits<qint64>::max())) {
            roto = true;
            return 0;
        }
        return signo != 0 ? -qint64(v) : qint64(v);
    }
    // false for a null text.
    bool texto(QByteArray* valor = nullptr) {
        const qint64 l = entero();
        if (l < 0 || roto) {
            return false;
        }
        if (l > m_n - pos) {
            roto = true;
            return false;
        }
        if (valor != nullptr) {
            *valor = QByteArray(reinterpret_cast<const char*>(m_p + pos), int(l));
        }
        pos += l;
        return true;
    }
    qint64 desplazamiento(int& estado) {
        estado = byte();
        quint64 o = 0;
        for (int b = 0; b < tamanoDesplazamiento; ++b) {
            o |= quint64(byte()) << (8 * b);
        }
        return qint64(o);
    }
    bool saltar(qint64 k) {
        if (k < 0 || k > m_n - pos) {
            roto = true;
            return false;
        }
        pos += k;
        return true;
    }
    // The chunks of one piece of data, up to the zero length that ends them.
    bool saltarTrozos() {
        for (;;) {
            const qint64 l = entero();
            if (roto || l < 0) {
                roto = true;
                return false;
            }
            if (l == 0) {
                return true;
            }
            if (!saltar(l)) {
                return false;
            }
        }
    }
    bool alFinal() const { return pos == m_n; }

private:
    const uchar* m_p;
    qint64 m_n;
};

// The SQL statements of one entry's text (one a line, as pg_restore prints privileges and policies).
QStringList sentenciasDe(const QStringList& lineas) {
    QStringList sentencias;
    QString actual;
    for (const QString& l : lineas) {
        if (l.startsWith(QLatin1String("--")) || l.trimmed().isEmpty() || l.startsWith(QLatin1Char('\\'))) {
            continue;
        }
        actual += (actual.isEmpty() ? QString() : QStringLiteral(" ")) + l.trimmed();
        if (actual.endsWith(QLatin1Char(';'))) {
            sentencias << actual;
            actual.clear();
        }
    }
    if (!actual.isEmpty()) {
        sentencias << actual;
    }
    return sentencias;
}

// The data blocks from the reader's place to the end of the file: each block's start and entry id, and its
// size into tamanos; the reader is roto when a block is not whole.
QHash<qint64, qint64> recorrerBloques(LectorVolcado& l, QVector<qint64>& tamanos) {
    QHash<qint64, qint64> bloques; // start -> entry id
    while (!l.alFinal()) {
        const qint64 inicio = l.pos;
        const int tipo = l.byte();
        const qint64 id = l.entero();
        if (l.roto) {
            break;
        }
        if (tipo == kBloqueDatos) {
            l.saltarTrozos();
        } else if (tipo == kBloqueObjetos) {
            for (;;) {
                const qint64 oid = l.entero();
                if (l.roto || oid == 0 || !l.saltarTrozos()) {
                    break;
                }
            }
        } else {
            l.roto = true;
        }
        if (l.roto) {
            break;
        }
        bloques.insert(inicio, id);
        tamanos << l.pos - inicio;
    }
    return bloques;
}

} // namespace

std::optional<ChecksumRespaldo> leerChecksum(const QByteArray& contenido) {
    static const QRegularExpression hex(QStringLiteral("^(?:[0-9A-Fa-f]{2})+$"));
    QStringList crudas;
    for (const QString& l : QString::fromLatin1(contenido).split(QRegularExpression(QStringLiteral("\\r?\\n")))) {
        const QString t = l.trimmed();
        if (t.isEmpty()) {
            continue;
        }
        if (!hex.match(t).hasMatch()) {
            return std::nullopt;
        }
        crudas << t;
    }
    if (crudas.isEmpty()) {
        return std::nullopt;
    }
    ChecksumRespaldo c;
    c.claveA = !DescifrarCadena(crudas[0], false).contains(QLatin1String("catalogos"));
    bool primera = true;
    for (const QString& cruda : crudas) {
        const QString linea = DescifrarCadena(cruda, c.claveA);
        if (linea.contains(QLatin1Char('#'))) {
            const auto m = lineaTabla().match(linea);
            if (!m.hasMatch()) {
                return std::nullopt;
            }
            bool ok = false;
            const qint64 n = m.captured(3).toLongLong(&ok);
            if (!ok) {
                return std::nullopt;
            }
            c.tablas.push_back({m.captured(1) + QLatin1Char('.') + m.captured(2), n});
        } else if (primera) {
            return std::nullopt; // the first line is always a table line
        } else if (c.fecha.isEmpty()) {
            c.fecha = linea;
        } else {
            c.motor = linea;
        }
        primera = false;
    }
    if (c.motor.isEmpty()) {
        c.motor = QStringLiteral("POSTGRESQL 8");
    }
    return c;
}

EstructuraVolcado examinarVolcado(const QString& ruta) {
    EstructuraVolcado r;
    QFile f(ruta);
    if (!f.open(QIODevice::ReadOnly)) {
        r.motivo = f.errorString();
        return r;
    }
    const qint64 tamano = f.size();
    const uchar* p = tamano > 0 ? f.map(0, tamano) : nullptr;
    if (p == nullptr || tamano < 11 || ::memcmp(p, "PGDMP", 5) != 0) {
        r.motivo = QStringLiteral("no es un volcado en el formato propio de pg_dump");
        return r;
    }
    const int mayor = p[5], menor = p[6];
    LectorVolcado l(p, tamano);
    l.tamanoEntero = p[8];
    l.tamanoDesplazamiento = p[9];
    // Versions 1.10 (PostgreSQL 8.4) to 1.15; the custom format (1) only.
    if (mayor != 1 || menor < 10 || menor > 15 || p[10] != 1 || l.tamanoEntero < 1 || l.tamanoEntero > 8 ||
        l.tamanoDesplazamiento < 1 || l.tamanoDesplazamiento > 8) {
        r.motivo = QStringLiteral("versión del formato no reconocida");
        return r;
    }
    l.pos = 11;
    if (menor >= 15) {
        l.byte(); // compression algorithm
    } else {
        l.entero(); // compression level
    }
    for (int i = 0; i < 7; ++i) {
        l.entero(); // the dump's date and time
    }
    l.texto(); // database
    l.texto(); // server version
    l.texto(); // pg_dump version
    struct ConDatos {
        qint64 id, desplazamiento;
        int estado;
    };
    QVector<ConDatos> conDatos;
    const qint64 entradas = l.entero();
    for (qint64 i = 0; i < entradas && !l.roto; ++i) {
        const qint64 id = l.entero();
        const qint64 tieneDatos = l.entero();
        for (int k = 0; k < 4; ++k) {
            l.texto(); // table oid, oid, tag, kind
        }
        if (menor >= 11) {
            l.entero(); // section
        }
        for (int k = 0; k < 5; ++k) {
            l.texto(); // definition, drop, copy statements, schema, tablespace
        }
        if (menor >= 14) {
            l.texto(); // table access method
        }
        l.texto(); // owner
        l.texto(); // "with oids"
        while (l.texto() && !l.roto) {
            // dependencies, up to a null text
        }
        int estado = 0;
        const qint64 d = l.desplazamiento(estado);
        if (estado < 1 || estado > 3) {
            l.roto = true;
        }
        if (tieneDatos != 0) {
            conDatos.push_back({id, d, estado});
        }
    }
    if (l.roto) {
        r.motivo = QStringLiteral("el índice del volcado está dañado");
        return r;
    }
    r.reconocida = true;
    r.conDesplazamientos =
        std::all_of(conDatos.begin(), conDatos.end(), [](const ConDatos& c) { return c.estado == kPosicionConocida; });
    if (!r.conDesplazamientos) {
        r.motivo = QStringLiteral("el volcado no registra dónde está cada bloque de datos");
        return r;
    }
    // The data blocks follow the table of contents up to the end of the file: each one whole.
    const QHash<qint64, qint64> bloques = recorrerBloques(l, r.tamanosBloques);
    if (l.roto) {
        r.motivo =
            QStringLiteral("el volcado está cortado o dañado (") + QString::number(tamano) + QStringLiteral(" bytes)");
        return r;
    }
    for (const ConDatos& c : conDatos) {
        if (bloques.value(c.desplazamiento, -1) != c.id) {
            r.motivo = QStringLiteral("falta el bloque de datos de la entrada ") + QString::number(c.id);
            return r;
        }
    }
    r.completa = true;
    return r;
}

int trabajosDeCarga(const EstructuraVolcado& estructura) {
    if (!estructura.reconocida || !estructura.conDesplazamientos || !estructura.completa) {
        return 1;
    }
    const int grandes = int(std::count_if(estructura.tamanosBloques.begin(), estructura.tamanosBloques.end(),
                                          [](qint64 t) { return t >= kBloqueGrande; }));
    if (grandes == 0) {
        return 1;
    }
    const int pequenos = int(estructura.tamanosBloques.size()) - grandes;
    return qBound(1, qMin(QThread::idealThreadCount(), grandes + (pequenos > 0 ? 1 : 0)), kMaxTrabajosCarga);
}

QVector<DefinicionVolcado> leerDefiniciones(const QString& textoPgRestore) {
    static const QRegularExpression entrada(QStringLiteral("^-- TOC entry (\\d+) "));
    static const QRegularExpression nombre(
        QStringLiteral("^-- Name: (.*); Type: ([^;]*); Schema: ([^;]*); Owner: (.*)$"));
    QVector<DefinicionVolcado> defs;
    QStringList lineas;
    static const QRegularExpression propiedad(QStringLiteral("^ALTER [A-Z ]+ .* OWNER TO .+;$"));
    auto cerrar = [&] {
        if (!defs.isEmpty()) {
            const QStringList sentencias = sentenciasDe(lineas);
            if (nombraRoles(defs.last().tipo)) {
                defs.last().sentencias = sentencias;
            }
            for (const QString& s : sentencias) {
                if (propiedad.match(s).hasMatch()) {
                    defs.last().propiedad << s;
                }
            }
        }
        lineas.clear();
    };
    for (const QString& l : textoPgRestore.split(QLatin1Char('\n'))) {
        if (const auto m = entrada.match(l); m.hasMatch()) {
            cerrar();
            DefinicionVolcado d;
            d.id = m.captured(1).toInt();
            defs.push_back(d);
            continue;
        }
        if (defs.isEmpty()) {
            continue;
        }
        if (const auto m = nombre.match(l); m.hasMatch() && defs.last().tipo.isEmpty()) {
            defs.last().nombre = m.captured(1);
            defs.last().tipo = m.captured(2);
            defs.last().esquema = m.captured(3);
            // An extension has no owner of its own: pg_restore names it "-".
            defs.last().propietario = m.captured(4) == QLatin1String("-") ? QString() : m.captured(4);
            continue;
        }
        lineas << l;
    }
    cerrar();
    return defs;
}

namespace {

// What the extraction and the tools' own questions, asked meanwhile, answered.
struct Extraido {
    process::Result extraccion;
    QByteArray salida; // 7za's output
    QString motor, errorMotor, psqlNoRestringible;
    bool motorSinEspacio = false;
};

// The extraction checks every member's CRC (a damaged archive fails here); the installed tools are asked
// about themselves meanwhile. The answers are judged afterwards in the order the checks have always had.
Extraido extraerArchivo(const QString& archivo, const QString& carpeta, const QString& carpetaBin) {
    Extraido x;
    const QString psql = herramienta(carpetaBin, QStringLiteral("psql"));
    events::esperarEnHilo([&] {
        std::thread herramientas([&] {
            x.motor = motorInstalado(carpetaBin, x.errorMotor, x.motorSinEspacio);
            x.psqlNoRestringible = psqlRestringible(psql);
        });
        x.extraccion = correr(archiver::sieteZa(),
                              {QStringLiteral("e"), archivo, QStringLiteral("-o") + carpeta, QStringLiteral("-y")});
        herramientas.join();
    });
    x.salida = x.extraccion.output + x.extraccion.errorOutput;
    return x;
}

// The members the restore needs, checksum.dat's lines and the roles file's statements. false: v refused.
bool comprobarMiembros(ArchivoVerificado& v, const Extraido& x) {
    {
        const QByteArray& texto = x.salida;
        if (!x.extraccion.ok() || !texto.contains("Everything is Ok")) {
            // 7za could not write what it extracted: the archive is not the cause.
            if (diceDiscoLleno(QString::fromUtf8(texto))) {
                v = rechazo(v, FallaArchivo::SinEspacio,
                            mensajeDiscoLleno(Disco::Trabajo, carpetaDeTrabajo(v.carpeta)) + kCrLf +
                                QStringLiteral("7za: ") + lineasDeError(texto));
                return false;
            }
            if (texto.contains("Can not open output file") || texto.contains("Write error")) {
                v = rechazo(v, FallaArchivo::Extraccion, lineasDeError(texto));
                return false;
            }
            v = rechazo(v, FallaArchivo::PruebaFallida,
                        archiver::significadoSalida7za(x.extraccion.started ? x.extraccion.status() : -1));
            return false;
        }
    }
    v.volcado = miembro(v.carpeta, kMiembroVolcado);
    if (v.volcado.isEmpty()) {
        v = rechazo(v, FallaArchivo::FaltaMiembro, kMiembroVolcado);
        return false;
    }
    const QString checksum = miembro(v.carpeta, kMiembroChecksum);
    if (checksum.isEmpty()) {
        v = rechazo(v, FallaArchivo::FaltaMiembro, kMiembroChecksum);
        return false;
    }
    v.roles = miembro(v.carpeta, kMiembroRoles);
    {
        QFile f(checksum);
        const auto c = f.open(QIODevice::ReadOnly) ? leerChecksum(f.readAll()) : std::nullopt;
        if (!c) {
            v = rechazo(v, FallaArchivo::ChecksumInvalido);
            return false;
        }
        v.checksum = *c;
    }
    if (!v.roles.isEmpty()) {
        // The roles file runs through psql: not one meta-command of it may run.
        const archivo::Lectura l = archivo::leerRegular(v.roles, 256 * archivo::kMiB);
        if (!l.ok()) {
            v = rechazo(v, FallaArchivo::RolesNoValidos, l.motivo);
            return false;
        }
        // Read as statements (archivo_roles.h); what is not pg_dumpall's is refused there, statement by statement.
        if (const QString ilegible = archivoDeRolesIlegible(decodificarRoles(l.datos).texto); !ilegible.isEmpty()) {
            v = rechazo(v, FallaArchivo::RolesNoValidos, ilegible);
            return false;
        }
        if (!x.psqlNoRestringible.isEmpty()) {
            v = rechazo(v, FallaArchivo::PsqlSinRestriccion, x.psqlNoRestringible);
            return false;
        }
    }
    return true;
}

// The backup's engine is not newer than the installed one. false: v refused.
bool comprobarMotor(ArchivoVerificado& v, const Extraido& x) {
    v.motorInstalado = x.motor;
    v.mayorInstalado = versionMayor(v.motorInstalado);
    if (v.mayorInstalado < 0) {
        v = rechazo(v, x.motorSinEspacio ? FallaArchivo::SinEspacio : FallaArchivo::MotorDesconocido, x.errorMotor);
        return false;
    }
    v.mayorRespaldo = versionMayor(v.checksum.motor);
    if (v.mayorRespaldo > v.mayorInstalado) {
        v = rechazo(v, FallaArchivo::MotorPosterior);
        return false;
    }
    return true;
}

// At once: pg_restore lists the dump (its header and table of contents) and prints its entries without
// data (their owners, and the roles their privileges name); the dump's own structure says whether every
// data block is whole where its entry says it is, so that a dump cut short is refused without reading it
// all. A dump that does not record its blocks' places is read to its end by pg_restore instead (and loaded
// by one job). false: v refused.
bool comprobarVolcado(ArchivoVerificado& v, const QString& pgRestore, const QString& notas) {
    const QString definiciones = notas + QStringLiteral("definiciones.sql");
    process::Result listado, definido;
    EstructuraVolcado estructura;
    events::esperarEnHilo([&] {
        std::thread examen([&] { estructura = examinarVolcado(v.volcado); });
        std::thread ddl([&] {
            definido = correr(pgRestore,
                              {QStringLiteral("-v"), QStringLiteral("--section=pre-data"),
                               QStringLiteral("--section=post-data"), QStringLiteral("-f"), definiciones, v.volcado});
        });
        listado = correr(pgRestore, {QStringLiteral("-l"), v.volcado});
        examen.join();
        ddl.join();
    });
    if (!listado.ok()) {
        const QByteArray& e = listado.errorOutput;
        v = rechazo(v, e.contains("unsupported version") ? FallaArchivo::MotorPosterior : FallaArchivo::VolcadoIlegible,
                    lineasError(e));
        return false;
    }
    v.listaVolcado = listado.output;
    if (mayorDelVolcado(v.listaVolcado) > v.mayorInstalado) {
        v = rechazo(v, FallaArchivo::MotorPosterior);
        return false;
    }
    if (estructura.reconocida && estructura.conDesplazamientos) {
        if (!estructura.completa) {
            v = rechazo(v, FallaArchivo::VolcadoIncompleto, estructura.motivo);
            return false;
        }
        v.trabajos = trabajosDeCarga(estructura);
    } else {
        const process::Result r = events::esperar([&] {
            return correr(pgRestore, {QStringLiteral("-f"), QStringLiteral("/dev/null"), v.volcado});
        });
        if (!r.ok()) {
            v = rechazo(v, FallaArchivo::VolcadoIncompleto, lineasError(r.errorOutput));
            return false;
        }
    }
    if (!definido.ok()) {
        // pg_restore could not write its output file into the work folder: the dump is not the cause.
        const QString errores = QString::fromUtf8(definido.errorOutput);
        if (errores.contains(QLatin1String("output file"))) {
            v = rechazo(
                v, diceDiscoLleno(errores) ? FallaArchivo::SinEspacio : FallaArchivo::CarpetaTrabajo,
                (diceDiscoLleno(errores) ? mensajeDiscoLleno(Disco::Trabajo, carpetaDeTrabajo(v.carpeta)) : notas) +
                    kCrLf + lineasDeError(definido.errorOutput));
            return false;
        }
        v = rechazo(v, FallaArchivo::VolcadoIlegible, lineasError(definido.errorOutput));
        return false;
    }
    v.definiciones = leerDefiniciones(QString::fromUtf8(contenido(definiciones)));
    for (const DefinicionVolcado& d : v.definiciones) {
        if (!d.propietario.isEmpty()) {
            v.rolesNombrados.insert(d.propietario);
        }
        for (const QString& s : d.sentencias) {
            for (const QString& rol : rolesDeSentencia(s)) {
                v.rolesNombrados.insert(rol);
            }
        }
    }
    return true;
}

// The database's own properties in the dump (restauracion_propiedades.h): its entries of the database,
// which pg_restore lists and prints only under --create, printed alone and read. pg_restore's outputs stay in
// memory; only the chosen entries' list goes to the work folder, and a full disk there refuses the archive as
// the full disk it is. Another failure only leaves the properties unread (named at their step).
void leerPropiedades(ArchivoVerificado& v, const QString& pgRestore, const QString& notas) {
    PropiedadesBase& p = v.propiedades;
    process::Result r = events::esperar([&] {
        return correr(pgRestore, {QStringLiteral("-C"), QStringLiteral("-l"), v.volcado});
    });
    static const QRegularExpression deLaBase(
        QStringLiteral("^\\d+; \\d+ \\d+ (?:DATABASE|DATABASE PROPERTIES|COMMENT - DATABASE|ACL - DATABASE) "));
    QByteArray seleccion;
    for (const QByteArray& l : r.output.split('\n')) {
        if (deLaBase.match(QString::fromUtf8(l)).hasMatch()) {
            seleccion += l + '\n';
        }
    }
    if (r.ok() && seleccion.isEmpty()) {
        return; // a dump that does not record its database
    }
    if (r.ok()) {
        const QString elegidas = notas + QStringLiteral("lista.propiedades.txt");
        QFile f(elegidas);
        if (!f.open(QIODevice::WriteOnly) || f.write(seleccion) != seleccion.size() || !f.flush()) {
            if (sinEspacio(v.carpeta)) {
                v = rechazo(v, FallaArchivo::SinEspacio,
                            mensajeDiscoLleno(Disco::Trabajo, carpetaDeTrabajo(v.carpeta)));
                return;
            }
            p.error = elegidas + QStringLiteral(": ") + f.errorString();
            return;
        }
        f.close();
        r = events::esperar([&] {
            return correr(pgRestore, {QStringLiteral("-C"), QStringLiteral("-L"), elegidas, QStringLiteral("-f"),
                                      QStringLiteral("-"), v.volcado});
        });
    }
    if (!r.ok()) {
        p.error = lineasError(r.errorOutput, 5);
        if (p.error.isEmpty()) {
            p.error = QStringLiteral("pg_restore terminó con estado ") + QString::number(r.status());
        }
        return;
    }
    p = leerPropiedadesBase(r.output);
}

} // namespace

ArchivoVerificado verificarArchivo(const QString& archivo, const QString& carpeta, const QString& carpetaBin,
                                   const std::function<void()>& avanceMotor) {
    ArchivoVerificado v;
    v.carpeta = carpeta;
    // A path typed wrong is said as such, not as a damaged archive (7za cannot tell the two apart).
    if (struct stat st{};
        ::stat(QFile::encodeName(archivo).constData(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR)) {
        return rechazo(v, FallaArchivo::NoExiste, archivo);
    }
    // A folder that cannot be made on a full disk is told as the full disk it is.
    const auto sinCarpeta = [&](const QString& ruta) {
        return sinEspacio(carpeta)
                   ? rechazo(v, FallaArchivo::SinEspacio, mensajeDiscoLleno(Disco::Trabajo, carpetaDeTrabajo(carpeta)))
                   : rechazo(v, FallaArchivo::CarpetaTrabajo, ruta);
    };
    // What an earlier run left here (one killed before its clean-up) goes first.
    QDir dir(carpeta);
    if ((dir.exists() && !dir.removeRecursively()) || !QDir().mkpath(carpeta)) {
        return sinCarpeta(carpeta);
    }
    QFile::setPermissions(carpeta, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QString notas = paths::withSlash(carpeta) + QStringLiteral(".verificacion/");
    if (!QDir().mkpath(notas)) {
        return sinCarpeta(notas);
    }
    const Extraido x = extraerArchivo(archivo, carpeta, carpetaBin);
    if (!comprobarMiembros(v, x)) {
        return v;
    }
    if (avanceMotor) {
        avanceMotor();
    }
    const QString pgRestore = herramienta(carpetaBin, QStringLiteral("pg_restore"));
    if (comprobarMotor(v, x) && comprobarVolcado(v, pgRestore, notas)) {
        leerPropiedades(v, pgRestore, notas);
    }
    return v;
}

QString mensajeArchivoRechazado(const ArchivoVerificado& v) {
    QString t;
    switch (v.falla) {
    case FallaArchivo::Ninguna:
        return QString();
    case FallaArchivo::NoExiste:
        t = QStringLiteral("No existe el archivo del respaldo ") + v.detalle + QLatin1Char('.');
        break;
    case FallaArchivo::CarpetaTrabajo:
        t = QStringLiteral("No se pudo preparar la carpeta de trabajo ") + v.detalle;
        break;
    case FallaArchivo::PruebaFallida:
        t = QStringLiteral("El archivo del respaldo está dañado, no pasó la prueba de integridad:") + kCrLf + v.detalle;
        break;
    case FallaArchivo::Extraccion:
        t = QStringLiteral("No se logró descompactar el archivo del respaldo:") + kCrLf + v.detalle;
        break;
    case FallaArchivo::FaltaMiembro:
        t = QStringLiteral("El archivo del respaldo no contiene el archivo ") + v.detalle +
            QStringLiteral(", no es un respaldo de VELIRO7.");
        break;
    case FallaArchivo::ChecksumInvalido:
        t = QStringLiteral("El archivo ") + kMiembroChecksum +
            QStringLiteral(" del respaldo no es válido, no es un respaldo de VELIRO7.");
        break;
    case FallaArchivo::RolesNoValidos:
        t = QStringLiteral("El archivo ") + kMiembroRoles +
            QStringLiteral(" del respaldo no se puede usar, no se ejecutó nada de él:") + kCrLf + v.detalle;
        break;
    case FallaArchivo::PsqlSinRestriccion:
        t = v.detalle;
        break;
    case FallaArchivo::MotorDesconocido:
        t = QStringLiteral("No se logró conocer la versión instalada del motor de datos PostgreSQL:") + kCrLf +
            v.detalle;
        break;
    case FallaArchivo::MotorPosterior:
        t = QStringLiteral("No se puede montar el respaldo debido a que la versión instalada de") + kCrLf +
            QStringLiteral("postgres es anterior a la que contiene el respaldo");
        break;
    case FallaArchivo::VolcadoIlegible:
    case FallaArchivo::VolcadoIncompleto:
        t = QStringLiteral("El archivo ") + kMiembroVolcado +
            QStringLiteral(" del respaldo está dañado o incompleto, no se puede montar:") + kCrLf + v.detalle;
        break;
    case FallaArchivo::SinEspacio:
        t = v.detalle;
        break;
    }
    return t + kCrLf + kCrLf + kNoModificada;
}

} // namespace v7
