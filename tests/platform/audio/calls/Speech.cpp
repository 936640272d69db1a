/*
 * Makes speech clips for synthetic calls by running espeak-ng as a child process and turning its
 * WAV output into float mono samples at the bank's rate. pickVoice draws a language, a variant, a
 * pitch and a pace from the seeded random source. sentence draws one of that language's six
 * sentences and caches its samples under a key of voice, pitch, pace and text, so espeak-ng runs
 * once per key. speak reads the RIFF stream, resamples it through PcmConverter and trims the quiet
 * ends.
 */
#include "Speech.h"

#include "Acoustics.h"
#include "platform/audio/PcmConverter.h"

#include <QProcess>
#include <QtEndian>

#include <array>
#include <cstring>

namespace brelta::testcalls {

using platform::PcmBuffer;
using platform::PcmConverter;
using platform::PcmFormat;
using platform::SampleType;

namespace {

// One table row: the espeak-ng voice code, which languageOf and sentencesIn also match as the
// language, and six sentences in that language.
struct Language
{
    const char *voice;
    std::array<const char *, 6> sentences;
};

// Seven rows, two of them English; pickVoice draws a row uniformly, so each row comes up with
// probability 1/7 and English with 2/7.
const std::array<Language, 7> kLanguages{{
    {"en-us",
     {"Good morning everyone, thanks for joining the weekly planning call.",
      "Our sales grew again this quarter, and the launch is still on track.",
      "Could you share your screen so that we can all look at the numbers?",
      "I am not sure the budget covers the second phase of the project.",
      "Let us come back to that point after the customer review on Thursday.",
      "The team in Boston finished the migration two days ahead of schedule."}},
    {"en-gb",
     {"Right, shall we get started? We have quite a lot to get through today.",
      "The supplier rang this morning about the delayed shipment to Leeds.",
      "Honestly, I think we should push the deadline back by a fortnight.",
      "Has anyone had a chance to read the proposal I sent round on Monday?",
      "We might need a second opinion from the legal team before we sign.",
      "Brilliant, thank you, that is really helpful for the board meeting."}},
    {"de",
     {"Guten Morgen zusammen, danke, dass ihr euch die Zeit genommen habt.",
      "Die Zahlen aus dem letzten Quartal sehen deutlich besser aus als erwartet.",
      "Können wir den Termin mit dem Kunden auf nächste Woche verschieben?",
      "Ich schicke euch die Unterlagen gleich nach dem Gespräch per Mail.",
      "Das Projektteam in München braucht noch zwei zusätzliche Entwickler.",
      "Wir sollten die Preise erst nach der Messe im Frühjahr anpassen."}},
    {"fr-fr",
     {"Bonjour à tous, merci d'être présents pour cette réunion mensuelle.",
      "Les résultats du trimestre dépassent nos prévisions dans toutes les régions.",
      "Est-ce que tu peux nous envoyer la présentation avant demain midi?",
      "Je pense qu'il faut revoir le calendrier avec l'équipe de Lyon.",
      "Le client attend une réponse définitive avant la fin du mois.",
      "Nous allons recruter deux personnes de plus pour le service commercial."}},
    {"es",
     {"Buenos días a todos, gracias por conectaros a la reunión de hoy.",
      "Las ventas en Madrid y Barcelona han subido más de lo esperado.",
      "¿Podemos revisar el presupuesto antes de enviarlo al cliente?",
      "Creo que el lanzamiento tendría que esperar hasta después del verano.",
      "El equipo de soporte ha resuelto casi todas las incidencias abiertas.",
      "Te mando el informe completo esta tarde, antes de las cinco."}},
    {"it",
     {"Buongiorno a tutti, grazie per essere collegati così presto.",
      "Il fatturato del trimestre è cresciuto in quasi tutti i mercati.",
      "Possiamo spostare la riunione con il fornitore a giovedì prossimo?",
      "Secondo me dobbiamo semplificare l'offerta prima del lancio.",
      "Il nuovo magazzino vicino a Milano sarà pronto entro settembre.",
      "Mandami pure i commenti sul contratto entro la fine della settimana."}},
    {"nl",
     {"Goedemorgen allemaal, fijn dat jullie er vandaag bij kunnen zijn.",
      "De omzet in het tweede kwartaal is flink gestegen ten opzichte van vorig jaar.",
      "Kunnen we de planning voor de nieuwe website nog een keer doorlopen?",
      "Ik denk dat we eerst met de klant moeten praten voordat we beslissen.",
      "Het team in Utrecht werkt deze week aan de laatste aanpassingen.",
      "Ik stuur jullie na het gesprek een korte samenvatting van de afspraken."}},
}};

// Variant names that pickVoice appends after '+', drawn uniformly.
const std::array<const char *, 10> kVariants{"m1", "m2", "m3", "m4", "m7", "f1", "f2", "f3", "f4", "f5"};

const Language &languageOf(const Voice &voice)
{
    // The part before the first '+': "de+m3" gives "de", and a code without '+' is taken whole.
    const QString code = voice.espeak.section(QLatin1Char('+'), 0, 0);
    for (const Language &language : kLanguages)
        if (code == QLatin1String(language.voice))
            return language;
    // An unknown code falls back to the first row, en-us, rather than failing.
    return kLanguages.front();
}

// The samples of espeak-ng's WAV output: 16-bit mono PCM after a RIFF header whose sizes it leaves unset
// when it writes to a pipe, so the data runs to the end.
std::vector<std::int16_t> wavSamples(const QByteArray &wav, int &rate)
{
    // 44 bytes is the canonical header's size; anything shorter or not opening with RIFF yields no
    // samples, which speak reports as an error.
    if (wav.size() < 44 || !wav.startsWith("RIFF"))
        return {};
    // In the canonical layout the sample rate sits at byte 24, and it is read even when no data
    // chunk follows.
    rate = int(qFromLittleEndian<quint32>(wav.constData() + 24));
    // The search starts at byte 12, past the RIFF and WAVE tags; the chunk's 8-byte id and size
    // are then skipped, and the size itself is ignored because the data runs to the end.
    const qsizetype data = wav.indexOf("data", 12);
    if (data < 0)
        return {};
    const qsizetype from = data + 8;
    // Integer halving drops an odd trailing byte.
    std::vector<std::int16_t> samples(std::size_t((wav.size() - from) / 2));
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = qFromLittleEndian<qint16>(wav.constData() + from + qsizetype(2 * i));
    return samples;
}

} // namespace

Voice SpeechBank::pickVoice(Random &random)
{
    // The draws come in a fixed order: language, variant, pitch, then pace. Reordering them
    // changes which voice a seed gives.
    const Language &language = kLanguages[random.index(kLanguages.size())];
    Voice voice;
    voice.espeak =
        QLatin1String(language.voice) + QLatin1Char('+') + QLatin1String(kVariants[random.index(kVariants.size())]);
    // index returns [0, count), so pitch falls in 30 to 69 and pace in 145 to 179 words per
    // minute.
    voice.pitch = 30 + int(random.index(40));
    voice.wordsPerMinute = 145 + int(random.index(35));
    return voice;
}

// The whole voice code must match, so "en" finds nothing, while "en-gb" finds that row's six
// sentences.
QStringList SpeechBank::sentencesIn(const QString &language)
{
    QStringList sentences;
    for (const Language &known : kLanguages)
        if (language == QLatin1String(known.voice))
            for (const char *sentence : known.sentences)
                sentences.append(QString::fromUtf8(sentence));
    return sentences;
}

const std::vector<float> &SpeechBank::sentence(const Voice &voice, Random &random)
{
    const Language &language = languageOf(voice);
    // The sentence is drawn even when its samples are cached, so each call uses exactly one random
    // number and a seed's sequence does not depend on the cache.
    const QString text = QString::fromUtf8(language.sentences[random.index(language.sentences.size())]);
    // The key carries everything passed to espeak-ng, so voices that differ only in pitch or pace
    // are spoken separately.
    const QString key =
        QStringLiteral("%1/%2/%3/%4").arg(voice.espeak).arg(voice.pitch).arg(voice.wordsPerMinute).arg(text);
    auto found = m_spoken.find(key);
    // Synthesis happens only on a miss. std::map does not move its values, so the returned
    // reference stays valid as more sentences are added.
    if (found == m_spoken.end())
        found = m_spoken.emplace(key, speak(voice, text)).first;
    return found->second;
}

std::vector<float> SpeechBank::speak(const Voice &voice, const QString &text) const
{
    QProcess espeak;
    espeak.start(QStringLiteral("espeak-ng"),
                 {QStringLiteral("-v"), voice.espeak, QStringLiteral("-p"), QString::number(voice.pitch),
                  QStringLiteral("-s"), QString::number(voice.wordsPerMinute), QStringLiteral("--stdout"), text});
    // Waits up to 30 s. A timeout, a crash or a nonzero exit throws, with the process's error
    // string and its stderr in the message.
    if (!espeak.waitForFinished(30000) || espeak.exitStatus() != QProcess::NormalExit || espeak.exitCode() != 0)
        throw SpeechError(QStringLiteral("espeak-ng -v %1 failed: %2 %3")
                              .arg(voice.espeak, espeak.errorString(), QString::fromUtf8(espeak.readAllStandardError()))
                              .toStdString());
    int rate = 0;
    const std::vector<std::int16_t> spoken = wavSamples(espeak.readAllStandardOutput(), rate);
    // Catches a missing or empty data chunk, as well as a zero rate read from a bad header.
    if (spoken.empty() || rate <= 0)
        throw SpeechError(
            QStringLiteral("espeak-ng -v %1 gave no sound for \"%2\"").arg(voice.espeak, text).toStdString());

    // Converts 16-bit samples at espeak-ng's rate to float at the bank's rate. flush returns what
    // the converter still holds, so both blocks are appended in order.
    const PcmFormat from{SampleType::Int16, rate, 1};
    const PcmFormat to{SampleType::Float32, m_sampleRate, 1};
    PcmConverter converter(from, to);
    const auto bytes = std::as_bytes(std::span(spoken));
    std::vector<float> out;
    const auto append = [&out](const PcmBuffer &block) {
        // Keeps only the block's valid frames of its single channel.
        const auto channel = block.floatChannel(0).first(block.frameLength());
        out.insert(out.end(), channel.begin(), channel.end());
    };
    append(converter.convert(PcmBuffer::fromInterleaved(from, bytes)));
    append(converter.flush());
    // espeak-ng leaves a little silence at either end; trim it so that a turn's span is its speech.
    const auto loud = [](float sample) { return std::abs(sample) > 1e-3f; };
    const auto first = std::find_if(out.begin(), out.end(), loud);
    const auto last = std::find_if(out.rbegin(), out.rend(), loud).base();
    // An all-quiet clip leaves first at end and last at begin, so the result is empty.
    return first < last ? std::vector<float>(first, last) : std::vector<float>{};
}

} // namespace brelta::testcalls
