/*
 * Drives BrandInput, a labelled single-line field in text or password form whose inner QLineEdit
 * is reached through field(). Scene places the input above a plain QLineEdit that can take focus
 * away, and its run() method plays a space-separated script of focus, blur, typing, backspace and
 * clear steps. Tests record every text the validation callback receives and count submits. They
 * then check when validation fires, and what password mode keeps from the display, clipboard,
 * accessibility and input methods. They also check how the border, label, reveal button and text
 * area are drawn and laid out.
 */
#include "Rendering.h"

#include "designsystem/components/BrandInput.h"
#include "designsystem/components/KitButton.h"

#include <QAccessible>
#include <QClipboard>
#include <QGuiApplication>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>

using namespace brelta::designsystem;

namespace {
// A window with the field and a second widget that can take the focus from it.
struct Scene
{
    QWidget window;
    BrandInput *input;
    // The widget that focus moves to for the "blur" step.
    QLineEdit *other = new QLineEdit;
    // Every text passed to the validation callback, in the order received.
    QStringList validated;
    int submitted = 0;

    explicit Scene(BrandInput::Type type = BrandInput::Type::Text)
    {
        auto *layout = new QVBoxLayout(&window);
        input = new BrandInput(QStringLiteral("Email address"), type);
        layout->addWidget(input);
        layout->addWidget(other);
        window.resize(320, 140);
        window.show();
    }

    void hookValidation()
    {
        // Nothing receives validation until this runs, which is what the "no hook" row relies on.
        input->setOnValidate([this](const QString &text) { validated << text; });
    }

    // Steps: "focus", "blur", "type:<text>", "backspace", "clear".
    void run(const QString &script)
    {
        // Splitting on spaces means typed text cannot contain one. "type:ab" sends the key clicks
        // a and b to the field, while "clear" goes through setText, the caller's path, not through
        // keys.
        for (const QString &step : script.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            if (step == QLatin1String("focus"))
                input->field()->setFocus(Qt::MouseFocusReason);
            else if (step == QLatin1String("blur"))
                other->setFocus(Qt::MouseFocusReason);
            else if (step.startsWith(QLatin1String("type:")))
                QTest::keyClicks(input->field(), step.mid(5));
            else if (step == QLatin1String("backspace"))
                QTest::keyClick(input->field(), Qt::Key_Backspace);
            else if (step == QLatin1String("clear"))
                input->setText({});
            else
                QFAIL(qPrintable(QStringLiteral("unknown step ") + step));
        }
    }
};
} // namespace

class BrandInputTest : public QObject
{
    Q_OBJECT

private slots:
    void validationTiming_data()
    {
        QTest::addColumn<bool>("hooked");
        QTest::addColumn<bool>("eachChange");
        QTest::addColumn<QString>("script");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<bool>("validatedInitially");

        // Without a callback nothing is recorded, even with each-change validation on.
        QTest::newRow("no hook: never") << false << true << "focus type:ab blur focus type:c" << QStringList() << false;
        QTest::newRow("typing alone: nothing") << true << false << "focus type:ab" << QStringList() << false;
        // Typing "ab" records nothing, and the first blur validates "ab". From then on each change
        // validates: c gives "abc", backspace gives "ab" and clear gives "".
        QTest::newRow("first focus loss with text, then every change")
            << true << false << "focus type:ab blur focus type:c backspace clear"
            << QStringList({"ab", "abc", "ab", ""}) << true;
        // A focus loss on empty text does not start validation, so the later "a" is still not
        // validated.
        QTest::newRow("focus loss with empty text: nothing")
            << true << false << "focus blur focus type:a" << QStringList() << false;
        QTest::newRow("gaining focus never validates")
            << true << false << "focus type:a blur focus" << QStringList({"a"}) << true;
        // With each-change on, every keystroke validates ("a", "ab") and the blur validates "ab"
        // once more.
        QTest::newRow("each change: from the first keystroke, and once more on focus loss")
            << true << true << "focus type:ab blur" << QStringList({"a", "ab", "ab"}) << true;
        QTest::newRow("a change from the caller counts as a change")
            << true << false << "focus type:a blur clear" << QStringList({"a", ""}) << true;
    }

