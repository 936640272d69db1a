// A 30 MiB recording (about two hours at 32 kbit/s) uploaded to brelta-devserver running in its own process by
// ApiClient::uploadAudio, beside `curl -F` sending the same parts with the same token: CPU time, wall time,
// peak resident memory and its growth over the same command sending a 1 KiB file, and the shared libraries
// each process loads (most of what starting a process costs). Both run as whole processes of their own,
// measured from outside the same way. Prints figures beside their reference; never fails on speed or size.
//
//   bench_upload [megabytes=30] [runs=5]         (a short run for the tests: bench_upload 2 1)
//   bench_upload --ours-only <port> <access token> <file>   one upload, for timing whole commands
#include "../common/ChildRun.h"
#include "backend/client/ApiClient.h"
#include "platform/SettingsStore.h"
#include "platform/WireTime.h"
#include "platform/keyring/SecretStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <set>

using namespace brelta;

namespace {

const QDateTime kStart(QDate(2024, 3, 5), QTime(9, 0), Qt::UTC);
const QDateTime kEnd = kStart.addSecs(7200);

struct Ours
{
    bool ok = false;
    QString error;
};

QCoro::Task<> upload(backend::ApiClient *client, QString path, bool *done, QString *error)
{
    try {
        QCoro::Task<QString> sending = client->uploadAudio(
            path, {QStringLiteral("dev@brelta.test"), kStart, kEnd, backend::ApiDto::SessionType::Default, {}});
        co_await std::move(sending);
    } catch (const std::exception &failure) {
        *error = QString::fromUtf8(failure.what());
    }
    *done = true;
}

Ours uploadWithOurClient(quint16 port, const QString &token, const QString &path, const QString &settingsPath)
{
    platform::SettingsStore settings(settingsPath);
    platform::SecretStore secrets;
    backend::KeychainStore keychain(&secrets, QStringLiteral("com.brelta.bench-upload"));
    backend::ApiClientOptions options;
    options.launchArguments = {QStringLiteral("bench_upload")};
    backend::ApiClient client(backend::BackendHosts::loopback(port), &keychain, &settings, nullptr, options);
    client.configureInterceptor(token, QStringLiteral("unused"));

    Ours ours;
    bool done = false;
    upload(&client, path, &done, &ours.error);
    while (!done)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    ours.ok = ours.error.isEmpty();
    return ours;
}

QStringList curlCommand(quint16 port, const QString &token, const QString &path)
{
    return {QStringLiteral("curl"), QStringLiteral("-sS"), QStringLiteral("--fail"),
            // Without this curl waits a second for a "100 Continue" the server never sends.
            QStringLiteral("-H"), QStringLiteral("Expect:"), QStringLiteral("-H"),
            QStringLiteral("Authorization: Bearer ") + token, QStringLiteral("-F"),
            QStringLiteral("files=@%1;type=audio/m4a").arg(path), QStringLiteral("-F"),
            QStringLiteral("username=dev@brelta.test"), QStringLiteral("-F"),
            QStringLiteral("startTime=") + platform::wiretime::formatWithOffset(kStart), QStringLiteral("-F"),
            QStringLiteral("endTime=") + platform::wiretime::formatWithOffset(kEnd), QStringLiteral("-F"),
            QStringLiteral("sessionType=default"), QStringLiteral("http://127.0.0.1:%1/upload").arg(port)};
}

// POSTs JSON with curl and returns the answer.
nlohmann::json postJson(quint16 port, const QString &path, const nlohmann::json &body)
{
    QProcess curl;
    curl.start(QStringLiteral("curl"),
               {QStringLiteral("-sS"), QStringLiteral("--fail"), QStringLiteral("-H"),
                QStringLiteral("Content-Type: application/json"), QStringLiteral("-d"),
                QString::fromStdString(body.dump()), QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(path)});
    curl.waitForFinished(30000);
    return nlohmann::json::parse(curl.readAllStandardOutput().toStdString(), nullptr, false);
}

// The shared libraries a command's process loads, at its start and later (plugins), by the dynamic loader's
// own account: with LD_DEBUG=libs it writes one "calling init: <path>" for each. -1 when the command fails.
int sharedLibrariesLoaded(const QStringList &command)
{
    QTemporaryDir logs;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LD_DEBUG"), QStringLiteral("libs"));
    environment.insert(QStringLiteral("LD_DEBUG_OUTPUT"), logs.filePath(QStringLiteral("ld")));
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start(command.first(), command.mid(1));
    if (!process.waitForStarted(10000))
        return -1;
    const QString log = logs.filePath(QStringLiteral("ld.%1").arg(process.processId()));
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return -1;
    QFile file(log);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    std::set<QByteArray> libraries;
    static const QByteArray marker("calling init: ");
    for (const QByteArray &line : file.readAll().split('\n')) {
        const qsizetype at = line.indexOf(marker);
        if (at >= 0)
            libraries.insert(line.mid(at + marker.size()).trimmed());
    }
    return int(libraries.size());
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    QTemporaryDir dir;

    if (arguments.value(1) == QLatin1String("--ours-only") && arguments.size() == 5) {
        const Ours ours = uploadWithOurClient(quint16(arguments[2].toUInt()), arguments[3], arguments[4],
                                              dir.filePath(QStringLiteral("brelta.ini")));
        if (!ours.ok)
            std::fprintf(stderr, "upload failed: %s\n", qPrintable(ours.error));
        return ours.ok ? 0 : 1;
    }

    const int megabytes = arguments.size() > 1 ? arguments[1].toInt() : 30;
    const int runs = arguments.size() > 2 ? std::max(1, arguments[2].toInt()) : 5;

    const QString recording = dir.filePath(QStringLiteral("practice_0123456789abcdef0123456789abcdef.m4a"));
    {
        QByteArray bytes(qsizetype(megabytes) * 1024 * 1024, Qt::Uninitialized);
        QRandomGenerator(7).fillRange(reinterpret_cast<quint32 *>(bytes.data()), bytes.size() / 4);
        QFile file(recording);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(recording));
            return 1;
        }
    }

    const QString small = dir.filePath(QStringLiteral("practice_fedcba9876543210fedcba9876543210.m4a"));
    {
        QFile file(small);
        if (!file.open(QIODevice::WriteOnly) || file.write(QByteArray(1024, 'a')) != 1024) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(small));
            return 1;
        }
    }

    QProcess server;
    server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    server.start(QStringLiteral(BRELTA_DEVSERVER),
                 {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--upload-dir"),
                  dir.filePath(QStringLiteral("uploads"))});
    quint16 port = 0;
    static const QRegularExpression listening(QStringLiteral("listening on http://[^:]+:(\\d+)"));
    while (port == 0 && server.waitForReadyRead(10000)) {
        const QRegularExpressionMatch match = listening.match(QString::fromUtf8(server.readAll()));
        if (match.hasMatch())
            port = quint16(match.captured(1).toUInt());
    }
    if (port == 0) {
        std::fprintf(stderr, "brelta-devserver did not start\n");
        return 1;
    }
    const nlohmann::json login = postJson(port, QStringLiteral("/authn/password?realm=tarvelo"),
                                          {{"username", "dev@brelta.test"}, {"password", "brelta-dev-password"}});
    const nlohmann::json tokens =
        postJson(port, QStringLiteral("/token"), {{"code", login.is_object() ? login.value("code", "") : ""}});
    const QString token = tokens.is_object() ? QString::fromStdString(tokens.value("accessToken", "")) : QString();
    if (token.isEmpty()) {
        std::fprintf(stderr, "cannot sign in to brelta-devserver\n");
        return 1;
    }

    // Each upload is a whole process of its own, ours and curl's alike, measured from outside the same way;
    // the same command with a 1 KiB file tells what starting up costs, so the difference is the upload's.
    const QString self = QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
    const auto ours = [&](const QString &file) {
        return QStringList{self, QStringLiteral("--ours-only"), QString::number(port), token, file};
    };
    struct Series
    {
        std::vector<double> wall, cpu, peak;
        void add(const bench::ChildRun &timed, const bench::ChildRun &underTime)
        {
            wall.push_back(timed.wallSeconds);
            cpu.push_back(timed.cpuSeconds);
            peak.push_back(underTime.peakRssMiB);
        }
    };
    Series ourLarge, curlLarge, ourSmall, curlSmall;
    Series *const series[] = {&ourLarge, &curlLarge, &ourSmall, &curlSmall};
    const QStringList commands[] = {ours(recording), curlCommand(port, token, recording), ours(small),
                                    curlCommand(port, token, small)};
    for (int run = 0; run < runs; ++run) {
        // In turn, ours then curl's, so a change in the machine's load reaches both alike. CPU and wall time
        // come from wait4 (GNU time rounds CPU time to 10 ms, about what a whole 1 KiB upload costs), the peak
        // from a run under GNU time.
        for (int which = 0; which < 4; ++which) {
            const bench::ChildRun timed = bench::timeChild(commands[which]);
            const bench::ChildRun underTime = bench::runChild(commands[which]);
            if (!timed.ok || !underTime.ok) {
                std::fprintf(stderr, "an upload failed\n");
                return 1;
            }
            series[which]->add(timed, underTime);
        }
    }
    const int ourLibraries = sharedLibrariesLoaded(ours(recording));
    const int curlLibraries = sharedLibrariesLoaded(curlCommand(port, token, recording));
    server.terminate();
    server.waitForFinished(5000);

    const auto row = [](const char *what, const Series &series) {
        std::printf("%-48s %7.2fs %7.3fs %9.1f MiB\n", what, median(series.wall), median(series.cpu),
                    median(series.peak));
    };
    std::printf("uploading a %d MiB recording to brelta-devserver (own process), median of %d runs; every upload is\n"
                "a whole process, its wall and CPU time (user + system) from wait4, its peak from GNU time\n",
                megabytes, runs);
    std::printf("%-48s %8s %8s %13s\n", "", "wall", "CPU", "peak RSS");
    row("ApiClient::uploadAudio (bench_upload --ours-only)", ourLarge);
    row("curl -F -H Expect:, same parts (reference)", curlLarge);
    row("  the same with a 1 KiB file: ours", ourSmall);
    row("  the same with a 1 KiB file: curl", curlSmall);
    std::printf("shared libraries loaded (the dynamic loader's count, LD_DEBUG=libs): ours %d, curl %d\n", ourLibraries,
                curlLibraries);
    std::printf("reference: curl, the same form and token, its whole process measured the same way\n");
    const double ourCpu = median(ourLarge.cpu) - median(ourSmall.cpu);
    const double curlCpu = median(curlLarge.cpu) - median(curlSmall.cpu);
    const double ourGrowth = median(ourLarge.peak) - median(ourSmall.peak);
    const double curlGrowth = median(curlLarge.peak) - median(curlSmall.peak);
    std::printf("the upload alone (%d MiB minus 1 KiB): ours %.3f s CPU, %.1f MiB growth; curl %.3f s CPU, %.1f MiB "
                "growth\n",
                megabytes, ourCpu, ourGrowth, curlCpu, curlGrowth);
    std::printf("ratio ours / curl: CPU %.2f (the upload alone), %.2f (whole process); wall %.2f; peak RSS %.2f\n",
                ourCpu / std::max(curlCpu, 0.001), median(ourLarge.cpu) / median(curlLarge.cpu),
                median(ourLarge.wall) / median(curlLarge.wall), median(ourLarge.peak) / median(curlLarge.peak));
    return 0;
}
