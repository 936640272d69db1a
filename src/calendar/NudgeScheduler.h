#pragma once

#include "backend/records/ApiMessages.h"

#include <QDateTime>
#include <QString>

namespace brelta::calendar {

// The message engine as the pre-meeting nudges reach it. The shell hands in the engine.
class NudgeScheduler
{
public:
    virtual ~NudgeScheduler() = default;
    // Shows the nudge when now lies within [earliest, latest], schedules it for `earliest` when that lies
    // ahead, or drops it. The window travels as instants: the message's local texts are for display, and a
    // wall-clock reading in the hour a fall-back night repeats names two instants.
    virtual void processNudge(const backend::ApiMessages::Message &message, const QDateTime &earliest,
                              const QDateTime &latest) = 0;
    // Drops a nudge still waiting for its time; one already shown stays.
    virtual void cancelScheduledMessage(const QString &messageId) = 0;
};

} // namespace brelta::calendar
