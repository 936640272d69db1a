#pragma once

// Voices for synthetic calls: espeak-ng speaking sentences in several languages, each voice at its own pitch
// and pace.

#include <QString>
#include <QStringList>

#include <map>
#include <span>
#include <stdexcept>
#include <vector>

namespace brelta::testcalls {

class Random;

struct Voice
{
    QString espeak; // espeak-ng's voice, with a variant: "de+m3"
    int pitch = 50; // espeak-ng's 0-99
    int wordsPerMinute = 160;
};

// The speech engine failed or is missing.
class SpeechError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Sentences spoken once and kept, so that a long call repeats no process runs.
class SpeechBank
{
public:
    explicit SpeechBank(int sampleRate) : m_sampleRate(sampleRate) {}

    // A voice of a language picked by `random` (English, German, French, Spanish, Italian, Dutch), with one
    // of the engine's variants, pitch and pace.
    static Voice pickVoice(Random &random);
    // One of a few sentences in the voice's language, spoken in it: mono samples at the bank's rate.
    // Throws SpeechError when espeak-ng does not run or gives no sound.
    const std::vector<float> &sentence(const Voice &voice, Random &random);
    // The sentences a voice of `language` ("en-gb", as its voices begin) says; none for a language it lacks.
    static QStringList sentencesIn(const QString &language);

    int sampleRate() const { return m_sampleRate; }

private:
    std::vector<float> speak(const Voice &voice, const QString &text) const;

    int m_sampleRate;
    std::map<QString, std::vector<float>> m_spoken;
};

} // namespace brelta::testcalls
