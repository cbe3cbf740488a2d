#include "common/xpJson.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <limits>
#include <utility>

// Numbers keep the form they were made in, so 64-bit integers (user numbers, file sizes,
// offsets) never pass through a double and are written back exactly.
enum class NumberForm { Signed, Unsigned, Real };

// type says which field counts, and for a number form chooses between i, u and d. Unsigned is used
// only for values above INT64_MAX, since the constructor stores smaller ones as Signed;
// numberWithin and operator== depend on that.
struct xpJson::Value {
  Type type = Type::Null;
  bool boolean = false;
  NumberForm form = NumberForm::Signed;
  int64_t i = 0;
  uint64_t u = 0;
  double d = 0;
  std::string text;
  array items;
  object members;
};

namespace {

// These defaults are allocated once and never freed, so references to them stay valid even while
// the process exits.
const std::string& emptyString() {
  static const std::string* s = new std::string();
  return *s;
}
const xpJson::array& emptyArray() {
  static const xpJson::array* a = new xpJson::array();
  return *a;
}
const xpJson::object& emptyObject() {
  static const xpJson::object* o = new xpJson::object();
  return *o;
}
const xpJson& nullJson() {
  static const xpJson* n = new xpJson();
  return *n;
}

// Doubles outside the int64 range would make the cast undefined; clamp them first.
int64_t clampToInt64(double d) {
  if (std::isnan(d)) return 0;
  // As a double this literal is 2^63, the first value that does not fit, hence >=. The next double
  // below it, 2^63 - 1024, still goes through the cast.
  if (d >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
  if (d <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(d);
}
uint64_t clampToUint64(double d) {
  if (std::isnan(d) || d <= 0) return 0;
  // This literal rounds to 2^64 as a double, so anything reaching the cast below is in range.
  if (d >= 18446744073709551615.0) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(d);
}

void dumpString(const std::string& s, std::string& out) {
  out += '"';
  for (size_t i = 0; i < s.size(); ++i) {
    // Where char is signed, bytes from 0x80 up would be negative and pass the control-character
    // test below; the unsigned copy prevents that.
    const unsigned char ch = static_cast<unsigned char>(s[i]);
    switch (ch) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (ch <= 0x1f) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", ch);
          out += buf;
        } else if (ch == 0xe2 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
                   (static_cast<unsigned char>(s[i + 2]) == 0xa8 ||
                    static_cast<unsigned char>(s[i + 2]) == 0xa9)) {
          // U+2028 and U+2029 are legal in JSON but end lines in JavaScript.
          out += static_cast<unsigned char>(s[i + 2]) == 0xa8 ? "\\u2028" : "\\u2029";
          // The character takes three bytes; two are skipped here and the loop's own step passes
          // the third.
          i += 2;
        } else {
          // Bytes from 0x80 up are written as they are, without checking that they form valid
          // UTF-8.
          out += static_cast<char>(ch);
        }
    }
  }
  out += '"';
}

void dumpNumber(const xpJson::Value& v, std::string& out) {
  switch (v.form) {
    case NumberForm::Signed: out += std::to_string(v.i); return;
    case NumberForm::Unsigned: out += std::to_string(v.u); return;
    case NumberForm::Real: break;
  }
  // JSON has no notation for NaN or infinity, so such a number is written as null and reads back
  // as null, not as a number.
  if (!std::isfinite(v.d)) {
    out += "null";
    return;
  }
  // Whole values are written without a fraction, so 3.0 becomes "3" and parses back as an integer.
  // The limit stays just under 2^63, about 9.22e18, which keeps the cast defined.
  if (v.d == std::floor(v.d) && std::fabs(v.d) < 9.2e18) {
    out += std::to_string(static_cast<int64_t>(v.d));
    return;
  }
  char buf[32];
  // Seventeen significant digits are enough to read the same double back, and the longest such
  // text, 24 characters, fits the buffer.
  std::snprintf(buf, sizeof buf, "%.17g", v.d);
  out += buf;
}

// Serves one text per object, since position and error text are not reset. Methods report failure
// through fail and their callers return false at once; an output is assigned only after its value
// was read completely.
class Parser {
 public:
  explicit Parser(const std::string& text) : s_(text) {}

