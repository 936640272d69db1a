// What the microphone recorder costs, beside ffmpeg recording the same microphone: each in a process of its own
// while meeting speech plays into the microphone, the whole process tree measured from outside: CPU share of
// one core, RSS and PSS, and how fast its file grows (for ffmpeg, which holds its data until it ends, its
// output over its whole run). Each round measures both in turn for the minutes given; the figures of every
// round are printed, then the lowest, median and highest of each.
// Then how much a recording cut off by a crash loses: a recorder in a child process is killed (SIGKILL) a few
// seconds into its recording, and the file it leaves is compared with the time it recorded.
// Needs a PulseAudio server with the test sinks; with the test services:
//   BRELTA_SERVICES_DIR=$(mktemp -d) dbus-run-session -- scripts/services/start build/<dir>/bench/recorder/bench_recorder [--minutes 5] [--rounds 3]
// (a number of seconds instead of the options: one round of that length).
// Prints figures beside their reference; never fails on speed.
#include "../common/Speech.h"
#include "../common/TreeUsage.h"
#include "platform/audio/AudioFileInfo.h"
#include "recording/recorders/SimpleAudioRecorder.h"
#include "testsupport/AudioFixtures.h"
#include "testsupport/RecordUntilKilled.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdio>
#include <functional>
#include <numeric>

using brelta::bench::Figures;
using brelta::recording::SimpleAudioRecorder;

namespace {

constexpr int kSettleSeconds = 2; // after a recorder starts, before measuring

// The microphone recorder in a child process (this program, started again), measured as ffmpeg is; killed at
// the end, its file keeps what it recorded.
std::optional<Figures> measureRecorder(const QString &folder, int seconds, brelta::bench::Speaker &speaker)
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
    for (int i = 0; i < kSettleSeconds; ++i) {
        speaker.keepSpeaking();
        QThread::sleep(1);
    }
    const std::optional<Figures> figures = brelta::bench::measureTree(
        pid_t(child.processId()), seconds, [&speaker] { speaker.keepSpeaking(); }, folder);
    child.kill();
    child.waitForFinished();
    if (!figures)
        std::fprintf(stderr, "the microphone recorder ended while recording\n");
    return figures;
}

struct Round
{
    Figures ours;
    Figures ffmpeg;
};

void printRow(const char *name, const Figures &figures)
{
    std::printf("  %-24s %6.2f %%   RSS %6.1f MiB   PSS %6.1f MiB (means)   %5.2f MB/min   %d processes\n", name,
                figures.cpuShare, figures.mean.rssMiB, figures.mean.pssMiB, figures.diskMBPerMinute, figures.processes);
}

void printSpread(const char *name, const std::vector<Round> &rounds, const std::function<double(const Round &)> &figure,
                 const char *unit)
{
    std::vector<double> values;
    for (const Round &round : rounds)
        values.push_back(figure(round));
    std::sort(values.begin(), values.end());
    std::printf("  %-44s %8.2f %-6s (%.2f to %.2f)\n", name, values[values.size() / 2], unit, values.front(),
                values.back());
}

QByteArray loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    return file.open(QIODevice::ReadOnly) ? file.readAll().split(' ').value(0) : QByteArray("?");
}

