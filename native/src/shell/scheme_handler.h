// Answers every request to vismo://localhost from the asset store.
#pragma once

#include "core/asset_store.h"

#include <QWebEngineUrlSchemeHandler>

namespace vismo {

class AssetSchemeHandler : public QWebEngineUrlSchemeHandler {
    Q_OBJECT
public:
    AssetSchemeHandler(const AssetStore& store, QObject* parent);
    void requestStarted(QWebEngineUrlRequestJob* job) override;

    // Registers the scheme with the web engine; must run before the
    // application object exists.
    static void registerScheme();

private:
    const AssetStore& store_;
};

}  // namespace vismo
