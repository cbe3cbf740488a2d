// xpJson: the project's JSON value. Writes exactly the compact text json11 writes (object
// members in ascending byte order of their names, ": " and ", ", integer-valued numbers as
// integers with 64-bit values kept exactly, bytes above 0x7f unchanged, so raw 20-byte
// digests survive a round trip) and reads leniently: a text that is not JSON reads as an
// empty object, and a missing member or index reads as null, whose accessors give 0, false,
// "" or an empty list.
//
// Values are immutable after construction apart from assignment; safe to share read-only
// between threads.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

class xpJson {
 public:
  enum class Type { Null, Bool, Number, String, Array, Object };
  using array = std::vector<xpJson>;
  using object = std::map<std::string, xpJson>;

  xpJson();                      // null
  xpJson(std::nullptr_t);        // null
  xpJson(bool value);
  xpJson(int value);
  xpJson(unsigned value);
  xpJson(long value);
  xpJson(unsigned long value);
  xpJson(long long value);
  xpJson(unsigned long long value);
  xpJson(double value);
  xpJson(const char* value);
  xpJson(std::string value);
  xpJson(array values);
  xpJson(object values);

  Type type() const;
  bool isNull() const { return type() == Type::Null; }
  bool isBool() const { return type() == Type::Bool; }
  bool isNumber() const { return type() == Type::Number; }
  bool isString() const { return type() == Type::String; }
  bool isArray() const { return type() == Type::Array; }
  bool isObject() const { return type() == Type::Object; }

  // Lenient accessors: a value of another type reads as 0, false, "" or empty.
  bool boolValue() const;
  double numberValue() const;
  int64_t int64Value() const;    // integers exactly; a fraction is truncated toward zero
  uint64_t uint64Value() const;
  int32_t intValue() const;      // low 32 bits of int64Value
  // Reads into a field of fixed width: false when the value is a number the field cannot
  // hold (a cast would wrap it, or a double would be clamped). Otherwise true, with out set
  // as the lenient accessors read (a fraction truncated toward zero, a non-number as 0).
  bool readInt32(int32_t& out) const;
  bool readInt64(int64_t& out) const;
  // The same for a number that only has to fit 32 bits, signed or not: [-2^31, 2^32 - 1]
  // once its fraction is dropped, read as its 32-bit pattern (-1 and 4294967295 both give
  // 4294967295). Anything wider is refused, so 4294967296 never reads as 0.
  bool readTruncated32(uint32_t& out) const;
  const std::string& stringValue() const;
  const array& arrayItems() const;
  const object& objectItems() const;

  // Member or element access; absent entries read as null.
  const xpJson& operator[](const std::string& key) const;
  const xpJson& operator[](size_t index) const;

  std::string dump() const;
  void dump(std::string& out) const;  // appends
  // Appends text as a JSON string, escaped as dump() escapes string values and names.
  static void dumpString(const std::string& text, std::string& out);

  // Strict parse: on failure returns null and, if err is set, a description.
  static xpJson parse(const std::string& text, std::string* err);
  // The reading rule for server answers: anything that is not a JSON object reads as {}.
  static xpJson parseLenient(const std::string& text);

  bool operator==(const xpJson& other) const;
  bool operator!=(const xpJson& other) const { return !(*this == other); }

 // The shared, immutable representation; defined in xpJson.cpp.
  struct Value;

 private:
  std::shared_ptr<const Value> value_;
};
