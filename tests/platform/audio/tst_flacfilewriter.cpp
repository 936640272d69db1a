/*
 * Checks a FLAC writer by writing 16-bit mono samples at 16000 Hz, then reading the file back
 * through AudioFileReader and comparing sample for sample. readBack turns the reader's float
 * channel 0 back into 16-bit values, and writeInPieces feeds the writer in uneven chunks the way
 * live audio arrives. The round-trip tests call close() before reading back. Other tests cover a
 * long silence, a writer dropped without close(), a write after close, and a path in a missing
 * folder.
 */
#include "platform/audio/FlacFileWriter.h"

#include "platform/audio/AacFileWriter.h"
#include "platform/audio/AudioFileReader.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <numbers>
#include <vector>

using namespace brelta::platform;

namespace {

// Every sample of `path`, back as 16-bit values; reads up to where the file stops reading.
std::vector<std::int16_t> readBack(const QString &path)
{
    std::vector<std::int16_t> samples;
    // read() gives an empty optional at the normal end, which ends the loop.
    const auto reader = AudioFileReader::open(path);
    try {
        while (const std::optional<PcmBuffer> block = reader->read()) {
            // Only the first frameLength() values of the channel are taken. Each float is scaled
            // by 32768 and rounded, so -1.0 gives -32768 and 32767/32768 gives 32767 exactly.
            for (const float value : block->floatChannel(0).first(block->frameLength()))
                samples.push_back(std::int16_t(std::lround(value * 32768.0f)));
        }
    } catch (const AudioFileError &) {
        // A file cut off ends in a frame that does not decode.
    }
    return samples;
}

// Writes `samples` in pieces of uneven length, as the audio arrives.
void writeInPieces(FlacFileWriter &writer, const std::vector<std::int16_t> &samples)
{
    std::size_t at = 0;
    // The piece sizes run 1, 20, 153, 87, 622, 379 and so on. After the first piece every size
    // lies between 13 and 1009, so the cuts fall at irregular places.
    for (std::size_t piece = 1; at < samples.size(); piece = piece * 7 % 997 + 13) {
        // The last piece is cut to what remains. For an empty vector the loop never runs, so
        // write() is never called.
        const std::size_t take = std::min(piece, samples.size() - at);
        writer.write(std::span(samples).subspan(at, take));
        at += take;
    }
}

} // namespace

class TestFlacFileWriter : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void readsBackWhatWasWritten_data()
    {
        QTest::addColumn<std::vector<std::int16_t>>("samples");
        // 24011 samples of a 440 Hz tone at amplitude 12000, so the last frame is only partly
        // filled.
        std::vector<std::int16_t> tone(24011);
        for (std::size_t i = 0; i < tone.size(); ++i)
            tone[i] = std::int16_t(std::lround(12000 * std::sin(2 * std::numbers::pi * 440 * double(i) / 16000)));
        QTest::newRow("a tone, not a whole number of frames") << tone;
        std::vector<std::int16_t> extremes(4000);
        for (std::size_t i = 0; i < extremes.size(); ++i)
            extremes[i] = (i / 3) % 2 ? std::int16_t(32767) : std::int16_t(-32768);
        QTest::newRow("full scale, both ends") << extremes;
        std::vector<std::int16_t> click(16000, 0);
        click[8000] = 1;
        QTest::newRow("silence with a one-step click") << click;
        // A file created and closed with no samples must read back empty.
        QTest::newRow("nothing") << std::vector<std::int16_t>();
    }

    void readsBackWhatWasWritten()
    {
        QFETCH(std::vector<std::int16_t>, samples);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("part.flac"));
        const auto writer = FlacFileWriter::create(path, 16000);
        writeInPieces(*writer, samples);
        // samplesWritten() must add up every piece given to write().
        QCOMPARE(writer->samplesWritten(), std::int64_t(samples.size()));
        writer->close();
        QVERIFY(readBack(path) == samples);
    }

    void silenceIsWrittenAsZerosAndTakesNextToNoRoom()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("quiet.flac"));
        const auto writer = FlacFileWriter::create(path, 16000);
        writer->write(std::vector<std::int16_t>{100, -100});
        // 60 s at 16000 Hz is 960000 zero samples, which follow the two non-zero ones.
        writer->writeSilence(60 * 16000);
        writer->close();
        const std::vector<std::int16_t> read = readBack(path);
        QCOMPARE(read.size(), std::size_t(60 * 16000 + 2));
        QVERIFY(std::all_of(read.begin() + 2, read.end(), [](std::int16_t sample) { return sample == 0; }));
        // Written raw, the silence would be 1920000 bytes. The file must stay under 60000 bytes,
        // about a thirty-second of that.
        QVERIFY2(QFile(path).size() < 60 * 1000, qPrintable(QString::number(QFile(path).size())));
    }

    // What a crash leaves (the writer dropped without close()) reads up to the frame being filled.
    void fileCutOffWhileWritingReadsUpToItsLastFrame()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("cut.flac"));
        std::vector<std::int16_t> samples(16000 + 123);
        for (std::size_t i = 0; i < samples.size(); ++i)
            samples[i] = std::int16_t((i * 37) % 2000 - 1000);
        {
            // The writer is destroyed at the end of this block without close(), as a crash would
            // leave it.
            const auto writer = FlacFileWriter::create(path, 16000);
            writeInPieces(*writer, samples);
        }
        const std::vector<std::int16_t> read = readBack(path);
        // frame takes 16 samples for each unit of frameDuration.count(). The read-back may lack at
        // most one frame and must never have more samples than were written.
        const auto frame = std::size_t(16 * FlacFileWriter::frameDuration.count());
        QVERIFY2(read.size() + frame >= samples.size() && read.size() <= samples.size(),
                 qPrintable(QString::number(read.size())));
        // What is read must be an exact prefix of what was written.
        QVERIFY(std::equal(read.begin(), read.end(), samples.begin()));
    }

    void writeAfterCloseIsAClearError()
    {
        QTemporaryDir dir;
        const auto writer = FlacFileWriter::create(dir.filePath(QStringLiteral("closed.flac")), 16000);
        writer->close();
        // A second close() must not throw. Only a later write is an error.
        writer->close();
        QVERIFY_THROWS_EXCEPTION(AudioFileError, writer->writeSilence(10));
    }

    void uncreatableFileIsAClearErrorAndLeavesNothing()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("missing/part.flac"));
        try {
            // create() must throw here. Reaching QFAIL means it made a file in a folder that does
            // not exist.
            FlacFileWriter::create(path, 16000);
            QFAIL("created a file in a missing folder");
        } catch (const AudioFileError &error) {
            // The error text must begin with the path it failed on.
            QVERIFY2(QString::fromUtf8(error.what()).startsWith(path), error.what());
        }
        QVERIFY(!QFile::exists(path));
    }
};

QTEST_GUILESS_MAIN(TestFlacFileWriter)
#include "tst_flacfilewriter.moc"
