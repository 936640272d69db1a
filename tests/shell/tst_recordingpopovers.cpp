/*
 * These tests check the recording popovers' root widgets, most on their own with a
 * FakeRecordingSession and some through a launched delegate. The reminder turns elapsed time into
 * a rounded-up count of minutes left and shows an extend row near the limit. The alert's height is
 * its fixed base plus the measured height of each text it has. The started popover shows its
 * warning and its other-side notice based on the settings and the session. Further tests cover
 * notice centring, the timing of "Go to settings", the extend button's effect on the session, and
 * the onboarding hint's timer, and screenshots of each popover are saved.
 */
#include "ShellTestSupport.h"

#include "designsystem/foundation/TextView.h"
#include "designsystem/foundation/Typography.h"
#include "shell/MainViewViewModel.h"
#include "shell/popovers/PopoverSurface.h"
#include "shell/popovers/RecordingPopovers.h"

#include <QAbstractButton>

using namespace brelta::testsupport::shell;
using brelta::shell::AlertRoot;
using brelta::shell::RecordingReminderRoot;
using brelta::shell::RecordingStartedRoot;
using namespace std::chrono_literals;

namespace {

// Lays out the text in the Body style at a width of 248 (300 less 52), with a height limit of 1e6
// so nothing is cut off. This is the text height the alert is expected to add at width 300.
qreal measured(const QString &text, const QString &font, brelta::designsystem::BodySize size)
{
    return brelta::designsystem::Typography::measureText(brelta::designsystem::TypographyType::Body, text, font, size,
                                                         300 - 52, 1e6)
        .height();
}

} // namespace

class RecordingPopoversTest : public QObject
{
    Q_OBJECT

private slots:
    // The limit is 120 minutes (7200 s). The extend row appears once 15 or fewer minutes remain,
    // and a recording past the limit still reports 1 minute.
    void minutesLeft_data()
    {
        QTest::addColumn<int>("recordedMinutes");
        QTest::addColumn<int>("left");
        QTest::addColumn<bool>("extendRow");
        QTest::addColumn<QString>("text");
        QTest::newRow("5 of 120") << 5 << 115 << false << "115 minutes left";
        QTest::newRow("104 of 120") << 104 << 16 << false << "16 minutes left";
        QTest::newRow("105 of 120") << 105 << 15 << true << "15 minutes left";
        QTest::newRow("119 of 120") << 119 << 1 << true << "1 minute left";
        QTest::newRow("125 of 120") << 125 << 1 << true << "1 minute left";
    }

    void minutesLeft()
    {
        QFETCH(int, recordedMinutes);
        QFETCH(int, left);
        QFETCH(bool, extendRow);
        QFETCH(QString, text);
        // Passing the last second of each minute shows the count rounds up. For "104 of 120", 7200
        // − 6299 = 901 s, which gives 16 rather than 15.
        QCOMPARE(RecordingReminderRoot::minutesLeft(7200, recordedMinutes * 60 + 59), left);
        FakeRecordingSession session;
        // The session gets whole minutes, and the root's text must agree with minutesLeft, using
        // the singular "minute" when only 1 is left.
        session.setRecordingDuration(recordedMinutes * 60);
        RecordingReminderRoot root(&session, [] {});
        QCOMPARE(root.isExtendRowShown(), extendRow);
        QCOMPARE(root.minutesText(), text);
    }

    void alertHeight_data()
    {
        using brelta::designsystem::BodySize;
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("message");
        QTest::addColumn<qreal>("height");
        const QString title = QStringLiteral("Something went wrong. Please try again");
        const QString message = QStringLiteral("The session was too short to keep; please record a little longer.");
        // With neither text the alert is 34 px tall. Each text present adds its measured height:
        // the title in bold at Medium size and the message in regular at Small size.
        QTest::newRow("nothing") << QString() << QString() << qreal(34);
        QTest::newRow("title alone") << title << QString() << 34 + measured(title, "Inter-Bold", BodySize::Medium);
        QTest::newRow("message alone, regular 12")
            << QString() << message << 34 + measured(message, "Inter", BodySize::Small);
        QTest::newRow("both") << title << message
                              << 34 + measured(title, "Inter-Bold", BodySize::Medium)
                                     + measured(message, "Inter", BodySize::Small);
    }

