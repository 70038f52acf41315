#pragma once

#include <QStringList>
#include <QWebEngineView>

#include <functional>
#include <memory>

namespace quellit {

// A web view that shows a local HTML file and calls global functions of its page. The file is
// shown as HTML whatever its extension, and its page may load scripts from the network.
// Arguments always reach the page as string literals, so no text is ever run as script.
class EmbeddedBrowser final : public QWebEngineView {
    Q_OBJECT
  public:
    // Why no browser can run in this process; a browser is made only with None. Chromium ends
    // the whole program rather than start without its sandbox under root, or without its helper
    // process, so this is asked before the first browser.
    enum class Problem { None, RootWithoutSandbox, NoHelperProcess, Ended };
    static Problem startProblem();
    // The operator's explanation of a problem, in the current language.
    static QString problemText(Problem problem);

    explicit EmbeddedBrowser(QWidget* parent = nullptr);
    ~EmbeddedBrowser() override;

    void navigateToFile(const QString& path);
    // True once the last navigation has finished successfully.
    bool pageLoaded() const { return m_loaded; }

    // Calls window[name](args...). done receives an empty
    // text when the function ran, the error's text when it threw or does not exist.
    using Done = std::function<void(const QString& error)>;
    void callFunction(const QString& name, const QStringList& args, Done done);

    // Runs a script and hands its value to done (an invalid value when the script threw); done
    // is not called once the browser is being destroyed.
    void evaluate(const QString& script, std::function<void(const QVariant&)> done);

    // The text as a script string literal that is safe anywhere inside a script.
    static QString scriptLiteral(const QString& text);

  signals:
    void pageLoadFinished(bool ok);
    // The page's process ended abnormally (crash, killed, out of memory): nothing is shown
    // any more.
    void browserEnded();

  private:
    bool m_loaded = false;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace quellit
