// The table of native commands that the page may call through the bridge.
// Each command declares its arguments; the bridge checks them before the
// command runs, so a command's handler only sees well-formed arguments.
#pragma once

#include <QJsonObject>
#include <QJsonValue>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vismo {

// A command's answer: a JSON value on success, or the command's own error
// text, which reaches the page as a plain string.
class [[nodiscard]] CommandResult {
public:
    static CommandResult success(QJsonValue value) { return CommandResult(std::move(value), {}); }
    static CommandResult failure(QString message) { return CommandResult({}, std::move(message)); }

    bool ok() const { return !error_.has_value(); }
    const QJsonValue& value() const { return value_; }
    const QString& error() const { return *error_; }

private:
    CommandResult(QJsonValue value, std::optional<QString> error)
        : value_(std::move(value)), error_(std::move(error)) {}
    QJsonValue value_;
    std::optional<QString> error_;
};

enum class ArgType { String, Boolean, Number };
enum class ArgPresence { Required, Optional, OptionalNullable };

struct ArgSpec {
    QString name;
    ArgType type;
    ArgPresence presence;
};

// Sync commands run on the main thread inside the bridge's message handler;
// async commands run on a worker of the shell's runtime and answer when done.
enum class CommandMode { Sync, Async };

using CommandHandler = std::function<CommandResult(const QJsonObject& args)>;

struct CommandSpec {
    QString name;
    CommandMode mode;
    std::vector<ArgSpec> args;
    CommandHandler handler;
};

// Filled once at start-up (see run), read afterwards by the bridge only.
class CommandTable {
public:
    void add(CommandSpec spec);
    const CommandSpec* find(const QString& name) const;

    // The bridge's own refusal of bad arguments, or nullopt when they are fine.
    static std::optional<QString> checkArguments(const CommandSpec& spec, const QJsonObject& args);

private:
    std::map<QString, CommandSpec> commands_;
};

}  // namespace vismo
