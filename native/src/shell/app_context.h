// The application context: everything the shell needs to open its window,
// built once on the start-up thread.
#pragma once

#include "core/asset_store.h"
#include "shell/app_config.h"

#include <memory>
#include <vector>

namespace vismo {

struct AppContext {
    AppConfig config;
    std::vector<WindowConfig> windows;
    std::vector<PagePermissions> permissions;
    const AssetStore* assets = nullptr;
};

// Throws std::runtime_error when the configuration or the asset store is
// unusable (no start page in the store, for example).
[[nodiscard]] AppContext buildContext(const AssetStore& assets);

// Builds the context on a thread with an 8 MiB stack and waits for it. Ends
// the process when that thread cannot be created or the build fails there.
[[nodiscard]] std::unique_ptr<AppContext> buildContextOnStartupThread(const AssetStore& assets);

}  // namespace vismo
