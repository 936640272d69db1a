// What a privacy recording costs, as the program runs it: the web-view recorder's own process
// (brelta-web-recorder, started by WebRecorderProcess as the program starts it) with every process of its tree
// (the browser engine's renderer, GPU, utility and zygote processes), beside the microphone recorder in a
// process of its own and the ffmpeg command line, each recording the same call from the same microphone of the
// sound server: CPU share of one core, resident (RSS) and proportional (PSS) memory of the whole tree, and what
// it writes to disk a minute meanwhile (for the web-view recorder its temporary files). Then how long the
// web-view recorder takes to start and to stop, and the echo canceller on the leaking call: what it removes of
// the other side, what it leaves of the user, its CPU per second of audio.
// Last, how long after the request to start each recorder's file begins.
// Needs the test services (a sound server of its own is enough):
//   BRELTA_SERVICES_DIR=$(mktemp -d) dbus-run-session -- scripts/services/start build/<dir>/bench/webrecorder/bench_webrecorder [--minutes 5] [--rounds 3]
// Each round records the call with each recorder in turn for the minutes given; the figures of every round
// are printed, then the lowest, median and highest of each. A number of seconds instead of the options
// measures one round of that length ("<seconds> web-only": the web-view recorder's row alone, for two builds
// of it compared back to back; "start-gap [rounds=5]": the start gaps alone).
// Prints figures beside their reference; never fails on them.
#include "../../tests/recording/web/LeakingCall.h"
#include "../../tests/recording/web/MicrophoneFeed.h"
#include "../common/TreeUsage.h"
#include "platform/audio/AudioFileInfo.h"
#include "platform/audio/EchoCanceller.h"
#include "recording/recorders/SimpleAudioRecorder.h"
#include "recording/web/WebRecorderProcess.h"
#include "testsupport/AudioFixtures.h"
#include "testsupport/RecordUntilKilled.h"

#include <QCoreApplication>
#include <QCoroTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <functional>

using namespace brelta::recording;
using brelta::bench::Figures;
using brelta::platform::EchoCanceller;
using brelta::platform::EchoCancellerOptions;
using brelta::recording::testing::LeakingCall;
using brelta::recording::testing::MicrophoneFeed;

