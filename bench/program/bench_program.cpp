// What a user's machine spends while the program records: CPU share of one core and resident memory (RSS and
// PSS) of the whole process tree, page processes of the web view included, for each recorder the program
// picks: the microphone recorder (privacy control off) and the web-view recorder (privacy control on, the
// default). Each row is the real program against the local backend, signed in and started through its own
// links, each handed over by a second start as a browser hands them: the sign-in link the backend's sign-in
// page redirects to, then "brelta://app/record". It records speech played into the microphone and ends the
// way a user quits it (SIGTERM: the recording is stopped and queued first). The reference is the ffmpeg
// command line recording the same speech from the same source, measured the same way.
// The program's backend is compiled in as 127.0.0.1:8787, so the benchmark runs in a network namespace of its
// own where it can; otherwise it needs that port free.
// Needs the test services (sound server, X display, session bus, keyring):
//   BRELTA_SERVICES_DIR=$(mktemp -d) dbus-run-session -- scripts/services/start build/<dir>/bench/program/bench_program [seconds=30]
// Prints figures beside their reference; never fails on them.
#include "../common/ProcessTree.h"
#include "../common/SoundServer.h"
#include "../common/Speech.h"
#include "../common/TreeUsage.h"
#include "testsupport/AudioFixtures.h"
#include "testsupport/tray/TrayHostProcess.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <map>
#include <optional>

using brelta::bench::Figures;
using brelta::bench::Speaker;

namespace {

constexpr quint16 kBackendPort = 8787;
constexpr int kSettleSeconds = 2; // after a recorder starts, before measuring

bool writeText(const QString &path, const QByteArray &text)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
}

// Moves this process into a network namespace of its own with only the loopback device up, so the backend
// can take its compiled-in port whatever else runs on the machine. As root the namespace alone; as a user
// inside a user namespace that maps the user to itself (the session bus checks the user id it is told).
// Must run before any thread starts.
bool isolateNetwork()
{
    if (::unshare(CLONE_NEWNET) != 0) {
        const uid_t uid = ::getuid();
        const gid_t gid = ::getgid();
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0)
            return false;
        if (!writeText(QStringLiteral("/proc/self/setgroups"), "deny")
            || !writeText(QStringLiteral("/proc/self/uid_map"),
                          QByteArray::number(uid) + ' ' + QByteArray::number(uid) + " 1")
            || !writeText(QStringLiteral("/proc/self/gid_map"),
                          QByteArray::number(gid) + ' ' + QByteArray::number(gid) + " 1"))
            return false;
    }
    const int socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (socket < 0)
        return false;
    ifreq request{};
    std::snprintf(request.ifr_name, IFNAMSIZ, "lo");
    bool up = ::ioctl(socket, SIOCGIFFLAGS, &request) == 0;
    request.ifr_flags = short(request.ifr_flags | IFF_UP);
    up = up && ::ioctl(socket, SIOCSIFFLAGS, &request) == 0;
    ::close(socket);
    return up;
}

// Whether the backend's port on 127.0.0.1 is free: bound and let go at once.
bool backendPortIsFree()
{
    const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(kBackendPort);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool bound = socket >= 0 && ::bind(socket, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    if (socket >= 0)
        ::close(socket);
    return bound;
}

// A program of ours with a home of its own on the test run's display, bus, keyring and sound server.
class Program
{
public:
    Program(const QString &path, const QString &home) : m_path(path)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), home);
        const std::pair<const char *, const char *> folders[] = {
            {"XDG_CONFIG_HOME", "config"}, {"XDG_DATA_HOME", "data"},      {"XDG_STATE_HOME", "state"},
            {"XDG_CACHE_HOME", "cache"},   {"XDG_RUNTIME_DIR", "runtime"},
        };
        for (const auto &[variable, folder] : folders) {
            QDir(home).mkpath(QLatin1String(folder));
            environment.insert(QLatin1String(variable), home + QLatin1Char('/') + QLatin1String(folder));
        }
        QFile::setPermissions(home + QStringLiteral("/runtime"),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        environment.insert(QStringLiteral("DISPLAY"), qEnvironmentVariable("BRELTA_TEST_DISPLAY"));
        environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
        environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
        environment.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("brelta.*.debug=true"));
        m_environment = environment;
        m_process.setProcessEnvironment(environment);
        m_process.setProcessChannelMode(QProcess::MergedChannels);
    }
    ~Program() { stop(); }

    void start(const QStringList &arguments = {}) { m_process.start(m_path, arguments); }
    pid_t pid() const { return pid_t(m_process.processId()); }

    // Starts the program a second time with `link`, as a browser does; that start hands it over and ends.
    bool handOver(const QString &link)
    {
        QProcess second;
        second.setProcessEnvironment(m_environment);
        second.start(m_path, {link});
        return second.waitForFinished(30000) && second.exitStatus() == QProcess::NormalExit && second.exitCode() == 0;
    }

    bool waitForLog(const QString &text, int timeoutMs = 30000)
    {
        QElapsedTimer timer;
        timer.start();
        while (!m_log.contains(text) && timer.elapsed() < timeoutMs && m_process.state() != QProcess::NotRunning) {
            m_process.waitForReadyRead(100);
            m_log += QString::fromUtf8(m_process.readAll());
        }
        return m_log.contains(text);
    }
    QString log()
    {
        m_log += QString::fromUtf8(m_process.readAll());
        return m_log;
    }

    // Ends it as a user who quits does; true when it ended on its own with status 0.
    bool stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return m_process.exitStatus() == QProcess::NormalExit && m_process.exitCode() == 0;
        ::kill(pid(), SIGTERM);
        if (m_process.waitForFinished(30000))
            return m_process.exitStatus() == QProcess::NormalExit && m_process.exitCode() == 0;
        m_process.kill();
        m_process.waitForFinished(5000);
        return false;
    }

