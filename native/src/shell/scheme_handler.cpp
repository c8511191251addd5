#include "shell/scheme_handler.h"

#include "core/asset_server.h"
#include "shell/app_config.h"

#include <QBuffer>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

namespace vismo {

AssetSchemeHandler::AssetSchemeHandler(const AssetStore& store, QObject* parent)
    : QWebEngineUrlSchemeHandler(parent), store_(store) {}

void AssetSchemeHandler::registerScheme() {
    QWebEngineUrlScheme scheme(kAppScheme);
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    scheme.setDefaultPort(QWebEngineUrlScheme::PortUnspecified);
    // A secure context, so that the page has Web Crypto. No service workers:
    // this web engine cannot fetch() its own custom-scheme URLs, so a worker
    // that answers the page's requests would fail every one of them, the
    // start page included, from the second start on. Every asset is in the
    // executable anyway; the page's registration simply fails.
    scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled);
    QWebEngineUrlScheme::registerScheme(scheme);
}

void AssetSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
    const QUrl url = job->requestUrl();
    // One origin only: vismo://localhost, without a port.
    if (url.host() != QLatin1String(kAppHost) || url.port() != -1) {
        job->fail(QWebEngineUrlRequestJob::RequestDenied);
        return;
    }
    if (job->requestMethod() != "GET") {
        job->fail(QWebEngineUrlRequestJob::RequestDenied);
        return;
    }
    std::optional<ServedAsset> asset = serveAsset(store_, url.path(QUrl::FullyEncoded).toStdString());
    if (!asset) {
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    }
    auto* body = new QBuffer(job);
    body->setData(std::move(asset->data));
    job->reply(asset->mimeType, body);
}

}  // namespace vismo
