#include "platform/process.h"

#include "platform/events.h"
#include "platform/paths.h"
#include "platform/programa_confiable.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

namespace v7::process {

namespace {

// Between two polls of the child: short enough that windows stay responsive and short tools end quickly.
constexpr int kPollMs = 3;
// How long the children get to end after SIGTERM before SIGKILL, when the program is ending.
constexpr int kGraciaHijosMs = 2000;

// The children being waited for, for the end of the program: each child's guardian and the process group
// its tool leads.
std::mutex g_hijosMutex;
std::map<pid_t, pid_t> g_hijos; // guardian -> group

// The guardian learns that this program is gone by this signal (its parent-death signal).
constexpr int kSenalPadre = SIGUSR1;

std::atomic<bool> g_terminando{false};
thread_local bool t_vigilante = false;

class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : m_fd(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd(Fd&& o) noexcept : m_fd(o.m_fd) { o.m_fd = -1; }
    Fd& operator=(Fd&& o) noexcept {
        if (this != &o) {
            reset();
            m_fd = o.m_fd;
            o.m_fd = -1;
        }
        return *this;
    }
    ~Fd() { reset(); }
    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    void reset() {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
        m_fd = -1;
    }

private:
    int m_fd = -1;
};

QByteArray readAll(int fd) {
    QByteArray data;
    if (fd < 0 || ::lseek(fd, 0, SEEK_SET) < 0) {
        return data;
    }
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof(buf));
        if (n > 0) {
            data.append(buf, n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            break;
        }
    }
    return data;
}

// The file descriptor a stream of the child is given (-1 for Inherit/Stdout), or an errno.
int openSink(Sink sink, const QString& file, bool append, const char* captureName, Fd& fd) {
    switch (sink) {
    case Sink::Discard:
        fd = Fd(::open("/dev/null", O_WRONLY | O_CLOEXEC));
        break;
    case Sink::Capture:
        fd = Fd(::memfd_create(captureName, MFD_CLOEXEC));
        break;
    case Sink::File:
        fd = Fd(::open(QFile::encodeName(file).constData(),
                       O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | (append ? O_APPEND : O_TRUNC), 0600));
        break;
    case Sink::Inherit:
    case Sink::Stdout:
        return 0;
    }
    return fd.valid() ? 0 : errno;
}

} // namespace

QString findProgram(const QString& program, const QString& pathValue) {
    if (program.contains(QLatin1Char('/'))) {
        return program;
    }
    for (const QString& dir : pathValue.split(QLatin1Char(':'))) {
        const QString candidate = (dir.isEmpty() ? QStringLiteral(".") : dir) + QLatin1Char('/') + program;
        const QFileInfo fi(candidate);
        if (fi.isFile() && fi.isExecutable()) {
            return candidate;
        }
    }
    return QString();
}

namespace {

// The marks every child gets (MarcaEntorno), by their order of making.
std::mutex g_marcasMutex;
std::map<quint64, std::pair<QString, QString>> g_marcas;
quint64 g_siguienteMarca = 1;

std::vector<std::string> childEnvironment(const Command& c) {
    QMap<QString, QString> extra;
    {
        std::lock_guard<std::mutex> lock(g_marcasMutex);
        for (const auto& [id, marca] : g_marcas) {
            extra.insert(marca.first, marca.second);
        }
    }
    for (auto it = c.environment.cbegin(); it != c.environment.cend(); ++it) {
        extra.insert(it.key(), it.value());
    }
    if (c.cLocale) {
        extra.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    }
    std::vector<std::string> env;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        const char* eq = std::strchr(*e, '=');
        const QString name = QString::fromLocal8Bit(*e, eq != nullptr ? int(eq - *e) : -1);
        if (!extra.contains(name)) {
            env.emplace_back(*e);
        }
    }
    for (auto it = extra.cbegin(); it != extra.cend(); ++it) {
        env.emplace_back((it.key() + QLatin1Char('=') + it.value()).toLocal8Bit().toStdString());
    }
    return env;
}

QString pathOf(const std::vector<std::string>& env) {
    for (const std::string& e : env) {
        if (e.rfind("PATH=", 0) == 0) {
            return QString::fromLocal8Bit(e.c_str() + 5);
        }
    }
    return QStringLiteral("/usr/bin:/bin");
}

