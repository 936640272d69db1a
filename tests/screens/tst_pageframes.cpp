// The onboarding page frames and background: what each page shows and where, with and without its
// optional parts, and the menu's quit entry. Screenshots of the frames go to the test output folder.

#include "designsystem/components/BrandMenu.h"
#include "designsystem/components/HighlightBlurView.h"
#include "designsystem/foundation/IconView.h"
#include "designsystem/foundation/TextView.h"
#include "screens/frames/OnboardingBackgroundView.h"
#include "screens/frames/OnboardingIconElement.h"
#include "screens/frames/OnboardingMenuElement.h"
#include "screens/frames/PageTitleBlock.h"
#include "screens/frames/ScreenImage.h"
#include "screens/onboarding/OnboardingPages.h"
#include "testsupport/TestOutput.h"

#include <algorithm>

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>

using namespace brelta;
using namespace brelta::screens;

namespace {

// Tests the onboarding page frames and background by laying each widget out at the 355 x 515
// popover size and checking geometry, optional parts, painted pixels and the signals of the skip
// button and quit entry. Pages are built directly or through the page factories, shown with layOut
// so their geometry is final, and then measured against the frame's padding constants and fixed
// offsets. Some tests render widgets into images to check the centring of wrapped text, the glow's
// opacity and the gradient's colours. The screenshots test saves two framed pages as PNG files in
// the test output folder.
constexpr QSize kPopover(355, 515);

using brelta::testsupport::outputFolder;

// A page laid out at the popover's size, shown so geometry is final.
template<typename Page>
void layOut(Page &page)
{
    page.resize(kPopover);
    page.show();
    // Waiting for the window to be exposed makes sure layouts have run before any geometry is
    // read. A failed QVERIFY here returns only from this helper.
    QVERIFY(QTest::qWaitForWindowExposed(&page));
}

} // namespace

using PageMaker = std::function<QWidget *()>;
// Registering the factory type lets a std::function that builds a page be a QTest data column.
Q_DECLARE_METATYPE(PageMaker)

class TestPageFrames : public QObject
{
    Q_OBJECT

private slots:
    void titleBlockTakesRoomOnlyForWhatItHas_data()
    {
        QTest::addColumn<std::optional<QString>>("title");
        QTest::addColumn<std::optional<QString>>("subtitle");
        QTest::addColumn<bool>("empty");
        QTest::newRow("neither") << std::optional<QString>() << std::optional<QString>() << true;
        QTest::newRow("title only") << std::optional<QString>(QStringLiteral("Welcome")) << std::optional<QString>()
                                    << false;
        QTest::newRow("subtitle only") << std::optional<QString>() << std::optional<QString>(QStringLiteral("Hi"))
                                       << false;
    }

    void titleBlockTakesRoomOnlyForWhatItHas()
    {
        QFETCH(std::optional<QString>, title);
        QFETCH(std::optional<QString>, subtitle);
        QFETCH(bool, empty);
        PageTitleBlock block(title, subtitle);
        QCOMPARE(block.titleView() != nullptr, title.has_value());
        QCOMPARE(block.subtitleView() != nullptr, subtitle.has_value());
        // A block with neither title nor subtitle asks for zero height, so pages without text give
        // up its room.
        QCOMPARE(block.sizeHint().height() == 0, empty);
    }

    void iconPageKeepsItsIconGapWithoutAnIcon()
    {
        OnboardingIconElement withIcon(QStringLiteral("Goals"), QStringLiteral("Pick up to three"),
                                       designsystem::IconName::Calendar, {}, nullptr);
        OnboardingIconElement withoutIcon(QStringLiteral("Goals"), QStringLiteral("Pick up to three"), std::nullopt, {},
                                          nullptr);
        layOut(withIcon);
        layOut(withoutIcon);

        QVERIFY(withIcon.icon());
        QCOMPARE(withIcon.icon()->iconSize(), designsystem::IconSize::Large);
        QVERIFY(!withoutIcon.icon());
        // Without an icon the 80 x 80 frame is still laid out, so the title block stays at the
        // same place as on a page with an icon.
        QCOMPARE(withoutIcon.iconFrame()->size(), QSize(80, 80));
        QCOMPARE(withoutIcon.iconFrame()->geometry(), withIcon.iconFrame()->geometry());
        QCOMPARE(withoutIcon.titleBlock()->geometry(), withIcon.titleBlock()->geometry());
        QCOMPARE(withIcon.iconFrame()->y(), OnboardingIconElement::kVerticalPadding);
        // The title block sits at 160: 40 above the 80-pixel icon frame and 40 below it.
        QCOMPARE(withIcon.titleBlock()->y(), 40 + 80 + 40);
    }

