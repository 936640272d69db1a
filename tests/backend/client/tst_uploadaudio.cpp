/*
 * Tests the API client's audio upload end to end against a local development backend that records
 * every request and saves each uploaded file. Each test function gets a fresh signed-in
 * ClientFixture from init(), writes a seeded noise recording into a shared temporary directory and
 * awaits uploadAudio. It then inspects the server's request log, the parsed form parts and the
 * saved file. Helper servers and proxies sit in the path to cover token refresh, lost answers,
 * proxies, silence and shutdown. One forwarding proxy is started and named in http_proxy before
 * any request, so the proxy tests can rely on the environment setting.
 */
#include "testsupport/backend/AnswerDroppingProxy.h"
#include "testsupport/backend/ClientFixture.h"
#include "testsupport/backend/ForwardingHttpProxy.h"

#include "backend/client/CurlFormReply.h"

#include "platform/WireTime.h"

#include <QDir>
#include <QFile>
#include <QNetworkProxy>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

using namespace brelta;
using namespace brelta::testsupport;
using namespace brelta::testsupport::client;
using backend::ApiDto::SessionType;
using backend::ApiDto::UploadAudioParams;
using SourceParams = std::optional<QMap<QString, QString>>;

// Needed so QTest::addColumn and QFETCH can carry these types through the data-driven rows.
Q_DECLARE_METATYPE(SourceParams)
Q_DECLARE_METATYPE(brelta::backend::ApiDto::SessionType)
Q_DECLARE_METATYPE(brelta::devserver::CannedResponse)

namespace {

// Both the request log query requestsTo and the canned responses in setResponse are keyed by this
// path.
const QString kUploadPath = QStringLiteral("/upload");

// `size` bytes of noise in a new file; the bytes, for comparing with what the backend saved.
QByteArray writeRecording(const QString &path, qsizetype size)
{
    // The buffer is left uninitialised because fillRange overwrites it right away.
    QByteArray bytes(size, Qt::Uninitialized);
    // The fixed seed makes every call with the same size write the same bytes, so one run can be
    // repeated exactly.
    QRandomGenerator generator(42);
    generator.fillRange(reinterpret_cast<quint32 *>(bytes.data()), size / 4);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != size)
        qFatal("cannot write the recording fixture %s", qPrintable(path));
    return bytes;
}

// Returns an empty array when the file cannot be opened, so a missing saved upload makes the
// comparison fail rather than crash.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The end time is 754 seconds after the start: 14:07:09.870 plus 12 min 34 s gives 14:19:43.870,
// which formParts expects on the wire as 14:19:43 once the fraction is dropped.
UploadAudioParams params(SessionType type = SessionType::Default, SourceParams sourceParams = std::nullopt)
{
    const QDateTime start(QDate(2024, 3, 5), QTime(14, 7, 9, 870), Qt::UTC);
    return {QStringLiteral("dev@brelta.test"), start, start.addSecs(754), type, std::move(sourceParams)};
}

// Takes connections and reads whatever comes, and never answers.
class SilentServer : public QTcpServer
{
public:
    // Binds to any free loopback port, and the tests read it back with serverPort(). Failing to
    // listen aborts the whole run.
    SilentServer()
    {
        if (!listen(QHostAddress::LocalHost))
            qFatal("the silent server could not listen");
        connect(this, &QTcpServer::newConnection, this, [this] {
            // Drains every pending connection, because several can queue before a single
            // newConnection signal is handled.
            while (QTcpSocket *socket = nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket,
                        [this, socket] { received += socket->readAll().size(); });
            }
        });
    }
    // Total bytes read from all connections, used to tell when a whole upload body has arrived.
    qint64 received = 0;
};

} // namespace

class UploadAudioTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<ClientFixture> f;
    // One directory for the whole test object, removed when it is destroyed, so rows that reuse a
    // file name overwrite the earlier file.
    QTemporaryDir dir;
    // Named by http_proxy from the start: Qt reads the environment's proxy once, at its first request.
    std::unique_ptr<ForwardingHttpProxy> m_environmentProxy;

