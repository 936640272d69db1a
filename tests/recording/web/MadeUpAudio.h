#pragma once

// The program's audio made up by a test: what RecordingAudioSender hands the recorder's process, emitted by the
// test itself.

#include "recording/web/RecordingAudio.h"

#include <QDateTime>
#include <QtEndian>

#include <cmath>

namespace brelta::recording::testing {

class MadeUpAudio final : public RecordingAudio
{
public:
    QCoro::Task<> start() override { co_return; }
    void pause() override {}
    void resume() override {}
    void stop() override {}
    std::optional<qint64> microphoneStartMs() const override { return startMs; }
    platform::PcmFormat microphoneFormat() const override { return {platform::SampleType::Int16, kRate, 1}; }

    // `seconds` of a 440 Hz tone in 100 ms pieces.
    void sendTone(double seconds)
    {
        constexpr int kPiece = kRate / 10;
        for (int piece = 0; piece < int(seconds * 10); ++piece) {
            QByteArray pcm(kPiece * 2, Qt::Uninitialized);
            for (int i = 0; i < kPiece; ++i) {
                const auto sample = qint16(8000 * std::sin(2 * M_PI * 440 * double(m_sent + i) / kRate));
                qToLittleEndian(sample, pcm.data() + 2 * i);
            }
            m_sent += kPiece;
            Q_EMIT microphoneAudio(pcm);
        }
    }

    static constexpr int kRate = 48000;
    qint64 startMs = QDateTime::currentMSecsSinceEpoch();

private:
    qint64 m_sent = 0;
};

} // namespace brelta::recording::testing
