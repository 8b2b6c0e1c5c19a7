// Times the restore routine against the bare tools it stands on (7za e, then pg_restore --jobs=N into an
// emptied database, N the job count that loads this dump fastest here) on a throwaway cluster holding a
// generated database of the requested size.
//
//     restauracion_bench [size in MB, default 200] [pairs, default 3] [job counts to try, default 1,2,4,cores]
//
// First the bare load is timed with each job count, in two rounds of opposite order (no job count gains by its
// place in the sequence), and the job count with the fastest load is kept as N. Then pairs of runs
// alternate which side goes first; the median of the pairs' ratios is the figure (the machine is shared, so
// only a ratio of runs made side by side means anything). Each of the routine's steps (its status texts) is
// timed, and its median printed, so that a regression shows where it is.
#include "bench/banco.h"
#include "core/session.h"
#include "core/sql.h"
#include "maintenance/restauracion.h"

#include <QDate>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThread>

#include <map>
#include <vector>

using namespace banco;

namespace {

struct Desnudo {
    double extraer = 0, cargar = 0;
    double total() const { return extraer + cargar; }
};

// The jobs of the restore's last load, from its log.
int trabajosDelLog() {
    QFile f(v7::rutaLogRestauracion(QDate::currentDate()));
    if (!f.open(QIODevice::ReadOnly)) {
        return 0;
    }
    static const QRegularExpression re(QStringLiteral("--- carga: pg_restore con (\\d+) trabajo"));
    int trabajos = 0;
    for (auto it = re.globalMatch(QString::fromUtf8(f.readAll())); it.hasNext();) {
        trabajos = it.next().captured(1).toInt();
    }
    return trabajos;
}

void vaciarBase() {
    psql(QStringLiteral("DROP DATABASE IF EXISTS veliro7 WITH (FORCE); CREATE DATABASE veliro7;"),
         QStringLiteral("postgres"));
}

double extraer(const QString& archivo, const QString& carpeta) {
    QDir(carpeta).removeRecursively();
    QDir().mkpath(carpeta);
    return correr(QStandardPaths::findExecutable(QStringLiteral("7za")),
                  {QStringLiteral("e"), archivo, QStringLiteral("-o") + carpeta, QStringLiteral("-y")});
}

double cargar(const QString& volcado, int trabajos) {
    auto& c = PgCluster::instance();
    return correr(c.binFolder() + QStringLiteral("/pg_restore"),
                  {QStringLiteral("-h"), c.host(), QStringLiteral("-p"), QString::number(c.port()),
                   QStringLiteral("-U"), c.superuser(), QStringLiteral("-d"), QStringLiteral("veliro7"),
                   QStringLiteral("--jobs=") + QString::number(trabajos), volcado});
}

// 7za e and pg_restore --jobs=N into a database made empty beforehand (not timed).
Desnudo herramientas(const QString& archivo, const QString& trabajo, int trabajos) {
    vaciarBase();
    const QString carpeta = trabajo + QStringLiteral("desnudo");
    Desnudo d;
    d.extraer = extraer(archivo, carpeta);
    d.cargar = cargar(carpeta + QStringLiteral("/base.backup"), trabajos);
    QDir(carpeta).removeRecursively();
    return d;
}

// The routine's steps, each named by the status text it shows, in order, with their seconds.
struct Pasos {
    std::vector<std::pair<QString, double>> lista;
    int trabajos = 0; // as its log says
};

// A step's name: its status text cut short.
QString nombrePaso(int valor, const QString& estado) {
    QString n = estado.section(QLatin1Char(','), 0, 0);
    if (n.size() > 48) {
        n = n.left(47) + QStringLiteral("…");
    }
    return QString::number(valor) + QStringLiteral(" ") + n;
}

double rutina(const QString& archivo, Pasos& pasos) {
    QString error;
    if (!v7::ConexionServer(v7::sesion().CadenaConexion, error)) {
        morir(QStringLiteral("cannot connect: ") + error);
    }
    int avisos = 0;
    v7::InterfazRestauracion ui;
    ui.aviso = [&](const v7::Fallo& f) {
        ++avisos;
        std::fprintf(stderr, "restore message: %s\n", qPrintable(f.texto));
    };
    ui.terminarSesiones = [](const QString& pregunta) -> bool {
        morir(QStringLiteral("the restore asked about other sessions: ") + pregunta);
    };
    QElapsedTimer t;
    // Every status text starts a step; the zone's question ends the load's (it comes right after the load
    // and the text-search dictionary).
    int valorActual = 0;
    QString actual;
    double inicio = 0;
    bool zona = false;
    auto empezar = [&](const QString& nombre) {
        const double ahora = segundos(t);
        if (!actual.isEmpty()) {
            pasos.lista.emplace_back(actual, ahora - inicio);
        }
        actual = nombre;
        inicio = ahora;
    };
    ui.avance = [&](int valor, const QString& estado) {
        if (valor >= 0) {
            valorActual = valor;
        }
        if (!estado.isEmpty()) {
            empezar(nombrePaso(valorActual, estado));
        }
    };
    ui.elegirZona = [&] {
        if (!zona) {
            zona = true;
            empezar(QStringLiteral("  the dictionary, the zone and what follows"));
        }
        return QStringLiteral("America/Mexico_City");
    };
    t.start();
    const v7::ResultadoRestauracion r = v7::restaurarRespaldo(archivo, ui);
    const double s = segundos(t);
    empezar(QString());
    if (!r.ok || avisos > 0 || !zona) {
        morir(QStringLiteral("the restore routine failed: ") + r.mensaje.texto);
    }
    pasos.trabajos = trabajosDelLog();
    return s;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0); // each line as it comes: a run takes minutes
    Corrida corrida(app, QStringLiteral("bench/restore [size in MB] [pairs] [job counts to try]"));
    const QString& trabajo = corrida.trabajo;
    QDir().mkpath(trabajo + QStringLiteral("tmp"));
    qputenv("V7_REGISTRY", QFile::encodeName(trabajo + QStringLiteral("registry.ini")));
    std::vector<int> candidatos;
    if (app.arguments().size() > 3) {
        for (const QString& n : app.arguments()[3].split(QLatin1Char(','), Qt::SkipEmptyParts)) {
            candidatos.push_back(qMax(1, n.toInt()));
        }
    } else {
        candidatos = {1, 2, 4};
        if (QThread::idealThreadCount() > 4) {
            candidatos.push_back(QThread::idealThreadCount());
        }
    }

