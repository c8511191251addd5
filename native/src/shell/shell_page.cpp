#include "shell/shell_page.h"

#include "shell/app_config.h"
#include "shell/external_opener.h"

#include <QDebug>
#include <QWebEngineNewWindowRequest>

namespace vismo {

bool isAppUrl(const QUrl& url) {
    return url.scheme() == QLatin1String(kAppScheme) && url.host() == QLatin1String(kAppHost) &&
           url.port() == -1 && url.userInfo().isEmpty();
}

ShellPage::ShellPage(QWebEngineProfile* profile, const ExternalOpener& opener, QObject* parent)
    : QWebEnginePage(profile, parent), opener_(opener) {
    connect(this, &QWebEnginePage::featurePermissionRequested, this, &ShellPage::onPermissionRequested);
    connect(this, &QWebEnginePage::newWindowRequested, this, &ShellPage::onNewWindowRequested);
}

bool ShellPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) {
    // Frames inside the page (a map, for example) may load what they like;
    // only the top-level page holds the bridge.
    if (!isMainFrame || isAppUrl(url))
        return true;
    if (type == NavigationTypeLinkClicked && opener_.allows(url)) {
        opener_.open(url);
    } else {
        qWarning().noquote() << "navigation away from the application refused:" << url.scheme() << "URL";
    }
    return false;
}

void ShellPage::onNewWindowRequested(QWebEngineNewWindowRequest& request) {
    // The application has one window. A link or window.open() from a user's
    // action goes to the external opener; anything else is dropped.
    const QUrl url = request.requestedUrl();
    if (request.isUserInitiated() && opener_.allows(url)) {
        opener_.open(url);
        return;
    }
    qWarning().noquote() << "new window refused:" << url.scheme() << "URL";
}

void ShellPage::onPermissionRequested(const QUrl& origin, Feature feature) {
    const bool media = feature == MediaAudioCapture || feature == DesktopVideoCapture ||
                       feature == DesktopAudioVideoCapture;
    const bool granted = media && isAppUrl(origin);
    setFeaturePermission(origin, feature, granted ? PermissionGrantedByUser : PermissionDeniedByUser);
}

}  // namespace vismo
