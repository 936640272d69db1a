#pragma once

#include "platform/audio/echo/CouplingProbe.h"
#include "platform/audio/echo/DelayEstimator.h"
#include "platform/audio/echo/EchoCoupling.h"
#include "platform/audio/echo/EchoTimeline.h"

#include <cstdint>
#include <deque>
#include <optional>

namespace brelta::platform::echo {

// Where the echo lies behind the reference, and whether there is one at all: runs the delay estimator on a
// window of audio about once a second and follows what it finds through the recording. Clocks drift (small
// steps, followed at once), captures slip (a jump, taken once a second window shows it or the frames follow
// the reference there), the microphone stalls (the echo comes later by the stall, looked for there). The
// coupling (EchoCoupling) takes each window's verdict.
//
// What it finds, it reports as a Change; the stages that line the reference up at the echo follow it.
class DelayTracker
{
public:
    struct Settings
    {
        int sampleRate = 16000;
        int frame = 160;
        int maxEchoLagMs = 1000;
        int maxEchoLeadMs = 100;
        double referenceSoundDbfs = -60;
        // A microphone frame quieter than this holds too little to show an echo.
        double audibleDbfs = -50;
        EchoCoupling::Thresholds coupling;
    };

    // The echo's lag was taken anew: the first one found, one after a break, or a move.
    struct Adoption
    {
        double lagMs = 0;
        bool first = false;
        // The echo moved where a stall of the microphone's capture put it.
        bool stall = false;
    };
    struct Change
    {
        bool couplingChanged = false;
        std::optional<Adoption> adoption;
    };

    explicit DelayTracker(const Settings &settings);

    // Whether a window is due at microphone sample `processed`, and the audio it needs of either stream.
    bool due(std::int64_t processed) const { return processed >= m_nextWindow; }
    std::int64_t windowMicrophoneEnd() const { return m_nextWindow + m_estimator.windowSamples(); }
    std::int64_t windowReferenceEnd() const { return windowMicrophoneEnd() + m_estimator.leadSamples(); }
    // The earliest sample of either stream a window still needs.
    std::int64_t keepFrom() const { return m_nextWindow - m_estimator.lagSamples(); }
    std::int64_t lagReachSamples() const { return m_estimator.lagSamples(); }
    std::int64_t windowSamples() const { return m_estimator.windowSamples(); }

    // A window over a stall would mix the echo before it with the echo after it: the frames up to the stall go
    // on with the lag known so far, and the window starts at the stall.
    void keepWindowOffStall(std::int64_t processed, const EchoTimeline &timeline);
    // Runs the window that is due, at microphone sample `processed`.
    Change update(const EchoTimeline &timeline, std::int64_t processed);
    // One frame with reference sound while a move or a stall is unconfirmed: whether the frame's waveform
    // follows the reference at the new lag.
    Change watch(const EchoTimeline &timeline, std::int64_t from);

    // The streams may have slipped at `processed`: the echo is looked for anew there.
    void reset(std::int64_t processed);
    // The microphone's capture stalled for `samples` at `processed`.
    void stalled(std::int64_t samples, std::int64_t processed);
    // The stages have learnt the echo path anew: a move still unseen no longer matters.
    void forgetMove() { m_moveUnseen = false; }

    std::optional<double> lagMs() const { return m_lagMs; }
    // Where the clocks drift apart, the echo's lag at microphone sample `at` to a fraction of a sample: the line
    // through the recent estimates. Nothing until they show it. The lag itself moves in the estimator's steps,
    // too coarse for the linear stages, which line the path up in phase: between two steps it slides under them.
    std::optional<double> driftedLagMs(std::int64_t at) const;
    // Whether the echo reaches the microphone by a room's reflections alone: the correlation cannot line it up,
    // and its lag is where the probe's filter finds its path beginning.
    bool reverberant() const { return m_lagMs && m_lagFromProbe; }
    // A lag seen once, waiting to be confirmed: the echo may already sit there.
    std::optional<double> candidateMs() const { return m_candidateMs; }
    // Whether the frames should wait with learning the echo path: it may sit at another lag.
    bool moving() const { return m_candidateMs || m_moveUnseen; }
    bool watching() const { return m_moveUnseen || m_candidateFromStall; }
    const EchoCoupling &coupling() const { return m_coupling; }
    EchoCoupling &coupling() { return m_coupling; }
    int estimates() const { return m_estimates; }

private:
    enum class Verdict { Echo, NoEcho, Unsure };
    void probeInFull();
    bool probeSkips(bool signOfEcho);
    Verdict judge(const EchoTimeline &timeline, const std::optional<DelayEstimator::Peak> &peak, bool evidence,
                  std::int64_t start);
    Change followProbe(Change change);
    Adoption adopt(double found);
    Adoption adoptStall(double lag, std::int64_t processed);
    int followsRather(const EchoTimeline &timeline, std::int64_t from, double lagMs, double otherMs) const;
    void dropCandidate();
    std::int64_t msToSamples(double ms) const;

    Settings m_settings;
    DelayEstimator m_estimator;
    CouplingProbe m_probe;
    bool m_probing = false;
    // Once the probe has found nothing of the output in the microphone a few windows in a row, it looks at
    // one window in `m_probeEvery` only, more seldom the longer it finds nothing.
    int m_quietProbes = 0;
    int m_probeEvery = 1;
    int m_windowsSinceProbe = 0;
    EchoCoupling m_coupling;
    std::int64_t m_nextWindow = 0;      // where the next window's microphone audio starts
    std::optional<double> m_lagMs;      // the echo's lag behind the reference, once found
    std::optional<double> m_lastPeakMs; // where the last window found a peak
    std::optional<double> m_candidateMs;
    bool m_candidateFromStall = false; // the candidate is where a stall of the microphone's capture put the echo
    int m_candidateMisses = 0;         // windows since that did not show it
    int m_stallSeenRun = 0;            // frames in a row that follow the reference at the candidate, not the lag
    int m_stallUnseenRun = 0;          // frames in a row that follow the reference at the lag, not the candidate
    bool m_windowAtStall = false;      // the next window starts at a stall, on the audio after it only
    bool m_trustNextEstimate = false;  // after a break in the streams the next estimate counts at once
    // The echo moved, and neither a later window nor the frames since have shown it there: the windows that
    // showed it may have begun before the move, and the frames up to it hold the echo at the old lag.
    bool m_moveUnseen = false;
    double m_movedFromMs = 0;
    int m_seenMovedRun = 0;
    int m_estimates = 0;
    // Where the probe's filter finds the echo's path to begin, from the last window it explained the microphone
    // in; and whether the lag was taken from there (a room whose reflections the correlation cannot line up).
    std::optional<double> m_probeOnsetMs;
    // The estimates at the echo's lag over the last minute (seconds into the recording, ms), and the line through
    // them once they span long enough to show a drift.
    struct DriftLine
    {
        double atSeconds = 0;
        double lagMs = 0;
        double msPerSecond = 0;
    };
    void noteDrift(std::int64_t start, double foundMs);
    std::deque<std::pair<double, double>> m_driftPoints;
    std::optional<DriftLine> m_drift;
    bool m_lagFromProbe = false;
};

} // namespace brelta::platform::echo
