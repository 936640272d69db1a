/*
 * Checks the analytics event catalogue: each event type's literal name, the order in which its
 * field visitor yields keys, and the property map built from an event, which adds the schema
 * version and source type. Further tests pin exact property values and nulls for sample events,
 * the JSON form that leaves absent optionals out, round trips through JSON text, and the decoder's
 * refusals together with the path of the failing key. The raw texts of the three enumerations are
 * compared against lists written out in the test, and their case counts are checked against the
 * tables.
 */
#include "analytics/Event.h"
#include "analytics/TrackableEvent.h"

#include <QTest>

#include <algorithm>
#include <functional>

using brelta::analytics::TrackableEvent;
using brelta::platform::AnalyticsProperties;
using brelta::platform::JsonDecodeError;
namespace event = brelta::analytics::event;

namespace {

// Properties are compared through their dumped JSON text, which QCOMPARE can print in full when
// two maps differ.
QString describe(const AnalyticsProperties &properties)
{
    return QString::fromStdString(brelta::platform::toJson(properties).dump());
}

QString describe(const nlohmann::ordered_json &json)
{
    return QString::fromStdString(json.dump());
}

// Collects the keys the event's fields visitor passes, in visit order, and ignores the values. The
// length is passed explicitly because a string_view need not end in a terminator.
template<TrackableEvent E>
QStringList fieldKeys(const E &value)
{
    QStringList keys;
    E::fields(value, [&keys](std::string_view key, const auto &) {
        keys << QString::fromLatin1(key.data(), qsizetype(key.size()));
    });
    return keys;
}

// Gives the raw text an enumeration case is sent as, for example "Main View" for
// ScreenName::MainView.
template<typename E>
QString rawText(E value)
{
    const std::string_view raw = brelta::platform::enumRawValue(value);
    return QString::fromUtf8(raw.data(), qsizetype(raw.size()));
}

// Property keys are compared as sets: the expected lists give only which keys exist, not the map's
// order.
QStringList sorted(QStringList list)
{
    list.sort();
    return list;
}

// Adds one row for event type E, built from a default-constructed event. mediaType stays empty for
// events without a "media_type" property, and the row test then skips that comparison.
template<TrackableEvent E>
void addEventRow(const char *tag, const QString &literal, const QStringList &fieldsAfterName)
{
    const E built{};
    QStringList propertyKeys;
    QString mediaType;
    for (const auto &[key, value] : brelta::analytics::properties(built)) {
        propertyKeys << key;
        if (key == QLatin1String("media_type"))
            mediaType = std::get<QString>(value);
    }
    QTest::newRow(tag) << literal << fieldsAfterName << built.name
                       << QString::fromLatin1(E::literal.data(), qsizetype(E::literal.size())) << fieldKeys(built)
                       << propertyKeys << mediaType;
}

// These are the two fields that every recording event below starts with. Upload Failed places
// "reason" between them.
const QStringList kRecordingFields{"media_type", "media_format"};

// Reads `text` as the event named by `type` and throws what decoding throws.
void decodeAs(const QString &type, const QByteArray &text)
{
    using Decoder = std::function<void(const QByteArray &)>;
    // Maps an event type name to a decoder. Each lambda discards the decoded event, so only
    // whether decoding throws matters. The table is built once, on the first call.
    static const QHash<QString, Decoder> decoders{
        {"RecordingPauseFailed",
         [](const QByteArray &t) { brelta::analytics::decodeEvent<event::RecordingPauseFailed>(t); }},
        {"RecordingSent", [](const QByteArray &t) { brelta::analytics::decodeEvent<event::RecordingSent>(t); }},
        {"InteractionTaken", [](const QByteArray &t) { brelta::analytics::decodeEvent<event::InteractionTaken>(t); }},
        {"ScreenShown", [](const QByteArray &t) { brelta::analytics::decodeEvent<event::ScreenShown>(t); }},
        {"SyncGoogleCalendarEvents",
         [](const QByteArray &t) { brelta::analytics::decodeEvent<event::SyncGoogleCalendarEvents>(t); }},
    };
    // A type missing from the table yields an empty function, and calling it throws
    // std::bad_function_call rather than JsonDecodeError.
    decoders.value(type)(text);
}

} // namespace

