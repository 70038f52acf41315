/*
 * Builds the tabbed work area out of fixed-height tabs and one shared close button, which is moved
 * onto whichever tab is current. Each tab's data is a two-item string list, the caption as given
 * and then the kind, and caption(), kind() and the find methods read it. addPage makes an empty
 * page with a margin-free layout, and hostView puts the view into it. closePage asks closeQuery,
 * takes the close button off the tabs so that it survives, deletes the page together with its view
 * and chooses the next current tab.
 */
#include "platform/widgets/TabWorkArea.h"

#include <QEvent>
#include <QIcon>
#include <QStyle>
#include <QTabBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace quellit {
namespace {

// Tabs keep one fixed height whatever the style sheet says, so the work area looks the same in
// every style.
class FixedHeightTabBar final : public QTabBar {
  public:
    using QTabBar::QTabBar;

  protected:
    QSize tabSizeHint(int index) const override {
        // The width comes from the base bar's own measure; only the height is forced to TabHeight.
        return {QTabBar::tabSizeHint(index).width(), TabWorkArea::TabHeight};
    }
    QSize minimumTabSizeHint(int index) const override {
        return {QTabBar::minimumTabSizeHint(index).width(), TabWorkArea::TabHeight};
    }
};

} // namespace

TabWorkArea::TabWorkArea(QWidget* parent) : QTabWidget(parent) {
    setTabBar(new FixedHeightTabBar(this));
    setMovable(false);
    setUsesScrollButtons(true);
    tabBar()->setSelectionBehaviorOnRemove(QTabBar::SelectLeftTab);
    tabBar()->setExpanding(false);

    // A single button parented to the bar; moveCloseButton sets it as the tab button of the
    // current tab, and no tab gets a button of its own.
    m_closeButton = new QToolButton(tabBar());
    m_closeButton->setObjectName(QStringLiteral("closeButton"));
    m_closeButton->setIcon(QIcon(QStringLiteral(":/icons/tab-close.svg")));
    m_closeButton->setIconSize({10, 10});
    m_closeButton->setFixedSize(14, 14);
    m_closeButton->setAutoRaise(true);
    // Application style sheets pad tool buttons for captions; this one carries only its cross.
    m_closeButton->setStyleSheet(QStringLiteral(
        "QToolButton { border: none; padding: 0px; margin: 0px; background: transparent; }"
        "QToolButton:hover { background-color: rgba(255, 255, 255, 60); border-radius: 2px; }"));
    m_closeButton->setCursor(Qt::ArrowCursor);
    m_closeButton->setFocusPolicy(Qt::NoFocus);
    retranslate();
    // It stays hidden until moveCloseButton places it on a current tab through currentChanged.
    m_closeButton->hide();
    connect(m_closeButton, &QToolButton::clicked, this, &TabWorkArea::closeButtonClicked);
    connect(this, &QTabWidget::currentChanged, this, &TabWorkArea::moveCloseButton);
}

TabWorkArea::~TabWorkArea() = default;

void TabWorkArea::retranslate() {
    m_closeButton->setToolTip(tr("关闭"));
}

void TabWorkArea::changeEvent(QEvent* event) {
    QTabWidget::changeEvent(event);
    // Made before the stored language is applied: it must follow the language later.
    if (event->type() == QEvent::LanguageChange)
        retranslate();
}

QString TabWorkArea::caption(int index) const {
    // value(0) gives an empty text for a tab without data or for an index out of range, so a bad
    // index returns no caption.
    return tabBar()->tabData(index).toStringList().value(0);
}

QString TabWorkArea::kind(int index) const {
    return tabBar()->tabData(index).toStringList().value(1);
}

int TabWorkArea::findKind(const QString& kind) const {
    for (int i = 0; i < count(); ++i) {
        if (this->kind(i) == kind)
            return i;
    }
    return -1;
}

