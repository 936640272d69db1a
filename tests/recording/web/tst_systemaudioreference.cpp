#include "recording/web/SystemAudioReference.h"

#include "platform/audio/AudioCapture.h"
#include "platform/audio/echo/EchoTimeline.h"
#include "testsupport/AudioFixtures.h"
#include "testsupport/CheckedWait.h"

#include <pulse/simple.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QTest>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

using namespace brelta::recording;
using namespace brelta::testsupport;

namespace {

constexpr int kRate = 16000;

// Plays the same clicks into "speakers" (what the computer plays) and "micfeed" (the microphone) at once, piece by
// piece from one thread at a short latency: a sound that the microphone hears at the very moment it plays, as
// an echo with no path at all would be. Whatever lies between the two on the recording's timeline is the dating.
class SimultaneousClicks
{
public:
    static constexpr int kPieceFrames = kRate / 200; // 5 ms
    static constexpr int kClickEveryPieces = 100;    // every half second

    SimultaneousClicks()
    {
        for (const char *sink : {"speakers", "micfeed"}) {
            const pa_sample_spec spec{PA_SAMPLE_S16LE, kRate, 1};
            pa_buffer_attr attributes{};
            attributes.maxlength = std::uint32_t(-1);
            attributes.tlength = std::uint32_t(2 * kPieceFrames * 2);
            attributes.prebuf = std::uint32_t(-1);
            attributes.minreq = std::uint32_t(-1);
            attributes.fragsize = std::uint32_t(-1);
            int code = 0;
            pa_simple *stream = pa_simple_new(nullptr, "brelta-test", PA_STREAM_PLAYBACK, sink, "clicks", &spec,
                                              nullptr, &attributes, &code);
            if (!stream)
                m_error = QStringLiteral("cannot play into %1: error %2").arg(QLatin1String(sink)).arg(code);
            m_streams.push_back(stream);
        }
        if (m_error.isEmpty())
            m_thread = std::thread([this] { feed(); });
    }
    ~SimultaneousClicks()
    {
        m_stopping = true;
        if (m_thread.joinable())
            m_thread.join();
        for (pa_simple *stream : m_streams)
            if (stream)
                pa_simple_free(stream);
    }
    SimultaneousClicks(const SimultaneousClicks &) = delete;
    SimultaneousClicks &operator=(const SimultaneousClicks &) = delete;

    const QString &error() const { return m_error; }

private:
    void feed()
    {
        const std::vector<std::int16_t> silence(kPieceFrames, 0);
        std::vector<std::int16_t> click(kPieceFrames, 0);
        for (int i = 0; i < kPieceFrames; ++i)
            click[std::size_t(i)] = std::int16_t(std::lround(0.5 * 32767 * std::sin(2 * M_PI * 1000 * i / kRate)));
        for (std::int64_t piece = 0; !m_stopping; ++piece) {
            const std::vector<std::int16_t> &sound = piece % kClickEveryPieces == 50 ? click : silence;
            for (pa_simple *stream : m_streams) {
                int code = 0;
                if (pa_simple_write(stream, sound.data(), sound.size() * sizeof(std::int16_t), &code) < 0)
                    return;
            }
        }
    }

    std::vector<pa_simple *> m_streams;
    QString m_error;
    std::thread m_thread;
    std::atomic<bool> m_stopping{false};
};

// The dates, in milliseconds since the epoch, at which the clicks in a capture begin: `blocks` holds each block's
// samples and the date of its first sample.
std::vector<double> clickDates(const std::vector<std::pair<std::vector<float>, double>> &blocks)
{
    std::vector<double> dates;
    std::optional<double> lastMs;
    for (const auto &[samples, startMs] : blocks)
        for (std::size_t i = 0; i < samples.size(); ++i) {
            const double at = startMs + double(i) * 1000 / kRate;
            if (std::abs(samples[i]) > 0.1f && (!lastMs || at - *lastMs > 200))
                dates.push_back(at);
            if (std::abs(samples[i]) > 0.1f)
                lastMs = at;
        }
    return dates;
}

} // namespace