// Why the child must not start: a program it runs, or a folder whose programs it runs, that another OS user
// could have changed. Empty when none.
QString motivoAjeno(const QString& exe, const Command& c) {
    QString no = programa::motivoNoConfiable(exe);
    for (qsizetype i = 0; no.isEmpty() && i < c.carpetasPath.size(); ++i) {
        no = programa::motivoCarpetaNoConfiable(c.carpetasPath.at(i));
    }
    for (qsizetype i = 0; no.isEmpty() && i < c.otrosProgramas.size(); ++i) {
        no = programa::motivoNoConfiable(c.otrosProgramas.at(i));
    }
    return no;
}

Result notStarted(int err) {
    Result r;
    r.startErrno = err;
    r.startError = QString::fromLocal8Bit(std::strerror(err));
    return r;
}

// What the guardian and the tool tell the waiting program on the start pipe (each write is atomic).
struct AvisoInicio {
    enum Tipo : int { Grupo = 1, Errno = 2 };
    int tipo = 0;
    int valor = 0; // the tool's process group, or why it did not start
};

// Everything the guardian needs, prepared before the fork: from the fork on only async-signal-safe calls
// are made (this program has other threads, and the guardian never execs).
struct Arranque {
    const char* exe = nullptr;
    char* const* argv = nullptr;
    char* const* envp = nullptr;
    const char* carpeta = nullptr; // null: this program's current folder
    int fdIn = -1, fdOut = -1, fdErr = -1;
    bool errAStdout = false;
    int aviso = -1; // write end of the start pipe
    pid_t padre = 0;
};

void avisar(int fd, AvisoInicio::Tipo tipo, int valor) {
    const AvisoInicio a{tipo, valor};
    [[maybe_unused]] const ssize_t n = ::write(fd, &a, sizeof a);
}

[[noreturn]] void noArranco(int fd, int error) {
    avisar(fd, AvisoInicio::Errno, error);
    ::_exit(127);
}

// Closes every descriptor from 3 up but keep.
void cerrarDesde3(int keep) {
    auto cerrar = [](unsigned desde, unsigned hasta) {
        if (desde > hasta) {
            return;
        }
        if (::syscall(SYS_close_range, desde, hasta, 0) == 0) {
            return;
        }
        rlimit lim{};
        const unsigned tope = ::getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY
                                  ? unsigned(qMin<rlim_t>(lim.rlim_cur, 1u << 20))
                                  : 65536u;
        for (unsigned fd = desde; fd <= hasta && fd < tope; ++fd) {
            ::close(int(fd));
        }
    };
    cerrar(3, unsigned(keep) - 1);
    cerrar(unsigned(keep) + 1, ~0u);
}

// Ends as the tool ended: the same exit code, or the same signal (without a core file of its own).
[[noreturn]] void terminarComo(int estado) {
    if (WIFEXITED(estado)) {
        ::_exit(WEXITSTATUS(estado));
    }
    const int senal = WIFSIGNALED(estado) ? WTERMSIG(estado) : SIGKILL;
    const rlimit sinCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &sinCore);
    ::kill(::getpid(), senal);
    sigset_t una;
    sigemptyset(&una);
    sigaddset(&una, senal);
    ::sigprocmask(SIG_UNBLOCK, &una, nullptr);
    ::_exit(128 + senal);
}

