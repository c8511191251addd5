/*
 * Holds the command registry and the check that the bridge runs on a command's arguments before
 * any handler sees them. The table maps each name to its spec, and checkArguments compares a JSON
 * argument object against the spec's declared arguments, one at a time, returning the first
 * problem as text. The three helpers in the anonymous namespace only build the wording of that
 * text and test each value's JSON type.
 */
#include "core/command_table.h"

namespace vismo {

namespace {

QString typeName(ArgType type) {
    switch (type) {
    case ArgType::String:
        return QStringLiteral("a string");
    case ArgType::Boolean:
        return QStringLiteral("a boolean");
    case ArgType::Number:
        return QStringLiteral("a number");
    }
    return {};
}

// Undefined shares the fallback text "nothing" with any type the switch does not list.
QString valueKind(const QJsonValue& value) {
    switch (value.type()) {
    case QJsonValue::Null:
        return QStringLiteral("null");
    case QJsonValue::Bool:
        return QStringLiteral("a boolean");
    case QJsonValue::Double:
        return QStringLiteral("a number");
    case QJsonValue::String:
        return QStringLiteral("a string");
    case QJsonValue::Array:
        return QStringLiteral("an array");
    case QJsonValue::Object:
        return QStringLiteral("an object");
    case QJsonValue::Undefined:
        break;
    }
    return QStringLiteral("nothing");
}

// Qt gives every JSON number, integer or not, the Double type, so Number accepts 3 and 3.5 alike.
bool hasType(const QJsonValue& value, ArgType type) {
    switch (type) {
    case ArgType::String:
        return value.isString();
    case ArgType::Boolean:
        return value.isBool();
    case ArgType::Number:
        return value.isDouble();
    }
    return false;
}

}  // namespace

// The key is copied out before the spec is moved, so the key never depends on a moved-from object;
// a second add with the same name replaces the first.
void CommandTable::add(CommandSpec spec) {
    QString name = spec.name;
    commands_.insert_or_assign(std::move(name), std::move(spec));
}

// The pointer refers into the map and stays valid while the table lives.
const CommandSpec* CommandTable::find(const QString& name) const {
    const auto it = commands_.find(name);
    return it == commands_.end() ? nullptr : &it->second;
}

// Arguments are checked in the order the spec declares them and only the first failure is
// reported; keys the spec does not name are ignored. Null passes only for OptionalNullable, so an
// Optional argument sent as null fails with "got null".
std::optional<QString> CommandTable::checkArguments(const CommandSpec& spec, const QJsonObject& args) {
    for (const ArgSpec& arg : spec.args) {
        const auto it = args.constFind(arg.name);
        if (it == args.constEnd()) {
            if (arg.presence == ArgPresence::Required)
                return QStringLiteral("missing required argument `%1` for command %2").arg(arg.name, spec.name);
            continue;
        }
        const QJsonValue value = it.value();
        if (value.isNull() && arg.presence == ArgPresence::OptionalNullable)
            continue;
        if (!hasType(value, arg.type))
            return QStringLiteral("invalid type for argument `%1` of command %2: expected %3, got %4")
                .arg(arg.name, spec.name, typeName(arg.type), valueKind(value));
    }
    return std::nullopt;
}

}  // namespace vismo