// Pairs data-driven checks over the whole catalogue with fixed cases whose expected properties or
// JSON are written out in full.
class EventCatalogueTest : public QObject
{
    Q_OBJECT

private slots:
    // Each row holds the expected literal and the field keys after "name" in visit order, beside
    // what the built event actually reports.
    void everyEventHasItsLiteralAndKeys_data()
    {
        QTest::addColumn<QString>("literal");
        QTest::addColumn<QStringList>("fieldsAfterName");
        QTest::addColumn<QString>("builtName");
        QTest::addColumn<QString>("declaredLiteral");
        QTest::addColumn<QStringList>("visitedFields");
        QTest::addColumn<QStringList>("propertyKeys");
        QTest::addColumn<QString>("mediaType");

        // For example, this row expects the visit order name, media_type, media_format. It expects
        // those three keys plus schema_version and source_type among the properties.
        addEventRow<event::RecordingStartFailed>("RecordingStartFailed", "Recording Start Failed", kRecordingFields);
        addEventRow<event::RecordingStartSucceeded>("RecordingStartSucceeded", "Recording Start Succeeded",
                                                    kRecordingFields + QStringList{"recording_title"});
        addEventRow<event::RecordingPauseFailed>("RecordingPauseFailed", "Recording Pause Failed",
                                                 kRecordingFields + QStringList{"error_message"});
        addEventRow<event::RecordingPauseSucceeded>("RecordingPauseSucceeded", "Recording Pause Succeeded",
                                                    kRecordingFields);
        addEventRow<event::RecordingResumeFailed>("RecordingResumeFailed", "Recording Resume Failed",
                                                  kRecordingFields + QStringList{"error_message"});
        addEventRow<event::RecordingResumeSucceeded>("RecordingResumeSucceeded", "Recording Resume Succeeded",
                                                     kRecordingFields);
        addEventRow<event::RecordingEndFailed>("RecordingEndFailed", "Recording End Failed",
                                               kRecordingFields + QStringList{"error_message"});
        addEventRow<event::RecordingEndSucceeded>(
            "RecordingEndSucceeded", "Recording End Succeeded",
            kRecordingFields + QStringList{"recording_title", "recording_length_sec", "recording_size_bytes"});
        // These four fields are shared by the three upload events; Recording Sent lists them in
        // the same order.
        const QStringList uploadFields{"recording_title", "recording_length_sec", "recording_size_bytes", "is_retry"};
        addEventRow<event::RecordingUploadStarted>("RecordingUploadStarted", "Recording Upload Started",
                                                   kRecordingFields + uploadFields);
        addEventRow<event::RecordingUploadFailed>("RecordingUploadFailed", "Recording Upload Failed",
                                                  QStringList{"media_type", "reason", "media_format"} + uploadFields);
        addEventRow<event::RecordingSent>("RecordingSent", "Recording Sent", kRecordingFields + uploadFields);
        // This event has no fields after its name, so its properties are only the three common
        // keys.
        addEventRow<event::SyncGoogleCalendarEvents>("SyncGoogleCalendarEvents", "Sync Google Calendar Events", {});
        addEventRow<event::SchedulePreMeetingNudge>("SchedulePreMeetingNudge", "Schedule Pre-Meeting Nudge",
                                                    {"event_name", "event_start_time"});
        addEventRow<event::ScheduleNotificationMessage>(
            "ScheduleNotificationMessage", "Schedule Notification Message",
            {"message_id", "message_slot", "schedule_date", "schedule_local_date"});
        addEventRow<event::ShowScheduledNotificationMessage>(
            "ShowScheduledNotificationMessage", "Show Scheduled Notification Message", {"message_id", "message_slot"});
        addEventRow<event::ComponentShown>("ComponentShown", "Component Shown",
                                           {"component_name", "screen_name", "component_value"});
        addEventRow<event::InteractionTaken>(
            "InteractionTaken", "Interaction Taken",
            {"screen_name", "interaction_type", "component_name", "component_value", "interaction_value"});
        addEventRow<event::ScreenShown>("ScreenShown", "Screen Shown", {"screen_name", "screen_value"});
    }

