// `greet`: the greeting command, answered by the shell itself.
#pragma once

#include "core/command_table.h"

namespace vismo {

void registerGreetCommand(CommandTable& table);

}  // namespace vismo
