// The JSON reader takes every server answer: it must never crash, and whatever it accepts must
// write back to text that reads back to the same text (numbers beyond a double's range read as
// infinity and are written as null, so the check is on the written form).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/xpJson.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::string err;
  const xpJson value = xpJson::parse(text, &err);
  if (err.empty()) {
    const std::string written = value.dump();
    std::string err2;
    const xpJson again = xpJson::parse(written, &err2);
    if (!err2.empty() || again.dump() != written) std::abort();
  }
  const xpJson lenient = xpJson::parseLenient(text);
  if (!lenient.isObject()) std::abort();
  // A task ID names any host path: the text must read back to exactly that path.
  const std::string taskID = xpJson(xpJson::object{{"fileID", text}, {"seq", 3}}).dump();
  const xpJson id = xpJson::parse(taskID, &err);
  if (!err.empty() || id["fileID"].stringValue() != text || id["seq"].intValue() != 3) std::abort();
  if (taskID.find('\n') != std::string::npos) std::abort();  // one line in every log
  // The accessors the answer handlers use, on whatever came in.
  (void)lenient["retcode"].intValue();
  (void)lenient["channels"][0]["offset"].int64Value();
  (void)lenient["ex"].stringValue();
  return 0;
}
