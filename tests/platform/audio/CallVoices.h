#pragma once

// The four voices of the echo canceller's test calls, spoken by espeak-ng: the other side's two turns and the
// user's two.

#include "platform/audio/EchoCanceller.h"
#include "testsupport/AudioFixtures.h"

#include <QDir>
#include <QString>

#include <vector>

namespace brelta::testsupport {

struct CallVoices
{
    std::vector<float> far1;
    std::vector<float> far2;
    std::vector<float> user1;
    std::vector<float> user2;

    // Speaks them into `folder` at `sampleRate`. Returns an error text, empty on success.
    QString make(const QString &folder, int sampleRate)
    {
        const auto speak = [&](const QString &name, const QString &text, std::vector<float> &out) {
            const QString path = QDir(folder).filePath(name + QStringLiteral(".wav"));
            if (QString error = makeSpeechFixture(path, text, sampleRate); !error.isEmpty())
                return error;
            out = decodeToMonoFloat(path, sampleRate).value_or(std::vector<float>{});
            return out.empty() ? QStringLiteral("cannot read %1").arg(path) : QString();
        };
        for (QString error :
             {speak(QStringLiteral("far1"),
                    QStringLiteral("Good morning everyone, thanks for joining the weekly planning "
                                   "call. Let us start with the numbers."),
                    far1),
              speak(QStringLiteral("far2"),
                    QStringLiteral("Our sales grew again this quarter, and the launch in March is "
                                   "still on track for all regions."),
                    far2),
              speak(QStringLiteral("user1"), QStringLiteral("I think we should review the budget before Friday."),
                    user1),
              speak(QStringLiteral("user2"), QStringLiteral("Sorry, may I add something about marketing?"), user2)})
            if (!error.isEmpty())
                return error;
        return {};
    }
};

// What the canceller has ready and then the rest, once the streams are complete.
inline std::vector<float> takeAll(platform::EchoCanceller &canceller)
{
    std::vector<float> output = canceller.takeOutput();
    const std::vector<float> rest = canceller.finish();
    output.insert(output.end(), rest.begin(), rest.end());
    return output;
}

} // namespace brelta::testsupport
