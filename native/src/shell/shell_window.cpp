/*
 * Builds the one web view: a ShellPage owning a web channel that publishes the bridge, the
 * configured title and sizes, and the start page on the application's origin. Its context menu
 * keeps only editing actions and is not shown when none remain.
 */
#include "shell/shell_window.h"

#include "shell/bridge.h"
#include "shell/shell_page.h"

#include <QContextMenuEvent>
#include <QMenu>
#include <QWebChannel>
#include <QWebEngineContextMenuRequest>

#include <cstdio>

namespace vismo {

ShellWindow::ShellWindow(const WindowConfig& config, QWebEngineProfile* profile, const ExternalOpener& opener,
                         ShellBridge& bridge) {
    // The page is a child of the window and the channel a child of the page, so both go with the
    // window.
    auto* page = new ShellPage(profile, opener, this);
    auto* channel = new QWebChannel(page);
    channel->registerObject(QStringLiteral("vismoBridge"), &bridge);
    page->setWebChannel(channel);
    setPage(page);
    // startDragging moves this window from now on.
    bridge.setWindow(this);

    setObjectName(config.label);
    setWindowTitle(config.title);
    resize(config.innerSize);
    setMinimumSize(config.minimumInnerSize);
#ifdef VISMO_AUTOMATION
    // Test builds: one line on stderr when the page has loaded, for the
    // start-up benchmark.
    connect(this, &QWebEngineView::loadFinished, this, [](bool ok) {
        std::fprintf(stderr, "vismo-automation: page loaded ok=%d\n", ok ? 1 : 0);
    });
#endif
    setUrl(QUrl(QStringLiteral("%1://%2/%3").arg(QLatin1String(kAppScheme), QLatin1String(kAppHost), config.startPage)));
}

void ShellWindow::contextMenuEvent(QContextMenuEvent* event) {
    // Editing actions only: no navigation, saving, page source or inspector.
    QMenu* menu = createStandardContextMenu();
    const QWebEnginePage::WebAction hidden[] = {
        QWebEnginePage::Back,          QWebEnginePage::Forward,          QWebEnginePage::Reload,
        QWebEnginePage::ViewSource,    QWebEnginePage::InspectElement,   QWebEnginePage::SavePage,
        QWebEnginePage::OpenLinkInNewTab, QWebEnginePage::OpenLinkInNewWindow,
        QWebEnginePage::OpenLinkInThisWindow, QWebEnginePage::OpenLinkInNewBackgroundTab,
    };
    for (QWebEnginePage::WebAction action : hidden)
        menu->removeAction(page()->action(action));
    // After the removals the menu may hold nothing or only separators; such a menu is not shown
    // and is freed at once.
    bool onlySeparators = true;
    for (QAction* action : menu->actions())
        onlySeparators = onlySeparators && action->isSeparator();
    if (onlySeparators) {
        delete menu;
        return;
    }
    // popup does not block, so the menu deletes itself when it closes.
    menu->setAttribute(Qt::WA_DeleteOnClose, true);
    menu->popup(event->globalPos());
}

}  // namespace vismo
