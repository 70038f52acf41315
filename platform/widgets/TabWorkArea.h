#pragma once

#include <QTabWidget>

#include <functional>
#include <memory>

class QToolButton;

namespace quellit {

// Tabbed work area: each tab owns the one view it hosts. Tabs are found by their kind (which
// view they host, whatever language their caption is in) or by their exact caption, added at
// the end, activated, and closed together with their view. Only the active tab carries a
// close button; closing the active tab activates the tab before it, or the new first tab.
class TabWorkArea final : public QTabWidget {
    Q_OBJECT
  public:
    static constexpr int TabHeight = 19;

    explicit TabWorkArea(QWidget* parent = nullptr);
    ~TabWorkArea() override;

    // The caption as given; tabText() holds it with '&' doubled so that none becomes a mnemonic.
    QString caption(int index) const;
    // Index of the first tab whose caption equals the text exactly, -1 when none does.
    int findCaption(const QString& caption) const;
    // Index of the first tab of this kind, -1 when none is.
    int findKind(const QString& kind) const;
    QString kind(int index) const;
    // A new caption for an open tab, e.g. in another language.
    void setCaption(int index, const QString& caption);

    // A new last tab with this caption, made active; the returned page is the parent for its view.
    // Without a kind, the caption is its kind.
    QWidget* addPage(const QString& caption, const QString& kind = {});
    // Hands the view to the page: it fills the page, shows, and dies with the tab.
    static void hostView(QWidget* page, QWidget* view);
    QWidget* viewAt(int index) const;

    // Destroys the tab and its view. Refused (false) when the close query says no.
    bool closePage(int index);

    // Asked before the close button closes a tab; closing proceeds when it returns true.
    std::function<bool(int index)> closeQuery;

    QToolButton* closeButton() const { return m_closeButton; }

  protected:
    void changeEvent(QEvent* event) override;

  private:
    void retranslate();
    void moveCloseButton(int index);
    void closeButtonClicked();

    QToolButton* m_closeButton = nullptr;
};

} // namespace quellit