namespace {

// The user allowed the microphone.
struct AllowedMicrophone final : MicrophoneConsent
{
    bool microphoneAllowed() const override { return true; }
};

constexpr int kSettleSeconds = 2; // after a recorder starts, before measuring

// Plays the call over and over, so the web-view recorder's canceller has work all along.
class CallPlayer
{
public:
    explicit CallPlayer(const LeakingCall &call) : m_call(call) {}
    ~CallPlayer() { stop(); }
    void keepPlaying()
    {
        if (m_players.empty() || m_players.front()->state() == QProcess::NotRunning)
            m_players = m_call.play();
    }
    void stop()
    {
        for (const auto &player : m_players) {
            player->kill();
            player->waitForFinished(5000);
        }
        m_players.clear();
    }

private:
    const LeakingCall &m_call;
    std::vector<std::unique_ptr<QProcess>> m_players;
};

void settle(CallPlayer &player)
{
    for (int i = 0; i < kSettleSeconds * 5; ++i) {
        player.keepPlaying();
        QThread::msleep(200);
    }
}

struct WebFigures
{
    Figures figures;
    double startSeconds = 0;
    double stopSeconds = 0;
    // From the end of start() to the beginning of stop(), and what the file holds: the page records all along
    // that span (and a little more: it starts before start() returns), so a file shorter than it lost audio.
    // The end of stop() is no bound: the stop's own time (completing the file) is not audio.
    double recordedSeconds = 0;
    double writtenSeconds = 0;
};

// The web-view recorder as the program drives it. Its events are not read while the tree is measured (the
// measuring blocks this thread): they wait in the pipe, and the recording does not need us meanwhile.
QCoro::Task<std::optional<WebFigures>> measureWebView(QString folder, int seconds, CallPlayer *player)
{
    WebRecorderProcess recorder;
    recorder.setMicrophoneConsent(std::make_shared<AllowedMicrophone>());
    WebFigures result;
    const QString output = QDir(folder).filePath(QStringLiteral("web.m4a"));
    QElapsedTimer recording;
    try {
        player->keepPlaying();
        QElapsedTimer starting;
        starting.start();
        QCoro::Task<> started = recorder.start(QUrl::fromLocalFile(output));
        co_await std::move(started);
        result.startSeconds = double(starting.elapsed()) / 1000;
        recording.start();
    } catch (const std::exception &error) {
        std::fprintf(stderr, "the web-view recorder did not start: %s\n", error.what());
        co_return std::nullopt;
    }
    settle(*player);
    const std::optional<Figures> figures = brelta::bench::measureTree(
        pid_t(recorder.processId()), seconds, [player] { player->keepPlaying(); }, folder);
    player->stop();
    try {
        result.recordedSeconds = double(recording.elapsed()) / 1000;
        QElapsedTimer stopping;
        stopping.start();
        QCoro::Task<> stopped = recorder.stop();
        co_await std::move(stopped);
        result.stopSeconds = double(stopping.elapsed()) / 1000;
        result.writtenSeconds = brelta::platform::audioFileDuration(output);
    } catch (const std::exception &error) {
        std::fprintf(stderr, "the web-view recorder did not stop: %s\n", error.what());
        co_return std::nullopt;
    }
    if (!figures) {
        std::fprintf(stderr, "the web-view recorder's process ended while recording\n");
        co_return std::nullopt;
    }
    result.figures = *figures;
    co_return result;
}

// The microphone recorder in a process of its own (this program, started again), so that it is measured
// as the others are. It is killed at the end: its file keeps all but its last fragment.
std::optional<Figures> measureMicrophone(const QString &folder, int seconds, CallPlayer &player)
{
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--record-until-killed"), QDir(folder).filePath(QStringLiteral("microphone.m4a"))});
    QByteArray said;
    while (!said.contains("recording") && child.waitForReadyRead(15000))
        said += child.readAllStandardOutput();
    if (!said.contains("recording")) {
        std::fprintf(stderr, "the microphone recorder did not start: %s\n", child.readAllStandardError().constData());
        child.kill();
        child.waitForFinished();
        return std::nullopt;
    }
    settle(player);
    const std::optional<Figures> figures = brelta::bench::measureTree(
        pid_t(child.processId()), seconds, [&player] { player.keepPlaying(); }, folder);
    player.stop();
    child.kill();
    child.waitForFinished();
    if (!figures)
        std::fprintf(stderr, "the microphone recorder ended while recording\n");
    return figures;
}

void printRow(const char *name, const Figures &figures)
{
    std::printf("%-36s %6.2f %%   %7.1f / %7.1f   %7.1f / %7.1f   %5.2f   %3d\n", name, figures.cpuShare,
                figures.mean.rssMiB, figures.peak.rssMiB, figures.mean.pssMiB, figures.peak.pssMiB,
                figures.diskMBPerMinute, figures.processes);
}

void printRatio(const char *name, const Figures &ours, const Figures &reference)
{
    std::printf("ratio ours / %s: CPU %.2f, RSS %.2f, PSS %.2f, disk %.2f\n", name, ours.cpuShare / reference.cpuShare,
                ours.mean.rssMiB / reference.mean.rssMiB, ours.mean.pssMiB / reference.mean.pssMiB,
                ours.diskMBPerMinute / reference.diskMBPerMinute);
}

QByteArray loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    return file.open(QIODevice::ReadOnly) ? file.readAll().split(' ').value(0) : QByteArray("?");
}

double threadCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

double dbfs(const std::vector<float> &samples, const std::vector<LeakingCall::Span> &spans)
{
    double length = 0;
    for (const auto &span : spans)
        length += (span.to - span.from) * LeakingCall::kRate;
    return 10 * std::log10(std::max(LeakingCall::energy(samples, spans) / std::max(length, 1.0), 1e-12));
}

