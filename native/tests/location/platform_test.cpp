// The platform's own position service (Qt Positioning here), through the
// real commands. Test machines have no position fix, so get_location runs
// its full course and must end with the no-location text after its polls;
// where a fix exists it must be a valid reading.
#include "location/location_commands.h"

#include <QCoreApplication>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace vismo {
namespace {

TEST(PlatformLocation, AnswersWithinItsTextsAndReleasesTheSource) {
    CommandTable table;
    registerLocationCommands(table);

    const auto status = table.find("check_location_permission")->handler({});
    ASSERT_TRUE(status.ok());
    const QString text = status.value().toString();
    EXPECT_TRUE(text == "authorizedWhenInUse" || text == "denied" || text == "disabled")
        << text.toStdString();

    const auto location = table.find("get_location")->handler({});
    if (text == "disabled") {
        ASSERT_FALSE(location.ok());
        EXPECT_EQ(location.error(), "Location services are disabled");
    } else if (location.ok()) {
        EXPECT_GE(location.value().toObject()["accuracy"].toDouble(), 0.0);
    } else {
        EXPECT_EQ(location.error(),
                  "Could not get location. Make sure location services are enabled for this app.");
    }

    const auto asked = table.find("request_location_permission")->handler({});
    if (text == "disabled") {
        EXPECT_FALSE(asked.ok());
    } else {
        ASSERT_TRUE(asked.ok());
        EXPECT_EQ(asked.value().toBool(), text == "authorizedWhenInUse");
    }
}

}  // namespace
}  // namespace vismo

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