    void validationTiming()
    {
        QFETCH(bool, hooked);
        QFETCH(bool, eachChange);
        QFETCH(QString, script);
        QFETCH(QStringList, expected);
        QFETCH(bool, validatedInitially);
        Scene scene;
        QVERIFY(QTest::qWaitForWindowActive(&scene.window));
        if (hooked)
            scene.hookValidation();
        // The flag is set before the script runs, so it governs every step.
        scene.input->setShouldValidateEachChange(eachChange);
        scene.run(script);
        QCOMPARE(scene.validated, expected);
        QCOMPARE(scene.input->hasValidatedInitially(), validatedInitially);
    }

    void returnSubmitsOnce_data()
    {
        QTest::addColumn<BrandInput::Type>("type");
        QTest::addColumn<bool>("hooked");
        QTest::newRow("text") << BrandInput::Type::Text << true;
        QTest::newRow("password") << BrandInput::Type::Password << true;
        QTest::newRow("no hook") << BrandInput::Type::Text << false;
    }

    void returnSubmitsOnce()
    {
        QFETCH(BrandInput::Type, type);
        QFETCH(bool, hooked);
        Scene scene(type);
        QVERIFY(QTest::qWaitForWindowActive(&scene.window));
        if (hooked)
            scene.input->setOnSubmit([&scene] { ++scene.submitted; });
        scene.run(QStringLiteral("focus type:secret"));
        // Return and keypad Enter each submit once and leave the text as typed. Without a submit
        // callback the count stays zero.
        QTest::keyClick(scene.input->field(), Qt::Key_Return);
        QCOMPARE(scene.submitted, hooked ? 1 : 0);
        QTest::keyClick(scene.input->field(), Qt::Key_Enter, Qt::KeypadModifier);
        QCOMPARE(scene.submitted, hooked ? 2 : 0);
        QCOMPARE(scene.input->text(), QStringLiteral("secret"));
    }

    void labelShowsExactlyWhileEmpty()
    {
        Scene scene;
        QVERIFY(QTest::qWaitForWindowExposed(&scene.window));
        QCOMPARE(scene.input->height(), 48);
        QWidget *label = nullptr;
        // The label is found as the child whose accessible name is the label text, excluding the
        // field, which carries the same name.
        for (QWidget *child : scene.input->findChildren<QWidget *>())
            if (child->accessibleName() == QLatin1String("Email address") && child != scene.input->field())
                label = child;
        QVERIFY(label);
        QVERIFY(label->isVisible());
        scene.input->setText(QStringLiteral("a"));
        QVERIFY(!label->isVisible());
        scene.input->setText({});
        QVERIFY(label->isVisible());
        // The label is also what assistive technology calls the field.
        QCOMPARE(QAccessible::queryAccessibleInterface(scene.input->field())->text(QAccessible::Name),
                 QStringLiteral("Email address"));
    }

    void revealShowsThePasswordAndHidesItAgain()
    {
        Scene scene(BrandInput::Type::Password);
        QVERIFY(QTest::qWaitForWindowActive(&scene.window));
        QCOMPARE(scene.input->height(), 48);
        QLineEdit *field = scene.input->field();
        KitButton *reveal = scene.input->revealButton();
        QVERIFY(reveal);
        // The eye stands inside the box, within its 16 px padding.
        QCOMPARE(reveal->geometry().right(), scene.input->width() - 16 - 1);
        scene.input->setText(QStringLiteral("hunter2"));
        // While hidden, the displayed text differs from the real text, which is still "hunter2".
        QVERIFY(field->displayText() != QStringLiteral("hunter2"));
        QCOMPARE(reveal->accessibleName(), QStringLiteral("Show password"));

        QTest::mouseClick(reveal, Qt::LeftButton);
        QVERIFY(scene.input->isRevealed());
        QCOMPARE(field->displayText(), QStringLiteral("hunter2"));
        QCOMPARE(reveal->accessibleName(), QStringLiteral("Hide password"));
        QTest::mouseClick(reveal, Qt::LeftButton);
        QVERIFY(!scene.input->isRevealed());
        QVERIFY(field->displayText() != QStringLiteral("hunter2"));
        QCOMPARE(scene.input->text(), QStringLiteral("hunter2"));
    }