    // The pages' bottom content ("Turn on", "Got it", …) sits at the page's bottom margin, whatever
    // room the title leaves above it.
    void bottomContentReachesTheBottomMargin_data()
    {
        QTest::addColumn<PageMaker>("makePage");
        QTest::newRow("microphone") << PageMaker([] { return makeMicrophonePermissionPage({}); });
        QTest::newRow("system audio") << PageMaker([] { return makeSystemAudioPermissionPage({}); });
        QTest::newRow("all done") << PageMaker([] { return makePostRecordingPage({}); });
        // CalendarSyncPage is built directly with no dependencies. If the page is not itself an
        // icon frame, the test looks for one among its children.
        QTest::newRow("calendar") << PageMaker([] { return new CalendarSyncPage(nullptr, nullptr, {}); });
    }

    void bottomContentReachesTheBottomMargin()
    {
        QFETCH(PageMaker, makePage);
        std::unique_ptr<QWidget> page(makePage());
        layOut(*page);
        auto *frame = qobject_cast<OnboardingIconElement *>(page.get());
        if (!frame)
            frame = page->findChild<OnboardingIconElement *>();
        QVERIFY(frame && frame->bottomContent());
        // lowest starts at -1, so a bottom content with no visible child fails the comparison.
        int lowest = -1;
        for (const QWidget *shown : frame->bottomContent()->findChildren<QWidget *>()) {
            if (shown->isVisible())
                lowest = std::max(lowest, shown->mapTo(page.get(), QPoint(0, shown->height())).y());
        }
        QCOMPARE(lowest, page->height() - OnboardingIconElement::kVerticalPadding);
    }

    // A subtitle that wraps gets the height of all its lines, and they stay centred.
    void wrappedSubtitleKeepsItsHeightAndCentring()
    {
        OnboardingIconElement page(QStringLiteral("Turn on microphone"),
                                   QStringLiteral("To use the Brelta app, we need to access your microphone."),
                                   designsystem::IconName::Calendar, {}, nullptr);
        layOut(page);
        designsystem::BodyView *subtitle = page.titleBlock()->subtitleView();
        designsystem::HeadingView *title = page.titleBlock()->titleView();
        QVERIFY(subtitle->height() > subtitle->minimumSizeHint().height()); // more than one line
        // heightForWidth at the current width gives the full wrapped height, so equality means no
        // line is cut off.
        QCOMPARE(subtitle->height(), subtitle->heightForWidth(subtitle->width()));
        QCOMPARE(title->height(), title->heightForWidth(title->width()));
        QCOMPARE(subtitle->alignment(), Qt::AlignHCenter);
        QVERIFY(subtitle->geometry().top() >= title->geometry().bottom());
    }

    // A title that wraps keeps each line centred, as the subtitle does: its last, shorter line is inked
    // evenly on both sides of the block's middle.
    void wrappedTitleIsCentredLineByLine()
    {
        PageTitleBlock block(QStringLiteral("Connect your calendar to get your reminders"), std::nullopt);
        // At 307 pixels wide the title wraps, and the block gets exactly the height its wrapped
        // text needs.
        block.resize(307, block.heightForWidth(307));
        block.show();
        QVERIFY(QTest::qWaitForWindowExposed(&block));
        designsystem::HeadingView *title = block.titleView();
        QVERIFY(title->height() > title->minimumSizeHint().height()); // more than one line
        QImage shot(block.size(), QImage::Format_ARGB32_Premultiplied);
        // The block is rendered on black, so light text pixels have a gray value above 128 and
        // count as ink.
        shot.fill(Qt::black);
        block.render(&shot, QPoint(), QRegion(), QWidget::DrawChildren);
        // The rows of the last line: from the bottom up, the inked rows before the first blank one.
        const auto inked = [&shot](int y, int x) { return qGray(shot.pixel(x, y)) > 128; };
        int left = shot.width();
        int right = -1;
        bool inLine = false;
        // Scanning upward, the scan records the horizontal extent of each inked row. It stops at
        // the first blank row after ink was seen, so left and right bound only the last line.
        for (int y = shot.height() - 1; y >= 0; --y) {
            bool rowInked = false;
            for (int x = 0; x < shot.width(); ++x) {
                if (inked(y, x)) {
                    rowInked = true;
                    left = std::min(left, x);
                    right = std::max(right, x);
                }
            }
            if (inLine && !rowInked)
                break;
            inLine = inLine || rowInked;
        }
        QVERIFY(right > left);
        // The last line must be at least 40 pixels narrower than the block, otherwise equal
        // margins would prove nothing about centring.
        QVERIFY2(right - left < shot.width() - 40, "the last line should be shorter than the block");
        const int leftMargin = left;
        const int rightMargin = shot.width() - 1 - right;
        // Centred lines leave equal blank space on both sides, within 3 pixels for glyph rounding.
        QVERIFY2(qAbs(leftMargin - rightMargin) <= 3,
                 qPrintable(QStringLiteral("margins %1 and %2").arg(leftMargin).arg(rightMargin)));
    }

