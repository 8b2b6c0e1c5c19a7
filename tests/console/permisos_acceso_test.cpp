// Client-address rules: the rules file read and rewritten as bytes (golden files come back unchanged,
// one edited row is one changed line), the loopback copy, the check that a save never locks this
// session out, every written file accepted by the test server with logins still working after the
// reload (also without pg_ctl), and the window's allow, deny, remove and save with their failures.
#include "console/FrmInicio.h"
#include "console/FrmPermisosAcceso.h"
#include "console/reglas_acceso.h"
#include "console/reglas_sesion.h"
#include "core/login.h"
#include "core/session.h"
#include "core/sql.h"
#include "tests/support/cajas_reales.h"
#include "tests/support/esperas.h"
#include "tests/support/pg_cluster.h"
#include "tests/support/scripted_dialogs.h"
#include "tests/support/temp_dir.h"
#include "tests/support/v7_fixture.h"
#include "tests/support/ventanas.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <functional>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace v7;
using namespace v7::test;

namespace {

// Folder of the golden files. A case name plus ".conf" or ".esperado" is joined straight onto it,
// so it must end in a slash. V7_SOURCE_DIR must expand to a string literal, since it is
// concatenated with one.
const QString kFijos = QStringLiteral(V7_SOURCE_DIR "/tests/console/reglas/");

// A file that cannot be opened reads as an empty array, the same as an empty file. Callers that
// need content check for that, as the golden-file test does before parsing.
QByteArray leer(const QString& ruta) {
    QFile f(ruta);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Reads a golden file by its full name, extension included.
QByteArray fijo(const char* nombre) {
    return leer(kFijos + QString::fromUtf8(nombre));
}

// Truncate so that shorter content leaves no tail of the old bytes. The ASSERT returns only from
// this helper, so the caller goes on after a failed open, but the failure is recorded with the
// path.
void escribir(const QString& ruta, const QByteArray& datos) {
    QFile f(ruta);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << ruta.toStdString();
    f.write(datos);
}

// Builds a row in the field order direccion, mascara, acceso, comentario, metodo. The method
// defaults to empty, which is how a row added in the window looks before it is written.
ReglaIp fila(const char* direccion, const char* mascara, const char* acceso, const char* comentario,
             const char* metodo = "") {
    return ReglaIp{QString::fromUtf8(direccion), QString::fromUtf8(mascara), QString::fromUtf8(acceso),
                   QString::fromUtf8(comentario), QString::fromUtf8(metodo)};
}

// Renders rows one per line, with their five fields joined by '|', so a failed comparison prints
// what was actually read.
std::string mostrar(const QVector<ReglaIp>& filas) {
    QStringList l;
    for (const ReglaIp& r : filas) {
        l << QStringList{r.direccion, r.mascara, r.acceso, r.comentario, r.metodo}.join(QLatin1Char('|'));
    }
    return l.join(QLatin1Char('\n')).toStdString();
}

// The file's lines with their own line ends (the last one may have none).
QList<QByteArray> lineasConFin(const QByteArray& datos) {
    QList<QByteArray> l;
    // Walks the data by line end. "a\nb" yields "a\n" then "b", and empty data yields no lines at
    // all, so an empty file and a missing one compare alike.
    for (qsizetype inicio = 0; inicio < datos.size();) {
        const qsizetype fin = datos.indexOf('\n', inicio);
        // With no further '\n', the rest of the data is the last line. Otherwise the line runs
        // through its '\n', so a CRLF line keeps its '\r' and the line-end style takes part in
        // every comparison.
        const qsizetype hasta = fin < 0 ? datos.size() : fin + 1;
        l << datos.mid(inicio, hasta - inicio);
        inicio = hasta;
    }
    return l;
}

// How two files differ line by line: the indexes of the lines of b that are not in a at the same place,
// once one added line (when b has one more) is taken out.
struct Diferencia {
    // Indexes into b after any added line has been taken out, so they line up with the lines of a.
    QList<int> cambiadas;
    // Index in b of the added line, or -1 when b does not have exactly one more line than a.
    int agregada = -1;
};
// Only exactly one extra line is treated as an insertion. Example: a = "x\ny\n" and b =
// "x\nn\ny\n" give two lines against three. The first mismatch is at index 1, so agregada is 1,
// that line is dropped from b, the rest compares equal and cambiadas stays empty. Any other size
// difference leaves agregada at -1, and the extra lines show up as changed.
Diferencia diferencia(const QByteArray& a, const QByteArray& b) {
    QList<QByteArray> la = lineasConFin(a);
    QList<QByteArray> lb = lineasConFin(b);
    Diferencia d;
    if (lb.size() == la.size() + 1) {
        // The first place where they part is the added line.
        int i = 0;
        // If b only has one more line at its end, i reaches la.size() and the added line is the
        // last one.
        while (i < la.size() && la[i] == lb[i]) {
            ++i;
        }
        d.agregada = i;
        lb.removeAt(i);
    }
    // Runs over the longer list. value() gives an empty array past the end, so a line present on
    // only one side counts as changed.
    for (int i = 0; i < qMax(la.size(), lb.size()); ++i) {
        if (la.value(i) != lb.value(i)) {
            d.cambiadas << i;
        }
    }
    return d;
}

// The golden cases: the file, the rows the window shows, then one row removed and one added as the
// window does it (a new row has no method of its own).
struct CasoReglas {
    // Base name of the golden files: nombre + ".conf" is read, and nombre + ".esperado" holds the
    // expected text after the edit.
    const char* nombre;
    // The rows leerReglas must find in the .conf file, in file order.
    QVector<ReglaIp> filas;
    // Every row with this address is removed before the write. The empty string of
    // "sin-salto-final" matches none of that case's rows, so nothing is removed there.
    QString quitar;
    // Appended after the removal. Its empty method is left for escribirReglas to fill in when it
    // writes the line.
    ReglaIp agregar;
    int advertencias = 0;       // lines the server loads with a warning
    bool entraPorSocket = true; // the superuser logs in through the socket with its password
};

const std::vector<CasoReglas>& casos() {
    // Built once, on the first call, as a function-local static. debian-15 is the only case whose
    // superuser does not log in through the socket with a password, and hostssl is the only one
    // whose file loads with a warning.
    static const std::vector<CasoReglas> c = {
        {"stock-trust",
         {fila("127.0.0.1", "32", "SI", "", "trust")},
         QStringLiteral("127.0.0.1"),
         fila("127.0.0.1", "32", "SI", "equipo local")},
        {"stock-scram",
         {fila("127.0.0.1", "32", "SI", "", "scram-sha-256")},
         QStringLiteral("127.0.0.1"),
         fila("127.0.0.1", "255.255.255.255", "SI", "")},
        {"debian-15",
         {fila("127.0.0.1", "32", "SI", "", "scram-sha-256")},
         QStringLiteral("10.0.0.0"),
         fila("10.30.0.0", "16", "SI", "aulas"),
         0,
         false}, // "peer" through the socket
        {"ejemplos",
         {fila("127.0.0.1", "32", "SI", "", "md5"), fila("192.168.0.0", "255.255.255.0", "SI", "aula", "trust"),
          fila("192.168.1.0", "24", "SI", "Oficina", "md5")},
         QStringLiteral("192.168.1.0"),
         fila("10.0.0.0", "8", "NO", "Red 10")},
        {"latin1",
         {fila("127.0.0.1", "32", "SI", "equipo local", "scram-sha-256"),
          fila("192.168.10.0", "24", "SI", "Dirección de la sala de lectura \x01 (público)", "md5"),
          fila("192.168.11.0", "24", "SI", "Depósito", "md5")},
         QStringLiteral("192.168.11.0"),
         fila("192.168.12.0", "24", "SI", "Hemeroteca de cómputo")},
        {"sin-salto-final",
         {fila("127.0.0.1", "32", "SI", "", "scram-sha-256"), fila("10.20.0.0", "16", "SI", "oficinas", "md5")},
         QString(),
         fila("10.21.0.0", "16", "NO", "")},
        {"tabuladores",
         {fila("127.0.0.1", "32", "SI", "", "scram-sha-256"), fila("10.1.0.0", "255.255.0.0", "SI", "sucursal", "md5")},
         QStringLiteral("10.1.0.0"),
         fila("10.2.0.0", "16", "SI", "sucursal 2")},
        {"hostssl",
         {fila("127.0.0.1", "32", "SI", "", "scram-sha-256"),
          fila("192.168.5.0", "24", "SI", "laboratorio", "password")},
         QStringLiteral("192.168.5.0"),
         fila("192.168.6.0", "24", "SI", ""),
         1},
        {"una-base",
         {fila("127.0.0.1", "32", "SI", "", "scram-sha-256"), fila("10.7.0.0", "16", "NO", "sin acceso", "reject")},
         QStringLiteral("10.7.0.0"),
         fila("10.8.0.0", "255.255.0.0", "SI", "")},
        {"opciones",
         {fila("127.0.0.1", "32", "SI", "", "scram-sha-256"),
          fila("10.10.0.0", "16", "SI", "con comentario", "scram-sha-256"),
          fila("10.11.0.0", "16", "SI", "", "scram-sha-256")},
         QStringLiteral("10.11.0.0"),
         fila("10.12.0.0", "16", "SI", "")},
    };
    return c;
}

QByteArray escritoTrasEditar(const CasoReglas& caso, ArchivoReglas* leido = nullptr) {
    // The path is built from kFijos here rather than through fijo, because the case name lacks the
    // extension.
    const ArchivoReglas a = leerReglas(leer(kFijos + QString::fromUtf8(caso.nombre) + QStringLiteral(".conf")));
    // The parsed file is handed out only when asked for, so the golden comparison can check the
    // rows while the server test needs just the bytes.
    if (leido != nullptr) {
        *leido = a;
    }
    QVector<ReglaIp> filas = a.reglas;
    // Removes by address alone, so every row at that address goes, whatever its mask or access.
    filas.removeIf([&](const ReglaIp& r) { return r.direccion == caso.quitar; });
    filas.append(caso.agregar);
    // The write starts from the parsed file, so it can keep the file's other lines. The rows
    // follow the list's order, with the added one last.
    return escribirReglas(a, filas, true);
}

// ---------------------------------------------------------------- the test server

// The test server's own rules file, put back and reloaded when the test ends: the other tests of
// this program log in through it.
class ReglasDelServidor {
public:
    ReglasDelServidor()
        : m_ruta(PgCluster::instance().dataFolder() + QStringLiteral("/pg_hba.conf")), m_original(leer(m_ruta)) {}
    ~ReglasDelServidor() {
        // The file is put back first, then the .bak copy a save leaves beside it is dropped, then
        // the server reloads. After that it runs on its original rules again for the tests that
        // follow.
        reponer(m_original);
        QFile::remove(m_ruta + QStringLiteral(".bak"));
        recargar();
    }
    const QString& ruta() const { return m_ruta; }
    const QByteArray& original() const { return m_original; }
    void poner(const QByteArray& contenido) const { escribir(m_ruta, contenido); }
    static void recargar() {
        auto& c = PgCluster::instance();
        // Reloads with pg_ctl as the data folder's owner. EXPECT is used rather than ASSERT, so a
        // failed reload in the destructor is recorded without cutting the cleanup short.
        EXPECT_EQ(
            c.runAsOwner(QStringLiteral("pg_ctl"), {QStringLiteral("reload"), QStringLiteral("-D"), c.dataFolder()}),
            0);
    }
    // A regular file of the server's owner again, whatever a test left at the name (a link included).
    void reponer(const QByteArray& contenido) const {
        // Removing first means a symbolic link at the name is taken away rather than written
        // through, and a file of another owner is replaced by a new one.
        QFile::remove(m_ruta);
        escribir(m_ruta, contenido);
        // The owner is looked up by name, and the chown is skipped when the name is unknown. Its
        // result is ignored, since it fails when the tests do not run as root.
        if (const passwd* pw = ::getpwnam(PgCluster::instance().osOwner().toLocal8Bit().constData())) {
            (void)::chown(QFile::encodeName(m_ruta).constData(), pw->pw_uid, pw->pw_gid);
        }
        // Owner read and write only (0600), the mode the window test checks after a save.
        QFile::setPermissions(m_ruta, QFile::ReadOwner | QFile::WriteOwner);
    }

private:
    QString m_ruta;
    QByteArray m_original;
};

int vecesEnBitacora(const char* texto) {
    // Counts a phrase in a long tail of the server's log. The tests only compare counts taken
    // before and after an action, so older occurrences in the tail cancel out.
    return int(PgCluster::instance().logTail(1000000).count(QString::fromUtf8(texto)));
}

const QString kPorIPv4 = QStringLiteral("127.0.0.1");
const QString kPorIPv6 = QStringLiteral("::1");
// Empty: entrar takes an empty host to mean the cluster's socket folder.
const QString kPorSocket; // the socket folder

// A login as the superuser with its password: over TCP to 127.0.0.1 or ::1, or through the socket folder.
bool entrar(const QString& host) {
    auto& c = PgCluster::instance();
    QProcess psql;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The password goes through the environment so psql never prompts. The connect timeout keeps a
    // hanging login to ten seconds per attempt.
    env.insert(QStringLiteral("PGPASSWORD"), c.password());
    env.insert(QStringLiteral("PGCONNECT_TIMEOUT"), QStringLiteral("10"));
    psql.setProcessEnvironment(env);
    // -X skips any psqlrc, and -A with -t prints the bare value, so a good login prints exactly
    // "1" on standard output.
    psql.start(c.binFolder() + QStringLiteral("/psql"),
               {QStringLiteral("-X"), QStringLiteral("-A"), QStringLiteral("-t"), QStringLiteral("-h"),
                host.isEmpty() ? c.socketFolder() : host, QStringLiteral("-p"), QString::number(c.port()),
                QStringLiteral("-U"), c.superuser(), QStringLiteral("-d"), QStringLiteral("postgres"),
                QStringLiteral("-c"), QStringLiteral("SELECT 1")});
    psql.waitForFinished(30000);
    // A login counts only if psql exited normally with code 0 and printed "1". A rule that rejects
    // the connection makes psql exit with a non-zero code.
    return psql.exitStatus() == QProcess::NormalExit && psql.exitCode() == 0 &&
           psql.readAllStandardOutput().trimmed() == "1";
}

// After a reload: the server took it (it says so in its log, and did not keep its old rules) and
// both kinds of login work under the new rules.
void esperarRecargaYEntrar(int recargasAntes, int rechazosAntes, bool porSocket = true) {
    // The reload is asynchronous, so the test waits until the log shows more SIGHUPs than before
    // the reload was asked for.
    EXPECT_TRUE(esperarHasta([&] { return vecesEnBitacora("received SIGHUP") > recargasAntes; }));
    EXPECT_TRUE(entrar(kPorIPv4)) << "TCP";
    // When porSocket is false the socket login is not tried at all, as for a file whose socket
    // rule does not take the password.
    EXPECT_TRUE(!porSocket || entrar(kPorSocket)) << "socket";
    // The server logs "was not reloaded" when it rejects a new rules file and keeps the old one.
    // An unchanged count means the new file took effect.
    EXPECT_EQ(vecesEnBitacora("was not reloaded"), rechazosAntes) << PgCluster::instance().logTail().toStdString();
}

// The test server listens on ::1 as well from the first call on (a restart), for sessions over IPv6.
void escucharTambienEnIPv6() {
    // Static, so the restart happens at most once per test program. The flag is set only after the
    // restart succeeded, so a failed attempt is made again by the next test that needs it.
    static bool hecho = false;
    if (hecho) {
        return;
    }
    auto& c = PgCluster::instance();
    // listen_addresses changes only with a restart, hence the stop and start below. ALTER SYSTEM
    // keeps the setting across them.
    ASSERT_TRUE(c.psql(QStringLiteral("ALTER SYSTEM SET listen_addresses = '127.0.0.1,::1'"), nullptr,
                       QStringLiteral("postgres")));
    ASSERT_TRUE(c.stop());
    // On failure the log tail is printed to show why the server did not come back.
    ASSERT_TRUE(c.start()) << c.logTail().toStdString();
    hecho = true;
}

// The session's shared connection opened again over ::1, as a login to "localhost" may take it.
void sesionPorIPv6() {
    auto& s = sesion();
    // Both the stored server address and the connection string are switched, so later checks of
    // this session see ::1 as its address.
    s.ServidorIP = kPorIPv6;
    s.CadenaConexion = cadenaConexionPrincipal(kPorIPv6, s.PuertoBD, s.UsuarioBD, s.ClaveBD);
    QString error;
    // Reopens the shared connection with the new string; the query after it confirms the server
    // answers on it.
    ASSERT_TRUE(ConexionServer(s.CadenaConexion, error)) << error.toStdString();
    ASSERT_EQ(PgCluster::instance().scalar(QStringLiteral("SELECT 1")), QStringLiteral("1"));
}

// ---------------------------------------------------------------- the file, line by line

const char* const kDorados[] = {"debian-15.conf", "stock-scram.conf",     "stock-trust.conf", "ejemplos.conf",
                                "latin1.conf",    "sin-salto-final.conf", "tabuladores.conf", "hostssl.conf",
                                "una-base.conf",  "opciones.conf"};

TEST(ReglasAcceso, GoldenFilesComeBackByteForByte) {
    // Parsing a file and writing it back with its rows unchanged must give the original bytes,
    // whatever its line ends, encoding or final newline.
    for (const char* nombre : kDorados) {
        SCOPED_TRACE(nombre);
        const QByteArray original = fijo(nombre);
        // An empty read means the golden file is missing, which would make the comparisons below
        // meaningless.
        ASSERT_FALSE(original.isEmpty());
        const ArchivoReglas a = leerReglas(original);
        EXPECT_FALSE(a.reglas.isEmpty());
        EXPECT_EQ(escribirReglas(a, a.reglas, true), original);
    }
    // The kinds of file the golden set stands for.
    EXPECT_TRUE(fijo("ejemplos.conf").contains("\r\n"));
    EXPECT_FALSE(fijo("sin-salto-final.conf").endsWith('\n'));
    EXPECT_FALSE(leerReglas(fijo("latin1.conf")).utf8);
}

TEST(ReglasAcceso, OneEditedRowIsOneLineAndOneAddedRowIsOneLineInTheFilesStyle) {
    for (const char* nombre : kDorados) {
        SCOPED_TRACE(nombre);
        const QByteArray original = fijo(nombre);
        const ArchivoReglas a = leerReglas(original);
        // A file holding any CRLF is taken as CRLF. This is the line end that every changed or
        // added line must carry.
        const QByteArray estilo = original.contains("\r\n") ? "\r\n" : "\n";

        // A file without a final line end is compared as if it had one (its last line gains one when a
        // row is added after it); whether it ends with one is checked apart.
        auto conFin = [&](const QByteArray& b) { return original.endsWith('\n') ? b : b + estilo; };
        // In an LF file, a line ending in CRLF also ends in "\n", so the second test is what
        // rejects a stray '\r'.
        auto enSuEstilo = [&](const QByteArray& l) {
            return l.endsWith(estilo) && l.endsWith("\r\n") == (estilo == "\r\n");
        };

        // The last row gets another comment: only its line changes, in the file's style.
        QVector<ReglaIp> filas = a.reglas;
        // The last row of the list, whatever its address. Only its comment changes.
        filas.last().comentario = QStringLiteral("revisado en la hemeroteca");
        const QByteArray editado = escribirReglas(a, filas, true);
        const Diferencia d = diferencia(conFin(original), conFin(editado));
        // Exactly one line differs and no line was added: the edit rewrites that row's line alone.
        ASSERT_EQ(d.cambiadas.size(), 1) << editado.toStdString();
        EXPECT_EQ(d.agregada, -1);
        const QByteArray linea = lineasConFin(conFin(editado)).value(d.cambiadas[0]);
        // The comment is written straight after a '#', with no blank in between.
        EXPECT_TRUE(linea.contains("#revisado en la hemeroteca"));
        EXPECT_TRUE(enSuEstilo(linea)) << linea.toStdString();
        EXPECT_EQ(editado.endsWith('\n'), original.endsWith('\n'));

        // One row more: one line more, in the file's style, and the rest as it was.
        filas = a.reglas;
        // Appended to the unedited rows, so the only difference must be one added line.
        filas << fila("172.16.0.0", "12", "SI", "nueva");
        const QByteArray agregado = escribirReglas(a, filas, true);
        const Diferencia e = diferencia(conFin(original), conFin(agregado));
        EXPECT_TRUE(e.cambiadas.isEmpty()) << agregado.toStdString();
        ASSERT_GE(e.agregada, 0);
        const QByteArray nueva = lineasConFin(conFin(agregado)).value(e.agregada);
        EXPECT_TRUE(
            nueva.startsWith("host    all         all         172.16.0.0/12          scram-sha-256     #nueva"));
        EXPECT_TRUE(enSuEstilo(nueva)) << nueva.toStdString();
        // The final line end is checked on the raw outputs, since conFin hides it in the diffs.
        EXPECT_EQ(agregado.endsWith('\n'), original.endsWith('\n'));
    }
}

TEST(ReglasAcceso, AChangedRowIsWrittenInTheFilesOwnEncoding) {
    // A Windows-1252 file stays one: a changed row's comment is written in it, and reads back the same.
    const ArchivoReglas a = leerReglas(fijo("latin1.conf"));
    QVector<ReglaIp> filas = a.reglas;
    // The third row of latin1.conf, which holds "Depósito" in the golden set.
    filas[2].comentario = QStringLiteral("Depósito y préstamo");
    const QByteArray escrito = escribirReglas(a, filas, true);
    // The accented letters come out as single bytes in the file's own encoding, not as UTF-8
    // sequences.
    EXPECT_TRUE(escrito.contains("#Dep\xf3sito y pr\xe9stamo\n"));
    // Reading the output back gives the edited rows, so the comment survives the encoding both
    // ways.
    EXPECT_EQ(leerReglas(escrito).reglas, filas);
    // A character Windows-1252 lacks goes as UTF-8 on that line alone, never as "?".
    filas[2].comentario = QStringLiteral("Сектор");
    const QByteArray mixto = escribirReglas(a, filas, true);
    // The line with the Cyrillic comment holds its UTF-8 bytes, and reading the mixed file back
    // still gives the same rows.
    EXPECT_TRUE(mixto.contains(QStringLiteral("#Сектор").toUtf8()));
    EXPECT_EQ(leerReglas(mixto).reglas, filas);
}

TEST(ReglasAcceso, TheLoopbackCopyNeverOverridesAnIPv6RuleOfTheFile) {
    // A file with a kept line X, then the 127.0.0.1 row, which is denied: the copy "::1/128 reject" is
    // written before the row only when no kept rule already decides ::1 for all databases and users.
    const QByteArray copia = "host    all         all         ::1/128          reject\n";
    const struct {
        const char* linea;
        bool conCopia;
    } tabla[] = {
        {"", true},
        {"local   all   all   md5\n", true},
        {"# host all all ::1/128 md5\n", true},
        {"host    all   all   ::1/128   md5\n", false},
        {"host    veliro7   jefe   ::1/128   md5\n", false},   // overriding it for veliro7 and jefe is overriding it
        {"host    replication   all   ::1/128   md5\n", true}, // "all" does not take in replication
        {"host    \"replication\"   all   ::1/128   md5\n", false}, // a database named so
        {"host    all   all   ::/0   md5\n", false},
        {"host    all   all   fe80::/10   md5\n", true},
        {"host    all   all   ::1   ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff   md5\n", false},
        {"host    all   all   ::1   ffff:ffff:ffff:ffff:ffff:ffff:ffff:0   md5\n", false},
        {"host    all   all   ::2/128   md5\n", true},
        {"hostssl   all   all   ::1/128   md5\n", false},
        {"host    all   all   samehost   md5\n", false},
        {"host    all   all   localhost   md5\n", false}, // a host name may be this machine
        {"host    veliro7   all   10.0.0.0/8   md5\n", true},
    };
    for (const auto& t : tabla) {
        SCOPED_TRACE(t.linea);
        const QByteArray fija = t.linea;
        // Each table line sits between a socket line and the one row. The ASSERT below shows that
        // no table line is taken as a row.
        const QByteArray archivo = "local   all   all   scram-sha-256\n" + fija + "host all all 127.0.0.1/32 md5\n";
        const ArchivoReglas a = leerReglas(archivo);
        ASSERT_EQ(a.reglas.size(), 1);
        // The row comes out denied, with a /32 mask in the window's column layout. The copy, when
        // due, goes right before it.
        const QByteArray esperado = "local   all   all   scram-sha-256\n" + fija + (t.conCopia ? copia : QByteArray()) +
                                    "host    all         all         127.0.0.1/32          reject\n";
        // The row keeps md5 in the list, yet its denied line is written with reject.
        EXPECT_EQ(escribirReglas(a, {fila("127.0.0.1", "32", "NO", "", "md5")}, true), esperado);
        // Nothing changed: nothing added.
        EXPECT_EQ(escribirReglas(a, a.reglas, true), archivo);
    }

    // The copy this window wrote goes with its row: kept as it was, rewritten with the row, or removed.
    const QByteArray propio = "local   all   all   scram-sha-256\r\n"
                              "host    all         all         ::1/128          md5\r\n"
                              "host    all         all         127.0.0.1/32          md5\r\n"
                              "host    all         all         10.1.0.0/16          md5\r\n";
    const ArchivoReglas a = leerReglas(propio);
    ASSERT_EQ(a.reglas.size(), 2);
    EXPECT_FALSE(a.loopbackIPv6Cubierto);
    EXPECT_EQ(escribirReglas(a, a.reglas, true), propio);
    EXPECT_EQ(escribirReglas(a, {fila("127.0.0.1", "32", "NO", "", "md5"), a.reglas[1]}, true),
              QByteArray("local   all   all   scram-sha-256\r\n"
                         "host    all         all         ::1/128          reject\r\n"
                         "host    all         all         127.0.0.1/32          reject\r\n"
                         "host    all         all         10.1.0.0/16          md5\r\n"));
    EXPECT_EQ(escribirReglas(a, {a.reglas[1]}, true),
              QByteArray("local   all   all   scram-sha-256\r\n"
                         "host    all         all         10.1.0.0/16          md5\r\n"));
}

// Builds a parsed server rule with its line number, moving in the database and user lists.
// comillas marks a keyword written in quotes, which names a database or user instead of acting as
// the keyword.
ReglaServidor regla(int linea, const char* tipo, QStringList bases, QStringList usuarios, const char* direccion,
                    const char* mascara, const char* metodo, bool comillas = false) {
    ReglaServidor r;
    r.linea = linea;
    r.tipo = QString::fromUtf8(tipo);
    r.bases = std::move(bases);
    r.usuarios = std::move(usuarios);
    r.direccion = QString::fromUtf8(direccion);
    r.mascara = QString::fromUtf8(mascara);
    r.metodo = QString::fromUtf8(metodo);
    r.conComillas = comillas;
    return r;
}

TEST(ReglasAcceso, TheFirstRuleThatMatchesTheSessionDecides) {
    using T = DecisionSesion::Tipo;
    const QStringList all{QStringLiteral("all")};
    const ReglaServidor admite = regla(9, "host", all, all, "0.0.0.0", "0.0.0.0", "scram-sha-256");
    SesionCliente base;
    base.direccion = QStringLiteral("127.0.0.1");
    base.direccionServidor = QStringLiteral("127.0.0.1");
    base.usuario = QStringLiteral("jefe");
    base.baseDatos = QStringLiteral("veliro7");
    base.roles = QStringList{QStringLiteral("jefe"), QStringLiteral("v7_super")};
    SesionCliente ipv6 = base;
    // Client and server are both ::1, so no IPv4 rule can match this session.
    ipv6.direccion = ipv6.direccionServidor = QStringLiteral("::1");
    SesionCliente socket = base;
    // Empty client and server addresses stand for a socket connection, which only "local" lines
    // match.
    socket.direccion.clear();
    socket.direccionServidor.clear();
    SesionCliente remota = base;
    remota.direccion = QStringLiteral("192.168.1.20");
    remota.direccionServidor = QStringLiteral("192.168.1.5");
    SesionCliente conSsl = base;
    conSsl.ssl = true;
    SesionCliente grupoBase = base; // a role named as the database
    // Adds a role named veliro7, which is what samegroup matches for the database veliro7.
    grupoBase.roles << QStringLiteral("veliro7");
    SesionCliente mismoNombre = base;
    // The database is named like the user, the case that sameuser matches.
    mismoNombre.baseDatos = QStringLiteral("jefe");
    // A leading '+' means membership: the session holds v7_super but not v7_admin.
    const QStringList super{QStringLiteral("+v7_super")};
    const QStringList admin{QStringLiteral("+v7_admin")};

    const struct {
        const char* caso;
        SesionCliente sesion;
        QVector<ReglaServidor> reglas;
        // The expected kind of decision.
        T tipo;
        // The line that decides, or 0 when no rule matches.
        int linea;
    } tabla[] = {
        {"127.0.0.1 admitted",
         base,
         {regla(1, "host", all, all, "127.0.0.1", "255.255.255.255", "md5")},
         T::Admitida,
         1},
        {"127.0.0.1 denied first",
         base,
         {regla(1, "host", all, all, "127.0.0.1", "255.255.255.255", "reject"), admite},
         T::Rechazada,
         1},
        {"another network",
         base,
         {regla(1, "host", all, all, "10.0.0.0", "255.0.0.0", "reject"), admite},
         T::Admitida,
         9},
        {"no rule at all", base, {}, T::SinRegla, 0},
        {"IPv6 rule, IPv4 session",
         base,
         {regla(1, "host", all, all, "::1", "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", "md5")},
         T::SinRegla,
         0},
        {"IPv4 rule, IPv6 session", ipv6, {regla(1, "host", all, all, "0.0.0.0", "0.0.0.0", "md5")}, T::SinRegla, 0},
        {"::1 denied for the session's user",
         ipv6,
         {regla(1, "host", all, {QStringLiteral("jefe")}, "::1", "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", "reject"),
          regla(2, "host", all, all, "::", "::", "md5")},
         T::Rechazada,
         1},
        {"::1 denied for another user",
         ipv6,
         {regla(1, "host", all, {QStringLiteral("adm")}, "::1", "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", "reject"),
          regla(2, "host", all, all, "::", "::", "md5")},
         T::Admitida,
         2},
        {"local rule, TCP session", base, {regla(1, "local", all, all, "", "", "trust")}, T::SinRegla, 0},
        {"local rule, socket session",
         socket,
         {regla(1, "host", all, all, "0.0.0.0", "0.0.0.0", "reject"), regla(2, "local", all, all, "", "", "peer")},
         T::Admitida,
         2},
        {"all addresses", base, {regla(1, "host", all, all, "all", "", "reject"), admite}, T::Rechazada, 1},
        {"another database",
         base,
         {regla(1, "host", {QStringLiteral("otra")}, all, "all", "", "reject"), admite},
         T::Admitida,
         9},
        {"this database among others (@file)",
         base,
         {regla(1, "host", {QStringLiteral("otra"), QStringLiteral("veliro7")}, all, "all", "", "reject"), admite},
         T::Rechazada,
         1},
        {"replication only",
         base,
         {regla(1, "host", {QStringLiteral("replication")}, all, "all", "", "reject"), admite},
         T::Admitida,
         9},
        {"sameuser, other name",
         base,
         {regla(1, "host", {QStringLiteral("sameuser")}, all, "all", "", "reject"), admite},
         T::Admitida,
         9},
        {"sameuser, same name",
         mismoNombre,
         {regla(1, "host", {QStringLiteral("sameuser")}, all, "all", "", "reject"), admite},
         T::Rechazada,
         1},
        {"samerole, not a member",
         base,
         {regla(1, "host", {QStringLiteral("samerole")}, all, "all", "", "reject"), admite},
         T::Admitida,
         9},
        {"samegroup, a member",
         grupoBase,
         {regla(1, "host", {QStringLiteral("samegroup")}, all, "all", "", "reject"), admite},
         T::Rechazada,
         1},
        {"+group the user is in", base, {regla(1, "host", all, super, "all", "", "reject"), admite}, T::Rechazada, 1},
        {"+group the user is not in",
         base,
         {regla(1, "host", all, admin, "all", "", "reject"), admite},
         T::Admitida,
         9},
        {"hostssl without SSL", base, {regla(1, "hostssl", all, all, "all", "", "reject"), admite}, T::Admitida, 9},
        {"hostssl with SSL", conSsl, {regla(1, "hostssl", all, all, "all", "", "reject"), admite}, T::Rechazada, 1},
        {"hostnossl without SSL",
         base,
         {regla(1, "hostnossl", all, all, "all", "", "reject"), admite},
         T::Rechazada,
         1},
        {"hostnossl with SSL", conSsl, {regla(1, "hostnossl", all, all, "all", "", "reject"), admite}, T::Admitida, 9},
        {"hostgssenc without GSS",
         base,
         {regla(1, "hostgssenc", all, all, "all", "", "reject"), admite},
         T::Admitida,
         9},
        {"samehost, same machine",
         base,
         {regla(1, "host", all, all, "samehost", "", "reject"), admite},
         T::Rechazada,
         1},
        {"samenet, remote client", remota, {regla(1, "host", all, all, "samenet", "", "md5")}, T::Incierta, 1},
        {"host name allowing, nothing after",
         base,
         {regla(1, "host", all, all, "localhost", "", "md5")},
         T::Incierta,
         1},
        {"host name allowing, then an address",
         base,
         {regla(1, "host", all, all, "localhost", "", "md5"), admite},
         T::Admitida,
         9},
        {"host name denying", base, {regla(1, "host", all, all, "localhost", "", "reject"), admite}, T::Incierta, 1},
        {"quoted \"all\" may be a database",
         base,
         {regla(1, "host", all, all, "all", "", "reject", true), admite},
         T::Incierta,
         1},
        {"a line the server cannot use is no rule",
         base,
         {regla(1, "", {}, {}, "", "", ""), regla(2, "host", all, all, "127.0.0.1", "255.255.255.255", "md5")},
         T::Admitida,
         2},
        {"a /32 rule takes one address",
         base,
         {regla(1, "host", all, all, "127.0.0.2", "255.255.255.255", "reject"), admite},
         T::Admitida,
         9},
    };
    for (const auto& t : tabla) {
        SCOPED_TRACE(t.caso);
        // The whole rule list and the session go in together; the first rule that decides gives
        // both the kind and its line. Uncertain cases (samenet, host names, a quoted keyword) stop
        // at their own line as Incierta.
        const DecisionSesion d = decidirSesion(t.reglas, t.sesion);
        // The enum is compared as an int so that a mismatch prints as a number.
        EXPECT_EQ(int(d.tipo), int(t.tipo));
        EXPECT_EQ(d.linea, t.linea);
    }
}

// A row (all databases, all users, an address) decides for its own address unless an earlier line may take a
// connection from that address for some database and user.
TEST(ReglasAcceso, ARowDecidesForItsAddressUnlessAnEarlierLineMay) {
    const QStringList all{QStringLiteral("all")};
    const QStringList veliro{QStringLiteral("veliro7")};
    const QStringList jefe{QStringLiteral("jefe")};
    const QStringList replicacion{QStringLiteral("replication")};
    const ReglaServidor fila = regla(20, "host", all, all, "10.9.8.0", "255.255.255.0", "scram-sha-256");
    ReglaServidor sslApagado = regla(3, "hostssl", all, all, "0.0.0.0", "0.0.0.0", "scram-sha-256");
    // A line carrying an error is one the server could not load, so it can never take a
    // connection.
    sslApagado.error = QStringLiteral("hostssl record cannot match because SSL is disabled");
    const struct {
        const char* caso;
        ReglaServidor antes;
        int linea; // the line that decides
        // False when the outcome cannot be known from the file alone, as for a host name, samenet
        // or a quoted keyword.
        bool cierta;
        // True when the earlier line takes only part of the row's network, such as its other half
        // or one address of it.
        bool parte = false;
    } tabla[] = {
        {"a wider network denied for one database", regla(3, "host", veliro, all, "10.9.0.0", "255.255.0.0", "reject"),
         3, true},
        {"one user from everywhere", regla(3, "host", all, jefe, "all", "", "md5"), 3, true},
        {"SSL connections from the network", regla(3, "hostssl", all, all, "10.0.0.0", "255.0.0.0", "md5"), 3, true},
        {"replication only", regla(3, "host", replicacion, all, "10.0.0.0", "255.0.0.0", "md5"), 20, true},
        {"a quoted \"replication\" is a database",
         regla(3, "host", replicacion, all, "10.0.0.0", "255.0.0.0", "md5", true), 3, false},
        {"local connections", regla(3, "local", all, all, "", "", "peer"), 20, true},
        {"IPv6 loopback", regla(3, "host", all, all, "::1", "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", "md5"), 20,
         true},
        {"the other half of the network", regla(3, "host", all, all, "10.9.8.128", "255.255.255.128", "reject"), 3,
         true, true},
        {"one address of the network for one database",
         regla(3, "host", veliro, all, "10.9.8.77", "255.255.255.255", "reject"), 3, true, true},
        {"replication from one address of it",
         regla(3, "host", replicacion, all, "10.9.8.77", "255.255.255.255", "md5"), 20, true},
        {"another network", regla(3, "host", all, all, "10.9.9.0", "255.255.255.0", "reject"), 20, true},
        {"a host name", regla(3, "host", all, all, "aula.example.net", "", "reject"), 3, false},
        {"the server's networks", regla(3, "host", all, all, "samenet", "", "reject"), 3, false},
        {"hostssl while SSL is off", sslApagado, 20, true},
        {"a line the server cannot use", regla(3, "", {}, {}, "", "", ""), 20, true},
    };
    for (const auto& t : tabla) {
        SCOPED_TRACE(t.caso);
        const std::optional<DecisionRegla> d =
            decidirRegla({regla(1, "local", all, all, "", "", "peer"), t.antes, fila}, 20, QStringLiteral("127.0.0.1"));
        // A usable row at the asked line always gets an answer.
        ASSERT_TRUE(d.has_value());
        EXPECT_EQ(d->linea, t.linea);
        EXPECT_EQ(d->cierta, t.cierta);
        EXPECT_EQ(d->parte, t.parte);
    }
    // Only a usable rule at that line is asked about.
    EXPECT_FALSE(decidirRegla({fila}, 19, QStringLiteral("127.0.0.1")).has_value());
}

TEST(ReglasAcceso, RowsAndWrittenTextMatchTheGoldenFiles) {
    for (const CasoReglas& caso : casos()) {
        SCOPED_TRACE(caso.nombre);
        ArchivoReglas leido;
        const QByteArray escrito = escritoTrasEditar(caso, &leido);
        EXPECT_EQ(leido.reglas, caso.filas) << mostrar(leido.reglas);
        const QString esperado = kFijos + QString::fromUtf8(caso.nombre) + QStringLiteral(".esperado");
        // On a mismatch, the written text is saved under reglas-salida in the working directory,
        // named like the expected file, and the case fails.
        if (escrito != leer(esperado)) {
            // The text actually written, for a reviewer to compare.
            QDir().mkpath(QStringLiteral("reglas-salida"));
            escribir(QStringLiteral("reglas-salida/") + QFileInfo(esperado).fileName(), escrito);
            ADD_FAILURE() << "differs from " << esperado.toStdString() << "; written to "
                          << QDir::current().filePath(QStringLiteral("reglas-salida")).toStdString();
        }
        // Read back and written again unchanged: the same bytes (the loopback copy is not doubled).
        const ArchivoReglas otraVez = leerReglas(escrito);
        // A second write of the written text must give the same bytes. This shows the loopback
        // copy is recognised on reading and not added a second time.
        EXPECT_EQ(escribirReglas(otraVez, otraVez.reglas, true), escrito);
    }
}

TEST(ReglasAcceso, OnlyPlainIPv4RulesForEveryoneAreRows) {
    const struct {
        const char* linea;
        bool esFila;
    } tabla[] = {
        {"host all all 10.0.0.0/8 md5 # c", true},
        {"host\tall\tall\t10.0.0.0 255.0.0.0\treject", true},
        {"host all all 10.0.0.0/8", false},                          // no method
        {"host all all 10.0.0.0/8 md5 clientcert=verify-ca", false}, // options
        {"host all all 10.0.0.0/8 nomethod", false},                 // unknown method
        {"HOST all all 10.0.0.0/8 md5", false},                      // the server's keywords are lower case
        {"host all all 10.0.0.01/8 md5", false},                     // a leading zero reads as octal
        {"host all all 10.0.0.0/33 md5", false},                     // mask out of range
        {"host all all 10.0.0.0 255.0.255.0 md5", false},            // non-contiguous mask
        {"host all all 10.0.0.0 md5", false},                        // address without mask
        {"host all all samenet md5", false},                         // keyword address
        {"host all all ::1/128 md5", false},                         // IPv6
        {"hostnossl all all 10.0.0.0/8 md5", false},
        {"host all all,jefe 10.0.0.0/8 md5", false},
        {"# host all all 10.0.0.0/8 md5", false},
    };
    for (const auto& t : tabla) {
        // Each line is parsed on its own. The second argument is left null, and only the yes-or-no
        // answer is checked.
        EXPECT_EQ(reglaDeLinea(QString::fromUtf8(t.linea), nullptr), t.esFila) << t.linea;
    }
}

TEST(ReglasAcceso, InputChecks) {
    const struct {
        const char* direccion;
        const char* mascara;
        ErrorEntrada error;
    } tabla[] = {
        {"192.168.1.0", "24", ErrorEntrada::Ninguno},
        {"0.0.0.0", "0", ErrorEntrada::Ninguno},
        {"255.255.255.255", "32", ErrorEntrada::Ninguno},
        {"10.0.0.0", "255.255.255.254", ErrorEntrada::Ninguno},
        {"10.0.0.0", "0.0.0.0", ErrorEntrada::Ninguno},
        {"", "24", ErrorEntrada::DireccionVacia},
        {"10.0.0.0", "", ErrorEntrada::MascaraVacia},
        {"999.1.1.1", "24", ErrorEntrada::DireccionNoValida},
        {"10.0.0", "24", ErrorEntrada::DireccionNoValida},
        {"10.0.0.0.0", "24", ErrorEntrada::DireccionNoValida},
        {"10..0.0", "24", ErrorEntrada::DireccionNoValida},
        {"192.168.010.1", "24", ErrorEntrada::DireccionNoValida},
        {"10.0.0.0", "33", ErrorEntrada::MascaraNoValida},
        {"10.0.0.0", "08", ErrorEntrada::MascaraNoValida},
        {"10.0.0.0", "255.0.255.0", ErrorEntrada::MascaraNoValida},
        {"10.0.0.0", "255.255.256.0", ErrorEntrada::MascaraNoValida},
        {"10.0.0.0", "255.255.255", ErrorEntrada::MascaraNoValida},
    };
    for (const auto& t : tabla) {
        // Masks are accepted as a prefix length or in dotted form. A part with a leading zero is
        // refused both in an address ("010") and in a prefix ("08").
        EXPECT_EQ(validarEntrada(QString::fromUtf8(t.direccion), QString::fromUtf8(t.mascara)), t.error)
            << t.direccion << " " << t.mascara;
    }
    // A comment is one line whatever was pasted into it: it cannot start a rule of its own.
    const QString linea = lineaRegla(fila("10.0.0.0", "8", "SI", "Aula\r\nhost all all 0.0.0.0/0 trust"));
    EXPECT_EQ(linea, QStringLiteral("host    all         all         10.0.0.0/8          scram-sha-256     #Aula  host "
                                    "all all 0.0.0.0/0 trust"));
}

TEST(ReglasAcceso, EveryWrittenFileIsAcceptedAndLoginsWorkAfterTheReload) {
    // The session must be connected before comprobarSesion can ask the server; an empty string
    // means no error.
    ASSERT_EQ(conectarSesion(), QString());
    // Puts the server's own file back and reloads when the test ends.
    ReglasDelServidor reglas;
    for (const CasoReglas& caso : casos()) {
        SCOPED_TRACE(caso.nombre);
        const QByteArray escrito = escritoTrasEditar(caso);
        // Written to the server's path first: pg_hba_file_rules, queried below, reads the file on
        // disk rather than the loaded rules.
        reglas.poner(escrito);
        // Given the same bytes, the check tells whether the current session would still be
        // admitted under them.
        const ComprobacionSesion c = comprobarSesion(escrito);
        ASSERT_TRUE(c.consultada) << c.errorConsulta.toStdString();
        EXPECT_TRUE(c.rechazos.isEmpty()) << c.rechazos.value(0).error.toStdString();
        EXPECT_TRUE(c.admitida()) << textoSesionRechazada(c).toStdString();
        EXPECT_EQ(c.sesion.direccion, QStringLiteral("127.0.0.1"));
        EXPECT_EQ(c.sesion.usuario, QStringLiteral("postgres"));
        // pg_hba_file_rules has one entry per rule line, with an error column. The count of errors
        // must equal the lines the case expects to load with a warning.
        EXPECT_EQ(PgCluster::instance().scalar(
                      QStringLiteral("SELECT count(*) FROM pg_hba_file_rules WHERE error IS NOT NULL")),
                  QString::number(caso.advertencias));
        // Counts are taken before the reload, so esperarRecargaYEntrar can tell a new SIGHUP or a
        // new rejection from older ones.
        const int recargas = vecesEnBitacora("received SIGHUP");
        const int rechazosAntes = vecesEnBitacora("was not reloaded");
        ReglasDelServidor::recargar();
        esperarRecargaYEntrar(recargas, rechazosAntes, caso.entraPorSocket);
    }
    reiniciarSesion();
}

// ---------------------------------------------------------------- the window

class VentanaPermisos : public PruebaConServidor {
protected:
    std::unique_ptr<FrmInicio> consola(const Login& login = kJefe) {
        VentanasConsola v = VentanasConsola::predeterminadas();
        // The login is scripted: it answers "OK" when the test server took the login and an empty
        // string otherwise. The login is captured by value, so the default kJefe or the given one
        // is used.
        v.login = [this, login](QWidget*) { return m_server->iniciarSesion(login) ? QStringLiteral("OK") : QString(); };
        auto c = std::make_unique<FrmInicio>(v);
        // Form_Load must succeed for the console to act as the window's parent.
        EXPECT_TRUE(c->Form_Load());
        return c;
    }
    // A copy of the test server's installation folder holding only a rules file: for logins that may
    // not ask the server where its file is.
    QString instalacionCon(const QByteArray& reglas) {
        // Only data/pg_hba.conf is written. There is no bin folder, so the installation has no
        // pg_ctl.
        const QString datos = m_instalacion.path() + QStringLiteral("data");
        EXPECT_TRUE(QDir().mkpath(datos));
        escribir(datos + QStringLiteral("/pg_hba.conf"), reglas);
        return m_instalacion.path();
    }

    // The session becomes another login's and keeps its installation: a window opened by an administrator's
    // session saves, as a superuser's (whom the server checks a file for), the file of that installation.
    void sesionDe(const Login& login) {
        // The installation path is kept across the login and put back after it, so the window goes
        // on using the same installation.
        const QString instalacion = sesion().RutaPostgres;
        ASSERT_TRUE(m_server->iniciarSesion(login));
        sesion().RutaPostgres = instalacion;
    }

    static QLineEdit* caja(const QWidget& w, const char* name) { return hijo<QLineEdit>(w, name); }
    static void escribirEn(const QWidget& w, const char* name, const QString& texto) {
        // Typed key by key, so the box's input filter applies as it does for a user.
        caja(w, name)->clear();
        QTest::keyClicks(caja(w, name), texto);
    }
    static void pegarEn(const QWidget& w, const char* name, const QString& texto) {
        // Through the clipboard and the paste shortcut, so the box's handling of pasted text
        // applies.
        QApplication::clipboard()->setText(texto);
        QTest::keySequence(caja(w, name), QKeySequence::Paste);
    }
    static void agregar(const QWidget& w, const char* boton, const QString& ip, const QString& mascara,
                        const QString& comentario = QString()) {
        escribirEn(w, "TxtPermisosIP", ip);
        escribirEn(w, "TxtPermisosMascara", mascara);
        // The comment box is filled directly; only the address and the mask go through typing.
        caja(w, "TxtComentario")->setText(comentario);
        click(w, boton);
    }
    // Shows the window and waits until it has read the file.
    static void abrir(FrmPermisosAcceso& w) {
        w.show();
        // The file is read after the window is shown, so this waits until cargado() turns true.
        ASSERT_TRUE(esperarHasta([&] { return w.cargado(); }));
    }
    // The label shows how many rows the list holds.
    static QString conteo(const QWidget& w) { return hijo<QLabel>(w, "EtPermisosDirecciones")->text(); }
    static QTreeWidgetItem* filaDe(const QWidget& w, const QString& direccion) {
        // Finds a top-level item by the address in column 0, or nullptr when there is none.
        auto* l = hijo<QTreeWidget>(w, "ListIP");
        for (int i = 0; i < l->topLevelItemCount(); ++i) {
            if (l->topLevelItem(i)->text(0) == direccion) {
                return l->topLevelItem(i);
            }
        }
        return nullptr;
    }
    static void clickEnFila(const QWidget& w, const QString& direccion) {
        auto* l = hijo<QTreeWidget>(w, "ListIP");
        QTreeWidgetItem* item = filaDe(w, direccion);
        ASSERT_NE(item, nullptr);
        // Scrolled into view first, so that the item's rectangle lies in the viewport and the
        // click lands on it.
        l->scrollToItem(item);
        QTest::mouseClick(l->viewport(), Qt::LeftButton, {}, l->visualItemRect(item).center());
    }

    // Queues answers for the window's message boxes and records what each box showed.
    ScriptedDialogs m_dialogs;
    // Constructed for each test; its destructor puts the server's file back and reloads.
    ReglasDelServidor m_reglas;
    // A temporary installation folder for the tests that point RutaPostgres elsewhere.
    TempDir m_instalacion;
};

// The test server's own IPv4 loopback line, byte for byte as in its original file. Tests find it
// and splice lines around it.
const QString kLineaServidor =
    QStringLiteral("host    all             all             127.0.0.1/32            scram-sha-256\n");

const QString kHecho = QStringLiteral("Los cambios se han hecho correctamente");
const QString kConPgCtl = QStringLiteral("El servidor recargó su configuración con pg_ctl reload.");

TEST_F(VentanaPermisos, AllowDenyRemoveAndSaveAppliesTheRules) {
    auto c = consola();
    FrmPermisosAcceso w(c.get(), c.get());
    abrir(w);
    ASSERT_EQ(w.archivo(), m_reglas.ruta());
    EXPECT_EQ(w.filas(), QVector<ReglaIp>{fila("127.0.0.1", "32", "SI", "", "scram-sha-256")});
    EXPECT_EQ(conteo(w), QStringLiteral("1"));

    // Allowing a new address adds a row and empties the boxes; denying keeps them.
    agregar(w, "BtnPermisosPermitir", QStringLiteral("10.9.8.0"), QStringLiteral("24"), QStringLiteral("Aula"));
    EXPECT_EQ(conteo(w), QStringLiteral("2"));
    EXPECT_TRUE(caja(w, "TxtPermisosIP")->text().isEmpty());
    // Denied with a dotted mask. The boxes keep their text this time, so the next step reuses the
    // address and comment.
    agregar(w, "BtnPermisoDenegar", QStringLiteral("10.9.9.0"), QStringLiteral("255.255.255.0"),
            QStringLiteral("Prueba"));
    EXPECT_EQ(conteo(w), QStringLiteral("3"));
    EXPECT_EQ(caja(w, "TxtPermisosIP")->text(), QStringLiteral("10.9.9.0"));
    // The same address again is the same row, changed in place.
    escribirEn(w, "TxtPermisosMascara", QStringLiteral("25"));
    click(w, "BtnPermisosPermitir");
    EXPECT_EQ(conteo(w), QStringLiteral("3"));
    EXPECT_EQ(w.filas().value(2), fila("10.9.9.0", "25", "SI", "Prueba"));

    // A click on a row puts it in the boxes; Eliminar removes the clicked row.
    clickEnFila(w, QStringLiteral("10.9.8.0"));
    EXPECT_EQ(caja(w, "TxtPermisosIP")->text(), QStringLiteral("10.9.8.0"));
    EXPECT_EQ(caja(w, "TxtPermisosMascara")->text(), QStringLiteral("24"));
    EXPECT_EQ(caja(w, "TxtComentario")->text(), QStringLiteral("Aula"));
    clickEnFila(w, QStringLiteral("10.9.9.0"));
    // Eliminar acts on the row clicked last, 10.9.9.0.
    click(w, "BtnPermisosEliminar");
    EXPECT_EQ(conteo(w), QStringLiteral("2"));
    EXPECT_EQ(filaDe(w, QStringLiteral("10.9.9.0")), nullptr);

    // Sorted by address, ascending (the first click on the first column reverses it).
    auto* header = hijo<QTreeWidget>(w, "ListIP")->header();
    for (int i = 0; i < 2; ++i) {
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                          QPoint(header->sectionViewportPosition(0) + 5, header->height() / 2));
    }
    ASSERT_EQ(w.filas().value(0).direccion, QStringLiteral("10.9.8.0"));

    // The save: the window stays locked while the reload runs; clicks in the meantime do nothing.
    const int recargas = vecesEnBitacora("received SIGHUP");
    const int rechazos = vecesEnBitacora("was not reloaded");
    // The sampler checks the window's controls while the save runs. At each sample it clicks exit
    // and save again, which must do nothing while the window is locked.
    Muestreo muestreo(w);
    muestreo.alMuestrear([&](int) {
        click(w, "BtnSalirForma");
        click(w, "BtnPermisosGuardar");
    });
    // The answer is queued before the click because the box is shown during it.
    m_dialogs.answer(MsgResult::Ok);
    click(w, "BtnPermisosGuardar");
    muestreo.detener();
    // On failure, prints the controls that were seen enabled at some sample.
    EXPECT_TRUE(muestreo.siempreBloqueada()) << muestreo.habilitadosAlgunaVez().join(QLatin1Char(' ')).toStdString();
    EXPECT_TRUE(w.isVisible());
    // One message: the success text and the pg_ctl reload notice, joined by CR LF.
    ASSERT_EQ(m_dialogs.texts(), QStringList{kHecho + QStringLiteral("\r\n") + kConPgCtl});
    EXPECT_EQ(m_dialogs.shown()[0].icon, MsgIcon::Information);
    // The save button is enabled again once the save is over.
    EXPECT_TRUE(hijo<QWidget>(w, "BtnPermisosGuardar")->isEnabled());

    // In the file the rows take the place of the server's loopback rule, in the list's order: the new
    // one written anew, the untouched one as it was; the file's own ::1 rule stays the only one; every
    // other line is as it was.
    QByteArray esperado = m_reglas.original();
    esperado.replace(kLineaServidor.toUtf8(),
                     "host    all         all         10.9.8.0/24          scram-sha-256     #Aula\n" +
                         kLineaServidor.toUtf8());
    EXPECT_EQ(leer(m_reglas.ruta()), esperado);
    // The copy beside the file holds the file as it was before the save.
    EXPECT_EQ(leer(m_reglas.ruta() + QStringLiteral(".bak")), m_reglas.original());
    // lstat does not follow links, so a link at either name would fail the regular-file check.
    // Both files must belong to the server's user, with mode 0600.
    for (const QString& ruta : {m_reglas.ruta(), m_reglas.ruta() + QStringLiteral(".bak")}) {
        struct stat st {};
        ASSERT_EQ(::lstat(QFile::encodeName(ruta).constData(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(QFileInfo(ruta).owner(), PgCluster::instance().osOwner()) << ruta.toStdString();
        EXPECT_EQ(st.st_mode & 07777, 0600u);
    }
    // No hidden file whose name starts with ".pg_hba" is left in the data folder.
    EXPECT_EQ(
        QDir(PgCluster::instance().dataFolder()).entryList({QStringLiteral(".pg_hba*")}, QDir::Files | QDir::Hidden),
        QStringList());
    esperarRecargaYEntrar(recargas, rechazos);
}

TEST_F(VentanaPermisos, GoldenFilesSavedThroughTheWindowKeepTheirBytes) {
    auto c = consola();
    // Five golden files, each saved through the window without an edit. The bytes must stay the
    // same, and the .bak must be an exact copy.
    for (const char* nombre :
         {"debian-15.conf", "stock-scram.conf", "ejemplos.conf", "latin1.conf", "sin-salto-final.conf"}) {
        SCOPED_TRACE(nombre);
        const QByteArray original = fijo(nombre);
        m_reglas.poner(original);
        FrmPermisosAcceso w(c.get(), c.get());
        abrir(w);
        // The window lists the same rows that the parser reads.
        EXPECT_EQ(w.filas(), leerReglas(original).reglas);
        m_dialogs.clear();
        m_dialogs.answer(MsgResult::Ok);
        click(w, "BtnPermisosGuardar");
        EXPECT_EQ(m_dialogs.texts(), QStringList{kHecho + QStringLiteral("\r\n") + kConPgCtl});
        EXPECT_EQ(leer(m_reglas.ruta()), original);
        EXPECT_EQ(leer(m_reglas.ruta() + QStringLiteral(".bak")), original);
    }

    // What the window shows of a Windows-1252 comment is its text; saved untouched, its bytes stay.
    m_reglas.poner(fijo("latin1.conf"));
    {
        FrmPermisosAcceso w(c.get(), c.get());
        abrir(w);
        ASSERT_NE(filaDe(w, QStringLiteral("192.168.11.0")), nullptr);
        // Column 3 shows the comment decoded from Windows-1252 as text.
        EXPECT_EQ(filaDe(w, QStringLiteral("192.168.11.0"))->text(3), QStringLiteral("Depósito"));
    }

    // The CRLF file: one row edited in the window and one added are one changed line and one more line,
    // both ending in CR LF.
    const QByteArray crlf = fijo("ejemplos.conf");
    m_reglas.poner(crlf);
    FrmPermisosAcceso w(c.get(), c.get());
    abrir(w);
    // The click loads the row into the boxes. Changing the comment and pressing Permitir then
    // rewrites that row in place.
    clickEnFila(w, QStringLiteral("192.168.1.0"));
    caja(w, "TxtComentario")->setText(QStringLiteral("Oficina central"));
    click(w, "BtnPermisosPermitir");
    agregar(w, "BtnPermisosPermitir", QStringLiteral("10.50.0.0"), QStringLiteral("16"), QStringLiteral("Anexo"));
    m_dialogs.clear();
    m_dialogs.answer(MsgResult::Ok);
    click(w, "BtnPermisosGuardar");
    EXPECT_EQ(m_dialogs.texts(), QStringList{kHecho + QStringLiteral("\r\n") + kConPgCtl});
    const QByteArray guardado = leer(m_reglas.ruta());
    QList<QByteArray> esperado = lineasConFin(crlf);
    esperado[4] = "host    all         all         192.168.1.0/24          md5     #Oficina central\r\n";
    // The added row goes at the end, with scram-sha-256 and CR LF.
    esperado << "host    all         all         10.50.0.0/16          scram-sha-256     #Anexo\r\n";
    EXPECT_EQ(lineasConFin(guardado), esperado) << guardado.toStdString();
}

TEST_F(VentanaPermisos, ASaveThatWouldLockThisSessionOutIsRefusedAndChangesNothing) {
    escucharTambienEnIPv6();
    auto c = consola();
    // A file this window wrote for a session over ::1: no IPv6 rule of its own, the loopback copy before
    // the 127.0.0.1 row.
    QByteArray conCopia = m_reglas.original();
    // The server's own ::1 line is taken out.
    conCopia.replace("host    all             all             ::1/128                 scram-sha-256\n", "");
    conCopia.replace(kLineaServidor.toUtf8(),
                     "host    all         all         ::1/128          scram-sha-256\n" + kLineaServidor.toUtf8());
    // Read this way, the ::1 line is the row's copy, and no kept rule covers ::1.
    ASSERT_FALSE(leerReglas(conCopia).loopbackIPv6Cubierto);

    const struct {
        const char* caso;
        bool porIPv6;
        std::function<void(FrmPermisosAcceso&)> accion;
        const char* motivo;
    } tabla[] = {
        {"127.0.0.1 denied", false,
         [](FrmPermisosAcceso& w) {
             // Denies the address that this session connects from over IPv4.
             agregar(w, "BtnPermisoDenegar", QStringLiteral("127.0.0.1"), QStringLiteral("32"));
         },
         "desde la dirección 127.0.0.1).\r\nLa primera regla que corresponde a esta conexión es la línea "},
        {"127.0.0.1 removed", false,
         [](FrmPermisosAcceso& w) {
             // A second row is added first, so the list is not empty after the removal. The save
             // then reaches the session check rather than the empty-list refusal.
             agregar(w, "BtnPermisosPermitir", QStringLiteral("10.9.8.0"), QStringLiteral("24"));
             clickEnFila(w, QStringLiteral("127.0.0.1"));
             click(w, "BtnPermisosEliminar");
         },
         "desde la dirección 127.0.0.1).\r\nNinguna regla corresponde a esta conexión."},
        {"the session's user denied on ::1 (the copy)", true,
         [](FrmPermisosAcceso& w) {
             // The same action, but over ::1: the copy is rewritten to reject together with the
             // row, which shuts out the session.
             agregar(w, "BtnPermisoDenegar", QStringLiteral("127.0.0.1"), QStringLiteral("32"));
         },
         "desde la dirección ::1).\r\nLa primera regla que corresponde a esta conexión es la línea "},
    };
    for (const auto& t : tabla) {
        SCOPED_TRACE(t.caso);
        if (t.porIPv6) {
            m_reglas.poner(conCopia);
            ReglasDelServidor::recargar();
            // Waits until the reloaded rules admit an IPv6 login before the session moves to ::1.
            ASSERT_TRUE(esperarHasta([] { return entrar(kPorIPv6); }));
            sesionPorIPv6();
        }
        const QByteArray antes = leer(m_reglas.ruta());
        FrmPermisosAcceso w(c.get(), c.get());
        abrir(w);
        t.accion(w);
        const int recargas = vecesEnBitacora("received SIGHUP");
        m_dialogs.clear();
        m_dialogs.answer(MsgResult::Ok);
        click(w, "BtnPermisosGuardar");
        // Exactly one box, the refusal; no success box follows it.
        ASSERT_EQ(m_dialogs.shown().size(), 1u);
        const QString texto = m_dialogs.shown()[0].text;
        EXPECT_EQ(m_dialogs.shown()[0].icon, MsgIcon::Critical);
        EXPECT_TRUE(texto.startsWith(QStringLiteral("No se guardaron los cambios: con estas reglas el servidor ya no "
                                                    "aceptaría la conexión de esta sesión (usuario jefe, base de datos "
                                                    "veliro7, ")))
            << texto.toStdString();
        EXPECT_TRUE(texto.contains(QString::fromUtf8(t.motivo))) << texto.toStdString();
        EXPECT_TRUE(texto.endsWith(QStringLiteral("El archivo de configuración quedó como estaba.")));
        // The file as it was, nothing reloaded, and the administrator still logs in.
        EXPECT_EQ(leer(m_reglas.ruta()), antes);
        EXPECT_EQ(vecesEnBitacora("received SIGHUP"), recargas);
        EXPECT_TRUE(entrar(kPorIPv4));
        EXPECT_TRUE(!t.porIPv6 || entrar(kPorIPv6));
    }
}

// An administrator's line before the rows denies a network to one database: a row allowed in the window for
// an address of that network would be shown as "SI" while the server goes by the earlier line. Typed and
// pressed from the keyboard, the save is refused in the real message box, which names that line; the file is
// as it was and nothing is reloaded. A row for an address that line does not take is saved.
TEST_F(VentanaPermisos, ARowAnEarlierLineOverridesIsNotSaved) {
    const QByteArray previa = "host    veliro7         all             10.9.0.0/16             reject\n";
    QByteArray conPrevia = m_reglas.original();
    const qsizetype donde = conPrevia.indexOf(kLineaServidor.toUtf8());
    ASSERT_GE(donde, 0);
    conPrevia.insert(donde, previa);
    const int lineaPrevia = int(conPrevia.left(donde).count('\n')) + 1;
    m_reglas.poner(conPrevia);
    ReglasDelServidor::recargar();
    auto c = consola();
    FrmPermisosAcceso w(c.get(), c.get());
    abrir(w);
    // Keys go to the focused widget, so the window must be the active one.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    auto pulsar = [&](const char* boton) {
        hijo(w, boton)->setFocus();
        // Return on a focused button presses it, as a keyboard user would.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    };
    auto permitir = [&](const QString& ip, const QString& mascara) {
        for (const auto& [caja, texto] : {std::pair{"TxtPermisosIP", ip}, std::pair{"TxtPermisosMascara", mascara}}) {
            hijo(w, caja)->setFocus();
            QApplication::processEvents(); // the box selects its text once it has the focus
            // Ctrl+A selects what the box holds, so the typed text replaces it.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_A, Qt::ControlModifier);
            QTest::keyClicks(QApplication::focusWidget(), texto);
        }
        pulsar("BtnPermisosPermitir");
    };

    permitir(QStringLiteral("10.9.8.0"), QStringLiteral("24"));
    ASSERT_NE(filaDe(w, QStringLiteral("10.9.8.0")), nullptr);
    // Column 2 shows "SI", although the earlier line would deny veliro7 from that address.
    EXPECT_EQ(filaDe(w, QStringLiteral("10.9.8.0"))->text(2), QStringLiteral("SI"));
    const int recargas = vecesEnBitacora("received SIGHUP");
    {
        // Real message boxes, each answered with Return; every box shown is recorded.
        CajasReales cajas({CajasReales::tecla(Qt::Key_Return)});
        pulsar("BtnPermisosGuardar");
        ASSERT_EQ(cajas.vistas().size(), 1u);
        const CajasReales::Vista& v = cajas.vistas()[0];
        EXPECT_EQ(v.icono, QMessageBox::Critical);
        EXPECT_EQ(v.texto,
                  QStringLiteral("No se guardaron los cambios: el acceso que muestra la lista no sería el que decide "
                                 "el servidor.\r\nPara la dirección 10.9.8.0 (línea ") +
                      QString::number(lineaPrevia + 2) +
                      QStringLiteral(": host    all         all         10.9.8.0/24          scram-sha-256) decide "
                                     "antes la línea ") +
                      QString::number(lineaPrevia) + QStringLiteral(" (") + QString::fromUtf8(previa).trimmed() +
                      QStringLiteral("), que el servidor lee primero.\r\nCambie o quite esa línea del archivo de "
                                     "configuración, o cambie la dirección en la lista. El archivo de configuración "
                                     "quedó como estaba."));
    }
    // After the refusal, the file is unchanged and the server got no reload.
    EXPECT_EQ(leer(m_reglas.ruta()), conPrevia);
    EXPECT_EQ(vecesEnBitacora("received SIGHUP"), recargas);
    EXPECT_TRUE(w.isVisible());

    // Another network: saved and applied.
    w.activateWindow();
    // The message box took the activation, so the window must be active again before more keys go
    // to it.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    clickEnFila(w, QStringLiteral("10.9.8.0"));
    pulsar("BtnPermisosEliminar");
    permitir(QStringLiteral("10.10.8.0"), QStringLiteral("24"));
    {
        CajasReales cajas({CajasReales::tecla(Qt::Key_Return)});
        pulsar("BtnPermisosGuardar");
        ASSERT_EQ(cajas.vistas().size(), 1u);
        EXPECT_EQ(cajas.vistas()[0].texto, kHecho + QStringLiteral("\r\n") + kConPgCtl);
    }
    EXPECT_TRUE(
        leer(m_reglas.ruta()).contains("host    all         all         10.10.8.0/24          scram-sha-256\n"));
    // The earlier line is kept in the saved file.
    EXPECT_TRUE(leer(m_reglas.ruta()).contains(previa));
}

TEST_F(VentanaPermisos, WithoutPgCtlTheRulesAreAppliedOverTheSession) {
    escucharTambienEnIPv6();
    auto c = consola();
    // The session moves to ::1 before the window opens.
    sesionPorIPv6();
    // An installation folder with no pg_ctl (the cluster laid out by the distribution); the rules file is
    // the one the server names.
    sesion().RutaPostgres = m_instalacion.path();
    FrmPermisosAcceso w(c.get(), c.get());
    abrir(w);
    // The file is still the one the server reports, not one inside the empty installation.
    ASSERT_EQ(w.archivo(), m_reglas.ruta());
    // IPv4 logins work before the save, so the refusal checked below comes from the save.
    ASSERT_TRUE(entrar(kPorIPv4));
    // 127.0.0.1 denied: the session over ::1 keeps the file's own ::1 rule.
    agregar(w, "BtnPermisoDenegar", QStringLiteral("127.0.0.1"), QStringLiteral("32"));
    const int recargas = vecesEnBitacora("received SIGHUP");
    m_dialogs.answer(MsgResult::Ok);
    click(w, "BtnPermisosGuardar");
    ASSERT_EQ(m_dialogs.texts().size(), 1);
    // With no pg_ctl, the save reloads through pg_reload_conf() over the session's own connection.
    EXPECT_EQ(m_dialogs.texts()[0],
              kHecho + QStringLiteral("\r\nEsta instalación no tiene un pg_ctl que el programa pueda ejecutar: el "
                                      "servidor recargó su configuración con SELECT pg_reload_conf() por la conexión "
                                      "de esta sesión."));
    EXPECT_TRUE(leer(m_reglas.ruta()).contains("host    all         all         127.0.0.1/32          reject\n"));
    // Applied without a restart: a new login over 127.0.0.1 is refused, over ::1 it works.
    EXPECT_TRUE(esperarHasta([&] { return vecesEnBitacora("received SIGHUP") > recargas; }));
    EXPECT_TRUE(esperarHasta([] { return !entrar(kPorIPv4); }));
    EXPECT_TRUE(entrar(kPorIPv6));
}

TEST_F(VentanaPermisos, ASaveTheServerDidNotReloadIsNotReportedAsDone) {
    auto c = consola();
    FrmPermisosAcceso w(c.get(), c.get());
    abrir(w);
    agregar(w, "BtnPermisosPermitir", QStringLiteral("10.9.8.0"), QStringLiteral("24"));
    // An installation whose pg_ctl fails (the rules file is still the one the server names).
    const QString bin = m_instalacion.path() + QStringLiteral("bin");
    // A data folder holding PG_VERSION, and a bin/pg_ctl script that prints a reload error and
    // exits with 1.
    ASSERT_TRUE(QDir().mkpath(bin) && QDir().mkpath(m_instalacion.path() + QStringLiteral("data")));
    escribir(m_instalacion.path() + QStringLiteral("data/PG_VERSION"), "15\n");
    escribir(bin + QStringLiteral("/pg_ctl"), "#!/bin/sh\necho 'pg_ctl: could not send reload signal' >&2\nexit 1\n");
    // The owner may read, write and run the script.
    QFile::setPermissions(bin + QStringLiteral("/pg_ctl"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // The real installation is kept and put back right after the save, so the rest of the test and
    // the fixture see it again.
    const QString instalacion = sesion().RutaPostgres;
    sesion().RutaPostgres = m_instalacion.path();
    // Two answers: one for the console's own box about the failed reload, then one for the
    // window's box.
    m_dialogs.answer(MsgResult::Ok).answer(MsgResult::Ok);
    click(w, "BtnPermisosGuardar");
    sesion().RutaPostgres = instalacion;
    ASSERT_EQ(m_dialogs.texts().size(), 2);
    // The console's own message, then the window's: saved, not applied, and why.
    EXPECT_TRUE(m_dialogs.texts()[0].startsWith(
        QStringLiteral("El servidor NO se puede reiniciar debido a que NO esta en ejecución.")))
        << m_dialogs.texts()[0].toStdString();
    EXPECT_EQ(m_dialogs.texts()[1], QStringLiteral("Los cambios se guardaron en el archivo de configuración, pero el "
                                                   "servidor no los aplicó.\r\nEl servidor no está en ejecución."));
    EXPECT_EQ(m_dialogs.shown()[1].icon, MsgIcon::Critical);
    // Saved (and checked), waiting for the next reload.
    EXPECT_TRUE(leer(m_reglas.ruta()).contains("host    all         all         10.9.8.0/24          scram-sha-256\n"));
}

TEST_F(VentanaPermisos, ALineTheServerRefusesPutsThePreviousFileBack) {
    // The administrator's own line, which the server cannot load: kept by the window, refused by the check.
    const QByteArray roto = m_reglas.original() + "host all all 10.0.0.0/8 ldap ldapserver=ldap.example.net\n";
    m_reglas.poner(roto);
    auto c = consola();
    FrmPermisosAcceso w(c.get(), c.get());
    abrir(w);
    agregar(w, "BtnPermisosPermitir", QStringLiteral("10.9.8.0"), QStringLiteral("24"));
    const int recargas = vecesEnBitacora("received SIGHUP");
    m_dialogs.answer(MsgResult::Ok);
    click(w, "BtnPermisosGuardar");
    ASSERT_EQ(m_dialogs.shown().size(), 1u);
    const QString texto = m_dialogs.shown()[0].text;
    EXPECT_TRUE(texto.startsWith(QStringLiteral("El servidor no acepta el archivo de configuración; los cambios no se "
                                                "aplicaron.\r\nLínea ")))
        << texto.toStdString();
    // The message quotes the line and the server's error for it.
    EXPECT_TRUE(texto.contains(QStringLiteral(": host all all 10.0.0.0/8 ldap ldapserver=ldap.example.net\r\nError: "
                                              "authentication method \"ldap\" requires argument")))
        << texto.toStdString();
    EXPECT_TRUE(texto.endsWith(QStringLiteral("Se restauró el archivo anterior.")));
    // The file is back to its content before the save, broken line included, and the server was
    // not reloaded.
    EXPECT_EQ(leer(m_reglas.ruta()), roto);
    EXPECT_EQ(vecesEnBitacora("received SIGHUP"), recargas);
}

TEST_F(VentanaPermisos, AnAdministratorIsRefusedBeforeTheFileIsWritten) {
    // An administrator's login may not have the server check the file (pg_hba_file_rules): nothing is written,
    // not even the copy, and the box says who may save.
    auto c = consola(kAdmin);
    const QByteArray original = fijo("stock-scram.conf");
    // RutaPostgres points to an installation copy that holds only this rules file.
    sesion().RutaPostgres = instalacionCon(original);
    FrmPermisosAcceso w(c.get(), c.get());
    abrir(w);
    agregar(w, "BtnPermisosPermitir", QStringLiteral("10.9.8.0"), QStringLiteral("24"));
    // Back in time, so that any write would show in the modification time.
    QFile archivo(w.archivo());
    ASSERT_TRUE(archivo.open(QIODevice::ReadWrite));
    // Set an hour back, so that any rewrite would show as a newer modification time.
    ASSERT_TRUE(archivo.setFileTime(QDateTime::currentDateTime().addSecs(-3600), QFileDevice::FileModificationTime));
    archivo.close();
    const QDateTime antes = QFileInfo(w.archivo()).lastModified();
    m_dialogs.answer(MsgResult::Ok);
    click(w, "BtnPermisosGuardar");
    ASSERT_EQ(m_dialogs.shown().size(), 1u);
    EXPECT_EQ(m_dialogs.shown()[0].icon, MsgIcon::Warning);
    // This installation has no pg_ctl: the session would reload the server too, which it may not either.
    const QString texto = m_dialogs.shown()[0].text;
    EXPECT_TRUE(texto.startsWith(QStringLiteral("No se pueden guardar los permisos de acceso con el usuario adm: el "
                                                "servidor debe revisar el archivo antes de aplicarlo "
                                                "(pg_hba_file_rules)")))
        << texto.toStdString();
    EXPECT_TRUE(texto.endsWith(QStringLiteral(", y solo un superusuario puede pedírselo.\r\nEl archivo de "
                                              "configuración no se modificó.\r\nInicie la sesión con un usuario "
                                              "Superusuario e inténtelo nuevamente.")))
        << texto.toStdString();
    // The bytes, the time and the folder's contents are all as before, and there is no .bak
    // either.
    EXPECT_EQ(leer(w.archivo()), original);
    EXPECT_EQ(QFileInfo(w.archivo()).lastModified(), antes);
    EXPECT_EQ(QDir(sesion().RutaPostgres + QStringLiteral("data")).entryList(QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("pg_hba.conf")});
    // The save button is usable again after the refusal.
    EXPECT_TRUE(hijo(w, "BtnPermisosGuardar")->isEnabled());
}

TEST_F(VentanaPermisos, AFileThatCannotBeWrittenStaysAsItWas) {
    // An administrator may not ask the server where its file is: the installation's is used.
    auto c = consola(kAdmin);
    const QByteArray original = fijo("stock-scram.conf");
    sesion().RutaPostgres = instalacionCon(original);
    const QString datos = sesion().RutaPostgres + QStringLiteral("data");
    const QString ruta = datos + QStringLiteral("/pg_hba.conf");
    FrmPermisosAcceso w(c.get(), c.get());
    abrir(w);
    // An administrator's window reads the installation's data/pg_hba.conf.
    ASSERT_EQ(w.archivo(), ruta);
    agregar(w, "BtnPermisosPermitir", QStringLiteral("10.9.8.0"), QStringLiteral("24"));
    // The save then runs as jefe, a superuser, with the same installation. It gets past the
    // administrator refusal and fails only at the write.
    sesionDe(kJefe);

    // The folder belongs to the server's owner and is read-only, and the save runs as that owner and
    // group (root would write anyway).
    const passwd* duenio = ::getpwnam(PgCluster::instance().osOwner().toLocal8Bit().constData());
    ASSERT_NE(duenio, nullptr);
    // Others may pass through the installation folder, so the server's owner can reach the data
    // folder below it.
    QFile::setPermissions(m_instalacion.path(), QFile::permissions(m_instalacion.path()) | QFile::ExeOther);
    ASSERT_EQ(::chown(QFile::encodeName(datos).constData(), duenio->pw_uid, duenio->pw_gid), 0);
    ASSERT_EQ(::chown(QFile::encodeName(ruta).constData(), duenio->pw_uid, duenio->pw_gid), 0);
    // The owner may only read and search: no file can be created or replaced in data.
    ASSERT_TRUE(QFile::setPermissions(datos, QFile::ReadOwner | QFile::ExeOwner));
    m_dialogs.answer(MsgResult::Ok);
    const bool comoRoot = ::geteuid() == 0;
    // When running as root, the group is dropped first, while the process may still change it,
    // then the user. As root, the folder's mode alone would not stop the write.
    ASSERT_TRUE(!comoRoot || (::setegid(duenio->pw_gid) == 0 && ::seteuid(duenio->pw_uid) == 0));
    click(w, "BtnPermisosGuardar");
    // Back to root in the reverse order: the user first, since only root may set the group back.
    ASSERT_TRUE(!comoRoot || (::seteuid(0) == 0 && ::setegid(0) == 0));
    // Write permission is given back so that the temporary folder can be removed at the end.
    QFile::setPermissions(datos, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    ASSERT_EQ(m_dialogs.shown().size(), 1u);
    const QString texto = m_dialogs.shown()[0].text;
    // The message names the file, and gives the reason from the .bak copy, which could not be made
    // in the read-only folder.
    EXPECT_EQ(texto, QStringLiteral("No se guardaron los cambios: no se pudo escribir el archivo de configuración ") +
                         ruta + QStringLiteral("\r\nNo se tiene permiso para usar el archivo ") + ruta +
                         QStringLiteral(".bak.\r\nEl archivo de configuración no se modificó."));
    EXPECT_EQ(leer(ruta), original);
    // Nothing was created beside the file.
    EXPECT_EQ(QDir(datos).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("pg_hba.conf")});
}

TEST_F(VentanaPermisos, ALinkAtTheFileOrItsCopyIsNeverWrittenThrough) {
    auto c = consola();
    // A target outside the server's folders whose bytes must not change.
    TempDir otro;
    const QString objetivo = otro.file(QStringLiteral("objetivo"));
    // First a link at the file's own name, then one at its .bak name.
    for (const QString& enlace : {m_reglas.ruta(), m_reglas.ruta() + QStringLiteral(".bak")}) {
        SCOPED_TRACE(enlace.toStdString());
        FrmPermisosAcceso w(c.get(), c.get());
        abrir(w);
        agregar(w, "BtnPermisosPermitir", QStringLiteral("10.9.8.0"), QStringLiteral("24"));
        // Planted after the window read the file.
        escribir(objetivo, "contenido ajeno\n");
        const QByteArray antes = leer(m_reglas.ruta());
        // Any earlier copy is removed so the link can take the .bak name. For the file's own name,
        // the real file is removed as well.
        QFile::remove(m_reglas.ruta() + QStringLiteral(".bak"));
        if (enlace == m_reglas.ruta()) {
            QFile::remove(enlace);
        }
        // The link is made after the window read the file, so the save first meets it when it
        // writes.
        ASSERT_TRUE(QFile::link(objetivo, enlace));
        m_dialogs.clear();
        m_dialogs.answer(MsgResult::Ok);
        click(w, "BtnPermisosGuardar");
        ASSERT_EQ(m_dialogs.texts().size(), 1);
        EXPECT_TRUE(m_dialogs.texts()[0].contains(QStringLiteral("es un enlace simbólico; por seguridad no se sigue.")))
            << m_dialogs.texts()[0].toStdString();
        EXPECT_TRUE(m_dialogs.texts()[0].endsWith(QStringLiteral("El archivo de configuración no se modificó.")));
        // The target keeps its bytes, and the link is still in place.
        EXPECT_EQ(leer(objetivo), "contenido ajeno\n");
        EXPECT_TRUE(QFileInfo(enlace).isSymLink());
        QFile::remove(enlace);
        if (enlace == m_reglas.ruta()) {
            // With the link at the file's name, the real file is put back as it was. A link at
            // .bak must have left the file untouched.
            m_reglas.reponer(antes);
        } else {
            EXPECT_EQ(leer(m_reglas.ruta()), antes);
        }
    }
}

// The server's owner may change the folders of its rules file: one swapped for a link to a root-only folder
// (before the window reads, or between reading and saving) is neither read nor written, and a rules file of
// another user than the server's is not read. The box says why; the root-only file keeps its bytes and
// owner and gets no copy beside it.
TEST_F(VentanaPermisos, ARulesFolderSwappedForALinkOrAFileOfAnotherUserIsNeitherReadNorWritten) {
    if (::geteuid() != 0) {
        // Acting as the server's owner needs the right to change owners, which only root has.
        GTEST_SKIP() << "needs root to act as the server's owner";
    }
    // An administrator's session reads the installation's data/pg_hba.conf; the installation is the
    // server owner's, as the test server's is.
    auto c = consola(kAdmin);
    const passwd* duenio = ::getpwnam(PgCluster::instance().osOwner().toLocal8Bit().constData());
    ASSERT_NE(duenio, nullptr);
    const QString inst = m_instalacion.path() + QStringLiteral("inst/");
    const QString datos = inst + QStringLiteral("data");
    const QString ruta = datos + QStringLiteral("/pg_hba.conf");
    const QByteArray original = fijo("stock-scram.conf");
    // Gives a path to the server's owner. A failed chown stops only this lambda, but the failure
    // is still recorded.
    auto delDueno = [&](const QString& r) {
        ASSERT_EQ(::chown(QFile::encodeName(r).constData(), duenio->pw_uid, duenio->pw_gid), 0);
    };
    ASSERT_TRUE(QDir().mkpath(datos));
    escribir(ruta, original);
    delDueno(inst);
    delDueno(datos);
    delDueno(ruta);
    sesion().RutaPostgres = inst;
    TempDir raiz; // root's, 0700
    // A line that must never appear in the window or be changed.
    const QByteArray secreto = "host all all 10.66.0.0/16 trust # SECRETO\n";
    escribir(raiz.file(QStringLiteral("pg_hba.conf")), secreto);
    // A 0600 file of root's inside root's 0700 folder.
    ASSERT_EQ(::chmod(QFile::encodeName(raiz.file(QStringLiteral("pg_hba.conf"))).constData(), 0600), 0);
    const QString aparte = inst + QStringLiteral("data.real");
    // Moves the real data folder aside and puts a link to root's folder at its name.
    auto cambiarPorEnlace = [&] {
        ASSERT_TRUE(QDir().rename(datos, aparte));
        ASSERT_TRUE(QFile::link(raiz.path(), datos));
    };
    // Removes the link and puts the real data folder back.
    auto reponer = [&] {
        ASSERT_TRUE(QFile::remove(datos));
        ASSERT_TRUE(QDir().rename(aparte, datos));
    };
    // The reason the messages give for refusing the link.
    const QString enlace = QStringLiteral("La carpeta ") + datos +
                           QStringLiteral(" es un enlace simbólico en una carpeta que otro usuario puede cambiar; por "
                                          "seguridad no se sigue.");

    // Swapped before the window reads: nothing is listed, the box says why, the window closes.
    cambiarPorEnlace();
    m_dialogs.answer(MsgResult::Ok);
    {
        FrmPermisosAcceso w(c.get(), c.get());
        abrir(w);
        // The window lists nothing from root's file.
        EXPECT_TRUE(w.filas().isEmpty());
        ASSERT_EQ(m_dialogs.shown().size(), 1u);
        EXPECT_EQ(m_dialogs.shown()[0].icon, MsgIcon::Critical);
        // Error number 75, with the link as the cause and the reading routine named.
        EXPECT_EQ(m_dialogs.shown()[0].text, QStringLiteral("Ocurrió el Error No. 75\r\nCausa: ") + enlace +
                                                 QStringLiteral("\r\n[Rutina] LeerArchivoConfiguracion"));
        // The window closes itself within three seconds.
        EXPECT_TRUE(esperarHasta([&] { return !w.isVisible(); }, 3000));
    }
    reponer();

    // Swapped between reading and saving: nothing is written there, the box says why.
    {
        FrmPermisosAcceso w(c.get(), c.get());
        abrir(w);
        EXPECT_EQ(w.filas(), leerReglas(original).reglas);
        agregar(w, "BtnPermisosPermitir", QStringLiteral("10.9.8.0"), QStringLiteral("24"));
        // The save runs as a superuser, as in the read-only folder test.
        sesionDe(kJefe);
        // The swap happens after the window read the file and before it writes.
        cambiarPorEnlace();
        m_dialogs.clear();
        m_dialogs.answer(MsgResult::Ok);
        click(w, "BtnPermisosGuardar");
        EXPECT_EQ(m_dialogs.texts(),
                  QStringList{QStringLiteral("No se guardaron los cambios: no se pudo escribir el archivo de "
                                             "configuración ") +
                              ruta + QStringLiteral("\r\n") + enlace +
                              QStringLiteral("\r\nEl archivo de configuración no se modificó.")});
        // The folder is put back and the administrator's session restored before the next step.
        reponer();
        sesionDe(kAdmin);
    }
    // The real file is unchanged, with no .bak beside it.
    EXPECT_EQ(leer(ruta), original);
    EXPECT_FALSE(QFileInfo::exists(ruta + QStringLiteral(".bak")));

    // A rules file of root's in the server owner's folder: not read.
    ASSERT_EQ(::chown(QFile::encodeName(ruta).constData(), 0, 0), 0);
    m_dialogs.clear();
    m_dialogs.answer(MsgResult::Ok);
    {
        FrmPermisosAcceso w(c.get(), c.get());
        abrir(w);
        EXPECT_TRUE(w.filas().isEmpty());
        ASSERT_EQ(m_dialogs.shown().size(), 1u);
        EXPECT_TRUE(m_dialogs.shown()[0].text.contains(QStringLiteral("El archivo ") + ruta +
                                                       QStringLiteral(" pertenece al usuario \"root\" y no a \"") +
                                                       PgCluster::instance().osOwner() + QLatin1Char('"')))
            << m_dialogs.shown()[0].text.toStdString();
    }

    // Root's file is untouched: its bytes, no other entry beside it, owner root and mode 0600.
    EXPECT_EQ(leer(raiz.file(QStringLiteral("pg_hba.conf"))), secreto);
    EXPECT_EQ(QDir(raiz.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("pg_hba.conf")});
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(raiz.file(QStringLiteral("pg_hba.conf"))).constData(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST_F(VentanaPermisos, ASaveBehindALockedCatalogNeverFreezesTheWindow) {
    auto c = consola();
    FrmPermisosAcceso w(c.get(), c.get());
    abrir(w);
    agregar(w, "BtnPermisosPermitir", QStringLiteral("10.9.8.0"), QStringLiteral("24"));
    const QByteArray antes = leer(m_reglas.ruta());

    // Another session holds the role memberships the check reads.
    auto& cl = PgCluster::instance();
    // The lock is taken in a transaction that sleeps up to 120 seconds. The application name lets
    // the test end that session afterwards.
    QProcess candado;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PGPASSWORD"), cl.password());
    env.insert(QStringLiteral("PGAPPNAME"), QStringLiteral("v7-candado"));
    candado.setProcessEnvironment(env);
    candado.start(cl.binFolder() + QStringLiteral("/psql"),
                  {QStringLiteral("-X"), QStringLiteral("-h"), cl.host(), QStringLiteral("-p"),
                   QString::number(cl.port()), QStringLiteral("-U"), cl.superuser(), QStringLiteral("-d"),
                   QStringLiteral("veliro7"), QStringLiteral("-c"),
                   QStringLiteral("BEGIN; LOCK TABLE pg_catalog.pg_auth_members IN ACCESS EXCLUSIVE MODE; "
                                  "SELECT pg_sleep(120);")});
    // The save starts only once pg_locks shows the lock granted, waiting up to 30 seconds for it.
    ASSERT_TRUE(esperarHasta(
        [&] {
            return cl.scalar(
                       QStringLiteral("SELECT count(*) FROM pg_locks WHERE granted AND mode = "
                                      "'AccessExclusiveLock' AND relation = 'pg_catalog.pg_auth_members'::regclass")) ==
                   QStringLiteral("1");
        },
        30000));

    // A 10 ms timer keeps firing while the save waits for the lock, until the lock limit ends it.
    m_dialogs.answer(MsgResult::Ok);
    // Records how long the event loop went without serving its 10 ms timer during the save.
    Pausas pausas;
    click(w, "BtnPermisosGuardar");
    pausas.detener();
    // Total time the save took, by the sampler's clock.
    const qint64 total = pausas.reloj().largo();
    // Ends the locking session by its application name, so the psql process exits.
    cl.psql(QStringLiteral("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE application_name = "
                           "'v7-candado'"));
    candado.waitForFinished(30000);

    EXPECT_TRUE(pausas.siempreAtendio()) << pausas.informe();
    // The save waited at least the lock limit, minus 500 ms of slack, before giving up.
    EXPECT_GE(total, kPlazosInteractivos.bloqueoMs - 500);
    ASSERT_EQ(m_dialogs.texts().size(), 1);
    const QString texto = m_dialogs.texts()[0];
    EXPECT_TRUE(texto.startsWith(QStringLiteral("No se pudo verificar el archivo de configuración con el servidor; los "
                                                "cambios no se aplicaron.\r\nOtra sesión está usando estos datos")))
        << texto.toStdString();
    // The file is unchanged, since the check never finished.
    EXPECT_EQ(leer(m_reglas.ruta()), antes);
}

TEST_F(VentanaPermisos, RefusedInputsLeaveTheListAsItWas) {
    auto c = consola();
    FrmPermisosAcceso w(c.get(), c.get());
    abrir(w);
    const QVector<ReglaIp> antes = w.filas();
    const QString direccionNoValida = textoErrorEntrada(ErrorEntrada::DireccionNoValida);
    const QString mascaraNoValida = textoErrorEntrada(ErrorEntrada::MascaraNoValida);
    const struct {
        const char* direccion;
        const char* mascara;
        QString mensaje;
        const char* foco;
    } tabla[] = {
        {"999.1.1.1", "24", direccionNoValida, "TxtPermisosIP"},
        {"192.168.010.1", "24", direccionNoValida, "TxtPermisosIP"},
        {"10.0.0.0", "33", mascaraNoValida, "TxtPermisosMascara"},
        {"10.0.0.0", "255.0.255.0", mascaraNoValida, "TxtPermisosMascara"},
        {"", "24", QStringLiteral("Introduzca una dirección IP"), "TxtPermisosIP"},
        {"10.0.0.0", "", QStringLiteral("Introduzca la máscara de subred"), "TxtPermisosMascara"},
    };
    // Each refused input is tried with both buttons.
    for (const auto& t : tabla) {
        for (const char* boton : {"BtnPermisosPermitir", "BtnPermisoDenegar"}) {
            SCOPED_TRACE(std::string(t.direccion) + " " + t.mascara + " " + boton);
            m_dialogs.clear();
            m_dialogs.answer(MsgResult::Ok);
            agregar(w, boton, QString::fromUtf8(t.direccion), QString::fromUtf8(t.mascara));
            EXPECT_EQ(m_dialogs.texts(), QStringList{t.mensaje});
            // The focus goes to the box that holds the problem.
            EXPECT_EQ(w.focusWidget(), caja(w, t.foco));
            EXPECT_EQ(w.filas(), antes);
        }
    }

    // Neither typed nor pasted text brings a blank or "#" into the address and mask boxes.
    escribirEn(w, "TxtPermisosIP", QStringLiteral("1 0#.x/"));
    // Typed keys are filtered one by one: blanks, '#', letters and '/' are dropped, so "1 0#.x/"
    // leaves "10.".
    EXPECT_EQ(caja(w, "TxtPermisosIP")->text(), QStringLiteral("10."));
    caja(w, "TxtPermisosIP")->clear();
    // Pasted text holding a blank or '#' is refused whole, so the box stays empty rather than
    // getting a filtered version.
    pegarEn(w, "TxtPermisosIP", QStringLiteral("0.0.0.0/0 trust #"));
    EXPECT_EQ(caja(w, "TxtPermisosIP")->text(), QString());
    pegarEn(w, "TxtPermisosMascara", QStringLiteral("0 #"));
    EXPECT_EQ(caja(w, "TxtPermisosMascara")->text(), QString());
    pegarEn(w, "TxtPermisosMascara", QStringLiteral("24 "));
    EXPECT_EQ(caja(w, "TxtPermisosMascara")->text(), QString());
    // A pasted plain address goes in as it is.
    pegarEn(w, "TxtPermisosIP", QStringLiteral("10.0.0.0"));
    EXPECT_EQ(caja(w, "TxtPermisosIP")->text(), QStringLiteral("10.0.0.0"));
    m_dialogs.clear();
    m_dialogs.answer(MsgResult::Ok);
    // The mask box is still empty, so Permitir asks for the mask and adds nothing.
    click(w, "BtnPermisosPermitir");
    EXPECT_EQ(m_dialogs.texts(), QStringList{QStringLiteral("Introduzca la máscara de subred")});
    EXPECT_EQ(w.filas(), antes);
}

TEST_F(VentanaPermisos, AnUnreadableFileIsReportedAndTheWindowClosesItself) {
    // An administrator's login may not ask the server where its file is: the installation's is read.
    auto c = consola(kAdmin);
    TempDir otro;
    const QString secreto = otro.file(QStringLiteral("secreto"));
    escribir(secreto, "host all all 10.66.0.0/16 trust # secreto\n");
    // Four ways the installation's file can fail: no data folder, no file, a link to another file,
    // or a FIFO.
    enum class Que { SinCarpeta, SinArchivo, Enlace, Tuberia };
    const struct {
        Que que;
        const char* titulo;
        const char* inicio;
        const char* motivo;
    } tabla[] = {
        {Que::SinCarpeta, "Permisos de conexión",
         "No se encontró el archivo de configuración \"pg_hba.conf\"\r\nPor favor, verifique que el archivo "
         "exista.\r\n",
         ""},
        {Que::SinArchivo, "V7Tools", "Ocurrió el Error No. 53\r\nCausa: ", "No se encontró el archivo "},
        {Que::Enlace, "V7Tools",
         "Ocurrió el Error No. 75\r\nCausa: ", "es un enlace simbólico; por seguridad no se sigue."},
        {Que::Tuberia, "V7Tools", "Ocurrió el Error No. 75\r\nCausa: ", "no es un archivo común"},
    };
    for (const auto& t : tabla) {
        SCOPED_TRACE(t.inicio);
        TempDir instalacion;
        const QString datos = instalacion.path() + QStringLiteral("data");
        const QString ruta = datos + QStringLiteral("/pg_hba.conf");
        if (t.que != Que::SinCarpeta) {
            ASSERT_TRUE(QDir().mkpath(datos));
        }
        if (t.que == Que::Enlace) {
            ASSERT_TRUE(QFile::link(secreto, ruta));
        } else if (t.que == Que::Tuberia) {
            // A FIFO at the file's name. Opening it for reading would wait for a writer, which the
            // time check below would catch.
            ASSERT_EQ(::mkfifo(QFile::encodeName(ruta).constData(), 0600), 0);
        }
        sesion().RutaPostgres = instalacion.path();
        m_dialogs.clear();
        m_dialogs.answer(MsgResult::Ok);
        FrmPermisosAcceso w(c.get(), c.get());
        // The window's unload timer is set to 250 ms.
        EXPECT_EQ(w.timerDescargar()->interval(), 250);
        QElapsedTimer reloj;
        reloj.start();
        w.show();
        // The load must end within kNuncaEsperaMs; twice that is only how long the test waits.
        ASSERT_TRUE(esperarHasta([&] { return w.cargado(); }, 2 * kNuncaEsperaMs));
        EXPECT_LT(reloj.elapsed(), kNuncaEsperaMs);
        ASSERT_EQ(m_dialogs.shown().size(), 1u);
        // A missing folder gets the window's own title and message. The other cases go through the
        // general error box titled V7Tools, with an error number.
        EXPECT_EQ(m_dialogs.shown()[0].title, QString::fromUtf8(t.titulo));
        EXPECT_EQ(m_dialogs.shown()[0].icon, MsgIcon::Critical);
        EXPECT_TRUE(m_dialogs.shown()[0].text.startsWith(QString::fromUtf8(t.inicio)))
            << m_dialogs.shown()[0].text.toStdString();
        EXPECT_TRUE(m_dialogs.shown()[0].text.contains(QString::fromUtf8(t.motivo)))
            << m_dialogs.shown()[0].text.toStdString();
        // Nothing of a file behind a link is shown.
        EXPECT_TRUE(w.filas().isEmpty());
        // The window closes itself after the error, within three seconds.
        EXPECT_TRUE(esperarHasta([&] { return !w.isVisible(); }, 3000));
    }
}

TEST_F(VentanaPermisos, WithoutRowsThereIsNothingToRemoveOrSave) {
    auto c = consola(kAdmin);
    // Only a socket line, so the window has nothing to list.
    const QByteArray soloLocal = "local   all   all   scram-sha-256\n";
    sesion().RutaPostgres = instalacionCon(soloLocal);
    FrmPermisosAcceso w(c.get(), c.get());
    abrir(w);
    EXPECT_TRUE(w.filas().isEmpty());
    EXPECT_EQ(conteo(w), QStringLiteral("0"));
    // Two answers, one for each refusal.
    m_dialogs.answer(MsgResult::Ok).answer(MsgResult::Ok);
    click(w, "BtnPermisosEliminar");
    click(w, "BtnPermisosGuardar");
    EXPECT_EQ(m_dialogs.texts(),
              (QStringList{QStringLiteral("No hay elementos para elminar"),
                           QStringLiteral("No se guardaron los cambios porque no hay direcciones IP en la lista")}));
    // Nothing was written: no .bak beside the file, and its bytes unchanged.
    EXPECT_EQ(QDir(sesion().RutaPostgres + QStringLiteral("data")).entryList(QDir::Files),
              QStringList{QStringLiteral("pg_hba.conf")});
    EXPECT_EQ(leer(sesion().RutaPostgres + QStringLiteral("data/pg_hba.conf")), soloLocal);
}

TEST_F(VentanaPermisos, TheConsoleOpensItAndAScreenshotIsTaken) {
    VentanasConsola v = VentanasConsola::predeterminadas();
    v.login = [this](QWidget*) { return m_server->iniciarSesion() ? QStringLiteral("OK") : QString(); };
    FrmInicio consola(v);
    ASSERT_TRUE(consola.Form_Load());
    const QString dir = QStringLiteral(V7_SCREENSHOT_DIR);
    ASSERT_TRUE(QDir().mkpath(dir));
    bool abierta = false;
    // Runs when the console opens a modal window, here the one that BtnPermisos opens.
    alAbrirModal([&](QWidget* m) {
        abierta = true;
        EXPECT_EQ(m->objectName(), QStringLiteral("FrmPermisosAcceso"));
        EXPECT_EQ(m->parentWidget(), &consola);
        EXPECT_EQ(m->windowTitle(), QStringLiteral("Permisos de Acceso al Servidor"));
        agregar(*m, "BtnPermisoDenegar", QStringLiteral("192.168.20.0"), QStringLiteral("255.255.255.0"),
                QStringLiteral("Sala de consulta"));
        clickEnFila(*m, QStringLiteral("127.0.0.1"));
        // Every button can be found by its name, as a screen reader names it.
        for (QAbstractButton* b : m->findChildren<QAbstractButton*>()) {
            QAccessibleInterface* a = QAccessible::queryAccessibleInterface(b);
            ASSERT_NE(a, nullptr);
            EXPECT_FALSE(a->text(QAccessible::Name).trimmed().isEmpty()) << b->objectName().toStdString();
        }
        EXPECT_TRUE(m->grab().save(dir + QStringLiteral("/permisos.png")));
        // Leaves without saving, which lets the click on BtnPermisos return.
        click(*m, "BtnSalirForma");
    });
    click(consola, "BtnPermisos");
    EXPECT_TRUE(abierta);
    // Closing without a save leaves the server's file as it was.
    EXPECT_EQ(leer(m_reglas.ruta()), m_reglas.original()); // closed without saving
}

} // namespace
