// The external link opener: hands a URL to the system's default handler
// (the default browser for web links, the mail and phone apps otherwise).
#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

namespace vismo {

class ExternalOpener {
public:
    explicit ExternalOpener(QStringList allowedSchemes);

    // Only absolute URLs of the allowed schemes; http and https need a host.
    bool allows(const QUrl& url) const;

    // False when the URL is not allowed or the system could not open it.
    bool open(const QUrl& url) const;

private:
    QStringList allowedSchemes_;
    // Test builds only (VISMO_AUTOMATION): with VISMO_TEST_EXTERNAL_OPEN_LOG
    // set, URLs are appended to that file, one a line, instead of being
    // opened. Always declared, so that the class has one layout everywhere.
    QString testLog_;
};

}  // namespace vismo
