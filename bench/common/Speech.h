#pragma once

// Shared by the benchmarks, included by relative path: header-only, so no library of its own.

#include "testsupport/AudioFixtures.h"

#include <QProcess>
#include <QString>

#include <cstdio>
#include <memory>

namespace brelta::bench {

// A few seconds of one voice speaking as in a meeting (44.1 kHz, a little silence around it), the speech the
// recording benchmarks play into the microphone. False, and why on stderr, when it cannot be made.
inline bool makeMeetingSpeech(const QString &path)
{
    const QString error = testsupport::makeSpeechFixture(
        path,
        QStringLiteral("Thank you all for joining. Let us review the plan for the next quarter, starting with the "
                       "budget for the new office and the people who will move there in May."),
        44100, 0.3, 0.3);
    if (!error.isEmpty())
        std::fprintf(stderr, "cannot make the speech fixture: %s\n", qPrintable(error));
    return error.isEmpty();
}

// Plays a recording into the microphone over and over.
class Speaker
{
public:
    explicit Speaker(QString speech) : m_speech(std::move(speech)) {}
    ~Speaker() { stop(); }
    Speaker(const Speaker &) = delete;
    Speaker &operator=(const Speaker &) = delete;

    void keepSpeaking()
    {
        if (!m_player || m_player->state() == QProcess::NotRunning)
            m_player = testsupport::startPlayingIntoSink(m_speech);
    }
    void stop()
    {
        if (m_player) {
            m_player->kill();
            m_player->waitForFinished(5000);
            m_player.reset();
        }
    }

private:
    QString m_speech;
    std::unique_ptr<QProcess> m_player;
};

} // namespace brelta::bench
