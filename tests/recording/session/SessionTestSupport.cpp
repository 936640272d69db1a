/*
 * Implements the shared session test helpers: a writer of tone fixtures and ScriptedRecorder's
 * operations. Each operation goes through act(), which logs the call, waits on released() when the
 * script holds it, applies a one-shot failNext() override, then throws the failure text or sets
 * the new state. A start also records the output path and copies the fixture there once act()
 * succeeds.
 */
#include "SessionTestSupport.h"

namespace brelta::recording::testing {

QString writeAacFixture(const QString &path, double seconds)
{
    try {
        const platform::PcmFormat format{platform::SampleType::Int16, 44100, 1};
        auto writer = platform::AacFileWriter::create(path, format, platform::AacEncoding{44100, 1, 32000});
        // Frames are seconds times rate, rounded: 1.5 s gives 66150.
        const auto frames = std::uint32_t(std::llround(seconds * format.sampleRate));
        platform::PcmBuffer buffer(format, frames);
        buffer.setFrameLength(frames);
        std::span<std::int16_t> samples = buffer.int16Channel(0);
        for (std::uint32_t i = 0; i < frames; ++i)
            samples[i] = std::int16_t(3000 * std::sin(2 * M_PI * 440 * i / format.sampleRate));
        writer->write(buffer);
        writer->finish();
        return {};
    } catch (const std::exception &error) {
        return QString::fromUtf8(error.what());
    }
}

QCoro::Task<> ScriptedRecorder::start(QUrl url)
{
    QPointer<ScriptedRecorder> self(this);
    // Passing m_state as `after` leaves the state as it was; Recording is set only once the output
    // file is in place.
    QCoro::Task<> waited = act(QStringLiteral("start"), m_script.failStart, m_state);
    co_await std::move(waited);
    // The recorder may be destroyed while act() waits for release; the QPointer check stops any
    // member from being touched afterwards.
    if (!self)
        co_return;
    m_output = url.toLocalFile();
    if (!m_script.fixture.isEmpty() && !QFile::copy(m_script.fixture, m_output))
        throw std::runtime_error("the scripted recorder could not write its file");
    m_state = AudioRecordingState::Recording;
    m_started = true;
}

QCoro::Task<> ScriptedRecorder::stop()
{
    return act(QStringLiteral("stop"), m_script.failStop, AudioRecordingState::Stopped);
}

QCoro::Task<> ScriptedRecorder::pause()
{
    return act(QStringLiteral("pause"), m_script.failPause, AudioRecordingState::Paused);
}

QCoro::Task<> ScriptedRecorder::resume()
{
    return act(QStringLiteral("resume"), m_script.failResume, AudioRecordingState::Recording);
}

QCoro::Task<> ScriptedRecorder::act(QString operation, QString failure, AudioRecordingState after)
{
    m_calls << operation;
    if (m_script.hold == operation) {
        QPointer<ScriptedRecorder> self(this);
        m_held = true;
        auto releasedNow = qCoro(this, &ScriptedRecorder::released);
        co_await std::move(releasedNow);
        if (!self)
            co_return;
        m_held = false;
    }
    if (operation == m_failNextOperation) {
        m_failNextOperation.clear();
        // The one-shot override replaces the scripted failure and is cleared, so only the next
        // matching call throws it.
        failure = std::exchange(m_failNextMessage, {});
    }
    if (!failure.isEmpty())
        throw AudioRecorderError(failure);
    m_state = after;
}

} // namespace brelta::recording::testing
