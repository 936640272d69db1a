// brelta-devserver: the local backend for `scripts/run` and for trying the app by hand.
#include "devserver/DevServer.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// SIGINT and SIGTERM end the event loop. A signal handler may only write to a pipe; the loop reads it.
class SignalQuitter
{
public:
    // The notifier and the connection's context use qApp, so this must be built after the
    // QCoreApplication exists.
    SignalQuitter()
    {
        // On failure no handler is installed, so SIGINT and SIGTERM keep their default action of
        // ending the process at once.
        if (::socketpair(AF_UNIX, SOCK_STREAM, 0, s_fds) != 0) {
            std::fprintf(stderr, "brelta-devserver: cannot watch for signals; Ctrl-C ends it without clean-up\n");
            return;
        }
        m_notifier = std::make_unique<QSocketNotifier>(s_fds[1], QSocketNotifier::Read);
        QObject::connect(m_notifier.get(), &QSocketNotifier::activated, qApp, [] {
            char signalNumber = 0;
            // Reads one byte per wake-up; its value is not used, and either signal just quits.
            [[maybe_unused]] const auto got = ::read(s_fds[1], &signalNumber, 1);
            QCoreApplication::quit();
        });
        struct sigaction action = {};
        // The handler captures nothing so that it converts to a plain function pointer; that is
        // why the descriptors live in the static s_fds.
        action.sa_handler = [](int signalNumber) {
            const char byte = char(signalNumber);
            [[maybe_unused]] const auto sent = ::write(s_fds[0], &byte, 1);
        };
        sigemptyset(&action.sa_mask);
        // SA_RESTART resumes system calls the signal interrupts instead of failing them with
        // EINTR.
        action.sa_flags = SA_RESTART;
        ::sigaction(SIGINT, &action, nullptr);
        ::sigaction(SIGTERM, &action, nullptr);
    }

private:
    // The handler writes to index 0, and the event loop watches and reads index 1.
    static inline int s_fds[2] = {-1, -1};
    std::unique_ptr<QSocketNotifier> m_notifier;
};

QString defaultDataDirectory()
{
    // Example: with XDG_STATE_HOME unset and home /home/u, the folder is
    // /home/u/.local/state/brelta-devserver.
    QString state = qEnvironmentVariable("XDG_STATE_HOME");
    if (state.isEmpty())
        state = QDir::homePath() + QStringLiteral("/.local/state");
    return state + QStringLiteral("/brelta-devserver");
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("brelta-devserver"));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("The local backend of Brelta: sign-in, gateway, messages and uploads. Everything it is told "
                       "is kept in the data folder across restarts."));
    parser.addHelpOption();
    const QCommandLineOption portOption(QStringLiteral("port"), QStringLiteral("Port to listen on."),
                                        QStringLiteral("port"), QStringLiteral("8787"));
    const QCommandLineOption hostOption(QStringLiteral("host"), QStringLiteral("Address to listen on."),
                                        QStringLiteral("address"), QStringLiteral("127.0.0.1"));
    const QCommandLineOption dataOption(QStringLiteral("data-dir"),
                                        QStringLiteral("Folder for everything the server keeps (and uploads, "
                                                       "unless --upload-dir names another)."),
                                        QStringLiteral("folder"), defaultDataDirectory());
    const QCommandLineOption uploadOption(QStringLiteral("upload-dir"),
                                          QStringLiteral("Folder for uploaded recordings (default: uploads in the "
                                                         "data folder)."),
                                          QStringLiteral("folder"));
    parser.addOptions({portOption, hostOption, dataOption, uploadOption});
    // Exits by itself for --help and for options it does not know.
    parser.process(app);

    bool portOk = false;
    const uint port = parser.value(portOption).toUInt(&portOk);
    const QHostAddress host(parser.value(hostOption));
    // toUInt fails on text like "80a", while "70000" parses but is over 65535. Exit code 2 marks a
    // bad argument; 1 marks a failed listen.
    if (!portOk || port > 65535) {
        std::fprintf(stderr, "brelta-devserver: --port needs a number from 0 to 65535\n");
        return 2;
    }
    // QHostAddress accepts only an address literal, so a host name such as "localhost" gives a
    // null address and is refused.
    if (host.isNull()) {
        std::fprintf(stderr, "brelta-devserver: --host needs an IP address such as 127.0.0.1\n");
        return 2;
    }

    brelta::devserver::DevServer::Options options;
    // Relative folders are resolved against the current directory, so every path printed below is
    // absolute.
    const QString dataDirectory = QDir(parser.value(dataOption)).absolutePath();
    options.dataDirectory = dataDirectory;
    options.uploadDirectory = parser.isSet(uploadOption) ? QDir(parser.value(uploadOption)).absolutePath()
                                                         : dataDirectory + QStringLiteral("/uploads");
    // Someone trying the app by hand gets meetings to join once they connect the calendar.
    options.demoCalendarDay = true;
    brelta::devserver::DevServer server(options);
    // Problems found in the stored data are only reported; the server still starts.
    for (const QString &problem : server.dataProblems())
        std::fprintf(stderr, "brelta-devserver: starting without what a damaged file held: %s\n", qPrintable(problem));
    if (!server.listen(host, quint16(port))) {
        std::fprintf(stderr, "brelta-devserver: cannot listen on %s port %u\n", qPrintable(host.toString()), port);
        return 1;
    }
    // Set up only once listen has succeeded, and alive until main returns, so signals are watched
    // for the whole event loop.
    SignalQuitter quitter;

    std::printf("brelta-devserver listening on %s\n", qPrintable(server.baseUrl().toString()));
    std::printf("  sign in with e-mail %s and password %s\n", qPrintable(server.seededUser().email),
                qPrintable(server.seededUser().password));
    std::printf("  uploads are saved under %s\n", qPrintable(server.uploadDirectory()));
    std::printf("  everything it is told is kept in %s\n", qPrintable(dataDirectory));
    std::printf("  connecting Google Calendar fills it with a demo day of meetings\n");
    // Flushed so the banner shows at once even when stdout is a pipe and fully buffered.
    std::fflush(stdout);

    // After SIGINT or SIGTERM reaches SignalQuitter, exec returns here and the stop line is
    // printed.
    const int status = app.exec();
    std::printf("brelta-devserver stopped\n");
    return status;
}
