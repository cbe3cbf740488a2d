// The server's in-place multipart reader: the forms curl and libcurl send, and the broken
// ones a hostile client can send.
#include <gtest/gtest.h>

#include <string>

#include "server/xpMultipartForm.h"

namespace {

// Builds multipart bodies by hand and checks what the form parser makes of them: whole bodies it
// has to accept, broken ones it has to refuse, and one good body cut at every length. The helper
// writes a single part, from its delimiter line to the CRLF after the content, without the closing
// delimiter. The cases append "--bnd--" themselves, or omit it to get an unfinished body.
std::string part(const std::string& boundary, const std::string& disposition,
                 const std::string& content) {
  return "--" + boundary + "\r\nContent-Disposition: " + disposition + "\r\n\r\n" + content +
         "\r\n";
}

TEST(ServerMultipartForm, ReadsWellFormedBodies) {
  // The length is given because the data starts with a NUL; built from the literal alone, the
  // string would be empty.
  const std::string binary("\0\r\n--b\r\nx\xff", 10);  // CRLF and a near-boundary inside
  struct Case {
    const char* name;
    std::string contentType;
    std::string body;
  } cases[] = {
      {"plain", "multipart/form-data; boundary=bnd",
       part("bnd", "form-data; name=\"json\"", "{}") +
           part("bnd", "form-data; name=\"data\"", binary) + "--bnd--\r\n"},
      {"quoted boundary, file part, extra header", "Multipart/Form-Data; boundary=\"bnd\"",
       part("bnd", "form-data; name=\"json\"", "{}") +
           "--bnd\r\nContent-Disposition: form-data; name=\"data\"; filename=\"f.bin\"\r\n"
           "Content-Type: application/octet-stream\r\n\r\n" + binary + "\r\n--bnd--"},
      {"preamble", "multipart/form-data; boundary=bnd",
       "ignored\r\n" + part("bnd", "form-data; name=\"json\"", "{}") +
           part("bnd", "form-data; name=\"data\"", binary) + "--bnd--"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    xpMultipartForm form;
    ASSERT_TRUE(form.parse(c.contentType, c.body));
    ASSERT_EQ(form.size(), 2u);
    ASSERT_NE(form.get("json"), nullptr);
    EXPECT_EQ(*form.get("json"), "{}");
    ASSERT_NE(form.get("data"), nullptr);
    EXPECT_EQ(*form.get("data"), binary);
    // In the second case filename is a parameter of the data part's disposition, and it must not
    // turn up as a field.
    EXPECT_EQ(form.get("filename"), nullptr);
  }
}

TEST(ServerMultipartForm, RefusesBrokenBodies) {
  // Valid apart from the missing closing delimiter, so it can stand alone as a broken body or be
  // completed around another fault.
  const std::string ok = part("bnd", "form-data; name=\"json\"", "{}");
  struct Case {
    const char* name;
    std::string contentType;
    std::string body;
  } cases[] = {
      {"no boundary", "multipart/form-data", ok + "--bnd--"},
      {"not multipart", "text/plain; boundary=bnd", ok + "--bnd--"},
      {"no closing delimiter", "multipart/form-data; boundary=bnd", ok},
      {"cut inside headers", "multipart/form-data; boundary=bnd",
       "--bnd\r\nContent-Disposition: form-data; name=\"json\""},
      {"no name", "multipart/form-data; boundary=bnd",
       part("bnd", "form-data; filename=\"x\"", "1") + "--bnd--"},
      {"not form-data", "multipart/form-data; boundary=bnd",
       part("bnd", "attachment; name=\"json\"", "1") + "--bnd--"},
      {"duplicate name", "multipart/form-data; boundary=bnd", ok + ok + "--bnd--"},
      {"garbage", "multipart/form-data; boundary=bnd", std::string(100, '\x01')},
      {"empty", "multipart/form-data; boundary=bnd", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    xpMultipartForm form;
    EXPECT_FALSE(form.parse(c.contentType, c.body));
  }
}

TEST(ServerMultipartForm, PrefixNamesTheFieldStillArriving) {
  const std::string body = part("bnd", "form-data; name=\"json\"", "{}") +
                           part("bnd", "form-data; name=\"data\"", "0123456789") + "--bnd--";
  const std::string type = "multipart/form-data; boundary=bnd";
  const size_t dataStart = body.find("0123");
  for (size_t cut = 0; cut <= body.size(); ++cut) {
    SCOPED_TRACE(cut);
    xpMultipartForm form;
    ASSERT_TRUE(form.parsePrefix(type, std::string_view(body).substr(0, cut)));
    // Here dataStart is 112, so cuts 112 to 123 are checked. At 112 the headers are complete and
    // the value is still empty, yet the field already counts as open.
    if (cut >= dataStart && cut < dataStart + 12) {  // inside "0123456789\r\n--bnd"
      EXPECT_EQ(form.openName(), "data");
      EXPECT_EQ(form.openStart(), dataStart);
      ASSERT_NE(form.get("json"), nullptr);
    }
    if (cut == body.size()) {
      // With the closing delimiter in, no field is open and the value excludes the CRLF that ends
      // it.
      EXPECT_TRUE(form.openName().empty());
      ASSERT_NE(form.get("data"), nullptr);
      EXPECT_EQ(*form.get("data"), "0123456789");
    }
  }
  xpMultipartForm form;
  // Headers cut short pass as a prefix, but a complete header block that is not form-data is
  // refused at once.
  EXPECT_FALSE(form.parsePrefix(type, "--bnd\r\nContent-Disposition: attachment\r\n\r\nx"));
}

}  // namespace
