#pragma once

// Whether the other side's words can still be made out in what the echo canceller left, and the user's too:
// levels alone cannot say it, as a residual far down in level but above the microphone's noise is still
// understood, and one under the noise is not, however few dB down it is. An offline recogniser, which hears
// every stretch at a speaking level, listens to each part of a synthetic call.
//
// The other side's words are those of its sentences that the recogniser hears in its echo alone (what its
// voice put into the microphone); one counts as heard again where the same word comes out of another signal at the same moment.
// Where both talk, the user's voice is fitted out of the output first, as the call's figures fit it, so that
// what is listened to is what is left of the echo over the microphone's noise. The user's words are those
// of their sentences heard in their voice as the microphone has it, heard again in the output.

#include "SyntheticCall.h"

#include <optional>
#include <span>

namespace brelta::testcalls {

class WordRecogniser;

struct WordTally
{
    int heard = 0; // of the words below, those heard again
    int of = 0;    // the words heard in the part alone
};

// The other side's words, where it speaks English (the recogniser's language).
struct FarWords
{
    // Where it talks alone: heard again in the canceller's output, and in the microphone as it came, to read
    // the first against.
    WordTally alone;
    WordTally aloneMicrophone;
    // Where both talk: heard again in the output with the user fitted out, and in the microphone with the
    // user fitted out the same way.
    WordTally doubleTalk;
    WordTally doubleTalkMicrophone;
};

struct WordScore
{
    std::optional<FarWords> far;
    // The user's words heard again in the output, where the user speaks English.
    std::optional<WordTally> user;

    // One line for a log.
    QString summary() const;
};

// `output` is the canceller's, sample for sample against the call's microphone.
WordScore scoreWords(const SyntheticCall &call, std::span<const float> output, WordRecogniser &recogniser);

} // namespace brelta::testcalls