    // The checks run per row: the declared literal, the name a default-constructed event carries,
    // the exact visit order, and the property keys.
    void everyEventHasItsLiteralAndKeys()
    {
        QFETCH(QString, literal);
        QFETCH(QStringList, fieldsAfterName);
        QFETCH(QString, builtName);
        QFETCH(QString, declaredLiteral);
        QFETCH(QStringList, visitedFields);
        QFETCH(QStringList, propertyKeys);
        QFETCH(QString, mediaType);

        QCOMPARE(declaredLiteral, literal);
        // A default-constructed event already carries its literal as its name, so callers need not
        // set it.
        QCOMPARE(builtName, literal);
        QCOMPARE(visitedFields, QStringList{"name"} + fieldsAfterName);
        // The property map holds exactly the visited keys plus "schema_version" and "source_type",
        // in any order.
        QCOMPARE(sorted(propertyKeys), sorted(QStringList{"schema_version", "source_type", "name"} + fieldsAfterName));
        // Every event with a media type reports "AUDIO" without setting it, since the rows are
        // built from default-constructed events.
        if (fieldsAfterName.contains(QLatin1String("media_type")))
            QCOMPARE(mediaType, QStringLiteral("AUDIO"));
    }

    // Checks that Recording Sent yields 9 properties: 3 common keys (schema_version, source_type,
    // name) plus 6 fields (media_type, media_format, title, length, size, is_retry).
    void recordingSentBecomesNineProperties()
    {
        const event::RecordingSent sent{.mediaFormat = QStringLiteral("m4a"),
                                        .recordingTitle =
                                            QStringLiteral("practice_6d1c0e55f2a84b0c9e3f7a21b4d85c90.m4a"),
                                        .recordingLengthSec = 754,
                                        .recordingSizeBytes = 3021456,
                                        .isRetry = false};
        const AnalyticsProperties expected{
            {"schema_version", qint64(6)},
            {"source_type", QStringLiteral("Mac App (production)")},
            {"name", QStringLiteral("Recording Sent")},
            {"media_type", QStringLiteral("AUDIO")},
            {"media_format", QStringLiteral("m4a")},
            {"recording_title", QStringLiteral("practice_6d1c0e55f2a84b0c9e3f7a21b4d85c90.m4a")},
            {"recording_length_sec", qint64(754)},
            {"recording_size_bytes", qint64(3021456)},
            {"is_retry", false},
        };
        const AnalyticsProperties actual = brelta::analytics::properties(sent);
        QCOMPARE(actual.size(), size_t(9));
        QCOMPARE(describe(actual), describe(expected));

        event::RecordingSent withoutRetry = sent;
        // Resetting the optional isRetry keeps the "is_retry" key with a null value, where toJson
        // would leave it out.
        withoutRetry.isRetry.reset();
        AnalyticsProperties expectedWithoutRetry = expected;
        expectedWithoutRetry["is_retry"] = nullptr;
        QCOMPARE(describe(brelta::analytics::properties(withoutRetry)), describe(expectedWithoutRetry));
    }

    // Enumeration fields become their raw texts, for example Click becomes "CLICK". Unset optional
    // fields appear as nulls.
    void interactionTakenSendsRawValuesAndNulls()
    {
        const event::InteractionTaken taken{.screenName = event::ScreenName::MainView,
                                            .interactionType = event::InteractionType::Click,
                                            .componentName = event::ComponentName::StartRecordingButton};
        const AnalyticsProperties expected{
            {"schema_version", qint64(6)},
            {"source_type", QStringLiteral("Mac App (production)")},
            {"name", QStringLiteral("Interaction Taken")},
            {"screen_name", QStringLiteral("Main View")},
            {"interaction_type", QStringLiteral("CLICK")},
            {"component_name", QStringLiteral("Start Recording Button")},
            {"component_value", nullptr},
            {"interaction_value", nullptr},
        };
        QCOMPARE(describe(brelta::analytics::properties(taken)), describe(expected));
    }

    void syncGoogleCalendarEventsHasThreeProperties()
    {
        const AnalyticsProperties expected{
            {"schema_version", qint64(6)},
            {"source_type", QStringLiteral("Mac App (production)")},
            {"name", QStringLiteral("Sync Google Calendar Events")},
        };
        // The properties carry the two common keys, but toJson writes only the event's own fields,
        // here just "name".
        QCOMPARE(describe(brelta::analytics::properties(event::SyncGoogleCalendarEvents{})), describe(expected));
        QCOMPARE(describe(brelta::analytics::toJson(event::SyncGoogleCalendarEvents{})),
                 QStringLiteral(R"({"name":"Sync Google Calendar Events"})"));
    }

    // Optionals that were not set are left out of the JSON. For Recording Sent, length and size
    // still appear as 0, while title and is_retry are absent.
    void jsonLeavesAbsentOptionalsOut()
    {
        const event::RecordingEndSucceeded ended{.mediaFormat = QStringLiteral("m4a")};
        QCOMPARE(describe(brelta::analytics::toJson(ended)),
                 QStringLiteral(R"({"name":"Recording End Succeeded","media_type":"AUDIO","media_format":"m4a"})"));
        const event::RecordingSent sent{.mediaFormat = QStringLiteral("m4a")};
        QCOMPARE(describe(brelta::analytics::toJson(sent)),
                 QStringLiteral(R"({"name":"Recording Sent","media_type":"AUDIO","media_format":"m4a",)"
                                R"("recording_length_sec":0,"recording_size_bytes":0})"));
    }

