#include "xpPutCommand.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "xpCliOptions.h"
#include "xpConsole.h"
#include "xpCertificateCheck.h"
#include "xpFailureCause.h"
#include "xpFileIdentity.h"
#include "xpDryRun.h"
#include "xpFileList.h"
#include "xpHashCache.h"
#include "xpFileResult.h"
#include "xpInterrupt.h"
#include "xpKeyRunner.h"
#include "xpNetworkGate.h"
#include "xpNetworkWatcher.h"
#include "xpPutReport.h"
#include "xpRESTfulSDK.h"
#include "xpRateMeter.h"
#include "xpRetryPolicy.h"
#include "xpRouteProbe.h"
#include "xpSteadyClock.h"
#include "xpTextFormat.h"
#include "xpToolText.h"
#include "xpTransferBoard.h"
#include "xpUploadTarget.h"
#include "xpuploadErrors.h"

namespace {

using Phase = xpTransferBoard::Phase;

constexpr int64_t kPlainLineMs = 2000;          // period of plain progress lines
constexpr int64_t kStopConfirmMs = 15000;       // a stopped task's onTaskStop, at the latest
constexpr int64_t kFinalCallbacksWaitMs = 10000;  // after fini, for the last final callbacks
constexpr auto kPollPeriod = std::chrono::milliseconds(100);
constexpr size_t kNameWidth = 24;
constexpr int kMaxFileLines = 8;  // per-file lines drawn above the overall one
constexpr int kBarWidth = 24;
constexpr size_t kNone = static_cast<size_t>(-1);  // no job
constexpr int kCertificateProbeMs = 5000;  // each step of the certificate check, at most
// A pass of the loop this much later than the last means the process was stopped (SIGSTOP,
// a debugger) or the loop was held: that time is no file's stall.
constexpr int64_t kLoopGapMs = 3000;

// One file's way through the run.
struct Job {
  // keying: its --key-command runs; keyed: it has its key and waits for an upload slot.
  enum class State { listed, hashing, hashed, keying, keyed, uploading, retryWait, done };
  static constexpr size_t kStates = 8;
  State state = State::listed;
  xpFileResult result;
  std::vector<std::string> list;  // block state list, once hashed
  std::string taskID;
  int64_t startMs = 0;
  int64_t lastChangeMs = 0;       // last hashing or upload progress
  int64_t lastHashed = -1;
  uint64_t lastEvents = 0;
  int64_t stopSentMs = -1;
  int64_t uploaded = 0;
  int64_t retryAtMs = 0;          // retryWait: when the next try starts
  std::string key;                // the upload key, kept for the file's later tries
  bool lastingFailure = false;    // the last try failed in a way no later try can pass
  int freeTries = 0;              // tries that failed for want of a network: not counted
  int64_t tryStartMs = 0;         // the current try's start
  xpRateMeter meter;
  xpFileIdentity before;          // the file as it was when hashing began
  bool active = false;            // listed in PutRun::active_
  bool fromCache = false;         // the block states came from the hash cache
};

class PutRun {
 public:
  PutRun(const xpCliOptions& options, xpConsole& console, xpTransferBoard& board,
         const xpHashCache& cache)
      : options_(options), console_(console), board_(board), cache_(cache),
        sdk_(xpUploadSingleton<xpRESTfulSDK>::sharedInstance()),
        report_(console, options.json, options.quiet), target_(options, console),
        retry_(options.retries, options.retryWaitMs, xpRetryPolicy::systemRandom()),
        plain_(!options.json && !console.live()),
        gate_([this] {
          return !options_.proxy.empty() ||
                 xpRouteProbe::reachable(target_.serverIP(), target_.serverPort());
        }) {}

  int run();

