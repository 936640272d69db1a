#include "recording/web/WebRecordingWriter.h"
#include "recording/web/WebViewAudioRecorder.h"

#include "LeakingCall.h"
#include "platform/audio/AudioFileInfo.h"
#include "recording/recorders/RecorderTestSupport.h"
#include "testsupport/AudioFixtures.h"
#include "testsupport/CheckedWait.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <functional>

using namespace brelta::recording;
using namespace brelta::recording::testing;
using namespace brelta::testsupport;

// "Only listen to my voice": the other side of a call, played by another app and leaking into the
// microphone, stays out of the web-view recording while the user stays in it.
class TestWebRecorderPrivacy : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    LeakingCall m_call;

    // What is left in the recording, over the double-talk spans, of each of the two voices the microphone heard
    // there: the least-squares weights of the user's signal and of the far end's leak (the microphone less the
    // user) that best make up the recording, in dB. A level alone cannot tell an echo left in from the user:
    // with nothing removed at all, the user "stays in" while the echo does too.
    struct DoubleTalkSplit
    {
        double user = 0; // dB of the user kept
        double echo = 0; // dB of the echo left
    };

    static DoubleTalkSplit splitDoubleTalk(const std::vector<float> &recorded, const LeakingCall &call, double offset)
    {
        // The scene's place to the sample: `offset` is found on 1 ms averages, too coarse for a projection.
        const auto shifted = [&](int lag, const std::vector<LeakingCall::Span> &spans, auto &&each) {
            for (const LeakingCall::Span &span : spans) {
                const auto from = std::size_t(span.from * LeakingCall::kRate);
                const auto to = std::min(call.user.size(), std::size_t(span.to * LeakingCall::kRate));
                for (std::size_t i = from; i < to; ++i) {
                    const auto at = std::ptrdiff_t(i) + std::ptrdiff_t(offset * LeakingCall::kRate) + lag;
                    if (at >= 0 && std::size_t(at) < recorded.size())
                        each(i, double(recorded[std::size_t(at)]));
                }
            }
        };
        int bestLag = 0;
        double best = -1;
        for (int lag = -32; lag <= 32; ++lag) {
            double sum = 0;
            shifted(lag, call.userOnly, [&](std::size_t i, double r) { sum += r * call.user[i]; });
            if (sum > best) {
                best = sum;
                bestLag = lag;
            }
        }
        double uu = 0, ee = 0, ue = 0, ru = 0, re = 0;
        shifted(bestLag, call.doubleTalk, [&](std::size_t i, double r) {
            const double u = call.user[i];
            const double e = double(call.microphone[i]) - u;
            uu += u * u;
            ee += e * e;
            ue += u * e;
            ru += r * u;
            re += r * e;
        });
        const double determinant = uu * ee - ue * ue;
        if (determinant <= 0)
            return {};
        const double userWeight = (ru * ee - re * ue) / determinant;
        const double echoWeight = (re * uu - ru * ue) / determinant;
        return {20 * std::log10(std::max(std::abs(userWeight), 1e-10)),
                20 * std::log10(std::max(std::abs(echoWeight), 1e-10))};
    }

    // Far-only spans at least 40 dB below the unprocessed microphone, user-only spans within 1 dB; in double
    // talk the user within 3 dB and the echo at least 20 dB down. With headphones the microphone holds the user
    // alone throughout, also while the far end talks.
    void checkPrivacy(const QString &path, const LeakingCall &call, bool headphones = false)
    {
        const auto recorded = decodeToMonoFloat(path, LeakingCall::kRate);
        QVERIFY(recorded);
        // Wherever the scene lies in the recording: on a busy computer the recorder's start takes seconds, and
        // the recording begins before it. A search cut short finds the scene at a wrong place, where the far end
        // seems to pass and the user to be gone.
        const double searchSeconds = std::max(
            0.0, double(std::ptrdiff_t(recorded->size()) - std::ptrdiff_t(call.user.size())) / LeakingCall::kRate);
        const std::optional<double> offset = call.locate(*recorded, searchSeconds);
        QVERIFY(offset);
        std::vector<LeakingCall::Span> userOnly = call.userOnly;
        if (headphones)
            userOnly.insert(userOnly.end(), call.doubleTalk.begin(), call.doubleTalk.end());
        const double userChange = LeakingCall::decibels(LeakingCall::energy(*recorded, userOnly, *offset),
                                                        LeakingCall::energy(call.microphone, userOnly));
        if (headphones) {
            qInfo("scene at %.3f s: user alone, the far end in headphones, %+.2f dB", *offset, userChange);
            QVERIFY2(std::abs(userChange) <= 1.0, qPrintable(QString::number(userChange)));
            return;
        }
        const double farRemoved = LeakingCall::decibels(LeakingCall::energy(call.microphone, call.farOnly),
                                                        LeakingCall::energy(*recorded, call.farOnly, *offset));
        const DoubleTalkSplit doubleTalk = splitDoubleTalk(*recorded, call, *offset);
        qInfo("scene at %.3f s: far end %.1f dB down, user alone %+.2f dB, in double talk the user %+.1f dB and "
              "the echo %.1f dB",
              *offset, farRemoved, userChange, doubleTalk.user, doubleTalk.echo);
        if (farRemoved < 40)
            describeFarEndLeak(*recorded, call, *offset);
        QVERIFY2(farRemoved >= 40, qPrintable(QString::number(farRemoved)));
        QVERIFY2(std::abs(userChange) <= 1.0, qPrintable(QString::number(userChange)));
        // The user talking over the far end stays in, and what the far end said then does not.
        QVERIFY2(std::abs(doubleTalk.user) <= 3.0, qPrintable(QString::number(doubleTalk.user)));
        QVERIFY2(doubleTalk.echo <= -20.0, qPrintable(QString::number(doubleTalk.echo)));
    }

    // Where in the far-end-alone spans the far end came through: the loudest 50 ms windows of the recording there,
    // beside the microphone, so that a failed run tells a blip at a slip of the captures from a stretch the
    // canceller let through.
    static void describeFarEndLeak(const std::vector<float> &recorded, const LeakingCall &call, double offset)
    {
        constexpr double kWindow = 0.05;
        const auto dbfs = [](double energy) { return LeakingCall::decibels(energy, kWindow * LeakingCall::kRate); };
        std::vector<std::pair<double, double>> windows; // (energy left, start)
        for (const LeakingCall::Span &span : call.farOnly)
            for (double at = span.from; at + kWindow <= span.to; at += kWindow)
                windows.emplace_back(LeakingCall::energy(recorded, {{at, at + kWindow}}, offset), at);
        std::sort(windows.begin(), windows.end(), std::greater<>());
        for (std::size_t i = 0; i < std::min<std::size_t>(5, windows.size()); ++i) {
            const auto [left, at] = windows[i];
            qInfo("far end through at %.2f s of the scene: %.1f dBFS in the recording, the microphone %.1f dBFS", at,
                  dbfs(left), dbfs(LeakingCall::energy(call.microphone, {{at, at + kWindow}})));
        }
    }

    void playTheCall() { playTheCall(m_call); }

    static void playTheCall(const LeakingCall &call)
    {
        auto players = call.play();
        for (const auto &player : players) {
            QTRY_VERIFY_WITH_TIMEOUT(player->state() == QProcess::NotRunning, 120000);
            QCOMPARE(player->exitCode(), 0);
        }
    }