// The echo reference's own capture, against the test's private sound server.
class TestSystemAudioReference : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void capturesTheDefaultOutputsMonitor()
    {
        SystemAudioReference reference({});
        const auto started = awaitTask(reference.start(), std::chrono::seconds(10));
        QVERIFY(started.finished);
        QVERIFY(started.value.value_or(false));
        QCOMPARE(reference.sourceName(), QStringLiteral("speakers.monitor"));
        QVERIFY(!sourceOutputIndex(QStringLiteral("Echo reference")).isEmpty());
        reference.stop();
        QTRY_VERIFY_WITH_TIMEOUT(sourceOutputIndex(QStringLiteral("Echo reference")).isEmpty(), 5000);
    }

    // The blocks are dated by when they played, not by when this thread got round to them: a thread busy
    // for a while (a page loading) would otherwise date a whole stretch of the reference at once, late, and
    // put the far end out of the echo canceller's reach.
    void blocksKeepTheirTimeBehindABusyThread()
    {
        SystemAudioReference reference({});
        std::vector<qint64> ends;
        QObject::connect(&reference, &SystemAudioReference::blockReady, &reference,
                         [&ends](const brelta::platform::PcmBuffer &, qint64 endMs) { ends.push_back(endMs); });
        const auto started = awaitTask(reference.start(), std::chrono::seconds(10));
        QVERIFY(started.value.value_or(false));
        QTRY_VERIFY_WITH_TIMEOUT(!ends.empty(), 5000);
        const std::size_t before = ends.size();
        const qint64 busyFrom = QDateTime::currentMSecsSinceEpoch();
        QThread::msleep(600); // the blocks of these 600 ms queue up meanwhile
        QTRY_VERIFY_WITH_TIMEOUT(ends.size() >= before + 10, 5000);
        reference.stop();
        // The blocks of the busy span are spread over it, 50 ms apart as they played (the dating is refined by a
        // few milliseconds as more reads come), with the first of them well before its end.
        const qint64 spread = ends[before + 9] - ends[before];
        QVERIFY2(std::abs(spread - 450) <= 30,
                 qPrintable(QStringLiteral("ten blocks dated over %1 ms instead of 450").arg(spread)));
        QVERIFY2(ends[before] < busyFrom + 300,
                 qPrintable(QStringLiteral("the first block after the busy span is dated %1 ms into it")
                                .arg(ends[before] - busyFrom)));
    }

    // An echo never leads what played by more than the bound the echo canceller is given: a sound the
    // microphone hears the moment it plays is dated, on the two streams of one server, within that bound of
    // the same moment (a real echo comes later still: the output's latency and the way through the air).
    void aSoundHeardAsItPlaysIsDatedWithinTheLeadBound()
    {
        SystemAudioReference reference({});
        std::vector<std::pair<std::vector<float>, double>> played;
        QObject::connect(&reference, &SystemAudioReference::blockReady, &reference,
                         [&played](const brelta::platform::PcmBuffer &block, qint64 endMs) {
                             const auto samples = block.floatChannel(0).first(block.frameLength());
                             played.emplace_back(std::vector<float>(samples.begin(), samples.end()),
                                                 double(endMs) - double(samples.size()) * 1000 / kRate);
                         });
        brelta::platform::AudioCapture microphone;
        std::vector<std::pair<std::vector<float>, double>> heard;
        QObject::connect(&microphone, &brelta::platform::AudioCapture::blockReady, &microphone,
                         [&heard](const brelta::platform::PcmBuffer &block, qint64 startMs) {
                             const auto samples = block.floatChannel(0).first(block.frameLength());
                             heard.emplace_back(std::vector<float>(samples.begin(), samples.end()), double(startMs));
                         });
        brelta::platform::AudioCaptureOptions options;
        options.format = {brelta::platform::SampleType::Float32, kRate, 1};
        options.blockMilliseconds = 100;
        QVERIFY(awaitTask(reference.start(), std::chrono::seconds(10)).value.value_or(false));
        QVERIFY(awaitTask(microphone.start(options), std::chrono::seconds(10)).finished);
        {
            SimultaneousClicks clicks;
            QCOMPARE(clicks.error(), QString());
            QTest::qWait(5200);
        }
        QTest::qWait(300);
        reference.stop();
        microphone.stop();

        const std::vector<double> playedAt = clickDates(played);
        const std::vector<double> heardAt = clickDates(heard);
        QVERIFY2(playedAt.size() >= 6 && heardAt.size() >= 6,
                 qPrintable(QStringLiteral("%1 clicks played, %2 heard").arg(playedAt.size()).arg(heardAt.size())));
        // Pairs each click heard with the nearest played; the bound is how far the heard one may come first.
        double mostLead = -1e9;
        QStringList leads;
        for (const double at : heardAt) {
            const auto nearest = std::min_element(playedAt.begin(), playedAt.end(), [at](double a, double b) {
                return std::abs(a - at) < std::abs(b - at);
            });
            const double lead = *nearest - at;
            mostLead = std::max(mostLead, lead);
            leads << QString::number(lead, 'f', 1);
        }
        qInfo("the microphone heard each click this many ms before its capture as played: %s",
              qPrintable(leads.join(QStringLiteral(", "))));
        QVERIFY2(mostLead <= brelta::platform::echo::EchoTimeline::kMaxCaptureSkewMs,
                 qPrintable(QStringLiteral("heard %1 ms before it played").arg(mostLead)));
    }

    // A recording can end (or its recorder go) while the reference is still opening a capture, as it does
    // after every switch of output: the opening is abandoned at once and leaves no stream on the server.
    void endingWhileACaptureOpensAbandonsIt_data()
    {
        QTest::addColumn<bool>("destroy");
        QTest::newRow("stopped") << false;
        QTest::newRow("destroyed") << true;
    }

    void endingWhileACaptureOpensAbandonsIt()
    {
        QFETCH(bool, destroy);
        auto reference = std::make_unique<SystemAudioReference>(SystemAudioReference::Options{});
        QCoro::Task<bool> starting = reference->start(); // suspended while the server answers
        if (destroy)
            reference.reset();
        else
            reference->stop();
        const auto started = awaitTask(std::move(starting), std::chrono::seconds(2));
        QVERIFY2(started.finished, "the abandoned start still waits for the server");
        QVERIFY(started.value.has_value());
        QCOMPARE(*started.value, false);
        if (reference)
            QVERIFY(!reference->isCapturing());
        // Give a start that was not really abandoned the time to open its stream.
        QTest::qWait(500);
        QCOMPARE(sourceOutputIndex(QStringLiteral("Echo reference")), QString());
    }
};

QTEST_GUILESS_MAIN(TestSystemAudioReference)

#include "tst_systemaudioreference.moc"