  bool parseDocument(xpJson& result, std::string* err) {
    skipSpace();
    if (!parseValue(result, 0)) {
      if (err) *err = error_;
      return false;
    }
    // Only white space may follow the value: "1 2" is refused at position 2. result is already
    // filled by then, and parse discards it.
    skipSpace();
    if (pos_ != s_.size()) {
      if (err) *err = "unexpected trailing characters at " + std::to_string(pos_);
      return false;
    }
    return true;
  }

 private:
  // Deep enough for any document the protocol sends; bounds recursion on hostile input.
  static constexpr int kMaxDepth = 200;

  bool fail(const char* what) {
    // The first message is kept, because it comes from the innermost method and names the spot
    // where reading stopped, as a byte offset.
    if (error_.empty()) error_ = std::string(what) + " at " + std::to_string(pos_);
    return false;
  }
  void skipSpace() {
    while (pos_ < s_.size() &&
           (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r'))
      ++pos_;
  }
  bool literal(const char* word) {
    const size_t n = std::strlen(word);
    // compare stops at the end of the text, so a cut-off "tru" is a mismatch and not a read past
    // the end. What follows the word is left for the caller: in "nullx" the x is refused as
    // trailing text.
    if (s_.compare(pos_, n, word) != 0) return fail("invalid literal");
    pos_ += n;
    return true;
  }

  // Chooses the reader by the first character, so callers must have skipped white space. The
  // document's own value has depth 0 and each enclosing array or object adds one; a value at depth
  // 200 is still read, one at 201 is refused.
  bool parseValue(xpJson& out, int depth) {
    if (depth > kMaxDepth) return fail("nesting too deep");
    if (pos_ >= s_.size()) return fail("unexpected end of input");
    const char ch = s_[pos_];
    if (ch == 'n') { if (!literal("null")) return false; out = xpJson(); return true; }
    if (ch == 't') { if (!literal("true")) return false; out = xpJson(true); return true; }
    if (ch == 'f') { if (!literal("false")) return false; out = xpJson(false); return true; }
    if (ch == '"') {
      std::string text;
      if (!parseString(text)) return false;
      out = xpJson(std::move(text));
      return true;
    }
    if (ch == '[') return parseArray(out, depth);
    if (ch == '{') return parseObject(out, depth);
    if (ch == '-' || (ch >= '0' && ch <= '9')) return parseNumber(out);
    return fail("unexpected character");
  }

  bool parseArray(xpJson& out, int depth) {
    ++pos_;
    xpJson::array items;
    skipSpace();
    // The empty array is handled apart because the loop demands a value after the bracket and
    // after each comma. That is also why "[1,]" fails: parseValue meets the closing bracket.
    if (pos_ < s_.size() && s_[pos_] == ']') {
      ++pos_;
      out = xpJson(std::move(items));
      return true;
    }
    for (;;) {
      skipSpace();
      xpJson item;
      if (!parseValue(item, depth + 1)) return false;
      items.push_back(std::move(item));
      skipSpace();
      if (pos_ >= s_.size()) return fail("unterminated array");
      if (s_[pos_] == ',') { ++pos_; continue; }
      if (s_[pos_] == ']') { ++pos_; break; }
      return fail("expected , or ] in array");
    }
    out = xpJson(std::move(items));
    return true;
  }

  bool parseObject(xpJson& out, int depth) {
    ++pos_;
    xpJson::object members;
    skipSpace();
    // As with arrays, the loop below insists on a member, so "{}" must be caught first and a comma
    // before the closing brace fails with "expected member name".
    if (pos_ < s_.size() && s_[pos_] == '}') {
      ++pos_;
      out = xpJson(std::move(members));
      return true;
    }
    for (;;) {
      skipSpace();
      if (pos_ >= s_.size() || s_[pos_] != '"') return fail("expected member name");
      std::string key;
      if (!parseString(key)) return false;
      skipSpace();
      if (pos_ >= s_.size() || s_[pos_] != ':') return fail("expected : after member name");
      ++pos_;
      skipSpace();
      xpJson value;
      if (!parseValue(value, depth + 1)) return false;
      members[std::move(key)] = std::move(value);  // a repeated name keeps the last value
      skipSpace();
      if (pos_ >= s_.size()) return fail("unterminated object");
      if (s_[pos_] == ',') { ++pos_; continue; }
      if (s_[pos_] == '}') { ++pos_; break; }
      return fail("expected , or } in object");
    }
    out = xpJson(std::move(members));
    return true;
  }

  // Writes a code point as one to four bytes, with the lead byte holding the top bits and each
  // later byte six more. U+20AC takes the three-byte branch and becomes e2 82 ac.
  static void appendUtf8(uint32_t cp, std::string& out) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xc0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3f));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xe0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
      out += static_cast<char>(0x80 | (cp & 0x3f));
    } else {
      out += static_cast<char>(0xf0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
      out += static_cast<char>(0x80 | (cp & 0x3f));
    }
  }

