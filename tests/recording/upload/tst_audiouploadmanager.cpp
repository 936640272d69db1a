/*
 * Exercises the upload queue end to end against the in-process local backend through
 * UploadFixture: each test gets a fresh fixture, makes recordings with ffmpeg or writes stored
 * items straight into settings, starts the queue, and drives passes with enqueue, reuploadAll,
 * sign-ins or the fixture's hand-driven clock. It then waits for the queue to go idle and checks
 * four things: what the backend received, the stored queue, the files left in the recordings
 * folder, and the events and error reports that reached the collector. Retry timing depends only
 * on advancing that manual clock, never on real time passing, and data-driven tests run their body
 * once per row of the matching _data slot.
 */
#include "UploadFixture.h"

#include "platform/WireTime.h"
#include "platform/audio/AudioFileInfo.h"
#include "platform/keyring/KeyringControl.h"
#include "testsupport/AudioFixtures.h"
#include "testsupport/backend/AnswerDroppingProxy.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

using namespace brelta;
using namespace brelta::testsupport;
using namespace std::chrono_literals;
using recording::AudioReuploadMode;
using recording::AudioUploadWorkItem;
using recording::RecordingPurpose;
using SourceParams = std::optional<QMap<QString, QString>>;

// QTest columns and QFETCH need these types registered with the meta-type system; without the
// declarations the data-driven tests would not compile.
Q_DECLARE_METATYPE(SourceParams)
Q_DECLARE_METATYPE(brelta::recording::RecordingPurpose)
Q_DECLARE_METATYPE(brelta::devserver::CannedResponse)

namespace {

// The path the local backend serves uploads on, used to set canned answers and to count the upload
// requests it saw.
const QString kUploadPath = QStringLiteral("/upload");
const QString kOtherUser = QStringLiteral("someone.else@brelta.test");

// A file that cannot be opened reads as an empty array, so a missing file compares equal to an
// empty one; the tests use this to compare bytes before and after a pass.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Strings come back without their quotes and anything else as its JSON text, so a number 6 reads
// "6" and a bool false reads "false" whichever type the collector stored.
QString text(const nlohmann::json &value)
{
    return value.is_string() ? QString::fromStdString(value.get<std::string>()) : QString::fromStdString(value.dump());
}

// A stored item as another launch (or an older version) left it.
AudioUploadWorkItem storedItem(const QString &path, std::optional<QString> owner, qint64 seconds = 2)
{
    // Dates carry a +0100 offset and are two seconds apart, matching the default duration; no
    // purpose or source parameters are set, so those stay as the item's defaults.
    AudioUploadWorkItem item;
    item.fileUrl = UploadFixture::fileUrl(path);
    item.recordingStartDate = QStringLiteral("2024-03-05T15:00:00+0100");
    item.recordingEndDate = QStringLiteral("2024-03-05T15:00:02+0100");
    item.recordingDurationSeconds = seconds;
    item.username = std::move(owner);
    return item;
}

} // namespace

// Tests of the upload queue, each against its own fixture in f.
class AudioUploadManagerTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<UploadFixture> f;

