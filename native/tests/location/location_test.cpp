// Every path and text of the location commands, on a fake position service
// and a fake clock that only counts the time it is asked to wait.
#include "location/location_commands.h"

#include <QJsonObject>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace vismo::location {
namespace {

// Base for nowMs, so every timestamp is this constant plus fake elapsed time; after three 500 ms
// polls the reading carries kEpoch + 1500.
constexpr std::uint64_t kEpoch = 1'700'000'000'000;

// sleepFor advances time instantly and records each wait. Tests can therefore assert the exact
// poll schedule without real delays.
class FakeClock final : public Clock {
public:
    void sleepFor(std::chrono::milliseconds d) override {
        now += d;
        waits.push_back(d);
    }
    std::uint64_t nowMs() override { return kEpoch + static_cast<std::uint64_t>(now.count()); }

    // FakeSystem holds this clock by reference and reads now for both the authorization status and
    // the fix timing.
    std::chrono::milliseconds now{0};
    std::vector<std::chrono::milliseconds> waits;
};

// The service's state may change with the fake time: the user answers the
// question at some moment, a position arrives after a while.
class FakeSystem final : public LocationSystem {
public:
    explicit FakeSystem(FakeClock& clock) : clock_(clock) {}

    bool managerClass = true;
    bool servicesEnabled = true;
    // Only affects createManager, whereas managerClass = false also makes the status check report
    // "disabled".
    bool managerInitFails = false;
    // Receives the current fake time, so a case can change its answer at a given moment, e.g. 0
    // until 1500 ms and then 4.
    std::function<int(std::chrono::milliseconds now)> status = [](auto) { return kAuthorizedWhenInUse; };
    // When the first position shows up after updates start; none when empty.
    std::optional<std::chrono::milliseconds> fixAfter = std::chrono::milliseconds(1200);
    // Latitude, longitude, horizontal accuracy and altitude, as the reading tests read them back.
    Fix fix{45.4642, 9.19, 35.0, 122.5};

    // Messages that reached manager objects, in order.
    std::vector<std::string> messages;

    bool hasManagerClass() override { return managerClass; }
    bool locationServicesEnabled() override { return servicesEnabled; }
    int authorizationStatus() override { return status(clock_.now); }
    // "alloc init" is logged only when a manager is really returned, so cases where creation fails
    // expect no messages.
    std::unique_ptr<LocationManager> createManager() override {
        if (!managerClass || managerInitFails) return nullptr;
        messages.push_back("alloc init");
        return std::make_unique<Manager>(*this);
    }

private:
    // Logs every message into the owning system. Its destructor adds "stopUpdatingLocation" and
    // "release", so a full run shows stop twice: once called explicitly and once on destruction.
    struct Manager final : LocationManager {
        explicit Manager(FakeSystem& s) : system(s) {}
        ~Manager() override {
            system.messages.push_back("stopUpdatingLocation");
            system.messages.push_back("release");
        }
        // Metres are truncated to int, so a desired accuracy of 10 appears as "setDesiredAccuracy:
        // 10".
        void setDesiredAccuracy(double metres) override {
            system.messages.push_back("setDesiredAccuracy: " + std::to_string(static_cast<int>(metres)));
        }
        void requestWhenInUseAuthorization() override {
            system.messages.push_back("requestWhenInUseAuthorization");
        }
        void startUpdatingLocation() override {
            system.messages.push_back("startUpdatingLocation");
            startedAt = system.clock_.now;
        }
        void stopUpdatingLocation() override { system.messages.push_back("stopUpdatingLocation"); }
        std::optional<Fix> location() override {
            // No fix before updates start and never when fixAfter is empty; otherwise only once
            // fixAfter has elapsed. With 1200 ms, polls at 500 and 1000 see nothing and the poll
            // at 1500 sees the fix.
            if (!startedAt || !system.fixAfter || system.clock_.now - *startedAt < *system.fixAfter) {
                return std::nullopt;
            }
            return system.fix;
        }
        FakeSystem& system;
        std::optional<std::chrono::milliseconds> startedAt;
    };