// The canceller alone on one leaking call, without the sound server: exact spans, exact levels.
void cancelOnFiles(const QString &folder, int echoDelayMs)
{
    LeakingCall call;
    if (const QString error = call.make(folder, echoDelayMs); !error.isEmpty()) {
        std::fprintf(stderr, "cannot make the scene: %s\n", qPrintable(error));
        return;
    }
    const auto run = [&call](bool gate, double *cpuPerSecond) {
        EchoCancellerOptions options;
        options.useGate = gate;
        EchoCanceller canceller(options);
        const double cpuBefore = threadCpuSeconds();
        canceller.addReference(call.far);
        canceller.addMicrophone(call.microphone);
        std::vector<float> out = canceller.takeOutput();
        const std::vector<float> rest = canceller.finish();
        out.insert(out.end(), rest.begin(), rest.end());
        if (cpuPerSecond)
            *cpuPerSecond = (threadCpuSeconds() - cpuBefore) / call.seconds;
        return out;
    };
    double cpuPerSecond = 0;
    const std::vector<float> gated = run(true, &cpuPerSecond);
    const std::vector<float> alone = run(false, nullptr);
    // What is left of the far end while the user talks over it: the part of the output that follows the
    // echo, block by block (the user's voice does not follow it, and the canceller changes the user's phase).
    std::vector<float> echo(call.microphone.size());
    for (std::size_t i = 0; i < echo.size(); ++i)
        echo[i] = call.microphone[i] - call.user[i];
    double echoEnergy = 0;
    double residualEnergy = 0;
    for (const auto &span : call.doubleTalk) {
        constexpr std::size_t block = LeakingCall::kRate / 50;
        for (auto at = std::size_t(span.from * LeakingCall::kRate);
             at + block <= std::size_t(span.to * LeakingCall::kRate); at += block) {
            double along = 0;
            double own = 0;
            for (std::size_t i = at; i < at + block; ++i) {
                along += double(gated[i]) * echo[i];
                own += double(echo[i]) * echo[i];
            }
            echoEnergy += own;
            if (own > 0)
                residualEnergy += along * along / own;
        }
    }
    const auto db = LeakingCall::decibels;
    const auto e = LeakingCall::energy;
    std::printf("\nthe echo canceller on the leaking call, far end -6 dB and %d ms late (%.1f s, no sound server)\n",
                echoDelayMs, call.seconds);
    std::printf("                                    microphone   canceller    + gate     target\n");
    std::printf("  far-only spans (after 1 s), dBFS   %8.1f    %8.1f    %8.1f\n", dbfs(call.microphone, call.farOnly),
                dbfs(alone, call.farOnly), dbfs(gated, call.farOnly));
    std::printf("    far end removed, dB                         %8.1f    %8.1f    >= 40\n",
                db(e(call.microphone, call.farOnly, 0), e(alone, call.farOnly, 0)),
                db(e(call.microphone, call.farOnly, 0), e(gated, call.farOnly, 0)));
    std::printf("  user-only spans, dBFS              %8.1f    %8.1f    %8.1f\n", dbfs(call.microphone, call.userOnly),
                dbfs(alone, call.userOnly), dbfs(gated, call.userOnly));
    std::printf("    change, dB                                  %+8.2f    %+8.2f    within 1\n",
                db(e(alone, call.userOnly, 0), e(call.microphone, call.userOnly, 0)),
                db(e(gated, call.userOnly, 0), e(call.microphone, call.userOnly, 0)));
    std::printf("  double talk: the user, dB against the user alone       %+8.1f    within 6\n",
                db(e(gated, call.doubleTalk, 0), e(call.user, call.doubleTalk, 0)));
    std::printf("  double talk: the far end removed, dB                   %8.1f\n", db(echoEnergy, residualEnergy));
    std::printf("  CPU per second of audio:           %6.1f ms\n", 1000 * cpuPerSecond);
}

// How long after the request to start a recording its file begins: a tone heard kToneAt seconds after the
// request (on a timeline this program plays into the microphone) lies that much less the gap into the file.
constexpr double kToneAt = 4.0;
constexpr double kToneSeconds = 0.3;

// `startedAfter`: how long start() took, from the request to the recording started (the popover).
QCoro::Task<std::optional<double>> measureStartGap(IAudioRecorder *recorder, QString output,
                                                   std::vector<double> *startedAfter)
{
    MicrophoneFeed feed(0.001); // a quiet room's noise, -60 dBFS, as a microphone has
    if (!feed.error().isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(feed.error()));
        co_return std::nullopt;
    }
    QThread::msleep(300); // the feed runs at its pace
    try {
        feed.scheduleTone(kToneAt, kToneSeconds);
        QElapsedTimer requested;
        requested.start();
        QCoro::Task<> starting = recorder->start(QUrl::fromLocalFile(output));
        co_await std::move(starting);
        startedAfter->push_back(double(requested.elapsed()) / 1000);
        QCoro::Task<> waiting = QCoro::sleepFor(std::chrono::milliseconds(int((kToneAt + kToneSeconds + 1) * 1000)));
        co_await std::move(waiting);
        QCoro::Task<> stopping = recorder->stop();
        co_await std::move(stopping);
    } catch (const std::exception &error) {
        std::fprintf(stderr, "the recording for the start gap failed: %s\n", error.what());
        co_return std::nullopt;
    }
    const auto decoded = brelta::testsupport::decodeToMonoFloat(output, 16000);
    if (!decoded)
        co_return std::nullopt;
    const std::vector<double> levels = brelta::testsupport::rmsPerWindow(*decoded, 80); // 5 ms
    const auto first = std::find_if(levels.begin(), levels.end(), [](double level) { return level > 0.05; });
    if (first == levels.end())
        co_return std::nullopt;
    co_return kToneAt - double(first - levels.begin()) * 0.005;
}