// The child of run(): a small guardian that starts the tool in a process group of its own and ends that
// whole group (the tool and whatever it started, such as pg_restore's load workers) when the tool ends, or
// when this program is gone, however it ended (its parent-death signal; the tool's own one is the guardian).
// The guardian sits in a group of its own too, so that a kill of this program's group still leaves it to end
// the tool's.
[[noreturn]] void guardian(const Arranque& a) {
    // Every signal blocked: the guardian takes the two it waits for with sigwaitinfo, and no handler of this
    // program runs here. Dispositions back to default, for the tool.
    sigset_t todas;
    sigfillset(&todas);
    ::sigprocmask(SIG_SETMASK, &todas, nullptr);
    struct sigaction sa {};
    sa.sa_handler = SIG_DFL;
    for (int s = 1; s < NSIG; ++s) {
        ::sigaction(s, &sa, nullptr);
    }
    ::prctl(PR_SET_NAME, "v7guardia");
    ::prctl(PR_SET_PDEATHSIG, kSenalPadre);
    if (::getppid() != a.padre) {
        ::_exit(127); // this program died before the line above took effect
    }
    ::setpgid(0, 0);
    // The tool's streams on 0, 1 and 2; nothing else of this program's stays open here.
    int aviso = ::fcntl(a.aviso, F_DUPFD_CLOEXEC, 3);
    if (aviso < 0) {
        noArranco(a.aviso, errno);
    }
    const int in = ::fcntl(a.fdIn, F_DUPFD_CLOEXEC, 3);
    const int out = a.fdOut >= 0 ? ::fcntl(a.fdOut, F_DUPFD_CLOEXEC, 3) : -2;
    const int err = a.fdErr >= 0 ? ::fcntl(a.fdErr, F_DUPFD_CLOEXEC, 3) : -2;
    if (in == -1 || out == -1 || err == -1 || ::dup2(in, STDIN_FILENO) < 0 ||
        (out >= 0 && ::dup2(out, STDOUT_FILENO) < 0) ||
        (a.errAStdout ? ::dup2(STDOUT_FILENO, STDERR_FILENO) < 0 : (err >= 0 && ::dup2(err, STDERR_FILENO) < 0))) {
        noArranco(aviso, errno);
    }
    cerrarDesde3(aviso);

    const pid_t yo = ::getpid();
    const pid_t tool = ::fork();
    if (tool < 0) {
        noArranco(aviso, errno);
    }
    if (tool == 0) {
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != yo) {
            ::_exit(127);
        }
        sigset_t ninguna;
        sigemptyset(&ninguna);
        ::sigprocmask(SIG_SETMASK, &ninguna, nullptr);
        if (a.carpeta != nullptr && ::chdir(a.carpeta) != 0) {
            noArranco(aviso, errno);
        }
        ::execve(a.exe, a.argv, a.envp);
        noArranco(aviso, errno);
    }
    ::setpgid(tool, tool); // whichever of the two comes first makes the group
    avisar(aviso, AvisoInicio::Grupo, tool);
    ::close(aviso);

    sigset_t espera;
    sigemptyset(&espera);
    sigaddset(&espera, SIGCHLD);
    sigaddset(&espera, kSenalPadre);
    for (;;) {
        siginfo_t info{};
        const int s = ::sigwaitinfo(&espera, &info);
        if (s == kSenalPadre && ::getppid() != a.padre) {
            ::kill(-tool, SIGKILL);
            ::_exit(128 + SIGKILL);
        }
        int estado = 0;
        if (s == SIGCHLD && ::waitpid(tool, &estado, WNOHANG) == tool) {
            ::kill(-tool, SIGKILL); // what the tool left running goes with it
            terminarComo(estado);
        }
    }
}

} // namespace

Command Command::shellScript(const QString& scriptPath, const QStringList& args) {
    Command c;
    c.program = QStringLiteral("/bin/sh");
    c.arguments = QStringList{scriptPath} + args;
    return c;
}

Command Command::shellLine(const QString& commandLine) {
    Command c;
    c.program = QStringLiteral("/bin/sh");
    c.arguments = QStringList{QStringLiteral("-c"), commandLine};
    return c;
}

int Result::status() const {
    if (!started) {
        return -1;
    }
    return signal != 0 ? 128 + signal : exitCode;
}

