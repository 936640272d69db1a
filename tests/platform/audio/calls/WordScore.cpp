#include "WordScore.h"

#include "CallScore.h"
#include "Speech.h"
#include "WordRecogniser.h"

#include <QRegularExpression>
#include <QSet>
#include <QStringList>

#include <algorithm>
#include <cmath>

namespace brelta::testcalls {

namespace {

// Shorter words (a, to, on, the) are what a recogniser makes of any short sound: they are listened for, so
// that they do not turn into longer ones, but they count neither way.
constexpr qsizetype kShortestWord = 4;
// The same word counts as heard again when its middle is this close to where it was heard first: a word is
// longer than this, so a word further off is another.
constexpr double kSameMomentSeconds = 0.3;
// Stretches shorter than these hold too little for a word to be told apart from its neighbours.
constexpr double kShortestAloneSeconds = 0.5;
constexpr double kShortestDoubleTalkSeconds = 0.3;

// Where each side's stretches of the call are: the other side alone, and both at once.
struct Stretches
{
    std::vector<Stretch> farAlone;
    std::vector<Stretch> doubleTalk;
};

Stretches stretchesOf(const SyntheticCall &call)
{
    const auto samples = [&call](double seconds) { return std::size_t(std::lround(seconds * call.recipe.sampleRate)); };
    Stretches stretches;
    for (const Stretch &far : call.farTurns) {
        std::size_t from = far.from;
        for (const Stretch &user : call.userTurns) {
            if (user.to <= far.from || user.from >= far.to)
                continue;
            const Stretch both{std::max(far.from, user.from), std::min(far.to, user.to)};
            if (both.to - both.from >= samples(kShortestDoubleTalkSeconds))
                stretches.doubleTalk.push_back(both);
            if (both.from > from && both.from - from >= samples(kShortestAloneSeconds))
                stretches.farAlone.push_back({from, both.from});
            from = std::max(from, both.to);
        }
        if (far.to > from && far.to - from >= samples(kShortestAloneSeconds))
            stretches.farAlone.push_back({from, far.to});
    }
    return stretches;
}

// The language a side's voice speaks, as the call names its voices ("far end en-gb+m7, user de+f2").
QString languageOf(const SyntheticCall &call, const char *side)
{
    return QRegularExpression(QStringLiteral("%1 ([a-z-]+)").arg(QLatin1String(side))).match(call.voices).captured(1);
}

// The words a side's sentences hold, in its language, that count: a word heard that is not among them is
// the recogniser's mistake, not a word of that side.
QSet<QString> scriptOf(const QString &language)
{
    QSet<QString> script;
    for (const QString &sentence : SpeechBank::sentencesIn(language))
        for (const QString &word : wordsOf(sentence))
            if (word.size() >= kShortestWord)
                script.insert(word);
    return script;
}

// How many of the words of `script` heard in `first` come out again in `again` at the same moment, each
// heard word matched once.
WordTally tally(const QSet<QString> &script, const std::vector<HeardWord> &first, std::vector<HeardWord> again)
{
    WordTally result;
    const auto middle = [](const HeardWord &word) { return (word.from + word.to) / 2; };
    for (const HeardWord &word : first) {
        if (!script.contains(word.word))
            continue;
        ++result.of;
        const auto same = std::find_if(again.begin(), again.end(), [&](const HeardWord &other) {
            return other.word == word.word && std::abs(middle(other) - middle(word)) <= kSameMomentSeconds;
        });
        if (same != again.end()) {
            ++result.heard;
            again.erase(same);
        }
    }
    return result;
}

void add(WordTally &into, const WordTally &more)
{
    into.heard += more.heard;
    into.of += more.of;
}

QString textOf(const WordTally &tally)
{
    return QStringLiteral("%1 of %2").arg(tally.heard).arg(tally.of);
}

} // namespace

WordScore scoreWords(const SyntheticCall &call, std::span<const float> output, WordRecogniser &recogniser)
{
    const double rate = call.recipe.sampleRate;
    const std::size_t length = std::min(output.size(), call.microphone.size());
    const auto heardIn = [&](std::span<const float> track, const Stretch &stretch) {
        const std::size_t to = std::min(stretch.to, length);
        if (stretch.from >= to)
            return std::vector<HeardWord>{};
        return recogniser.listen(track.subspan(stretch.from, to - stretch.from), double(stretch.from) / rate);
    };
    WordScore score;
    const QString farLanguage = languageOf(call, "far end");
    const QString userLanguage = languageOf(call, "user");
    if (farLanguage.startsWith(QLatin1String("en-"))) {
        const QSet<QString> script = scriptOf(farLanguage);
        const Stretches stretches = stretchesOf(call);
        FarWords far;
        for (const Stretch &stretch : stretches.farAlone) {
            const std::vector<HeardWord> said = heardIn(call.farEcho, stretch);
            add(far.alone, tally(script, said, heardIn(output, stretch)));
            add(far.aloneMicrophone, tally(script, said, heardIn(call.microphone, stretch)));
        }
        for (const Stretch &stretch : stretches.doubleTalk) {
            const std::vector<HeardWord> said = heardIn(call.farEcho, stretch);
            const double at = double(stretch.from) / rate;
            add(far.doubleTalk, tally(script, said, recogniser.listen(withoutUser(call, output, stretch), at)));
            add(far.doubleTalkMicrophone,
                tally(script, said, recogniser.listen(withoutUser(call, call.microphone, stretch), at)));
        }
        score.far = far;
    }
    if (userLanguage.startsWith(QLatin1String("en-"))) {
        const QSet<QString> script = scriptOf(userLanguage);
        // The user as the microphone heard them, its noise included: the canceller is not asked to take the
        // noise out, so words the noise hides are not counted against it.
        std::vector<float> heardUser = call.user;
        for (std::size_t i = 0; i < heardUser.size(); ++i)
            heardUser[i] += call.noise[i];
        WordTally user;
        for (const Stretch &turn : call.userTurns)
            add(user, tally(script, heardIn(heardUser, turn), heardIn(output, turn)));
        score.user = user;
    }
    return score;
}

QString WordScore::summary() const
{
    QStringList parts;
    if (far)
        parts << QStringLiteral("far end's words alone %1 in the output (microphone %2), in double talk %3 with "
                                "the user fitted out (microphone %4)")
                     .arg(textOf(far->alone), textOf(far->aloneMicrophone), textOf(far->doubleTalk),
                          textOf(far->doubleTalkMicrophone));
    else
        parts << QStringLiteral("the far end speaks no English: its words are not checked");
    if (user)
        parts << QStringLiteral("user's words %1 kept").arg(textOf(*user));
    else
        parts << QStringLiteral("the user speaks no English: their words are not checked");
    return parts.join(QStringLiteral("; "));
}

} // namespace brelta::testcalls
