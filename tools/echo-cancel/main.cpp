// Removes from a microphone recording what a reference recording played, with the echo canceller the web-view
// recorder uses, and writes the result as a 16-bit mono WAV at 16 kHz. Both inputs may be any audio file
// FFmpeg reads; they are taken to start at the same moment. Built beside the tests, it also makes their
// synthetic calls (--call) and prints what the canceller left of the echo and of the user in each.
#include "platform/audio/AudioFileReader.h"
#include "platform/audio/EchoCanceller.h"
#include "platform/audio/PcmConverter.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QtEndian>

#ifdef BRELTA_ECHO_CANCEL_CALLS
#include "calls/CallScore.h"
#include "calls/Speech.h"
#include "calls/StockChains.h"
#include "calls/SyntheticCall.h"
#include "calls/WordRecogniser.h"
#include "calls/WordScore.h"

#include <QDir>
#endif

#include <malloc.h>

#include <cmath>
#include <cstdio>
#include <ctime>

using namespace brelta::platform;

namespace {

// Every sample the tool handles is 32-bit float, 16 kHz, one channel: the files are converted to
// it, the canceller is fed it, and writeWave writes its rate.
const PcmFormat kFormat{SampleType::Float32, 16000, 1};

// The whole file at 16 kHz mono.
std::vector<float> readAll(const QString &path)
{
    // Reads the file's own format, so the converter below can map any rate and channel count onto
    // kFormat.
    const auto reader = AudioFileReader::open(path);
    PcmConverter converter(reader->format(), kFormat);
    std::vector<float> samples;
    // Copies only frameLength frames of channel 0, the one channel kFormat has.
    const auto append = [&samples](const PcmBuffer &block) {
        const auto channel = block.floatChannel(0).first(block.frameLength());
        samples.insert(samples.end(), channel.begin(), channel.end());
    };
    // Reads until the reader returns no block, converting each block as it comes.
    while (const std::optional<PcmBuffer> block = reader->read())
        append(converter.convert(*block));
    // What flush returns once the input is done is appended last, so the end of the file is not
    // cut short.
    append(converter.flush());
    return samples;
}

void writeWave(const QString &path, const std::vector<float> &samples)
{
    // Two bytes per 16-bit sample: 10 s is 160000 samples, so 320000 data bytes.
    const auto dataBytes = quint32(samples.size() * 2);
    // A 44-byte RIFF header followed by the samples, zero-filled until written below.
    QByteArray bytes(qsizetype(44 + dataBytes), '\0');
    auto *out = reinterpret_cast<uchar *>(bytes.data());
    std::memcpy(out, "RIFF", 4);
    // The RIFF size counts everything after its first 8 bytes: the 36 remaining header bytes plus
    // the data.
    qToLittleEndian<quint32>(36 + dataBytes, out + 4);
    std::memcpy(out + 8, "WAVEfmt ", 8);
    // A 16-byte fmt chunk follows, with format tag 1 (integer PCM) and one channel.
    qToLittleEndian<quint32>(16, out + 16);
    qToLittleEndian<quint16>(1, out + 20);
    qToLittleEndian<quint16>(1, out + 22);
    qToLittleEndian<quint32>(quint32(kFormat.sampleRate), out + 24);
    // Byte rate is the sample rate times 2 bytes per frame: 16000 gives 32000. Block align 2 and
    // 16 bits per sample follow.
    qToLittleEndian<quint32>(quint32(kFormat.sampleRate * 2), out + 28);
    qToLittleEndian<quint16>(2, out + 32);
    qToLittleEndian<quint16>(16, out + 34);
    std::memcpy(out + 36, "data", 4);
    qToLittleEndian<quint32>(dataBytes, out + 40);
    for (std::size_t i = 0; i < samples.size(); ++i)
        qToLittleEndian(qint16(std::lround(std::clamp(samples[i], -1.0f, 1.0f) * 32767)), out + 44 + 2 * i);
    QFile file(path);
    // A short write counts as a failure too, and is reported with the file's error text.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        throw AudioFileError(QStringLiteral("%1: cannot write: %2").arg(path, file.errorString()).toStdString());
}

// CPU time of the whole process, every thread included, in seconds: tv_sec 2 and tv_nsec 500000000
// give 2.5. Time spent waiting is not counted, as it would be in wall-clock time.
double cpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// The heap the process has in use, in MB: what the canceller keeps shows as its growth while the canceller
// lives, apart from memory the allocator holds on to after the inputs were made.
double heapMegabytes()
{
    // glibc's mallinfo2: uordblks is the bytes handed out from the arenas and hblkhd the bytes in
    // separately mapped blocks. Their sum is divided by 1048576 to give MB.
    const struct mallinfo2 info = mallinfo2();
    return double(info.uordblks + info.hblkhd) / (1024 * 1024);
}

} // namespace

