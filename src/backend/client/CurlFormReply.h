#pragma once

#include <QByteArray>
#include <QFile>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <memory>
#include <thread>
#include <utility>
#include <vector>

namespace brelta::backend {

// A multipart form of one file part followed by text parts.
struct FileForm
{
    QByteArray fileField;
    // The part's file name as it is, unquoted: libcurl writes it as a quoted parameter and escapes a quote
    // or a line break in it ("%22", "%0D", "%0A").
    QByteArray fileName;
    QByteArray fileContentType;
    // Open for reading at its start; read once, from a worker thread.
    std::unique_ptr<QFile> file;
    std::vector<std::pair<QByteArray, QByteArray>> texts;
};

// POSTs a FileForm with libcurl on a worker thread of its own, and is the Qt side's QNetworkReply for it:
// status, body, error, uploadProgress, finished and abort() as Qt Network's own replies have them, so the
// request executor, its token refresh and its error mapping treat it like any other reply.
//
// Why not Qt Network: for an upload, its HTTP thread asks the thread that made the request for the body
// 16 KiB at a time, each piece a round of queued signals between the two threads (with Qt 6.4, whatever
// device or buffer holds the body). For a long recording that costs several times the CPU of the transfer
// itself; libcurl reads the file in 64 KiB blocks on the thread that writes the socket.
//
// As with Qt Network's replies here: the request's headers are sent ("User-Agent: Mozilla/5.0" when it has
// none), its transfer timeout ends an attempt that moves no byte for that long (OperationCanceledError), and
// it goes through the proxy Qt Network would use for it (the manager's, the application's, or the one the
// environment names). Unlike them, a redirect is not followed: a recording goes only where it was sent. The
// body is read once: libcurl is given no way to rewind it, so a connection lost after the whole body went
// out fails the attempt instead of sending the file again.
class CurlFormReply : public QNetworkReply
{
    Q_OBJECT

public:
    // Starts at once. `parent` is the network manager: the reply goes when it goes.
    CurlFormReply(const QNetworkRequest &request, FileForm form, QObject *parent);
    // Stops the transfer, if still under way, and waits for its thread, which ends promptly.
    ~CurlFormReply() override;

    void abort() override;
    qint64 bytesAvailable() const override;
    bool isSequential() const override { return true; }

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *data, qint64 maxSize) override;

private:
    struct Transfer;
    struct Outcome;

    // The worker thread's body: the whole transfer, its outcome handed to `reply` on the Qt side.
    static void run(Transfer &transfer, CurlFormReply *reply);
    void finish(const Outcome &outcome);

    std::shared_ptr<Transfer> m_transfer;
    std::thread m_worker;
    QByteArray m_body;
    qsizetype m_bodyRead = 0;
};

} // namespace brelta::backend
