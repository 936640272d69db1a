/*
 * Finds a sound settings program on PATH and starts it detached. When no program is found or the
 * start fails, it logs why and, if an alert callback was given, shows the user a title and
 * instructions, then answers false. Candidate order alone decides which program wins.
 */
#include "platform/permissions/SoundSettingsLink.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QProcess>
#include <QStandardPaths>

Q_LOGGING_CATEGORY(lcSoundSettings, "brelta.platform.SoundSettingsLink")

namespace brelta::platform {

std::optional<SoundSettingsCommand> findSoundSettingsCommand()
{
    // Order is preference: the first candidate found on PATH wins, so a machine with both gets
    // gnome-control-center opened on its "sound" page.
    const SoundSettingsCommand candidates[] = {
        {QStringLiteral("gnome-control-center"), {QStringLiteral("sound")}},
        {QStringLiteral("pavucontrol"), {}},
    };
    for (const SoundSettingsCommand &candidate : candidates) {
        // findExecutable answers an empty string when the program is not on PATH; otherwise its
        // absolute path is started with the candidate's arguments unchanged.
        const QString path = QStandardPaths::findExecutable(candidate.program);
        if (!path.isEmpty())
            return SoundSettingsCommand{path, candidate.arguments};
    }
    return std::nullopt;
}

bool openSoundSettings(const SoundSettingsAlert &alert)
{
    const std::optional<SoundSettingsCommand> command = findSoundSettingsCommand();
    // startDetached answers false when the program cannot be launched, and then the failure branch
    // below runs just as when no program was found.
    if (command && QProcess::startDetached(command->program, command->arguments)) {
        qCInfo(lcSoundSettings).noquote() << "opened the sound settings with" << command->program;
        return true;
    }
    if (command)
        qCWarning(lcSoundSettings).noquote() << "the sound settings could not be started:" << command->program;
    else
        qCWarning(lcSoundSettings) << "no sound settings program found (gnome-control-center, pavucontrol)";
    // An empty std::function tests false, so a caller that passes no alert gets only the log line
    // and the false answer.
    if (alert) {
        alert(QCoreApplication::translate("SoundSettingsLink", "Open your sound settings"),
              QCoreApplication::translate(
                  "SoundSettingsLink",
                  "Brelta could not open your desktop's sound settings. Open them from your desktop's settings, "
                  "or install PulseAudio Volume Control (on Debian and Ubuntu: sudo apt install pavucontrol), "
                  "then check there that your microphone is on and not muted, and that the sound you hear "
                  "can be recorded (its \"Monitor\" is not muted)."));
    }
    return false;
}

} // namespace brelta::platform
