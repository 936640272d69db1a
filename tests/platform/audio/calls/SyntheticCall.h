#pragma once

// Calls that sound like real ones, made up from a recipe and a seed: espeak-ng voices taking turns and
// talking over each other, the other side played through a loudspeaker into a room and back into the
// microphone. Each part of what the microphone hears is kept apart, so that a test can tell what is left of
// each after the echo canceller.

#include "Acoustics.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace brelta::testcalls {

class SpeechBank;

struct CallRecipe
{
    QString name;
    std::uint32_t seed = 1;
    double seconds = 45; // turns are added until the call is this long
    int sampleRate = 16000;

    // How the output reaches the microphone; no room: headphones, it does not.
    std::optional<Room> room = Room{0.15, true};
    bool smallLoudspeaker = true;
    double echoDb = -6;          // the echo's level in the microphone against the output's
    double outputLatencyMs = 50; // from the reference to the loudspeaker (Bluetooth: 250-400 ms)
    double driftPpm = 0;         // the output's clock against the microphone's
    double volumeChangeDb = 0;   // the output's volume changes by this halfway through (the reference does not)

    double farDbfs = -20;  // the other side's speech in the reference
    double userDbfs = -24; // the user's speech in the microphone
    std::optional<double> microphoneNoiseDbfs;
    std::optional<double> farNoiseDbfs; // the other side's background, in the reference
    std::optional<double> musicDbfs;    // music playing on the output beside the call
    // The other side sends the user's voice back (it has no echo canceller): this much below the user, this late.
    std::optional<double> returnedUserDb;
    double returnedUserDelayMs = 300;
    // A headset plays the microphone back into the user's ear, and so into the reference, this much below it.
    std::optional<double> sidetoneDb;

    bool userOpens = false;            // the user speaks first and goes on over the other side's first turn
    bool farAnswersDoubleTalk = false; // after the user talked over it, the other side goes on at once
    double interruptShare = 0.3;       // share of the other side's turns the user talks over (always the second)
};

// A stretch of the microphone's timeline, in samples: [from, to).
struct Stretch
{
    std::size_t from = 0;
    std::size_t to = 0;
};

struct SyntheticCall
{
    CallRecipe recipe;
    QString voices;                // espeak-ng's voices of the other side and of the user, for a log
    std::vector<float> reference;  // what the computer played, as its capture has it
    std::vector<float> microphone; // the sum of the four below
    std::vector<float> farEcho;    // the other side's voice as it reaches the microphone
    std::vector<float> otherEcho;  // the rest of the output as it reaches it (music, noise, the user sent back)
    std::vector<float> user;       // the user's voice as it reaches it
    std::vector<float> noise;      // the microphone's own noise
    // The other side's voice as the loudspeaker or the headphones play it, on the microphone's timeline: it
    // shows when the other side talks even where none of it reaches the microphone.
    std::vector<float> farVoice;
    std::vector<Stretch> farTurns; // the other side's turns as they echo, tails included
    std::vector<Stretch> userTurns;

    double seconds() const { return double(microphone.size()) / recipe.sampleRate; }
};

// Throws SpeechError when the voices cannot be made.
SyntheticCall makeCall(const CallRecipe &recipe, SpeechBank &speech);

// The calls the canceller is measured on, named for what makes each hard.
std::vector<CallRecipe> standardCalls();
std::optional<CallRecipe> standardCall(const QString &name);

} // namespace brelta::testcalls
