#include "platform/audio/EchoCanceller.h"

#include "platform/audio/echo/DelayTracker.h"
#include "platform/audio/echo/EchoTimeline.h"
#include "platform/audio/echo/KeepDecision.h"
#include "platform/audio/echo/LinearEchoRemoval.h"
#include "platform/audio/echo/NoiseFloor.h"
#include "platform/audio/echo/ResidualEchoSuppressor.h"
#include "platform/audio/echo/SignalLevels.h"
#include "platform/audio/echo/WebRtcEchoStage.h"

#include <QLoggingCategory>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

Q_LOGGING_CATEGORY(lcEchoCanceller, "brelta.platform.EchoCanceller")

namespace brelta::platform {

namespace {

constexpr int kFrameMs = 10;
// How long after the reference falls silent its echo may still ring in the room.
constexpr int kEchoTailMs = 100;
// An output louder than this is sound to the decisions even where it is steady.
constexpr double kLoudOutputDbfs = -35;
// Steady noise wavers by this much over the span an echo may come from.
constexpr double kSteadyWithinDb = 6;

echo::DelayTracker::Settings trackerSettings(const EchoCancellerOptions &options)
{
    echo::DelayTracker::Settings settings;
    settings.sampleRate = options.sampleRate;
    settings.frame = options.sampleRate * kFrameMs / 1000;
    settings.maxEchoLagMs = int(options.maxEchoLag.count());
    settings.maxEchoLeadMs = int(options.maxEchoLead.count());
    settings.referenceSoundDbfs = options.gate.referenceSoundDbfs;
    settings.coupling = options.coupling;
    return settings;
}

} // namespace

// The stages in the order a frame passes them: the timeline of both streams, where the echo lies (and whether
// there is one), WebRTC's canceller that shows which frames hold echo alone, the linear removal, the decision on
// what is kept, and the suppression of what the linear removal left, band by band. Each owns its state; this only
// hands each the others' answers.
struct EchoCanceller::State
{
    EchoCancellerOptions options;
    int frame = 0; // samples per 10 ms frame
    echo::EchoTimeline timeline;
    echo::DelayTracker tracker;
    echo::WebRtcEchoStage webrtc;
    echo::LinearEchoRemoval removal;
    echo::KeepDecision decision;
    echo::ResidualEchoSuppressor residual;
    // Steady noise on either side is neither echo nor the user: the decisions look past it.
    echo::NoiseFloor referenceNoise;
    echo::NoiseFloor microphoneNoise{true};

    std::int64_t processed = 0; // microphone samples processed so far
    float gain = 1.0f;          // of the last frame put out: decisions fade across a frame
    // The residual suppression puts a frame out one frame late: what was decided on the frame it holds.
    float pendingTarget = 1.0f;
    bool finished = false;
    std::vector<float> output;
    EchoCanceller::Statistics statistics;

    explicit State(EchoCancellerOptions opts)
        : options(opts)
        , frame(opts.sampleRate * kFrameMs / 1000)
        , timeline(frame)
        , tracker(trackerSettings(opts))
        , webrtc(opts.sampleRate, frame)
        , removal(opts.sampleRate, frame)
        , decision(opts.gate)
        , residual(frame)
    {}

    std::size_t frameSize() const { return std::size_t(frame); }
    std::int64_t msToSamples(double ms) const { return std::int64_t(std::llround(ms * options.sampleRate / 1000)); }

    // The reference span whose sound may be echoed in microphone samples [from, from + frame): before the echo
    // is found, anywhere in the range it may lie.
    std::pair<std::int64_t, std::int64_t> echoSource(std::int64_t from) const
    {
        if (const std::optional<double> lag = tracker.lagMs())
            return echoSourceAt(from, *lag);
        return {from - msToSamples(double(options.maxEchoLag.count())),
                from + frame + msToSamples(double(options.maxEchoLead.count()))};
    }

    // The same, for an echo that sits `echoLagMs` behind the reference.
    std::pair<std::int64_t, std::int64_t> echoSourceAt(std::int64_t from, double echoLagMs) const
    {
        const std::int64_t lag = msToSamples(echoLagMs);
        return {from - lag - msToSamples(kEchoTailMs), from + 2 * frame - lag};
    }