    FakeClock& clock_;
};

// clock is declared before system because system is built with a reference to it; the constructor
// body runs after all members exist.
struct Rig {
    Rig() { registerLocationCommands(table, system, clock, [this](std::string_view l) { log.emplace_back(l); }); }
    // Calls the registered handler with empty arguments; find is dereferenced, so the name must be
    // registered.
    CommandResult call(const char* name) { return table.find(QString::fromLatin1(name))->handler({}); }

    FakeClock clock;
    std::shared_ptr<FakeSystem> system = std::make_shared<FakeSystem>(clock);
    CommandTable table;
    std::vector<std::string> log;
};

using std::chrono::milliseconds;
// The tail every expected sequence ends with once a manager has been destroyed.
const std::vector<std::string> kReleased{"stopUpdatingLocation", "release"};

TEST(LocationPermission, CheckNamesEveryStatus) {
    struct Case {
        std::function<void(FakeSystem&)> setUp;
        const char* want;
    };
    // Builds a setUp that pins the status to one constant code.
    const auto status = [](int s) { return [s](FakeSystem& f) { f.status = [s](auto) { return s; }; }; };
    // Codes 0 to 4 map to their names, and any other code, including 5 and -1, gives "unknown".
    // Disabled services or a missing manager class give "disabled" whatever the code.
    const Case cases[] = {
        {status(0), "notDetermined"},
        {status(1), "restricted"},
        {status(2), "denied"},
        {status(3), "authorizedAlways"},
        {status(4), "authorizedWhenInUse"},
        {status(5), "unknown"},
        {status(-1), "unknown"},
        {[](FakeSystem& f) { f.servicesEnabled = false; }, "disabled"},
        {[](FakeSystem& f) { f.managerClass = false; }, "disabled"},
    };
    for (const auto& c : cases) {
        Rig rig;
        c.setUp(*rig.system);
        const auto result = rig.call("check_location_permission");
        ASSERT_TRUE(result.ok());
        EXPECT_EQ(result.value().toString().toStdString(), c.want);
        // Reading the status must never create a manager.
        EXPECT_TRUE(rig.system->messages.empty()) << "no manager is needed to read the status";
    }
}

TEST(LocationPermission, RequestAsksOnlyWhenNotDetermined) {
    struct Case {
        const char* what;
        std::function<int(milliseconds)> status;
        bool want;
        bool asked;
    };
    // Only status 0 leads to asking, and the question is followed by a single 2000 ms wait and a
    // fresh read. An answer at 1500 ms counts as yes, while one at 3000 ms is too late. The other
    // statuses still create a manager, set its accuracy and release it.
    const Case cases[] = {
        {"already allowed", [](auto) { return 4; }, true, false},
        {"allowed always", [](auto) { return 3; }, true, false},
        {"denied", [](auto) { return 2; }, false, false},
        {"restricted", [](auto) { return 1; }, false, false},
        {"user allows within 2 s", [](milliseconds t) { return t >= milliseconds(1500) ? 4 : 0; }, true, true},
        {"user allows after 3 s", [](milliseconds t) { return t >= milliseconds(3000) ? 4 : 0; }, false, true},
        {"user refuses", [](milliseconds t) { return t >= milliseconds(500) ? 2 : 0; }, false, true},
    };
    for (const auto& c : cases) {
        Rig rig;
        rig.system->status = c.status;
        const auto result = rig.call("request_location_permission");
        ASSERT_TRUE(result.ok()) << c.what;
        EXPECT_EQ(result.value().toBool(), c.want) << c.what;
        std::vector<std::string> want{"alloc init", "setDesiredAccuracy: 10"};
        if (c.asked) want.push_back("requestWhenInUseAuthorization");
        want.insert(want.end(), kReleased.begin(), kReleased.end());
        EXPECT_EQ(rig.system->messages, want) << c.what;
        EXPECT_EQ(rig.clock.waits, c.asked ? std::vector{milliseconds(2000)} : std::vector<milliseconds>{})
            << c.what;
    }

    // The late answer is remembered by the system: a later call says yes at once.
    Rig rig;
    // The first call waits until 2000 ms and still sees 0. Sleeping 1000 ms more passes 3000, so
    // the second call sees 4 and answers true without waiting.
    rig.system->status = [](milliseconds t) { return t >= milliseconds(3000) ? 4 : 0; };
    EXPECT_FALSE(rig.call("request_location_permission").value().toBool());
    rig.clock.sleepFor(milliseconds(1000));
    rig.clock.waits.clear();
    EXPECT_TRUE(rig.call("request_location_permission").value().toBool());
    EXPECT_TRUE(rig.clock.waits.empty());
}

TEST(LocationPermission, RequestFailures) {
    struct Case {
        std::function<void(FakeSystem&)> setUp;
        const char* error;
    };
    // Disabled services and a missing manager class share one text; a failed creation has its own.
    const Case cases[] = {
        {[](FakeSystem& f) { f.servicesEnabled = false; }, "Location services are disabled in System Preferences"},
        {[](FakeSystem& f) { f.managerClass = false; }, "Location services are disabled in System Preferences"},
        {[](FakeSystem& f) { f.managerInitFails = true; }, "Failed to create location manager"},
    };
    for (const auto& c : cases) {
        Rig rig;
        c.setUp(*rig.system);
        const auto result = rig.call("request_location_permission");
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().toStdString(), c.error);
    }
}