private:
    QString m_path;
    QProcessEnvironment m_environment;
    QProcess m_process;
    QString m_log;
};

// The link the backend's sign-in page sends the browser to once its form is sent with the seeded account.
QString signInLink()
{
    QProcess curl;
    curl.start(QStringLiteral("curl"),
               {QStringLiteral("-s"), QStringLiteral("-o"), QStringLiteral("/dev/null"), QStringLiteral("-w"),
                QStringLiteral("%{redirect_url}"), QStringLiteral("--data-urlencode"),
                QStringLiteral("email=dev@brelta.test"), QStringLiteral("--data-urlencode"),
                QStringLiteral("password=brelta-dev-password"),
                QStringLiteral("http://127.0.0.1:%1/coach/auth").arg(kBackendPort)});
    curl.waitForFinished(15000);
    return QString::fromUtf8(curl.readAllStandardOutput()).trimmed();
}

// The longest recording among the files under `folders`, in seconds.
double longestRecording(const QStringList &folders)
{
    double longest = 0;
    for (const QString &folder : folders) {
        QDirIterator files(folder, {QStringLiteral("*.m4a")}, QDir::Files, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            if (const auto probed = brelta::testsupport::probeAudio(files.next()))
                longest = std::max(longest, probed->duration);
        }
    }
    return longest;
}

struct Row
{
    const char *name;
    bool privacyControl;
};

// One recording by the program, signed in and started through its links; nullopt (and why, on stderr) when
// it did not record.
std::optional<Figures> measureProgram(const Row &row, int seconds, Speaker &speaker, const QString &uploads)
{
    QTemporaryDir home;
    Program program(QStringLiteral(BRELTA_PROGRAM), home.path());
    // The choices a user makes in the program before recording: the microphone allowed, privacy control.
    QDir(home.path()).mkpath(QStringLiteral("config/brelta"));
    if (!writeText(home.filePath(QStringLiteral("config/brelta/brelta.ini")),
                   QByteArray("[General]\nisMicrophoneConsentGiven=true\nisUseWebViewRecorderNewest=")
                       + (row.privacyControl ? "true" : "false") + "\n")) {
        std::fprintf(stderr, "cannot write the program's settings\n");
        return std::nullopt;
    }
    const auto fail = [&](const char *what) -> std::optional<Figures> {
        std::fprintf(stderr, "%s: %s\n%s\n", row.name, what, qPrintable(program.log()));
        return std::nullopt;
    };
    program.start();
    if (!program.waitForLog(QStringLiteral("ServicesStarted")))
        return fail("the program did not start");
    const QString link = signInLink();
    if (!link.startsWith(QLatin1String("brelta://app/auth?code=")))
        return fail("the backend's sign-in page gave no sign-in link");
    if (!program.handOver(link) || !program.waitForLog(QStringLiteral("showing the main popover")))
        return fail("the sign-in link did not sign in");

    speaker.keepSpeaking();
    if (!program.handOver(QStringLiteral("brelta://app/record?source=bench"))
        || !program.waitForLog(QStringLiteral("select audio recorder:"))
        || !program.waitForLog(QStringLiteral("showing the recording-started popover")))
        return fail("the record link did not start a recording");
    const QString log = program.log();
    const qsizetype chosen = log.indexOf(QStringLiteral("select audio recorder:"));
    std::printf("%s: the program chose %s\n", row.name,
                qPrintable(log.mid(chosen, log.indexOf(QLatin1Char('\n'), chosen) - chosen)
                               .section(QLatin1Char(':'), 1)
                               .remove(QLatin1Char('"'))
                               .trimmed()));

    const QElapsedTimer settle = [] {
        QElapsedTimer timer;
        timer.start();
        return timer;
    }();
    while (settle.elapsed() < kSettleSeconds * 1000) {
        speaker.keepSpeaking();
        QThread::msleep(200);
    }
    const std::optional<Figures> figures =
        brelta::bench::measureTree(program.pid(), seconds, [&speaker] { speaker.keepSpeaking(); });
    if (!figures)
        return fail("the program ended while recording");
    if (!program.stop())
        return fail("the program did not end cleanly when told to quit");
    speaker.stop();
    const double recorded = longestRecording({home.path(), uploads});
    std::printf("%s: the program's recording holds %.1f s\n", row.name, recorded);
    if (recorded < seconds)
        return fail("the recording is shorter than the time measured");
    return figures;
}