    void alertHeight()
    {
        QFETCH(QString, title);
        QFETCH(QString, message);
        QFETCH(qreal, height);
        QCOMPARE(AlertRoot::height(title, message, 300), height);
        // Requiring more than 10 px above the base ensures that any text really adds height, so
        // rows with and without text cannot match by accident.
        QVERIFY(height == 34 || height > 34 + 10);
    }

    // With the stored privacy switch on (or never written) only the notice shows; off, the warning too.
    void startedWarningFollowsPrivacyControl()
    {
        ShellFixture f;
        RecordingStartedRoot root(&f.settings, [] {});
        // The fixture's settings start unwritten, and an unwritten switch counts as on, so only
        // the notice shows.
        QVERIFY(!root.isWarningShown());
        f.settings.setValue(brelta::platform::settings::kUseWebViewRecorderNewest, false);
        // After writing the setting, the test calls refresh before reading the warning state.
        root.refresh();
        QVERIFY(root.isWarningShown());
    }

    // Shown while it is so, also when the session learns it after the popover came up.
    void startedPopoverSaysWhenTheOtherSideIsHeard()
    {
        ShellFixture f;
        FakeRecordingSession session;
        RecordingStartedRoot root(
            &f.settings, [] {}, nullptr, &session);
        QVERIFY(!root.isOtherSideHeardShown());
        // There is no refresh between these steps: the root follows the session's changes as they
        // happen.
        session.setOtherSideHeard(true);
        QVERIFY(root.isOtherSideHeardShown());
        session.setOtherSideHeard(false);
        QVERIFY(!root.isOtherSideHeardShown());
    }

    // The notice sits in the middle of a popover framed taller than it, not at its top.
    void noticeIsCentredInItsPopover_data()
    {
        QTest::addColumn<bool>("reminder");
        QTest::newRow("recording started") << false;
        QTest::newRow("reminder without the extend row") << true;
    }

    void noticeIsCentredInItsPopover()
    {
        QFETCH(bool, reminder);
        ShellFixture f;
        FakeRecordingSession session;
        std::unique_ptr<QWidget> root;
        if (reminder)
            root = std::make_unique<RecordingReminderRoot>(&session, [] {});
        else
            root = std::make_unique<RecordingStartedRoot>(&f.settings, [] {});
        // The box is 64 px tall. A visible BodyView with the notice text must have its centre
        // within 1 px of the box's centre, which leaves room for rounding.
        root->resize(235, 64);
        root->show();
        QVERIFY(QTest::qWaitForWindowExposed(root.get()));
        const auto texts = root->findChildren<brelta::designsystem::BodyView *>();
        const auto notice = std::find_if(texts.begin(), texts.end(), [](auto *text) {
            return text->isVisible() && text->text() == QStringLiteral("Brelta is currently on");
        });
        QVERIFY(notice != texts.end());
        const QRect box((*notice)->mapTo(root.get(), QPoint()), (*notice)->size());
        QVERIFY2(std::abs(box.center().y() - root->rect().center().y()) <= 1,
                 qPrintable(QStringLiteral("notice centre %1 in a 64 px box").arg(box.center().y())));
    }

    // "Go to settings": the settings panel at once, this popover closed, the main popover half a second later.
    void goToSettingsOpensTheSettingsPanel()
    {
        ShellFixture f;
        f.settings.setValue(brelta::platform::settings::kUseWebViewRecorderNewest, false);
        f.storeSignedInUser();
        AppDelegate &delegate = f.makeDelegate();
        QVERIFY(f.launchAndWaitForServices());
        delegate.showRecordingStartedPopover();
        auto *root =
            qobject_cast<RecordingStartedRoot *>(delegate.popovers()->window(PopoverKind::RecordingStarted)->root());
        QVERIFY(root && root->isWarningShown());
        QVERIFY(QTest::qWaitForWindowExposed(delegate.popovers()->window(PopoverKind::RecordingStarted)));
        QVERIFY(saveScreenshot(delegate.popovers()->window(PopoverKind::RecordingStarted),
                               QStringLiteral("recording-started-warning")));
        auto *button = root->findChild<QAbstractButton *>(QStringLiteral("goToSettingsButton"));
        QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
        // The mode changes at once, and the main popover already has the settings size of 355x400
        // even though neither popover is shown yet.
        QCOMPARE(delegate.mainViewModel()->currentMode(), brelta::shell::MainViewMode::Settings);
        QCOMPARE(delegate.popovers()->window(PopoverKind::Main)->contentSize(), QSize(355, 400));
        QVERIFY(!f.shown(PopoverKind::RecordingStarted));
        QVERIFY(!f.shown(PopoverKind::Main));
        // The main popover must still be hidden at 499 ms and shown at exactly 500 ms.
        f.clock.advance(499ms);
        QVERIFY(!f.shown(PopoverKind::Main));
        f.clock.advance(1ms);
        QVERIFY(f.shown(PopoverKind::Main));
    }

