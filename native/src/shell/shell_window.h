// The one application window, "main": a web view over the whole surface.
//
// The configured title bar is an overlay (transparent, the page drawn under
// it, window buttons over the page's corner). Qt 6.4 has no such window
// style on Linux or Windows: a frameless window would lose the system's
// resize edges and buttons, so the window keeps the system's title bar. The
// page's own drag area still moves the window through startDragging.
#pragma once

#include "shell/app_config.h"

#include <QWebEngineView>

class QWebChannel;

namespace vismo {

class ExternalOpener;
class ShellBridge;

class ShellWindow : public QWebEngineView {
    Q_OBJECT
public:
    ShellWindow(const WindowConfig& config, QWebEngineProfile* profile, const ExternalOpener& opener,
                ShellBridge& bridge);

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
};

}  // namespace vismo
