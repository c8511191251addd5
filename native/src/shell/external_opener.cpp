/*
 * Decides which URLs may leave the application and hands allowed ones to the desktop's URL
 * handler, or, in automation builds with the log variable set, appends them to that file instead.
 */
#include "shell/external_opener.h"

#include <QDebug>
#include <QDesktopServices>
#include <QFile>

namespace vismo {

ExternalOpener::ExternalOpener(QStringList allowedSchemes) : allowedSchemes_(std::move(allowedSchemes)) {
#ifdef VISMO_AUTOMATION
    testLog_ = qEnvironmentVariable("VISMO_TEST_EXTERNAL_OPEN_LOG");
#endif
}

bool ExternalOpener::allows(const QUrl& url) const {
    if (!url.isValid() || url.isRelative() || !allowedSchemes_.contains(url.scheme()))
        return false;
    const bool web = url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https");
    return !web || !url.host().isEmpty();
}

bool ExternalOpener::open(const QUrl& url) const {
    if (!allows(url)) {
        qWarning().noquote() << "external link opener: refused" << url.scheme() << "URL";
        return false;
    }
#ifdef VISMO_AUTOMATION
    if (!testLog_.isEmpty()) {
        QFile log(testLog_);
        if (!log.open(QIODevice::Append | QIODevice::Text))
            return false;
        log.write(url.toEncoded() + '\n');
        return true;
    }
#endif
    return QDesktopServices::openUrl(url);
}

}  // namespace vismo
