/*
 * Turns a text picture of a 48 kHz capture into PCM blocks, feeds them one by one to a single
 * MicrophoneStallFinder on a 16 kHz timeline, and compares the stalls it reports, written as
 * "at+samples" pairs, with the expected text. Each capture is checked both as Int16 and as Float32
 * and must give the same answer.
 */
#include "recording/web/MicrophoneStallFinder.h"

#include <QTest>

using brelta::platform::PcmBuffer;
using brelta::platform::PcmFormat;
using brelta::platform::SampleType;
using brelta::recording::MicrophoneStallFinder;

namespace {

constexpr int kTimelineRate = 16000;

// A capture as text at 48 kHz, one character per millisecond: "s" a voice (-40 dBFS), "q" the last of one
// fading out (-85 dBFS), "0" exact digital silence, "|" where a block ends.
std::vector<PcmBuffer> capture(const QString &text, SampleType type)
{
    const PcmFormat format{type, 48000, 1};
    std::vector<PcmBuffer> blocks;
    for (const QString &piece : text.split(QLatin1Char('|'))) {
        PcmBuffer block(format, std::uint32_t(piece.size() * 48));
        // Every allocated frame is filled below, so the whole capacity is marked valid.
        block.setFrameLength(block.frameCapacity());
        for (qsizetype ms = 0; ms < piece.size(); ++ms) {
            for (int i = 0; i < 48; ++i) {
                const std::size_t at = std::size_t(ms * 48 + i);
                const QChar c = piece.at(ms);
                const double level = c == QLatin1Char('s') ? 0.01 : c == QLatin1Char('q') ? 6e-5 : 0.0;
                // Never exactly zero where there is sound.
                const double sample = level * (i % 2 == 0 ? 1.0 : -0.8);
                // In Int16 an "s" becomes 328 and -262, and a "q" becomes 2 and -2 (6e-5 × 32768 ≈
                // 1.97), so even the faint fade stays nonzero after rounding.
                if (type == SampleType::Int16)
                    block.int16Channel(0)[at] = std::int16_t(std::lround(sample * 32768));
                else
                    block.floatChannel(0)[at] = float(sample);
            }
        }
        blocks.push_back(std::move(block));
    }
    return blocks;
}

QString found(const std::vector<PcmBuffer> &blocks)
{
    // One finder serves all the blocks, so a fill split across blocks, as in "a fill across
    // blocks", is reported once.
    MicrophoneStallFinder finder(kTimelineRate);
    QStringList stalls;
    for (const PcmBuffer &block : blocks)
        for (const MicrophoneStallFinder::Stall &stall : finder.add(block))
            stalls << QStringLiteral("%1+%2").arg(stall.at).arg(stall.samples);
    return stalls.join(QLatin1Char(' '));
}

} // namespace

// Where the browser's microphone capture stalled and filled the time it missed with digital silence.
class TestMicrophoneStallFinder : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void findsFillsBetweenSound_data()
    {
        QTest::addColumn<QString>("capture");
        QTest::addColumn<QString>("stalls"); // at+samples on the 16 kHz timeline
        // Ten ms of voice, then 23 ms of zeros: at 16 samples a millisecond the fill starts at 10
        // × 16 = 160 and lasts 23 × 16 = 368 samples.
        QTest::newRow("a 23 ms fill") << QStringLiteral("ssssssssss00000000000000000000000sss")
                                      << QStringLiteral("160+368");
        QTest::newRow("a fill across blocks")
            << QStringLiteral("ssssssssss000|0000000000|0000000000ss|ss") << QStringLiteral("160+368");
        // The "|" takes no time, so the second fill starts after 4 + 6 + 3 + 4 = 17 ms, which
        // gives 272+160.
        QTest::newRow("two fills") << QStringLiteral("ssss000000sss|ssss0000000000ssss")
                                   << QStringLiteral("64+96 272+160");
        // From here on no stall is expected: a short run, leading silence, an unfinished run,
        // silence reached through a fade, and a long muted stretch.
        QTest::newRow("3 ms of zeros: the voice's own") << QStringLiteral("sssss000sssss") << QString();
        QTest::newRow("the silence before the first sound") << QStringLiteral("00000000000000ssss") << QString();
        QTest::newRow("a fill not yet ended") << QStringLiteral("ssss|0000000000") << QString();
        QTest::newRow("a voice fading into digital silence")
            << QStringLiteral("sssssqqqq0000000000000000qqqqsssss") << QString();
        QTest::newRow("a muted microphone")
            << (QStringLiteral("ss") + QString(600, QLatin1Char('0')) + QStringLiteral("ss")) << QString();
    }

    void findsFillsBetweenSound()
    {
        QFETCH(QString, capture);
        QFETCH(QString, stalls);
        QCOMPARE(found(::capture(capture, SampleType::Int16)), stalls);
        QCOMPARE(found(::capture(capture, SampleType::Float32)), stalls);
    }
};

QTEST_GUILESS_MAIN(TestMicrophoneStallFinder)
#include "tst_microphonestallfinder.moc"