Result run(const Command& c) {
    puntoDeControl();
    const std::vector<std::string> env = childEnvironment(c);
    const QString exe = findProgram(c.program, pathOf(env));
    if (exe.isEmpty()) {
        return notStarted(ENOENT);
    }
    if (const QString ajeno = motivoAjeno(exe, c); !ajeno.isEmpty()) {
        Result r = notStarted(EPERM);
        r.startError = ajeno;
        return r;
    }

    Fd in;
    if (c.entrada.has_value()) {
        // The child reads what the caller hands it from a private in-memory file, rewound.
        in = Fd(::memfd_create("v7-stdin", MFD_CLOEXEC));
        if (in.valid()) {
            const QByteArray& d = *c.entrada;
            for (qsizetype hecho = 0; hecho < d.size();) {
                const ssize_t n = ::write(in.get(), d.constData() + hecho, size_t(d.size() - hecho));
                if (n < 0 && errno == EINTR) {
                    continue;
                }
                if (n <= 0) {
                    return notStarted(errno != 0 ? errno : EIO);
                }
                hecho += n;
            }
            ::lseek(in.get(), 0, SEEK_SET);
        }
    } else {
        in = Fd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    }
    if (!in.valid()) {
        return notStarted(errno);
    }
    Fd out, err;
    if (int e = openSink(c.out == Sink::Stdout ? Sink::Inherit : c.out, c.outFile, c.append, "v7-stdout", out)) {
        return notStarted(e);
    }
    if (int e = openSink(c.err, c.errFile, c.append, "v7-stderr", err)) {
        return notStarted(e);
    }

    // Everything the child needs is prepared before the fork: between fork and exec only
    // async-signal-safe calls are made (this program has other threads).
    const QByteArray exeName = QFile::encodeName(exe);
    const QByteArray folder = QFile::encodeName(c.workingFolder);
    std::vector<QByteArray> argStore;
    argStore.push_back(QFile::encodeName(c.program));
    for (const QString& a : c.arguments) {
        argStore.push_back(a.toLocal8Bit());
    }
    std::vector<char*> argv;
    for (QByteArray& a : argStore) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& e : env) {
        envp.push_back(const_cast<char*>(e.c_str()));
    }
    envp.push_back(nullptr);
    int aviso[2] = {-1, -1}; // the guardian tells the tool's group here, the tool why exec failed
    if (::pipe2(aviso, O_CLOEXEC) != 0) {
        return notStarted(errno);
    }
    Fd avisoLeer(aviso[0]), avisoEscribir(aviso[1]);
    Arranque arranque;
    arranque.exe = exeName.constData();
    arranque.argv = argv.data();
    arranque.envp = envp.data();
    arranque.carpeta = folder.isEmpty() ? nullptr : folder.constData();
    arranque.fdIn = in.get();
    arranque.fdOut = out.valid() ? out.get() : -1;
    arranque.fdErr = err.valid() ? err.get() : -1;
    arranque.errAStdout = c.err == Sink::Stdout;
    arranque.aviso = aviso[1];
    arranque.padre = ::getpid();

    const pid_t pid = ::fork();
    if (pid < 0) {
        return notStarted(errno);
    }
    if (pid == 0) {
        guardian(arranque);
    }
    avisoEscribir.reset();
    // The pipe ends once the guardian has told the group and the tool has started (or said why not).
    pid_t grupo = 0;
    int errExec = 0;
    for (;;) {
        AvisoInicio a;
        const ssize_t n = ::read(avisoLeer.get(), &a, sizeof a);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n != sizeof a) {
            break;
        }
        if (a.tipo == AvisoInicio::Grupo) {
            grupo = a.valor;
        } else if (a.tipo == AvisoInicio::Errno) {
            errExec = a.valor;
        }
    }
    if (errExec != 0 || grupo <= 0) {
        int st = 0;
        while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
        }
        return notStarted(errExec != 0 ? errExec : ECHILD);
    }
    {
        std::lock_guard<std::mutex> lock(g_hijosMutex);
        g_hijos.emplace(pid, grupo);
    }

    Result r;
    r.started = true;
    int wstatus = 0;
    bool perdido = false;
    // The wait blocks a thread of its own (the windows keep running); pidfd tells when the child ended.
    events::esperarEnHilo([&] {
        const int pidfd = int(::syscall(SYS_pidfd_open, pid, 0));
        QElapsedTimer clock;
        clock.start();
        for (;;) {
            const pid_t w = ::waitpid(pid, &wstatus, WNOHANG);
            if (w == pid) {
                break;
            }
            if (w < 0 && errno != EINTR) {
                perdido = true; // someone else reaped it (the watcher, when the program is ending)
                break;
            }
            int espera = 100;
            if (c.timeoutMs >= 0) {
                const qint64 resta = c.timeoutMs - clock.elapsed();
                if (resta <= 0) {
                    ::kill(-grupo, SIGKILL); // the guardian then ends as the tool did
                    ::kill(pid, SIGKILL);
                    while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
                    }
                    r.timedOut = true;
                    break;
                }
                espera = int(qMin<qint64>(resta, 100));
            }
            if (pidfd >= 0) {
                pollfd p{pidfd, POLLIN, 0};
                ::poll(&p, 1, espera);
            } else {
                ::usleep(kPollMs * 1000);
            }
        }
        if (pidfd >= 0) {
            ::close(pidfd);
        }
    });
    {
        std::lock_guard<std::mutex> lock(g_hijosMutex);
        g_hijos.erase(pid);
    }
    puntoDeControl();
    if (perdido) {
        r.exitCode = -1;
        return r;
    }
    if (WIFEXITED(wstatus)) {
        r.exitCode = WEXITSTATUS(wstatus);
    } else if (WIFSIGNALED(wstatus)) {
        r.signal = WTERMSIG(wstatus);
    }
    if (c.out == Sink::Capture) {
        r.output = readAll(out.get());
    }
    if (c.err == Sink::Capture) {
        r.errorOutput = readAll(err.get());
    }
    return r;
}

