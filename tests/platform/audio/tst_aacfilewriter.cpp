/*
 * Exercises AacFileWriter end to end. Tone buffers from tone() are written, and the resulting file
 * is probed and decoded through the fixture helpers to check its codec, container, rate, bit rate,
 * duration and level. Further cases cover a file copied or dropped before finish(), and a full
 * disk made with FileSizeLimit, where finish() must fail twice without ending the file. Also
 * covered are an empty recording, discard(), and the errors for a file that cannot be created or
 * read.
 */
#include "platform/audio/AacFileWriter.h"
#include "platform/audio/AudioFileInfo.h"

#include "testsupport/AudioFixtures.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <sys/resource.h>

#include <cmath>
#include <csignal>
#include <numbers>

using namespace brelta::platform;
using namespace brelta::testsupport;

namespace {

// `seconds` of a 440 Hz tone at amplitude 0.5 in `format`, cut into buffers of 300 ms.
std::vector<PcmBuffer> tone(const PcmFormat &format, double seconds)
{
    std::vector<PcmBuffer> buffers;
    // For example, 5.0 s at 44100 Hz gives 220500 frames.
    const auto total = std::uint32_t(seconds * format.sampleRate);
    // At 44.1 kHz this is 13230 frames, so 6.0 s make exactly 20 buffers, while 5.0 s make 17, the
    // last holding 8820 frames.
    const std::uint32_t block = format.framesFor(300);
    for (std::uint32_t at = 0; at < total; at += block) {
        // The last buffer is cut short to the frames that remain, so the total is exact.
        PcmBuffer buffer(format, std::min(block, total - at));
        // A new buffer has capacity but no frames; its length is set to the capacity so that every
        // frame written below counts.
        buffer.setFrameLength(buffer.frameCapacity());
        for (std::uint32_t i = 0; i < buffer.frameLength(); ++i) {
            // The phase uses the absolute frame index at + i, so the sine runs on across buffer
            // boundaries without a jump.
            const double value = 0.5 * std::sin(2 * std::numbers::pi * 440 * double(at + i) / format.sampleRate);
            for (int channel = 0; channel < format.channels; ++channel) {
                if (format.sampleType == SampleType::Float32)
                    buffer.floatChannel(channel)[i] = float(value);
                else
                    buffer.int16Channel(channel)[i] = std::int16_t(std::lround(value * 32767));
            }
        }
        buffers.push_back(std::move(buffer));
    }
    return buffers;
}

// While it lives, no file of this process may grow beyond `bytes`: a full disk without root. A write past the
// limit fails with EFBIG ("File too large"); SIGXFSZ, which would otherwise kill the process, is ignored.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        // The signal is set to ignored before the limit is lowered, so no write can hit the new
        // limit while SIGXFSZ is still fatal.
        m_signal = std::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &m_previous);
        // Only the soft limit is changed; the hard limit is kept from the previous setting.
        rlimit limit = m_previous;
        limit.rlim_cur = bytes;
        // If setrlimit refuses, for instance when bytes exceeds the hard limit, isSet() is false
        // and the caller should not rely on writes failing.
        m_set = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    // The limit is restored before the signal disposition, so no write between the two steps can
    // raise a fatal SIGXFSZ.
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &m_previous);
        std::signal(SIGXFSZ, m_signal);
    }
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

    bool isSet() const { return m_set; }

private:
    rlimit m_previous{};
    // Holds the disposition that was in force before, handed back by std::signal in the
    // constructor.
    void (*m_signal)(int) = SIG_DFL;
    bool m_set = false;
};

} // namespace

