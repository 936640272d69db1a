#include "recording/web/EchoFreeEncoder.h"
#include "recording/web/WebRecordingWriter.h"

#include "LeakingCall.h"
#include "testsupport/AudioFixtures.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

using brelta::platform::PcmBuffer;
using brelta::platform::PcmFormat;
using brelta::platform::SampleType;
using brelta::recording::EchoFreeEncoder;
using brelta::recording::testing::LeakingCall;

namespace {

constexpr int kPageRate = 48000;

// The call's microphone as the recorder's capture hands it over (16-bit, here at 48 kHz). A synthetic voice
// falls to digital silence between words.
std::vector<std::int16_t> microphoneAt48k(const LeakingCall &call)
{
    std::vector<std::int16_t> samples;
    samples.reserve(call.microphone.size() * 3);
    for (float sample : call.microphone)
        samples.insert(samples.end(), 3, std::int16_t(std::clamp(sample * 32767.0f, -32768.0f, 32767.0f)));
    return samples;
}

// Feeds the encoder 20 ms pieces of each, as the two captures deliver them, and ends the
// reference.
void encode(EchoFreeEncoder &encoder, const std::vector<std::int16_t> &microphone, const std::vector<float> &far)
{
    constexpr std::size_t piece = LeakingCall::kRate / 50;
    const PcmFormat pageFormat{SampleType::Int16, kPageRate, 1};
    for (std::size_t at = 0; at * 3 < microphone.size(); at += piece) {
        const std::size_t from = at * 3;
        const std::size_t length = std::min(piece * 3, microphone.size() - from);
        encoder.addMicrophone(
            PcmBuffer::fromInterleaved(pageFormat, std::as_bytes(std::span(microphone).subspan(from, length))));
        if (at < far.size())
            encoder.addReference(std::span(far).subspan(at, std::min(piece, far.size() - at)));
    }
    encoder.endReference();
}

} // namespace

class TestEchoFreeEncoder : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    LeakingCall m_call;
    LeakingCall m_callInHeadphones;

private Q_SLOTS:
    void initTestCase()
    {
        QCOMPARE(m_call.make(m_dir.path()), QString());
        QDir(m_dir.path()).mkdir(QStringLiteral("headphones"));
        QCOMPARE(m_callInHeadphones.make(m_dir.filePath(QStringLiteral("headphones")), 50, 0.0f), QString());
    }

    // In headphones nothing of the far end reaches the microphone, also while the user talks over it: the
    // silence a synthetic voice falls to between words must not hurry the delay finder into
    // taking two windows over the same audio for two sightings of a chance peak.
    void aVoiceOverTheFarEndInHeadphonesIsKept()
    {
        const LeakingCall &call = m_callInHeadphones;
        // The far end talks 1.5 s earlier than in the scene, over the user's first words.
        const auto earlier = std::size_t(1.5 * LeakingCall::kRate);
        std::vector<float> far(call.far.size(), 0.0f);
        std::copy(call.far.begin() + std::ptrdiff_t(earlier), call.far.end(), far.begin());
        const std::vector<std::int16_t> microphone = microphoneAt48k(call);

        const QString path = m_dir.filePath(QStringLiteral("headphones.m4a"));
        {
            EchoFreeEncoder encoder(path, brelta::recording::kWebRecordingEncoding);
            encode(encoder, microphone, far);
            QVERIFY(encoder.finish() > 0);
            // Nothing but a quarter second of the far end's first words, while it is not yet known whether they
            // reach the microphone.
            const auto statistics = encoder.statistics();
            qInfo("%lld of %lld frames blanked", static_cast<long long>(statistics.blankedFrames),
                  static_cast<long long>(statistics.frames));
            QCOMPARE(statistics.coupling, brelta::platform::EchoCoupling::State::Uncoupled);
            QVERIFY(statistics.blankedFrames <= 25);
        }
        const auto recorded = brelta::testsupport::decodeToMonoFloat(path, LeakingCall::kRate);
        QVERIFY(recorded);
        std::vector<LeakingCall::Span> user = call.userOnly;
        user.insert(user.end(), call.doubleTalk.begin(), call.doubleTalk.end());
        const double userChange =
            LeakingCall::decibels(LeakingCall::energy(*recorded, user), LeakingCall::energy(call.microphone, user));
        qInfo("the user %+.2f dB", userChange);
        QVERIFY2(std::abs(userChange) <= 1.0, qPrintable(QString::number(userChange)));
    }
};

QTEST_GUILESS_MAIN(TestEchoFreeEncoder)
#include "tst_echofreeencoder.moc"
