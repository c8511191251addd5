/*
 * Parses the page's JSON requests, runs them and emits one reply per request through the reply
 * signal, keyed by the request's id. invoke goes through the command table and its argument check,
 * then runs the handler at once or, for async commands, on the bridge's thread pool. Text that is
 * not an object with a numeric id gets no reply at all.
 */
#include "shell/bridge.h"

#include "shell/external_opener.h"

#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>
#include <QWidget>
#include <QWindow>

#include <exception>

namespace vismo {

namespace {

// The id stays a double, as JSON numbers are, and is echoed back unchanged so the page can match
// the reply; body keeps the whole object, id included.
struct Request {
    double id = 0;
    QJsonObject body;
};

// Nullopt (and a log line) for text that is not a request object with a
// numeric id: there is no caller to answer then.
std::optional<Request> parseRequest(const QString& text) {
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
    // A parse error leaves a null document, which fails isObject, so the error detail itself is
    // never read.
    if (!doc.isObject() || !doc.object().value(QLatin1String("id")).isDouble()) {
        qWarning() << "bridge: dropped a malformed request";
        return std::nullopt;
    }
    return Request{doc.object().value(QLatin1String("id")).toDouble(), doc.object()};
}

// Turns any exception from a handler into a failure result, so that a throwing command still gets
// its one reply.
CommandResult runGuarded(const CommandSpec& spec, const QJsonObject& args) {
    try {
        return spec.handler(args);
    } catch (const std::exception& e) {
        return CommandResult::failure(QStringLiteral("command %1 failed: %2").arg(spec.name, QString::fromUtf8(e.what())));
    } catch (...) {
        return CommandResult::failure(QStringLiteral("command %1 failed").arg(spec.name));
    }
}

}  // namespace

// For example id 7 and a success holding "hi" give {"id":7,"ok":true,"value":"hi"} on one line.
QString replyMessage(double id, const CommandResult& result) {
    QJsonObject message{{QStringLiteral("id"), id}, {QStringLiteral("ok"), result.ok()}};
    if (result.ok())
        message.insert(QStringLiteral("value"), result.value());
    else
        message.insert(QStringLiteral("error"), result.error());
    return QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact));
}

ShellBridge::ShellBridge(const CommandTable& commands, const ExternalOpener& opener, QObject* parent)
    : QObject(parent), commands_(commands), opener_(opener) {}

ShellBridge::~ShellBridge() {
    pool_.waitForDone();
}

void ShellBridge::answer(double id, const CommandResult& result) {
    emit reply(replyMessage(id, result));
}

void ShellBridge::invoke(const QString& text) {
    const std::optional<Request> request = parseRequest(text);
    if (!request)
        return;
    const QJsonValue cmd = request->body.value(QLatin1String("cmd"));
    // A missing or non-string cmd finds no spec, and the reply then names an empty command.
    const CommandSpec* spec = cmd.isString() ? commands_.find(cmd.toString()) : nullptr;
    if (!spec) {
        answer(request->id, CommandResult::failure(QStringLiteral("unknown command: %1").arg(cmd.toString())));
        return;
    }
    const QJsonValue argsValue = request->body.value(QLatin1String("args"));
    // Absent or null args become an empty object; an array, number or string is refused.
    if (!argsValue.isUndefined() && !argsValue.isNull() && !argsValue.isObject()) {
        answer(request->id, CommandResult::failure(
                                QStringLiteral("invalid arguments for command %1: expected an object").arg(spec->name)));
        return;
    }
    const QJsonObject args = argsValue.toObject();
    if (const auto error = CommandTable::checkArguments(*spec, args)) {
        answer(request->id, CommandResult::failure(*error));
        return;
    }
    if (spec->mode == CommandMode::Sync) {
        answer(request->id, runGuarded(*spec, args));
        return;
    }
    const double id = request->id;
    // spec points into the command table, which must outlive the task; args and id are captured by
    // value because request is gone when the task runs.
    pool_.start([this, spec, args, id] {
        const CommandResult result = runGuarded(*spec, args);
        // Queued to the bridge's thread, so reply is emitted there and not on a pool thread.
        QMetaObject::invokeMethod(this, [this, id, result] { answer(id, result); }, Qt::QueuedConnection);
    });
}

void ShellBridge::startDragging(const QString& text) {
    const std::optional<Request> request = parseRequest(text);
    if (!request)
        return;
    // window_ is null when no window was set or it was destroyed; windowHandle is null before the
    // widget has a native window.
    QWindow* handle = window_ ? window_->window()->windowHandle() : nullptr;
    if (!handle || !handle->startSystemMove()) {
        qWarning() << "bridge: the window system refused to start a window drag";
        answer(request->id, CommandResult::failure(QStringLiteral("window dragging is not available")));
        return;
    }
    answer(request->id, CommandResult::success(QJsonValue::Null));
}

void ShellBridge::openExternal(const QString& text) {
    const std::optional<Request> request = parseRequest(text);
    if (!request)
        return;
    // A missing url key gives an empty string, which makes an invalid URL that allows refuses.
    const QUrl url(request->body.value(QLatin1String("url")).toString(), QUrl::StrictMode);
    if (!opener_.allows(url)) {
        answer(request->id, CommandResult::failure(QStringLiteral("the external link opener refuses this URL")));
        return;
    }
    if (!opener_.open(url)) {
        answer(request->id, CommandResult::failure(QStringLiteral("the system could not open the URL")));
        return;
    }
    answer(request->id, CommandResult::success(QJsonValue::Null));
}

}  // namespace vismo