void printFigures(const char *name, const Figures &figures)
{
    std::printf("%-52s %6.2f %%   %7.1f / %7.1f   %7.1f / %7.1f   %3d\n", name, figures.cpuShare, figures.mean.rssMiB,
                figures.peak.rssMiB, figures.mean.pssMiB, figures.peak.pssMiB, figures.processes);
}

} // namespace

int main(int argc, char *argv[])
{
    const bool isolated = isolateNetwork();
    QCoreApplication app(argc, argv);
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
    if (qEnvironmentVariableIsEmpty("BRELTA_TEST_DISPLAY")) {
        std::fprintf(stderr, "needs the X display of the test services (BRELTA_TEST_DISPLAY)\n");
        return 1;
    }
    if (!isolated && !backendPortIsFree()) {
        std::printf("benchmark skipped: no network namespace of its own could be made, and 127.0.0.1:%u, the "
                    "program's compiled-in backend, is taken\n",
                    kBackendPort);
        return 0;
    }

    QTemporaryDir dir;
    const QString speech = dir.filePath(QStringLiteral("speech.wav"));
    if (!brelta::bench::makeMeetingSpeech(speech))
        return 1;
    brelta::testsupport::TrayHostProcess trayHost;
    if (!trayHost.startStatusNotifierWatcher()) {
        std::fprintf(stderr, "no tray host: %s\n", qPrintable(trayHost.errorString()));
        return 1;
    }
    const QString uploads = dir.filePath(QStringLiteral("uploads"));
    QProcess backend;
    backend.setProcessChannelMode(QProcess::MergedChannels);
    backend.start(QStringLiteral(BRELTA_DEVSERVER),
                  {QStringLiteral("--port"), QString::number(kBackendPort), QStringLiteral("--upload-dir"), uploads});
    QByteArray backendSaid;
    while (!backendSaid.contains("listening") && backend.waitForReadyRead(15000))
        backendSaid += backend.readAll();
    if (!backendSaid.contains("listening")) {
        std::fprintf(stderr, "the local backend did not start: %s\n", backendSaid.constData());
        return 1;
    }

    Speaker speaker(speech);
    const QString source = brelta::testsupport::pactl({QStringLiteral("get-default-source")});
    const Row rows[] = {{"brelta, microphone recorder (privacy control off)", false},
                        {"brelta, web-view recorder (privacy control on)", true}};
    std::vector<Figures> ours;
    for (const Row &row : rows) {
        const std::optional<Figures> figures = measureProgram(row, seconds, speaker, uploads);
        if (!figures)
            return 1;
        ours.push_back(*figures);
    }
    const QStringList ffmpegCommand = brelta::bench::ffmpegRecordingCommand(source, seconds + kSettleSeconds + 1,
                                                                            dir.filePath(QStringLiteral("ffmpeg.m4a")));
    const std::optional<Figures> reference =
        brelta::bench::measureCommand(ffmpegCommand, kSettleSeconds, seconds, [&speaker] { speaker.keepSpeaking(); });
    speaker.stop();
    backend.terminate();
    backend.waitForFinished(10000);
    if (!reference)
        return 1;

    std::printf("\nrecording speech for %d s after a %d s settle, from source %s; the whole process tree, each "
                "recorder on its own (network namespace of our own: %s)\n",
                seconds, kSettleSeconds, qPrintable(source), isolated ? "yes" : "no");
    std::printf("%-52s %8s   %17s   %17s   %s\n", "", "CPU", "RSS mean / peak", "PSS mean / peak", "processes");
    for (std::size_t i = 0; i < ours.size(); ++i)
        printFigures(rows[i].name, ours[i]);
    printFigures("ffmpeg (reference)", *reference);
    std::printf("reference: ffmpeg -f pulse -i %s -ac 1 -c:a aac -b:a 32k, the same speech: %.2f %% of one core, "
                "RSS %.1f MiB, PSS %.1f MiB (means)\n",
                qPrintable(source), reference->cpuShare, reference->mean.rssMiB, reference->mean.pssMiB);
    for (std::size_t i = 0; i < ours.size(); ++i) {
        std::printf("ratio ours / ffmpeg, %s: CPU %.2f, RSS %.2f, PSS %.2f\n", rows[i].name,
                    ours[i].cpuShare / reference->cpuShare, ours[i].mean.rssMiB / reference->mean.rssMiB,
                    ours[i].mean.pssMiB / reference->mean.pssMiB);
    }
    return 0;
}