void TabWorkArea::setCaption(int index, const QString& caption) {
    if (index < 0 || index >= count())
        return;
    // Device names come from the server and may hold '&'.
    QString shown = caption;
    // Only the shown text is escaped, e.g. "A&B" is shown through "A&&B", so the & appears as
    // written and B is not underlined; the tab data keeps the raw caption.
    shown.replace(u'&', QStringLiteral("&&"));
    setTabText(index, shown);
    // kind(index) is read before the data is replaced, so a new caption leaves the kind unchanged.
    tabBar()->setTabData(index, QStringList{caption, kind(index)});
}

int TabWorkArea::findCaption(const QString& caption) const {
    for (int i = 0; i < count(); ++i) {
        if (this->caption(i) == caption)
            return i;
    }
    return -1;
}

QWidget* TabWorkArea::addPage(const QString& caption, const QString& kind) {
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The tab is added with an empty text, and its data is set before setCaption, whose
    // kind(index) has to find the kind already there.
    const int index = addTab(page, QString());
    tabBar()->setTabData(index, QStringList{caption, kind.isEmpty() ? caption : kind});
    setCaption(index, caption);
    setCurrentIndex(index);
    return page;
}

void TabWorkArea::hostView(QWidget* page, QWidget* view) {
    // Reparenting gives the page ownership of the view, so deleting the page in closePage deletes
    // the view as well.
    view->setParent(page, Qt::Widget);
    page->layout()->addWidget(view);
    view->show();
}

QWidget* TabWorkArea::viewAt(int index) const {
    const QWidget* page = widget(index);
    if (!page || !page->layout() || page->layout()->count() == 0)
        return nullptr;
    // The hosted view is the first item of the page's layout.
    return page->layout()->itemAt(0)->widget();
}

bool TabWorkArea::closePage(int index) {
    if (index < 0 || index >= count())
        return false;
    // closeQuery is asked on every closePage call, whether or not the close button started it.
    if (closeQuery && !closeQuery(index))
        return false;
    const bool wasCurrent = index == currentIndex();
    // The bar deletes a tab's buttons with the tab; the close button moves on instead.
    const auto side = QTabBar::ButtonPosition(
        style()->styleHint(QStyle::SH_TabBar_CloseButtonPosition, nullptr, tabBar()));
    for (int i = 0; i < count(); ++i) {
        if (tabBar()->tabButton(i, side) == m_closeButton)
            tabBar()->setTabButton(i, side, nullptr);
    }
    // Back on the bar as a plain child before removeTab, so removing the tab cannot delete the
    // button.
    m_closeButton->setParent(tabBar());
    m_closeButton->hide();

    QWidget* page = widget(index);
    // The current index is taken before removeTab shifts the indices of the later tabs.
    const int current = currentIndex();
    removeTab(index);
    delete page;
    if (count() > 0) {
        // E.g. with 4 tabs, closing the current tab 2 selects tab 1; closing tab 1 while tab 3 is
        // current selects tab 2, which is the same page as before.
        if (wasCurrent)
            setCurrentIndex(index > 0 ? index - 1 : 0);
        else
            setCurrentIndex(current > index ? current - 1 : current);
    }
    // Puts the button on whatever tab is current now, or hides it when no tab is left and
    // currentIndex() is -1.
    moveCloseButton(currentIndex());
    return true;
}

void TabWorkArea::moveCloseButton(int index) {
    const auto side = QTabBar::ButtonPosition(
        style()->styleHint(QStyle::SH_TabBar_CloseButtonPosition, nullptr, tabBar()));
    for (int i = 0; i < count(); ++i) {
        // The button is first taken off every other tab, so it sits on one tab at most.
        if (i != index && tabBar()->tabButton(i, side) == m_closeButton)
            tabBar()->setTabButton(i, side, nullptr);
    }
    if (index < 0 || index >= count()) {
        m_closeButton->hide();
        return;
    }
    if (tabBar()->tabButton(index, side) != m_closeButton)
        tabBar()->setTabButton(index, side, m_closeButton);
    m_closeButton->show();
}

void TabWorkArea::closeButtonClicked() {
    closePage(currentIndex());
}

} // namespace quellit