    void extendCloseThenLengthensTwice()
    {
        FakeRecordingSession session;
        session.setRecordingDuration(110 * 60);
        int closed = 0;
        RecordingReminderRoot root(&session, [&closed] { ++closed; });
        // 110 minutes recorded out of 120 leaves 10 minutes, so the extend row is visible.
        QCOMPARE(root.minutesText(), QStringLiteral("10 minutes left"));
        auto *extend = root.findChild<QAbstractButton *>(QStringLiteral("extendButton"));
        root.show();
        QTest::mouseClick(extend, Qt::LeftButton, {}, extend->rect().center());
        QCOMPARE(closed, 1);
        // The first extend raises the limit from 7200 s to 14400 s, calls the close callback once
        // and hides the extend row.
        QCOMPARE(session.maxRecordingDuration(), 14400.0);
        QVERIFY(!root.isExtendRowShown());
        // After refresh, a second programmatic click raises the limit by another 7200 s to 21600
        // s.
        root.refresh();
        extend->click();
        QCOMPARE(session.maxRecordingDuration(), 21600.0);
        // Each extend sets the new maximum and then schedules the automatic stop, in that order.
        QCOMPARE(session.calls,
                 (QStringList{"max 14400", "scheduleAutomaticStop", "max 21600", "scheduleAutomaticStop"}));
    }

    void hintClosesOnTapOrAfterThreeSeconds()
    {
        brelta::platform::ManualClock clock;
        int closed = 0;
        brelta::shell::PostOnboardingRoot hint(&clock, [&closed] { ++closed; });
        hint.resize(220, 50);
        hint.show();
        // The hint closes at exactly 3000 ms. After it is hidden and shown again, a click closes
        // it a second time.
        clock.advance(2999ms);
        QCOMPARE(closed, 0);
        clock.advance(1ms);
        QCOMPARE(closed, 1);
        hint.hide();
        hint.show();
        QTest::mouseClick(&hint, Qt::LeftButton);
        QCOMPARE(closed, 2);
    }

    void screenshots()
    {
        ShellFixture f;
        f.storeSignedInUser();
        AppDelegate &delegate = f.makeDelegate();
        QVERIFY(f.launchAndWaitForServices());
        // The settings are never written here, so the recording-started screenshot shows the
        // notice without the warning.
        delegate.showRecordingStartedPopover();
        QVERIFY(QTest::qWaitForWindowExposed(delegate.popovers()->window(PopoverKind::RecordingStarted)));
        QTest::qWait(100);
        QVERIFY(saveScreenshot(delegate.popovers()->window(PopoverKind::RecordingStarted),
                               QStringLiteral("recording-started")));
        f.recording.setState(AudioRecordingState::Recording);
        // 115 minutes recorded leaves 5 minutes, so the reminder screenshot includes the extend
        // row.
        f.recording.setRecordingDuration(115 * 60);
        delegate.showRecordingReminderPopover();
        QVERIFY(QTest::qWaitForWindowExposed(delegate.popovers()->window(PopoverKind::RecordingReminder)));
        QTest::qWait(100);
        QVERIFY(saveScreenshot(delegate.popovers()->window(PopoverKind::RecordingReminder),
                               QStringLiteral("reminder-extend")));
        delegate.showRecordingEndedPopover();
        QVERIFY(QTest::qWaitForWindowExposed(delegate.popovers()->window(PopoverKind::RecordingEnded)));
        QTest::qWait(100);
        QVERIFY(saveScreenshot(delegate.popovers()->window(PopoverKind::RecordingEnded),
                               QStringLiteral("recording-ended")));
        delegate.showAlert(QStringLiteral("Something went wrong. Please try again"),
                           QStringLiteral("The session was too short to keep."));
        QVERIFY(QTest::qWaitForWindowExposed(delegate.popovers()->window(PopoverKind::Alert)));
        QTest::qWait(100);
        QVERIFY(saveScreenshot(delegate.popovers()->window(PopoverKind::Alert), QStringLiteral("alert")));
    }
};

BRELTA_SHELL_TEST_MAIN(RecordingPopoversTest, None)
#include "tst_recordingpopovers.moc"
