/*
 * Switches the popover between the owned main view and a sign-in widget made on demand, deciding
 * again on each show and on refresh(); the sign-in widget exists only while signed out.
 */
#include "shell/popovers/MainRoot.h"

#include <QVBoxLayout>

namespace brelta::shell {

MainRoot::MainRoot(std::function<bool()> signedIn, QWidget *mainView, std::function<QWidget *()> makeSignIn,
                   QWidget *parent)
    : QWidget(parent)
    , m_signedIn(std::move(signedIn))
    , m_mainView(mainView)
    , m_makeSignIn(std::move(makeSignIn))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(mainView);
    refresh();
}

void MainRoot::refresh()
{
    const bool signedIn = m_signedIn();
    // Signed in: the form goes by deleteLater, so a click handler still running inside it returns
    // before it is freed.
    if (signedIn && m_signIn) {
        // A sign-in still on its way finishes without the form (it guards against that).
        m_signIn->hide();
        m_signIn->deleteLater();
        m_signIn = nullptr;
    } else if (!signedIn && !m_signIn) {
        m_signIn = m_makeSignIn();
        layout()->addWidget(m_signIn);
    }
    if (m_signIn)
        m_signIn->setVisible(!signedIn);
    m_mainView->setVisible(signedIn);
}

void MainRoot::showEvent(QShowEvent *event)
{
    refresh();
    QWidget::showEvent(event);
}

} // namespace brelta::shell
