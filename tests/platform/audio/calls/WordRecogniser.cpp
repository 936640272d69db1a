#include "WordRecogniser.h"

#include "Acoustics.h"
#include "Speech.h"

#include <QRegularExpression>
#include <QSet>
#include <QStringList>

#include <pocketsphinx.h>
#include <sphinxbase/ckd_alloc.h>

#include <algorithm>
#include <cmath>

namespace brelta::testcalls {

namespace {

constexpr int kFramesPerSecond = 100; // the model's frame rate
constexpr int kModelRate = 16000;
// Where a stretch is brought before it is heard: a voice in a microphone, clear of the 16-bit floor.
constexpr double kSpeakingDbfs = -20;

// Every word of the calls' English sentences, in the recogniser's spelling.
QStringList englishWords()
{
    QSet<QString> words;
    for (const char *language : {"en-us", "en-gb"})
        for (const QString &sentence : SpeechBank::sentencesIn(QLatin1String(language)))
            for (const QString &word : wordsOf(sentence))
                words.insert(word);
    QStringList sorted(words.begin(), words.end());
    sorted.sort();
    return sorted;
}

// Any number of the words in any order: what the sentences say, without telling the recogniser which
// sentence comes, so that a word heard is a word in the sound and not one the grammar expects next.
QByteArray grammarOf(const QStringList &words)
{
    return QStringLiteral("#JSGF V1.0;\ngrammar words;\npublic <words> = <word>*;\n<word> = %1;\n")
        .arg(words.join(QStringLiteral(" | ")))
        .toUtf8();
}

// "two(2)", the recogniser's second pronunciation of "two", is "two"; fillers and silences are no words.
QString wordOf(const char *segment)
{
    QString word = QString::fromUtf8(segment);
    if (word.startsWith(QLatin1Char('<')) || word.startsWith(QLatin1Char('[')) || word == QLatin1String("(NULL)"))
        return {};
    const qsizetype variant = word.indexOf(QLatin1Char('('));
    return variant > 0 ? word.left(variant) : word;
}

} // namespace

QStringList wordsOf(const QString &sentence)
{
    static const QRegularExpression word(QStringLiteral("[a-z']+"));
    QStringList words;
    for (const QRegularExpressionMatch &match : word.globalMatch(sentence.toLower()))
        words.append(match.captured());
    return words;
}

void WordRecogniser::Free::operator()(cmd_ln_s *config) const
{
    cmd_ln_free_r(config);
}

void WordRecogniser::Free::operator()(ps_decoder_s *decoder) const
{
    ps_free(decoder);
}

WordRecogniser::WordRecogniser(int sampleRate)
{
    if (sampleRate != kModelRate)
        throw RecogniserError("the recogniser's model hears 16 kHz only, not " + std::to_string(sampleRate) + " Hz");
    const QByteArray model = QByteArrayLiteral(BRELTA_POCKETSPHINX_MODELDIR "/en-us/");
    // Each stretch is heard on its own: its cepstral mean from itself alone, no noise estimate and no dither
    // carried over from the stretches before, so that the same sound gives the same words whatever was heard
    // before it. Without the recogniser's own noise subtraction, a noise masks the words under it as it does
    // for a listener.
    m_config.reset(cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", (model + "en-us").constData(), "-dict",
                               (model + "cmudict-en-us.dict").constData(), "-samprate", "16000", "-remove_silence",
                               "no", "-remove_noise", "no", "-cmn", "batch", "-dither", "no", "-logfn", "/dev/null",
                               nullptr));
    if (m_config)
        m_decoder.reset(ps_init(m_config.get()));
    if (!m_decoder)
        throw RecogniserError("pocketsphinx cannot load its en-us model from " + model.toStdString());
    const QStringList words = englishWords();
    for (const QString &word : words) {
        char *phones = ps_lookup_word(m_decoder.get(), word.toUtf8().constData());
        if (!phones)
            throw RecogniserError("the recogniser's dictionary lacks \"" + word.toStdString() + "\"");
        ckd_free(phones);
    }
    if (ps_set_jsgf_string(m_decoder.get(), "words", grammarOf(words).constData()) < 0
        || ps_set_search(m_decoder.get(), "words") < 0)
        throw RecogniserError("the recogniser does not take the sentences' grammar");
}

std::vector<HeardWord> WordRecogniser::listen(std::span<const float> samples, double startSeconds)
{
    // As a recording keeps it, in 16 bits: a residual under the last bit is not in the file to be heard.
    std::vector<int16> pcm(samples.size());
    std::transform(samples.begin(), samples.end(), pcm.begin(),
                   [](float sample) { return int16(std::lround(std::clamp(sample, -1.0f, 1.0f) * 32767)); });
    double energy = 0;
    for (const int16 sample : pcm)
        energy += double(sample) * sample;
    if (energy == 0)
        return {};
    const double gain = dbToGain(kSpeakingDbfs) * 32767 / std::sqrt(energy / double(pcm.size()));
    for (int16 &sample : pcm)
        sample = int16(std::clamp(std::lround(sample * gain), -32767L, 32767L));
    if (ps_start_utt(m_decoder.get()) < 0 || ps_process_raw(m_decoder.get(), pcm.data(), pcm.size(), FALSE, TRUE) < 0
        || ps_end_utt(m_decoder.get()) < 0)
        throw RecogniserError("the recogniser failed on a stretch of " + std::to_string(samples.size()) + " samples");
    std::vector<HeardWord> heard;
    for (ps_seg_t *segment = ps_seg_iter(m_decoder.get()); segment; segment = ps_seg_next(segment)) {
        const QString word = wordOf(ps_seg_word(segment));
        if (word.isEmpty())
            continue;
        int first = 0;
        int last = 0;
        ps_seg_frames(segment, &first, &last);
        heard.push_back({word, startSeconds + double(first) / kFramesPerSecond,
                         startSeconds + double(last + 1) / kFramesPerSecond});
    }
    return heard;
}

} // namespace brelta::testcalls