// Exit code 2 is for wrong options and 1 for a failure while reading, cancelling or writing.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("echo-cancel"));
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Removes what --reference played from --microphone."));
    parser.addHelpOption();
    const QCommandLineOption reference(QStringLiteral("reference"), QStringLiteral("What the speakers played."),
                                       QStringLiteral("file"));
    const QCommandLineOption microphone(QStringLiteral("microphone"), QStringLiteral("What the microphone heard."),
                                        QStringLiteral("file"));
    const QCommandLineOption output(QStringLiteral("output"), QStringLiteral("Where to write the result (WAV)."),
                                    QStringLiteral("file"));
    const QCommandLineOption noGate(QStringLiteral("no-gate"),
                                    QStringLiteral("Leave the gate out, to hear what the canceller alone removes."));
    parser.addOptions({reference, microphone, output, noGate});
#ifdef BRELTA_ECHO_CANCEL_CALLS
    const QCommandLineOption call(
        QStringLiteral("call"),
        QStringLiteral("Make the tests' synthetic call of this name instead of reading files, "
                       "and print what was left of its parts."),
        QStringLiteral("name"));
    const QCommandLineOption listCalls(QStringLiteral("list-calls"), QStringLiteral("List the synthetic calls."));
    const QCommandLineOption saveCall(QStringLiteral("save-call"),
                                      QStringLiteral("Write the call's reference.wav and microphone.wav here."),
                                      QStringLiteral("folder"));
    const QCommandLineOption headphones(QStringLiteral("headphones"),
                                        QStringLiteral("Play the call's other side in headphones: nothing of it "
                                                       "reaches the microphone."));
    const QCommandLineOption words(QStringLiteral("words"),
                                   QStringLiteral("With --call: also listen for the far end's words and the user's in "
                                                  "what the canceller left (English voices only)."));
    parser.addOptions({call, listCalls, saveCall, headphones, words});
#endif
    // QCommandLineParser::process exits on --help and on unknown options, before anything below
    // runs.
    parser.process(app);
#ifdef BRELTA_ECHO_CANCEL_CALLS
    // Listing the calls needs no other option and ends the run.
    if (parser.isSet(listCalls)) {
        for (const brelta::testcalls::CallRecipe &recipe : brelta::testcalls::standardCalls())
            std::printf("%s\n", qPrintable(recipe.name));
        return 0;
    }
    const bool synthetic = parser.isSet(call);
    if (parser.isSet(words) && !synthetic) {
        std::fprintf(stderr, "echo-cancel: --words listens to a synthetic call: give it --call\n");
        return 2;
    }
#else
    const bool synthetic = false;
