/*
 * Drives AudioCapture against a running PulseAudio server whose sinks speakers and micfeed and
 * source microphone the tests rely on. Speech from a fixture WAV is played into sinks with
 * playIntoSink, Collector stores every block emitted through blockReady, and pactl changes
 * defaults or loads and unloads modules. The tests cover exact block sizes, starts that are cut
 * short or fail, monitor recording, pause and resume, a stream whose source vanishes, and
 * default-change signals. Tests that change a server default put it back with a scope guard, so
 * later tests find speakers and microphone as the defaults again.
 */
#include "platform/audio/AudioCapture.h"

#include "testsupport/AudioFixtures.h"
#include "testsupport/CheckedWait.h"

#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace brelta::platform;
using namespace brelta::testsupport;

namespace {

// Collects what a capture delivers.
struct Collector
{
    explicit Collector(AudioCapture &capture)
    {
        // The capture is the connection's context object, so the lambda is disconnected once the
        // capture is destroyed; each block is stored as a copy.
        QObject::connect(&capture, &AudioCapture::blockReady, &capture,
                         [this](const PcmBuffer &block) { blocks.push_back(block); });
    }

    // Flattens channel 0 of every block into floats in [-1, 1) by dividing Int16 samples by 32768;
    // it reads only int16Channel, so it needs Int16 blocks.
    std::vector<float> samples() const
    {
        std::vector<float> all;
        for (const PcmBuffer &block : blocks) {
            for (std::uint32_t i = 0; i < block.frameLength(); ++i)
                all.push_back(float(block.int16Channel(0)[i]) / 32768.0f);
        }
        return all;
    }

    std::vector<PcmBuffer> blocks;
};

} // namespace

class TestAudioCapture : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString m_speech;

