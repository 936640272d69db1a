#pragma once

#include <QByteArray>
#include <QTimeZone>
#include <QtGlobal>

#include <ctime>

namespace brelta::testsupport {

// The process's time zone as the user's system sets it (TZ, as after travel), for the life of the scope;
// the zone the process had comes back afterwards. Code under test reads it as users' programs do:
// QTimeZone::systemTimeZone() and local time.
class TimeZoneScope
{
public:
    explicit TimeZoneScope(const QByteArray &zone)
        : m_previous(qgetenv("TZ"))
        , m_hadPrevious(qEnvironmentVariableIsSet("TZ"))
    {
        moveTo(zone);
    }
    ~TimeZoneScope()
    {
        if (m_hadPrevious)
            qputenv("TZ", m_previous);
        else
            qunsetenv("TZ");
        ::tzset();
    }
    TimeZoneScope(const TimeZoneScope &) = delete;
    TimeZoneScope &operator=(const TimeZoneScope &) = delete;

    // The system's zone changes while the program runs.
    static void moveTo(const QByteArray &zone)
    {
        qputenv("TZ", zone);
        ::tzset();
        if (QTimeZone::systemTimeZoneId() != zone)
            qFatal("the system time zone does not follow TZ=%s", zone.constData());
    }

private:
    QByteArray m_previous;
    bool m_hadPrevious;
};

} // namespace brelta::testsupport
