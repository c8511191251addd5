// The three location commands: get_location (async, on a worker),
// check_location_permission and request_location_permission.
#pragma once

#include "core/command_table.h"
#include "location/location_manager.h"

#include <functional>
#include <memory>
#include <string_view>

namespace vismo {

// On the platform's position service and the real clock.
void registerLocationCommands(CommandTable& table);

namespace location {

using Log = std::function<void(std::string_view line)>;

// Every command needs no more than this in all, asking the user included.
inline constexpr std::chrono::milliseconds kPermissionPromptWait{2000};
inline constexpr std::chrono::milliseconds kLocationPollInterval{500};
inline constexpr int kLocationPolls = 10;
inline constexpr double kDesiredAccuracyMetres = 10.0;

QString checkPermission(LocationSystem& system);
CommandResult requestPermission(LocationSystem& system, Clock& clock);
CommandResult getLocation(LocationSystem& system, Clock& clock, const Log& log);

// The same commands on a given service and clock. The clock must outlive the
// table.
void registerLocationCommands(CommandTable& table, std::shared_ptr<LocationSystem> system,
                              Clock& clock, Log log);

}  // namespace location
}  // namespace vismo