private slots:
    // Runs before every test and every data row, so each starts with its own temporary folder,
    // settings, server and clock; cleanup destroys the fixture, its manager first since that
    // member is declared last.
    void init() { f = std::make_unique<UploadFixture>(); }
    void cleanup() { f.reset(); }

    // Only the 128 kbit/s stereo row expects conversion; the 32 kbit/s rows expect the file to be
    // sent byte for byte.
    void aRecordingIsStoredAtHandOffThenSentAndDeleted_data()
    {
        QTest::addColumn<QStringList>("codec");
        QTest::addColumn<int>("channels");
        QTest::addColumn<RecordingPurpose>("purpose");
        QTest::addColumn<SourceParams>("sourceParams");
        QTest::addColumn<bool>("converted");
        QTest::newRow("32 kbit/s microphone recording, sent as it is")
            << QStringList{"-c:a", "aac", "-b:a", "32k"} << 1 << RecordingPurpose::Practice << SourceParams() << false;
        QTest::newRow("128 kbit/s recording, sent as 64 kbit/s mono")
            << QStringList{"-c:a", "aac", "-b:a", "128k"} << 2 << RecordingPurpose::Practice << SourceParams() << true;
        QTest::newRow("onboarding recording with source parameters")
            << QStringList{"-c:a", "aac", "-b:a", "32k"} << 1 << RecordingPurpose::Onboarding
            << SourceParams(QMap<QString, QString>{{"meetingId", "42"}}) << false;
    }

    void aRecordingIsStoredAtHandOffThenSentAndDeleted()
    {
        QFETCH(QStringList, codec);
        QFETCH(int, channels);
        QFETCH(RecordingPurpose, purpose);
        QFETCH(SourceParams, sourceParams);
        QFETCH(bool, converted);
        auto &manager = f->start();
        // The purpose's raw value is the file name prefix, so the file follows the session's
        // naming rule for that purpose.
        const QString path = f->makeRecording(6.0, codec, recording::rawValue(purpose), channels);
        const QByteArray original = readAll(path);
        const recording::FinishedRecording finished = f->finished(path, 6, purpose, sourceParams);

        // No reupload timer is scheduled here, yet the item is sent; enqueue alone starts a pass.
        manager.enqueue(finished);
        // Stored before enqueue returned: a crash from here on loses nothing.
        const std::vector<AudioUploadWorkItem> stored = f->storedItems();
        QCOMPARE(stored.size(), std::size_t(1));
        QCOMPARE(stored[0].fileUrl, UploadFixture::fileUrl(path));
        QCOMPARE(stored[0].username, std::optional(f->signedInUser()));
        // The start date is stored as text with an offset; parsed back it must equal
        // finished.startTime, which is the fixed end time minus 6 seconds.
        QCOMPARE(platform::wiretime::parseWithOffset(stored[0].recordingStartDate), std::optional(finished.startTime));
        QCOMPARE(stored[0].recordingDurationSeconds, 6);
        QCOMPARE(stored[0].recordingPurpose, purpose);
        QCOMPARE(stored[0].sourceParams, sourceParams);

        QVERIFY(f->waitIdle());
        QCOMPARE(f->backend.server.uploads().size(), 1);
        const devserver::ReceivedUpload &upload = f->backend.server.uploads().first();
        QCOMPARE(upload.part("username")->body, f->signedInUser().toUtf8());
        QCOMPARE(platform::wiretime::parseWithOffset(QString::fromLatin1(upload.part("endTime")->body)),
                 std::optional(finished.endTime));
        QCOMPARE(upload.part("sessionType")->body,
                 QByteArray(purpose == RecordingPurpose::Onboarding ? "onboarding" : "default"));
        // The sourceParams part is present exactly when the item carries parameters.
        QCOMPARE(bool(upload.part("sourceParams")), bool(sourceParams));
        if (converted) {
            const platform::AudioFileInfo info = platform::readAudioFileInfo(upload.savedPath);
            QCOMPARE(info.channels, 1);
            QCOMPARE(info.sampleRate, 44100);
            // The converted file must still last 6 seconds, within 0.1 s.
            QVERIFY2(std::abs(info.durationSeconds - 6.0) < 0.1, qPrintable(QString::number(info.durationSeconds)));
            // Average bit rate is size times 8 over duration: a 6 s file at 64 kbit/s is about
            // 48000 bytes, giving about 64000 bit/s, under the 70000 bound that a 128 kbit/s file
            // would exceed.
            const double rate = double(QFileInfo(upload.savedPath).size()) * 8 / info.durationSeconds;
            QVERIFY2(rate < 70000, qPrintable(QString::number(rate)));
        } else {
            // An unconverted recording must arrive byte-identical to what was made.
            QCOMPARE(readAll(upload.savedPath), original);
        }
        QVERIFY(!QFile::exists(path));
        QCOMPARE(f->storedQueueText(), QStringLiteral("[]"));
        // Hidden files are listed too, so a leftover conversion file would fail the test.
        QCOMPARE(QDir(f->recordings).entryList(QDir::Files | QDir::Hidden), QStringList());

        // QTRY because the analytics client delivers to the collector asynchronously, after the
        // queue is already idle.
        QTRY_COMPARE(f->eventNames(), (QStringList{"Recording Upload Started", "Recording Sent"}));
        const nlohmann::json sent = f->lastEvent(QStringLiteral("Recording Sent"));
        // The size reported is that of the original file, not of what was sent after compression.
        QCOMPARE(text(sent["recording_size_bytes"]), QString::number(original.size())); // before compression
        QCOMPARE(text(sent["recording_length_sec"]), QStringLiteral("6"));
        QCOMPARE(text(sent["recording_title"]), QFileInfo(path).fileName());
        QCOMPARE(text(sent["media_format"]), QStringLiteral("m4a"));
        QCOMPARE(text(sent["is_retry"]), QStringLiteral("false"));
        QVERIFY(f->reports().isEmpty());
    }

    // Each row is an outage plus the text expected in both the failure event's reason and the
    // error report.
    void aFailedUploadKeepsItsRecordingAndRetriesAfter300Seconds_data()
    {
        QTest::addColumn<devserver::CannedResponse>("outage");
        QTest::addColumn<QString>("reason");
        QTest::newRow("refused with 500") << devserver::CannedResponse::failure(500) << "status 500";
        QTest::newRow("connection dropped") << devserver::CannedResponse::droppedConnection() << "badConnection";
    }

    void aFailedUploadKeepsItsRecordingAndRetriesAfter300Seconds()
    {
        QFETCH(devserver::CannedResponse, outage);
        QFETCH(QString, reason);
        auto &manager = f->start();
        // Without the background reupload timer no timed pass would run, and the retries below
        // would never happen.
        manager.scheduleReuploadTimer(AudioReuploadMode::Background); // launch
        f->backend.server.setResponse(kUploadPath, outage);
        const QString path = f->makeRecording(3.0);
        manager.enqueue(f->finished(path, 3));
        QVERIFY(f->waitIdle());
        QTRY_COMPARE(f->eventNames(), (QStringList{"Recording Upload Started", "Recording Upload Failed"}));
        const nlohmann::json failed = f->lastEvent(QStringLiteral("Recording Upload Failed"));
        QVERIFY2(text(failed["reason"]).contains(reason), qPrintable(text(failed["reason"])));
        QCOMPARE(text(failed["is_retry"]), QStringLiteral("false"));
        QVERIFY(QFile::exists(path));
        QCOMPARE(f->storedItems().size(), std::size_t(1));
        QTRY_COMPARE(f->reportsContaining(reason), 1);

        // The failure moved the next pass to 300 s from now: not one a second.
        for (int second = 0; second < 299; second += 60) {
            f->clock.advance(std::min(60, 299 - second) * 1s);
            QVERIFY(f->waitIdle());
        }
        QCOMPARE(f->eventCount(QStringLiteral("Recording Upload Started")), 1);
        f->clock.advance(1s);
        QVERIFY(f->waitIdle());
        // The 300th second brings the retry; it fails again and is marked as a retry.
        QTRY_COMPARE(f->eventCount(QStringLiteral("Recording Upload Failed")), 2);
        QCOMPARE(text(f->lastEvent(QStringLiteral("Recording Upload Failed"))["is_retry"]), QStringLiteral("true"));

        // The backend is back: the next pass sends it, once.
        f->backend.server.clearResponse(kUploadPath);
        // The second failure moved the next pass another 300 s out, which is why the total number
        // of starts is three.
        f->clock.advance(300s);
        QVERIFY(f->waitIdle());
        QTRY_COMPARE(f->eventCount(QStringLiteral("Recording Sent")), 1);
        QCOMPARE(f->eventCount(QStringLiteral("Recording Upload Started")), 3);
        QCOMPARE(f->backend.server.uploads().size(), 1);
        QVERIFY(!QFile::exists(path));
        QVERIFY(f->storedItems().empty());
        // After a success the next pass is 1 s away; with nothing queued it sends nothing.
        f->clock.advance(1s);
        QVERIFY(f->waitIdle());
        QCOMPARE(f->backend.server.uploads().size(), 1);
    }

    // The proxy forwards requests to the local backend and, when told to, drops its answers, so
    // the backend stores an upload the queue never hears about.
    void anUploadWhoseAnswerIsLostArrivesOnce()
    {
        // The backend takes the upload, but its answer never reaches the queue.
        AnswerDroppingProxy proxy(f->backend.server.port());
        // A new client talks to the backend through the proxy; the session is pointed at it as
        // well so both use the same client.
        f->backend.client = std::make_unique<backend::ApiClient>(
            backend::BackendHosts::loopback(proxy.port()), &f->backend.keychain, &f->backend.settings,
            &f->backend.session, client::ClientFixture::shortTimeouts());
        f->backend.session.client = f->backend.client.get();
        // Answers pass during sign-in so the tokens reach the keychain; clearing received requests
        // afterwards leaves only upload requests to count.
        proxy.setDropAnswers(false);
        const auto signedIn = awaitTask(
            f->backend.client->signIn(f->backend.server.seededUser().email, f->backend.server.seededUser().password));
        QVERIFY(signedIn.succeeded());
        f->backend.server.clearReceived();
        proxy.setDropAnswers(true);
        auto &manager = f->start();
        manager.scheduleReuploadTimer(AudioReuploadMode::Background);
        const QString path = f->makeRecording(3.0);
        manager.enqueue(f->finished(path, 3));
        QVERIFY(f->waitIdle());
        QTRY_COMPARE(f->eventNames(), (QStringList{"Recording Upload Started", "Recording Upload Failed"}));
        // One request arrived and one upload was stored, yet the queue saw a failure and kept the
        // file.
        QCOMPARE(f->uploadRequests().size(), 1);
        QCOMPARE(f->backend.server.uploads().size(), 1);
        QVERIFY(QFile::exists(path));

        // The next pass hears the answer: the recording counts as sent, and the backend still has one copy.
        proxy.setDropAnswers(false);
        f->clock.advance(300s);
        QVERIFY(f->waitIdle());
        QTRY_COMPARE(f->eventCount(QStringLiteral("Recording Sent")), 1);
        // The second pass sent a second request, but the backend must still hold one upload and
        // one file, so the resend did not make a duplicate.
        QCOMPARE(f->uploadRequests().size(), 2);
        QCOMPARE(f->backend.server.uploads().size(), 1);
        QCOMPARE(QDir(f->backend.server.uploadDirectory()).entryList(QDir::Files).size(), 1);
        QVERIFY(!QFile::exists(path));
        QVERIFY(f->storedItems().empty());
    }

    // A launch behind a locked keyring: no token to send with, so nothing is sent (a recording sent without
    // one is refused after all its bytes went out) until the keyring opens.
    void uploadsWaitForTheKeyring()
    {
        // Reads queue behind the sign-in's writes: once this answers, the tokens are stored.
        QVERIFY(awaitTask(f->backend.keychain.getString(backend::KeychainKey::AccessToken)).succeeded());
        // While this object lives the keyring reads as locked, so a client made now cannot read
        // its stored tokens.
        keyring::LockedKeyring locked;
        QVERIFY(locked.isLocked());
        f->backend.client = f->backend.makeClient();
        QVERIFY(awaitTask(f->backend.client->loadTokensFromKeychain()).succeeded());
        QCOMPARE(f->backend.client->accessTokenState(), backend::ApiClient::TokenState::Unreadable);

        auto &manager = f->start();
        manager.scheduleReuploadTimer(AudioReuploadMode::Background);
        const QString path = f->makeRecording(3.0);
        manager.enqueue(f->finished(path, 3));
        QVERIFY(f->waitIdle());
        // Even a timed pass a second later sends nothing while the token is unreadable.
        f->clock.advance(1s);
        QVERIFY(f->waitIdle());
        QVERIFY(f->uploadRequests().isEmpty());
        QVERIFY(QFile::exists(path));
        QCOMPARE(f->storedItems().size(), std::size_t(1));

        QVERIFY(locked.unlock());
        // Unlocking alone must start the upload, without any clock advance, within ten seconds.
        QTRY_COMPARE_WITH_TIMEOUT(f->backend.server.uploads().size(), 1, 10000);
        QVERIFY(f->waitIdle());
        QCOMPARE(f->uploadRequests().size(), 1);
        QVERIFY(!QFile::exists(path));
        QVERIFY(f->storedItems().empty());
    }

    // Quitting while a recording is on its way waits a few seconds for the answer; an upload still
    // unanswered then is marked, and the next launch sends it again.
    void aQuitWaitsForTheUploadUnderWay_data()
    {
        QTest::addColumn<bool>("answered");
        QTest::newRow("answered during the wait") << true;
        QTest::newRow("no answer: marked for the next launch") << false;
    }

    // A raw TCP server stands in as the upload host; sign-in still goes to the local backend,
    // since only the upload host is changed.
    void aQuitWaitsForTheUploadUnderWay()
    {
        QFETCH(bool, answered);
        // The receiver: takes the form, and answers only when told.
        QTcpServer receiver;
        QVERIFY(receiver.listen(QHostAddress::LocalHost));
        backend::BackendHosts hosts = backend::BackendHosts::loopback(f->backend.server.port());
        hosts.upload = QStringLiteral("127.0.0.1:%1").arg(receiver.serverPort());
        f->backend.client =
            std::make_unique<backend::ApiClient>(hosts, &f->backend.keychain, &f->backend.settings, &f->backend.session,
                                                 client::ClientFixture::shortTimeouts());
        f->backend.session.client = f->backend.client.get();
        QVERIFY(awaitTask(f->backend.client->signIn(f->backend.server.seededUser().email,
                                                    f->backend.server.seededUser().password))
                    .succeeded());
        auto &manager = f->start();
        const QString path = f->makeRecording(3.0);
        manager.enqueue(f->finished(path, 3));
        // The form is on its way before the receiver is read from, so the quit below finds an
        // upload under way.
        QTRY_VERIFY(manager.isUploading());

        QTRY_VERIFY(receiver.hasPendingConnections());
        QTcpSocket *form = receiver.nextPendingConnection();

        // The 5000 ms budget is counted on the fixture's clock, so advancing that clock is what
        // ends the wait.
        QCoro::Task<> settling = manager.settleBeforeQuit(5000ms);
        QTest::qWait(50);
        QVERIFY(!settling.isReady());
        if (answered) {
            // A hand-written HTTP answer; Content-Length 16 is the byte length of the JSON body
            // that follows.
            form->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 16\r\n"
                        "Connection: close\r\n\r\n{\"message\":\"ok\"}");
            QTRY_VERIFY(settling.isReady());
            QVERIFY(f->waitIdle());
            QVERIFY(f->storedItems().empty());
            QVERIFY(!QFile::exists(path));
            return;
        }
        // At 4999 ms the wait is still open; the extra millisecond reaches the 5000 ms budget.
        f->clock.advance(4999ms);
        QVERIFY(!settling.isReady());
        f->clock.advance(1ms);
        QTRY_VERIFY(settling.isReady());
        QCOMPARE(f->storedItems().size(), std::size_t(1));
        // The item cut off by the quit is stored with wasCutByQuit set, and its file stays.
        QCOMPARE(f->storedItems().front().wasCutByQuit, std::optional(true));
        QVERIFY(QFile::exists(path));

        // The next launch, with the receiver back, sends it again.
        f->manager.reset();
        f->backend.client = f->backend.makeClient();
        QVERIFY(awaitTask(f->backend.client->loadTokensFromKeychain()).succeeded());
        f->start().reuploadAll();
        QVERIFY(f->waitIdle());
        QCOMPARE(f->backend.server.uploads().size(), 1);
        QVERIFY(f->storedItems().empty());
    }

    // Every row answers 200, yet none of the bodies reads as the receiver's answer, so each counts
    // as a failed upload.
    void anAnswerThatDoesNotReadKeepsTheRecordingForTheNextPass_data()
    {
        QTest::addColumn<devserver::CannedResponse>("answer");
        QTest::newRow("JSON without a message") << devserver::CannedResponse{200, "application/json", "{}"};
        QTest::newRow("a captive portal's page")
            << devserver::CannedResponse{200, "text/html", "<html><body>Sign in to the Wi-Fi</body></html>"};
        // The receiver's answer and then something else's after a NUL byte: not one JSON document.
        QTest::newRow("the receiver's JSON, a NUL and a portal's page") << devserver::CannedResponse{
            200, "text/html", QByteArray("{\"message\":\"ok\"}\0<html>Sign in to the Wi-Fi</html>", 50)};
    }

    void anAnswerThatDoesNotReadKeepsTheRecordingForTheNextPass()
    {
        QFETCH(devserver::CannedResponse, answer);
        auto &manager = f->start();
        manager.scheduleReuploadTimer(AudioReuploadMode::Background);
        f->backend.server.setResponse(kUploadPath, answer);
        const QString path = f->makeRecording(3.0);
        manager.enqueue(f->finished(path, 3));
        QVERIFY(f->waitIdle());
        QTRY_COMPARE(f->eventNames(), (QStringList{"Recording Upload Started", "Recording Upload Failed"}));
        QVERIFY(QFile::exists(path));
        QCOMPARE(f->storedItems().size(), std::size_t(1));
        // The error report says the answer is not the receiver's, once.
        QTRY_COMPARE(f->reportsContaining(QStringLiteral("is not the receiver's")), 1);

        // The receiver is reachable again: the next pass sends it.
        f->backend.server.clearResponse(kUploadPath);
        f->clock.advance(300s);
        QVERIFY(f->waitIdle());
        QTRY_COMPARE(f->eventCount(QStringLiteral("Recording Sent")), 1);
        QCOMPARE(f->backend.server.uploads().size(), 1);
        QVERIFY(!QFile::exists(path));
        QVERIFY(f->storedItems().empty());
    }

    // The backend takes the upload, but the file cannot then be deleted; the item must be kept as
    // sent rather than sent again.
    void aSentRecordingThatCannotBeDeletedIsNeverSentAgain()
    {
        auto &manager = f->start();
        const QString path = f->makeRecording(3.0);
        const QString away = path + QStringLiteral(".away");
        // Once the backend has the file, something holds its name: a folder with content cannot be unlinked.
        QObject::connect(&f->backend.server, &devserver::DevServer::requestReceived, &f->backend.server,
                         [&](const devserver::ReceivedRequest &request) {
                             // When the upload request arrives the file is moved away and a folder
                             // with a file inside takes its name, so the queue's delete fails;
                             // path and away outlive the connection since the test owns both.
                             if (request.path == kUploadPath && QFile::rename(path, away)) {
                                 QDir().mkpath(path);
                                 QFile(path + QStringLiteral("/busy")).open(QIODevice::WriteOnly);
                             }
                         });
        manager.enqueue(f->finished(path, 3));
        QVERIFY(f->waitIdle());
        QTRY_COMPARE(f->eventNames(), (QStringList{"Recording Upload Started", "Recording Sent"}));
        QCOMPARE(f->storedItems().size(), std::size_t(1));
        // The item stays stored with isSent set, so later passes know not to send it.
        QCOMPARE(f->storedItems().front().isSent, std::optional(true));
        QTRY_COMPARE(f->reportsContaining(QStringLiteral("cannot be deleted")), 1);

        // A timed pass while the folder is still in the way must not send it either; the request
        // count checked at the end covers this.
        f->clock.advance(1s);
        QVERIFY(f->waitIdle());
        // The file is back where it was: the next pass deletes it, and sends nothing.
        QVERIFY(QDir(path).removeRecursively());
        QVERIFY(QFile::rename(away, path));
        manager.reuploadAll();
        QVERIFY(f->waitIdle());
        QVERIFY(!QFile::exists(path));
        QVERIFY(f->storedItems().empty());
        QCOMPARE(f->uploadRequests().size(), 1);
        QCOMPARE(f->eventCount(QStringLiteral("Recording Sent")), 1);
    }

    // The middle item has a number where fileUrl should be text, so it cannot be read; the items
    // around it must still go.
    void aCorruptItemKeepsTheRestAndItsJson()
    {
        const QString first = f->makeRecording(2.5);
        const QString second = f->makeRecording(2.5);
        const std::string corrupt = "{\"fileUrl\":5,\"recordingStartDate\":\"2024-03-05T15:00:00+0100\"}";
        const QString stored =
            QStringLiteral("[%1,%2,%3]")
                .arg(QString::fromUtf8(platform::toJsonText(storedItem(first, f->signedInUser()).toJson())),
                     QString::fromStdString(corrupt),
                     QString::fromUtf8(platform::toJsonText(storedItem(second, std::nullopt).toJson())));
        // The array text is written straight under the setting's stored name, bypassing the typed
        // writer, so the corrupt item can be stored at all.
        f->backend.settings.setText(platform::settings::kAudioUploadItems.storedName(), stored);

        auto &manager = f->start();
        // Two passes: both readable items are sent, the ownerless one as the signed-in user, and
        // the corrupt one is still reported only once.
        manager.reuploadAll();
        QVERIFY(f->waitIdle());
        manager.reuploadAll();
        QVERIFY(f->waitIdle());
        QCOMPARE(f->backend.server.uploads().size(), 2);
        QVERIFY(!QFile::exists(first));
        QVERIFY(!QFile::exists(second));
        // Only the corrupt item remains, with its original JSON text unchanged.
        QCOMPARE(f->storedQueueText().toStdString(), "[" + corrupt + "]");
        QTRY_COMPARE(f->reportsContaining(QStringLiteral("cannot be read and is kept")), 1);
    }

    void aRecordingGoesOnlyUnderItsOwner_data()
    {
        QTest::addColumn<QString>("owner");         // empty: an item that names none
        QTest::addColumn<QString>("signedInFirst"); // empty: nobody
        QTest::addColumn<bool>("sentFirst");
        QTest::addColumn<QString>("sentAs");

        // Each row gives the item's owner, who is signed in at launch, whether the first pass
        // sends it, and the user it must go under.
        const QString owner = QStringLiteral("dev@brelta.test");
        QTest::newRow("waits while another user is signed in, goes once its owner is")
            << owner << kOtherUser << false << owner;
        QTest::newRow("waits while nobody is signed in") << owner << QString() << false << owner;
        QTest::newRow("naming no owner, it goes as the signed-in user")
            << QString() << kOtherUser << true << kOtherUser;
    }

    void aRecordingGoesOnlyUnderItsOwner()
    {
        QFETCH(QString, owner);
        QFETCH(QString, signedInFirst);
        QFETCH(bool, sentFirst);
        QFETCH(QString, sentAs);
        const QString path = f->makeRecording(2.5);
        // The item is written as an earlier launch left it; an empty owner column stores no owner
        // at all.
        f->backend.settings.writeArray(
            platform::settings::kAudioUploadItems,
            std::vector{storedItem(path, owner.isEmpty() ? std::nullopt : std::optional(owner))});
        // An empty name signs everybody out.
        f->signInAs(signedInFirst);
        auto &manager = f->start();
        manager.reuploadAll();
        QVERIFY(f->waitIdle());
        QCOMPARE(f->backend.server.uploads().size(), sentFirst ? 1 : 0);
        if (!sentFirst) {
            QVERIFY(QFile::exists(path));
            QCOMPARE(f->storedItems().size(), std::size_t(1));
            // Signing in as the owner starts a pass by itself, with no timer or reuploadAll.
            f->signInAs(owner); // a sign-in starts a pass
            QVERIFY(f->waitIdle());
            QCOMPARE(f->backend.server.uploads().size(), 1);
        }
        // Whether sent at once or after the owner's sign-in, the username part must be the
        // expected user.
        QCOMPARE(f->backend.server.uploads().first().part("username")->body, sentAs.toUtf8());
        QVERIFY(!QFile::exists(path));
    }

    void itemsNamingOtherFilesAreNeitherReadNorDeleted_data()
    {
        // Each row names a file the queue must not touch: outside the folder, a link inside
        // pointing out, a file in a subfolder, or a non-file URL.
        QTest::addColumn<QString>("where");
        QTest::newRow("outside the recordings folder") << "outside";
        QTest::newRow("a link in the folder to a file outside") << "link";
        QTest::newRow("in a folder below the recordings folder") << "below";
        QTest::newRow("not a file URL") << "web";
    }

    void itemsNamingOtherFilesAreNeitherReadNorDeleted()
    {
        QFETCH(QString, where);
        QTemporaryDir elsewhere;
        const QString outside = elsewhere.filePath(QStringLiteral("secret.m4a"));
        QVERIFY(makeToneFile(outside, 2.5, 44100, 1, {"-c:a", "aac", "-b:a", "32k"}).isEmpty());
        const QByteArray bytes = readAll(outside);
        QString named = outside;
        if (where == QLatin1String("link")) {
            // The link's name follows the naming rule, so a correct name alone must not let the
            // queue follow it.
            named = QDir(f->recordings).filePath(QStringLiteral("practice_00000000000000000000000000000001.m4a"));
            QVERIFY(QFile::link(outside, named));
        } else if (where == QLatin1String("below")) {
            QVERIFY(QDir(f->recordings).mkpath(QStringLiteral("below")));
            // A real copy of the file, correctly named but one folder down, must still be refused.
            named = QDir(f->recordings).filePath(QStringLiteral("below/practice_00000000000000000000000000000002.m4a"));
            QVERIFY(QFile::copy(outside, named));
        }
        AudioUploadWorkItem item = storedItem(named, f->signedInUser());
        if (where == QLatin1String("web"))
            item.fileUrl = QStringLiteral("https://example.com/secret.m4a");
        f->backend.settings.writeArray(platform::settings::kAudioUploadItems, std::vector{item});

        auto &manager = f->start();
        manager.reuploadAll();
        QVERIFY(f->waitIdle());
        // A second pass checks that the refused item is reported once and not re-reported.
        manager.reuploadAll();
        QVERIFY(f->waitIdle());
        QVERIFY(f->uploadRequests().isEmpty());
        QCOMPARE(readAll(outside), bytes);
        // The named file must survive, except for the web URL, which names no local file.
        QVERIFY(QFileInfo(named).exists() || where == QLatin1String("web"));
        QCOMPARE(f->storedItems().size(), std::size_t(1));
        QTRY_COMPARE(f->reportsContaining(QStringLiteral("names a file the queue does not touch")), 1);
        // Refused items send no analytics events at all.
        QVERIFY(f->eventNames().isEmpty());
    }

    // Uploads fail with 500 so both recordings are still queued when the user signs out.
    void signingOutSetsRecordingsAsideForTheirOwner()
    {
        auto &manager = f->start();
        manager.scheduleReuploadTimer(AudioReuploadMode::Background);
        f->backend.server.setFailure(kUploadPath, 500);
        const QString first = f->makeRecording(2.5);
        const QString second = f->makeRecording(2.5);
        const QMap<QString, QString> params{{"meetingId", "7"}};
        manager.enqueue(f->finished(first, 2, RecordingPurpose::Practice, params));
        manager.enqueue(f->finished(second, 2));
        QVERIFY(f->waitIdle());
        QCOMPARE(f->storedItems().size(), std::size_t(2));
        const int attempts = f->uploadRequests().size();

        // After the sign-out the queue stores nothing and the files are gone from their places,
        // yet the end of the test shows they still reach the owner.
        manager.signOut();
        f->signInAs(QString());
        QCOMPARE(f->storedQueueText(), QStringLiteral("[]"));
        QVERIFY(!QFile::exists(first));
        QVERIFY(!QFile::exists(second));
        // An hour on the clock brings no pass and no new request, since the sign-out stopped the
        // timer.
        f->clock.advance(1h); // no timer runs after a sign-out
        QVERIFY(f->waitIdle());
        QCOMPARE(f->uploadRequests().size(), attempts);

        // Someone else signs in, and the program starts again: nothing of the first user's is theirs.
        f->backend.server.clearFailure(kUploadPath);
        // Another user signs in and a new launch runs a timed pass: nothing is sent and nothing
        // appears in the queue, because the set-aside recordings are not theirs.
        f->signInAs(kOtherUser);
        QVERIFY(f->waitIdle());
        f->start().scheduleReuploadTimer(AudioReuploadMode::Background);
        f->clock.advance(1s);
        QVERIFY(f->waitIdle());
        QVERIFY(f->backend.server.uploads().isEmpty());
        QVERIFY(f->storedItems().empty());

        // The owner signs in again: both go, under the owner, as they were handed over.
        f->signInAs(f->signedInUser());
        QVERIFY(f->waitIdle());
        QCOMPARE(f->backend.server.uploads().size(), 2);
        for (const devserver::ReceivedUpload &upload : f->backend.server.uploads()) {
            QCOMPARE(upload.part("username")->body, f->signedInUser().toUtf8());
            // Every finished() call uses the same fixed end time, so both uploads carry the same
            // endTime text.
            QCOMPARE(upload.part("endTime")->body,
                     platform::wiretime::formatWithOffset(f->finished(first, 2).endTime).toUtf8());
        }
        QCOMPARE(f->backend.server.uploads().size(), 2);
        // Only the first recording had parameters; they must arrive once, as the same JSON object
        // that was handed over.
        const auto withParams = std::count_if(
            f->backend.server.uploads().cbegin(), f->backend.server.uploads().cend(),
            [](const devserver::ReceivedUpload &upload) {
                return upload.part("sourceParams") && upload.part("sourceParams")->body == "{\"meetingId\":\"7\"}";
            });
        QCOMPARE(withParams, 1);
        QVERIFY(f->storedItems().empty());
        // The folder must be empty, including subfolders and hidden entries, so nothing set aside
        // is left behind.
        QCOMPARE(QDir(f->recordings).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
    }

    // Stored by an older build: parameters beyond a link's limits would have the whole form refused at every
    // pass. They go without what is beyond the limits, and the recording arrives.
    void storedSourceParametersAreHeldToTheLinksLimits()
    {
        // Three parameters, each outside the limits in its own way: an 8 MiB value, a key
        // containing a newline, and a value ending in a line separator character.
        const QString path = f->makeRecording(2.5);
        AudioUploadWorkItem item = storedItem(path, f->signedInUser());
        item.sourceParams =
            QMap<QString, QString>{{QStringLiteral("notes"), QString(8 * 1024 * 1024, QLatin1Char('x'))},
                                   {QStringLiteral("meeting\n"), QStringLiteral("m-1")},
                                   {QStringLiteral("source"), QStringLiteral("web\u2028")}};
        f->backend.settings.writeArray(platform::settings::kAudioUploadItems, std::vector{item});
        auto &manager = f->start();
        manager.reuploadAll();
        QVERIFY(f->waitIdle());
        QCOMPARE(f->backend.server.uploads().size(), 1);
        // Only the last parameter is kept, with the line separator removed; the other two are
        // dropped.
        QCOMPARE(f->backend.server.uploads().first().part("sourceParams")->body, QByteArray("{\"source\":\"web\"}"));
        QVERIFY(!QFile::exists(path));
        QVERIFY(f->storedItems().empty());
        // 8 * 1024 * 1024 is 8388608, the value length the report must name.
        QTRY_COMPARE(f->reportsContaining(QStringLiteral("a value of 8388608 characters")), 1);
    }

    // A start date in free text cannot be parsed, so the item can neither be sent nor dropped.
    void anItemWhoseDatesDoNotReadStaysAndIsReportedOncePerLaunch()
    {
        const QString path = f->makeRecording(2.5);
        AudioUploadWorkItem item = storedItem(path, f->signedInUser());
        item.recordingStartDate = QStringLiteral("5 mars 2024 à 15:00");
        f->backend.settings.writeArray(platform::settings::kAudioUploadItems, std::vector{item});
        // Each loop is a launch with two passes; the report count equals the launch number, so the
        // item is reported once per launch and not once per pass.
        for (int launch = 1; launch <= 2; ++launch) {
            auto &manager = f->start();
            manager.reuploadAll();
            QVERIFY(f->waitIdle());
            manager.reuploadAll();
            QVERIFY(f->waitIdle());
            QTRY_COMPARE(f->reportsContaining(QStringLiteral("Failed to process AudioUploadWorkItem")), launch);
        }
        QVERIFY(f->uploadRequests().isEmpty());
        QCOMPARE(f->storedItems().size(), std::size_t(1));
        QVERIFY(QFile::exists(path));
    }

    void anEmptyOrMissingRecordingLeavesTheQueueQuietly_data()
    {
        QTest::addColumn<bool>("exists");
        QTest::newRow("empty file: deleted with its item") << true;
        QTest::newRow("missing file: its item goes") << false;
    }

    void anEmptyOrMissingRecordingLeavesTheQueueQuietly()
    {
        QFETCH(bool, exists);
        // The name follows the naming rule inside the folder, so the item passes the file checks
        // and only its missing or empty content is at issue.
        const QString path =
            QDir(f->recordings).filePath(QStringLiteral("practice_0123456789abcdef0123456789abcdef.m4a"));
        // Opening for writing creates a file of zero bytes.
        if (exists)
            QVERIFY(QFile(path).open(QIODevice::WriteOnly));
        f->backend.settings.writeArray(platform::settings::kAudioUploadItems,
                                       std::vector{storedItem(path, f->signedInUser())});
        auto &manager = f->start();
        manager.reuploadAll();
        QVERIFY(f->waitIdle());
        QVERIFY(!QFile::exists(path));
        QVERIFY(f->storedItems().empty());
        QVERIFY(f->uploadRequests().isEmpty());
        // Gives any late event time to reach the collector before the test checks that none was
        // sent.
        QTest::qWait(200);
        QVERIFY(f->eventNames().isEmpty());
    }
};

// Builds a main on QCoreApplication, without a GUI, which runs every slot of the test object.
QTEST_GUILESS_MAIN(AudioUploadManagerTest)
#include "tst_audiouploadmanager.moc"