class TestAacFileWriter : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void writesAacInMpeg4_data()
    {
        QTest::addColumn<int>("sampleType");
        QTest::addColumn<int>("inputRate");
        QTest::addColumn<int>("inputChannels");
        QTest::addColumn<int>("outputRate");
        QTest::addColumn<int>("bitRate");
        QTest::newRow("microphone: int16 44.1 kHz mono at 32 kbit/s")
            << int(SampleType::Int16) << 44100 << 1 << 44100 << 32000;
        QTest::newRow("float 48 kHz stereo to 16 kHz mono") << int(SampleType::Float32) << 48000 << 2 << 16000 << 32000;
    }

    void writesAacInMpeg4()
    {
        QFETCH(int, sampleType);
        QFETCH(int, inputRate);
        QFETCH(int, inputChannels);
        QFETCH(int, outputRate);
        QFETCH(int, bitRate);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("practice_tone.m4a"));
        const PcmFormat format{SampleType(sampleType), inputRate, inputChannels};
        // The probed channel count below is compared to 1 whatever the input's channel count.
        auto writer = AacFileWriter::create(path, format, AacEncoding{outputRate, 1, bitRate});
        for (const PcmBuffer &buffer : tone(format, 5.0))
            writer->write(buffer);
        // writtenSeconds() counts input frames at the input rate: 220500 / 44100 is exactly 5.0 in
        // both rows.
        QCOMPARE(writer->writtenSeconds(), 5.0);
        writer->finish();
        QVERIFY(writer->isFinished());

        const auto probed = probeAudio(path);
        QVERIFY(probed);
        QCOMPARE(probed->codec, QStringLiteral("aac"));
        QVERIFY2(probed->container.contains(QLatin1String("mp4")), qPrintable(probed->container));
        QCOMPARE(probed->majorBrand, QStringLiteral("M4A "));
        QCOMPARE(probed->sampleRate, outputRate);
        QCOMPARE(probed->channels, 1);
        // The measured bit rate may stray by up to a quarter of the target, 8000 bit/s for 32
        // kbit/s.
        QVERIFY2(std::abs(probed->bitRate - bitRate) < bitRate / 4, qPrintable(QString::number(probed->bitRate)));
        QVERIFY2(std::abs(probed->duration - 5.0) < 0.05, qPrintable(QString::number(probed->duration)));
        QVERIFY2(std::abs(audioFileDuration(path) - 5.0) < 0.05, qPrintable(QString::number(audioFileDuration(path))));

        const auto decoded = decodeToMonoFloat(path, outputRate);
        QVERIFY(decoded);
        // A sine of amplitude 0.5 has an RMS of 0.354; two equal channels mix down to their average.
        const double level = rms(std::span(*decoded).subspan(std::size_t(outputRate), std::size_t(3 * outputRate)));
        QVERIFY2(std::abs(level - 0.354) < 0.04, qPrintable(QString::number(level)));
        // Only the recording remains: the rewrite's temporary file is gone.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
                 QStringList{QStringLiteral("practice_tone.m4a")});
    }

    void fileCutOffWhileWritingStillPlays()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("cut.m4a"));
        const QString snapshot = dir.filePath(QStringLiteral("snapshot.m4a"));
        const PcmFormat format{SampleType::Int16, 44100, 1};
        auto writer = AacFileWriter::create(path, format);
        for (const PcmBuffer &buffer : tone(format, 3.3))
            writer->write(buffer);
        // What the disk holds at this moment is what a crash would leave: all of it but the encoder's lookahead.
        QVERIFY(QFile::copy(path, snapshot));
        const double duration = audioFileDuration(snapshot);
        // Up to 0.07 s, about 3087 frames at 44.1 kHz, may be missing from the 3.3 s that were
        // written; nothing more than 0.1 s beyond it may appear.
        QVERIFY2(duration >= 3.3 - 0.07 && duration <= 3.4, qPrintable(QString::number(duration)));
        const auto decoded = decodeToMonoFloat(snapshot, 44100);
        QVERIFY(decoded);
        QVERIFY(decoded->size() >= std::size_t(2 * 44100));
        // The second second must still carry the tone, whose RMS is about 0.354.
        QVERIFY(rms(std::span(*decoded).subspan(44100, 44100)) > 0.25);
    }

    void writerDroppedWithoutFinishLeavesAPlayableFile()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("dropped.m4a"));
        const PcmFormat format{SampleType::Int16, 44100, 1};
        {
            auto writer = AacFileWriter::create(path, format);
            for (const PcmBuffer &buffer : tone(format, 2.0))
                writer->write(buffer);
        }
        // The writer went out of scope in the block above without finish(); the file on disk must
        // still report close to the full two seconds.
        QVERIFY2(std::abs(audioFileDuration(path) - 2.0) < 0.05, qPrintable(QString::number(audioFileDuration(path))));
    }

    // The disk fills up just as the recording is completed, and the owner drops the writer right after the
    // failed finish(), as a recorder does.
    void aFinishThatFailsOnAFullDiskEndsTheFileOnce()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("full.m4a"));
        const PcmFormat format{SampleType::Int16, 44100, 1};
        const std::vector<PcmBuffer> blocks = tone(format, 6.0);
        // 6.0 s in buffers of 13230 frames is exactly 20 writes.
        QCOMPARE(blocks.size(), std::size_t(20));
        {
            auto writer = AacFileWriter::create(path, format);
            for (const PcmBuffer &block : blocks)
                writer->write(block);
            // The limit equals the size already on disk, so any byte that finish() adds fails with
            // EFBIG.
            const FileSizeLimit full(rlim_t(QFileInfo(path).size()));
            QVERIFY(full.isSet());
            // Two attempts show that a failed finish() can be retried, that each try reports the
            // same error naming the path, and that the writer never counts as finished.
            for (int attempt = 1; attempt <= 2; ++attempt) {
                try {
                    writer->finish();
                    QFAIL("finish() succeeded on a full disk");
                } catch (const AudioFileError &error) {
                    QVERIFY2(QString::fromUtf8(error.what()).contains(path), error.what());
                    QVERIFY2(QString::fromUtf8(error.what()).contains(QLatin1String("File too large")), error.what());
                }
                QVERIFY(!writer->isFinished());
            }
        } // dropped while the disk is still full
        // What reached the disk before it filled up still plays: every write's fragment.
        const double kept = audioFileDuration(path);
        // The file holds between 5.93 s and 6.0 s: the encoder's lookahead may be lost, but every
        // written fragment must remain.
        QVERIFY2(kept >= 6.0 - 0.07 && kept <= 6.0, qPrintable(QString::number(kept)));
        const auto decoded = decodeToMonoFloat(path, 44100);
        QVERIFY(decoded);
        // At least four seconds must decode, and the level check then looks at seconds one to
        // three.
        QVERIFY2(decoded->size() >= std::size_t(4 * 44100), qPrintable(QString::number(decoded->size())));
        QVERIFY(rms(std::span(*decoded).subspan(44100, 2 * 44100)) > 0.25);
    }

    void recordingWithoutAudioFinishes()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("empty.m4a"));
        auto writer = AacFileWriter::create(path, PcmFormat{SampleType::Int16, 44100, 1});
        writer->finish();
        QVERIFY(writer->isFinished());
        // A writer finished without any write still produces a file, whose duration is 0.0.
        QCOMPARE(audioFileDuration(path), 0.0);
    }

    void uncreatableFileIsAClearErrorAndLeavesNothing()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("missing-folder/recording.m4a"));
        try {
            // The returned writer is thrown away; only the exception matters here.
            AacFileWriter::create(path, PcmFormat{SampleType::Int16, 44100, 1});
            QFAIL("created a file in a missing folder");
        } catch (const AudioFileError &error) {
            QVERIFY2(QString::fromUtf8(error.what()).contains(path), error.what());
            QVERIFY2(QString::fromUtf8(error.what()).contains(QLatin1String("No such file")), error.what());
        }
        // The failed create leaves no file behind at the path.
        QVERIFY(!QFile::exists(path));
    }

    void discardRemovesTheFile()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("discarded.m4a"));
        const PcmFormat format{SampleType::Int16, 44100, 1};
        auto writer = AacFileWriter::create(path, format);
        // One 300 ms buffer is written, so there is something on disk for discard() to remove.
        writer->write(tone(format, 0.3).front());
        writer->discard();
        QVERIFY(!QFile::exists(path));
        // A writer that has been discarded refuses further writes with AudioFileError.
        QVERIFY_THROWS_EXCEPTION(AudioFileError, writer->write(tone(format, 0.3).front()));
    }

    void unreadableFileIsAClearError()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("not-audio.m4a"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("this is not an MPEG-4 file");
        file.close();
        // Text with an .m4a name makes audioFileDuration throw rather than return a duration.
        QVERIFY_THROWS_EXCEPTION(AudioFileError, audioFileDuration(path));
    }
};

QTEST_GUILESS_MAIN(TestAacFileWriter)
#include "tst_aacfilewriter.moc"
