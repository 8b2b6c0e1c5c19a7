/*
 * Builds, runs and removes a throwaway PostgreSQL cluster for one test process. instance() creates
 * it on first use: init() lays out a private root folder, runs initdb as the cluster's OS owner,
 * appends server settings, writes a private ODBC driver registry, starts the server, launches a
 * watcher process and creates database veliro7. Server tools go through runAsOwner (through
 * runuser when running as root), while psql, scalar and comandoPsql connect as clients over
 * loopback TCP with the superuser's password. Cleanup has two routes: shutdown() from an atexit
 * handler on a normal exit, and the watcher when the process dies without running that handler.
 */
#include "tests/support/pg_cluster.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>

namespace v7::test {

namespace {

// Binding port 0 on loopback makes the kernel pick an unused port, which getsockname reads back
// before the socket is closed; returns 0 when bind fails.
int freePort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0) {
        socklen_t len = sizeof(a);
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
    }
    ::close(fd);
    return port;
}

// abort() runs no atexit handler, so after a failure here shutdown() never runs and only the
// watcher, if it was started, stops the cluster.
[[noreturn]] void fail(const QString& what) {
    std::fprintf(stderr, "test cluster: %s\n", qPrintable(what));
    std::fflush(stderr);
    std::abort();
}

// A watcher that outlives this test program: it holds the read end of a pipe whose write end only this
// program holds, so it reads end of file once the program is gone, however it ended, and then stops the
// cluster and removes its folder. CTest's time limit stops and kills the test's whole process tree (every
// descendant, whatever its process group) and runs no atexit handler: so the watcher is a grandchild whose
// parent exits at once, which leaves it an orphan of init, out of that tree.
void vigilarCluster(const QString& root, const QString& data, const QString& bin, const QString& owner) {
    // Any non-empty value keeps the folder; the server is stopped either way.
    const bool conservar = !qEnvironmentVariableIsEmpty("V7_KEEP_CLUSTER");
    // Immediate mode, waiting up to 30 seconds, so the cleanup cannot stall on open client
    // sessions.
    const QString pgctl = bin + QStringLiteral("/pg_ctl stop -w -t 30 -m immediate -D '") + data + QStringLiteral("'");
    QString guion = QStringLiteral("if [ -d '") + data + QStringLiteral("' ]; then ");
    // pg_ctl does not run as root, so as root the stop runs as the cluster's owner.
    guion += geteuid() == 0 ? QStringLiteral("runuser -u ") + owner + QStringLiteral(" -- ") + pgctl : pgctl;
    guion += QStringLiteral(" >/dev/null 2>&1; fi");
    if (!conservar) {
        guion += QStringLiteral("; rm -rf '") + root + QStringLiteral("'");
    }
    // The command is fully built before forking, so the child only has to make system calls.
    const QByteArray comando = guion.toLocal8Bit();
    int tubo[2];
    // O_CLOEXEC keeps both pipe ends out of every program this process starts later; a child
    // holding the write end would delay the end of file past this program's exit. Without a pipe
    // there is no watcher, and cleanup rests on shutdown() alone.
    if (::pipe2(tubo, O_CLOEXEC) != 0) {
        return;
    }
    // Two forks: the first child exits at once, and the grandchild becomes the watcher.
    const pid_t p = ::fork();
    if (p == 0) {
        if (::fork() != 0) {
            ::_exit(0); // the watcher's parent goes at once: the watcher is reparented
        }
        ::setsid(); // and out of the test's process group and session
        // Nothing else of the test program is held open meanwhile (its output pipes neither, which the test's
        // runner reads to their end): only the pipe's read end, as fd 3.
        if (tubo[0] != 3) {
            ::dup2(tubo[0], 3);
        }
        ::close_range(4, ~0U, 0);
        // Standard input, output and error all point at /dev/null so the watcher holds none of the
        // test runner's pipes.
        const int devnull = ::open("/dev/null", O_RDWR);
        ::dup2(devnull, 0);
        ::dup2(devnull, 1);
        ::dup2(devnull, 2);
        if (devnull > 3) {
            ::close(devnull);
        }
        // read() blocks until the last write end closes (returns 0); EINTR retries, and any other
        // error also ends the wait and runs the cleanup.
        char b = 0;
        for (;;) {
            const ssize_t n = ::read(3, &b, 1);
            if (n == 0 || (n < 0 && errno != EINTR)) {
                break;
            }
        }
        ::execl("/bin/sh", "sh", "-c", comando.constData(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(tubo[0]);
    // Reaps the first child, which exits at once, so it leaves no zombie; when fork failed there
    // is nothing to wait for.
    if (p > 0) {
        int estado = 0;
        while (::waitpid(p, &estado, 0) < 0 && errno == EINTR) {
        }
    }
    // The write end stays open, unread, for as long as this program lives.
}

// The exit code of chown is ignored.
void chownTree(const QString& path, const QString& owner) {
    QProcess::execute(QStringLiteral("chown"), {QStringLiteral("-R"), owner, path});
}

} // namespace

// Both paths come from the compile-time V7_SOURCE_DIR.
QString baseSchemaPath() {
    return QStringLiteral(V7_SOURCE_DIR "/schema/veliro7_base.sql");
}
QString librarySchemaPath() {
    return QStringLiteral(V7_SOURCE_DIR "/schema/veliro7_biblioteca.sql");
}

// A function-local static is initialised once. The object is never deleted, so it is still valid
// when the atexit handler calls instance() again; the handler is only registered after init()
// succeeded, because init() aborts on failure.
PgCluster& PgCluster::instance() {
    static PgCluster* c = [] {
        auto* p = new PgCluster();
        p->init();
        std::atexit([] { PgCluster::instance().shutdown(); });
        return p;
    }();
    return *c;
}

// Bare program names resolve against the server's bin folder. Input is /dev/null, output and
// errors are merged, messages are forced into the C locale, and the working folder is /, which the
// owner's user can enter. Returns -1 on a crash or after a two-minute timeout, when the process is
// killed.
int PgCluster::runAsOwner(const QString& program, const QStringList& args, QString* output) const {
    QProcess proc;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    proc.setProcessEnvironment(env);
    proc.setProcessChannelMode(QProcess::MergedChannels);
    proc.setStandardInputFile(QProcess::nullDevice());
    proc.setWorkingDirectory(QStringLiteral("/"));
    const QString exe = program.contains(QLatin1Char('/')) ? program : m_bin + QLatin1Char('/') + program;
    if (geteuid() == 0) {
        proc.start(QStringLiteral("runuser"),
                   QStringList{QStringLiteral("-u"), m_owner, QStringLiteral("--"), exe} + args);
    } else {
        proc.start(exe, args);
    }
    if (!proc.waitForFinished(120000)) {
        proc.kill();
        proc.waitForFinished();
        return -1;
    }
    if (output != nullptr) {
        *output = QString::fromLocal8Bit(proc.readAll());
    }
    return proc.exitStatus() == QProcess::NormalExit ? proc.exitCode() : -1;
}

// The order matters: folders and ownership before initdb, the port and settings before start, and
// the ODBC variables before any ODBC use.
void PgCluster::init() {
    m_bin = QStringLiteral(V7_PG_BINDIR);
    if (!QFileInfo::exists(m_bin + QStringLiteral("/initdb"))) {
        fail(QStringLiteral("no initdb in ") + m_bin);
    }
    // As root the cluster belongs to the OS user postgres; otherwise to the current user.
    m_owner = geteuid() == 0 ? QStringLiteral("postgres") : QString::fromLocal8Bit(getpwuid(geteuid())->pw_name);
    // XXXXXX becomes a unique suffix. Auto-removal is off so the folder survives this
    // QTemporaryDir going out of scope.
    QTemporaryDir tmp(QDir::tempPath() + QStringLiteral("/v7pg-XXXXXX"));
    tmp.setAutoRemove(false);
    if (!tmp.isValid()) {
        fail(QStringLiteral("no temporary folder"));
    }
    m_root = tmp.path();
    // An installation folder as root's own: root runs its programs (bin/), so nobody else may change it; the
    // server's folders in it (data/, its socket's and its log's) belong to the server's OS user.
    QFile::setPermissions(m_root, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                                      QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
    // The bin link makes installFolder() look like an installation folder.
    QFile::link(m_bin, m_root + QStringLiteral("/bin"));
    // data/, sock/ and log/ get mode 0700.
    for (const QString& propia : {dataFolder(), socketFolder(), m_root + QStringLiteral("/log")}) {
        QDir().mkdir(propia);
        QFile::setPermissions(propia, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    // The password file sits in the owner-only log/ folder, with mode 0600, and is removed right
    // after initdb, whatever its result.
    const QString pwfile = m_root + QStringLiteral("/log/pwfile");
    {
        QFile pw(pwfile);
        pw.open(QIODevice::WriteOnly);
        pw.write(password().toUtf8() + "\n");
    }
    QFile::setPermissions(pwfile, QFile::ReadOwner | QFile::WriteOwner);
    if (geteuid() == 0) {
        for (const QString& propia : {dataFolder(), socketFolder(), m_root + QStringLiteral("/log")}) {
            chownTree(propia, m_owner);
        }
    }
    QString out;
    // Creates the cluster with the fixed superuser and password, SCRAM authentication for every
    // connection, UTF8 encoding, no locale and no syncing to disk.
    int rc = runAsOwner(QStringLiteral("initdb"),
                        {QStringLiteral("-D"), dataFolder(), QStringLiteral("-U"), superuser(), QStringLiteral("-A"),
                         QStringLiteral("scram-sha-256"), QStringLiteral("--pwfile=") + pwfile, QStringLiteral("-E"),
                         QStringLiteral("UTF8"), QStringLiteral("--no-locale"), QStringLiteral("--no-sync")},
                        &out);
    QFile::remove(pwfile);
    if (rc != 0) {
        fail(QStringLiteral("initdb failed: ") + out);
    }
    // The port is chosen only now and written straight into the configuration.
    m_port = freePort();
    {
        QFile conf(dataFolder() + QStringLiteral("/postgresql.conf"));
        conf.open(QIODevice::Append);
        QTextStream ts(&conf);
        // Appended lines override earlier ones in postgresql.conf, since the last setting wins.
        // The collector writes into data/pg_log, which logTail reads.
        ts << "\nport = " << m_port << "\n"
           << "listen_addresses = '127.0.0.1'\n"
           << "unix_socket_directories = '" << socketFolder() << "'\n"
           << "logging_collector = on\n"
           << "log_directory = 'pg_log'\n"
           << "log_filename = 'postgresql-%Y-%m-%d_%H%M%S.log'\n"
           << "fsync = off\n"
           << "lc_messages = 'C'\n";
    }
    // Private ODBC driver registry: both names psqlODBC is reached by, no communication log. A test
    // program that sets V7_TEST_SIN_ALIAS=1 gets only the distribution's own names (the driver
    // manager reads its registry once per process, so this cannot change within a program).
    {
        QFile ini(m_root + QStringLiteral("/odbcinst.ini"));
        ini.open(QIODevice::WriteOnly);
        QTextStream ts(&ini);
        // The alias is registered unless V7_TEST_SIN_ALIAS is exactly "1"; with "1" only the
        // "PostgreSQL Unicode" and "PostgreSQL ANSI" entries are written.
        const bool alias = qEnvironmentVariable("V7_TEST_SIN_ALIAS") != QLatin1String("1");
        for (const char* name : {"PostgreSQL ODBC Driver(UNICODE)", "PostgreSQL Unicode"}) {
            if (alias || QLatin1String(name) != QLatin1String("PostgreSQL ODBC Driver(UNICODE)")) {
                ts << "[" << name << "]\nDriver=psqlodbcw.so\nCommLog=0\nDebug=0\n\n";
            }
        }
        ts << "[PostgreSQL ANSI]\nDriver=psqlodbca.so\nCommLog=0\nDebug=0\n\n";
        // odbc.ini is created empty, so no data source names are defined.
        QFile odbc(m_root + QStringLiteral("/odbc.ini"));
        odbc.open(QIODevice::WriteOnly);
    }
    // The driver manager then reads odbcinst.ini from the cluster's root instead of the system's.
    qputenv("ODBCSYSINI", QFile::encodeName(m_root));
    qputenv("ODBCINSTINI", "odbcinst.ini");
    if (!start()) {
        fail(QStringLiteral("the server did not start:\n") + logTail());
    }
    // Set before the watcher starts; shutdown() does nothing without it.
    m_started = true;
    vigilarCluster(m_root, dataFolder(), m_bin, m_owner);
    freshDatabase();
}

// Waits up to 60 seconds for the server to accept connections; log/server.log catches the output
// written before the logging collector takes over.
bool PgCluster::start() {
    QString out;
    int rc = runAsOwner(QStringLiteral("pg_ctl"),
                        {QStringLiteral("start"), QStringLiteral("-w"), QStringLiteral("-t"), QStringLiteral("60"),
                         QStringLiteral("-D"), dataFolder(), QStringLiteral("-l"),
                         m_root + QStringLiteral("/log/server.log")},
                        &out);
    return rc == 0;
}

// Fast mode ends open sessions instead of waiting for them.
bool PgCluster::stop() {
    QString out;
    return runAsOwner(QStringLiteral("pg_ctl"),
                      {QStringLiteral("stop"), QStringLiteral("-w"), QStringLiteral("-m"), QStringLiteral("fast"),
                       QStringLiteral("-D"), dataFolder()},
                      &out) == 0;
}

// pg_ctl status exits with 0 only when a server runs on this data folder.
bool PgCluster::isRunning() const {
    return runAsOwner(QStringLiteral("pg_ctl"), {QStringLiteral("status"), QStringLiteral("-D"), dataFolder()}) == 0;
}

// Clearing m_started makes a second call return at once. The watcher still runs after exit, but by
// then the data folder is gone, so it skips pg_ctl, and removing a missing root does nothing.
void PgCluster::shutdown() {
    if (!m_started) {
        return;
    }
    m_started = false;
    if (isRunning()) {
        stop();
    }
    if (qEnvironmentVariableIsEmpty("V7_KEEP_CLUSTER")) {
        QDir(m_root).removeRecursively();
    }
}

// server.log comes first, then the pg_log files in name order, and their names carry their start
// time. With 100 lines in all and lines = 60, mid(40) keeps the last 60.
QString PgCluster::logTail(int lines) const {
    QStringList all;
    QStringList files = QDir(dataFolder() + QStringLiteral("/pg_log")).entryList(QDir::Files, QDir::Name);
    QStringList paths{m_root + QStringLiteral("/log/server.log")};
    for (const auto& f : files) {
        paths << dataFolder() + QStringLiteral("/pg_log/") + f;
    }
    for (const auto& p : paths) {
        QFile f(p);
        if (f.open(QIODevice::ReadOnly)) {
            all += QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'));
        }
    }
    return all.mid(qMax(0, int(all.size()) - lines)).join(QLatin1Char('\n'));
}

// An empty user means the superuser with its own password, and the password argument is then
// ignored.
QString PgCluster::connectionString(const QString& user, const QString& password, const QString& database,
                                    const QString& driver) const {
    const QString u = user.isEmpty() ? superuser() : user;
    const QString p = user.isEmpty() ? this->password() : password;
    QString pw = p;
    // Inside {…} a closing brace is written twice: a}b becomes PWD={a}}b}.
    pw.replace(QLatin1Char('}'), QStringLiteral("}}"));
    return QStringLiteral("DRIVER={%1};SERVER=%2;PORT=%3;DATABASE=%4;UID=%5;PWD={%6}")
        .arg(driver, host(), QString::number(m_port), database, u, pw);
}

// -X skips any psqlrc, -A -t give bare rows, and ON_ERROR_STOP makes the first error end psql with
// a non-zero code. The SQL is fed on standard input through -f -.
bool PgCluster::psql(const QString& sql, QString* output, const QString& database) const {
    QProcess proc;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PGPASSWORD"), password());
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    proc.setProcessEnvironment(env);
    proc.start(m_bin + QStringLiteral("/psql"),
               {QStringLiteral("-X"), QStringLiteral("-q"), QStringLiteral("-A"), QStringLiteral("-t"),
                QStringLiteral("-v"), QStringLiteral("ON_ERROR_STOP=1"), QStringLiteral("-h"), host(),
                QStringLiteral("-p"), QString::number(m_port), QStringLiteral("-U"), superuser(), QStringLiteral("-d"),
                database, QStringLiteral("-f"), QStringLiteral("-")});
    proc.write(sql.toUtf8());
    proc.closeWriteChannel();
    proc.waitForFinished(120000);
    const QString out = QString::fromUtf8(proc.readAllStandardOutput());
    const QString err = QString::fromUtf8(proc.readAllStandardError());
    if (output != nullptr) {
        *output = out;
    }
    const bool ok = proc.exitStatus() == QProcess::NormalExit && proc.exitCode() == 0;
    if (!ok) {
        // Only the first 400 characters of the SQL are logged, followed by psql's errors.
        std::fprintf(stderr, "psql failed: %s\n%s\n", qPrintable(sql.left(400)), qPrintable(err));
    }
    return ok;
}

// With unaligned, header-less output, a one-column result's first line is its value: output
// "42\n7\n" gives "42".
QString PgCluster::scalar(const QString& sql, const QString& database) const {
    QString out;
    if (!psql(sql, &out, database)) {
        return QString();
    }
    return out.section(QLatin1Char('\n'), 0, 0);
}

// Both schema files are joined with a newline, so the second file always starts on a line of its
// own.
void PgCluster::freshDatabase() {
    QString schema;
    for (const QString& path : {baseSchemaPath(), librarySchemaPath()}) {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly)) {
            fail(QStringLiteral("no schema file ") + path);
        }
        schema += QString::fromUtf8(f.readAll()) + QLatin1Char('\n');
    }
    // The drop runs from database postgres because a session cannot drop its own database; FORCE
    // ends other sessions on veliro7. The schema then runs on the new veliro7.
    if (!psql(QStringLiteral("DROP DATABASE IF EXISTS veliro7 WITH (FORCE);\nCREATE DATABASE veliro7;"), nullptr,
              QStringLiteral("postgres")) ||
        !psql(schema)) {
        fail(QStringLiteral("could not create database veliro7"));
    }
}

// Unlike psql(), the SQL is passed with -c and there is no ON_ERROR_STOP and no unaligned or
// header-less output.
process::Command PgCluster::comandoPsql(const QString& sql) const {
    process::Command c;
    c.program = m_bin + QStringLiteral("/psql");
    c.arguments = QStringList{QStringLiteral("-X"),      QStringLiteral("-h"), host(),      QStringLiteral("-p"),
                              QString::number(m_port),   QStringLiteral("-U"), superuser(), QStringLiteral("-d"),
                              QStringLiteral("veliro7"), QStringLiteral("-c"), sql};
    c.environment.insert(QStringLiteral("PGPASSWORD"), password());
    return c;
}

} // namespace v7::test