    // How much reference must have arrived before microphone samples [from, from + frame) can be processed.
    std::int64_t referenceNeededFor(std::int64_t from) const
    {
        return std::max({from + frame - webrtc.shift(), echoSource(from).second, removal.referenceNeededFor(from)});
    }

    // What was learnt of the echo path no longer holds: every stage learns it anew, and the canceller shows its
    // removal again before the gate trusts it.
    void relearn()
    {
        decision.gate().restartConvergence();
        decision.reset();
        removal.reset(tracker.lagMs(), tracker.reverberant());
        residual.reset();
        statistics.converged = false;
    }

    void follow(const echo::DelayTracker::Change &change)
    {
        if (change.couplingChanged)
            couplingChanged();
        if (!change.adoption)
            return;
        const echo::DelayTracker::Adoption &adoption = *change.adoption;
        if (adoption.first || !decision.gate().hasConverged()) {
            // The canceller lines the reference up anew and has to learn the echo again: what it showed before
            // says nothing about the frames to come.
            relearn();
        } else {
            // The captures slipped: learning the path again would blank the frames with reference sound (the
            // user talking over the other side too) until the gate converges again, seconds of far-end sound.
            removal.followMove(adoption.lagMs, tracker.reverberant());
            decision.reset();
        }
        webrtc.follow(adoption.lagMs, adoption.first);
        // A browser's fill is seldom a whole number of our samples, so that the bands, which line the echo path
        // up to a fraction of a sample, no longer hold it after a stall: they learn it anew, and until they have,
        // frames with reference sound are blanked (the canceller still works here: the gate stays converged).
        if (adoption.stall)
            removal.relearnBands(decision.gate().hasConverged());
    }

    void couplingChanged()
    {
        const double at = double(processed) / options.sampleRate;
        switch (tracker.coupling().state()) {
        case EchoCoupling::State::Coupled:
            // The canceller has to show its removal on this echo before the gate trusts it.
            decision.gate().restartConvergence();
            statistics.converged = false;
            qCInfo(lcEchoCanceller).nospace() << "at " << at << " s the output reaches the microphone";
            break;
        case EchoCoupling::State::Uncoupled:
            qCInfo(lcEchoCanceller).nospace()
                << "at " << at << " s nothing of the output reaches the microphone: it passes unchanged";
            break;
        case EchoCoupling::State::Unknown:
            qCInfo(lcEchoCanceller).nospace() << "at " << at
                                              << " s it is unclear whether the output reaches the microphone: what"
                                                 " plays is kept out until it is";
            break;
        }
    }