 private:
  void list();
  void interrupt(int64_t now);
  void collectHashes(int64_t now);
  void startNextHash(int64_t now);
  void startKeys();
  void collectKeys();
  void startUploads(int64_t now);
  void followUpload(Job& job, int64_t now);
  void finish(Job& job, int64_t now);
  bool retryLater(Job& job, int64_t now);
  void watchNetwork();
  void noteNetworkChanges(int64_t now);
  void followNetwork(int64_t now);
  void forgiveGap(int64_t now);
  void draw(int64_t now);
  // *lasting tells a failure that no later try can pass although its code may be passing (a
  // proxy refusing the credentials).
  std::string causeOf(const xpFileResult& r, int osError, bool* lasting = nullptr);
  xpCertificateProblem certificateProblem(int tlsCheck);
  void setState(Job& job, Job::State state);
  size_t dueRetry(int64_t now) const;
  void activate(size_t index);
  void compactActive();
  void checkUnchanged(Job& job);
  int count(Job::State state) const { return inState_[static_cast<size_t>(state)]; }
  bool allDone() const { return count(Job::State::done) == static_cast<int>(jobs_.size()); }

  const xpCliOptions& options_;
  xpConsole& console_;
  xpTransferBoard& board_;
  const xpHashCache& cache_;
  xpRESTfulSDK* const sdk_;
  xpPutReport report_;
  xpUploadTarget target_;
  const xpRetryPolicy retry_;
  const bool plain_;  // neither a terminal block nor JSON: periodic plain lines
  std::vector<Job> jobs_;
  // Each pass of the loop costs what the files in flight cost, not what the whole list does:
  // a tree of 50,000 files must not slow down as it goes.
  std::array<int, Job::kStates> inState_{};  // jobs in each Job::State
  size_t nextListed_ = 0;         // no job before this index is still listed
  std::deque<size_t> hashed_;     // hashed jobs waiting for a key or an upload slot, in list order
  std::deque<size_t> keyed_;      // jobs with their key from the command, waiting for a slot
  std::vector<size_t> active_;    // jobs hashing, uploading or waiting to try again
  int notUsable_ = 0;             // refused while listing
  int64_t finishedBytes_ = 0;     // bytes uploaded by the jobs that are done
  int64_t totalBytes_ = 0;
  xpRateMeter overall_;
  int64_t lastPlainMs_ = 0;
  bool interrupted_ = false;
  // Network changes the watcher's thread has passed to resetConnection; the main loop tells
  // the user about them.
  std::atomic<int> networkChanges_{0};
  int networkChangesShown_ = 0;
  std::unique_ptr<xpNetworkWatcher> watcher_;
  std::unique_ptr<xpKeyRunner> keys_;  // with --key-command: the keys are made beside the loop
  xpNetworkGate gate_;            // after target_: its probe asks for the server's address
  bool networkDown_ = false;      // the gate's view at this pass
  bool networkWaitTold_ = false;  // the user was told of the wait of this outage
  int64_t lastPassMs_ = -1;
  bool certificateProbed_ = false;  // the server's certificate is looked at once a run
  xpCertificateProblem probedProblem_ = xpCertificateProblem::unknown;
};

void PutRun::setState(Job& job, Job::State state) {
  --inState_[static_cast<size_t>(job.state)];
  ++inState_[static_cast<size_t>(state)];
  job.state = state;
}

// The first file (in list order of activation) whose wait before its next try is over.
size_t PutRun::dueRetry(int64_t now) const {
  for (size_t index : active_) {
    const Job& job = jobs_[index];
    if (job.state == Job::State::retryWait && now >= job.retryAtMs) return index;
  }
  return kNone;
}

void PutRun::activate(size_t index) {
  if (jobs_[index].active) return;
  jobs_[index].active = true;
  active_.push_back(index);
}

void PutRun::compactActive() {
  size_t kept = 0;
  for (size_t index : active_) {
    Job& job = jobs_[index];
    job.active = job.state == Job::State::hashing || job.state == Job::State::keying ||
                 job.state == Job::State::uploading || job.state == Job::State::retryWait;
    if (job.active) active_[kept++] = index;
  }
  active_.resize(kept);
}

// A file that changed between its hashing and the end of its upload was not uploaded as it
// is now, whatever the server says; the server may not notice (an edit of a block already
// sent, an append past the hashed size, a file replaced or removed).
void PutRun::checkUnchanged(Job& job) {
  const std::string change =
      xpFileIdentity::change(job.before, xpFileIdentity::of(job.result.file), options_.chinese);
  if (change.empty()) return;
  job.result.code = xpFileResult::kCodeChanged;
  job.result.message = change;
  job.result.cause = xpToolText::say(xpText::causeFileChanged, {change});
}

void PutRun::list() {
  for (const xpFileList::Item& item :
       xpFileList::build(options_.files, xpFileList::putRules(options_))) {
    if (item.skip == xpFileList::Skip::empty) report_.skippedEmpty(item.path);
    if (item.skip == xpFileList::Skip::excluded) report_.excluded();
    if (item.skip != xpFileList::Skip::none) continue;  // links are counted by the list
    Job job;
    job.result.file = item.path;
    job.result.size = item.size;
    ++inState_[static_cast<size_t>(Job::State::listed)];
    if (!item.problem.empty()) {
      setState(job, Job::State::done);
      ++notUsable_;
      job.result.attempted = true;
      job.result.code = xpFileResult::kCodeNotUsable;
      job.result.cause = item.problem;
      report_.fileDone(job.result);
    } else {
      totalBytes_ += item.size;
    }
    jobs_.push_back(std::move(job));
  }
}

std::string PutRun::causeOf(const xpFileResult& r, int osError, bool* lasting) {
  xpFailureCause::Context context;
  context.path = r.file;
  context.osError = osError;
  // The library hands a refused opening packet over without a message, and a failed
  // transfer with its code alone; its details of the end carry the server's text and
  // libcurl's own.
  const xpTransferBoard::Entry entry = board_.snapshot(r.file);
  context.serverMessage = entry.serverMessage;
  context.transportError = entry.transportError;
  context.serverName = target_.serverName();
  context.proxyUserGiven = !options_.proxyUser.empty();
  if (r.code == XPUPLOAD_ERR_TLS_UNTRUSTED) context.certificate = certificateProblem(entry.tlsCheck);
  if (lasting != nullptr) *lasting = xpFailureCause::proxyRefusal(context.transportError) != 0;
  return xpFailureCause::explain(r.code, context, options_.chinese);
}

xpCertificateProblem PutRun::certificateProblem(int tlsCheck) {
  const xpCertificateProblem told = xpCertificateCheck::fromLibrary(tlsCheck);
  if (told != xpCertificateProblem::unknown) return told;
  // libcurl's words did not tell (a TLS stack the library does not know): ask the server
  // once. Not through a proxy, which the check cannot use.
  if (!certificateProbed_ && options_.proxy.empty()) {
    certificateProbed_ = true;
    probedProblem_ = xpCertificateCheck::probe(target_.serverName(), target_.serverPort(),
                                               target_.caFile(), kCertificateProbeMs);
  }
  return probedProblem_;
}

void PutRun::interrupt(int64_t now) {
  interrupted_ = true;
  console_.clearStatus();
  for (Job& job : jobs_) {
    if (job.state == Job::State::hashing) {
      sdk_->stopCalcSHA(job.result.file);
      job.result.code = xpFileResult::kCodeStopped;
      job.result.message = xpToolText::say(xpText::msgInterruptedHashing);
      job.result.cause = job.result.message;
      setState(job, Job::State::done);
      report_.fileDone(job.result);
    } else if (job.state == Job::State::uploading && job.stopSentMs < 0) {
      sdk_->stopTask(job.taskID);
      job.stopSentMs = now;
      job.result.code = xpFileResult::kCodeStopped;
      job.result.message = xpToolText::say(xpText::msgInterrupted);
      job.result.cause = job.result.message;
    } else if (job.state == Job::State::retryWait || job.state == Job::State::keying) {
      // A key command cut short gave no key: the file is stopped, whatever it printed.
      job.result.code = xpFileResult::kCodeStopped;
      job.result.message = xpToolText::say(job.state == Job::State::keying
                                               ? xpText::keyInterruptedFile
                                               : xpText::msgInterruptedWaitingToRetry);
      job.result.cause = job.result.message;
      setState(job, Job::State::done);
      report_.fileDone(job.result);
    } else if (job.state == Job::State::listed || job.state == Job::State::hashed ||
               job.state == Job::State::keyed) {
      // Never sent: counted as not started in the summary, hashed or not.
      job.result.attempted = false;
      setState(job, Job::State::done);
    }
  }
  hashed_.clear();
  keyed_.clear();
}

void PutRun::collectHashes(int64_t now) {
  for (size_t index : active_) {
    Job& job = jobs_[index];
    if (job.state != Job::State::hashing) continue;
    const xpTransferBoard::Entry e = board_.snapshot(job.result.file);
    if (e.phase == Phase::hashed) {
      if (e.hashCode == 0 && !e.shaList.empty()) {
        job.list = e.shaList;
        cache_.store(job.result.file, job.before, job.list);
        job.result.sha1 = xpTextFormat::hex(job.list.back());
        setState(job, Job::State::hashed);
        hashed_.push_back(index);
      } else {
        job.result.code = e.hashCode != 0 ? e.hashCode : xpFileResult::kCodeHashFailed;
        job.result.message = xpToolText::say(xpText::msgCannotHash);
        xpFailureCause::Context context;
        context.path = job.result.file;
        context.osError = board_.fileError(job.result.file);
        job.result.cause = e.hashCode != 0 ? xpFailureCause::explain(e.hashCode, context,
                                                                     options_.chinese)
                                           : job.result.message;
        setState(job, Job::State::done);
        report_.fileDone(job.result);
      }
    } else if (e.hashedOffset != job.lastHashed) {
      job.lastHashed = e.hashedOffset;
      job.lastChangeMs = now;
    } else if (now - job.lastChangeMs > options_.stallSeconds * 1000LL) {
      sdk_->stopCalcSHA(job.result.file);
      job.result.code = xpFileResult::kCodeStalled;
      job.result.message =
          xpToolText::say(xpText::msgHashingStalled, {std::to_string(options_.stallSeconds)});
      job.result.cause = job.result.message;
      setState(job, Job::State::done);
      report_.fileDone(job.result);
    }
  }
}

void PutRun::startNextHash(int64_t now) {
  // Background hashing runs one job at a time; hash ahead while fewer files wait than
  // there are upload slots, so a slot that frees up finds its next file ready.
  const int waiting =
      count(Job::State::hashed) + count(Job::State::keying) + count(Job::State::keyed);
  if (count(Job::State::hashing) > 0 || waiting >= options_.jobs) return;
  while (nextListed_ < jobs_.size() && jobs_[nextListed_].state != Job::State::listed) {
    ++nextListed_;
  }
  if (nextListed_ == jobs_.size()) return;
  Job& job = jobs_[nextListed_];
  setState(job, Job::State::hashing);
  activate(nextListed_);
  job.result.attempted = true;
  job.lastChangeMs = now;
  job.before = xpFileIdentity::of(job.result.file);
  if (cache_.lookup(job.result.file, job.before, &job.list)) {
    job.fromCache = true;
    job.result.sha1 = xpTextFormat::hex(job.list.back());
    setState(job, Job::State::hashed);
    hashed_.push_back(nextListed_);
    startNextHash(now);  // nothing was read: the next file may start at once
    return;
  }
  board_.beginHash(job.result.file);
  sdk_->startCalcSHA(job.result.file);
}

void PutRun::startUploads(int64_t now) {
  // No try starts while the server cannot be reached: it would fail at once.
  if (count(Job::State::uploading) < options_.jobs && networkDown_) {
    if (!networkWaitTold_ && (!hashed_.empty() || !keyed_.empty() || dueRetry(now) != kNone)) {
      networkWaitTold_ = true;
      report_.networkWaiting(target_.serverName());
    }
    return;
  }
  while (count(Job::State::uploading) < options_.jobs) {
    // A file whose retry is due goes before the hashed files waiting for their first try.
    size_t index = dueRetry(now);
    const bool retry = index != kNone;
    std::deque<size_t>& ready = keys_ ? keyed_ : hashed_;
    if (!retry) {
      if (ready.empty()) return;
      index = ready.front();
      ready.pop_front();
    }
    Job& job = jobs_[index];
    std::string keyError;
    if (!retry && !keys_ && !target_.uploadKey(job.list.back(), &job.key, &keyError)) {
      job.result.code = xpFileResult::kCodeNoKey;
      job.result.message = xpToolText::say(xpText::msgNoKey);
      job.result.cause = keyError;
      setState(job, Job::State::done);
      report_.fileDone(job.result);
      continue;
    }
    const std::string& key = job.key;
    job.taskID = sdk_->createXpUploadTask(options_.uin, job.result.file, key, job.list,
                                          std::string(), target_.serverIP(), 0, false,
                                          std::string(), 0, 0, 0);
    board_.beginUpload(job.result.file, job.taskID, job.result.size);
    setState(job, Job::State::uploading);
    activate(index);
    // A result's time is its upload's, hashing excluded, retries and their waits included.
    if (++job.result.tries == 1) job.startMs = now;
    job.tryStartMs = now;
    job.result.code = 0;
    job.result.message.clear();
    job.result.cause.clear();
    job.stopSentMs = -1;
    job.lastChangeMs = now;
    job.meter.reset();
    job.meter.add(now, 0);
    sdk_->startTask(job.taskID);
  }
}

// Up to --jobs key commands at once, for the hashed files in list order.
void PutRun::startKeys() {
  if (!keys_) return;
  while (!hashed_.empty() && count(Job::State::keying) < options_.jobs) {
    const size_t index = hashed_.front();
    hashed_.pop_front();
    Job& job = jobs_[index];
    setState(job, Job::State::keying);
    activate(index);
    xpKeyCommand::Facts facts;
    facts.file = job.result.file;
    facts.sha1Hex = job.result.sha1;
    facts.size = job.result.size;
    facts.uin = options_.uin;
    keys_->start(index, std::move(facts));
  }
}

void PutRun::collectKeys() {
  if (!keys_) return;
  for (xpKeyRunner::Outcome& outcome : keys_->take()) {
    Job& job = jobs_[outcome.ticket];
    if (job.state != Job::State::keying) continue;  // stopped meanwhile
    if (outcome.ok) {
      job.key = std::move(outcome.key);
      setState(job, Job::State::keyed);
      keyed_.push_back(outcome.ticket);
      continue;
    }
    job.result.code = xpFileResult::kCodeNoKey;
    job.result.message = xpToolText::say(xpText::msgNoKey);
    job.result.cause = std::move(outcome.error);
    setState(job, Job::State::done);
    report_.fileDone(job.result);
  }
}

void PutRun::finish(Job& job, int64_t now) {
  setState(job, Job::State::done);
  finishedBytes_ += job.uploaded;
  job.result.elapsedMs = now - job.startMs;
  if (job.result.code == 0) checkUnchanged(job);
  if (job.result.code == 0 && job.result.verified < 0) target_.verify(&job.result);
  // States that did not upload are not offered again: the next run hashes the file.
  if (job.fromCache && !job.result.ok() && !job.result.stopped()) cache_.forget(job.before);
  report_.fileDone(job.result);
}

// A try that failed in a way a later one can pass: the file waits, then a new task resumes
// it where the server stands.
bool PutRun::retryLater(Job& job, int64_t now) {
  if (job.result.code == 0 || job.lastingFailure) return false;
  // A try that ran while the network was gone failed for want of it (at once, or later from
  // connections that hung through the outage): it is not counted, and goes again as soon as
  // the network is back (startUploads holds every try while it is not).
  const bool transport = xpupload_is_transport_error(job.result.code) != 0;
  // A fresh look at the route decides: libcurl's error text names no errno ("Network is
  // unreachable" reaches only its verbose trace), so the failure itself cannot say it.
  if (transport) gate_.failedForWantOfNetwork(now, false);
  if ((transport || job.result.code == xpFileResult::kCodeStalled) &&
      gate_.downSince(job.tryStartMs)) {
    ++job.freeTries;
    setState(job, Job::State::retryWait);
    job.retryAtMs = now;
    return true;
  }
  const int spent = job.result.tries - job.freeTries;
  if (!retry_.another(job.result.code, spent)) return false;
  const int64_t waitMs = retry_.waitAfterMs(spent);
  setState(job, Job::State::retryWait);
  job.retryAtMs = now + waitMs;
  report_.retrying(job.result, waitMs);
  return true;
}

void PutRun::followUpload(Job& job, int64_t now) {
  const xpTransferBoard::Entry e = board_.snapshot(job.result.file);
  if (e.phase == Phase::finished || e.phase == Phase::stopped) {
    if (e.phase == Phase::finished) {
      job.result.code = e.resultCode;
      job.result.message = e.resultMessage;
      job.result.cause = causeOf(job.result, board_.fileError(job.result.file),
                                 &job.lastingFailure);
    } else if (job.result.code == 0) {
      job.result.code = xpFileResult::kCodeStopped;
      job.result.message = xpToolText::say(xpText::msgStopped);
      job.result.cause = job.result.message;
    }
    if (e.phase == Phase::finished && e.resultCode == 0) job.uploaded = job.result.size;
    // The last figure before the end, which the loop may not have seen yet.
    if (e.uploadedSize > job.uploaded) job.uploaded = e.uploadedSize;
    if (!interrupted_ && retryLater(job, now)) return;
    finish(job, now);
    return;
  }
  if (e.progressEvents != job.lastEvents) {
    job.lastEvents = e.progressEvents;
    job.lastChangeMs = now;
    job.uploaded = e.uploadedSize;
    job.meter.add(now, e.uploadedSize);
  }
  if (job.stopSentMs < 0 && now - job.lastChangeMs > options_.stallSeconds * 1000LL) {
    job.result.code = xpFileResult::kCodeStalled;
    job.result.message =
        xpToolText::say(xpText::msgStalled, {std::to_string(options_.stallSeconds)});
    job.result.cause = job.result.message;
    sdk_->stopTask(job.taskID);
    job.stopSentMs = now;
  } else if (job.stopSentMs >= 0 && now - job.stopSentMs > kStopConfirmMs) {
    // The task never confirmed the stop; leave it to fini rather than wait for ever.
    job.result.message += xpToolText::say(xpText::msgNoStopConfirmation);
    finish(job, now);
  }
}

void PutRun::draw(int64_t now) {
  // JSON carries the library's own figures, from the observer; quiet runs show no progress.
  if (options_.json || options_.quiet) return;
  int64_t done = finishedBytes_;
  for (size_t index : active_) {
    // A file waiting to try again keeps what the server holds of it.
    const Job::State state = jobs_[index].state;
    if (state == Job::State::uploading || state == Job::State::retryWait) {
      done += jobs_[index].uploaded;
    }
  }
  const int usable = static_cast<int>(jobs_.size()) - notUsable_;
  const int filesDone = count(Job::State::done) - notUsable_;
  overall_.add(now, done);
  const std::string total = xpToolText::say(
      xpText::progressFiles,
      {std::to_string(filesDone), std::to_string(usable),
       xpTextFormat::figures(done, totalBytes_, overall_.bytesPerSecond(),
                             overall_.secondsLeft(totalBytes_))});
  if (plain_) {
    if (now - lastPlainMs_ >= kPlainLineMs) {
      lastPlainMs_ = now;
      console_.printOut(xpToolText::say(xpText::progressPlain, {total}));
    }
    return;
  }
  std::string block;
  int lines = 0, hidden = 0;
  for (size_t index : active_) {
    const Job& job = jobs_[index];
    const bool busy = job.state == Job::State::uploading || job.state == Job::State::hashing ||
                      job.state == Job::State::keying || job.state == Job::State::retryWait;
    if (busy && lines == kMaxFileLines) ++hidden;
    if (!busy || lines == kMaxFileLines) continue;
    ++lines;
    // The path as listed, as the result lines name it (two files of a tree may share a name).
    const std::string name =
        xpTextFormat::fitEnd(xpTextFormat::printable(job.result.file), kNameWidth);
    if (job.state == Job::State::uploading) {
      block += name + " [" + xpTextFormat::bar(job.uploaded, job.result.size, kBarWidth) + "] " +
               xpTextFormat::figures(job.uploaded, job.result.size, job.meter.bytesPerSecond(),
                                     job.meter.secondsLeft(job.result.size)) +
               "\n";
    } else if (job.state == Job::State::hashing) {
      const int64_t hashed = job.lastHashed < 0 ? 0 : job.lastHashed;
      block += name + " " + xpToolText::say(xpText::progressHashing) + " [" +
               xpTextFormat::bar(hashed, job.result.size, kBarWidth) +
               "] " + std::to_string(xpTextFormat::percent(hashed, job.result.size)) + "%\n";
    } else if (job.state == Job::State::keying) {
      block += name + " " + xpToolText::say(xpText::keyRunning) + "\n";
    } else if (networkDown_ && job.retryAtMs <= now) {
      block += name + " " + xpToolText::say(xpText::progressNetworkWait) + "\n";
    } else {
      // Where the file stands, and when the next try starts ("retry 2 of 3 in 8 s").
      const int64_t waitS = (job.retryAtMs - now + 999) / 1000;
      block += name + " [" + xpTextFormat::bar(job.uploaded, job.result.size, kBarWidth) + "] " +
               std::to_string(xpTextFormat::percent(job.uploaded, job.result.size)) + "% " +
               xpToolText::say(xpText::progressRetryWait,
                               {std::to_string(job.result.tries), std::to_string(options_.retries),
                                xpToolText::say(xpText::seconds,
                                                {std::to_string(waitS > 0 ? waitS : 0)})}) +
               "\n";
    }
  }
  if (hidden > 0) {
    block += xpToolText::say(xpText::progressMoreInFlight, {std::to_string(hidden)}) + "\n";
  }
  console_.setStatus(block + xpToolText::say(xpText::progressAll, {total}));
}

// Connections of a network that went away would only end at their time limit; a reset ends
// their requests at once and the library sends them again on new connections.
void PutRun::watchNetwork() {
  std::unique_ptr<xpNetworkWatcher::Source> source = xpNetworkWatcher::systemSource();
  if (!source) return;  // no notifications here: time limits and retries still apply
  xpRESTfulSDK* const sdk = sdk_;
  std::atomic<int>* const changes = &networkChanges_;
  xpNetworkGate* const gate = &gate_;
  xpTransferBoard* const board = &board_;
  watcher_ = std::make_unique<xpNetworkWatcher>(std::move(source), [sdk, changes, gate, board]() {
    sdk->resetConnection();
    changes->fetch_add(1);
    gate->noteChange();
    board->wake();
  });
}

void PutRun::noteNetworkChanges(int64_t now) {
  const int seen = networkChanges_.load();
  if (seen == networkChangesShown_) return;
  networkChangesShown_ = seen;
  if (count(Job::State::uploading) > 0) report_.networkChanged();
  // A new network may well be what a waiting file needed: its wait ends now.
  for (size_t index : active_) {
    Job& job = jobs_[index];
    if (job.state == Job::State::retryWait && job.retryAtMs > now) {
      job.retryAtMs = now;
    }
  }
}

// The user hears of the network's return once told of its loss; the files waiting for it
// start again in this pass (startUploads).
void PutRun::followNetwork(int64_t now) {
  networkDown_ = gate_.down(now);
  if (networkDown_ || !networkWaitTold_) return;
  networkWaitTold_ = false;
  report_.networkBack();
}

// Time the loop did not run (the process stopped, then continued) is no file's stall: their
// clocks start again, and the network may have changed meanwhile.
void PutRun::forgiveGap(int64_t now) {
  if (lastPassMs_ >= 0 && now - lastPassMs_ > kLoopGapMs) {
    for (size_t index : active_) {
      Job& job = jobs_[index];
      if (job.state == Job::State::uploading || job.state == Job::State::hashing) {
        job.lastChangeMs = now;
      }
    }
    gate_.noteChange();
  }
  lastPassMs_ = now;
}

int PutRun::run() {
  const int64_t runStartMs = xpSteadyClock::nowMs();
  list();
  std::vector<xpFileResult> results;
  const bool anyUsable = totalBytes_ > 0;
  bool setUp = false;
  if (anyUsable) setUp = target_.setUp();
  if (anyUsable && !setUp) return xpInterrupt::requested() ? xpInterrupt::exitStatus() : 1;
  if (setUp) watchNetwork();
  if (setUp && !options_.keyCommand.empty()) {
    xpTransferBoard* const board = &board_;
    keys_ = std::make_unique<xpKeyRunner>(options_.keyCommand, options_.jobs,
                                          [board] { board->wake(); });
  }
  uint64_t generation = 0;
  lastPlainMs_ = xpSteadyClock::nowMs();
  overall_.add(lastPlainMs_, 0);
  while (setUp && !allDone()) {
    const int64_t now = xpSteadyClock::nowMs();
    if (xpInterrupt::requested() && !interrupted_) interrupt(now);
    forgiveGap(now);
    // Ended uploads first, so that their slots and the hashed files waiting for them are
    // taken in this pass rather than after the next wait.
    for (size_t index : active_) {
      if (jobs_[index].state == Job::State::uploading) followUpload(jobs_[index], now);
    }
    noteNetworkChanges(now);
    if (!interrupted_) {
      followNetwork(now);  // learns of a change at once, so a try it cut is not counted
      collectHashes(now);
      collectKeys();
      startKeys();
      startUploads(now);
      startNextHash(now);
    }
    compactActive();
    if (!interrupted_) draw(now);
    board_.waitForAnyChange(kPollPeriod, &generation);
  }
  keys_.reset();     // a command still running (after Ctrl-C) is killed with its group
  watcher_.reset();  // no reset reaches the library after fini
  console_.clearStatus();
  if (setUp) {
    // fini cancels whatever is still registered (a task whose stop was not confirmed) and
    // releases the connections. The last final callbacks may come after it returns; wait for
    // them (bounded) so that the process does not end under the library's threads.
    sdk_->fini();
    const int64_t waitStart = xpSteadyClock::nowMs();
    while (board_.unfinishedUploads() > 0 &&
           xpSteadyClock::nowMs() - waitStart < kFinalCallbacksWaitMs) {
      board_.waitForAnyChange(kPollPeriod, &generation);
    }
    target_.tearDown();
  }
  for (const Job& job : jobs_) {
    results.push_back(job.result);
    results.back().sentBytes = job.uploaded;
  }
  report_.summary(results, jobs_.size(), xpFileList::skippedLinks(),
                  xpSteadyClock::nowMs() - runStartMs, interrupted_, options_.limitRate);
  if (interrupted_) return xpInterrupt::exitStatus();
  for (const xpFileResult& r : results) {
    if (!r.ok()) return 1;
  }
  return 0;
}

}  // namespace

int xpPutCommand::run(const xpCliOptions& options, xpConsole& console, xpTransferBoard& board,
                      const xpHashCache& cache) {
  if (options.dryRun) return xpDryRun::run(options, console);
  PutRun run(options, console, board, cache);
  return run.run();
}
