/*
 * Registers greet, a synchronous command that takes one required string and answers with a
 * greeting.
 */
#include "core/greet_command.h"

namespace vismo {

void registerGreetCommand(CommandTable& table) {
    table.add({QStringLiteral("greet"),
               CommandMode::Sync,
               {{QStringLiteral("name"), ArgType::String, ArgPresence::Required}},
               [](const QJsonObject& args) {
                   // The required String check comes first, so toString always sees a string:
                   // "Ada" gives "Hello, Ada! You've been greeted from Vismo."
                   return CommandResult::success(
                       QStringLiteral("Hello, %1! You've been greeted from Vismo.")
                           .arg(args.value(QLatin1String("name")).toString()));
               }});
}

}  // namespace vismo