    void processFrame()
    {
        const std::int64_t from = processed;
        std::vector<float> near(frameSize(), 0.0f);
        std::vector<float> out(frameSize(), 0.0f);
        timeline.microphone().copy(from, near);
        webrtc.update(timeline.microphone(), timeline.reference(), from, tracker.lagMs(), out);

        const auto [sourceFrom, sourceTo] = echoSource(from);
        double referenceLevel = timeline.referenceLevelIn(sourceFrom, sourceTo);
        if (const std::optional<double> candidate = tracker.candidateMs()) {
            // The echo may already sit at the lag seen once: its reference counts as sound in this frame too.
            const auto [candidateFrom, candidateTo] = echoSourceAt(from, *candidate);
            referenceLevel = std::max(referenceLevel, timeline.referenceLevelIn(candidateFrom, candidateTo));
        }
        // The other side's room is background to the decisions, but an output this loud (music) is heard over
        // any room however steady it is.
        const double referenceFrameLevel = timeline.referenceLevelIn(from, from + frame);
        referenceNoise.update(referenceFrameLevel);
        const bool referenceSound = referenceLevel > options.gate.referenceSoundDbfs
                                    && (referenceNoise.above(referenceLevel) || referenceLevel > kLoudOutputDbfs);
        const double microphoneLevel = echo::levelDbfs(near);
        const double cancelledLevel = echo::levelDbfs(out);
        // The microphone's own noise is what it hears while the output plays nothing or only its own quiet,
        // steady noise (the echo of music is no noise of the microphone's).
        if (referenceLevel <= options.gate.referenceSoundDbfs
            || (referenceFrameLevel < referenceNoise.levelDbfs() + kSteadyWithinDb
                && referenceLevel <= kLoudOutputDbfs))
            microphoneNoise.update(microphoneLevel);
        std::optional<double> echoed;
        if (const std::optional<double> lag = tracker.lagMs()) {
            std::vector<float> source(frameSize(), 0.0f);
            timeline.reference().copy(from - msToSamples(*lag), source);
            echoed = echo::levelDbfs(source);
        }
        if (referenceSound && tracker.watching())
            follow(tracker.watch(timeline, from));
        const std::optional<double> lag = tracker.lagMs();
        const EchoGate::Levels levels{microphoneLevel, cancelledLevel, referenceSound ? referenceLevel : -120.0, echoed,
                                      microphoneNoise.levelDbfs()};
        const EchoGate::Decision gated = decision.gate().update(levels);
        // While the echo may just have moved, the reference at the lag known so far is the wrong one to expect
        // in the microphone: its echo missing there says nothing about the output still reaching it.
        const bool delayInQuestion = tracker.moving() || removal.confirmingMove();
        if (echoed && decision.gate().echoGainDb() && !delayInQuestion)
            tracker.coupling().heard(*echoed + *decision.gate().echoGainDb(), microphoneLevel);

        // The canceller removing this much shows a frame of echo alone: the bands learn the echo path there,
        // unless it may sit at another delay (they would learn a path that lines up the wrong reference).
        const bool heldEcho = microphoneLevel >= options.gate.echoFloorDbfs && microphoneNoise.above(microphoneLevel);
        const bool echoAlone = lag && referenceSound && heldEcho && decision.gate().removedEchoAlone(levels);
        // Before the echo is found and while nothing of the output reaches the microphone (headphones), the
        // linear stages have no path to learn and their output is not used: they rest for the whole call.
        const bool removalRests = !lag && tracker.coupling().state() == EchoCoupling::State::Uncoupled;
        const echo::LinearEchoRemoval::Result removed =
            removalRests ? echo::LinearEchoRemoval::Result{}
                         : removal.update(timeline,
                                          {.from = from,
                                           .lagMs = lag,
                                           .driftedLagMs = tracker.driftedLagMs(from),
                                           .echoAlone = echoAlone,
                                           .mayLearn = echoAlone && !tracker.moving(),
                                           .delaySettled = !tracker.moving(),
                                           .referenceSound = referenceSound,
                                           .heldEcho = heldEcho},
                                          out);
        if (removed.learnAnew) {
            relearn();
            tracker.forgetMove();
        }

        const EchoCoupling::State coupling = tracker.coupling().state();
        EchoGate::Decision kept = decision.update({
            .coupling = coupling,
            .gated = gated,
            .converged = decision.gate().hasConverged(),
            .referenceSound = referenceSound,
            .echoAlone = echoAlone,
            .cancellerRemovedDb = microphoneLevel - cancelledLevel,
            .pathMayHaveChanged = tracker.moving() || removal.pathMayHaveChanged(removed.roomOutput),
            .roomOutput = removed.roomOutput,
            .roomLearnt = removal.room().learnt(),
            .roomHeldMoreThanEcho = removal.room().bands().heldMoreThanEcho(),
            .roomClipped = removal.room().bands().clipped(),
            .bandsLearnt = removal.bands().learnt(),
            .bandsHeldMoreThanEcho = removal.bands().heldMoreThanEcho(),
            .bandsClipped = removal.bands().clipped(),
            .cancellerFailed = webrtc.failed(),
            .unknownReference = timeline.overlapsGap(sourceFrom, sourceTo),
        });
        // Nothing of the output reaches the microphone, or the canceller failed: there is nothing to remove, or
        // nothing removes it, and the frame is the microphone as it was.
        if (coupling == EchoCoupling::State::Uncoupled || webrtc.failed())
            out = near;
        if (!options.useGate)
            kept = EchoGate::Decision::Keep;
        // A frame kept while the output plays whose microphone follows the echo's source in nearly all its
        // power is echo that the linear stages did not take out (a path that moved, a voice in bands it was not
        // learnt in): the bands that follow the source go, and whatever else the frame holds stays.
        const std::span<const float> suppressed = removal.suppressed(removed.roomOutput);
        if (options.useGate && kept == EchoGate::Decision::Keep && referenceSound && lag && !removalRests
            && coupling == EchoCoupling::State::Coupled && !webrtc.failed() && suppressed.size() == frameSize()) {
            out.assign(suppressed.begin(), suppressed.end());
            ++statistics.suppressedFrames;
        }
        // While nothing shows whether the output reaches the microphone, a frame with the output's sound loses
        // the bands the reference fills rather than all of them, once the echo's delay is known and the path's
        // power learnt. Elsewhere a frame blanked stays blanked whole: where the canceller has yet to show its
        // removal or the path moved under it, no band's estimate can be vouched for (per band there lets the far
        // end's first turn through in a reverberant room), nor where the reference never arrived or the
        // canceller failed.
        const bool bandsInstead = kept == EchoGate::Decision::Blank && decision.blankedForUnknownCoupling() && lag
                                  && options.useGate && residual.learnt();
        std::vector<float> source(frameSize(), 0.0f);
        if (lag)
            timeline.reference().copy(from - msToSamples(*lag), source);
        const std::span<const float> late = residual.update({.microphone = near,
                                                             .linear = out,
                                                             .reference = source,
                                                             .echoAlone = echoAlone && !tracker.moving(),
                                                             .trust = residualTrust(coupling, removed.roomOutput),
                                                             .userMayTalk = kept == EchoGate::Decision::Keep});
        const bool blankWhole = kept == EchoGate::Decision::Blank && !bandsInstead;
        const float lateTarget = std::exchange(pendingTarget, blankWhole ? 0.0f : 1.0f);
        // The first frame's predecessor never was.
        if (from > 0)
            put(late, lateTarget);

        processed += frame;
        ++statistics.frames;
        if (blankWhole)
            ++statistics.blankedFrames;
        if (bandsInstead)
            ++statistics.bandSuppressedFrames;
        if (!statistics.converged && decision.gate().hasConverged()) {
            statistics.converged = true;
            qCInfo(lcEchoCanceller).nospace() << "converged after " << double(processed) / options.sampleRate << " s";
        }
    }

