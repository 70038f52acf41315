#pragma once

#include <QStringList>

class QLabel;
#include <QWidget>

#include <deque>
#include <memory>

namespace Ui {
class TBaiduForm;
}
namespace quellit {
class EmbeddedBrowser;
}

// The map: a page carried in the executable, written beside it, shown in a browser and driven
// by two script functions of the page.
class TBaiduForm final : public QWidget {
    Q_OBJECT
  public:
    explicit TBaiduForm(QWidget* parent = nullptr);
    ~TBaiduForm() override;

    static QString pageFilePath();
    // Null until the view is first shown and after it was closed.
    quellit::EmbeddedBrowser* browser() const { return wb1; }
    // Why the map cannot be shown (no browser could start, or it ended); empty while it can.
    QString browserNotice() const;

    void btn1Click();

  protected:
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

  private:
    enum class MapApi { Unknown, Loaded, Missing };
    struct Call {
        QString function;
        QStringList args;
    };

    void FormCreate();
    void FormClose();
    void FormDestroy();
    void retranslate();
    void createBrowser();
    void pageLoadFinished(bool ok);
    void runNextCall();
    void showOfflineNotice();
    void browserFailed(int problem);

    std::unique_ptr<Ui::TBaiduForm> ui;
    quellit::EmbeddedBrowser* wb1 = nullptr;
    bool m_pageWritten = false;
    bool m_released = false;
    MapApi m_mapApi = MapApi::Unknown;
    std::deque<Call> m_calls;
    bool m_calling = false;
    int m_browserProblem = 0; // EmbeddedBrowser::Problem
    QLabel* m_notice = nullptr;
};
