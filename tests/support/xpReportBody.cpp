/*
 * Picks report bodies out of what a server received and splits one into JSON and digest bytes.
 * Searching works on the raw text, because a body cannot be parsed until parse has cut the digest
 * out. waitForRecordOf alternates between scanning a snapshot of the bodies and waiting for more,
 * while recordsOf counts once without waiting.
 */
#include "support/xpReportBody.h"

#include <vector>

namespace {

// The member's value is followed by another member or closes the record.
bool holdsMember(const std::string& body, const std::string& name, const std::string& value) {
  // The marker needs exactly one space after the colon, and the value must match as it is written,
  // without added quotes.
  const std::string marker = "\"" + name + "\": " + value;
  for (size_t at = body.find(marker); at != std::string::npos; at = body.find(marker, at + 1)) {
    const size_t next = at + marker.size();
    // Checking the next byte rejects longer values: looking for 12 in "t_uin": 123 finds the
    // marker, but the '3' after it is neither ',' nor '}'.
    if (next < body.size() && (body[next] == ',' || body[next] == '}')) return true;
  }
  return false;
}

bool holdsUin(const std::string& body, const std::string& uinText) {
  return holdsMember(body, "t_uin", uinText);
}

// The bytes of a JSON string's contents: escapes decoded, every other byte as it stands.
std::string unescape(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // A backslash that ends the text has nothing to escape and is kept as it stands.
    if (text[i] != '\\' || i + 1 >= text.size()) {
      out.push_back(text[i]);
      continue;
    }
    const char e = text[++i];
    switch (e) {
      case 'b': out.push_back('\b'); break;
      case 'f': out.push_back('\f'); break;
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 't': out.push_back('\t'); break;
      case 'u': {
        const unsigned code = std::stoul(text.substr(i + 1, 4), nullptr, 16);
        i += 4;
        if (code < 0x80) {
          out.push_back(static_cast<char>(code));
        } else if (code < 0x800) {
          out.push_back(static_cast<char>(0xc0 | (code >> 6)));
          out.push_back(static_cast<char>(0x80 | (code & 0x3f)));
        } else {
          out.push_back(static_cast<char>(0xe0 | (code >> 12)));
          out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3f)));
          out.push_back(static_cast<char>(0x80 | (code & 0x3f)));
        }
        break;
      }
      default: out.push_back(e); break;  // \" \\ \/
    }
  }
  return out;
}

}  // namespace

xpReportBody xpReportBody::parse(std::string text) {
  xpReportBody out;
  const std::string shaKey = "\"t_file_sha\": \"";
  const size_t at = text.find(shaKey);
  if (at != std::string::npos) {
    const size_t begin = at + shaKey.size();
    // The scan for the closing quote steps over an escape as two bytes, so an escaped quote inside
    // the digest does not end it early.
    size_t end = begin;
    while (end < text.size() && text[end] != '"') end += text[end] == '\\' ? 2 : 1;
    out.hasSha = true;
    out.rawSha = unescape(text.substr(begin, end - begin));
    // Only the contents go; the quotes stay, so the parser sees an empty string member and the
    // rest of the record is unchanged.
    text.erase(begin, end - begin);
  }
  out.envelope = nlohmann::ordered_json::parse(text);
  if (out.envelope.contains("data") && out.envelope["data"].is_array() &&
      !out.envelope["data"].empty()) {
    out.record = out.envelope["data"][0];
  }
  return out;
}

std::string xpReportBody::waitForRecordOf(const xpReferenceServer& server,
                                          const std::string& uinText,
                                          std::chrono::milliseconds timeout, int action) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const std::vector<std::string> bodies = server.reportBodies();
    for (const std::string& body : bodies) {
      if (!holdsUin(body, uinText)) continue;
      if (action < 0 || holdsMember(body, "t_action", std::to_string(action))) return body;
    }
    // The time left is worked out after a scan, so even a zero timeout looks once at the bodies
    // already there.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::string();
    // Asks for one body more than the snapshot held, since those in it have all been ruled out.
    server.waitForReports(bodies.size() + 1, left);
  }
}

size_t xpReportBody::recordsOf(const xpReferenceServer& server, const std::string& uinText) {
  size_t n = 0;
  for (const std::string& body : server.reportBodies()) {
    if (holdsUin(body, uinText)) ++n;
  }
  return n;
}
