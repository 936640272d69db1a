// The program's early capture of the microphone and the recorder's own hand over one recording: the seconds the
// first covers must sound as loud as the rest, whatever the sound server does with a stereo source.

#include "MicrophoneFeed.h"
#include "recording/web/MicrophoneLead.h"
#include "recording/web/MicrophoneStream.h"
#include "testsupport/CheckedWait.h"

#include <QDateTime>
#include <QTest>
#include <QtEndian>

#include <cmath>

using brelta::platform::PcmFormat;
using brelta::platform::SampleType;
using brelta::recording::MicrophoneLead;
using brelta::recording::MicrophoneStream;
using brelta::recording::testing::MicrophoneFeed;
using brelta::testsupport::awaitTask;

namespace {

// The RMS of the last `seconds` of 16-bit little-endian samples at `rate`.
double tailRms(const QByteArray &pcm, int rate, double seconds)
{
    const qsizetype count = pcm.size() / 2;
    const qsizetype from = std::max<qsizetype>(0, count - qsizetype(seconds * rate));
    double sum = 0;
    for (qsizetype i = from; i < count; ++i) {
        const double sample = qFromLittleEndian<qint16>(pcm.constData() + 2 * i) / 32768.0;
        sum += sample * sample;
    }
    return count > from ? std::sqrt(sum / double(count - from)) : 0;
}

} // namespace

class TestMicrophoneLevel : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void theLeadAndTheRecordersMicrophoneSoundAlike()
    {
        MicrophoneFeed feed(0.1);
        QVERIFY2(feed.error().isEmpty(), qPrintable(feed.error()));
        constexpr int kRate = 48000;
        MicrophoneLead lead(MicrophoneLead::Options{.sampleRate = kRate});
        MicrophoneStream stream(MicrophoneStream::Options{.sampleRate = kRate});
        QByteArray streamed;
        connect(&stream, &MicrophoneStream::audio, this, [&](const QByteArray &pcm) { streamed += pcm; });
        const auto leadOpened = awaitTask(lead.start());
        QVERIFY2(leadOpened.succeeded(), qPrintable(leadOpened.errorText()));
        const auto streamOpened = awaitTask(stream.start());
        QVERIFY2(streamOpened.succeeded(), qPrintable(streamOpened.errorText()));
        // The test server's microphone answers after its sinks' latency: wait for a second of the noise in both.
        QTRY_VERIFY_WITH_TIMEOUT(streamed.size() >= 2 * 2 * kRate, 10000);
        QTest::qWait(1000);
        stream.stop();
        const MicrophoneLead::Lead taken =
            lead.takeUntil(QDateTime::currentMSecsSinceEpoch(), PcmFormat{SampleType::Int16, kRate, 1});

        const double leadRms = tailRms(taken.pcm, kRate, 1.0);
        const double streamRms = tailRms(streamed, kRate, 1.0);
        QVERIFY2(leadRms > 0.01 && streamRms > 0.01,
                 qPrintable(QStringLiteral("lead %1, stream %2").arg(leadRms).arg(streamRms)));
        const double apartDb = 20 * std::log10(leadRms / streamRms);
        QVERIFY2(
            std::abs(apartDb) < 0.5,
            qPrintable(QStringLiteral("the lead is %1 dB from the recorder's microphone").arg(apartDb, 0, 'f', 2)));
    }
};

QTEST_GUILESS_MAIN(TestMicrophoneLevel)
#include "tst_microphonelevel.moc"
