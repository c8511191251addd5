/*
 * Tests the command table's argument checks and its name lookup against one spec with four
 * arguments. Each case feeds JSON text through checkArguments and compares the optional error text
 * with the expected one, or expects no error at all. Lookup is checked with find after a single
 * add.
 */
#include "core/command_table.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

namespace vismo {
namespace {

// Parses JSON text into an object; text that is not a JSON object gives an empty object, so a
// malformed case would behave like `{}`.
QJsonObject json(const char* text) { return QJsonDocument::fromJson(text).object(); }

// One required string, one string that may also be null, an optional boolean and an optional
// number. The handler always succeeds with a null value, so these tests only exercise the argument
// checks.
CommandSpec sampleCommand() {
    return {QStringLiteral("sample"),
            CommandMode::Sync,
            {{QStringLiteral("name"), ArgType::String, ArgPresence::Required},
             {QStringLiteral("deviceId"), ArgType::String, ArgPresence::OptionalNullable},
             {QStringLiteral("loud"), ArgType::Boolean, ArgPresence::Optional},
             {QStringLiteral("count"), ArgType::Number, ArgPresence::Optional}},
            [](const QJsonObject&) { return CommandResult::success(QJsonValue()); }};
}

TEST(CommandTable, ChecksArgumentsBeforeTheCommandRuns) {
    struct Case {
        const char* args;
        const char* error;  // nullptr: accepted
    };
    // The cases set out the rules. An empty string satisfies a required string, and keys unknown
    // to the spec are ignored. Names match case-sensitively, so "Name" counts as missing. Only
    // deviceId accepts null, and 0 and false count as present values. Each error names the JSON
    // type actually received.
    const Case cases[] = {
        {R"({"name":"x"})", nullptr},
        {R"({"name":""})", nullptr},
        {R"({"name":"x","deviceId":null})", nullptr},
        {R"({"name":"x","deviceId":"mic-1","loud":false,"count":0})", nullptr},
        {R"({"name":"x","unexpected":[1,2]})", nullptr},
        {R"({})", "missing required argument `name` for command sample"},
        {R"({"Name":"x"})", "missing required argument `name` for command sample"},
        {R"({"name":null})", "invalid type for argument `name` of command sample: expected a string, got null"},
        {R"({"name":42})", "invalid type for argument `name` of command sample: expected a string, got a number"},
        {R"({"name":["x"]})", "invalid type for argument `name` of command sample: expected a string, got an array"},
        {R"({"name":"x","deviceId":7})",
         "invalid type for argument `deviceId` of command sample: expected a string, got a number"},
        {R"({"name":"x","loud":null})",
         "invalid type for argument `loud` of command sample: expected a boolean, got null"},
        {R"({"name":"x","loud":"yes"})",
         "invalid type for argument `loud` of command sample: expected a boolean, got a string"},
        {R"({"name":"x","count":"3"})",
         "invalid type for argument `count` of command sample: expected a number, got a string"},
        {R"({"name":"x","count":{}})",
         "invalid type for argument `count` of command sample: expected a number, got an object"},
    };
    const CommandSpec spec = sampleCommand();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        // checkArguments is static and returns an optional error text; an empty optional means the
        // arguments were accepted.
        const auto error = CommandTable::checkArguments(spec, json(c.args));
        if (c.error)
            EXPECT_EQ(error.value_or(QStringLiteral("<accepted>")).toStdString(), c.error);
        else
            EXPECT_FALSE(error.has_value()) << error->toStdString();
    }
}

TEST(CommandTable, FindsOnlyRegisteredNamesExactly) {
    CommandTable table;
    table.add(sampleCommand());
    ASSERT_NE(table.find(QStringLiteral("sample")), nullptr);
    EXPECT_EQ(table.find(QStringLiteral("sample"))->name, QStringLiteral("sample"));
    // Lookup is exact: empty, differently cased, padded, truncated and unregistered names all give
    // nullptr.
    for (const char* name : {"", "Sample", "sample ", "sampl", "greet", "__proto__"})
        EXPECT_EQ(table.find(QString::fromUtf8(name)), nullptr) << name;
}

}  // namespace
}  // namespace vismo