// False when a round could not measure one of the two.
bool measureRounds(const QString &folder, const QString &speech, int seconds, int rounds)
{
    brelta::bench::Speaker speaker(speech);
    const QString source = brelta::testsupport::pactl({QStringLiteral("get-default-source")});
    std::vector<Round> measured;
    for (int round = 1; round <= rounds; ++round) {
        const QString ours = QDir(folder).filePath(QStringLiteral("round-%1/ours").arg(round));
        const QString reference = QDir(folder).filePath(QStringLiteral("round-%1/ffmpeg").arg(round));
        QDir().mkpath(ours);
        QDir().mkpath(reference);
        const std::optional<Figures> recorder = measureRecorder(ours, seconds, speaker);
        const int ffmpegSeconds = seconds + kSettleSeconds + 1;
        std::optional<Figures> ffmpeg = brelta::bench::measureCommand(
            brelta::bench::ffmpegRecordingCommand(source, ffmpegSeconds,
                                                  QDir(reference).filePath(QStringLiteral("ffmpeg.m4a"))),
            kSettleSeconds, seconds, [&speaker] { speaker.keepSpeaking(); });
        if (!recorder || !ffmpeg)
            return false;
        ffmpeg->diskMBPerMinute = double(brelta::bench::folderBytes(reference)) / 1e6 / ffmpegSeconds * 60;
        std::printf("round %d of %d, load average %s: recording meeting speech from %s for %d s after a %d s "
                    "settle (44.1 kHz mono, AAC 32 kbit/s), the whole process tree of each\n",
                    round, rounds, loadAverage().constData(), qPrintable(source), seconds, kSettleSeconds);
        printRow("microphone recorder", *recorder);
        printRow("ffmpeg (reference)", *ffmpeg);
        std::printf("  reference: ffmpeg -f pulse -i %s -ac 1 -c:a aac -b:a 32k, the same speech after ours\n",
                    qPrintable(source));
        std::printf("  ratio ours / ffmpeg: CPU %.2f, PSS %.2f\n", recorder->cpuShare / ffmpeg->cpuShare,
                    recorder->mean.pssMiB / ffmpeg->mean.pssMiB);
        std::fflush(stdout);
        measured.push_back({*recorder, *ffmpeg});
    }
    if (rounds > 1) {
        std::printf("over %zu rounds: median (lowest to highest)\n", measured.size());
        printSpread(
            "microphone recorder, CPU", measured, [](const Round &r) { return r.ours.cpuShare; }, "%");
        printSpread(
            "microphone recorder, PSS", measured, [](const Round &r) { return r.ours.mean.pssMiB; }, "MiB");
        printSpread(
            "microphone recorder, file", measured, [](const Round &r) { return r.ours.diskMBPerMinute; }, "MB/min");
        printSpread(
            "ffmpeg, CPU", measured, [](const Round &r) { return r.ffmpeg.cpuShare; }, "%");
        printSpread(
            "ffmpeg, PSS", measured, [](const Round &r) { return r.ffmpeg.mean.pssMiB; }, "MiB");
        printSpread(
            "ffmpeg, file", measured, [](const Round &r) { return r.ffmpeg.diskMBPerMinute; }, "MB/min");
        printSpread(
            "ratio ours / ffmpeg, CPU (target <= 1.5)", measured,
            [](const Round &r) { return r.ours.cpuShare / r.ffmpeg.cpuShare; }, "x");
        printSpread(
            "ratio ours / ffmpeg, PSS", measured,
            [](const Round &r) { return r.ours.mean.pssMiB / r.ffmpeg.mean.pssMiB; }, "x");
        std::fflush(stdout);
    }
    return true;
}

// Kills a recording child after each of `cuts` and returns what each file lost: seconds recorded minus
// seconds the file holds.
std::vector<double> crashCutLosses(const QString &folder, const std::vector<double> &cuts)
{
    std::vector<double> losses;
    for (std::size_t i = 0; i < cuts.size(); ++i) {
        const QString path = QStringLiteral("%1/cut_%2.m4a").arg(folder).arg(i);
        QProcess child;
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--record-until-killed"), path});
        QByteArray said;
        while (!said.contains("recording") && child.waitForReadyRead(15000))
            said += child.readAllStandardOutput();
        if (!said.contains("recording")) {
            std::fprintf(stderr, "the recording child did not start: %s\n", child.readAllStandardError().constData());
            child.kill();
            child.waitForFinished();
            continue;
        }
        QElapsedTimer recorded;
        recorded.start();
        QThread::msleep(static_cast<unsigned long>(cuts[i] * 1000));
        ::kill(pid_t(child.processId()), SIGKILL);
        const double seconds = double(recorded.elapsed()) / 1000;
        child.waitForFinished();
        try {
            losses.push_back(seconds - brelta::platform::audioFileDuration(path));
        } catch (const std::exception &error) {
            std::fprintf(stderr, "the cut file cannot be read: %s\n", error.what());
        }
    }
    return losses;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc == 3 && QByteArray(argv[1]) == "--record-until-killed") {
        return brelta::testsupport::recordUntilKilled<SimpleAudioRecorder>(QString::fromLocal8Bit(argv[2]));
    }
    int seconds = 5 * 60;
    int rounds = 3;
    if (argc > 1 && std::isdigit(static_cast<unsigned char>(argv[1][0]))) {
        seconds = std::max(1, std::atoi(argv[1]));
        rounds = 1;
    } else {
        for (int i = 1; i + 1 < argc; i += 2) {
            if (QByteArray(argv[i]) == "--minutes")
                seconds = std::max(1, int(std::atof(argv[i + 1]) * 60));
            else if (QByteArray(argv[i]) == "--rounds")
                rounds = std::max(1, std::atoi(argv[i + 1]));
        }
    }
    QTemporaryDir dir;
    const QString speech = dir.filePath(QStringLiteral("speech.wav"));
    if (!brelta::bench::makeMeetingSpeech(speech) || !measureRounds(dir.path(), speech, seconds, rounds))
        return 1;

    // Cut at moments spread over a few blocks (two of them in a short run).
    const std::vector<double> cuts =
        seconds < 10 ? std::vector<double>{2.2, 3.7} : std::vector<double>{2.2, 2.45, 2.7, 2.95, 3.2, 3.45, 3.7, 3.95};
    const std::vector<double> losses = crashCutLosses(dir.path(), cuts);
    if (losses.empty())
        return 1;
    const double largest = *std::max_element(losses.begin(), losses.end());
    const double mean = std::accumulate(losses.begin(), losses.end(), 0.0) / double(losses.size());
    std::printf("a recording cut off by a crash loses at most %.2f s, %.2f s on average (%zu cuts; counted from "
                "when the child said it records, so a floor)\n",
                largest, mean, losses.size());
    return 0;
}
