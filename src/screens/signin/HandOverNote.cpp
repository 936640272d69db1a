/*
 * Builds the note shown while a web sign-in's hand-over is overdue: a fixed explanation, the
 * waited-for page's address on one elided line, and copy and retry buttons. refresh() makes the
 * note visible only while the wait is overdue and re-elides the address to the current width. It
 * runs at construction, on each overdueChanged and on each resize. Copy puts the full, unelided
 * address on the clipboard, read from the wait at click time.
 */
#include "screens/signin/HandOverNote.h"

#include "designsystem/components/BrandButton.h"
#include "designsystem/foundation/Colors.h"
#include "designsystem/foundation/TextView.h"
#include "screens/signin/WebSignInWait.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QVBoxLayout>

namespace brelta::screens {

using designsystem::BodySize;
using designsystem::BodyView;
using designsystem::BodyWeight;
using designsystem::BrandButton;
using designsystem::Colors;

namespace {

BrandButton *smallTextButton(const QString &title)
{
    return new BrandButton(title, std::nullopt, BrandButton::Type::Text, BrandButton::Shape::Smooth,
                           BrandButton::Size::Small);
}

} // namespace

HandOverNote::HandOverNote(WebSignInWait *wait, std::function<void()> onRetry, QWidget *parent)
    : QWidget(parent)
    , m_wait(wait)
    , m_address(new BodyView(QString(), BodySize::Small, BodyWeight::Regular, Colors::gray100()))
    , m_copy(smallTextButton(QStringLiteral("Copy address")))
    , m_retry(smallTextButton(QStringLiteral("Try again")))
{
    setObjectName(QStringLiteral("handOverNote"));
    // A single line keeps a long address from wrapping; refresh() elides it in the middle to fit.
    m_address->setMaximumLineCount(1);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    column->addWidget(new BodyView(kText, BodySize::Small, BodyWeight::Regular, Colors::gray100()));
    column->addWidget(m_address);
    auto *buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->addWidget(m_copy);
    buttons->addStretch();
    buttons->addWidget(m_retry);
    column->addLayout(buttons);

    connect(m_copy, &BrandButton::clicked, this,
            [this] { QGuiApplication::clipboard()->setText(m_wait->page().toString(QUrl::FullyEncoded)); });
    // An empty onRetry is kept and the click then does nothing.
    connect(m_retry, &BrandButton::clicked, this, [onRetry = std::move(onRetry)] {
        if (onRetry)
            onRetry();
    });
    connect(m_wait, &WebSignInWait::overdueChanged, this, &HandOverNote::refresh);
    refresh();
}

QString HandOverNote::shownAddress() const
{
    return m_address->text();
}

void HandOverNote::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    refresh();
}

void HandOverNote::refresh()
{
    setVisible(m_wait->isOverdue());
    const QString address = m_wait->page().toString(QUrl::FullyEncoded);
    // Before layout the width can be 0, so at least one pixel is passed; the next resize elides
    // again at the real width.
    m_address->setText(fontMetrics().elidedText(address, Qt::ElideMiddle, std::max(width(), 1)));
}

} // namespace brelta::screens