private Q_SLOTS:
    void initTestCase()
    {
        // The fixture lives in m_dir, which stays alive for the whole test case, so every test can
        // play it.
        m_speech = m_dir.filePath(QStringLiteral("speech.wav"));
        // makeSpeechFixture returns an error text, empty on success.
        QCOMPARE(makeSpeechFixture(m_speech, QStringLiteral("The quick brown fox jumps over the lazy dog."), 44100),
                 QString());
    }

    void recordsTheDefaultSourceInExactBlocks()
    {
        AudioCapture capture;
        Collector collector(capture);
        const auto started = awaitTask(capture.start(AudioCaptureOptions{}));
        QVERIFY2(started.succeeded(), qPrintable(started.errorText()));
        QVERIFY(capture.isRunning());
        QCOMPARE(capture.recordingSourceName(), QStringLiteral("microphone"));
        QCOMPARE(playIntoSink(m_speech), QString());
        // Eight blocks of 300 ms are 2.4 s of audio.
        QTRY_VERIFY_WITH_TIMEOUT(collector.blocks.size() >= 8, 10000);
        capture.stop();
        QVERIFY(!capture.isRunning());

        const std::size_t delivered = collector.blocks.size();
        // Every block but the last must be full: 13230 frames at 44.1 kHz mono Int16.
        for (std::size_t i = 0; i + 1 < delivered; ++i) {
            QCOMPARE(collector.blocks[i].frameLength(), 13230u); // 300 ms at 44.1 kHz
            QCOMPARE(collector.blocks[i].format(), (PcmFormat{SampleType::Int16, 44100, 1}));
        }
        QVERIFY(collector.blocks.back().frameLength() <= 13230u); // what was left at the stop
        QVERIFY2(rms(collector.samples()) > 0.01, "the recording is silent");
        QTest::qWait(500);
        QCOMPARE(collector.blocks.size(), delivered); // nothing after stop()
    }

    // The owner gives up while the server is still answering: stops the capture, or drops it altogether.
    void aStartCutShortLeavesNothingOpen_data()
    {
        QTest::addColumn<bool>("dropped");
        QTest::newRow("stopped") << false;
        QTest::newRow("dropped") << true;
    }

    void aStartCutShortLeavesNothingOpen()
    {
        QFETCH(bool, dropped);
        auto capture = std::make_unique<AudioCapture>();
        AudioCaptureOptions options;
        options.streamName = QStringLiteral("Cut short");
        // The start is begun but not awaited, so the stop or the destruction below happens while
        // the server is still answering.
        QCoro::Task<> starting = capture->start(options);
        if (dropped)
            capture.reset();
        else
            capture->stop();
        // Even with the capture destroyed, the task still completes, and it reports the
        // interrupted start as an exception.
        const auto started = awaitTask(std::move(starting));
        QVERIFY(started.threw());
        QVERIFY2(started.errorText().contains(QLatin1String("stopped while it started")),
                 qPrintable(started.errorText()));
        if (capture)
            QVERIFY(!capture->isRunning());
        QTest::qWait(300);
        // After 300 ms the server must list no record stream under the name given in the options.
        QVERIFY(!recordStreamNames().contains(QStringLiteral("Cut short")));
    }

    void recordsANamedSource()
    {
        AudioCapture capture;
        Collector collector(capture);
        AudioCaptureOptions options;
        options.sourceName = QStringLiteral("speakers.monitor");
        options.format = PcmFormat{SampleType::Int16, 8000, 1};
        // 30 ms at 8000 Hz is 240 frames per block, which the check on the first block relies on.
        options.blockMilliseconds = 30;
        options.dontMove = true;
        const auto started = awaitTask(capture.start(options));
        QVERIFY2(started.succeeded(), qPrintable(started.errorText()));
        QCOMPARE(capture.recordingSourceName(), QStringLiteral("speakers.monitor"));
        QCOMPARE(playIntoSink(m_speech, QStringLiteral("speakers")), QString());
        QTest::qWait(300);
        capture.stop();
        // More than 20 blocks of 30 ms is more than 600 ms of monitor audio.
        QVERIFY(collector.blocks.size() > 20);
        QCOMPARE(collector.blocks.front().frameLength(), 240u);
        QVERIFY2(rms(collector.samples()) > 0.01, "the monitor recording is silent");
    }

    // What the default output plays, and nothing of the microphone: some servers hand over the default source
    // when asked for an alias of the default monitor.
    void recordsWhatTheDefaultSinkPlays_data()
    {
        QTest::addColumn<QString>("defaultSink");
        QTest::newRow("speakers") << QStringLiteral("speakers");
        QTest::newRow("another output") << QStringLiteral("micfeed");
    }

    void recordsWhatTheDefaultSinkPlays()
    {
        QFETCH(QString, defaultSink);
        pactl({QStringLiteral("set-default-sink"), defaultSink});
        auto restore = qScopeGuard([] { pactl({QStringLiteral("set-default-sink"), QStringLiteral("speakers")}); });
        // The test waits until the server itself reports the new default before the capture
        // starts.
        QTRY_COMPARE_WITH_TIMEOUT(pactl({QStringLiteral("get-default-sink")}), defaultSink, 5000);
        const QString otherSink =
            defaultSink == QLatin1String("speakers") ? QStringLiteral("micfeed") : QStringLiteral("speakers");

        AudioCapture capture;
        Collector collector(capture);
        AudioCaptureOptions options;
        options.defaultSinkMonitor = true;
        options.dontMove = true;
        options.format = PcmFormat{SampleType::Int16, 16000, 1};
        // Blocks of 50 ms at 16 kHz hold 800 frames.
        options.blockMilliseconds = 50;
        const auto started = awaitTask(capture.start(options));
        QVERIFY2(started.succeeded(), qPrintable(started.errorText()));
        QCOMPARE(capture.recordingSourceName(), defaultSink + QStringLiteral(".monitor"));
        QCOMPARE(capture.monitoredSinkName(), defaultSink);

        // Played elsewhere (micfeed is also what the default microphone hears): nothing of it.
        QCOMPARE(playIntoSink(m_speech, otherSink), QString());
        QTest::qWait(300);
        // The count and level are taken before anything is played into the default sink, so they
        // cover only the other output.
        const std::size_t elsewhere = collector.blocks.size();
        const double elsewhereLevel = rms(collector.samples());
        QCOMPARE(playIntoSink(m_speech, defaultSink), QString());
        QTest::qWait(300);
        capture.stop();
        QVERIFY2(elsewhere > 0, "nothing arrived while the other output played");
        QVERIFY2(elsewhereLevel < 0.001,
                 qPrintable(QStringLiteral("heard the other output: rms %1").arg(elsewhereLevel)));
        // The blocks from the first playback are removed, so the next check covers only what the
        // default sink played.
        collector.blocks.erase(collector.blocks.begin(), collector.blocks.begin() + std::ptrdiff_t(elsewhere));
        QVERIFY2(rms(collector.samples()) > 0.01, "the default output's monitor recording is silent");
    }

    void startFailuresAreClear_data()
    {
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("message");
        // The address points to a socket that does not exist, so the connection itself fails.
        QTest::newRow("no server") << QStringLiteral("unix:/nonexistent/pulse/native") << QString()
                                   << QStringLiteral(
                                          "cannot reach the PulseAudio server at \"unix:/nonexistent/pulse/native\"");
        QTest::newRow("no such source") << QString() << QStringLiteral("no-such-source")
                                        << QStringLiteral("cannot record: no audio source named \"no-such-source\"");
    }

    void startFailuresAreClear()
    {
        QFETCH(QString, server);
        QFETCH(QString, source);
        QFETCH(QString, message);
        AudioCapture capture;
        AudioCaptureOptions options;
        options.serverAddress = server;
        options.sourceName = source;
        const auto started = awaitTask(capture.start(options));
        QVERIFY(started.threw());
        // Only the start of the message is fixed; more text may follow it.
        QVERIFY2(started.errorText().startsWith(message), qPrintable(started.errorText()));
        QVERIFY(!capture.isRunning());
        // A failed start leaves nothing behind: the same object starts fine afterwards.
        const auto again = awaitTask(capture.start(AudioCaptureOptions{}));
        QVERIFY2(again.succeeded(), qPrintable(again.errorText()));
        capture.stop();
    }

    void pauseDeliversNothingUntilResume()
    {
        AudioCapture capture;
        Collector collector(capture);
        AudioCaptureOptions options;
        options.blockMilliseconds = 100;
        QVERIFY(awaitTask(capture.start(options)).succeeded());
        QTRY_VERIFY_WITH_TIMEOUT(collector.blocks.size() >= 3, 10000);
        capture.pause();
        QVERIFY(capture.isPaused());
        QTest::qWait(300); // blocks already on their way still arrive
        const std::size_t atPause = collector.blocks.size();
        QTest::qWait(1000);
        // At most one block may arrive after the count taken 300 ms into the pause.
        QVERIFY2(collector.blocks.size() <= atPause + 1,
                 qPrintable(QString::number(collector.blocks.size() - atPause)));
        capture.resume();
        // Five more blocks after resume() show that delivery starts again.
        QTRY_VERIFY_WITH_TIMEOUT(collector.blocks.size() >= atPause + 5, 10000);
        capture.stop();
    }

    void reportsTheDeathOfItsStream()
    {
        // pactl prints the index of the loaded module; an empty result means loading failed.
        const QString module = pactl({QStringLiteral("load-module"), QStringLiteral("module-null-sink"),
                                      QStringLiteral("sink_name=h4vanishing")});
        QVERIFY(!module.isEmpty());
        AudioCapture capture;
        QSignalSpy failed(&capture, &AudioCapture::failed);
        AudioCaptureOptions options;
        options.sourceName = QStringLiteral("h4vanishing.monitor");
        options.dontMove = true;
        const auto started = awaitTask(capture.start(options));
        QVERIFY2(started.succeeded(), qPrintable(started.errorText()));
        // Unloading the module removes the sink together with its monitor, which ends the
        // capture's stream from the server side.
        pactl({QStringLiteral("unload-module"), module});
        // failed must be emitted exactly once, with the vanished source's name in its text.
        QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 1, 5000);
        QVERIFY2(failed.first().first().toString().contains(QLatin1String("h4vanishing.monitor")),
                 qPrintable(failed.first().first().toString()));
        QVERIFY(!capture.isRunning());
        // stop() is still called after the failure and must be harmless.
        capture.stop();
    }

    void tellsTheServersDefaults()
    {
        const auto info = awaitTask(AudioCapture::queryServer());
        QVERIFY2(info.succeeded(), qPrintable(info.errorText()));
        QCOMPARE(info.value->defaultSinkName, QStringLiteral("speakers"));
        QCOMPARE(info.value->defaultSourceName, QStringLiteral("microphone"));
        QVERIFY(!info.value->defaultSourceIsMonitor); // a remap of a monitor is a source of its own

        // The default source is set to a monitor, so that queryServer() reports
        // defaultSourceIsMonitor as true.
        pactl({QStringLiteral("set-default-source"), QStringLiteral("speakers.monitor")});
        auto restore = qScopeGuard([] { pactl({QStringLiteral("set-default-source"), QStringLiteral("microphone")}); });
        const auto monitor = awaitTask(AudioCapture::queryServer());
        QVERIFY2(monitor.succeeded(), qPrintable(monitor.errorText()));
        QCOMPARE(monitor.value->defaultSourceName, QStringLiteral("speakers.monitor"));
        QVERIFY(monitor.value->defaultSourceIsMonitor);
    }

    void followsTheWatchedDefault_data()
    {
        QTest::addColumn<bool>("sink");
        QTest::newRow("default sink") << true;
        QTest::newRow("default source") << false;
    }

    void followsTheWatchedDefault()
    {
        QFETCH(bool, sink);
        const QString command = sink ? QStringLiteral("set-default-sink") : QStringLiteral("set-default-source");
        const QString original = sink ? QStringLiteral("speakers") : QStringLiteral("microphone");
        const QString other = sink ? QStringLiteral("micfeed") : QStringLiteral("micfeed.monitor");

        AudioCapture capture;
        QSignalSpy sinkChanged(&capture, &AudioCapture::defaultSinkChanged);
        QSignalSpy sourceChanged(&capture, &AudioCapture::defaultSourceChanged);
        // Taking references lets one body check either row: the signal for the watched default
        // must fire, and the other must stay silent.
        QSignalSpy &watched = sink ? sinkChanged : sourceChanged;
        QSignalSpy &unwatched = sink ? sourceChanged : sinkChanged;
        AudioCaptureOptions options;
        options.sourceName = QStringLiteral("speakers.monitor");
        options.watchDefaultSink = sink;
        options.watchDefaultSource = !sink;
        QVERIFY(awaitTask(capture.start(options)).succeeded());
        const auto restoreDefaults = [] {
            pactl({QStringLiteral("set-default-sink"), QStringLiteral("speakers")});
            pactl({QStringLiteral("set-default-source"), QStringLiteral("microphone")});
        };
        auto restore = qScopeGuard(restoreDefaults);

        pactl({command, other});
        // Each default change must be announced once, carrying the new name as its first argument.
        QTRY_COMPARE_WITH_TIMEOUT(watched.count(), 1, 5000);
        QCOMPARE(watched.first().first().toString(), other);
        // The default not watched changes too, unannounced.
        pactl({sink ? QStringLiteral("set-default-source") : QStringLiteral("set-default-sink"),
               sink ? QStringLiteral("micfeed.monitor") : QStringLiteral("micfeed")});
        pactl({command, original});
        QTRY_COMPARE_WITH_TIMEOUT(watched.count(), 2, 5000);
        QCOMPARE(watched.last().first().toString(), original);
        // The guard is dismissed and the defaults are restored by hand, so the 300 ms wait below
        // can catch any signal that the restore itself raises. Restoring puts only the unwatched
        // default back, so it must raise nothing.
        restore.dismiss();
        restoreDefaults();
        QTest::qWait(300);
        QCOMPARE(unwatched.count(), 0);
        QCOMPARE(watched.count(), 2);
        capture.stop();
    }
};

QTEST_GUILESS_MAIN(TestAudioCapture)
#include "tst_audiocapture.moc"
