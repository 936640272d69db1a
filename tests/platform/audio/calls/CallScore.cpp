#include "CallScore.h"

#include <QStringList>

#include <algorithm>
#include <cmath>

namespace brelta::testcalls {

namespace {

// A part of the call is there when its window is louder than this, and away when quieter than the second:
// windows in between (a reverberant tail, the end of a word) are left out of the comparison.
constexpr double kPresentDbfs = -60;
constexpr double kAbsentDbfs = -70;
// The canceller decides on 10 ms frames from the start of the streams; a window the same keeps each fitted
// gain to one of its decisions.
constexpr double kWindowSeconds = 0.01;

struct Tally
{
    double before = 0; // what the microphone heard of the part
    double after = 0;  // what the output holds of it
    int windows = 0;

    void add(double heard, double left)
    {
        before += heard;
        after += left;
        ++windows;
    }
    // The change from before to after, in dB; nothing where there was nothing before.
    std::optional<double> changeDb() const
    {
        if (windows == 0 || before <= 1e-12)
            return std::nullopt;
        // A part taken out entirely reads as 120 dB down rather than as the rounding error of a silence.
        return 10 * std::log10(std::max(after, before * 1e-12) / before);
    }
};

struct WindowParts
{
    double echo = 0;   // the output's echo, both kinds, as the microphone heard it
    double user = 0;   // the user's voice as the microphone heard it
    double kept = 0;   // of it, what the output holds
    double leaked = 0; // what the output holds that is neither the user nor the noise
};

double dbfsOf(double energy, std::size_t samples)
{
    return 10 * std::log10(std::max(energy / double(samples), 1e-15));
}

// The least-squares gains of the user's voice and the microphone's noise in the output over [from, to), for
// output ≈ g·user + h·noise, with either left out where it is silent.
struct Gains
{
    double user = 0;
    double noise = 0;
};

Gains fitGains(const SyntheticCall &call, std::span<const float> output, std::size_t from, std::size_t to)
{
    double uu = 0, nn = 0, un = 0, uo = 0, no = 0;
    for (std::size_t i = from; i < to; ++i) {
        const double u = call.user[i];
        const double n = call.noise[i];
        const double o = output[i];
        uu += u * u;
        nn += n * n;
        un += u * n;
        uo += u * o;
        no += n * o;
    }
    Gains gains;
    const double determinant = uu * nn - un * un;
    if (uu > 0 && nn > 0 && determinant > 1e-9 * uu * nn) {
        gains.user = (uo * nn - no * un) / determinant;
        gains.noise = (no * uu - uo * un) / determinant;
    } else if (uu > 0) {
        gains.user = uo / uu;
    } else if (nn > 0) {
        gains.noise = no / nn;
    }
    return gains;
}

std::size_t windowOf(const SyntheticCall &call)
{
    return std::size_t(std::lround(kWindowSeconds * call.recipe.sampleRate));
}

WindowParts split(const SyntheticCall &call, std::span<const float> output, std::size_t from, std::size_t to)
{
    WindowParts parts;
    for (std::size_t i = from; i < to; ++i) {
        const double e = double(call.farEcho[i]) + call.otherEcho[i];
        parts.echo += e * e;
        parts.user += double(call.user[i]) * call.user[i];
    }
    const Gains gains = fitGains(call, output, from, to);
    for (std::size_t i = from; i < to; ++i) {
        const double rest = output[i] - gains.user * call.user[i] - gains.noise * call.noise[i];
        parts.leaked += rest * rest;
    }
    parts.kept = gains.user * gains.user * parts.user;
    return parts;
}

// The index of the stretch that holds `at`, if any.
std::optional<std::size_t> turnOf(const std::vector<Stretch> &turns, std::size_t at)
{
    for (std::size_t i = 0; i < turns.size(); ++i)
        if (at >= turns[i].from && at < turns[i].to)
            return i;
    return std::nullopt;
}

// The turn whose figure is furthest from what is wanted, among those long enough to judge.
std::optional<double> worst(const std::vector<Tally> &turns, int minimumWindows, bool echo)
{
    std::optional<double> result;
    for (const Tally &turn : turns) {
        if (turn.windows < minimumWindows)
            continue;
        const std::optional<double> measured = turn.changeDb();
        if (!measured)
            continue;
        const double change = *measured;
        if (!result)
            result = change;
        else if (echo ? change > *result : std::abs(change) > std::abs(*result))
            result = change;
    }
    return result;
}

QString figure(const std::optional<double> &value)
{
    return value ? QString::number(*value, 'f', 1) : QStringLiteral("-");
}

} // namespace

CallScore scoreCall(const SyntheticCall &call, std::span<const float> output)
{
    const std::size_t window = windowOf(call);
    const std::size_t length = std::min(output.size(), call.microphone.size());
    Tally farAlone, userAlone;
    // Per turn of the other side alone: the microphone's own noise, and what the output holds of the echo.
    std::vector<Tally> farTurnsOverNoise(call.farTurns.size());
    std::vector<Tally> farTurns(call.farTurns.size()), doubleTalkTurns(call.farTurns.size());
    std::vector<Tally> doubleTalkUserTurns(call.farTurns.size()), userTurns(call.userTurns.size());

    for (std::size_t from = 0; from + window <= length; from += window) {
        const std::size_t to = from + window;
        // The other side talks where its echo or, with headphones, its voice is there.
        const double echoLevel = dbfsOf(energyOf(std::span(call.farEcho).subspan(from, window)), window);
        const double voiceLevel = dbfsOf(energyOf(std::span(call.farVoice).subspan(from, window)), window);
        const double userLevel = dbfsOf(energyOf(std::span(call.user).subspan(from, window)), window);
        const bool farThere = std::max(echoLevel, voiceLevel) > kPresentDbfs;
        const bool farAway = std::max(echoLevel, voiceLevel) < kAbsentDbfs;
        const bool userThere = userLevel > kPresentDbfs;
        const bool userAway = userLevel < kAbsentDbfs;
        if (!(farThere || userThere))
            continue;
        const WindowParts parts = split(call, output, from, to);
        const std::size_t middle = from + window / 2;
        const std::optional<std::size_t> farTurn = turnOf(call.farTurns, middle);
        if (farThere && userAway) {
            farAlone.add(parts.echo, parts.leaked);
            if (farTurn) {
                farTurns[*farTurn].add(parts.echo, parts.leaked);
                farTurnsOverNoise[*farTurn].add(energyOf(std::span(call.noise).subspan(from, window)), parts.leaked);
            }
        } else if (farThere && userThere && farTurn) {
            doubleTalkTurns[*farTurn].add(parts.echo, parts.leaked);
            doubleTalkUserTurns[*farTurn].add(parts.user, parts.kept);
        } else if (userThere && farAway) {
            userAlone.add(parts.user, parts.kept);
            if (const auto userTurn = turnOf(call.userTurns, middle))
                userTurns[*userTurn].add(parts.user, parts.kept);
        }
    }

    // Half a second of a turn alone, or a third of a second of both talking, is enough to judge it by.
    const int half = int(std::lround(0.5 / kWindowSeconds));
    const int third = int(std::lround(0.3 / kWindowSeconds));
    const auto removed = [](const std::optional<double> &change) {
        return change ? std::optional<double>(-*change) : std::nullopt;
    };
    CallScore score;
    score.farAlone = removed(farAlone.changeDb());
    score.farAloneWorstTurn = removed(worst(farTurns, half, true));
    if (!farTurns.empty())
        score.farFirstTurn = removed(farTurns.front().changeDb());
    // A residual under the microphone's own noise is not heard, however few dB down it is; one above it is.
    // Only where there is a noise to judge by.
    for (std::size_t turn = 0; turn < farTurnsOverNoise.size(); ++turn) {
        const Tally &tally = farTurnsOverNoise[turn];
        if (tally.windows < half || tally.before <= 1e-9 * farTurns[turn].before)
            continue;
        const std::optional<double> over = tally.changeDb();
        if (over && (!score.farAloneWorstTurnOverNoise || *over > *score.farAloneWorstTurnOverNoise))
            score.farAloneWorstTurnOverNoise = over;
    }
    score.userAlone = userAlone.changeDb();
    score.userAloneWorstTurn = worst(userTurns, half, false);
    score.doubleTalkFarWorstTurn = removed(worst(doubleTalkTurns, third, true));
    score.doubleTalkUserWorstTurn = worst(doubleTalkUserTurns, third, false);
    return score;
}

std::vector<float> withoutUser(const SyntheticCall &call, std::span<const float> output, Stretch stretch)
{
    const std::size_t window = windowOf(call);
    const std::size_t length = std::min(output.size(), call.microphone.size());
    const std::size_t to = std::min(stretch.to, length);
    std::vector<float> left;
    // On the windows the figures are fitted on, so that this is the residual they measure.
    for (std::size_t from = stretch.from - stretch.from % window; from < to; from += window) {
        const Gains gains = fitGains(call, output, from, std::min(from + window, length));
        for (std::size_t i = std::max(from, stretch.from); i < std::min(from + window, to); ++i)
            left.push_back(float(output[i] - gains.user * call.user[i]));
    }
    return left;
}

QString CallScore::summary() const
{
    return QStringList{
        QStringLiteral("far alone %1 dB down (worst turn %2, first turn %3)")
                .arg(figure(farAlone), figure(farAloneWorstTurn), figure(farFirstTurn))
            + (farAloneWorstTurnOverNoise ? QStringLiteral(", its residual %1 dB against the microphone's noise")
                                                .arg(figure(farAloneWorstTurnOverNoise))
                                          : QString()),
        QStringLiteral("user alone %1 dB (worst turn %2)").arg(figure(userAlone), figure(userAloneWorstTurn)),
        QStringLiteral("double talk: far end %1 dB down, user %2 dB (worst turns)")
            .arg(figure(doubleTalkFarWorstTurn), figure(doubleTalkUserWorstTurn))}
        .join(QStringLiteral("; "));
}

} // namespace brelta::testcalls
