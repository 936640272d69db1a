#include "platform/audio/AacFileWriter.h"
#include "recording/recorders/RecorderErrors.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <cstring>

using namespace brelta::recording;

namespace {

// A file whose every write fails with ENOSPC, for real, without a full disk: a link to /dev/full. A writer
// removes what it could not write; through the link, only the link goes.
QString fullDeviceLink(const QTemporaryDir &dir)
{
    const QString link = dir.filePath(QStringLiteral("practice_full.m4a"));
    QFile::remove(link);
    return QFile::link(QStringLiteral("/dev/full"), link) ? link : QString();
}

// What a write into it says.
QString qfileWriteToFullDevice(const QTemporaryDir &dir)
{
    QFile device(fullDeviceLink(dir));
    if (!device.open(QIODevice::WriteOnly | QIODevice::Unbuffered) || device.write("audio", 5) == 5)
        return QStringLiteral("(the write did not fail)");
    return device.errorString();
}

QString recordingWriterOnFullDevice(const QTemporaryDir &dir)
{
    try {
        auto writer = brelta::platform::AacFileWriter::create(fullDeviceLink(dir),
                                                              {brelta::platform::SampleType::Int16, 44100, 1});
        return QStringLiteral("(the writer was made)");
    } catch (const std::exception &error) {
        return QString::fromUtf8(error.what());
    }
}

} // namespace

// A write that found no room is told apart from other failures, whichever writer met it and whatever
// wraps its sentence.
class TestLackOfSpace : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;

private Q_SLOTS:
    void isLackOfSpace_data()
    {
        QVERIFY(m_dir.isValid());
        QTest::addColumn<QString>("failure");
        QTest::addColumn<bool>("lackOfSpace");
        QTest::newRow("a chunk file's write on a full disk") << qfileWriteToFullDevice(m_dir) << true;
        QTest::newRow("the AAC writer on a full disk") << recordingWriterOnFullDevice(m_dir) << true;
        QTest::newRow("a file-size limit, wrapped by the web recorder's process")
            << QStringLiteral("recording failed: recording failed: failed to write audio data to file: /r/x.wav: "
                              "cannot write: %1")
                   .arg(QString::fromLocal8Bit(std::strerror(EFBIG)))
            << true;
        QTest::newRow("a used-up quota") << QString::fromLocal8Bit(std::strerror(EDQUOT)) << true;
        QTest::newRow("a vanished microphone")
            << QStringLiteral("the microphone stream ended: no such source") << false;
        QTest::newRow("a folder we may not write")
            << QStringLiteral("/r/x.m4a: cannot create the file: %1").arg(QString::fromLocal8Bit(std::strerror(EACCES)))
            << false;
        QTest::newRow("nothing") << QString() << false;
    }

    void isLackOfSpace()
    {
        QFETCH(QString, failure);
        QFETCH(bool, lackOfSpace);
        QCOMPARE(brelta::recording::isLackOfSpace(failure), lackOfSpace);
        QVERIFY(QFile::exists(QStringLiteral("/dev/full")));
        QCOMPARE(brelta::recording::isLackOfSpace(
                     std::make_exception_ptr(AudioRecorderError(QStringLiteral("recorder failed to stop"), failure))),
                 lackOfSpace);
    }
};

QTEST_GUILESS_MAIN(TestLackOfSpace)
#include "tst_lackofspace.moc"