    void menuPageMiddleContentSitsCloseUnderTheTitle()
    {
        auto *middle = new QLabel(QStringLiteral("middle"));
        OnboardingMenuElement page(QStringLiteral("Sign in"), QStringLiteral("Log in"), middle,
                                   new QLabel(QStringLiteral("bottom")));
        layOut(page);
        // geometry().bottom() is the last pixel row, so +1 gives the edge. The middle content
        // starts 8 pixels below it.
        QCOMPARE(middle->y() - (page.titleBlock()->geometry().bottom() + 1), 8);
    }

    void skipShowsOnlyWithAnActionAndCallsItOnce()
    {
        OnboardingIconElement plain(QStringLiteral("Step"), std::nullopt, std::nullopt, {}, nullptr);
        QVERIFY(!plain.skipButton());

        int skips = 0;
        OnboardingIconElement page(
            QStringLiteral("Step"), std::nullopt, std::nullopt, [&skips] { ++skips; }, nullptr);
        layOut(page);
        QWidget *skip = page.skipButton();
        QVERIFY(skip);
        QVERIFY(skip->isVisible());
        // The skip button's right edge is 24 pixels from the popover's right edge (355 - 24 =
        // 331), and its top is at 40.
        QCOMPARE(skip->geometry().right() + 1, kPopover.width() - 24);
        QCOMPARE(skip->y(), 40);
        QTest::mouseClick(skip, Qt::LeftButton);
        QCOMPARE(skips, 1);
    }

    void menuPageShowsLogoMenuAndCentredTitle()
    {
        auto *bottom = new QLabel(QStringLiteral("bottom"));
        bottom->setFixedHeight(100);
        OnboardingMenuElement page(QStringLiteral("Sign in"), QStringLiteral("Log in"), nullptr, bottom);
        layOut(page);

        QVERIFY(page.logo()->isValid());
        QCOMPARE(page.logo()->width(), OnboardingMenuElement::kLogoWidth);
        QCOMPARE(page.logo()->x(), 24);
        QCOMPARE(page.menuButton()->geometry().right() + 1, kPopover.width() - 24);
        // The bottom content ends 24 pixels above the popover's bottom, at 491.
        QCOMPARE(bottom->geometry().bottom() + 1, kPopover.height() - 24);
        QVERIFY(!page.middleContent());

        // Centred between the top row and the bottom content, 40 from each.
        const int top = std::max(page.logo()->geometry().bottom(), page.menuButton()->geometry().bottom()) + 1 + 40;
        const int free = bottom->y() - 40 - top;
        const QRect title = page.titleBlock()->geometry();
        QVERIFY(qAbs((title.y() - top) - (free - title.height()) / 2) <= 1);
    }

    void quitEntryEmitsQuitChosenOnce()
    {
        OnboardingMenuElement page(std::nullopt, std::nullopt, nullptr, nullptr);
        QSignalSpy quit(&page, &OnboardingMenuElement::quitChosen);
        const auto items = page.menuButton()->menu()->findChildren<designsystem::BrandMenuItem *>();
        // The menu has exactly one item, the quit entry, which carries no icon. One click emits
        // quitChosen once.
        QCOMPARE(items.size(), 1);
        QCOMPARE(items.first()->title(), OnboardingMenuElement::kQuitTitle);
        QVERIFY(!items.first()->icon());
        items.first()->click();
        QCOMPARE(quit.count(), 1);
    }

