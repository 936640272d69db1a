#pragma once

// An offline recogniser that tells whether a stretch of sound still holds words a listener could make out:
// pocketsphinx with its en-us model, listening for the words of the synthetic calls' English sentences.
// Each stretch is kept in 16 bits, as a recording keeps it, and brought to a speaking level before it is
// heard, so a residual far down in level but above whatever noise lies under it still comes out as words, as
// it would to a listener who turns the volume up.

#include <QString>
#include <QStringList>

#include <memory>
#include <span>
#include <stdexcept>
#include <vector>

struct ps_decoder_s;
struct cmd_ln_s;

namespace brelta::testcalls {

struct HeardWord
{
    QString word;    // lower case, as the sentences spell it
    double from = 0; // seconds
    double to = 0;
};

// The recogniser or its model is missing, or the model lacks a word of the sentences.
class RecogniserError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// A sentence's words in the recogniser's spelling: lower case, without punctuation.
QStringList wordsOf(const QString &sentence);

class WordRecogniser
{
public:
    // Throws RecogniserError.
    explicit WordRecogniser(int sampleRate);

    // The words heard in `samples`, timed from `startSeconds`; none in silence.
    std::vector<HeardWord> listen(std::span<const float> samples, double startSeconds);

private:
    struct Free
    {
        void operator()(cmd_ln_s *config) const;
        void operator()(ps_decoder_s *decoder) const;
    };
    std::unique_ptr<cmd_ln_s, Free> m_config;
    std::unique_ptr<ps_decoder_s, Free> m_decoder;
};

} // namespace brelta::testcalls
