#include "platform/audio/echo/NoiseFloor.h"

#include <QTest>

#include <cmath>

using namespace brelta::platform::echo;

class TestNoiseFloor : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Speech over a steady noise: the floor stays with the noise through the words, and only the words stand
    // above it.
    void followsTheNoiseUnderSpeech()
    {
        NoiseFloor floor;
        for (int frame = 0; frame < 3000; ++frame) {
            // -45 dBFS of noise wavering by 2 dB; words at -25 for 600 ms with 100 ms pauses.
            const double noise = -45 + 2 * std::sin(frame * 0.7);
            const bool word = frame % 70 < 60;
            const double level = word ? -25 : noise;
            floor.update(level);
            if (frame > 100) {
                QVERIFY2(std::abs(floor.levelDbfs() - -46) < 3, qPrintable(QString::number(floor.levelDbfs())));
                QCOMPARE(floor.above(level), word);
            }
        }
    }

    // A noise that starts or grows is followed within seconds; one that stops at once.
    void risesSlowlyAndFallsAtOnce()
    {
        NoiseFloor floor;
        for (int frame = 0; frame < 100; ++frame)
            floor.update(-70);
        QCOMPARE(floor.levelDbfs(), -70.0);
        for (int frame = 0; frame < 100; ++frame)
            floor.update(-40);
        QVERIFY(floor.levelDbfs() < -66); // one second of speech-like sound moves it by a few dB only
        for (int frame = 0; frame < 1000; ++frame)
            floor.update(-40);
        QCOMPARE(floor.levelDbfs(), -40.0);
        floor.update(-90);
        QCOMPARE(floor.levelDbfs(), -90.0);
        floor.reset();
        QVERIFY(floor.levelDbfs() < -120);
        QVERIFY(floor.above(-60));
    }

    // A microphone's capture starts with digital silence: its floor starts at the first sound, while an output
    // that plays nothing at first has nothing under its first word.
    void leadingSilence_data()
    {
        QTest::addColumn<bool>("skipLeadingSilence");
        QTest::addColumn<double>("floorAfter");
        QTest::newRow("microphone") << true << -55.0;
        QTest::newRow("output") << false << -130.0 + 100 * 0.03;
    }

    void leadingSilence()
    {
        QFETCH(bool, skipLeadingSilence);
        QFETCH(double, floorAfter);
        NoiseFloor floor(skipLeadingSilence);
        for (int frame = 0; frame < 50; ++frame)
            floor.update(-200);
        for (int frame = 0; frame < 100; ++frame)
            floor.update(-55);
        QVERIFY2(std::abs(floor.levelDbfs() - floorAfter) < 0.01, qPrintable(QString::number(floor.levelDbfs())));
        // Once started, silence is the floor like any other quiet frame.
        floor.update(-200);
        QVERIFY(floor.levelDbfs() <= -130);
    }
};

QTEST_GUILESS_MAIN(TestNoiseFloor)
#include "tst_noisefloor.moc"