    // Checks a round trip with a non-ASCII value and the longest screen text: the decoded event's
    // properties equal those of the original.
    void jsonRoundTripKeepsEveryField()
    {
        const event::InteractionTaken taken{.screenName = event::ScreenName::GoogleCalendarIntegrationReminderPopover,
                                            .interactionType = event::InteractionType::Scroll,
                                            .componentName = event::ComponentName::AllowSystemAudioPermission,
                                            .componentValue = QStringLiteral("on"),
                                            .interactionValue = QStringLiteral("ü")};
        const QByteArray text = brelta::platform::toJsonText(brelta::analytics::toJson(taken));
        const auto read = brelta::analytics::decodeEvent<event::InteractionTaken>(text);
        QCOMPARE(describe(brelta::analytics::properties(read)), describe(brelta::analytics::properties(taken)));
    }

    // An explicit null decodes as an absent optional. A decoded name is kept as written rather
    // than replaced by the literal, and it reaches the properties unchanged.
    void decodingReadsOptionalsAndKeepsTheName()
    {
        const auto resumed = brelta::analytics::decodeEvent<event::RecordingResumeFailed>(
            R"({"name":"Recording Resume Failed","media_type":"AUDIO","media_format":"m4a","error_message":null})");
        QVERIFY(!resumed.errorMessage.has_value());

        const auto renamed = brelta::analytics::decodeEvent<event::RecordingPauseSucceeded>(
            R"json({"name":"Paused (old client)","media_type":"AUDIO","media_format":"m4a"})json");
        QCOMPARE(renamed.name, QStringLiteral("Paused (old client)"));
        QCOMPARE(std::get<QString>(brelta::analytics::properties(renamed).at("name")), renamed.name);
    }

    // Each row names the event type, the input text, and the key path the thrown JsonDecodeError
    // must report. "(root)" stands for the whole document.
    void decodingRefusesBadInput_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("path");

