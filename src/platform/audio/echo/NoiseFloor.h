#pragma once

namespace brelta::platform::echo {

// The level of a stream's steady noise (a fan beside the microphone, the other side's room in the output),
// followed frame by frame: it falls at once to a quieter frame and rises slowly, so that the pauses between
// words hold it down while speech goes on. Sound is what stands clearly above it; noise is no evidence of an
// echo, nor of a user.
class NoiseFloor
{
public:
    // How far above the floor a frame must be to count as more than the noise.
    static constexpr double kAboveNoiseDb = 10;

    // A microphone's capture hands over digital silence until it starts, and that is no noise of the room: with
    // `skipLeadingSilence` the floor starts at the first frame that holds any sound. An output that plays nothing
    // is digital silence that counts.
    explicit NoiseFloor(bool skipLeadingSilence = false) : m_skipLeadingSilence(skipLeadingSilence) {}

    // One 10 ms frame's level, in dBFS.
    void update(double levelDbfs);
    void reset();

    // About -130 before any frame and with digital silence.
    double levelDbfs() const { return m_floor; }
    // Whether a frame this loud stands clearly above the noise.
    bool above(double levelDbfs) const { return levelDbfs > m_floor + kAboveNoiseDb; }

private:
    bool m_skipLeadingSilence;
    double m_floor = -130;
    bool m_started = false;
};

} // namespace brelta::platform::echo