  bool hex4(uint32_t& value) {
    // One length check covers all four digits, so the loop needs no test of its own.
    if (pos_ + 4 > s_.size()) return fail("short \\u escape");
    value = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = s_[pos_++];
      value <<= 4;
      if (c >= '0' && c <= '9') value |= static_cast<uint32_t>(c - '0');
      else if (c >= 'a' && c <= 'f') value |= static_cast<uint32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') value |= static_cast<uint32_t>(c - 'A' + 10);
      else return fail("bad hex digit in \\u escape");
    }
    return true;
  }

  // Bytes other than '"' and '\\' are taken as they stand, so binary digests written with the
  // writer's escaping come back byte for byte.
  bool parseString(std::string& out) {
    // Callers have already seen the opening quote, so it is stepped over unchecked.
    ++pos_;
    for (;;) {
      if (pos_ >= s_.size()) return fail("unterminated string");
      const char ch = s_[pos_++];
      if (ch == '"') return true;
      if (ch != '\\') {
        out += ch;
        continue;
      }
      if (pos_ >= s_.size()) return fail("unterminated escape");
      const char esc = s_[pos_++];
      switch (esc) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          uint32_t cp = 0;
          if (!hex4(cp)) return false;
          // A high surrogate is half a character, so the next escape is read ahead to find its
          // partner.
          if (cp >= 0xd800 && cp <= 0xdbff && pos_ + 1 < s_.size() && s_[pos_] == '\\' &&
              s_[pos_ + 1] == 'u') {
            const size_t save = pos_;
            pos_ += 2;
            uint32_t low = 0;
            if (!hex4(low)) return false;
            if (low >= 0xdc00 && low <= 0xdfff) {
              cp = 0x10000 + ((cp - 0xd800) << 10) + (low - 0xdc00);
            } else {
              pos_ = save;  // a lone high surrogate; the next escape stands on its own
            }
          }
          appendUtf8(cp, out);
          break;
        }
        default: return fail("invalid escape");
      }
    }
  }

  // Checks the shape of the number first and converts afterwards, so the C conversion functions
  // never see text they would accept but JSON does not, such as "inf" or hex.
  bool parseNumber(xpJson& out) {
    const size_t start = pos_;
    if (s_[pos_] == '-') ++pos_;
    if (pos_ >= s_.size() || !(s_[pos_] >= '0' && s_[pos_] <= '9')) return fail("invalid number");
    while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
    bool integral = true;
    if (pos_ < s_.size() && s_[pos_] == '.') {
      integral = false;
      ++pos_;
      if (pos_ >= s_.size() || !(s_[pos_] >= '0' && s_[pos_] <= '9')) return fail("invalid fraction");
      while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
    }
    if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
      integral = false;
      ++pos_;
      if (pos_ < s_.size() && (s_[pos_] == '+' || s_[pos_] == '-')) ++pos_;
      if (pos_ >= s_.size() || !(s_[pos_] >= '0' && s_[pos_] <= '9')) return fail("invalid exponent");
      while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
    }
    // The copy ends right after the number, which gives the C functions a terminated text with
    // nothing else in it.
    const std::string text = s_.substr(start, pos_ - start);
    if (integral) {
      // The conversions set errno on overflow but do not clear it on success, so an old error
      // would otherwise look like an overflow.
      errno = 0;
      char* end = nullptr;
      if (text[0] == '-') {
        const long long v = std::strtoll(text.c_str(), &end, 10);
        if (errno == 0) { out = xpJson(v); return true; }
      } else {
        // The unsigned conversion extends the exact range to 2^64 - 1. 9223372036854775807 is
        // still stored as Signed, and 9223372036854775808 becomes Unsigned.
        const unsigned long long v = std::strtoull(text.c_str(), &end, 10);
        if (errno == 0) {
          if (v <= static_cast<unsigned long long>(std::numeric_limits<long long>::max()))
            out = xpJson(static_cast<long long>(v));
          else
            out = xpJson(v);
          return true;
        }
      }
    }
    // Reached for fractions, exponents and integers beyond 64 bits. "1e3" is therefore Real, and
    // 18446744073709551616 is kept as the double 2^64.
    out = xpJson(std::strtod(text.c_str(), nullptr));
    return true;
  }

  // Only a reference: the text must outlive the parser, as it does inside parse.
  const std::string& s_;
  size_t pos_ = 0;
  std::string error_;
};

