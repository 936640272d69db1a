#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <vector>

namespace brelta::recording {

// What a web-view recording held from before its recorder's own microphone, for WebRecordingWriter: the
// microphone in 16-bit mono at that recorder's rate, and what the computer played beside it (16 kHz mono blocks
// stamped with their arrival). The recorder no longer makes one (its microphone is one capture from the request
// to the stop); the writer still takes it.
struct LeadAudio
{
    struct ReferenceBlock
    {
        qint64 arrivedAtMs = 0;
        std::vector<float> samples;
        bool restart = false; // the first block of another capture
    };

    qint64 microphoneStartMs = 0;
    QByteArray microphone;
    // Where the sound server's dates put the recording's own first sample in `microphone`, which runs on past
    // it.
    qint64 timedSamples = 0;
    std::vector<ReferenceBlock> reference;

    bool isEmpty() const { return microphone.isEmpty(); }
};

} // namespace brelta::recording