private Q_SLOTS:
    void initTestCase() { QCOMPARE(m_call.make(m_dir.path()), QString()); }

    void theOtherSideStaysOutAndTheUserStaysIn_data()
    {
        QTest::addColumn<double>("leakGain");
        QTest::newRow("loudspeaker leak -6 dB") << 0.5;
        QTest::newRow("headphones: nothing of the far end in the microphone") << 0.0;
    }

    void theOtherSideStaysOutAndTheUserStaysIn()
    {
        QFETCH(double, leakGain);
        QTemporaryDir folder;
        LeakingCall call;
        if (leakGain == 0.5)
            call = m_call;
        else
            QCOMPARE(call.make(folder.path(), 50, float(leakGain)), QString());
        WebViewAudioRecorder recorder;
        RecorderDelegateSpy delegate;
        recorder.setDelegate(&delegate);
        const QString path = folder.filePath(QStringLiteral("practice_privacy.m4a"));
        QCOMPARE(outcome(awaitTask(recorder.start(QUrl::fromLocalFile(path)), std::chrono::seconds(60))),
                 QStringLiteral("ok"));
        QTest::qWait(1000);
        playTheCall(call);
        QTest::qWait(1000);
        QCOMPARE(outcome(awaitTask(recorder.stop(), std::chrono::seconds(30))), QStringLiteral("ok"));
        QCOMPARE(delegate.otherSideHeard, QStringList()); // what plays was heard throughout
        checkPrivacy(path, call, leakGain == 0);
    }

    // A crash (kill -9) loses at most the last 0.2 s of what was recorded, and the recovery at the next launch
    // keeps the other side out of the rest.
    void recordingCutByACrashIsCompletedAtLaunchWithoutTheOtherSide()
    {
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("practice_0123456789abcdef0123456789abcdef.m4a"));
        QProcess helper;
        helper.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        helper.start(QStringLiteral(WEB_RECORDING_CRASH_HELPER), {path});
        QVERIFY(helper.waitForStarted(5000));
        QByteArray said;
        QTRY_VERIFY_WITH_TIMEOUT((said += helper.readAllStandardOutput()).contains('\n'), 60000);
        bool read = false;
        const qint64 firstAudioMs = said.trimmed().split(' ').value(1).toLongLong(&read);
        QVERIFY2(said.startsWith("recording ") && read && firstAudioMs > 0, said.constData());
        QTest::qWait(1000);
        playTheCall();
        QTest::qWait(1500);
        const qint64 killedAtMs = QDateTime::currentMSecsSinceEpoch();
        ::kill(pid_t(helper.processId()), SIGKILL);
        QVERIFY(helper.waitForFinished(5000));
        QVERIFY(!QFile::exists(path));
        const QString chunks = WebRecordingPaths::forOutput(path).chunks;
        QVERIFY(QFileInfo(chunks).size() > 0);

        const auto recovered =
            awaitTask(WebViewAudioRecorder::recoverInterruptedRecordings(folder.path()), std::chrono::seconds(120));
        QVERIFY(recovered.succeeded());
        QCOMPARE(*recovered.value, QStringList{path});
        QCOMPARE(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden),
                 QStringList{QStringLiteral("practice_0123456789abcdef0123456789abcdef.m4a")});
        const double recorded = double(killedAtMs - firstAudioMs) / 1000;
        const double kept = brelta::platform::audioFileDuration(path);
        qInfo("recorded %.3f s until the crash, %.3f s recovered", recorded, kept);
        QVERIFY2(kept >= recorded - 0.2 && kept <= recorded + 0.1, qPrintable(QString::number(recorded - kept)));
        checkPrivacy(path, m_call);
    }
};

int main(int argc, char **argv)
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QGuiApplication app(argc, argv);
    TestWebRecorderPrivacy test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_webrecorderprivacy.moc"