TEST(GetLocation, AnswersTheReadingAfterTheFirstFix) {
    Rig rig;  // allowed; the fix shows up 1.2 s after updates start
    const auto result = rig.call("get_location");
    ASSERT_TRUE(result.ok()) << result.error().toStdString();
    const QJsonObject reading = result.value().toObject();
    EXPECT_DOUBLE_EQ(reading["latitude"].toDouble(), 45.4642);
    EXPECT_DOUBLE_EQ(reading["longitude"].toDouble(), 9.19);
    EXPECT_DOUBLE_EQ(reading["accuracy"].toDouble(), 35.0);
    EXPECT_DOUBLE_EQ(reading["altitude"].toDouble(), 122.5);
    // Three polls of 500 ms: the time stamp is the host clock's at the answer.
    EXPECT_EQ(rig.clock.waits, std::vector<milliseconds>(3, milliseconds(500)));
    // Three waits of 500 ms put the answer at 1500 ms of fake time.
    EXPECT_EQ(reading["timestamp"].toInteger(), static_cast<qint64>(kEpoch + 1500));
    // Start, an explicit stop, and then the destructor's stop and release.
    EXPECT_EQ(rig.system->messages,
              (std::vector<std::string>{"alloc init", "setDesiredAccuracy: 10", "startUpdatingLocation",
                                        "stopUpdatingLocation", "stopUpdatingLocation", "release"}));
    // The raw status code is logged once, before any asking or polling.
    EXPECT_EQ(rig.log, std::vector<std::string>{"Location authorization status: 4"});
}

TEST(GetLocation, AltitudeIsNullWhenNotFinite) {
    // Both NaN and infinity are reported as a JSON null altitude.
    for (double altitude : {NAN, INFINITY}) {
        Rig rig;
        rig.system->fix.altitude = altitude;
        const auto result = rig.call("get_location");
        ASSERT_TRUE(result.ok());
        EXPECT_TRUE(result.value().toObject()["altitude"].isNull());
    }
}