// Both recorders in turn, `rounds` times each. False when a round gave no figure, so a short run that
// cannot record any more fails rather than print nothing.
QCoro::Task<bool> measureStartGaps(int rounds, QString folder)
{
    std::vector<double> web;
    std::vector<double> microphone;
    std::vector<double> webStarted;
    std::vector<double> microphoneStarted;
    for (int round = 0; round < rounds; ++round) {
        WebRecorderProcess webRecorder;
        webRecorder.setMicrophoneConsent(std::make_shared<AllowedMicrophone>());
        QCoro::Task<std::optional<double>> measuringWeb = measureStartGap(
            &webRecorder, QDir(folder).filePath(QStringLiteral("gap-web-%1.m4a").arg(round)), &webStarted);
        if (const std::optional<double> gap = co_await std::move(measuringWeb))
            web.push_back(*gap);
        SimpleAudioRecorder microphoneRecorder;
        QCoro::Task<std::optional<double>> measuringMicrophone = measureStartGap(
            &microphoneRecorder, QDir(folder).filePath(QStringLiteral("gap-microphone-%1.m4a").arg(round)),
            &microphoneStarted);
        if (const std::optional<double> gap = co_await std::move(measuringMicrophone))
            microphone.push_back(*gap);
    }
    const auto row = [](const char *name, std::vector<double> gaps) {
        if (gaps.empty()) {
            std::printf("  %-36s no figure\n", name);
            return;
        }
        std::sort(gaps.begin(), gaps.end());
        std::printf("  %-36s median %+.3f s, from %+.3f to %+.3f s (%zu rounds)\n", name, gaps[gaps.size() / 2],
                    gaps.front(), gaps.back(), gaps.size());
    };
    std::printf("\nfrom the request to start to the first microphone sample in the file (negative: the file begins "
                "before the request), sound server %s, load average %s\n",
                qPrintable(brelta::testsupport::pactl({QStringLiteral("info")})
                               .section(QStringLiteral("Server Name: "), 1)
                               .section(QLatin1Char('\n'), 0, 0)),
                qPrintable(QString::fromLatin1(loadAverage())));
    row("web-view recorder (its own process)", web);
    row("microphone recorder (reference)", microphone);
    std::printf("from the request to start to the recording started (the popover; target: within 0.5 s)\n");
    row("web-view recorder (its own process)", webStarted);
    row("microphone recorder (reference)", microphoneStarted);
    std::fflush(stdout);
    co_return web.size() == std::size_t(rounds) && microphone.size() == std::size_t(rounds);
}

struct Round
{
    WebFigures web;
    Figures microphone;
    Figures ffmpeg;
};

// Lowest, median and highest of one figure over the rounds.
void printSpread(const char *name, const std::vector<Round> &rounds, const std::function<double(const Round &)> &figure,
                 const char *unit)
{
    std::vector<double> values;
    for (const Round &round : rounds)
        values.push_back(figure(round));
    std::sort(values.begin(), values.end());
    std::printf("  %-52s %8.2f %-6s (%.2f to %.2f)\n", name, values[values.size() / 2], unit, values.front(),
                values.back());
}

