// xpFailureCause: the cause of a failed upload in plain words, beside the library's code and
// message (which stay in the output as they are). The library's own sentence for a code
// (xpupload_strerror) is the base; what the tool adds is what only the tool knows: its options
// that fix a cause (--ca, --proxy), the file it can look at for 10006, the operating system's
// error numbers its file objects hand the library, and the numbers in a code the library
// has no sentence for. The library's details of the end say more than the code where they
// can (the server's refusal text, a proxy refusing credentials in libcurl's own words, which
// certificate check failed).
// Pure functions apart from osErrorText and the look at the file for 10006; any thread.
#pragma once

#include <string>

#include "xpCertificateCheck.h"

class xpFailureCause {
 public:
  struct Context {
    std::string path;           // the local file
    std::string serverMessage;  // the server's "retmsg", when it refused
    int osError = 0;            // the last error the file object saw, 0 for none
    std::string transportError; // libcurl's own error text of the failed request
    // Code 100060: what was found wrong with the server's certificate, and the name the tool
    // connected by (a certificate issued for another name is not fixed with --ca).
    xpCertificateProblem certificate = xpCertificateProblem::unknown;
    std::string serverName;
    bool proxyUserGiven = false;  // a proxy's 401/407 then means wrong credentials
  };

  // The cause in the chosen language; empty for code 0.
  static std::string explain(int code, const Context& context, bool chinese);
  // The system's text for an error number of the file functions.
  static std::string osErrorText(int error);
  // The cause for an empty file, also used before any upload starts.
  static std::string emptyFile(bool chinese);
  // 407 or 401 when libcurl's error text shows the proxy refusing the tunnel for want of
  // credentials, 0 otherwise.
  static int proxyRefusal(const std::string& transportError);

 private:
  static std::string transport(int curlCode, bool chinese);
  static std::string http(int status, bool chinese);
  static std::string unreadable(const Context& context, bool chinese);
  static std::string certificate(const Context& context, bool chinese);
};
