#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace brelta::platform {

// The desktop's sound settings, where the user picks and unmutes the microphone: GNOME's sound panel,
// else PulseAudio's volume control. Nothing else on a desktop opens them reliably ("settings://" is
// handled almost nowhere), so without either the user is told what to install or open.
struct SoundSettingsCommand
{
    QString program;
    QStringList arguments;
};

// The first of those found on PATH; none when no candidate is installed.
std::optional<SoundSettingsCommand> findSoundSettingsCommand();

// Shows a title and a message modally; the shell hands in the kit's alert.
using SoundSettingsAlert = std::function<void(const QString &title, const QString &message)>;

// Starts the sound settings detached, with fixed arguments. When none is installed or it does not start,
// says so through `alert` (when given) and answers false.
bool openSoundSettings(const SoundSettingsAlert &alert = {});

} // namespace brelta::platform