void printRounds(const std::vector<Round> &rounds)
{
    std::printf("\nover %zu rounds: median (lowest to highest); CPU of the whole process tree in %% of one core, PSS "
                "the tree's mean, temporary files in MB a minute (ffmpeg: its output over its whole run)\n",
                rounds.size());
    printSpread(
        "web-view recorder, CPU", rounds, [](const Round &r) { return r.web.figures.cpuShare; }, "%");
    printSpread(
        "web-view recorder, PSS", rounds, [](const Round &r) { return r.web.figures.mean.pssMiB; }, "MiB");
    printSpread(
        "web-view recorder, temporary files", rounds, [](const Round &r) { return r.web.figures.diskMBPerMinute; },
        "MB/min");
    printSpread(
        "microphone recorder, CPU", rounds, [](const Round &r) { return r.microphone.cpuShare; }, "%");
    printSpread(
        "microphone recorder, PSS", rounds, [](const Round &r) { return r.microphone.mean.pssMiB; }, "MiB");
    printSpread(
        "microphone recorder, file", rounds, [](const Round &r) { return r.microphone.diskMBPerMinute; }, "MB/min");
    printSpread(
        "ffmpeg (reference), CPU", rounds, [](const Round &r) { return r.ffmpeg.cpuShare; }, "%");
    printSpread(
        "ffmpeg (reference), PSS", rounds, [](const Round &r) { return r.ffmpeg.mean.pssMiB; }, "MiB");
    printSpread(
        "ffmpeg (reference), file", rounds, [](const Round &r) { return r.ffmpeg.diskMBPerMinute; }, "MB/min");
    printSpread(
        "ratio web-view recorder / ffmpeg, CPU (target <= 1.5)", rounds,
        [](const Round &r) { return r.web.figures.cpuShare / r.ffmpeg.cpuShare; }, "x");
    printSpread(
        "ratio microphone recorder / ffmpeg, CPU (target <= 1.5)", rounds,
        [](const Round &r) { return r.microphone.cpuShare / r.ffmpeg.cpuShare; }, "x");
    std::printf("  targets: the web-view recorder's tree <= 100 MiB PSS, its temporary files <= 2 MB a minute\n");
    std::fflush(stdout);
}