std::shared_ptr<xpJson::Value> makeValue(xpJson::Type type) {
  auto v = std::make_shared<xpJson::Value>();
  v->type = type;
  return v;
}

}  // namespace

xpJson::xpJson() : value_(nullptr) {}
xpJson::xpJson(std::nullptr_t) : value_(nullptr) {}
xpJson::xpJson(bool value) {
  auto v = makeValue(Type::Bool);
  v->boolean = value;
  value_ = std::move(v);
}
xpJson::xpJson(int value) : xpJson(static_cast<long long>(value)) {}
// A 32-bit unsigned fits long long exactly, so no separate form is needed.
xpJson::xpJson(unsigned value) : xpJson(static_cast<long long>(value)) {}
xpJson::xpJson(long value) : xpJson(static_cast<long long>(value)) {}
xpJson::xpJson(unsigned long value) : xpJson(static_cast<unsigned long long>(value)) {}
xpJson::xpJson(long long value) {
  auto v = makeValue(Type::Number);
  v->form = NumberForm::Signed;
  v->i = value;
  v->d = static_cast<double>(value);
  value_ = std::move(v);
}
xpJson::xpJson(unsigned long long value) {
  // Values that fit int64_t take the Signed form, so equal integers have the same form whichever
  // constructor made them.
  if (value <= static_cast<unsigned long long>(std::numeric_limits<long long>::max())) {
    *this = xpJson(static_cast<long long>(value));
    return;
  }
  auto v = makeValue(Type::Number);
  v->form = NumberForm::Unsigned;
  v->u = value;
  v->d = static_cast<double>(value);
  value_ = std::move(v);
}
xpJson::xpJson(double value) {
  auto v = makeValue(Type::Number);
  v->form = NumberForm::Real;
  v->d = value;
  value_ = std::move(v);
}
// A null pointer becomes the empty string, not JSON null.
xpJson::xpJson(const char* value) : xpJson(std::string(value ? value : "")) {}
xpJson::xpJson(std::string value) {
  auto v = makeValue(Type::String);
  v->text = std::move(value);
  value_ = std::move(v);
}
xpJson::xpJson(array values) {
  auto v = makeValue(Type::Array);
  v->items = std::move(values);
  value_ = std::move(v);
}
xpJson::xpJson(object values) {
  auto v = makeValue(Type::Object);
  v->members = std::move(values);
  value_ = std::move(v);
}

