/*
 * Tests parse and serialize together. It checks round trips that keep member order, exact 64-bit
 * integers and escape handling, malformed inputs that must yield a ParseError, and the depth and
 * size limits given as parse's second argument.
 */
#include "json.h"

#include <gtest/gtest.h>

using namespace vismo::json;

TEST(Json, RoundTripsKeepingMemberOrderAndExactIntegers) {
    // -9007199254740993 cannot be held exactly as a double, so it must stay an integer. Duplicate
    // keys keep the last value as a single member, "\/" comes out as a plain slash, surrogate-pair
    // escapes become raw UTF-8, and control characters are escaped again on output.
    const std::pair<const char*, const char*> cases[] = {
        {R"({"b":1,"a":2})", R"({"b":1,"a":2})"},
        {R"( { "t" : [ true , false , null ] } )", R"({"t":[true,false,null]})"},
        {R"({"ts":1765789200123})", R"({"ts":1765789200123})"},
        {R"({"n":-9007199254740993})", R"({"n":-9007199254740993})"},
        {R"({"x":1.5})", R"({"x":1.5})"},
        {R"("a\/b")", R"("a/b")"},
        {R"("\u00e8\ud83d\ude00")", "\"\xc3\xa8\xf0\x9f\x98\x80\""},
        {R"("\u0001\b\t\n\f\r\"\\")", R"("\u0001\b\t\n\f\r\"\\")"},
        {R"({"dup":1,"dup":2})", R"({"dup":2})"},
    };
    for (const auto& [in, want] : cases) {
        auto v = parse(in);
        ASSERT_TRUE(std::holds_alternative<Value>(v)) << in << ": " << std::get<ParseError>(v).message;
        EXPECT_EQ(serialize(std::get<Value>(v)), want) << in;
    }
}

TEST(Json, RefusesMalformedInput) {
    // The cases include leading zeros, a trailing dot, lone surrogates, trailing data after a
    // value, a raw control byte, invalid UTF-8, an encoded surrogate, NaN and an exponent out of
    // range.
    const char* cases[] = {
        "", "{", "{\"a\":}", "[1,]", "{\"a\" 1}", "tru", "01", "1.", "-", "\"abc", "\"\\x\"",
        "\"\\ud800\"", "\"\\udc00x\"", "{} {}", "\"\x01\"", "\"\xc3\x28\"", "\"\xed\xa0\x80\"", "NaN", "1e999",
    };
    for (const char* in : cases) EXPECT_TRUE(std::holds_alternative<ParseError>(parse(in))) << in;
}

TEST(Json, EnforcesDepthAndSizeLimits) {
    std::string deep(40, '[');
    deep += std::string(40, ']');
    // With a limit of {depth, bytes}, 40 nested arrays fail at depth 32 but pass at 40, so the
    // depth limit is inclusive.
    EXPECT_TRUE(std::holds_alternative<ParseError>(parse(deep, {32, 1 << 20})));
    EXPECT_TRUE(std::holds_alternative<Value>(parse(deep, {40, 1 << 20})));

    std::string big = "\"" + std::string(2000, 'x') + "\"";
    // A 2002-byte document exceeds the 1000-byte limit.
    EXPECT_TRUE(std::holds_alternative<ParseError>(parse(big, {32, 1000})));
}
