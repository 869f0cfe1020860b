// parse_json: nlohmann's SAX parser (which does not recurse) with a DOM builder of ours, so that the
// nesting is counted while reading and integers beyond 64 bits keep their digits.
#include <algorithm>
#include <map>
#include <vector>

#include "core/errors.h"
#include "core/json_text.h"

namespace lumarest {

namespace {

bool is_ascii_digit(char c) {
    return c >= '0' && c <= '9';
}

// "-" and digits only: how nlohmann hands over an integer it could not hold in 64 bits. Its float
// texts have a point (the locale's, which need not be ".") or an exponent.
bool is_integer_text(std::string_view text) {
    if (text.starts_with('-')) text.remove_prefix(1);
    return !text.empty() && std::all_of(text.begin(), text.end(), is_ascii_digit);
}

// The lexer reads the value of every number that does not fit 64 bits with strtod, and refuses one
// that overflows a double too (more than about 308 digits). Those integers are swapped for "0"
// before parsing; `taken` maps each one's place among the text's numbers to its own text.
std::string with_long_integers_taken(std::string_view text, std::map<std::size_t, std::string>& taken) {
    constexpr std::size_t SAFE_DIGITS = 308;  // below 1.8e308 whatever the digits
    std::string out;
    out.reserve(text.size());
    std::size_t numbers = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        if (in_string) {
            const std::size_t step = c == '\\' ? 2 : 1;
            if (c == '"') in_string = false;
            out.append(text.substr(i, step));
            i += step;
            continue;
        }
        if (c != '-' && !is_ascii_digit(c)) {
            in_string = c == '"';
            out += c;
            ++i;
            continue;
        }
        // A number runs to the next character that cannot continue it; if the text parses, each run
        // is exactly one number, so runs and the parser's numbers are counted alike.
        std::size_t end = i + 1;
        while (end < text.size() &&
               (is_ascii_digit(text[end]) || std::string_view("+-.eE").find(text[end]) != std::string_view::npos))
            ++end;
        const std::string_view run = text.substr(i, end - i);
        const std::string_view digits = run.substr(run[0] == '-' ? 1 : 0);
        if (digits.size() > SAFE_DIGITS && digits[0] != '0' && is_integer_text(run)) {
            taken.emplace(numbers, std::string(run));
            out += '0';
        } else {
            out.append(run);
        }
        ++numbers;
        i = end;
    }
    return out;
}

// Builds the value the way nlohmann's own DOM parser does, with a stack of open containers instead of
// recursion, and stops at the first container past MAX_JSON_DEPTH.
class Builder {
public:
    using number_integer_t = json::number_integer_t;
    using number_unsigned_t = json::number_unsigned_t;
    using number_float_t = json::number_float_t;
    using string_t = json::string_t;
    using binary_t = json::binary_t;

    explicit Builder(const std::map<std::size_t, std::string>& taken) : taken_(taken) {}

    bool null() { return put(nullptr); }
    bool boolean(bool value) { return put(value); }
    bool number_integer(number_integer_t value) { return number(value); }
    bool number_unsigned(number_unsigned_t value) { return number(value); }
    bool number_float(number_float_t value, const string_t& text) {
        if (is_integer_text(text)) return number(big_integer(text));
        return number(value);
    }
    bool string(string_t& value) { return put(std::move(value)); }
    bool binary(binary_t&) { return false; }  // never called for JSON text
    bool start_object(std::size_t) { return open(json::object()); }
    bool key(string_t& key) {
        member_ = &open_.back()->get_ref<json::object_t&>()[key];
        return true;
    }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(json::array()); }
    bool end_array() { return close(); }
    bool parse_error(std::size_t, const std::string& token, const nlohmann::detail::exception& error) {
        error_ = error.what();
        // 406: a number out of range, which for an integer means one of more than about 308 digits.
        integer_overflow_ = error.id == 406 && is_integer_text(token);
        return false;
    }

    json take() { return std::move(root_); }
    const std::string& error() const { return error_; }
    bool integer_overflow() const { return integer_overflow_; }

private:
    template <typename Value>
    bool number(Value&& value) {
        const auto taken = taken_.find(numbers_++);
        if (taken != taken_.end()) return put(big_integer(taken->second));
        return put(std::forward<Value>(value));
    }

    // Where the next value goes: the root, the end of the open array, or the member of the last key.
    json& slot() {
        if (open_.empty()) return root_;
        json& parent = *open_.back();
        if (!parent.is_array()) return *member_;
        auto& items = parent.get_ref<json::array_t&>();
        items.emplace_back();
        return items.back();
    }

    template <typename Value>
    bool put(Value&& value) {
        slot() = json(std::forward<Value>(value));
        return true;
    }

    bool open(json container) {
        if (open_.size() == MAX_JSON_DEPTH) {
            error_ = "parse error: nested deeper than " + std::to_string(MAX_JSON_DEPTH) + " levels";
            return false;
        }
        json& target = slot();
        target = std::move(container);
        // Stays valid: a container grows only while none of its children is open.
        open_.push_back(&target);
        return true;
    }

    bool close() {
        open_.pop_back();
        return true;
    }

    const std::map<std::size_t, std::string>& taken_;
    std::size_t numbers_ = 0;
    json root_;
    std::vector<json*> open_;
    json* member_ = nullptr;
    std::string error_;
    bool integer_overflow_ = false;
};

bool parse_into(std::string_view text, Builder& builder) {
    return json::sax_parse(text.begin(), text.end(), &builder, nlohmann::detail::input_format_t::json, true, false);
}

}  // namespace

json parse_json(std::string_view text) {
    const std::map<std::size_t, std::string> none;
    Builder builder(none);
    if (parse_into(text, builder)) return builder.take();
    if (!builder.integer_overflow()) throw JsonSyntaxError(builder.error());

    // Rare: an integer too long for the lexer. Parse once more with every such integer set aside.
    std::map<std::size_t, std::string> taken;
    const std::string replaced = with_long_integers_taken(text, taken);
    Builder again(taken);
    if (!parse_into(replaced, again)) throw JsonSyntaxError(again.error());
    return again.take();
}

}  // namespace lumarest
