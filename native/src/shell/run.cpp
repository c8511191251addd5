#include "shell/run.h"

#include "audio/audio_commands.h"
#include "core/command_table.h"
#include "core/greet_command.h"
#include "location/location_commands.h"
#include "shell/app_context.h"
#include "shell/bridge.h"
#include "shell/external_opener.h"
#include "shell/scheme_handler.h"
#include "shell/shell_window.h"
#include "shell/signal_quit.h"

#include <QApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QStandardPaths>
#include <QWebEngineDownloadRequest>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>

#include <cstdio>
#include <exception>
#include <memory>

namespace vismo::assets {
const AssetStore& web();
}

namespace vismo {

namespace {

constexpr int kRunFailure = 101;

// The released shell never opens a debugging port, whatever the environment
// says; test builds keep the web engine's QTWEBENGINE_REMOTE_DEBUGGING hook.
void dropDebuggingHooks() {
#ifndef VISMO_AUTOMATION
    qunsetenv("QTWEBENGINE_REMOTE_DEBUGGING");
    const QStringList flags = qEnvironmentVariable("QTWEBENGINE_CHROMIUM_FLAGS").split(QLatin1Char(' '), Qt::SkipEmptyParts);
    QStringList kept;
    for (const QString& flag : flags) {
        if (!flag.startsWith(QLatin1String("--remote-debugging")) &&
            !flag.startsWith(QLatin1String("--auto-open-devtools")))
            kept << flag;
    }
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", kept.join(QLatin1Char(' ')).toUtf8());
#endif
}

QString readResource(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("missing resource " + path.toStdString());
    return QString::fromUtf8(file.readAll());
}

// qwebchannel.js and the page's side of the bridge, as one script that runs
// before the page's own scripts, in the page's world, in the top frame only.
QWebEngineScript pageBridgeScript() {
    QString source = readResource(QStringLiteral(":/vismo/page_bridge.js"));
    source.replace(QStringLiteral("/* @QWEBCHANNEL@ */"), readResource(QStringLiteral(":/qtwebchannel/qwebchannel.js")));
    QWebEngineScript script;
    script.setName(QStringLiteral("vismo-shell-bridge"));
    script.setSourceCode(source);
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(QWebEngineScript::MainWorld);
    script.setRunsOnSubFrames(false);
    return script;
}

// A file that the page offers for download is saved where the user says.
void saveDownload(QWebEngineDownloadRequest* download) {
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    const QString path = QFileDialog::getSaveFileName(nullptr, QString(), QDir(folder).filePath(download->downloadFileName()));
    if (path.isEmpty()) {
        download->cancel();
        return;
    }
    download->setDownloadDirectory(QFileInfo(path).absolutePath());
    download->setDownloadFileName(QFileInfo(path).fileName());
    download->accept();
}

int runShell(const AppContext& context, const CommandTable& commands, const ExternalOpener& opener, char* program) {
    QCoreApplication::setApplicationName(context.config.identifier);
    QCoreApplication::setApplicationVersion(context.config.version);
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    // The process takes no command-line options.
    int qtArgc = 1;
    char* qtArgv[] = {program, nullptr};
    QApplication app(qtArgc, qtArgv);
    SignalQuit signalQuit;

    // Everything the page keeps (storage, IndexedDB, service worker) lives in
    // the user's data folder for the bundle id, ~/.local/share/com.vismo.chat
    // on Linux; another XDG_DATA_HOME gives another, independent user.
    const QString dataDir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    AssetSchemeHandler schemeHandler(*context.assets, nullptr);
    auto profile = std::make_unique<QWebEngineProfile>(QStringLiteral("vismo"));
    profile->setPersistentStoragePath(QDir(dataDir).filePath(QStringLiteral("web")));
    profile->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
    profile->installUrlSchemeHandler(kAppScheme, &schemeHandler);
    profile->scripts()->insert(pageBridgeScript());
    profile->settings()->setAttribute(QWebEngineSettings::ScreenCaptureEnabled, true);
    QObject::connect(profile.get(), &QWebEngineProfile::downloadRequested, profile.get(), &saveDownload);

    ShellBridge bridge(commands, opener);
    int status = 0;
    {
        // The page goes before the profile, which then writes its storage.
        ShellWindow window(context.windows.front(), profile.get(), opener, bridge);
        window.show();
        status = app.exec();
    }
    profile.reset();
    return status;
}

}  // namespace

int run(int argc, char** argv) {
    (void)argc;
    dropDebuggingHooks();
    AssetSchemeHandler::registerScheme();

    // The shell's parts, in start-up order: the command table, the external
    // link opener, the managed state and the commands, then the context.
    CommandTable commands;
    const ExternalOpener opener(mainWindowPermissions().externalUrlSchemes);
    registerGreetCommand(commands);
    // Native feature commands are registered here.
    // The one recorder state, for the whole life of the process: it outlives
    // the commands that share it.
    static AudioRecorderState audioRecorderState;
    registerAudioCommands(commands, audioRecorderState);
    registerLocationCommands(commands);

    const std::unique_ptr<AppContext> context = buildContextOnStartupThread(assets::web());
    try {
        return runShell(*context, commands, opener, argv[0]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "error while running the Vismo application: %s\n", e.what());
    }
    return kRunFailure;
}

}  // namespace vismo
