#pragma once

#include "platform/audio/echo/BandEchoSubtractor.h"
#include "platform/audio/echo/EchoTimeline.h"
#include "platform/audio/echo/RoomEchoStage.h"

#include <cstdint>
#include <optional>
#include <span>

namespace brelta::platform::echo {

// Takes the echo out of the microphone with what is known of its path: the bands lined up at the echo's delay
// (BandEchoSubtractor), and where the path reaches further than their window, the room's stage (RoomEchoStage).
// Whichever of the two removes clearly more of the echo alone gives the output.
//
// It also keeps what the bands held before the echo moved: after a slip of the captures the path behind the
// reference, lined up anew, is most likely the same, and it confirms that on the frames after the move
// instead of learning it again.
class LinearEchoRemoval
{
public:
    LinearEchoRemoval(int sampleRate, int frame);

    struct Frame
    {
        std::int64_t from = 0;
        std::optional<double> lagMs;
        // Where the clocks drift, the lag to a fraction of a sample (DelayTracker::driftedLagMs).
        std::optional<double> driftedLagMs;
        // The frame holds echo alone (the bands learn there), and may: the echo's delay is not in question.
        bool echoAlone = false;
        bool mayLearn = false;
        bool delaySettled = false;
        bool referenceSound = false;
        // The microphone is loud enough to show the echo.
        bool heldEcho = false;
    };
    struct Result
    {
        bool roomOutput = false;
        // The moved echo was not confirmed in time: the path must be learnt anew.
        bool learnAnew = false;
    };
    // One frame: its output into `out`.
    Result update(const EchoTimeline &timeline, const Frame &frame, std::span<float> out);

    // Everything learnt goes: the path is learnt anew at `lagMs`, over a `reverberant` room's span or a shorter
    // one (RoomEchoStage).
    void reset(std::optional<double> lagMs, bool reverberant = false);
    // The echo moved to `lagMs` after a slip: the bands go back to what they held and show that it still holds.
    void followMove(double lagMs, bool reverberant = false);
    // The echo moved by a fraction of a sample too (a stall): the bands learn its path anew, and `watch` whether
    // they do so in time.
    void relearnBands(bool watch);

    const BandEchoSubtractor &bands() const { return m_bands; }
    const RoomEchoStage &room() const { return m_room; }
    bool confirmingMove() const { return m_confirmingMove; }
    // Where the frame just put out followed the echo's source nearly throughout: the frame from the stage that
    // gave it, with the bands that follow the source taken out; empty elsewhere.
    std::span<const float> suppressed(bool roomOutput) const
    {
        return roomOutput ? m_room.bands().suppressed() : m_bands.suppressed();
    }
    // Whether the path may just have changed under the stage that puts the frame out.
    bool pathMayHaveChanged(bool roomOutput) const;
    std::int64_t referenceNeededFor(std::int64_t from) const;
    void forgetBefore(std::int64_t index) { m_room.forgetBefore(index); }

private:
    void followRelearning(bool referenceSound, std::int64_t from);
    bool confirmMove(bool referenceSound, bool heldEcho, std::int64_t from);

    int m_sampleRate;
    int m_frame;
    BandEchoSubtractor m_bands;
    RoomEchoStage m_room;
    bool m_useRoom = false;
    BandEchoSubtractor::Snapshot m_heldBands; // the bands the last time they held the echo path
    bool m_heldBandsSaved = false;
    bool m_confirmingMove = false; // the echo moved: the bands have yet to show that they still hold its path
    int m_moveConfirmations = 0;   // frames with echo in a row in which they did
    int m_moveSoundFrames = 0;     // frames with reference sound since the move
    bool m_relearning = false;     // the echo moved by a fraction of a sample: the bands learn its path anew
    // Where the clocks drift: the lag, and the drifted lag, when the drift was first followed since the path
    // was last lined up. From there on both stages follow the drift, not the lag's steps.
    struct DriftAnchor
    {
        double lagMs = 0;
        double driftedMs = 0;
    };
    std::optional<DriftAnchor> m_driftAnchor;
    std::int64_t m_bandsLag = 0;  // samples: where the bands lined the reference up on the last frame
    int m_relearnSoundFrames = 0; // frames with reference sound since
};

} // namespace brelta::platform::echo