xpJson::Type xpJson::type() const { return value_ ? value_->type : Type::Null; }

bool xpJson::boolValue() const { return isBool() && value_->boolean; }

double xpJson::numberValue() const {
  if (!isNumber()) return 0;
  switch (value_->form) {
    case NumberForm::Signed: return static_cast<double>(value_->i);
    case NumberForm::Unsigned: return static_cast<double>(value_->u);
    case NumberForm::Real: return value_->d;
  }
  return 0;
}

// Never fails, so a value out of range is altered silently; readInt64 is the variant that reports
// it.
int64_t xpJson::int64Value() const {
  if (!isNumber()) return 0;
  switch (value_->form) {
    case NumberForm::Signed: return value_->i;
    // The value is above INT64_MAX here, so the cast wraps: 18446744073709551615 reads as -1. A
    // Real of that size is clamped instead.
    case NumberForm::Unsigned: return static_cast<int64_t>(value_->u);
    case NumberForm::Real: return clampToInt64(value_->d);
  }
  return 0;
}

uint64_t xpJson::uint64Value() const {
  if (!isNumber()) return 0;
  switch (value_->form) {
    // A negative integer wraps, so -1 reads as 18446744073709551615, whereas a Real -1.0 is
    // clamped to 0.
    case NumberForm::Signed: return static_cast<uint64_t>(value_->i);
    case NumberForm::Unsigned: return value_->u;
    case NumberForm::Real: return clampToUint64(value_->d);
  }
  return 0;
}

int32_t xpJson::intValue() const {
  // Keeps the low 32 bits: 4294967297 reads as 1. Going through unsigned types makes the cut well
  // defined, and readInt32 refuses such a number instead.
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(int64Value())));
}

namespace {

// Whether a number of the given form truncates to a value in [low, high].
bool numberWithin(NumberForm form, int64_t i, uint64_t u, double d, int64_t low, int64_t high) {
  switch (form) {
    case NumberForm::Signed: return i >= low && i <= high;
    // This form holds only values above INT64_MAX, so the test fails for each range used here; low
    // needs no check because u cannot be negative.
    case NumberForm::Unsigned: return u <= static_cast<uint64_t>(high);
    case NumberForm::Real: {
      // The fraction is dropped before comparing, as the later cast does. For int32_t,
      // 2147483647.9 is accepted as 2147483647 and 2147483648.0 is refused.
      const double t = std::trunc(d);  // NaN and infinities compare false below
      // high + 1 is 2^31, 2^32 or 2^63 here, each exact as a double.
      return t >= static_cast<double>(low) && t < static_cast<double>(high) + 1.0;
    }
  }
  return false;
}

// Sets out to the number truncated toward zero and cast to T when it lies in [low, high];
// false (out 0) when it does not. A non-number reads as 0.
template <typename T>
bool readWithin(const xpJson& json, const xpJson::Value* value, int64_t low, int64_t high,
                T& out) {
  out = 0;
  if (!json.isNumber()) return true;
  if (!numberWithin(value->form, value->i, value->u, value->d, low, high)) return false;
  out = static_cast<T>(json.int64Value());
  return true;
}

}  // namespace

bool xpJson::readInt32(int32_t& out) const {
  return readWithin(*this, value_.get(), std::numeric_limits<int32_t>::min(),
                    std::numeric_limits<int32_t>::max(), out);
}

bool xpJson::readInt64(int64_t& out) const {
  return readWithin(*this, value_.get(), std::numeric_limits<int64_t>::min(),
                    std::numeric_limits<int64_t>::max(), out);
}

