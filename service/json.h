// A small JSON value for the wire protocol: objects keep their members in
// arrival order, integers stay exact, and the parser refuses input that is
// too deep or malformed instead of guessing.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace vismo::json {

class Value;
using Array = std::vector<Value>;
using Member = std::pair<std::string, Value>;

class Object {
public:
    const Value* find(std::string_view key) const;
    Value* find(std::string_view key);
    // Replaces an existing member in place or appends a new one.
    void set(std::string key, Value value);
    bool erase(std::string_view key);
    const std::vector<Member>& members() const { return members_; }
    std::vector<Member>& members() { return members_; }
    std::size_t size() const { return members_.size(); }

private:
    std::vector<Member> members_;
};

struct Number {
    bool is_integer = false;
    std::int64_t integer = 0;
    double real = 0;
};

class Value {
public:
    Value() = default;
    Value(std::nullptr_t) {}
    Value(bool b) : v_(b) {}
    Value(int i) : v_(Number{true, i, static_cast<double>(i)}) {}
    Value(std::int64_t i) : v_(Number{true, i, static_cast<double>(i)}) {}
    Value(double d) : v_(Number{false, 0, d}) {}
    Value(const char* s) : v_(std::string(s)) {}
    Value(std::string s) : v_(std::move(s)) {}
    Value(std::string_view s) : v_(std::string(s)) {}
    Value(Array a) : v_(std::make_shared<Array>(std::move(a))) {}
    Value(Object o) : v_(std::make_shared<Object>(std::move(o))) {}

    bool is_null() const { return std::holds_alternative<std::monostate>(v_); }
    bool is_bool() const { return std::holds_alternative<bool>(v_); }
    bool is_number() const { return std::holds_alternative<Number>(v_); }
    bool is_integer() const { return is_number() && std::get<Number>(v_).is_integer; }
    bool is_string() const { return std::holds_alternative<std::string>(v_); }
    bool is_array() const { return std::holds_alternative<std::shared_ptr<Array>>(v_); }
    bool is_object() const { return std::holds_alternative<std::shared_ptr<Object>>(v_); }

    bool as_bool() const { return std::get<bool>(v_); }
    std::int64_t as_integer() const { return std::get<Number>(v_).integer; }
    double as_double() const;
    const std::string& as_string() const { return std::get<std::string>(v_); }
    const Array& as_array() const { return *std::get<std::shared_ptr<Array>>(v_); }
    Array& as_array() { return *std::get<std::shared_ptr<Array>>(v_); }
    const Object& as_object() const { return *std::get<std::shared_ptr<Object>>(v_); }
    Object& as_object() { return *std::get<std::shared_ptr<Object>>(v_); }

    // Convenience for objects: the string member `key`, or nothing when the
    // value is not an object or the member is absent or not a string.
    const std::string* string_member(std::string_view key) const;
    const Value* member(std::string_view key) const;

private:
    // Containers are shared so that copying a parsed message for fan-out is
    // cheap; values are never mutated after they are handed out.
    std::variant<std::monostate, bool, Number, std::string, std::shared_ptr<Array>,
                 std::shared_ptr<Object>>
        v_;
};

struct Limits {
    std::size_t max_depth = 32;
    std::size_t max_bytes = 1 << 20;
};

struct ParseError {
    std::string message;
};

// Parses exactly one JSON text (surrounding white space allowed).
std::variant<Value, ParseError> parse(std::string_view text, const Limits& limits = {});

// Compact serialisation: no white space, members in stored order, strings
// escaped the way the client's signed texts are (quotation mark and reverse
// solidus escaped, \b \t \n \f \r, other controls as \u00xx in lower case,
// everything else - "/" and non-ASCII included - written as itself).
std::string serialize(const Value& value);
void append_string(std::string& out, std::string_view s);

}  // namespace vismo::json
