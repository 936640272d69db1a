/*
 * Checks the design-system controls through one data table. controls_data builds each kind of
 * KitButton through a Factory lambda and pairs it with the accessible role it must report, and the
 * three title tests reuse that table from their own _data slots. Each test places a control in a
 * real, shown window and waits for activation where focus or keys matter. It then judges the
 * control from outside: accessible name and role, size hints, clicked signals counted by
 * QSignalSpy, and grabbed pixels. Two further tests pin the kit's easing curves to sample values
 * and check that only keyboard focus draws a focus ring.
 */
#include "designsystem/components/BrandButton.h"
#include "designsystem/components/BrandDropdownMenu.h"
#include "designsystem/components/BrandMenu.h"
#include "designsystem/components/BrandToggle.h"
#include "designsystem/components/MediaPill.h"

#include <QAccessible>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <functional>

using namespace brelta::designsystem;

// Titles can come from the backend: every control shows and names them exactly as written, with no
// mnemonic and no markup, and every control is reachable and pressable from the keyboard.
using Factory = std::function<KitButton *(const QString &title)>;
// Registers the factory type with Qt's meta-type system so QTest::addColumn and QFETCH can carry
// it as a data column.
Q_DECLARE_METATYPE(Factory)

class KitControlsTest : public QObject
{
    Q_OBJECT

private slots:
    // The kit animates with the timing curves of the screens and the shell: cubic Béziers, not Qt's
    // quadratic curves (which give 0.125 and 0.25 at these points).
    void easingCurvesAreTheCubicBeziers_data()
    {
        QTest::addColumn<QEasingCurve>("curve");
        QTest::addColumn<qreal>("progress");
        QTest::addColumn<qreal>("expected");
        // The test allows 0.002 either side of each sample, so 0.1291 accepts any value from
        // 0.1271 to 0.1311.
        QTest::newRow("ease-in-out, a quarter in") << easing::easeInOut() << 0.25 << 0.1291;
        QTest::newRow("ease-in-out, halfway") << easing::easeInOut() << 0.5 << 0.5;
        QTest::newRow("ease-in, halfway") << easing::easeIn() << 0.5 << 0.3154;
        QTest::newRow("ease-in, at the end") << easing::easeIn() << 1.0 << 1.0;
    }

    void easingCurvesAreTheCubicBeziers()
    {
        QFETCH(QEasingCurve, curve);
        QFETCH(qreal, progress);
        QFETCH(qreal, expected);
        // The failure message prints the value the curve actually gave, so a mismatch shows how
        // far off it is.
        QVERIFY2(qAbs(curve.valueForProgress(progress) - expected) < 0.002,
                 qPrintable(QString::number(curve.valueForProgress(progress))));
    }

    // One row per control kind. Each factory returns a new control with no parent, so the test
    // that calls it must own it, either through a layout in a window or through a unique_ptr.
    void controls_data()
    {
        QTest::addColumn<Factory>("make");
        QTest::addColumn<QAccessible::Role>("role");
        QTest::newRow("brand button") << Factory([](const QString &title) {
            return new BrandButton(title, std::nullopt, BrandButton::Type::Secondary, BrandButton::Shape::Smooth,
                                   BrandButton::Size::Small);
        }) << QAccessible::Button;
        QTest::newRow("media pill") << Factory([](const QString &title) {
            return new MediaPill(title, IconName::Play);
        }) << QAccessible::Button;
        QTest::newRow("menu item") << Factory([](const QString &title) {
            return new BrandMenuItem(title, std::nullopt, {});
        }) << QAccessible::MenuItem;
        QTest::newRow("dropdown row") << Factory([](const QString &title) { return new DropDownMenuItem(title); })
                                      << QAccessible::ListItem;
        QTest::newRow("toggle") << Factory([](const QString &title) { return new BrandToggle(title); })
                                << QAccessible::CheckBox;
    }

    // Reuses the control table so every control kind runs this test.
    void ampersandIsTextNotAMnemonic_data() { controls_data(); }

