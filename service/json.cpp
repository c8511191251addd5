#include "json.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace vismo::json {

// Linear scan in arrival order; the first member with an equal key is returned, nullptr when none
// matches.
const Value* Object::find(std::string_view key) const {
    for (const auto& [k, v] : members_)
        if (k == key) return &v;
    return nullptr;
}

Value* Object::find(std::string_view key) {
    for (auto& [k, v] : members_)
        if (k == key) return &v;
    return nullptr;
}

// Replacing in place keeps the member's position, e.g. setting "a" to 3 on {"a":1,"b":2} gives
// {"a":3,"b":2}.
void Object::set(std::string key, Value value) {
    if (Value* existing = find(key)) {
        *existing = std::move(value);
        return;
    }
    members_.emplace_back(std::move(key), std::move(value));
}

// Removes only the first matching member and returns false when the key is absent.
bool Object::erase(std::string_view key) {
    for (auto it = members_.begin(); it != members_.end(); ++it) {
        if (it->first == key) {
            members_.erase(it);
            return true;
        }
    }
    return false;
}

// std::get throws std::bad_variant_access when the value is not a number; an integer is converted
// to double and can lose precision above 2^53.
double Value::as_double() const {
    const auto& n = std::get<Number>(v_);
    return n.is_integer ? static_cast<double>(n.integer) : n.real;
}

const Value* Value::member(std::string_view key) const {
    if (!is_object()) return nullptr;
    return as_object().find(key);
}

// The returned pointer points into the object and lives only as long as the Value that owns it.
const std::string* Value::string_member(std::string_view key) const {
    const Value* v = member(key);
    if (!v || !v->is_string()) return nullptr;
    return &v->as_string();
}

namespace {

class Parser {
public:
    Parser(std::string_view text, const Limits& limits) : s_(text), limits_(limits) {}

    std::variant<Value, ParseError> run() {
        // The byte limit counts the whole text, surrounding white space included, and is checked
        // before any parsing.
        if (s_.size() > limits_.max_bytes) return ParseError{"JSON text too large"};
        skip_ws();
        Value v;
        if (!parse_value(v, 0)) return ParseError{error_};
        skip_ws();
        if (pos_ != s_.size()) return ParseError{"trailing characters after JSON value"};
        return v;
    }

private:
    // Keeps only the first message, so failures reported while the recursion unwinds cannot
    // overwrite the real cause; always returns false so callers can write "return fail(...)".
    bool fail(const char* message) {
        if (error_.empty()) error_ = message;
        return false;
    }