private slots:
    void initTestCase()
    {
        // Lives for the whole run so the environment row of the proxy test can reuse it. Its port
        // goes into http_proxy.
        m_environmentProxy = std::make_unique<ForwardingHttpProxy>();
        qputenv("http_proxy", QByteArray("http://127.0.0.1:") + QByteArray::number(m_environmentProxy->port()));
    }

    // Qt calls this before each function and each data row, so every case starts with a fresh
    // backend and a signed-in client.
    void init()
    {
        f = std::make_unique<ClientFixture>();
        f->signIn();
    }
    void cleanup() { f.reset(); }

    void formParts_data()
    {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<SessionType>("sessionType");
        QTest::addColumn<SourceParams>("sourceParams");
        QTest::addColumn<QByteArrayList>("partNames");
        QTest::addColumn<QByteArray>("contentType");
        // A null QByteArray means no sourceParams part is expected, while "{}" expects the part
        // with an empty object.
        QTest::addColumn<QByteArray>("sourceParamsText"); // null: no such part

        // The expected order of the parts is checked exactly, not just which parts are there.
        const QByteArrayList five{"files", "username", "startTime", "endTime", "sessionType"};
        const QByteArrayList six = five + QByteArrayList{"sourceParams"};
        QTest::newRow("no source parameters: five parts") << "practice_1.m4a" << SessionType::Default << SourceParams()
                                                          << five << QByteArray("audio/m4a") << QByteArray();
        // An empty map still sends the part as "{}", which keeps it distinct from std::nullopt.
        QTest::newRow("empty source parameters: {}")
            << "practice_2.m4a" << SessionType::Default << SourceParams(QMap<QString, QString>()) << six
            << QByteArray("audio/m4a") << QByteArray("{}");
        // QMap iterates in key order, so "from" comes before "meeting". The inner quotes must
        // arrive escaped inside one compact JSON object.
        QTest::newRow("source parameters as one compact object")
            << "onboarding_3.m4a" << SessionType::Onboarding
            << SourceParams(QMap<QString, QString>{{"meeting", "Team \"sync\""}, {"from", "calendar"}}) << six
            << QByteArray("audio/m4a") << QByteArray("{\"from\":\"calendar\",\"meeting\":\"Team \\\"sync\\\"\"}");
        // A file with no extension gets the bare "audio/" content type.
        QTest::newRow("no extension: audio/")
            << "recording" << SessionType::Default << SourceParams() << five << QByteArray("audio/") << QByteArray();
        QTest::newRow("opus") << "practice_4.opus" << SessionType::Default << SourceParams() << five
                              << QByteArray("audio/opus") << QByteArray();
    }

    void formParts()
    {
        QFETCH(QString, fileName);
        QFETCH(SessionType, sessionType);
        QFETCH(SourceParams, sourceParams);
        QFETCH(QByteArrayList, partNames);
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, sourceParamsText);
        const QString path = dir.filePath(fileName);
        const QByteArray bytes = writeRecording(path, 200 * 1024);
        const UploadAudioParams sent = params(sessionType, sourceParams);

        // awaitTask drives the coroutine to completion, and done.value holds the backend's answer
        // text.
        const auto done = awaitTask(f->client->uploadAudio(path, sent));
        QVERIFY2(done.succeeded(), qPrintable(done.errorText()));
        QCOMPARE(*done.value, QStringLiteral("Upload received"));

        QCOMPARE(f->server.uploads().size(), 1);
        const devserver::ReceivedUpload &upload = f->server.uploads().first();
        QByteArrayList names;
        for (const devserver::FormPart &part : upload.parts)
            names << part.name;
        QCOMPARE(names, partNames);
        // Only the file part carries a file name and content type, and its bytes are compared
        // through the copy the backend saved.
        const devserver::FormPart *file = upload.part("files");
        QCOMPARE(file->fileName, std::optional(fileName));
        QCOMPARE(file->contentType, contentType);
        QCOMPARE(readAll(upload.savedPath), bytes);
        // The text fields must go as plain form fields, with no file name and no content type.
        for (const QByteArray &text : QByteArrayList{"username", "startTime", "endTime", "sessionType"}) {
            QVERIFY(!upload.part(text)->fileName);
            QVERIFY(upload.part(text)->contentType.isEmpty());
        }
        QCOMPARE(upload.part("username")->body, QByteArray("dev@brelta.test"));
        QCOMPARE(upload.part("sessionType")->body,
                 QByteArray(sessionType == SessionType::Onboarding ? "onboarding" : "default"));
        // Local time to the second and a numeric offset; the fraction of a second is dropped.
        static const QRegularExpression wireForm(
            QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d[+-]\\d{4}$"));
        for (const QByteArray &name : QByteArrayList{"startTime", "endTime"})
            QVERIFY2(wireForm.match(QString::fromLatin1(upload.part(name)->body)).hasMatch(), upload.part(name)->body);
        // Parsing back gives 14:07:09 UTC: the 870 ms of the start time do not survive, whatever
        // local offset was written.
        QCOMPARE(platform::wiretime::parseWithOffset(QString::fromLatin1(upload.part("startTime")->body)),
                 std::optional(QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9), Qt::UTC)));
        QCOMPARE(platform::wiretime::parseWithOffset(QString::fromLatin1(upload.part("endTime")->body)),
                 std::optional(QDateTime(QDate(2024, 3, 5), QTime(14, 19, 43), Qt::UTC)));
        if (sourceParamsText.isNull())
            QVERIFY(!upload.part("sourceParams"));
        else
            QCOMPARE(upload.part("sourceParams")->body, sourceParamsText);

        // Header checks use the first logged request to the upload path.
        const devserver::ReceivedRequest request = f->requestsTo(kUploadPath).first();
        QVERIFY(request.header("Authorization").startsWith("Bearer "));
        QVERIFY(request.header("Content-Type").startsWith("multipart/form-data; boundary="));
        // The upload's User-Agent must differ from the client's userAgent().
        QVERIFY(request.header("User-Agent") != f->client->userAgent().toUtf8());
        // A successful upload reports no error.
        QVERIFY(f->reported.isEmpty());
    }

    void aFormOverTenMegabytesGoesWhole()
    {
        const QString path = dir.filePath(QStringLiteral("practice_large.m4a"));
        // 12 MiB plus 3 bytes, which is over ten megabytes. The longer 30 s wait allows for the
        // larger transfer.
        const QByteArray bytes = writeRecording(path, 12 * 1024 * 1024 + 3);
        const auto done = awaitTask(f->client->uploadAudio(path, params()), std::chrono::seconds(30));
        QVERIFY2(done.succeeded(), qPrintable(done.errorText()));
        QCOMPARE(readAll(f->server.uploads().first().savedPath), bytes);
    }

    void theRepeatAfterARefreshCarriesTheWholeFile()
    {
        // A token that has expired by the time the upload goes: refused, refreshed, repeated.
        f->server.setAccessTokenLifetime(std::chrono::seconds(0));
        // Signing in while the lifetime is zero leaves the client holding a token that is already
        // expired.
        f->signIn();
        // Restored before the upload so the refreshed token stays valid for the repeated attempt.
        f->server.setAccessTokenLifetime(std::chrono::hours(1));
        const QString path = dir.filePath(QStringLiteral("practice_refresh.m4a"));
        const QByteArray bytes = writeRecording(path, 3 * 1024 * 1024);

        const auto done = awaitTask(f->client->uploadAudio(path, params()));
        QVERIFY2(done.succeeded(), qPrintable(done.errorText()));
        const QList<devserver::ReceivedRequest> attempts = f->requestsTo(kUploadPath);
        // Exactly one refusal, one refresh and one repeat, with a new bearer token on the repeat.
        QCOMPARE(attempts.size(), 2);
        QCOMPARE(f->requestsTo(kTokenPath).size(), 1);
        QVERIFY(attempts[0].header("Authorization") != attempts[1].header("Authorization"));
        // Both attempts carried the whole file (the request log keeps only the start of a body, so the
        // sizes tell it), and the one the backend took saved it byte for byte.
        QVERIFY(attempts[0].bodySize > bytes.size());
        // Equal sizes show that the repeat rebuilt the full body instead of sending whatever was
        // left of a consumed stream.
        QCOMPARE(attempts[1].bodySize, attempts[0].bodySize);
        QCOMPARE(f->server.uploads().size(), 1);
        QCOMPARE(readAll(f->server.uploads().first().savedPath), bytes);
    }

    void anUploadWhoseAnswerIsLostArrivesOnce()
    {
        // The backend takes the upload, but its answer never reaches us.
        AnswerDroppingProxy proxy(f->server.port());
        // A separate client that talks through the proxy, sharing the fixture's keychain, settings
        // and session.
        backend::ApiClient client(backend::BackendHosts::loopback(proxy.port()), &f->keychain, &f->settings,
                                  &f->session, ClientFixture::shortTimeouts());
        // Answers pass during sign-in so the client gets a token. clearReceived then drops those
        // requests from the log.
        proxy.setDropAnswers(false);
        QVERIFY(awaitTask(client.signIn(f->server.seededUser().email, f->server.seededUser().password)).succeeded());
        f->server.clearReceived();
        proxy.setDropAnswers(true);
        // The file name without its extension is what the backend receives as the Idempotency-Key.
        const QString path = dir.filePath(QStringLiteral("practice_0123456789abcdef0123456789abcdef.m4a"));
        const QByteArray bytes = writeRecording(path, 200 * 1024);

        const auto lost = awaitTask(client.uploadAudio(path, params()));
        // The lost answer makes the task throw, even though the backend stored the file.
        QVERIFY(lost.threw());
        // Nothing sent it again behind our back: one request, one dropped answer, one copy.
        QCOMPARE(f->requestsTo(kUploadPath).size(), 1);
        QCOMPARE(proxy.droppedAnswers(), 1);
        QCOMPARE(f->server.uploads().size(), 1);

        // The retry pass sends it again and hears the answer; the backend knows it and stores no copy.
        proxy.setDropAnswers(false);
        const auto repeated = awaitTask(client.uploadAudio(path, params()));
        QVERIFY2(repeated.succeeded(), qPrintable(repeated.errorText()));
        const QList<devserver::ReceivedRequest> attempts = f->requestsTo(kUploadPath);
        QCOMPARE(attempts.size(), 2);
        // Both attempts carry the same key, so the backend treats the second as a repeat of the
        // first.
        QCOMPARE(attempts[0].header("Idempotency-Key"), QByteArray("practice_0123456789abcdef0123456789abcdef"));
        QCOMPARE(attempts[1].header("Idempotency-Key"), attempts[0].header("Idempotency-Key"));
        QCOMPARE(f->server.uploads().size(), 1);
        // The upload directory holds a single file, which shows the repeat saved no second copy.
        QCOMPARE(QDir(f->server.uploadDirectory()).entryList(QDir::Files).size(), 1);
        QCOMPARE(readAll(f->server.uploads().first().savedPath), bytes);
    }

    // Behind a proxy the recording goes the way every other request goes: through the network manager's
    // proxy, else the application's, else the one the environment names. (Qt Network never proxies a
    // loopback host, so the form is sent to a name only the proxy resolves, to 127.0.0.1.)
    void theFormGoesThroughTheProxyQtNetworkWouldUse_data()
    {
        QTest::addColumn<QString>("setBy");
        QTest::newRow("the network manager") << "manager";
        QTest::newRow("the application") << "application";
        QTest::newRow("http_proxy in the environment") << "environment";
    }

    void theFormGoesThroughTheProxyQtNetworkWouldUse()
    {
        QFETCH(QString, setBy);
        ForwardingHttpProxy ownProxy;
        // The environment row must use the proxy that was named in http_proxy at start. The other
        // rows use a fresh proxy.
        ForwardingHttpProxy &proxy = setBy == QLatin1String("environment") ? *m_environmentProxy : ownProxy;
        const QNetworkProxy viaProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), proxy.port());
        QNetworkAccessManager network;
        if (setBy == QLatin1String("manager"))
            network.setProxy(viaProxy);
        else if (setBy == QLatin1String("application"))
            QNetworkProxy::setApplicationProxy(viaProxy);
        // Runs on every exit, including an early return from a failed QVERIFY, so later rows and
        // tests see the default proxy settings.
        const auto restore = qScopeGuard([] {
            // Setting an application proxy ends the use of the system's: both as they were.
            QNetworkProxy::setApplicationProxy(QNetworkProxy::DefaultProxy);
            QNetworkProxyFactory::setUseSystemConfiguration(true);
        });
        const QString path = dir.filePath(QStringLiteral("practice_0123456789abcdef0123456789abcdef.m4a"));
        const QByteArray bytes = writeRecording(path, 64 * 1024);
        auto file = std::make_unique<QFile>(path);
        QVERIFY(file->open(QIODevice::ReadOnly));
        // The host is a name that only the proxy resolves, and the port is the development
        // backend's.
        const QString url = QStringLiteral("http://upload.brelta.test:%1/upload").arg(f->server.port());
        QNetworkRequest request{QUrl(url)};
        request.setRawHeader("Authorization", "Bearer " + f->client->accessToken()->toUtf8());

        // The form is built by hand here, with the file opened by the test, so only the proxy
        // choice made through network is under test.
        auto *reply = new backend::CurlFormReply(request,
                                                 backend::FileForm{"files",
                                                                   "practice.m4a",
                                                                   "audio/m4a",
                                                                   std::move(file),
                                                                   {{"username", "dev@brelta.test"},
                                                                    {"startTime", "2024-03-05T15:00:00+0100"},
                                                                    {"endTime", "2024-03-05T15:00:02+0100"},
                                                                    {"sessionType", "default"}}},
                                                 &network);
        // Polls the event loop for up to ten seconds while the reply runs.
        QTRY_VERIFY_WITH_TIMEOUT(reply->isFinished(), 10000);
        QCOMPARE(reply->error(), QNetworkReply::NoError);
        // The proxy forwarded exactly one request, to exactly this URL, whichever of the three
        // settings chose it.
        QCOMPARE(proxy.targets(), QStringList{url});
        QCOMPARE(f->server.uploads().size(), 1);
        QCOMPARE(readAll(f->server.uploads().first().savedPath), bytes);
    }

    void failuresAreReportedWithSizeExtensionAndStatus_data()
    {
        QTest::addColumn<devserver::CannedResponse>("response");
        QTest::addColumn<QString>("thrown");
        QTest::addColumn<int>("responseCode");
        // Each row gives the backend's response, the failure name expected from failureOf, and the
        // response code expected in the report.
        QTest::newRow("refused with 500") << devserver::CannedResponse::failure(500) << "status 500" << 500;
        QTest::newRow("refused with 413") << devserver::CannedResponse::failure(413) << "status 413" << 413;
        // A dropped connection has no HTTP status, so 0 is reported.
        QTest::newRow("connection dropped") << devserver::CannedResponse::droppedConnection() << "badConnection" << 0;
        // A 2xx status whose body is not an upload answer fails as decoding and still reports its
        // code, 201.
        QTest::newRow("2xx that is not an upload answer")
            << devserver::CannedResponse{201, "application/json", "{\"received\": true}"} << "decoding" << 201;
    }

    void failuresAreReportedWithSizeExtensionAndStatus()
    {
        QFETCH(devserver::CannedResponse, response);
        QFETCH(QString, thrown);
        QFETCH(int, responseCode);
        const QString path = dir.filePath(QStringLiteral("practice_fails.m4a"));
        writeRecording(path, 1000);
        // Every request to the upload path gets this canned response instead of the normal
        // handling.
        f->server.setResponse(kUploadPath, response);

        const auto done = awaitTask(f->client->uploadAudio(path, params()));
        QCOMPARE(failureOf(done), thrown);
        // The report carries the 1000-byte size, the extension taken from the file name and the
        // status, exactly once.
        QCOMPARE(f->reported,
                 QStringList{QStringLiteral("Audio upload failed. fileSize: 1000 bytes, fileExtension: m4a, "
                                            "responseCode: %1")
                                 .arg(responseCode)});
        // A failed upload must not delete the local recording.
        QVERIFY(QFile::exists(path));
    }

    void anUploadNobodyAnswersEndsAtTheTransferTimeout()
    {
        SilentServer silent;
        // This client is not the fixture's, so its errorReported signal is collected into a local
        // list.
        backend::ApiClient client(backend::BackendHosts::loopback(silent.serverPort()), &f->keychain, &f->settings,
                                  &f->session, ClientFixture::shortTimeouts());
        QStringList reported;
        connect(&client, &backend::ApiClient::errorReported,
                [&reported](const platform::AppError &error) { reported.append(error.message()); });
        const QString path = dir.filePath(QStringLiteral("practice_silent.m4a"));
        writeRecording(path, 3 * 1024 * 1024);

        // The whole body goes out, then nothing moves for the two seconds of the transfer timeout.
        const auto done = awaitTask(client.uploadAudio(path, params()), std::chrono::seconds(20));
        QCOMPARE(failureOf(done), QStringLiteral("badConnection"));
        // More than the file's 3145728 bytes arrived, the rest being multipart framing, so the
        // timeout struck after sending rather than during it.
        QVERIFY(silent.received > 3 * 1024 * 1024);
        // 3 * 1024 * 1024 is 3145728, the size in the report. Code 0 stands for no response.
        QCOMPARE(reported, QStringList{QStringLiteral("Audio upload failed. fileSize: 3145728 bytes, "
                                                      "fileExtension: m4a, responseCode: 0")});
    }

    void anUploadUnderWayEndsWithItsClient()
    {
        SilentServer silent;
        auto client =
            std::make_unique<backend::ApiClient>(backend::BackendHosts::loopback(silent.serverPort()), &f->keychain,
                                                 &f->settings, &f->session, ClientFixture::shortTimeouts());
        const QString path = dir.filePath(QStringLiteral("practice_quit.m4a"));
        writeRecording(path, 3 * 1024 * 1024);
        // Shared with the coroutine so its result outlives the lambda. It stays empty until the
        // upload ends, then holds an empty string on success or the exception text.
        auto state = std::make_shared<std::optional<QString>>();
        // The parameters are taken by value so the coroutine frame keeps its own copies. The
        // returned task is not awaited, so the test can go on while the upload runs.
        [](backend::ApiClient *client, QString path, std::shared_ptr<std::optional<QString>> state) -> QCoro::Task<> {
            try {
                QCoro::Task<QString> sending = client->uploadAudio(path, params());
                co_await std::move(sending);
                *state = QString();
            } catch (const std::exception &failure) {
                *state = QString::fromUtf8(failure.what());
            }
        }(client.get(), path, state);
        // Waits until the whole body has arrived, so the upload is waiting for its answer when the
        // client goes.
        QTRY_VERIFY(silent.received > 3 * 1024 * 1024);

        // The application quits while the upload waits for its answer: the upload ends, at once, as failed.
        client.reset();
        // The upload must settle within one second of the client being destroyed, not at a
        // transfer timeout.
        QTRY_VERIFY_WITH_TIMEOUT(state->has_value(), 1000);
        QVERIFY2(state->value().contains(QLatin1String("closed")), qPrintable(state->value()));
    }

    void aTokenWithALineBreakSendsNothing()
    {
        // A token is the backend's text: one that would end its header line early goes nowhere.
        f->client->configureInterceptor(QStringLiteral("at_x\r\nIdempotency-Key: other"), QStringLiteral("rt_x"));
        const QString path = dir.filePath(QStringLiteral("practice_header.m4a"));
        writeRecording(path, 1000);

        const auto done = awaitTask(f->client->uploadAudio(path, params()));
        QVERIFY(done.threw());
        QVERIFY2(done.errorText().contains(QLatin1String("line break")), qPrintable(done.errorText()));
        // The check happens before sending: no request reaches the backend, and the recording is
        // kept.
        QVERIFY(f->requestsTo(kUploadPath).isEmpty());
        QVERIFY(QFile::exists(path));
    }

    void anUnreadableFileMakesNoRequest()
    {
        // No file is written at this path, so reading it fails.
        const QString path = dir.filePath(QStringLiteral("practice_gone.m4a"));
        const auto done = awaitTask(f->client->uploadAudio(path, params()));
        QVERIFY(done.threw());
        QVERIFY2(done.errorText().contains(QLatin1String("cannot read the recording ") + path),
                 qPrintable(done.errorText()));
        QVERIFY(f->requestsTo(kUploadPath).isEmpty());
        // A local read failure makes no request and reports nothing through the fixture's error
        // list.
        QVERIFY(f->reported.isEmpty());
    }
};

// Runs the tests with a QCoreApplication only. The moc include below is needed because the
// Q_OBJECT class lives in this .cpp file.
QTEST_GUILESS_MAIN(UploadAudioTest)
#include "tst_uploadaudio.moc"