    auto& c = PgCluster::instance(); // the cluster's own files outside the private work folder
    qputenv("TMPDIR", QFile::encodeName(trabajo + QStringLiteral("tmp")));
    // The library's roles and tags, so the restore has groups, a staff login and full text to handle.
    generar(corrida.bytes,
            QStringLiteral("CREATE ROLE v7_super SUPERUSER; CREATE ROLE v7_admin; CREATE ROLE v7_usuario1; "
                           "CREATE ROLE v7_usuario2;"
                           "CREATE ROLE analista1 LOGIN PASSWORD 'a1' IN ROLE v7_admin;"
                           "INSERT INTO analisis.etiquetasmarc (idficha, numetiqueta, contenido) SELECT g % 5000, 245, "
                           "'Titulo ' || g FROM generate_series(1, 50000) g;"
                           "CREATE INDEX ON bench.prestamos (autor);"));
    // The archive, written by the kit's own writer.
    const QString archivo = trabajo + QStringLiteral("respaldo.zip");
    respaldarComoSuperusuario(archivo);
    std::printf("archive: %.1f MB\n", double(QFileInfo(archivo).size()) / 1048576.0);

    // N: the job count whose bare load is fastest (two loads each, in rounds of opposite order, the dump
    // extracted once).
    int n = 1;
    {
        const QString carpeta = trabajo + QStringLiteral("desnudo");
        (void)extraer(archivo, carpeta);
        std::map<int, double> mejorDe;
        std::vector<int> orden = candidatos;
        for (int ronda = 0; ronda < 2; ++ronda) {
            for (int j : orden) {
                vaciarBase();
                const double s = cargar(carpeta + QStringLiteral("/base.backup"), j);
                std::printf("bare pg_restore --jobs=%d: %.2f s\n", j, s);
                mejorDe[j] = mejorDe.count(j) > 0 ? std::min(mejorDe[j], s) : s;
            }
            std::reverse(orden.begin(), orden.end());
        }
        double mejor = std::numeric_limits<double>::max();
        for (const auto& [j, s] : mejorDe) {
            if (s < mejor) {
                mejor = s;
                n = j;
            }
        }
        QDir(carpeta).removeRecursively();
        std::printf("N = %d (the fastest bare load here, %.2f s)\n", n, mejor);
    }

    std::map<QString, std::vector<double>> porPaso;
    std::vector<QString> orden;
    std::vector<double> extracciones, cargas;
    int trabajosRutina = 0;
    const double razon = medianaDePares(
        corrida.vueltas,
        [&] {
            const Desnudo d = herramientas(archivo, trabajo, n);
            extracciones.push_back(d.extraer);
            cargas.push_back(d.cargar);
            return d.total();
        },
        [&] {
            Pasos p;
            const double s = rutina(archivo, p);
            trabajosRutina = p.trabajos;
            QStringList linea;
            for (const auto& [nombre, seg] : p.lista) {
                if (porPaso.find(nombre) == porPaso.end()) {
                    orden.push_back(nombre);
                }
                porPaso[nombre].push_back(seg);
                linea << QString::number(seg, 'f', 2);
            }
            std::printf("  routine's steps (s): %s\n", qPrintable(linea.join(QLatin1Char(' '))));
            return s;
        },
        "restore routine");
    std::printf("bare tools (medians): 7za e %.2f s, pg_restore --jobs=%d %.2f s\n", mediana(extracciones), n,
                mediana(cargas));
    std::printf("routine loaded with --jobs=%d\n", trabajosRutina);
    std::printf("routine's steps (medians):\n");
    for (const QString& nombre : orden) {
        std::printf("  %7.2f s  %s\n", mediana(porPaso[nombre]), qPrintable(nombre));
    }
    std::printf("RATIO %.3f\n", razon);
    v7::conexionPrincipal().close();
    c.shutdown();
    return 0;
}