    void skip_ws() {
        while (pos_ < s_.size() &&
               (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r'))
            ++pos_;
    }

    bool literal(std::string_view word) {
        // substr stops at the end of the text, so a truncated "tru" compares unequal instead of
        // reading past the end.
        if (s_.substr(pos_, word.size()) != word) return fail("invalid literal");
        pos_ += word.size();
        return true;
    }

    bool parse_value(Value& out, std::size_t depth) {
        if (pos_ >= s_.size()) return fail("unexpected end of JSON text");
        switch (s_[pos_]) {
        case '{': return parse_object(out, depth + 1);
        case '[': return parse_array(out, depth + 1);
        case '"': {
            std::string str;
            if (!parse_string(str)) return false;
            out = Value(std::move(str));
            return true;
        }
        case 't': out = Value(true); return literal("true");
        case 'f': out = Value(false); return literal("false");
        case 'n': out = Value(nullptr); return literal("null");
        // Minus signs, digits and every other character go to parse_number, which reports
        // "unexpected character" for anything that cannot start a number.
        default: return parse_number(out);
        }
    }

    bool parse_object(Value& out, std::size_t depth) {
        // Depth counts containers, with a top-level object at 1, so with max_depth 32 there can be
        // 32 nested containers and the 33rd fails.
        if (depth > limits_.max_depth) return fail("JSON nested too deeply");
        ++pos_;
        Object obj;
        skip_ws();
        if (pos_ < s_.size() && s_[pos_] == '}') {
            ++pos_;
            out = Value(std::move(obj));
            return true;
        }
        for (;;) {
            skip_ws();
            // After a comma a '}' fails here, so a trailing comma such as {"a":1,} is rejected.
            if (pos_ >= s_.size() || s_[pos_] != '"') return fail("expected member name");
            std::string key;
            if (!parse_string(key)) return false;
            skip_ws();
            if (pos_ >= s_.size() || s_[pos_] != ':') return fail("expected ':'");
            ++pos_;
            skip_ws();
            Value v;
            if (!parse_value(v, depth)) return false;
            // A repeated member name keeps the last value, as browsers do.
            obj.set(std::move(key), std::move(v));
            skip_ws();
            if (pos_ >= s_.size()) return fail("unexpected end of JSON text");
            if (s_[pos_] == ',') {
                ++pos_;
                continue;
            }
            if (s_[pos_] == '}') {
                ++pos_;
                out = Value(std::move(obj));
                return true;
            }
            return fail("expected ',' or '}'");
        }
    }

    bool parse_array(Value& out, std::size_t depth) {
        if (depth > limits_.max_depth) return fail("JSON nested too deeply");
        ++pos_;
        Array arr;
        skip_ws();
        if (pos_ < s_.size() && s_[pos_] == ']') {
            ++pos_;
            out = Value(std::move(arr));
            return true;
        }
        for (;;) {
            skip_ws();
            Value v;
            // For "[1,]" the ']' reaches parse_number and fails as an unexpected character, so
            // trailing commas are rejected here too.
            if (!parse_value(v, depth)) return false;
            arr.push_back(std::move(v));
            skip_ws();
            if (pos_ >= s_.size()) return fail("unexpected end of JSON text");
            if (s_[pos_] == ',') {
                ++pos_;
                continue;
            }
            if (s_[pos_] == ']') {
                ++pos_;
                out = Value(std::move(arr));
                return true;
            }
            return fail("expected ',' or ']'");
        }
    }

    // Reads exactly four hex digits of either case, e.g. "00e9" gives 0xE9 = 233.
    bool hex4(unsigned& cp) {
        if (pos_ + 4 > s_.size()) return fail("truncated \\u escape");
        cp = 0;
        for (int i = 0; i < 4; ++i) {
            char c = s_[pos_++];
            cp <<= 4;
            if (c >= '0' && c <= '9') cp |= static_cast<unsigned>(c - '0');
            else if (c >= 'a' && c <= 'f') cp |= static_cast<unsigned>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F') cp |= static_cast<unsigned>(c - 'A' + 10);
            else return fail("invalid \\u escape");
        }
        return true;
    }

    // Encodes in 1 to 4 bytes by range, e.g. 0xE9 gives 0xC0|(0xE9>>6) = 0xC3 and 0x80|(0xE9&0x3F)
    // = 0xA9.
    static void put_utf8(std::string& out, unsigned cp) {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }

    // Checks one UTF-8 sequence starting at pos_ and copies it.
    bool utf8_sequence(std::string& out) {
        auto b0 = static_cast<unsigned char>(s_[pos_]);
        std::size_t len;
        unsigned cp;
        // Leads below 0xC2 are continuation bytes 0x80-0xBF or the overlong leads 0xC0 and 0xC1;
        // leads from 0xF5 up would exceed U+10FFFF.
        if (b0 < 0xC2) return fail("invalid UTF-8 in string");
        if (b0 < 0xE0) { len = 2; cp = b0 & 0x1F; }
        else if (b0 < 0xF0) { len = 3; cp = b0 & 0x0F; }
        else if (b0 < 0xF5) { len = 4; cp = b0 & 0x07; }
        else return fail("invalid UTF-8 in string");
        if (pos_ + len > s_.size()) return fail("invalid UTF-8 in string");
        for (std::size_t i = 1; i < len; ++i) {
            auto b = static_cast<unsigned char>(s_[pos_ + i]);
            if ((b & 0xC0) != 0x80) return fail("invalid UTF-8 in string");
            cp = (cp << 6) | (b & 0x3F);
        }
        // Rejects overlong forms and encoded surrogates, e.g. ED A0 80 decodes to 0xD800 and
        // fails.
        if ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
            (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
            return fail("invalid UTF-8 in string");
        // Copies the original bytes, which are already valid, instead of re-encoding them.
        out.append(s_.data() + pos_, len);
        pos_ += len;
        return true;
    }

    bool parse_string(std::string& out) {
        ++pos_;  // opening quote
        for (;;) {
            // Copy the plain ASCII run in one go.
            std::size_t start = pos_;
            while (pos_ < s_.size()) {
                auto c = static_cast<unsigned char>(s_[pos_]);
                if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
                ++pos_;
            }
            out.append(s_.data() + start, pos_ - start);
            if (pos_ >= s_.size()) return fail("unterminated string");
            auto c = static_cast<unsigned char>(s_[pos_]);
            if (c == '"') {
                ++pos_;
                return true;
            }
            if (c < 0x20) return fail("control character in string");
            if (c >= 0x80) {
                if (!utf8_sequence(out)) return false;
                continue;
            }
            ++pos_;  // reverse solidus
            if (pos_ >= s_.size()) return fail("unterminated string");
            char e = s_[pos_++];
            switch (e) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                unsigned cp;
                if (!hex4(cp)) return false;
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    unsigned lo;
                    if (pos_ + 2 > s_.size() || s_[pos_] != '\\' || s_[pos_ + 1] != 'u')
                        return fail("unpaired surrogate in string");
                    pos_ += 2;
                    if (!hex4(lo)) return false;
                    if (lo < 0xDC00 || lo > 0xDFFF) return fail("unpaired surrogate in string");
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
                } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
                    return fail("unpaired surrogate in string");
                }
                put_utf8(out, cp);
                break;
            }
            default: return fail("invalid escape in string");
            }
        }
    }

