/*
 * Builds a synthetic call from a recipe: two voices, then turns of dry speech laid out on the
 * reference's timeline, then the microphone as the sum of the user (with a little room), the echo
 * of the far speech, the echo of the rest of the output, and microphone noise, each kept apart in
 * the result. Every random choice is drawn from one Random seeded by the recipe, in the order the
 * code makes the draws, so moving a draw changes what every seed produces. The turns it records
 * are moved by the output latency and lengthened by the room's tail, so they cover where each side
 * can be heard. standardCalls lists the named recipes, and standardCall looks one up by name.
 */
#include "SyntheticCall.h"

#include "Speech.h"

#include <algorithm>
#include <cmath>

namespace brelta::testcalls {

namespace {

// Negative durations count as 0; at 16000 Hz, 0.5 s rounds to 8000 samples.
std::size_t samplesFor(double seconds, int sampleRate)
{
    return std::size_t(std::lround(std::max(0.0, seconds) * sampleRate));
}

// Delays `samples` by `delay` samples into a track of `length`.
std::vector<float> shifted(std::span<const float> samples, std::size_t delay, std::size_t length)
{
    // Samples that would land at or past `length` are dropped, so a delay of `length` or more
    // gives silence.
    std::vector<float> out(length, 0.0f);
    for (std::size_t i = 0; i + delay < length && i < samples.size(); ++i)
        out[i + delay] = samples[i];
    return out;
}

void addInto(std::vector<float> &track, std::span<const float> part)
{
    // Only the overlap is added; the rest of `track` keeps its values.
    for (std::size_t i = 0; i < std::min(track.size(), part.size()); ++i)
        track[i] += part[i];
}

// A sentence at `dbfs`, placed in `track` at `at`; returns where it ends.
std::size_t say(std::vector<float> &track, const std::vector<float> &sentence, std::size_t at, double dbfs)
{
    // The sentence is scaled by its own RMS so that it lands at `dbfs`; a silent sentence gets
    // gain 0 rather than a division by zero.
    const double level = rmsOf(sentence);
    mixInto(track, sentence, at, level > 0 ? dbToGain(dbfs) / level : 0.0);
    return at + sentence.size();
}

} // namespace

SyntheticCall makeCall(const CallRecipe &recipe, SpeechBank &speech)
{
    const int rate = recipe.sampleRate;
    const auto at = [rate](double seconds) { return samplesFor(seconds, rate); };
    Random random(recipe.seed);
    const Voice farVoice = SpeechBank::pickVoice(random);
    Voice userVoice = SpeechBank::pickVoice(random);
    // Same espeak voice on both sides: the user's pitch moves 30 on a 0–99 scale, so a far pitch
    // of 80 gives the user 10.
    if (userVoice.espeak == farVoice.espeak)
        userVoice.pitch = (farVoice.pitch + 30) % 100;

    // The turns, on the reference's timeline: the other side's speech and the user's, dry.
    SyntheticCall call;
    call.recipe = recipe;
    call.voices = QStringLiteral("far end %1, user %2").arg(farVoice.espeak, userVoice.espeak);
    std::vector<float> farSpeech;
    std::vector<float> userSpeech;
    std::vector<Stretch> farSaid;
    std::vector<Stretch> userSaid;
    std::size_t now = at(0.5);
    bool farNext = true;
    // Both user sentences form one stretch, and `now` moves only 1 s past the user's start, so the
    // far side's first turn begins while the user is still talking.
    if (recipe.userOpens) {
        // The user starts, and the other side starts a second later, over them.
        const std::size_t userEnd = say(userSpeech, speech.sentence(userVoice, random), now, recipe.userDbfs);
        const std::size_t second =
            say(userSpeech, speech.sentence(userVoice, random), userEnd + at(0.2), recipe.userDbfs);
        userSaid.push_back({now, second});
        now += at(1.0);
    }
    // Only each turn's start is checked against `seconds`, so the last turn, and the call, can run
    // past it.
    while (now < at(recipe.seconds)) {
        if (farNext) {
            std::size_t end = say(farSpeech, speech.sentence(farVoice, random), now, recipe.farDbfs);
            if (random.uniform() < 0.5)
                end = say(farSpeech, speech.sentence(farVoice, random), end + at(random.uniform(0.2, 0.5)),
                          recipe.farDbfs);
            farSaid.push_back({now, end});
            // The other side's second turn is always talked over, so that every call has some double talk.
            const bool interrupted = random.uniform() < recipe.interruptShare || farSaid.size() == 2;
            if (interrupted) {
                // The user comes in 30–60 % of the way into the far turn: for a turn from 8000 to
                // 40000 and a draw of 0.5, at 24000.
                const std::size_t from = now + std::size_t(double(end - now) * random.uniform(0.3, 0.6));
                const std::size_t userEnd = say(userSpeech, speech.sentence(userVoice, random), from, recipe.userDbfs);
                userSaid.push_back({from, userEnd});
                end = std::max(end, userEnd);
            }
            // The latest user stretch counts even when it was not raised by this turn, such as the
            // user's opening, so the next turn waits for it to end.
            const std::size_t turnEnd = std::max(end, userSaid.empty() ? 0 : userSaid.back().to);
            if (interrupted && recipe.farAnswersDoubleTalk) {
                // The other side takes the floor again as soon as the user stops talking over it.
                now = turnEnd + at(random.uniform(0.05, 0.2));
                // Skips the toggle at the loop's end, so the far side speaks again next.
                continue;
            }
            now = turnEnd + at(random.uniform(0.2, 0.8));
        } else {
            const std::size_t end = say(userSpeech, speech.sentence(userVoice, random), now, recipe.userDbfs);
            userSaid.push_back({now, end});
            // The other side often answers at once, before the room has quietened.
            now = end + at(random.uniform(0.1, 0.6));
        }
        farNext = !farNext;
    }
    // 1.5 s of padding after the last word gives latency and echo tails room inside the tracks.
    const std::size_t length = std::max(farSpeech.size(), userSpeech.size()) + at(1.5);
    farSpeech.resize(length, 0.0f);
    userSpeech.resize(length, 0.0f);

    // The user as the microphone hears them: close to it, with a little of the room.
    std::optional<std::vector<float>> impulse;
    // With no room there is no impulse: the user stays dry and toMicrophone returns silence, as
    // with headphones.
    if (recipe.room)
        impulse = roomImpulse(random, *recipe.room, rate);
    call.user = userSpeech;
    if (impulse) {
        // A unit direct path plus a quarter of the room's response: mostly dry, with a little
        // room.
        std::vector<float> nearImpulse(impulse->size(), 0.0f);
        nearImpulse[0] = 1.0f;
        for (std::size_t i = 0; i < impulse->size(); ++i)
            nearImpulse[i] += 0.25f * (*impulse)[i];
        call.user = convolve(userSpeech, nearImpulse);
    }

    // What the computer plays: the other side, and whatever else the recipe puts there.
    call.reference = farSpeech;
    std::vector<float> otherOutput(length, 0.0f);
    if (recipe.farNoiseDbfs)
        addInto(otherOutput, pinkNoise(random, length, *recipe.farNoiseDbfs));
    if (recipe.musicDbfs)
        addInto(otherOutput, music(random, length, rate, *recipe.musicDbfs));
    if (recipe.returnedUserDb) {
        // Through the other side's loudspeaker and microphone, and the network both ways.
        const std::vector<float> returned = smallLoudspeaker(userSpeech, rate);
        // The delay is in milliseconds, so it is divided by 1000: the default 300 ms is 4800
        // samples at 16 kHz.
        const std::vector<float> late = shifted(returned, at(recipe.returnedUserDelayMs / 1000), length);
        mixInto(otherOutput, late, 0, dbToGain(*recipe.returnedUserDb));
    }
    if (recipe.sidetoneDb)
        mixInto(otherOutput, shifted(call.user, at(0.02), length), 0, dbToGain(*recipe.sidetoneDb));
    addInto(call.reference, otherOutput);

    // From the reference to the microphone: the volume, the loudspeaker, the room, the output's latency and
    // clock. Linear, so the other side's voice and the rest go their ways apart.
    const auto toMicrophone = [&](std::vector<float> played) {
        if (!impulse)
            return std::vector<float>(length, 0.0f);
        // The change applies from the middle sample on, to the output only; the reference keeps
        // its level.
        if (recipe.volumeChangeDb != 0) {
            const double changed = dbToGain(recipe.volumeChangeDb);
            for (std::size_t i = length / 2; i < length; ++i)
                played[i] = float(played[i] * changed);
        }
        if (recipe.smallLoudspeaker)
            played = smallLoudspeaker(played, rate);
        std::vector<float> echo = convolve(played, *impulse);
        for (float &sample : echo)
            sample = float(sample * dbToGain(recipe.echoDb));
        if (recipe.driftPpm != 0)
            echo = drift(echo, recipe.driftPpm);
        // The latency shift comes last, after drift, and also trims the echo to `length`.
        return shifted(echo, at(recipe.outputLatencyMs / 1000), length);
    };
    call.farEcho = toMicrophone(farSpeech);
    // Moved by the latency alone, with no room or loudspeaker, so it exists even when no echo
    // reaches the microphone.
    call.farVoice = shifted(farSpeech, at(recipe.outputLatencyMs / 1000), length);
    call.otherEcho = toMicrophone(otherOutput);

    call.noise = recipe.microphoneNoiseDbfs ? pinkNoise(random, length, *recipe.microphoneNoiseDbfs)
                                            : std::vector<float>(length, 0.0f);
    call.microphone = call.user;
    addInto(call.microphone, call.farEcho);
    addInto(call.microphone, call.otherEcho);
    addInto(call.microphone, call.noise);

    const std::size_t latency = at(recipe.outputLatencyMs / 1000);
    // The tail is capped at 0.5 s: a 0.8 s room adds 8000 samples at 16 kHz, and no room adds
    // none.
    const std::size_t tail = at(recipe.room ? std::min(recipe.room->rt60, 0.5) : 0.0);
    for (const Stretch &turn : farSaid)
        call.farTurns.push_back({std::min(length, turn.from + latency), std::min(length, turn.to + latency + tail)});
    for (const Stretch &turn : userSaid)
        call.userTurns.push_back({turn.from, std::min(length, turn.to + tail)});
    return call;
}

std::vector<CallRecipe> standardCalls()
{
    std::vector<CallRecipe> calls;
    // Each entry starts from CallRecipe's defaults, takes its name and seed, and then has only
    // what `change` sets altered.
    const auto add = [&calls](const char *name, std::uint32_t seed, auto &&change) {
        CallRecipe recipe;
        recipe.name = QLatin1String(name);
        recipe.seed = seed;
        change(recipe);
        calls.push_back(recipe);
    };
    // The first two calls differ only in name and seed, and so only in the voices and turns their
    // seeds draw.
    const auto as = [](CallRecipe &) {};
    add("small loudspeaker, dry room", 11, as);
    add("small loudspeaker, dry room, other voices", 12, as);
    add("room RT60 0.2 s with a direct path", 21, [](CallRecipe &r) { r.room = Room{0.2, true}; });
    add("room RT60 0.4 s, reflections only", 22, [](CallRecipe &r) { r.room = Room{0.4, false}; });
    add("room RT60 0.6 s, reflections only", 23, [](CallRecipe &r) { r.room = Room{0.6, false}; });
    add("room RT60 0.8 s with a direct path", 24, [](CallRecipe &r) {
        r.room = Room{0.8, true};
        r.smallLoudspeaker = false;
    });
    add("microphone noise -45 dBFS", 31, [](CallRecipe &r) { r.microphoneNoiseDbfs = -45; });
    add("microphone noise -35 dBFS", 32, [](CallRecipe &r) { r.microphoneNoiseDbfs = -35; });
    add("far-end noise -45 dBFS", 33, [](CallRecipe &r) { r.farNoiseDbfs = -45; });
    add("far-end noise -55 dBFS", 34, [](CallRecipe &r) { r.farNoiseDbfs = -55; });
    add("far-end noise -65 dBFS", 35, [](CallRecipe &r) { r.farNoiseDbfs = -65; });
    add("quiet far end -30 dBFS", 41, [](CallRecipe &r) { r.farDbfs = -30; });
    add("music on the output", 42, [](CallRecipe &r) { r.musicDbfs = -28; });
    add("volume down 10 dB mid-call", 43, [](CallRecipe &r) { r.volumeChangeDb = -10; });
    add("volume up 10 dB mid-call", 44, [](CallRecipe &r) { r.volumeChangeDb = 10; });
    // Drift calls run 90 s, twice the default.
    add("clock drift +100 ppm", 51, [](CallRecipe &r) {
        r.driftPpm = 100;
        r.seconds = 90;
    });
    add("clock drift -100 ppm", 52, [](CallRecipe &r) {
        r.driftPpm = -100;
        r.seconds = 90;
    });
    add("Bluetooth output 250 ms", 61, [](CallRecipe &r) { r.outputLatencyMs = 250; });
    add("Bluetooth output 400 ms", 62, [](CallRecipe &r) { r.outputLatencyMs = 400; });
    // Uses the default 300 ms return delay.
    add("own voice returned 300 ms late", 71, [](CallRecipe &r) { r.returnedUserDb = -10; });
    add("headset sidetone", 72, [](CallRecipe &r) {
        // Removing the room means headphones: no output reaches the microphone, and the sidetone
        // goes only into the reference.
        r.room.reset();
        r.sidetoneDb = -6;
    });
    add("the far end's turn right after double talk", 82, [](CallRecipe &r) {
        r.farAnswersDoubleTalk = true;
        r.interruptShare = 0.5;
    });
    add("user opens and talks over the far end", 81, [](CallRecipe &r) {
        r.userOpens = true;
        r.interruptShare = 0.5;
    });
    add("10-minute call", 91, [](CallRecipe &r) { r.seconds = 600; });
    add("30-minute call", 92, [](CallRecipe &r) { r.seconds = 1800; });
    return calls;
}

std::optional<CallRecipe> standardCall(const QString &name)
{
    // Builds the whole list on every lookup and returns the first recipe with the name, or nullopt
    // if none has it.
    for (const CallRecipe &recipe : standardCalls())
        if (recipe.name == name)
            return recipe;
    return std::nullopt;
}

} // namespace brelta::testcalls
