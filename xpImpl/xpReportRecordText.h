// xpReportRecordText: one statistics record, written straight into the text the report
// endpoint receives, {"count": 1, "data": [{...}]}. The bytes are those xpJson writes for the
// record as an object (members in ascending byte order of their names, ": " and ", ",
// integers plain, strings escaped alike), without a JSON tree per record: each finished file
// sends one, so the tree's allocations were a good part of the task queue's work per file.
//
// Not thread-safe; build and send a record on one thread.
#pragma once

#include <string>
#include <type_traits>
#include <utility>
#include <vector>

class xpReportRecordText {
 public:
  // key: a literal that outlives the record. A key given twice keeps the later value.
  template <typename Integer>
  void addNumber(const char* key, Integer value) {
    static_assert(std::is_integral<Integer>::value && !std::is_same<Integer, bool>::value,
                  "numbers of a record are integers");
    set(key, std::to_string(value));
  }
  void addText(const char* key, const std::string& value);

  // The record inside its envelope.
  std::string envelopeText() const;

 private:
  void set(const char* key, std::string rendered);

  std::vector<std::pair<const char*, std::string>> members_;  // key, value as JSON text
};
