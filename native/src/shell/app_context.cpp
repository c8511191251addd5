/*
 * Builds the application context, checks that every window's start page is in the asset store, and
 * does this work on its own thread with an 8 MiB stack. Any failure, whether the thread cannot be
 * created or the build throws, prints to stderr and exits the process with status 101.
 */
#include "shell/app_context.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <stdexcept>
#include <string>

namespace vismo {

namespace {

// 8 * 1024 * 1024 = 8,388,608 bytes.
constexpr std::size_t kStartupStackSize = 8 * 1024 * 1024;
// The exit status of a start-up that failed.
constexpr int kStartupFailure = 101;

// Lives on the caller's stack and is shared with the thread; the caller joins the thread before it
// reads the job.
struct StartupJob {
    const AssetStore* assets;
    std::unique_ptr<AppContext> context;
    std::string error;
};

// Every exception is caught here, because one escaping a thread's entry function would terminate
// the process; an empty context tells the caller that the build failed.
void* buildOnThread(void* arg) {
    auto* job = static_cast<StartupJob*>(arg);
    try {
        job->context = std::make_unique<AppContext>(buildContext(*job->assets));
    } catch (const std::exception& e) {
        job->error = e.what();
    } catch (...) {
        job->error = "unknown failure";
    }
    return nullptr;
}

}  // namespace

AppContext buildContext(const AssetStore& assets) {
    AppContext context{appConfig(), {mainWindowConfig()}, {mainWindowPermissions()}, &assets};
    for (const WindowConfig& window : context.windows) {
        // Store keys are absolute, so "index.html" is looked up as "/index.html".
        const std::string key = "/" + window.startPage.toStdString();
        if (!assets.find(key))
            throw std::runtime_error("the start page " + key + " of window \"" + window.label.toStdString() +
                                     "\" is not in the asset store");
    }
    return context;
}

std::unique_ptr<AppContext> buildContextOnStartupThread(const AssetStore& assets) {
    StartupJob job{&assets, nullptr, {}};
    pthread_attr_t attr;
    pthread_t thread;
    bool started = false;
    // The thread counts as started only if both the stack size and the creation succeed; the
    // attributes are destroyed either way.
    if (pthread_attr_init(&attr) == 0) {
        started = pthread_attr_setstacksize(&attr, kStartupStackSize) == 0 &&
                  pthread_create(&thread, &attr, &buildOnThread, &job) == 0;
        pthread_attr_destroy(&attr);
    }
    if (!started) {
        std::fputs("unable to create thread with 8MiB stack\n", stderr);
        std::exit(kStartupFailure);
    }
    pthread_join(thread, nullptr);
    if (!job.context) {
        std::fprintf(stderr, "the generated context panicked during creation: %s\n", job.error.c_str());
        std::exit(kStartupFailure);
    }
    return std::move(job.context);
}

}  // namespace vismo