    // How far the residual suppression may trust what the linear stages were shown to leave.
    echo::ResidualEchoSuppressor::Trust residualTrust(EchoCoupling::State coupling, bool roomOutput) const
    {
        using Trust = echo::ResidualEchoSuppressor::Trust;
        if (coupling == EchoCoupling::State::Uncoupled || webrtc.failed() || !options.useGate)
            return Trust::NoEcho;
        if (coupling == EchoCoupling::State::Coupled && decision.gate().hasConverged() && !tracker.moving()
            && !removal.pathMayHaveChanged(roomOutput))
            return Trust::Linear;
        return Trust::EchoPath;
    }

    // Fade across the frame instead of switching: a hard step clicks. Subtracting an echo estimate that is out of
    // step with a microphone at full scale can overshoot it: what is written stays within it.
    void put(std::span<const float> samples, float target)
    {
        for (int i = 0; i < frame; ++i) {
            const float g = gain + (target - gain) * float(i + 1) / float(frame);
            output.push_back(std::clamp(samples[std::size_t(i)] * g, -1.0f, 1.0f));
        }
        gain = target;
    }

    // The last frame still held by the residual suppression.
    void flush()
    {
        if (processed == 0)
            return;
        const std::vector<float> silence(frameSize(), 0.0f);
        put(residual.update({.microphone = silence, .linear = silence, .reference = silence}), pendingTarget);
    }

    void forgetOldSamples()
    {
        const std::int64_t keepFrom = processed - tracker.windowSamples() - tracker.lagReachSamples()
                                      - msToSamples(kEchoTailMs) - std::max<std::int64_t>(webrtc.shift(), 0) - frame;
        timeline.reset(std::min(keepFrom, tracker.keepFrom()));
        removal.forgetBefore(processed);
    }