QString shellQuote(const QString& value) {
    QString q = value;
    q.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + q + QLatin1Char('\'');
}

QString ownerOf(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) {
        return QString();
    }
    if (const passwd* pw = ::getpwuid(st.st_uid)) {
        return QString::fromLocal8Bit(pw->pw_name);
    }
    return QString();
}

bool needsRunuser(const QString& user) {
    return ::geteuid() == 0 && !user.isEmpty() && user != QLatin1String("root");
}

QString runuserProgram() {
    for (const char* p : {"/usr/sbin/runuser", "/sbin/runuser", "/usr/bin/runuser", "/bin/runuser"}) {
        if (::access(p, X_OK) == 0) {
            return QString::fromLatin1(p);
        }
    }
    return QStringLiteral("runuser");
}

Command asUser(const Command& command, const QString& user) {
    if (!needsRunuser(user)) {
        return command;
    }
    Command wrapped = command;
    wrapped.program = runuserProgram();
    wrapped.arguments =
        QStringList{QStringLiteral("-u"), user, QStringLiteral("--"), command.program} + command.arguments;
    return wrapped;
}

namespace {

std::mutex g_limpiezasMutex;
std::map<quint64, std::function<void()>> g_limpiezas;
quint64 g_siguienteLimpieza = 1;

std::mutex g_finMutex;
Finalizador g_finalizador;
std::atomic<qint64> g_limiteMs{-1}; // steady-clock milliseconds; -1 none
int g_tubo[2] = {-1, -1};

qint64 ahoraMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void alRecibir(int senal) {
    const int guardado = errno;
    const unsigned char b = static_cast<unsigned char>(senal);
    [[maybe_unused]] const ssize_t n = ::write(g_tubo[1], &b, 1);
    errno = guardado;
}

// SIGTERM to every child's group, then SIGKILL to the groups still there after the grace. The watcher
// reaps the guardians it can; the waiting thread may reap one first.
void detenerHijos() {
    std::map<pid_t, pid_t> hijos;
    {
        std::lock_guard<std::mutex> lock(g_hijosMutex);
        hijos = g_hijos;
    }
    for (const auto& [guardian, grupo] : hijos) {
        ::kill(-grupo, SIGTERM);
        ::kill(-grupo, SIGCONT); // a stopped tool would never see the SIGTERM
    }
    const qint64 hasta = ahoraMs() + kGraciaHijosMs;
    while (!hijos.empty() && ahoraMs() < hasta) {
        for (auto it = hijos.begin(); it != hijos.end();) {
            int estado = 0;
            ::waitpid(it->first, &estado, WNOHANG);
            it = ::kill(-it->second, 0) != 0 && errno == ESRCH ? hijos.erase(it) : std::next(it);
        }
        ::usleep(20 * 1000);
    }
    for (const auto& [guardian, grupo] : hijos) {
        ::kill(-grupo, SIGKILL);
        int estado = 0;
        ::waitpid(guardian, &estado, WNOHANG);
    }
}

[[noreturn]] void terminar(int senal) {
    g_terminando = true;
    detenerHijos();
    std::vector<std::function<void()>> limpiezas;
    {
        std::lock_guard<std::mutex> lock(g_limpiezasMutex);
        for (auto it = g_limpiezas.rbegin(); it != g_limpiezas.rend(); ++it) {
            limpiezas.push_back(it->second);
        }
    }
    for (const auto& l : limpiezas) {
        l();
    }
    Finalizador fin;
    {
        std::lock_guard<std::mutex> lock(g_finMutex);
        fin = g_finalizador;
    }
    int estado = senal != 0 ? 128 + senal : 1;
    if (fin) {
        estado = fin(Fin{senal});
    }
    std::fflush(stderr);
    ::_exit(estado);
}

void vigilar() {
    t_vigilante = true;
    for (;;) {
        const qint64 limite = g_limiteMs.load();
        int espera = -1;
        if (limite >= 0) {
            espera = int(qBound(qint64(0), limite - ahoraMs(), qint64(INT_MAX)));
        }
        pollfd p{g_tubo[0], POLLIN, 0};
        const int r = ::poll(&p, 1, espera);
        if (r > 0) {
            unsigned char b = 0;
            if (::read(g_tubo[0], &b, 1) == 1 && b != 0) {
                terminar(b);
            }
            // 0: the limit changed.
        } else if (r == 0 && limite >= 0 && ahoraMs() >= limite) {
            terminar(0);
        }
    }
}

} // namespace