bool xpJson::readTruncated32(uint32_t& out) const {
  return readWithin(*this, value_.get(), std::numeric_limits<int32_t>::min(),
                    std::numeric_limits<uint32_t>::max(), out);
}

const std::string& xpJson::stringValue() const {
  return isString() ? value_->text : emptyString();
}
const xpJson::array& xpJson::arrayItems() const {
  return isArray() ? value_->items : emptyArray();
}
const xpJson::object& xpJson::objectItems() const {
  return isObject() ? value_->members : emptyObject();
}

// A missing name or a value that is no object gives the shared null, so lookups can be chained, as
// in j["a"]["b"], without testing each step.
const xpJson& xpJson::operator[](const std::string& key) const {
  if (!isObject()) return nullJson();
  auto it = value_->members.find(key);
  return it == value_->members.end() ? nullJson() : it->second;
}

const xpJson& xpJson::operator[](size_t index) const {
  // An index past the end gives null too, where the vector's own operator[] would be undefined.
  if (!isArray() || index >= value_->items.size()) return nullJson();
  return value_->items[index];
}

// Appends to the caller's text, so the whole recursion fills one string. An object holding an
// array comes out as {"a": [1, 2]}, with a space after each comma and colon.
void xpJson::dump(std::string& out) const {
  switch (type()) {
    case Type::Null: out += "null"; return;
    case Type::Bool: out += value_->boolean ? "true" : "false"; return;
    case Type::Number: dumpNumber(*value_, out); return;
    case Type::String: dumpString(value_->text, out); return;
    case Type::Array: {
      out += '[';
      bool first = true;
      for (const auto& item : value_->items) {
        if (!first) out += ", ";
        item.dump(out);
        first = false;
      }
      out += ']';
      return;
    }
    case Type::Object: {
      out += '{';
      bool first = true;
      for (const auto& member : value_->members) {
        if (!first) out += ", ";
        dumpString(member.first, out);
        out += ": ";
        member.second.dump(out);
        first = false;
      }
      out += '}';
      return;
    }
  }
}

void xpJson::dumpString(const std::string& text, std::string& out) {
  ::dumpString(text, out);
}

std::string xpJson::dump() const {
  std::string out;
  dump(out);
  return out;
}

// On failure the result is null, which the text "null" also gives, so only err tells the two
// apart. err may be null; on success it is emptied, so an old message does not linger.
xpJson xpJson::parse(const std::string& text, std::string* err) {
  xpJson result;
  Parser parser(text);
  if (!parser.parseDocument(result, err)) return xpJson();
  if (err) err->clear();
  return result;
}

// The result is an object whatever comes in: broken text, or a valid document such as "[1]", turns
// into an empty one, and the parse error is dropped.
xpJson xpJson::parseLenient(const std::string& text) {
  std::string err;
  xpJson result = parse(text, &err);
  if (!result.isObject()) return xpJson(object());
  return result;
}

bool xpJson::operator==(const xpJson& other) const {
  if (type() != other.type()) return false;
  switch (type()) {
    case Type::Null: return true;
    case Type::Bool: return value_->boolean == other.value_->boolean;
    case Type::Number:
      // Two integers are compared exactly, without a detour through double, which would make
      // 9007199254740993 equal to 9007199254740992.
      if (value_->form != NumberForm::Real && other.value_->form != NumberForm::Real) {
        if (value_->form == other.value_->form)
          return value_->form == NumberForm::Signed ? value_->i == other.value_->i
                                                    : value_->u == other.value_->u;
        return false;  // one is above INT64_MAX, the other not
      }
      // With a Real on either side both are compared as doubles, so 1 equals 1.0.
      return numberValue() == other.numberValue();
    case Type::String: return value_->text == other.value_->text;
    // Arrays compare item by item and objects member by member, coming back to this operator for
    // each nested value.
    case Type::Array: return value_->items == other.value_->items;
    case Type::Object: return value_->members == other.value_->members;
  }
  return false;
}
