// xpUploadProtocol: the upload commands as the reference server understands them. Control
// (247160) opens, resumes or instantly completes an upload after checking its block list and
// key; add-channel (247162) splits the remaining blocks over more channels; data (247161)
// verifies one block against its SHA-1 state and stores it. Each takes the request's query
// and its parsed multipart form and returns the answer; the endpoints read, fault and record.
//
// Thread safety: the handlers run on many handler threads at once. They lock an upload's
// mutex (xpUploadStore) only to read or change that upload, and hash and write blocks with
// no lock held, so the channels of one upload verify in parallel. The store, fault plan and
// journal given to the constructor must outlive the object.
#pragma once

#include <httplib.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "server/xpBlockVerifier.h"
#include "server/xpFaultPlan.h"
#include "server/xpMultipartForm.h"
#include "server/xpReferenceServer.h"
#include "server/xpRequestJournal.h"
#include "server/xpServerAnswer.h"
#include "server/xpUploadStore.h"

class xpUploadProtocol {
 public:
  // A data packet's block being verified while its body still arrives (see advanceEarly).
  // One per request, used by its handler thread only.
  struct EarlyBlock {
    bool started = false;
    bool gaveUp = false;
    size_t dataStart = 0;  // offset of the "data" content in the body
    int64_t offset = -1;
    uint64_t generation = 0;
    std::shared_ptr<xpUploadStore::Upload> upload;
    xpBlockVerifier::Stream stream;
  };

  xpUploadProtocol(const xpReferenceServer::Options& options, std::string secret,
                   xpUploadStore& store, xpFaultPlan& faults, xpRequestJournal& journal);

  xpServerAnswer control(const httplib::Request& req, const xpMultipartForm& form,
                         const char* path);
  xpServerAnswer addChannel(const httplib::Request& req, const xpMultipartForm& form);
  // `offset` receives the packet's channel offset once it is readable; `body` is the raw
  // body the form points into, `early` what advanceEarly did with it.
  xpServerAnswer data(const httplib::Request& req, const xpMultipartForm& form, int64_t& offset,
                      const std::string& body, EarlyBlock& early);
  // Called with the body received so far (`type` its multipart Content-Type, `uin` the
  // query's): starts hashing the block once its "json" field and the header of its "data"
  // field are in, then hashes each piece as it lands. Anything unexpected just gives up,
  // and data() then verifies the whole block itself.
  void advanceEarly(EarlyBlock& early, const std::string& body, const std::string& type,
                    int64_t uin);

  const std::string& secret() const { return secret_; }

  // Lowercase hex of HMAC-SHA256(secret, "<uin>:<hex digest>"); `digest` raw.
  static std::string uploadKey(const std::string& secret, int64_t uin, const std::string& digest);

 private:
  bool checkCommonQuery(const httplib::Request& req, int64_t& uin) const;
  std::string ukeyidFor(int64_t uin, const std::string& digest, int64_t size) const;

  const xpReferenceServer::Options& options_;
  const std::string secret_;
  xpUploadStore& store_;
  xpFaultPlan& faults_;
  xpRequestJournal& journal_;
};