#endif
    // A synthetic call needs none of the three; with it, --output is optional and the WAV is
    // written only if it is given.
    if (!synthetic && (!parser.isSet(reference) || !parser.isSet(microphone) || !parser.isSet(output))) {
        std::fprintf(stderr, "echo-cancel: --reference, --microphone and --output are required (see --help)\n");
        return 2;
    }

    try {
        std::vector<float> far;
        std::vector<float> near;
#ifdef BRELTA_ECHO_CANCEL_CALLS
        // Kept after cancelling, so the result can be scored against the call's known parts.
        std::optional<brelta::testcalls::SyntheticCall> made;
        if (synthetic) {
            auto recipe = brelta::testcalls::standardCall(parser.value(call));
            if (!recipe) {
                std::fprintf(stderr, "echo-cancel: no call named \"%s\" (see --list-calls)\n",
                             qPrintable(parser.value(call)));
                return 2;
            }
            // Without a room, nothing of the far side reaches the microphone, which is what
            // --headphones promises.
            if (parser.isSet(headphones))
                recipe->room.reset();
            brelta::testcalls::SpeechBank speech(kFormat.sampleRate);
            made = brelta::testcalls::makeCall(*recipe, speech);
            std::printf("%s: %s\n", qPrintable(recipe->name), qPrintable(made->voices));
            // far and near are copies; made keeps its own reference and microphone for scoring.
            far = made->reference;
            near = made->microphone;
            // The inputs are saved before cancelling, so the same call can later be replayed
            // through --reference and --microphone.
            if (parser.isSet(saveCall)) {
                const QDir folder(parser.value(saveCall));
                writeWave(folder.filePath(QStringLiteral("reference.wav")), far);
                writeWave(folder.filePath(QStringLiteral("microphone.wav")), near);
            }
        }
#endif
        if (!synthetic) {
            far = readAll(parser.value(reference));
            near = readAll(parser.value(microphone));
        }
        EchoCancellerOptions options;
        // The gate is on unless --no-gate is given.
        options.useGate = !parser.isSet(noGate);
        EchoCanceller canceller(options);
        // Fed 100 ms at a time, as the recorder feeds it, with room for the output taken first: the heap's
        // growth from here on is what the canceller keeps as the call goes on.
        std::vector<float> cancelled;
        cancelled.reserve(near.size());
        const double heapBefore = heapMegabytes();
        const double cpuBefore = cpuSeconds();
        // 16000 / 10 = 1600 samples, that is 100 ms.
        const std::size_t piece = std::size_t(kFormat.sampleRate / 10);
        // Runs to the end of the longer input and stops feeding the shorter one once it ends. With
        // far at 4000 samples and near at 3000, at 3200 far gets its last 800 samples and near
        // gets nothing.
        for (std::size_t at = 0; at < std::max(far.size(), near.size()); at += piece) {
            if (at < far.size())
                canceller.addReference(std::span(far).subspan(at, std::min(piece, far.size() - at)));
            if (at < near.size())
                canceller.addMicrophone(std::span(near).subspan(at, std::min(piece, near.size() - at)));
            // Drains whatever the canceller has ready after each piece; it may be empty early on.
            const std::vector<float> ready = canceller.takeOutput();
            cancelled.insert(cancelled.end(), ready.begin(), ready.end());
        }
        // finish hands back what the canceller still held after the last piece, without which the
        // output would be shorter than its input.
        const std::vector<float> rest = canceller.finish();
        cancelled.insert(cancelled.end(), rest.begin(), rest.end());
        const double cpu = cpuSeconds() - cpuBefore;
        const double grown = heapMegabytes() - heapBefore;
        if (parser.isSet(output))
            writeWave(parser.value(output), cancelled);

        const auto statistics = canceller.statistics();
        // Seconds come from the microphone's length: 48000 samples is 3 s, and 0.15 s of CPU over
        // 3 s prints 50 ms per second. A zero length prints 0 instead of dividing by zero.
        const double seconds = double(near.size()) / kFormat.sampleRate;
        std::printf("%.2f s of audio, %.1f ms of CPU per second\n", seconds, seconds > 0 ? cpu * 1000 / seconds : 0);
        std::printf("heap grew %.1f MB over the call while cancelling\n", grown);
        // The delay is printed only when the canceller has an estimate; otherwise it reports no
        // echo.
        if (statistics.echoDelayMs)
            std::printf("echo %.2f ms behind the reference (%d estimates)\n", *statistics.echoDelayMs,
                        statistics.delayEstimates);
        else
            std::printf("no echo found\n");
        // Counts are cast to long long so they match %lld whatever their own type is.
        std::printf("%lld of %lld frames blanked, %lld kept with the bands that follow the echo taken out, %s\n",
                    static_cast<long long>(statistics.blankedFrames), static_cast<long long>(statistics.frames),
                    static_cast<long long>(statistics.suppressedFrames),
                    statistics.converged ? "converged" : "not converged");
#ifdef BRELTA_ECHO_CANCEL_CALLS
        if (made) {
            // Scores what the canceller left against the call's known echo and user parts.
            std::printf("%s\n", qPrintable(brelta::testcalls::scoreCall(*made, cancelled).summary()));
            if (parser.isSet(words)) {
                // The CPU time printed includes building the recogniser as well as listening.
                const double cpuStart = cpuSeconds();
                brelta::testcalls::WordRecogniser recogniser(kFormat.sampleRate);
                const auto heard = brelta::testcalls::scoreWords(*made, cancelled, recogniser);
                std::printf("words (%.1f s of CPU to listen): %s\n", cpuSeconds() - cpuStart,
                            qPrintable(heard.summary()));
            }
            // The libraries' own chains on the same call, to read ours against.
            const auto stock = [&](const char *name, auto &&chain) {
                const double cpuStart = cpuSeconds();
                const std::vector<float> out = chain(far, near, kFormat.sampleRate);
                const double cpuTaken = cpuSeconds() - cpuStart;
                std::printf("%s (%.1f ms of CPU per second): %s\n", name, seconds > 0 ? cpuTaken * 1000 / seconds : 0,
                            qPrintable(brelta::testcalls::scoreCall(*made, out).summary()));
            };
            stock("webrtc-audio-processing, full chain", brelta::testcalls::webrtcFullChain);
            stock("speexdsp canceller + preprocessor", brelta::testcalls::speexChain);
        }
#endif
    } catch (const std::exception &error) {
        std::fprintf(stderr, "echo-cancel: %s\n", error.what());
        return 1;
    }
    return 0;
}
