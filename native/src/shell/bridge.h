// The shell's side of the page's command bridge, published over QWebChannel
// as "vismoBridge". Requests and replies are JSON text, one string each way:
//
//   invoke         {"id": 7, "cmd": "greet", "args": {"name": "Ada"}}
//   startDragging  {"id": 8}
//   openExternal   {"id": 9, "url": "https://example.org/"}
//   reply          {"id": 7, "ok": true, "value": "Hello, Ada! ..."}
//                  {"id": 7, "ok": false, "error": "unknown command: x"}
//
// Sync commands answer inside the handler; async ones run on the bridge's
// thread pool and their replies hop back to the main thread.
#pragma once

#include "core/command_table.h"

#include <QObject>
#include <QPointer>
#include <QThreadPool>

#include <QWidget>

namespace vismo {

class ExternalOpener;

class ShellBridge : public QObject {
    Q_OBJECT
public:
    ShellBridge(const CommandTable& commands, const ExternalOpener& opener, QObject* parent = nullptr);
    ~ShellBridge() override;

    // The window that startDragging moves.
    void setWindow(QWidget* window) { window_ = window; }

    Q_INVOKABLE void invoke(const QString& request);
    Q_INVOKABLE void startDragging(const QString& request);
    Q_INVOKABLE void openExternal(const QString& request);

signals:
    void reply(const QString& message);

private:
    void answer(double id, const CommandResult& result);

    const CommandTable& commands_;
    const ExternalOpener& opener_;
    QPointer<QWidget> window_;
    // Declared last: destroyed first, waiting for running async commands
    // while the bridge can still take their replies.
    QThreadPool pool_;
};

// The reply text for one request; exposed for tests.
[[nodiscard]] QString replyMessage(double id, const CommandResult& result);

}  // namespace vismo