    void hiddenPasswordStaysOutOfClipboardAndAccessibility()
    {
        Scene scene(BrandInput::Type::Password);
        QVERIFY(QTest::qWaitForWindowActive(&scene.window));
        QLineEdit *field = scene.input->field();
        // The clipboard is preset so that, if it still holds "sentinel" after copy and cut,
        // neither wrote to it. The text also survives the cut.
        QGuiApplication::clipboard()->setText(QStringLiteral("sentinel"));
        scene.run(QStringLiteral("focus type:hunter2"));
        field->selectAll();
        QTest::keyClick(field, Qt::Key_C, Qt::ControlModifier);
        QTest::keyClick(field, Qt::Key_X, Qt::ControlModifier);
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("sentinel"));
        QCOMPARE(scene.input->text(), QStringLiteral("hunter2"));

        QAccessibleInterface *access = QAccessible::queryAccessibleInterface(field);
        QVERIFY(!access->text(QAccessible::Value).contains(QStringLiteral("hunter2")));
        QVERIFY(access->state().passwordEdit);
        QAccessibleTextInterface *text = access->textInterface();
        QVERIFY(text);
        // The full text read through the accessible text interface must not reveal the password
        // either.
        QVERIFY(!text->text(0, text->characterCount()).contains(QStringLiteral("hunter2")));
    }

    void inputMethodsAreToldThePasswordIsSensitiveAlsoWhenRevealed()
    {
        Scene scene(BrandInput::Type::Password);
        QVERIFY(QTest::qWaitForWindowActive(&scene.window));
        QLineEdit *field = scene.input->field();
        const auto hints = [field] { return Qt::InputMethodHints(field->inputMethodQuery(Qt::ImHints).toInt()); };
        const Qt::InputMethodHints sensitive = Qt::ImhSensitiveData | Qt::ImhNoPredictiveText;
        // Both hint bits must be set while hidden, while revealed, and after hiding again.
        QCOMPARE(hints() & sensitive, sensitive);
        scene.input->revealButton()->click();
        QVERIFY(scene.input->isRevealed());
        QCOMPARE(hints() & sensitive, sensitive);
        scene.input->revealButton()->click();
        QCOMPARE(hints() & sensitive, sensitive);
    }

    void bordersShowFocusAndError_data()
    {
        QTest::addColumn<bool>("error");
        QTest::addColumn<bool>("focused");
        QTest::addColumn<QColor>("border");
        QTest::addColumn<QColor>("fill");
        const QColor overlay10(255, 255, 255, 26);
        const QColor negative10(0xFF, 0x7E, 0x7E, 26);
        // With no border, the edge pixel should simply equal the fill.
        QTest::newRow("plain: no border") << false << false << overlay10 << overlay10;
        QTest::newRow("focused: Gray600") << false << true << QColor(0x8A, 0x84, 0x9E) << overlay10;
        // An error gives the Negative border and tinted fill whether or not the field has focus.
        QTest::newRow("error: Negative") << true << false << QColor(0xFF, 0x7E, 0x7E) << negative10;
        QTest::newRow("error while focused: Negative") << true << true << QColor(0xFF, 0x7E, 0x7E) << negative10;
    }

    void bordersShowFocusAndError()
    {
        QFETCH(bool, error);
        QFETCH(bool, focused);
        QFETCH(QColor, border);
        QFETCH(QColor, fill);
        Scene scene;
        QVERIFY(QTest::qWaitForWindowActive(&scene.window));
        scene.input->setError(error);
        scene.run(focused ? QStringLiteral("focus") : QStringLiteral("blur"));
        QCOMPARE(scene.input->isFocused(), focused);
        const QImage image = rendering::render(scene.input);
        // Column 0 at mid-height of the 48 px box is the border, and column 3 lies inside it on
        // the fill. Each colour may differ by up to 3.
        const QColor edge = rendering::at(image, 0, 24);
        QVERIFY2(rendering::near(edge, border, 3), qPrintable(rendering::describe(edge)));
        const QColor inside = rendering::at(image, 3, 24);
        QVERIFY2(rendering::near(inside, fill, 3), qPrintable(rendering::describe(inside)));
    }

    void aPressInThePaddingFocusesTheField()
    {
        Scene scene;
        QVERIFY(QTest::qWaitForWindowActive(&scene.window));
        scene.run(QStringLiteral("blur"));
        QVERIFY(!scene.input->isFocused());
        // Point (4, 24) is in the left padding, before the text area starts at x 16, yet the press
        // still focuses the inner field.
        QTest::mouseClick(scene.input, Qt::LeftButton, {}, QPoint(4, 24));
        QVERIFY(scene.input->field()->hasFocus());
        QVERIFY(scene.input->isFocused());
    }

    void theTextAreaSpansTheBox_data()
    {
        QTest::addColumn<BrandInput::Type>("type");
        // The password's reveal button (16) and its spacing (8) stand after the field.
        QTest::addColumn<int>("trailing");
        // The text field ends at the 16 px right padding. For a password it also leaves room for
        // the reveal button and spacing: 16 + 16 + 8 = 40.
        QTest::newRow("text") << BrandInput::Type::Text << 16;
        QTest::newRow("password") << BrandInput::Type::Password << 16 + 16 + 8;
    }

    void theTextAreaSpansTheBox()
    {
        QFETCH(BrandInput::Type, type);
        QFETCH(int, trailing);
        Scene scene(type);
        QVERIFY(QTest::qWaitForWindowActive(&scene.window));
        QLineEdit *field = scene.input->field();
        const QRect area(field->mapTo(scene.input, QPoint(0, 0)), field->size());
        QCOMPARE(area.left(), 16);
        // right + 1 is the field's exclusive right edge, measured in the input's coordinates.
        QCOMPARE(area.right() + 1, scene.input->width() - trailing);

        // A click far right in the box puts the caret after the text, where the user clicked.
        scene.run(QStringLiteral("focus type:ada@example.com blur"));
        // Moving the caret to 0 first makes the later check prove that the click moved it to the
        // end.
        field->setCursorPosition(0);
        // Through the window, as a real click goes, to whatever lies under the pointer.
        const QPoint farRight(scene.input->width() - trailing - 4, 24);
        QTest::mouseClick(scene.window.windowHandle(), Qt::LeftButton, {}, scene.input->mapTo(&scene.window, farRight));
        QVERIFY(field->hasFocus());
        QCOMPARE(field->cursorPosition(), field->text().size());
    }

    void aContextMenuDoesNotCountAsLeavingTheField()
    {
        Scene scene;
        QVERIFY(QTest::qWaitForWindowActive(&scene.window));
        scene.hookValidation();
        scene.run(QStringLiteral("focus type:ab"));
        // A focus-out for a pop-up such as a context menu is sent straight to the field. Unlike a
        // blur, it keeps the input focused and validates nothing, although "ab" was typed.
        QFocusEvent popupOut(QEvent::FocusOut, Qt::PopupFocusReason);
        QCoreApplication::sendEvent(scene.input->field(), &popupOut);
        QVERIFY(scene.input->isFocused());
        QVERIFY(scene.validated.isEmpty());
    }
};

QTEST_MAIN(BrandInputTest)
#include "tst_brandinput.moc"
