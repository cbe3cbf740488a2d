#include "xpJsonText.h"

#include "xpTextFormat.h"

void xpJsonText::putName(nlohmann::json& j, const std::string& key, const std::string& name) {
  if (xpTextFormat::isUtf8(name)) {
    j[key] = name;
    return;
  }
  j[key] = xpTextFormat::printable(name);
  j[key + "Hex"] = xpTextFormat::hex(name);
}

std::string xpJsonText::text(const std::string& text) {
  return xpTextFormat::isUtf8(text) ? text : xpTextFormat::printable(text);
}

std::string xpJsonText::dump(const nlohmann::json& j) {
  // The replacing handler is the last guard: every string above is UTF-8 already.
  return j.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
}
