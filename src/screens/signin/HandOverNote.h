#pragma once

#include <QWidget>

#include <functional>

namespace brelta::designsystem {
class BodyView;
class BrandButton;
} // namespace brelta::designsystem

namespace brelta::screens {

class WebSignInWait;

// What the welcome page says while a web sign-in's hand-over is overdue: how to finish it. The page's
// address to copy into a browser by hand, and a retry that opens it again. Hidden while nothing is overdue.
class HandOverNote : public QWidget
{
    Q_OBJECT

public:
    static inline const QString kText =
        QStringLiteral("Brelta has not heard back from your browser. If the page did not open, copy its address "
                       "into your browser. If \u201cOpen Brelta\u201d did nothing, try again.");

    // `wait` must outlive the note; `onRetry` opens the page again.
    HandOverNote(WebSignInWait *wait, std::function<void()> onRetry, QWidget *parent = nullptr);

    designsystem::BrandButton *copyButton() const { return m_copy; }
    designsystem::BrandButton *retryButton() const { return m_retry; }
    // The address, elided in the middle to the note's width.
    QString shownAddress() const;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void refresh();

    WebSignInWait *m_wait;
    designsystem::BodyView *m_address;
    designsystem::BrandButton *m_copy;
    designsystem::BrandButton *m_retry;
};

} // namespace brelta::screens
