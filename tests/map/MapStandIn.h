#pragma once

#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineUrlSchemeHandler>

#include <atomic>

class QWebEngineProfile;

// Stands in for the online map API, which tests cannot reach: requests for its script are
// answered with a local script whose BMap objects record every call in window.__bmapCalls
// (readable as JSON) and draw markers and information windows plainly. Offline, the requests
// fail as they do on a machine without internet access.
class MapStandIn final : public QWebEngineUrlRequestInterceptor {
    Q_OBJECT
  public:
    // Before the QApplication exists: the scheme the stand-in script is served from.
    static void registerScheme();

    explicit MapStandIn(QWebEngineProfile* profile);
    ~MapStandIn() override;

    void setOnline(bool online) { m_online = online; }
    int apiRequests() const { return m_apiRequests; }

    void interceptRequest(QWebEngineUrlRequestInfo& info) override;

  private:
    class ScriptHandler final : public QWebEngineUrlSchemeHandler {
      public:
        using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;
        void requestStarted(QWebEngineUrlRequestJob* job) override;
    };

    QWebEngineProfile* m_profile;
    ScriptHandler m_handler;
    std::atomic<bool> m_online{true};
    std::atomic<int> m_apiRequests{0};
};
