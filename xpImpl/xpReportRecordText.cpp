#include "xpImpl/xpReportRecordText.h"

#include <algorithm>
#include <cstring>

#include "common/xpJson.h"

void xpReportRecordText::addText(const char* key, const std::string& value) {
  std::string rendered;
  rendered.reserve(value.size() + 2);
  xpJson::dumpString(value, rendered);
  set(key, std::move(rendered));
}

void xpReportRecordText::set(const char* key, std::string rendered) {
  for (auto& member : members_) {
    if (std::strcmp(member.first, key) == 0) {
      member.second = std::move(rendered);
      return;
    }
  }
  members_.emplace_back(key, std::move(rendered));
}

std::string xpReportRecordText::envelopeText() const {
  std::vector<const std::pair<const char*, std::string>*> sorted;
  sorted.reserve(members_.size());
  size_t length = 32;
  for (const auto& member : members_) {
    sorted.push_back(&member);
    length += std::strlen(member.first) + member.second.size() + 6;
  }
  // strcmp orders by unsigned bytes, as std::string keys of an xpJson object are ordered.
  std::sort(sorted.begin(), sorted.end(), [](const auto* a, const auto* b) {
    return std::strcmp(a->first, b->first) < 0;
  });
  std::string out;
  out.reserve(length);
  out += "{\"count\": 1, \"data\": [{";
  bool first = true;
  for (const auto* member : sorted) {
    if (!first) out += ", ";
    xpJson::dumpString(member->first, out);
    out += ": ";
    out += member->second;
    first = false;
  }
  out += "}]}";
  return out;
}