// webOnly: only the web-view recorder's row and its start and stop, for comparing two builds of it back to back.
QCoro::Task<> measure(int seconds, int rounds, bool webOnly, QString folder)
{
    LeakingCall call;
    if (const QString error = call.make(folder); !error.isEmpty()) {
        std::fprintf(stderr, "cannot make the scene: %s\n", qPrintable(error));
        QCoreApplication::exit(1);
        co_return;
    }
    CallPlayer player(call);
    const QString source = brelta::testsupport::pactl({QStringLiteral("get-default-source")});
    std::vector<Round> measured;
    for (int round = 1; round <= rounds; ++round) {
        const auto rowFolder = [&folder, round](const char *name) {
            const QString row = QStringLiteral("round-%1/%2").arg(round).arg(QLatin1String(name));
            QDir(folder).mkpath(row);
            return QDir(folder).filePath(row);
        };

        QCoro::Task<std::optional<WebFigures>> measuringWebView = measureWebView(rowFolder("web"), seconds, &player);
        const std::optional<WebFigures> web = co_await std::move(measuringWebView);
        if (webOnly) {
            player.stop();
            if (!web) {
                QCoreApplication::exit(1);
                co_return;
            }
            std::printf("\nthe web-view recorder alone, recording a call for %d s after a %d s settle\n", seconds,
                        kSettleSeconds);
            printRow("web-view recorder (its own process)", web->figures);
            brelta::bench::printEachProcess(web->figures);
            std::printf(
                "  start %.2f s, stop %.2f s; the file holds %.2f s of %.2f s recorded (at least; less is audio "
                "lost)\n",
                web->startSeconds, web->stopSeconds, web->writtenSeconds, web->recordedSeconds);
            std::fflush(stdout);
            QCoreApplication::exit(0);
            co_return;
        }
        const std::optional<Figures> microphone = measureMicrophone(rowFolder("microphone"), seconds, player);
        const QString ffmpegFolder = rowFolder("ffmpeg");
        const int ffmpegSeconds = seconds + kSettleSeconds + 1;
        std::optional<Figures> ffmpeg = brelta::bench::measureCommand(
            brelta::bench::ffmpegRecordingCommand(source, ffmpegSeconds,
                                                  QDir(ffmpegFolder).filePath(QStringLiteral("ffmpeg.m4a"))),
            kSettleSeconds, seconds, [&player] { player.keepPlaying(); });
        player.stop();
        // ffmpeg holds its file's data until it ends: what it wrote is taken over its whole run.
        if (ffmpeg)
            ffmpeg->diskMBPerMinute = double(brelta::bench::folderBytes(ffmpegFolder)) / 1e6 / ffmpegSeconds * 60;
        if (!web || !microphone || !ffmpeg) {
            QCoreApplication::exit(1);
            co_return;
        }

        std::printf(
            "\nround %d of %d, load average %s: recording a call (the other side leaking into the microphone) for "
            "%d s after a %d s settle, from source %s; the whole process tree of each recorder, on its own\n",
            round, rounds, loadAverage().constData(), seconds, kSettleSeconds, qPrintable(source));
        std::printf("%-36s %8s   %17s   %17s   %5s   %s\n", "", "CPU", "RSS mean / peak", "PSS mean / peak", "MB/min",
                    "processes");
        printRow("web-view recorder (its own process)", web->figures);
        printRow("microphone recorder", *microphone);
        printRow("ffmpeg (reference)", *ffmpeg);
        std::printf("  the web-view recorder's processes at the end (CPU over the span):\n");
        brelta::bench::printEachProcess(web->figures);
        std::printf("  the web-view recorder's start took %.2f s (from start() to recording), its stop %.2f s "
                    "(target: within 2 s)\n",
                    web->startSeconds, web->stopSeconds);
        std::printf("  its file holds %.2f s of audio, %.2f s passed from the end of its start to the beginning of its "
                    "stop (at least that much is recorded; less is audio lost)\n",
                    web->writtenSeconds, web->recordedSeconds);
        std::printf(
            "  targets for the web-view recorder: <= 1.5 times ffmpeg's CPU, <= 100 MiB PSS for the whole tree, "
            "<= 2 MB of temporary files a minute\n");
        std::printf("reference: ffmpeg -f pulse -i %s -ac 1 -c:a aac -b:a 32k, the same call: %.2f %% of one core, "
                    "RSS %.1f MiB, PSS %.1f MiB (means), %.2f MB a minute\n",
                    qPrintable(source), ffmpeg->cpuShare, ffmpeg->mean.rssMiB, ffmpeg->mean.pssMiB,
                    ffmpeg->diskMBPerMinute);
        printRatio("ffmpeg, web-view recorder", web->figures, *ffmpeg);
        printRatio("ffmpeg, microphone recorder", *microphone, *ffmpeg);
        printRatio("microphone recorder, web-view recorder", web->figures, *microphone);
        std::fflush(stdout);
        measured.push_back({*web, *microphone, *ffmpeg});
    }
    if (rounds > 1)
        printRounds(measured);

    for (const int delay : {50, 150})
        cancelOnFiles(QDir(folder).filePath(QStringLiteral("scene-%1").arg(delay)), delay);
    QCoro::Task<bool> gaps = measureStartGaps(3, folder);
    const bool everyRound = co_await std::move(gaps);
    QCoreApplication::exit(everyRound ? 0 : 1);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc == 3 && QByteArray(argv[1]) == "--record-until-killed")
        return brelta::testsupport::recordUntilKilled<SimpleAudioRecorder>(QString::fromLocal8Bit(argv[2]));
    // As the program does: Chromium's sandbox refuses to run as root.
    if (::geteuid() == 0 && !qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX"))
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    int seconds = 5 * 60;
    int rounds = 3;
    bool webOnly = false;
    if (argc > 1 && std::isdigit(static_cast<unsigned char>(argv[1][0]))) {
        seconds = std::max(1, std::atoi(argv[1]));
        rounds = 1;
        webOnly = argc > 2 && QByteArray(argv[2]) == "web-only";
    } else {
        for (int i = 1; i + 1 < argc; i += 2) {
            if (QByteArray(argv[i]) == "--minutes")
                seconds = std::max(1, int(std::atof(argv[i + 1]) * 60));
            else if (QByteArray(argv[i]) == "--rounds")
                rounds = std::max(1, std::atoi(argv[i + 1]));
        }
    }
    QTemporaryDir folder;
    if (argc > 1 && QByteArray(argv[1]) == "start-gap") {
        const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
        QTimer::singleShot(0, &app, [&] {
            [](int rounds, QString path) -> QCoro::Task<> {
                QCoro::Task<bool> gaps = measureStartGaps(rounds, path);
                const bool everyRound = co_await std::move(gaps);
                QCoreApplication::exit(everyRound ? 0 : 1);
            }(rounds, folder.path());
        });
        return app.exec();
    }
    for (const int delay : {50, 150})
        QDir(folder.path()).mkpath(QStringLiteral("scene-%1").arg(delay));
    QTimer::singleShot(0, &app, [&] { measure(seconds, rounds, webOnly, folder.path()); });
    return app.exec();
}
