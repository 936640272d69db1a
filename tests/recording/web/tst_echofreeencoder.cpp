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

// The call's microphone as the page sends it (16-bit, here at 48 kHz), with the capture stalled `stallAt`
// seconds into the scene: `fill` samples of digital silence, and everything after them that much later. A
// microphone's own noise (-80 dBFS) is never exactly zero; a synthetic voice without it falls to digital silence
// between words.
std::vector<std::int16_t> stalledMicrophone(const LeakingCall &call, double stallAt, std::size_t fill, bool noise)
{
    std::vector<std::int16_t> samples;
    samples.reserve(call.microphone.size() * 3 + fill);
    const auto stall = std::size_t(stallAt * LeakingCall::kRate);
    std::uint32_t random = 1;
    for (std::size_t i = 0; i < call.microphone.size(); ++i) {
        if (i == stall)
            samples.insert(samples.end(), fill, 0);
        for (int k = 0; k < 3; ++k) {
            random = random * 1664525u + 1013904223u;
            const float hiss = noise ? float(int(random >> 29) - 4) : 0.0f;
            samples.push_back(std::int16_t(std::clamp(call.microphone[i] * 32767.0f + hiss, -32768.0f, 32767.0f)));
        }
    }
    return samples;
}

// Feeds the encoder 20 ms pieces of each, as the page and the reference capture deliver them, and ends the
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

// Spans of the scene after the stall, moved by it.
std::vector<LeakingCall::Span> afterStall(std::vector<LeakingCall::Span> spans, double stallAt, double seconds)
{
    for (LeakingCall::Span &span : spans) {
        span.from += span.from >= stallAt ? seconds : 0;
        span.to += span.to >= stallAt ? seconds : 0;
    }
    return spans;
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

    void aStalledCaptureKeepsTheFarEndOut_data()
    {
        QTest::addColumn<double>("beforeTurnEnds"); // the stall, in seconds before the far end's first turn ends
        // 1115 samples, 23.2 ms: not a whole number of 16 kHz samples, as a browser's fills seldom are.
        QTest::addColumn<int>("fill");
        QTest::addColumn<bool>("noise");
        QTest::newRow("mid-turn") << 2.0 << 1115 << true;
        QTest::newRow("in the turn's last word") << 0.5 << 1115 << true;
        QTest::newRow("no stall, digital silence between the words") << 1.0 << 0 << false;
        QTest::newRow("a stall among digital silence between the words") << 1.0 << 1115 << false;
    }

    // In headphones nothing of the far end reaches the microphone, also while the user talks over it: the
    // silence a synthetic voice falls to between words is no stall, and must not hurry the delay finder into
    // taking two windows over the same audio for two sightings of a chance peak.
    void aVoiceOverTheFarEndInHeadphonesIsKept()
    {
        const LeakingCall &call = m_callInHeadphones;
        // The far end talks 1.5 s earlier than in the scene, over the user's first words.
        const auto earlier = std::size_t(1.5 * LeakingCall::kRate);
        std::vector<float> far(call.far.size(), 0.0f);
        std::copy(call.far.begin() + std::ptrdiff_t(earlier), call.far.end(), far.begin());
        const std::vector<std::int16_t> microphone = stalledMicrophone(call, 0, 0, false);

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

    // Under load the page's capture stalls, fills the time it missed with silence and delivers the rest late,
    // so that the echo comes later from there on: the far end's words after the stall stay out of the
    // recording, the user's stay in it. Silence the voice makes itself changes nothing.
    void aStalledCaptureKeepsTheFarEndOut()
    {
        QFETCH(double, beforeTurnEnds);
        QFETCH(int, fill);
        QFETCH(bool, noise);
        const LeakingCall &call = m_call;
        const double fillSeconds = double(fill) / kPageRate;
        const double stallAt = call.farOnly.front().to - beforeTurnEnds;
        const std::vector<std::int16_t> microphone = stalledMicrophone(call, stallAt, std::size_t(fill), noise);

        const QString path = m_dir.filePath(QStringLiteral("stalled.m4a"));
        {
            EchoFreeEncoder encoder(path, brelta::recording::kWebRecordingEncoding);
            encode(encoder, microphone, call.far);
            QVERIFY(encoder.finish() > 0);
        }

        const auto recorded = brelta::testsupport::decodeToMonoFloat(path, LeakingCall::kRate);
        QVERIFY(recorded);
        std::vector<float> heard(microphone.size() / 3);
        for (std::size_t i = 0; i < heard.size(); ++i)
            heard[i] = float(microphone[3 * i]) / 32767.0f;
        const auto userOnly = afterStall(call.userOnly, stallAt, fillSeconds);
        const double userChange =
            LeakingCall::decibels(LeakingCall::energy(*recorded, userOnly), LeakingCall::energy(heard, userOnly));
        const auto farOnly = afterStall(call.farOnly, stallAt, fillSeconds);
        const double farRemoved =
            LeakingCall::decibels(LeakingCall::energy(heard, farOnly), LeakingCall::energy(*recorded, farOnly));
        qInfo("far end alone %.1f dB down, user alone %+.2f dB", farRemoved, userChange);
        QVERIFY2(farRemoved >= 40, qPrintable(QString::number(farRemoved)));
        QVERIFY2(std::abs(userChange) <= 1.0, qPrintable(QString::number(userChange)));
    }
};

QTEST_GUILESS_MAIN(TestEchoFreeEncoder)
#include "tst_echofreeencoder.moc"
