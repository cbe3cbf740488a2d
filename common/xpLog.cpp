#include "common/xpLog.h"

#include <atomic>
#include <cstdint>
#include <string>

#if defined(_WIN32)
#include <windows.h>
#else
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace {

// The numeric id the operating system gives the calling thread (what a debugger or
// `top -H` shows), so host log lines can be matched with system tools.
#if defined(_WIN32)
uint32_t osThreadId() { return static_cast<uint32_t>(GetCurrentThreadId()); }
#else
// A thread's id never changes, so each thread asks the kernel once: the session's loop
// thread logs several lines per packet. A forked child's thread has a new id; the fork
// generation tells a cached id from before the fork.
std::atomic<uint32_t> gForkGeneration{0};

void noteFork() { gForkGeneration.fetch_add(1, std::memory_order_relaxed); }

uint32_t osThreadId() {
  static const int registered = pthread_atfork(nullptr, nullptr, &noteFork);
  (void)registered;
  thread_local uint32_t cachedId = 0;  // 0: not looked up yet (no thread has id 0)
  thread_local uint32_t cachedGeneration = 0;
  const uint32_t generation = gForkGeneration.load(std::memory_order_relaxed);
  if (cachedId == 0 || cachedGeneration != generation) {
    cachedId = static_cast<uint32_t>(syscall(SYS_gettid));
    cachedGeneration = generation;
  }
  return cachedId;
}
#endif

bool startsWith(const std::string& s, size_t at, const char* prefix) {
  return s.compare(at, std::char_traits<char>::length(prefix), prefix) == 0;
}

// Index just past the bracket that closes the one at `open` ('(' or '<'), counting nesting.
size_t skipBalanced(const std::string& s, size_t open) {
  const char opening = s[open];
  const char closing = opening == '(' ? ')' : '>';
  int depth = 0;
  for (size_t i = open; i < s.size(); ++i) {
    if (s[i] == opening) ++depth;
    if (s[i] == closing && --depth == 0) return i + 1;
  }
  return s.size();
}

// Index of the '(' that opens the outermost function's parameter list: the first one
// outside template brackets that does not belong to the name "operator()".
size_t findParameterList(const std::string& s) {
  int angle = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '<') ++angle;
    if (c == '>' && angle > 0) --angle;
    if (c == '(' && angle == 0) {
      if (i >= 8 && s.compare(i - 8, 8, "operator") == 0 && startsWith(s, i, "()")) {
        ++i;
        continue;
      }
      return i;
    }
  }
  return s.size();
}

}  // namespace

// Every line, as before there was a threshold.
std::atomic<int> gXpLogThreshold{kLogDev};

bool xpSetLogThreshold(int level) {
  if (level < 0 || level > kLogDev) return false;
  gXpLogThreshold.store(level, std::memory_order_relaxed);
  return true;
}

const char* xpLogLevelName(int level) {
  switch (level) {
    case kLogError:
      return "RSSDKOG_ERROR";
    case kLogInfo:
      return "RSSDKOG_INFO";
    default:
      return "RSSDKOG_DEV";
  }
}

std::string xpCurrentThreadIdText() { return std::to_string(osThreadId()); }

// GCC writes "void A::f(int)" and "A::f(int)::<lambda(int)>"; clang writes
// "auto A::f(int)::(anonymous class)::operator()(int) const". Both become "A::f" and
// "A::f::<lambda...>::operator ()", the form the host's log tools group by.
std::string xpQualifiedFunctionName(const char* prettyFunction) {
  std::string s(prettyFunction ? prettyFunction : "");
  if (!s.empty() && s.back() == ']') {  // template arguments: " [with T = int]" / " [T = int]"
    const size_t bracket = s.rfind(" [");
    if (bracket != std::string::npos) s.erase(bracket);
  }
  // clang's "(anonymous namespace)" would read as a parameter list; use GCC's spelling.
  for (size_t at; (at = s.find("(anonymous namespace)")) != std::string::npos;) {
    s.replace(at, 21, "{anonymous}");
  }

  // The qualified name starts after the return type: the last space, '*' or '&' outside
  // template brackets before the parameter list.
  const size_t params = findParameterList(s);
  size_t start = 0;
  int angle = 0;
  for (size_t i = 0; i < params; ++i) {
    const char c = s[i];
    if (c == '<') ++angle;
    if (c == '>' && angle > 0) --angle;
    if (angle == 0 && (c == ' ' || c == '*' || c == '&')) start = i + 1;
  }

  std::string out;
  bool inLambda = false;
  auto append = [&out](const std::string& part) {
    if (!out.empty()) out += "::";
    out += part;
  };
  size_t i = start;
  while (i < s.size()) {
    if (startsWith(s, i, "<lambda")) {
      const size_t end = skipBalanced(s, i);
      append(s.substr(i, end - i));
      i = end;
      inLambda = true;
    } else if (startsWith(s, i, "(anonymous class)")) {
      append("<lambda>");
      i += 17;
      inLambda = true;
    } else {
      size_t end = i;
      while (end < s.size() && s[end] != '(' && !startsWith(s, end, "::")) {
        end = s[end] == '<' ? skipBalanced(s, end) : end + 1;
      }
      std::string part = s.substr(i, end - i);
      if (part == "operator" && startsWith(s, end, "()")) {
        part = "operator()";
        end += 2;
      }
      // clang names a lambda's body "operator()" of the anonymous class; it is added once
      // at the end for every form.
      if (!(inLambda && part == "operator()")) {
        append(part);
        inLambda = false;
      }
      i = end;
      if (i < s.size() && s[i] == '(') i = skipBalanced(s, i);
    }
    if (!startsWith(s, i, "::")) break;
    i += 2;
  }
  if (inLambda) out += "::operator ()";
  return out;
}