    void backgroundStacksOverlayGlowAndContent_data()
    {
        QTest::addColumn<bool>("withHighlight");
        QTest::newRow("highlight") << true;
        QTest::newRow("plain") << false;
    }

    void backgroundStacksOverlayGlowAndContent()
    {
        QFETCH(bool, withHighlight);
        auto *content = new QWidget;
        OnboardingBackgroundView background(withHighlight, content);
        layOut(background);

        QVERIFY(background.overlay()->isValid());
        // The overlay and the content both fill the background's whole rectangle.
        QCOMPARE(background.overlay()->geometry(), background.rect());
        QCOMPARE(content->geometry(), background.rect());
        QCOMPARE(background.highlight() != nullptr, withHighlight);
        if (withHighlight) {
            QCOMPARE(background.highlight()->size(), QSize(280, 120));
            const QPointF offCentre =
                QRectF(background.highlight()->geometry()).center() - QRectF(background.rect()).center();
            // The 280 x 120 highlight is centred within 1 pixel in each direction.
            QVERIFY(qAbs(offCentre.x()) <= 1 && qAbs(offCentre.y()) <= 1);
            // The page's glow is the kit's glow (itself at 65 %) seen at 65 %: 0.65 x 0.65 at its heart.
            QWidget *layer = background.highlight()->glowLayer();
            QVERIFY(layer);
            QImage painted(layer->size(), QImage::Format_ARGB32_Premultiplied);
            painted.fill(Qt::transparent);
            layer->render(&painted);
            const QImage glow = designsystem::HighlightBlurView::renderGlow(QSize(280, 120), 1.0);
            const int heart = qAlpha(glow.pixel(glow.width() / 2, glow.height() / 2));
            const int shown = qAlpha(painted.pixel(painted.width() / 2, painted.height() / 2));
            // Worked example: a heart alpha of 255 must show as about 255 x 0.4225 = 108, within
            // 3.
            QVERIFY2(qAbs(shown - heart * 0.65 * 0.65) <= 3,
                     qPrintable(QStringLiteral("%1 of %2").arg(shown).arg(heart)));
        }
        // The content is in front of every other layer.
        QCOMPARE(background.children().last(), content);

        // The gradient runs from the dark purple top-leading corner to the blue bottom-trailing one.
        const QImage shot = background.grab().toImage();
        // The pixels are sampled 2 pixels in from the corners.
        const QColor topLeft = shot.pixelColor(2, 2);
        const QColor bottomRight = shot.pixelColor(shot.width() - 3, shot.height() - 3);
        QVERIFY2(topLeft.red() > bottomRight.red(), qPrintable(topLeft.name() + " vs " + bottomRight.name()));
        QVERIFY(bottomRight.blue() > bottomRight.red());
        // The glow lifts the red of the centre above what the plain background has there.
        const QColor centre = shot.pixelColor(shot.width() / 2, shot.height() / 2);
        // A red value of 100 at the centre separates the background with a glow from the plain
        // one.
        if (withHighlight)
            QVERIFY2(centre.red() > 100, qPrintable(centre.name()));
        else
            QVERIFY2(centre.red() < 100, qPrintable(centre.name()));
    }

    void screenshots()
    {
        auto *menuPage = new OnboardingMenuElement(QStringLiteral("Welcome to Brelta"),
                                                   QStringLiteral("Your personal meeting coach."), nullptr,
                                                   new QLabel(QStringLiteral("bottom content")));
        OnboardingBackgroundView welcome(true, menuPage);
        layOut(welcome);
        // The menu frame is shown over the highlighted background and the icon frame over the
        // plain one. Each grab is saved, and a failed save fails the test.
        QVERIFY(welcome.grab().save(QDir(outputFolder()).filePath(QStringLiteral("frame-menu.png"))));

        auto *iconPage = new OnboardingIconElement(
            QStringLiteral("Connect your calendar"), QStringLiteral("Get a reminder before each meeting."),
            designsystem::IconName::Calendar, [] {}, nullptr);
        OnboardingBackgroundView step(false, iconPage);
        layOut(step);
        QVERIFY(step.grab().save(QDir(outputFolder()).filePath(QStringLiteral("frame-icon.png"))));
    }
};

QTEST_MAIN(TestPageFrames)
#include "tst_pageframes.moc"