TEST(GetLocation, FailsWithTheTextOfEachCase) {
    struct Case {
        const char* what;
        std::function<void(FakeSystem&)> setUp;
        const char* error;
        std::vector<milliseconds> waits;
        std::vector<std::string> messages;
    };
    // With no fix, the poll gives up after ten waits of 500 ms; an earlier question adds the 2000
    // ms wait in front.
    const std::vector<milliseconds> tenPolls(10, milliseconds(500));
    std::vector<milliseconds> askedThenTenPolls{milliseconds(2000)};
    askedThenTenPolls.insert(askedThenTenPolls.end(), tenPolls.begin(), tenPolls.end());
    const std::vector<std::string> created{"alloc init", "setDesiredAccuracy: 10"};
    const std::vector<std::string> createdThenReleased{"alloc init", "setDesiredAccuracy: 10",
                                                       "stopUpdatingLocation", "release"};
    const std::vector<std::string> polled{"alloc init", "setDesiredAccuracy: 10", "startUpdatingLocation",
                                          "stopUpdatingLocation", "stopUpdatingLocation", "release"};
    // Disabled services and creation failures stop before any manager exists. Denied and
    // restricted fail right after the manager is set up, without starting or waiting. An
    // undetermined status asks first and then polls even though it stays 0. A negative or NaN
    // accuracy is rejected only once the fix arrives at 1500 ms.
    const Case cases[] = {
        {"services off", [](FakeSystem& f) { f.servicesEnabled = false; }, "Location services are disabled", {}, {}},
        {"no manager class", [](FakeSystem& f) { f.managerClass = false; }, "Location services are disabled", {}, {}},
        {"manager not created", [](FakeSystem& f) { f.managerInitFails = true; },
         "Failed to create location manager", {}, {}},
        {"denied, at once", [](FakeSystem& f) { f.status = [](auto) { return 2; }; },
         "Location permission denied. Please enable in System Preferences > Privacy & Security > Location "
         "Services",
         {}, createdThenReleased},
        {"restricted, at once", [](FakeSystem& f) { f.status = [](auto) { return 1; }; },
         "Location access restricted", {}, createdThenReleased},
        {"no location after ten tries", [](FakeSystem& f) { f.fixAfter.reset(); },
         "Could not get location. Make sure location services are enabled for this app.", tenPolls, polled},
        {"asked first, then nothing",
         [](FakeSystem& f) {
             f.status = [](auto) { return 0; };
             f.fixAfter.reset();
         },
         "Could not get location. Make sure location services are enabled for this app.", askedThenTenPolls,
         {"alloc init", "setDesiredAccuracy: 10", "requestWhenInUseAuthorization", "startUpdatingLocation",
          "stopUpdatingLocation", "stopUpdatingLocation", "release"}},
        {"invalid fix", [](FakeSystem& f) { f.fix.horizontalAccuracy = -1; },
         "Location accuracy invalid - permission may be denied",
         std::vector<milliseconds>(3, milliseconds(500)), polled},
        {"accuracy unknown", [](FakeSystem& f) { f.fix.horizontalAccuracy = NAN; },
         "Location accuracy invalid - permission may be denied",
         std::vector<milliseconds>(3, milliseconds(500)), polled},
    };
    for (const auto& c : cases) {
        Rig rig;
        c.setUp(*rig.system);
        const auto result = rig.call("get_location");
        ASSERT_FALSE(result.ok()) << c.what;
        EXPECT_EQ(result.error().toStdString(), c.error) << c.what;
        EXPECT_EQ(rig.clock.waits, c.waits) << c.what;
        EXPECT_EQ(rig.system->messages, c.messages) << c.what;
    }
}

TEST(GetLocation, FirstUseAsksThenReads) {
    Rig rig;
    // Allowed from 1000 ms, so the answer is in by the end of the 2000 ms wait. With fixAfter at
    // 500 ms, the first poll already finds the fix.
    rig.system->status = [](milliseconds t) { return t >= milliseconds(1000) ? 4 : 0; };
    rig.system->fixAfter = milliseconds(500);
    const auto result = rig.call("get_location");
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(rig.clock.waits, (std::vector{milliseconds(2000), milliseconds(500)}));
    EXPECT_EQ(rig.log, std::vector<std::string>{"Location authorization status: 0"});
}

TEST(LocationCommands, GetLocationRunsOffTheMainThread) {
    Rig rig;
    // Only get_location is registered as Async; both permission commands run Sync.
    EXPECT_EQ(rig.table.find("get_location")->mode, CommandMode::Async);
    EXPECT_EQ(rig.table.find("check_location_permission")->mode, CommandMode::Sync);
    EXPECT_EQ(rig.table.find("request_location_permission")->mode, CommandMode::Sync);
}

}  // namespace
}  // namespace vismo::location
