// The window's page: navigation locked to the application's own origin,
// media permissions for that origin only, and no second window.
#pragma once

#include <QWebEnginePage>

namespace vismo {

class ExternalOpener;

// True for vismo://localhost URLs (no port, no user).
bool isAppUrl(const QUrl& url);

class ShellPage : public QWebEnginePage {
    Q_OBJECT
public:
    ShellPage(QWebEngineProfile* profile, const ExternalOpener& opener, QObject* parent);

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;

private:
    void onPermissionRequested(const QUrl& origin, Feature feature);
    void onNewWindowRequested(QWebEngineNewWindowRequest& request);

    const ExternalOpener& opener_;
};

}  // namespace vismo
