#include "platform/audio/echo/DelayTracker.h"

#include "platform/audio/echo/SignalLevels.h"

#include <QLoggingCategory>

#include <algorithm>
#include <cmath>
#include <vector>

Q_LOGGING_CATEGORY(lcDelayTracker, "brelta.platform.DelayTracker")

namespace brelta::platform::echo {

namespace {

constexpr int kEstimationEveryMs = 1000;
// Share of the window's reference frames that must carry sound for an estimate to count.
constexpr double kMinActiveShare = 0.25;
// Estimates within this of the current delay are taken as drift; a larger jump must be seen twice.
constexpr double kDriftMs = 1.5;
// An echo whose delay falls between two of the estimator's steps is found at either from one window to the
// next; following that would shift the reference under the bands by a step each time (at 16 kHz two samples,
// half a turn of phase at 4 kHz), and what they leave would pass for the user. Drift is followed once it
// reaches two steps.
constexpr double kFollowDriftMs = 1.5 * DelayEstimator::kLagStepMs;
// Windows with reference sound that do not show a jump seen once again before it is dropped.
constexpr int kCandidateMisses = 2;
// A jump seen once is looked for again this soon, on a window that overlaps the first by two thirds.
constexpr int kRecheckAfterMs = 500;
// Frames in a row whose waveform follows the reference at one lag and not the other, and how closely.
constexpr int kMoveSeenFrames = 5;
constexpr double kMoveSeenLikeness = 0.3;
// The coupling probe's filter models this much of the echo path after the lead: most of a living room's
// reverberation.
constexpr int kProbeTailMs = 300;
// Explaining this much of the microphone shows the echo; less than the other, nothing of it reaches the
// microphone (the user talking over the output in headphones leaves the filter nothing to explain).
constexpr double kExplainedDb = 6;
constexpr double kUnexplainedDb = 1;
constexpr double kLearningUnexplainedDb = 0.5;
// Within this much of the earliest lag the probe's filter covers, its path is taken for one it cannot reach (its
// onset is read over 2 ms of taps).
constexpr double kLeadEdgeMs = 2;
// Probed windows in a row that explain nothing before the probe backs off, and how far: headphones leave it
// nothing to find for a whole call, and its filter costs as much as the rest of the canceller.
constexpr int kQuietProbesBeforeBackOff = 3;
constexpr int kMaxProbeEvery = 8;
// A lag taken from the probe's filter is moved only when the path it finds begins this much elsewhere: as the
// filter learns, the onset among a room's early reflections wanders by a few of them.
constexpr double kProbeMoveMs = 20;
// The drift is read off the estimates of the last minute, once at least this many span this long. Clocks
// drift apart by at most a few hundred parts per million; a steeper line is chance.
constexpr double kDriftSpanSeconds = 60;
constexpr std::size_t kDriftMinPoints = 3;
constexpr double kDriftMinSpanSeconds = 5;
constexpr double kMaxDriftMsPerSecond = 0.5;
// Over the span of the estimates the line must move the echo by two of the estimator's steps: an echo that
// sits between two steps is found at either, and a line through a few of those is steep by chance.
constexpr double kDriftShownMs = 2 * DelayEstimator::kLagStepMs;
// An estimate this far off the line is chance (two steps of the estimator): the line keeps to the others. A
// line drawn anew moves the lag it gives by at most this much: the stages lined up on it take a step of the
// reference for a change of their path.
constexpr double kDriftOutlierMs = 2 * DelayEstimator::kLagStepMs;
constexpr double kDriftStepMs = 0.01;

} // namespace

DelayTracker::DelayTracker(const Settings &settings)
    : m_settings(settings)
    , m_estimator(settings.sampleRate, settings.maxEchoLagMs, settings.maxEchoLeadMs)
    , m_probe(settings.sampleRate, settings.frame, settings.maxEchoLeadMs, kProbeTailMs, settings.referenceSoundDbfs,
              settings.audibleDbfs)
    , m_coupling(settings.coupling)
{}

std::int64_t DelayTracker::msToSamples(double ms) const
{
    return std::int64_t(std::llround(ms * m_settings.sampleRate / 1000));
}

void DelayTracker::keepWindowOffStall(std::int64_t processed, const EchoTimeline &timeline)
{
    // Only once: the window at a stall runs even if another stall follows within it.
    const std::optional<std::int64_t> stall = timeline.nextStall();
    if (m_lagMs && processed >= m_nextWindow && !m_windowAtStall && stall
        && *stall < m_nextWindow + m_estimator.windowSamples() + m_estimator.leadSamples())
        m_nextWindow = *stall;
}

DelayTracker::Change DelayTracker::update(const EchoTimeline &timeline, std::int64_t processed)
{
    Change change;
    m_windowAtStall = false;
    const std::int64_t start = m_nextWindow;
    m_nextWindow += msToSamples(kEstimationEveryMs);
    const std::int64_t reachFrom = start - m_estimator.lagSamples();
    const std::int64_t reachTo = start + m_estimator.windowSamples() + m_estimator.leadSamples();
    const std::optional<double> share = timeline.soundShareIn(reachFrom, reachTo, m_settings.referenceSoundDbfs);
    if (!share || *share < kMinActiveShare)
        return change;
    const std::optional<DelayEstimator::Peak> peak =
        m_estimator.estimate(timeline.microphone(), timeline.reference(), start);
    // A peak of middling height can be chance (two voices alike): it counts once a second window finds it at
    // the same lag, or where the echo already is or may just have moved.
    const auto near = [&](const std::optional<double> &lag) {
        return peak && lag && std::abs(peak->lagMs - *lag) <= kDriftMs;
    };
    const bool evidence = peak
                          && (peak->ratio >= DelayEstimator::kStrongPeakRatio || near(m_lastPeakMs) || near(m_lagMs)
                              || near(m_candidateMs));
    m_lastPeakMs = peak ? std::optional<double>(peak->lagMs) : std::nullopt;
    if (peak)
        qCDebug(lcDelayTracker).nospace() << "at " << double(start) / m_settings.sampleRate << " s a peak at "
                                          << peak->lagMs << " ms, " << peak->ratio << " times the spread";
    // Reference that never arrived cannot show the echo: finding none there says nothing.
    const bool blind = timeline.overlapsGap(reachFrom, reachTo);
    const Verdict verdict = judge(timeline, peak, evidence, start);
    if (verdict != Verdict::Unsure && (verdict == Verdict::Echo || !blind)) {
        change.couplingChanged = m_coupling.correlated(verdict == Verdict::Echo);
    } else if (verdict == Verdict::Unsure && m_coupling.state() == EchoCoupling::State::Uncoupled) {
        // Privacy first: what was judged absent may reach the microphone after all (the user took their
        // headphones off in a reverberant room).
        m_coupling.reset();
        change.couplingChanged = true;
    }
    // A peak short of the strongest is chance in a room whose echo the correlation cannot line up: the lag
    // follows the probe's filter there.
    if (m_probeOnsetMs && (!peak || peak->ratio < DelayEstimator::kStrongPeakRatio) && (!m_lagMs || m_lagFromProbe))
        return followProbe(change);
    if (!evidence) {
        m_moveUnseen = false;
        // A jump that two windows after it do not show again was chance (one may hold too little of the echo,
        // at the end of a turn).
        if (m_candidateMs && ++m_candidateMisses >= kCandidateMisses)
            dropCandidate();
        return change;
    }
    const double found = peak->lagMs;
    ++m_estimates;
    if (m_lagMs && std::abs(found - *m_lagMs) <= kDriftMs) {
        noteDrift(start, found);
        if (std::abs(found - *m_lagMs) > kFollowDriftMs)
            m_lagMs = found;
        m_moveUnseen = false;
        if (peak->rivalLagMs && !m_candidateMs) {
            // The window may straddle a slip: the echo sits at the lag known so far before it and at the
            // rival's after it.
            m_candidateMs = *peak->rivalLagMs;
            m_candidateMisses = 0;
            m_nextWindow = start + msToSamples(kRecheckAfterMs);
            return change;
        }
    } else if (m_candidateFromStall && std::abs(found - *m_candidateMs) <= kDriftMs) {
        change.adoption = adoptStall(found, processed);
        return change;
    } else if (!m_lagMs || m_trustNextEstimate || (m_candidateMs && std::abs(found - *m_candidateMs) <= kDriftMs)) {
        const std::optional<double> before = m_lagMs;
        const bool jump = m_lagMs && !m_trustNextEstimate;
        change.adoption = adopt(found);
        noteDrift(start, found);
        if (jump) {
            m_movedFromMs = *before;
            m_seenMovedRun = 0;
            // The move happened somewhere in the windows that showed it, maybe after this one's start: until a
            // window that starts later shows it again, the frames may still hold the echo at the old lag.
            m_moveUnseen = true;
            m_nextWindow = start + msToSamples(kRecheckAfterMs);
            // Slips come in runs under load: the window that confirms one may hold the next one already.
            m_candidateMs = peak->rivalLagMs;
            m_candidateFromStall = false;
            m_candidateMisses = 0;
            m_trustNextEstimate = false;
            return change;
        }
    } else {
        // Frames with reference sound are blanked until the jump is confirmed or dropped: look again soon.
        m_candidateMs = found;
        m_candidateFromStall = false;
        m_candidateMisses = 0;
        m_nextWindow = start + msToSamples(kRecheckAfterMs);
        return change;
    }
    dropCandidate();
    m_trustNextEstimate = false;
    return change;
}

DelayTracker::Verdict DelayTracker::judge(const EchoTimeline &timeline, const std::optional<DelayEstimator::Peak> &peak,
                                          bool evidence, std::int64_t start)
{
    // Once the echo is found, coupled and shown by the frames, the linear stages hold its path and the
    // correlation follows it. Until a frame has shown it, the correlation losing it (the user talking over the
    // output blurs its peak) would drop the coupling and pass the output unchanged: the probe judges too.
    // Where the lag came from the probe, the correlation cannot judge the coupling: the probe goes on.
    const bool probing =
        !m_lagMs || m_lagFromProbe || m_coupling.state() != EchoCoupling::State::Coupled || !m_coupling.echoHeard();
    m_probeOnsetMs.reset();
    if (probing && !m_probing) {
        m_probe.reset(start);
        probeInFull();
    }
    m_probing = probing;
    if (!probing)
        return evidence ? Verdict::Echo : Verdict::NoEcho;
    if (probeSkips(peak.has_value())) {
        // The correlation alone: any peak it finds leaves the coupling unsure and the probe looks again.
        if (evidence)
            return Verdict::Echo;
        return peak ? Verdict::Unsure : Verdict::NoEcho;
    }
    // After windows it skipped, the probe goes on at this one with the path it holds (the audio between may be
    // gone already).
    m_probe.skipTo(start);
    m_probe.update(timeline, start + m_estimator.windowSamples());
    const std::optional<double> explained = m_probe.explainedDb(start, start + m_estimator.windowSamples());
    if (explained && *explained >= kUnexplainedDb) {
        probeInFull();
    } else if (m_coupling.state() == EchoCoupling::State::Uncoupled && !peak
               && ++m_quietProbes >= kQuietProbesBeforeBackOff) {
        m_probeEvery = std::min(2 * m_probeEvery, kMaxProbeEvery);
    }
    qCDebug(lcDelayTracker).nospace() << "at " << double(start) / m_settings.sampleRate
                                      << " s the long filter explains " << explained.value_or(-1)
                                      << " dB of the microphone";
    if (explained && *explained >= kExplainedDb)
        m_probeOnsetMs = m_probe.echoOnsetMs();
    if (evidence || (explained && *explained >= kExplainedDb))
        return Verdict::Echo;
    // The filter heard the microphone and explained nothing of it, or the correlation found no peak while the
    // microphone stayed quiet under the output. The filter reaches only its own span: a peak beyond it, where
    // the echo may be (a late output, captures dated apart), is not answered by the filter's silence.
    // A filter still learning a room's reflections explains only a little of them yet; in headphones it
    // explains nothing from the start.
    const bool peakBeyondProbe = peak && peak->lagMs > kProbeTailMs;
    // Unless the path it learns begins at the very edge of the lead it allows: it reaches for something earlier
    // still, the microphone's own sound that the output plays back later (a headset's sidetone), which is no
    // echo however much of the microphone it explains.
    const std::optional<double> onset = m_probe.echoOnsetMs();
    const bool reachesBeforeTheLead = onset && *onset < kLeadEdgeMs - m_settings.maxEchoLeadMs;
    if (explained && m_probe.learning() && *explained >= kLearningUnexplainedDb && !reachesBeforeTheLead)
        return Verdict::Unsure;
    if ((explained && *explained < kUnexplainedDb && !peakBeyondProbe) || (!explained && !peak))
        return Verdict::NoEcho;
    // A filter that explains some of the microphone, or a peak of middling height over a quiet one: the output
    // may reach it.
    return Verdict::Unsure;
}

// The window's lag from the probe's filter: taken where none is known, moved where the path begins clearly
// elsewhere.
DelayTracker::Change DelayTracker::followProbe(Change change)
{
    const double onset = *m_probeOnsetMs;
    m_moveUnseen = false;
    dropCandidate();
    m_trustNextEstimate = false;
    if (m_lagMs && std::abs(onset - *m_lagMs) <= kProbeMoveMs)
        return change;
    ++m_estimates;
    change.adoption = adopt(onset);
    m_lagFromProbe = true;
    qCInfo(lcDelayTracker).nospace() << "the long filter finds the echo's path beginning " << onset
                                     << " ms behind the reference";
    return change;
}

void DelayTracker::probeInFull()
{
    m_quietProbes = 0;
    m_probeEvery = 1;
    m_windowsSinceProbe = 0;
}

// Whether the probe leaves this window out. It backs off only while nothing of the output is judged to reach the
// microphone, and looks at every window again on any sign that something may: a peak of the correlation, or the
// coupling judged otherwise.
bool DelayTracker::probeSkips(bool signOfEcho)
{
    if (signOfEcho || m_coupling.state() != EchoCoupling::State::Uncoupled) {
        probeInFull();
        return false;
    }
    if (++m_windowsSinceProbe < m_probeEvery)
        return true;
    m_windowsSinceProbe = 0;
    return false;
}

DelayTracker::Adoption DelayTracker::adopt(double found)
{
    const bool first = !m_lagMs;
    m_lagFromProbe = false;
    m_driftPoints.clear();
    m_drift.reset();
    m_lagMs = found;
    if (first)
        qCInfo(lcDelayTracker).nospace() << "echo found " << found << " ms behind the reference";
    else
        qCInfo(lcDelayTracker).nospace() << "echo moved to " << found << " ms behind the reference";
    return Adoption{found, first, false};
}

// The echo sits where a stall put it. A window starting now gives the lag to the sample.
DelayTracker::Adoption DelayTracker::adoptStall(double lag, std::int64_t processed)
{
    dropCandidate();
    Adoption adoption = adopt(lag);
    adoption.stall = true;
    m_moveUnseen = false;
    m_nextWindow = processed;
    return adoption;
}

DelayTracker::Change DelayTracker::watch(const EchoTimeline &timeline, std::int64_t from)
{
    Change change;
    // While a move is unseen: frames whose waveform follows the reference at the new lag and not at the old one
    // show that the move has happened, so that the frames after them need not wait for the next window (the
    // user talking over the far end keeps much of the echo's likeness; levels alone hardly differ for lags a
    // block apart).
    if (m_moveUnseen) {
        const int follows = followsRather(timeline, from, *m_lagMs, m_movedFromMs);
        if (follows > 0)
            ++m_seenMovedRun;
        else if (follows < 0)
            m_seenMovedRun = 0;
        if (m_seenMovedRun >= kMoveSeenFrames) {
            m_moveUnseen = false;
            qCDebug(lcDelayTracker).nospace()
                << "at " << double(from) / m_settings.sampleRate << " s the frames show the echo at its new lag";
        }
    }
    // While the echo may sit where a stall of the microphone's capture moved it: frames that follow the
    // reference there show the stall, frames that follow it at the lag known so far show that the silence was
    // the microphone's own (a noise gate, a synthetic voice), and the candidate is dropped.
    if (m_candidateFromStall) {
        const int follows = followsRather(timeline, from, *m_candidateMs, *m_lagMs);
        m_stallSeenRun = follows > 0 ? m_stallSeenRun + 1 : follows < 0 ? 0 : m_stallSeenRun;
        m_stallUnseenRun = follows < 0 ? m_stallUnseenRun + 1 : follows > 0 ? 0 : m_stallUnseenRun;
        if (m_stallSeenRun >= kMoveSeenFrames) {
            qCDebug(lcDelayTracker).nospace() << "at " << double(from) / m_settings.sampleRate
                                              << " s the frames show the echo where the stall put it";
            change.adoption = adoptStall(*m_candidateMs, from);
        } else if (m_stallUnseenRun >= kMoveSeenFrames) {
            qCDebug(lcDelayTracker).nospace() << "at " << double(from) / m_settings.sampleRate
                                              << " s the frames show the echo where it was: no stall";
            dropCandidate();
        }
    }
    return change;
}

// Whether the waveform of microphone frame `from` follows the reference at `lagMs` and not at `otherMs` (1), at
// `otherMs` (-1), or neither clearly (0).
int DelayTracker::followsRather(const EchoTimeline &timeline, std::int64_t from, double lagMs, double otherMs) const
{
    std::vector<float> mic(std::size_t(m_settings.frame), 0.0f);
    std::vector<float> atLag(mic.size(), 0.0f);
    std::vector<float> atOther(mic.size(), 0.0f);
    timeline.microphone().copy(from, mic);
    timeline.reference().copy(from - msToSamples(lagMs), atLag);
    timeline.reference().copy(from - msToSamples(otherMs), atOther);
    const double followsLag = correlationCoefficient(mic, atLag);
    const double followsOther = correlationCoefficient(mic, atOther);
    if (followsLag >= kMoveSeenLikeness && followsOther < kMoveSeenLikeness / 2)
        return 1;
    return followsOther >= kMoveSeenLikeness ? -1 : 0;
}

void DelayTracker::dropCandidate()
{
    m_candidateMs.reset();
    m_candidateFromStall = false;
}

void DelayTracker::reset(std::int64_t processed)
{
    m_probing = false;
    probeInFull();
    // The next estimate, made on audio after the break only, is taken as it comes.
    m_coupling.reset();
    dropCandidate();
    m_lastPeakMs.reset();
    m_moveUnseen = false;
    m_trustNextEstimate = true;
    m_nextWindow = processed;
    m_lagFromProbe = false;
    m_probeOnsetMs.reset();
    m_driftPoints.clear();
    m_drift.reset();
}

std::optional<double> DelayTracker::driftedLagMs(std::int64_t at) const
{
    if (!m_lagMs || !m_drift)
        return std::nullopt;
    const double seconds = double(at) / m_settings.sampleRate;
    const double lag = m_drift->lagMs + m_drift->msPerSecond * (seconds - m_drift->atSeconds);
    // The line serves between two estimates; it never strays from the last one by more than they may.
    return std::clamp(lag, *m_lagMs - kDriftMs, *m_lagMs + kDriftMs);
}

// A window found the echo at `foundMs`, near its lag: the line through the last minute's estimates is drawn
// anew (least squares), placed at the middle of the window.
void DelayTracker::noteDrift(std::int64_t start, double foundMs)
{
    const double seconds = double(start + m_estimator.windowSamples() / 2) / m_settings.sampleRate;
    const std::optional<DriftLine> before = m_drift;
    const auto onLine = [&before, seconds]() {
        return before->lagMs + before->msPerSecond * (seconds - before->atSeconds);
    };
    if (before && std::abs(foundMs - onLine()) > kDriftOutlierMs)
        return;
    m_driftPoints.emplace_back(seconds, foundMs);
    while (m_driftPoints.front().first < seconds - kDriftSpanSeconds)
        m_driftPoints.pop_front();
    if (m_driftPoints.size() < kDriftMinPoints || seconds - m_driftPoints.front().first < kDriftMinSpanSeconds)
        return;
    double meanT = 0;
    double meanLag = 0;
    for (const auto &[t, lag] : m_driftPoints) {
        meanT += t;
        meanLag += lag;
    }
    meanT /= double(m_driftPoints.size());
    meanLag /= double(m_driftPoints.size());
    double covariance = 0;
    double variance = 0;
    for (const auto &[t, lag] : m_driftPoints) {
        covariance += (t - meanT) * (lag - meanLag);
        variance += (t - meanT) * (t - meanT);
    }
    const double slope = covariance / variance;
    const double span = seconds - m_driftPoints.front().first;
    if (std::abs(slope) > kMaxDriftMsPerSecond || std::abs(slope) * span < kDriftShownMs) {
        m_drift.reset();
        return;
    }
    const double fitted = meanLag + slope * (seconds - meanT);
    const double lag = before ? onLine() + std::clamp(fitted - onLine(), -kDriftStepMs, kDriftStepMs) : fitted;
    m_drift = DriftLine{seconds, lag, slope};
}

// What the microphone hears from now on, the echo with it, comes later by the stall. Stalls in a row add up.
// Before the echo is found there is nothing to move, and the windows keep their pace: windows that overlap most
// of their audio would find the same chance peak twice, and take it for the echo.
void DelayTracker::stalled(std::int64_t samples, std::int64_t processed)
{
    if (!m_lagMs)
        return;
    m_nextWindow = processed;
    m_windowAtStall = true;
    const double laterMs = double(samples) * 1000 / m_settings.sampleRate;
    m_candidateMs = (m_candidateFromStall ? *m_candidateMs : *m_lagMs) + laterMs;
    m_candidateFromStall = true;
    m_candidateMisses = 0;
    m_stallSeenRun = 0;
    m_stallUnseenRun = 0;
    qCInfo(lcDelayTracker).nospace() << "at " << double(processed) / m_settings.sampleRate
                                     << " s the microphone's capture stalled for " << laterMs
                                     << " ms: the echo is looked for at " << *m_candidateMs << " ms";
}

} // namespace brelta::platform::echo
