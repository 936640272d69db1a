#pragma once

// What the echo canceller left of each part of a synthetic call, stretch by stretch.
//
// The canceller is adaptive and gates frames, so its output cannot be split into its inputs' shares by
// running it twice. The split here leans the other way instead: in each 10 ms frame, the least-squares
// gains of the user's voice and the microphone's noise are fitted to the output, and the user's share is
// that gain times their voice. Everything else the output holds counts as what is left of the echo: the
// echo itself and anything the canceller made of the user's voice but the voice (a user filtered or
// smeared counts against it twice: their share drops and the far end's rises). A canceller that passes the
// echo in double talk is caught, and so is one that blanks the user: neither can pass by making the output's
// level look right.

#include "SyntheticCall.h"

#include <optional>
#include <span>

namespace brelta::testcalls {

struct CallScore
{
    // How far the echo comes out below what the microphone heard of it, in dB (positive: removed), where the
    // other side talks alone: over the whole call, in its worst turn, and in its first turn.
    std::optional<double> farAlone;
    std::optional<double> farAloneWorstTurn;
    std::optional<double> farFirstTurn;
    // Where the microphone has a noise of its own: what the output holds of the echo against that noise in the
    // turn of the other side alone where it stands highest, in dB (below 0: under the noise, not heard).
    std::optional<double> farAloneWorstTurnOverNoise;
    // The user's level after the canceller against before it, in dB (0: kept), where they talk alone: over
    // the call and in their worst turn.
    std::optional<double> userAlone;
    std::optional<double> userAloneWorstTurn;
    // Where both talk: the echo removed and the user's change, in their worst turns.
    std::optional<double> doubleTalkFarWorstTurn;
    std::optional<double> doubleTalkUserWorstTurn;

    // One line for a log: every figure, "-" where the call has none.
    QString summary() const;
};

// `output` is the canceller's, sample for sample against the call's microphone.
CallScore scoreCall(const SyntheticCall &call, std::span<const float> output);

// The output over `stretch` with the user's share taken out, as the figures fit it: the echo left over the
// microphone's noise, and what the canceller made of the user but their voice.
std::vector<float> withoutUser(const SyntheticCall &call, std::span<const float> output, Stretch stretch);

} // namespace brelta::testcalls