        // The row is refused because of a required field that is missing, not because of its name
        // "x", which decoding accepts.
        QTest::newRow("required error_message missing")
            << "RecordingPauseFailed" << QByteArray(R"({"name":"x","media_type":"AUDIO","media_format":"m4a"})")
            << "error_message";
        QTest::newRow("name missing") << "SyncGoogleCalendarEvents" << QByteArray("{}") << "name";
        QTest::newRow("not an object") << "SyncGoogleCalendarEvents" << QByteArray(R"(["name"])") << "(root)";
        // A number given as JSON text is refused at its own key, not converted.
        QTest::newRow("length as text") << "RecordingSent"
                                        << QByteArray(R"({"name":"x","media_type":"AUDIO","media_format":"m4a",)"
                                                      R"("recording_length_sec":"754","recording_size_bytes":1})")
                                        << "recording_length_sec";
        // Raw values are matched case-sensitively, so "click" is no InteractionType.
        QTest::newRow("interaction type in lower case")
            << "InteractionTaken"
            << QByteArray(R"({"name":"x","screen_name":"Main View","interaction_type":"click",)"
                          R"("component_name":"Pre-Meeting Nudge"})")
            << "interaction_type";
        QTest::newRow("unknown screen") << "ScreenShown" << QByteArray(R"({"name":"x","screen_name":"Home"})")
                                        << "screen_name";
        QTest::newRow("not JSON") << "ScreenShown" << QByteArray("{") << "(root)";
    }

    // A decode that returns fails the row. Any exception other than JsonDecodeError escapes the
    // catch and fails the test as well.
    void decodingRefusesBadInput()
    {
        QFETCH(QString, type);
        QFETCH(QByteArray, text);
        QFETCH(QString, path);
        try {
            decodeAs(type, text);
            QFAIL("decoding succeeded");
        } catch (const JsonDecodeError &error) {
            QCOMPARE(QString::fromStdString(error.path()), path);
        }
    }

    // Written out, not read from the implementation's table: a mistyped value there fails its row.
    void enumerationRawValues_data()
    {
        QTest::addColumn<QString>("raw");
        QTest::addColumn<QString>("vocabulary"); // the vocabulary the text belongs to; empty = none
        QTest::addColumn<int>("caseIndex");      // its case, in declaration order

        // The positions in these lists are the declaration order of the cases; each row's
        // caseIndex is its text's position.
        const QStringList screens{
            "Onboarding Popover", "Notifications Popover", "Google Calendar Integration Reminder Popover",
            "Main View",          "Settings View",         "Calendar View"};
        // The last text is spelled exactly as the enumeration sends it, "Permmission". The
        // "corrected spelling" row below checks that the other spelling is not read.
        const QStringList components{"Pre-Meeting Nudge",
                                     "Start Recording Button",
                                     "Stop Recording Button",
                                     "Pause Recording Button",
                                     "Resume Recording Button",
                                     "Connect Google Calendar Button",
                                     "Disconnect Google Calendar Button",
                                     "Calendar Event Reminder Toggle",
                                     "Allow Microphone Permission",
                                     "Allow SystemAudio Permmission"};
        const QStringList interactions{"CLICK", "TYPING", "SCROLL"};
        // Adds one row per text, named by the text itself, across all three vocabularies.
        for (const auto &[vocabulary, texts] :
             {std::pair{QStringLiteral("screen"), screens}, std::pair{QStringLiteral("component"), components},
              std::pair{QStringLiteral("interaction"), interactions}}) {
            for (int i = 0; i < texts.size(); ++i)
                QTest::newRow(qPrintable(texts[i])) << texts[i] << vocabulary << i;
        }
        // Rows with an empty vocabulary and -1 expect no enumeration to read the text: case is
        // kept, spelling is exact, and nothing is trimmed.
        QTest::newRow("lower-case click") << "click"
                                          << "" << -1;
        QTest::newRow("corrected spelling") << "Allow SystemAudio Permission"
                                            << "" << -1;
        QTest::newRow("trailing space") << "Main View "
                                        << "" << -1;
    }

    // The vocabularies are tried in order: screen, component, interaction. The first one that
    // reads the text wins, and its raw value is made back from the case that was found.
    void enumerationRawValues()
    {
        QFETCH(QString, raw);
        QFETCH(QString, vocabulary);
        QFETCH(int, caseIndex);
        const std::string text = raw.toStdString();
        using namespace brelta::platform;
        QString foundIn;
        int foundIndex = -1;
        QString madeBack;
        if (const auto screen = enumFromRawValue<event::ScreenName>(text)) {
            foundIn = QStringLiteral("screen");
            // The integer value is compared with the declaration position, so the test requires
            // the cases to count from 0 in declaration order.
            foundIndex = int(*screen);
            madeBack = rawText(*screen);
        } else if (const auto component = enumFromRawValue<event::ComponentName>(text)) {
            foundIn = QStringLiteral("component");
            foundIndex = int(*component);
            madeBack = rawText(*component);
        } else if (const auto interaction = enumFromRawValue<event::InteractionType>(text)) {
            foundIn = QStringLiteral("interaction");
            foundIndex = int(*interaction);
            madeBack = rawText(*interaction);
        }
        QCOMPARE(foundIn, vocabulary);
        QCOMPARE(foundIndex, caseIndex);
        // When no vocabulary matches, madeBack stays empty; otherwise the case must give back
        // exactly the text it was read from.
        QCOMPARE(madeBack, vocabulary.isEmpty() ? QString() : raw);
    }

    // The counts tie the tables to the written lists above, so a case added to a table without a
    // matching row fails here.
    void theVocabulariesAreComplete()
    {
        using brelta::platform::JsonEnum;
        QCOMPARE(JsonEnum<event::ScreenName>::values.size(), size_t(6));
        QCOMPARE(JsonEnum<event::ComponentName>::values.size(), size_t(10));
        QCOMPARE(JsonEnum<event::InteractionType>::values.size(), size_t(3));
        QCOMPARE(rawText(event::ComponentName::AllowSystemAudioPermission),
                 QStringLiteral("Allow SystemAudio Permmission"));
        QCOMPARE(rawText(event::ComponentName::AllowMicrophonePermission),
                 QStringLiteral("Allow Microphone Permission"));
        // "Google Calendar Integration Reminder Popover" is 6+1+8+1+11+1+8+1+7 = 44 characters.
        QCOMPARE(rawText(event::ScreenName::GoogleCalendarIntegrationReminderPopover).size(), 44);
    }
};

// Runs the tests under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(EventCatalogueTest)
#include "tst_eventcatalogue.moc"