    void ampersandIsTextNotAMnemonic()
    {
        QFETCH(Factory, make);
        QFETCH(QAccessible::Role, role);
        QWidget window;
        auto *layout = new QVBoxLayout(&window);
        // As a mnemonic, Q&A would hide the ampersand and bind Alt+A; the checks below expect the
        // literal text and no shortcut.
        KitButton *control = make(QStringLiteral("Q&A"));
        layout->addWidget(control);
        window.show();
        // Key clicks go to the active window, so the Alt+A check means something only once the
        // window is active.
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QSignalSpy clicked(control, &QAbstractButton::clicked);

        QAccessibleInterface *access = QAccessible::queryAccessibleInterface(control);
        QCOMPARE(access->role(), role);
        QCOMPARE(access->text(QAccessible::Name), QStringLiteral("Q&A"));
        QVERIFY(control->shortcut().isEmpty());
        // Alt+A is the key a mnemonic would take from "&A"; a click count of zero shows none was
        // made.
        QTest::keyClick(&window, Qt::Key_A, Qt::AltModifier);
        QCOMPARE(clicked.count(), 0);
    }

    void markupIsText_data() { controls_data(); }

    void markupIsText()
    {
        QFETCH(Factory, make);
        // The unique_ptrs own the controls, which have no parent and are never shown; sizeHint
        // alone is enough to compare their widths.
        std::unique_ptr<KitButton> plain(make(QStringLiteral("bold")));
        std::unique_ptr<KitButton> tagged(make(QStringLiteral("<b>bold</b>")));
        // The tags are drawn as characters, so they take room of their own.
        QVERIFY2(tagged->sizeHint().width() >= plain->sizeHint().width() + 30,
                 qPrintable(QStringLiteral("%1 vs %2").arg(tagged->sizeHint().width()).arg(plain->sizeHint().width())));
        // The accessible name keeps the tags as well, so assistive technology reads the title
        // exactly as written.
        QCOMPARE(QAccessible::queryAccessibleInterface(tagged.get())->text(QAccessible::Name),
                 QStringLiteral("<b>bold</b>"));
    }

    void tabReachesAndSpaceAndEnterPress_data() { controls_data(); }

    void tabReachesAndSpaceAndEnterPress()
    {
        QFETCH(Factory, make);
        QWidget window;
        auto *layout = new QVBoxLayout(&window);
        // A fixed button ahead of the control gives Tab a known place to start from.
        auto *before = new BrandButton(QStringLiteral("Before"), std::nullopt, BrandButton::Type::Primary,
                                       BrandButton::Shape::Pill, BrandButton::Size::Small);
        KitButton *control = make(QStringLiteral("Control"));
        layout->addWidget(before);
        layout->addWidget(control);
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        // Focus is set in code with a tab reason so that the keyboard path starts at Before.
        before->setFocus(Qt::TabFocusReason);
        // Tab goes to Before, the focused widget, so focus landing on control shows that control
        // accepts tab focus.
        QTest::keyClick(before, Qt::Key_Tab);
        QVERIFY(control->hasFocus());

        QSignalSpy clicked(control, &QAbstractButton::clicked);
        QTest::keyClick(control, Qt::Key_Space);
        QTest::keyClick(control, Qt::Key_Return);
        // Return and keypad Enter are separate keys; together with Space that makes three presses,
        // hence a count of 3.
        QTest::keyClick(control, Qt::Key_Enter, Qt::KeypadModifier);
        QCOMPARE(clicked.count(), 3);
        // The assistive technology's press does the same.
        QAccessibleActionInterface *actions = QAccessible::queryAccessibleInterface(control)->actionInterface();
        QVERIFY(actions);
        // The first listed action is taken as the press, and it must add one click, making four.
        actions->doAction(actions->actionNames().first());
        QCOMPARE(clicked.count(), 4);
    }

    // Compares grabbed pixels: focus gained by mouse must leave the image unchanged, while focus
    // gained by Tab must change it.
    void keyboardFocusAloneShowsTheRing()
    {
        QWidget window;
        auto *layout = new QVBoxLayout(&window);
        auto *button = new BrandButton(QStringLiteral("Continue"), std::nullopt, BrandButton::Type::Primary,
                                       BrandButton::Shape::Smooth, BrandButton::Size::Small);
        layout->addWidget(button);
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        const QImage unfocused = button->grab().toImage();
        button->setFocus(Qt::MouseFocusReason);
        QCOMPARE(button->grab().toImage(), unfocused);
        // Focus is cleared first so that the button takes focus anew, this time with the tab
        // reason.
        button->clearFocus();
        button->setFocus(Qt::TabFocusReason);
        QVERIFY(button->grab().toImage() != unfocused);
    }
};

// QTEST_MAIN with widgets creates a full QApplication, which these tests need to show windows and
// grab widgets.
QTEST_MAIN(KitControlsTest)
#include "tst_kitcontrols.moc"