    void run(bool final)
    {
        timeline.update();
        while (processed + frame <= timeline.microphone().end()) {
            while (timeline.takeBreak(processed)) {
                // From here on the echo may sit elsewhere: show the removal again before trusting it.
                tracker.reset(processed);
                relearn();
            }
            while (const std::optional<std::int64_t> stall = timeline.takeStall(processed))
                tracker.stalled(*stall, processed);
            tracker.keepWindowOffStall(processed, timeline);
            // An estimate that is due waits for its whole window of both streams, so that the output does not
            // depend on how the caller cut the streams into pieces.
            const bool estimateDue = tracker.due(processed);
            std::int64_t needed = referenceNeededFor(processed);
            if (estimateDue) {
                needed = std::max(needed, tracker.windowReferenceEnd());
                if (!final && timeline.microphone().end() < tracker.windowMicrophoneEnd())
                    break;
            }
            if (!final && !timeline.referenceEnded() && needed > timeline.referenceTotal())
                break;
            // The bands look one frame ahead.
            if (!final && processed + 2 * frame > timeline.microphone().end())
                break;
            if (estimateDue)
                follow(tracker.update(timeline, processed));
            processFrame();
        }
        forgetOldSamples();
    }
};

EchoCanceller::EchoCanceller(EchoCancellerOptions options)
{
    const int rate = options.sampleRate;
    if (rate != 8000 && rate != 16000 && rate != 32000 && rate != 48000)
        throw std::invalid_argument("the echo canceller works at 8000, 16000, 32000 or 48000 Hz, not "
                                    + std::to_string(rate));
    if (options.maxEchoLag.count() < 0 || options.maxEchoLead.count() < 0
        || options.maxEchoLag.count() + options.maxEchoLead.count() > 10000)
        throw std::invalid_argument("the echo canceller's lag range must lie within ten seconds");
    if (options.maxEchoLead.count() > echo::EchoTimeline::kMaxCaptureSkewMs)
        throw std::invalid_argument("an echo cannot lead the output by more than the captures' skew of "
                                    + std::to_string(echo::EchoTimeline::kMaxCaptureSkewMs) + " ms");
    d = std::make_unique<State>(options);
}

EchoCanceller::~EchoCanceller() = default;

void EchoCanceller::addReference(std::span<const float> samples)
{
    if (d->finished || d->timeline.referenceEnded())
        throw std::logic_error("the echo canceller's reference has ended");
    d->timeline.addReference(samples);
}

void EchoCanceller::addReferenceSilence(std::int64_t samples)
{
    if (d->finished || d->timeline.referenceEnded())
        throw std::logic_error("the echo canceller's reference has ended");
    d->timeline.addReferenceSilence(samples);
}

void EchoCanceller::addReferenceGap(std::int64_t samples)
{
    if (d->finished || d->timeline.referenceEnded())
        throw std::logic_error("the echo canceller's reference has ended");
    if (samples <= 0)
        return;
    qCInfo(lcEchoCanceller).nospace() << "no reference for " << double(samples) * 1000 / d->options.sampleRate
                                      << " ms from " << double(d->timeline.referenceTotal()) / d->options.sampleRate
                                      << " s: the microphone is blanked there until the reference flows again";
    d->statistics.unknownReferenceSamples += samples;
    d->timeline.addReferenceGap(samples);
}

void EchoCanceller::endReference()
{
    d->timeline.endReference();
}

void EchoCanceller::markBreak()
{
    if (d->finished)
        throw std::logic_error("the echo canceller has finished");
    d->timeline.markBreak();
}

void EchoCanceller::markMicrophoneStall(std::int64_t at, std::int64_t samples)
{
    if (d->finished)
        throw std::logic_error("the echo canceller has finished");
    d->timeline.markMicrophoneStall(at, samples);
}

void EchoCanceller::addMicrophone(std::span<const float> samples)
{
    if (d->finished)
        throw std::logic_error("the echo canceller has finished");
    d->timeline.addMicrophone(samples);
}

std::vector<float> EchoCanceller::takeOutput()
{
    if (!d->finished)
        d->run(false);
    return std::exchange(d->output, {});
}

std::vector<float> EchoCanceller::finish()
{
    if (d->finished)
        return {};
    // Pad the microphone to a whole frame, process everything, then cut the padding off again.
    const std::int64_t padding = d->timeline.padMicrophone();
    d->run(true);
    d->flush();
    d->finished = true;
    std::vector<float> rest = std::exchange(d->output, {});
    rest.resize(rest.size() - std::size_t(padding));
    return rest;
}

EchoCanceller::Statistics EchoCanceller::statistics() const
{
    Statistics statistics = d->statistics;
    statistics.echoDelayMs = d->tracker.lagMs();
    statistics.delayEstimates = d->tracker.estimates();
    statistics.coupling = d->tracker.coupling().state();
    return statistics;
}

const EchoCancellerOptions &EchoCanceller::options() const
{
    return d->options;
}

std::int64_t EchoCanceller::referenceSamples() const
{
    return d->timeline.referenceTotal();
}

std::int64_t EchoCanceller::microphoneSamples() const
{
    return d->timeline.microphone().end();
}

} // namespace brelta::platform
