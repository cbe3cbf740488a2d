#include "xpVersionText.h"

#include <curl/curl.h>

#include "xpToolText.h"
#include "xpUploadVersion.h"

std::string xpVersionText::components() {
  // The libcurl the process loaded, which may be newer than the headers of the build.
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  const std::string curl = info != nullptr && info->version != nullptr ? info->version : "?";
  const std::string tls = info != nullptr && info->ssl_version != nullptr ? info->ssl_version : "?";
  return xpToolText::say(xpText::versionComponents, {XPUPLOAD_VERSION_STRING, curl, tls});
}
