// The exported facade: stateless forwards to the core, the worker pool and the host record.
#include "xpRESTfulSDK.h"

#include <utility>

#include "xpImpl/xpRESTfulSDKPrv.h"
#include "xpImpl/xpReportData.h"

// The one instantiation of the facade's singleton statics; the export attribute comes from the
// declaration in the header (compilers refuse to repeat it here).
template class xpUploadSingleton<xpRESTfulSDK>;

namespace {
// Asked for on each call instead of being kept, so the facade has no pointer of its own to go
// stale.
xpRESTfulSDKPrv* core() { return xpRESTfulSDKPrv::sharedInstance(); }
}  // namespace

void xpRESTfulSDK::init(const std::string& configPath, const std::string& terminal,
                        const std::string& platformName, const std::string& appVersion,
                        const std::string& qua, bool reservedFlag, uint32_t appID,
                        std::shared_ptr<xpRESTfulDelegate> delegate) {
  // The delegate is moved on, so this call keeps no second reference to the host's object. Units
  // that ask the host link for it before init get null.
  core()->init(configPath, terminal, platformName, appVersion, qua, reservedFlag, appID,
               std::move(delegate));
}

// The shared upload session, once released, stays closed for the rest of the process; a later init
// does not reopen it.
void xpRESTfulSDK::fini() { core()->fini(); }

std::string xpRESTfulSDK::createXpUploadTask(int64_t uin, const std::string& url,
                                             const std::string& checkKey,
                                             const std::vector<std::string>& sha,
                                             const std::string& reservedText,
                                             const std::string& serverIP, int32_t reservedNumber,
                                             bool ftnType, const std::string& ex,
                                             uint32_t ctlPacketDelay, uint32_t compressedDelay,
                                             uint32_t ackPacketDelay) {
  // The last three delays are neighbouring values of one type, so the compiler cannot notice a
  // swap; keep the order in step with the core. The core's string is returned unchecked.
  return core()->createXpUploadTask(uin, url, checkKey, sha, reservedText, serverIP,
                                    reservedNumber, ftnType, ex, ctlPacketDelay, compressedDelay,
                                    ackPacketDelay);
}

// The ID is passed on as given; what happens to an unknown one is decided in the core.
void xpRESTfulSDK::startTask(const std::string& taskID) { core()->startTask(taskID); }
void xpRESTfulSDK::stopTask(const std::string& taskID) { core()->stopTask(taskID); }
int64_t xpRESTfulSDK::getFileSize(const std::string& fileID) { return core()->getFileSize(fileID); }

std::vector<std::string> xpRESTfulSDK::calcSHA(const std::string& fileID) {
  // Gives the hashes back as the return value, whereas startCalcSHA returns nothing and is paired
  // with stopCalcSHA through the same fileID.
  return core()->calcSHA(fileID);
}
void xpRESTfulSDK::startCalcSHA(const std::string& fileID) { core()->startCalcSHA(fileID); }
void xpRESTfulSDK::stopCalcSHA(const std::string& fileID) { core()->stopCalcSHA(fileID); }

void xpRESTfulSDK::setIPConfig(const std::string& ipConfig, const std::string& ipConfigExtra) {
  core()->setIPConfig(ipConfig, ipConfigExtra);
}
void xpRESTfulSDK::setHTTPProxy(std::string host, uint32_t port, std::string user,
                                std::string password) {
  // Host, user and password arrive by value and are moved on, which spares a second copy of each
  // here.
  core()->setHTTPProxy(std::move(host), port, std::move(user), std::move(password));
}
void xpRESTfulSDK::setNetType(RESTful::uploadNetType type) { core()->setNetType(type); }
void xpRESTfulSDK::setTestUploadEnv(bool test) { core()->setTestUploadEnv(test); }
// Answered by the core, as the facade holds no copy of the flag that could differ from it.
bool xpRESTfulSDK::isTestUploadEnv() { return core()->isTestUploadEnv(); }
void xpRESTfulSDK::setEngLang(bool english) { core()->setEngLang(english); }
void xpRESTfulSDK::setUploadHost(const std::string& host) { core()->setUploadHost(host); }
void xpRESTfulSDK::setReportHost(const std::string& host) { core()->setReportHost(host); }
// The transport asks the settings for the CA file on each request, so the path is not tied to the
// life of a session.
void xpRESTfulSDK::setCAFile(const std::string& path) { core()->setCAFile(path); }
void xpRESTfulSDK::setUploadRateLimit(uint64_t bytesPerSecond) {
  // The limit covers the process, not one connection: at 1000000, three running uploads share
  // 1000000 bytes per second between them. 0 lifts it, and the speed test is exempt.
  core()->setUploadRateLimit(bytesPerSecond);
}

// The pool throttles resets to one per clock second.
void xpRESTfulSDK::resetConnection() { xpRESTfulSDKPrv::sharedInstance()->resetConnection(); }

void xpRESTfulSDK::reportUploadData(uint32_t action, uint64_t uin, std::string& reserved,
                                    std::string& fileSha, std::string& serverIP,
                                    uint32_t reservedNumber, bool flag, uint32_t ctlPacketDelay,
                                    uint32_t compressedDelay, uint32_t ackPacketDelay,
                                    bool multiConnection, int32_t errorCode, std::string& url,
                                    std::string& fileID, std::string& fileName) {
  // Goes to the report object the core hands out, not to a method of the core itself. The strings
  // are non-const references passed through uncopied, so the caller needs named variables, and a
  // change made to them further down would show in the caller's own strings.
  core()->getReportEx().reportData(action, uin, reserved, fileSha, serverIP, reservedNumber, flag,
                                   ctlPacketDelay, compressedDelay, ackPacketDelay,
                                   multiConnection, errorCode, url, fileID, fileName);
}