    bool parse_number(Value& out) {
        std::size_t start = pos_;
        bool integral = true;
        if (pos_ < s_.size() && s_[pos_] == '-') ++pos_;
        if (pos_ >= s_.size() || !(s_[pos_] >= '0' && s_[pos_] <= '9'))
            return fail("unexpected character");
        // A leading zero takes one digit only, so for "01" this stops after the 0 and run then
        // reports trailing characters.
        if (s_[pos_] == '0') {
            ++pos_;
        } else {
            while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
        }
        if (pos_ < s_.size() && s_[pos_] == '.') {
            integral = false;
            ++pos_;
            if (pos_ >= s_.size() || !(s_[pos_] >= '0' && s_[pos_] <= '9'))
                return fail("invalid number");
            while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
        }
        if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
            integral = false;
            ++pos_;
            if (pos_ < s_.size() && (s_[pos_] == '+' || s_[pos_] == '-')) ++pos_;
            if (pos_ >= s_.size() || !(s_[pos_] >= '0' && s_[pos_] <= '9'))
                return fail("invalid number");
            while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
        }
        const char* first = s_.data() + start;
        const char* last = s_.data() + pos_;
        // Integer text is tried as int64 first; text out of range, such as 9223372036854775808,
        // fails from_chars and becomes a double.
        if (integral) {
            std::int64_t i = 0;
            auto r = std::from_chars(first, last, i);
            if (r.ec == std::errc() && r.ptr == last) {
                out = Value(i);
                return true;
            }
        }
        // strtod needs a terminated string; numbers are short.
        std::string copy(first, last);
        double d = std::strtod(copy.c_str(), nullptr);
        // Overflow such as "1e400" gives an infinite value and is rejected; underflow yields a
        // finite result and is kept.
        if (!std::isfinite(d)) return fail("number out of range");
        out = Value(d);
        return true;
    }

    std::string_view s_;
    const Limits& limits_;
    std::size_t pos_ = 0;
    std::string error_;
};

// is_integer is tested before is_number so that exact integers keep full precision.
void serialize_into(std::string& out, const Value& v) {
    if (v.is_null()) {
        out += "null";
    } else if (v.is_bool()) {
        out += v.as_bool() ? "true" : "false";
    } else if (v.is_integer()) {
        // An int64 needs at most 20 characters including the sign, so 24 bytes suffice.
        char buf[24];
        auto r = std::to_chars(buf, buf + sizeof buf, v.as_integer());
        out.append(buf, r.ptr);
    } else if (v.is_number()) {
        double d = v.as_double();
        // Whole doubles with magnitude below 2^53 print as integers, e.g. 3.0 becomes "3"; other
        // doubles use the shortest round-trip form.
        if (d == std::floor(d) && std::fabs(d) < 9.007199254740992e15) {
            char buf[24];
            auto r = std::to_chars(buf, buf + sizeof buf, static_cast<std::int64_t>(d));
            out.append(buf, r.ptr);
        } else {
            char buf[40];
            auto r = std::to_chars(buf, buf + sizeof buf, d);
            out.append(buf, r.ptr);
        }
    } else if (v.is_string()) {
        append_string(out, v.as_string());
    } else if (v.is_array()) {
        out += '[';
        bool first = true;
        for (const auto& e : v.as_array()) {
            if (!first) out += ',';
            first = false;
            serialize_into(out, e);
        }
        out += ']';
    } else {
        out += '{';
        bool first = true;
        for (const auto& [k, e] : v.as_object().members()) {
            if (!first) out += ',';
            first = false;
            append_string(out, k);
            out += ':';
            serialize_into(out, e);
        }
        out += '}';
    }
}

}  // namespace

std::variant<Value, ParseError> parse(std::string_view text, const Limits& limits) {
    return Parser(text, limits).run();
}

void append_string(std::string& out, std::string_view s) {
    out += '"';
    std::size_t run = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        auto c = static_cast<unsigned char>(s[i]);
        // run marks where pending unescaped bytes begin; they are flushed before each escape and
        // once at the end, so plain text is copied in bulk.
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(s.data() + run, i - run);
        run = i + 1;
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\f': out += "\\f"; break;
        case '\r': out += "\\r"; break;
        default: {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        }
        }
    }
    out.append(s.data() + run, s.size() - run);
    out += '"';
}

std::string serialize(const Value& value) {
    std::string out;
    serialize_into(out, value);
    return out;
}

}  // namespace vismo::json