void terminarConLimpieza(Finalizador finalizador) {
    {
        std::lock_guard<std::mutex> lock(g_finMutex);
        g_finalizador = std::move(finalizador);
    }
    static const bool instalado = [] {
        if (::pipe2(g_tubo, O_CLOEXEC) != 0) {
            return false;
        }
        ::fcntl(g_tubo[1], F_SETFL, O_NONBLOCK);
        std::thread(vigilar).detach();
        struct sigaction sa {};
        sa.sa_handler = alRecibir;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART;
        for (const int s : {SIGTERM, SIGINT, SIGHUP}) {
            ::sigaction(s, &sa, nullptr);
        }
        return true;
    }();
    if (!instalado) {
        std::fprintf(stderr, "the signal watcher could not be installed: %s\n", std::strerror(errno));
    }
}

void limitarDuracion(qint64 ms) {
    g_limiteMs = ms < 0 ? -1 : ahoraMs() + ms;
    if (g_tubo[1] >= 0) {
        const unsigned char despierta = 0;
        [[maybe_unused]] const ssize_t n = ::write(g_tubo[1], &despierta, 1);
    }
}

void puntoDeControl() {
    if (!g_terminando || t_vigilante) {
        return;
    }
    for (;;) {
        std::this_thread::sleep_for(std::chrono::hours(1));
    }
}

MarcaEntorno::MarcaEntorno(const QString& nombre, const QString& valor) {
    std::lock_guard<std::mutex> lock(g_marcasMutex);
    m_id = g_siguienteMarca++;
    g_marcas.emplace(m_id, std::make_pair(nombre, valor));
}

MarcaEntorno::~MarcaEntorno() {
    std::lock_guard<std::mutex> lock(g_marcasMutex);
    g_marcas.erase(m_id);
}

QVector<qint64> procesosMarcados(const QString& nombre, const QString& valor) {
    const QByteArray buscada = (nombre + QLatin1Char('=') + valor).toLocal8Bit();
    QVector<qint64> pids;
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) {
        return pids;
    }
    while (const dirent* d = ::readdir(proc)) {
        char* fin = nullptr;
        const long pid = std::strtol(d->d_name, &fin, 10);
        if (pid <= 0 || *fin != '\0' || pid == ::getpid()) {
            continue;
        }
        // Another user's process is never this program's, whatever its environment says.
        struct stat st {};
        const std::string carpeta = std::string("/proc/") + d->d_name;
        if (::stat(carpeta.c_str(), &st) != 0 || st.st_uid != ::geteuid()) {
            continue;
        }
        const int fd = ::open((carpeta + "/environ").c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        QByteArray entorno;
        char trozo[4096];
        ssize_t n = 0;
        while (entorno.size() < 1024 * 1024 && (n = ::read(fd, trozo, sizeof trozo)) > 0) {
            entorno.append(trozo, int(n));
        }
        ::close(fd);
        for (const QByteArray& variable : entorno.split('\0')) {
            if (variable == buscada) {
                pids << pid;
                break;
            }
        }
    }
    ::closedir(proc);
    return pids;
}

Limpieza::Limpieza(std::function<void()> accion) {
    std::lock_guard<std::mutex> lock(g_limpiezasMutex);
    m_id = g_siguienteLimpieza++;
    g_limpiezas.emplace(m_id, std::move(accion));
}

Limpieza::~Limpieza() {
    std::lock_guard<std::mutex> lock(g_limpiezasMutex);
    g_limpiezas.erase(m_id);
}

// Shared with the watcher thread's clean-up, hence its own lock.
struct Restos::Lista {
    std::mutex mutex;
    QStringList rutas;
    void borrar() {
        QStringList copia;
        {
            std::lock_guard<std::mutex> lock(mutex);
            copia = rutas;
        }
        for (const QString& r : copia) {
            paths::borrarSinSeguirEnlaces(r);
        }
    }
};

Restos::Restos() : m_lista(std::make_shared<Lista>()), m_alTerminar([lista = m_lista] { lista->borrar(); }) {}

void Restos::agregar(const QString& ruta) {
    std::lock_guard<std::mutex> lock(m_lista->mutex);
    m_lista->rutas << ruta;
}

void Restos::borrar() const {
    m_lista->borrar();
}

} // namespace v7::process
