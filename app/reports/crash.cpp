/*
 * Keeps two small JSON files that tell a later run how an earlier one ended: a record of the last
 * start and a record of a panic. install_panic_recorder fills fixed buffers, then hooks the fatal
 * signals and std::terminate. The signal handler builds its record by hand in those buffers, while
 * on_terminate goes through record_panic and ordinary strings. Both paths create the panic file
 * only when none exists, so the first failure is the one kept. decide_previous_run reduces what
 * was read back to one word.
 */
#include "app/reports/crash.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>
#include <mutex>

#include "app/dispatch/args.hpp"
#include "base/clock.hpp"
#include "base/fs.hpp"
#include "base/json.hpp"
#include "shell/log.hpp"
#include "shell/runtime.hpp"

namespace quav::app {

using nlohmann::json;
using nlohmann::ordered_json;

namespace {

constexpr const char* kLastStartFile = "last-start.json";
constexpr const char* kPanicFile = "panic.json";
constexpr const char* kAppLogTarget = "quavelin_lib::app_log";
constexpr std::size_t kMaxRecordBytes = 1 << 20;

// Every writer of "last-start.json" in this process goes through this lock.
std::mutex& last_start_mutex() {
  static std::mutex m;
  return m;
}

// The caller must hold last_start_mutex(). The mutex is not recursive, so update_last_start and
// replace_last_start, which already hold it, write through here and not through write_last_start.
// Errors from creating the folder and writing the file are dropped.
void write_unlocked(const std::filesystem::path& folder, const LastStart& record) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  (void)write_file_atomic(folder / kLastStartFile, last_start_json(record));
}

}  // namespace

std::string last_start_json(const LastStart& r) {
  ordered_json o = ordered_json::object();
  o["at"] = r.at;
  if (r.language) o["language"] = *r.language;
  if (r.version) o["version"] = *r.version;
  o["ended"] = r.ended;
  return dump_json(o);
}

// Only "at" is required. A missing "ended" leaves the field's initial value and unknown keys are
// ignored, but a known field of the wrong type rejects the whole record.
std::optional<LastStart> parse_last_start(std::string_view text) {
  auto parsed = parse_json_strict(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const json& o = *parsed;
  LastStart r;
  auto at = o.find("at");
  if (at == o.end()) return std::nullopt;
  auto at_v = json_u64(*at);
  if (!at_v) return std::nullopt;
  r.at = *at_v;
  for (auto [key, field] : {std::pair{"language", &r.language}, std::pair{"version", &r.version}}) {
    auto it = o.find(key);
    // Null counts as absent for these two; a null "ended" below rejects the record.
    if (it == o.end() || it->is_null()) continue;
    if (!it->is_string()) return std::nullopt;
    *field = it->get<std::string>();
  }
  if (auto it = o.find("ended"); it != o.end()) {
    if (!it->is_boolean()) return std::nullopt;
    r.ended = it->get<bool>();
  }
  return r;
}

// Takes no lock, so it can be called with last_start_mutex() held. A file that cannot be read and
// one that cannot be parsed both come back as none.
std::optional<LastStart> read_last_start(const std::filesystem::path& folder) {
  auto text = read_file(folder / kLastStartFile, kMaxRecordBytes);
  if (!text) return std::nullopt;
  return parse_last_start(*text);
}

void write_last_start(const std::filesystem::path& folder, const LastStart& record) {
  std::lock_guard lock(last_start_mutex());
  write_unlocked(folder, record);
}

// Reads, changes and writes under one lock, so two updates cannot overwrite each other's fields.
// The callback runs with the lock held and must not call a function here that takes it. True means
// a record was found and changed, not that the write succeeded.
bool update_last_start(const std::filesystem::path& folder, const std::function<void(LastStart&)>& change) {
  std::lock_guard lock(last_start_mutex());
  auto record = read_last_start(folder);
  if (!record) return false;
  change(*record);
  write_unlocked(folder, *record);
  return true;
}

// The old record has to be read before the fresh one replaces it, and under the same lock, or
// another writer could slip in between. The fresh record is written even when there was no
// previous one.
std::optional<LastStart> replace_last_start(const std::filesystem::path& folder, const LastStart& fresh) {
  std::lock_guard lock(last_start_mutex());
  auto previous = read_last_start(folder);
  write_unlocked(folder, fresh);
  return previous;
}

std::string panic_record_json(const PanicRecord& r) {
  ordered_json o = ordered_json::object();
  o["time"] = r.time;
  o["version"] = r.version;
  o["thread"] = r.thread;
  o["message"] = r.message;
  o["location"] = r.location;
  return dump_json(o);
}

// Unlike the last-start record, all five fields are required and must be strings. The text
// on_fatal_signal assembles by hand has to keep these same keys.
Result<PanicRecord> parse_panic_record(std::string_view text) {
  auto parsed = parse_json_strict(text);
  if (!parsed) return err(std::move(parsed).error());
  if (!parsed->is_object()) return err(invalid_type(*parsed, "struct PanicRecord"));
  PanicRecord r;
  std::pair<const char*, std::string*> fields[] = {{"time", &r.time},
                                                   {"version", &r.version},
                                                   {"thread", &r.thread},
                                                   {"message", &r.message},
                                                   {"location", &r.location}};
  for (auto [key, out] : fields) {
    auto it = parsed->find(key);
    if (it == parsed->end()) return err(std::string("missing field `") + key + "`");
    if (!it->is_string()) return err(invalid_type(*it, "a string"));
    *out = it->get<std::string>();
  }
  return r;
}

// A readable record is logged and stays on disk; the caller clears it with remove_panic_record.
std::optional<PanicRecord> read_previous_panic(const std::optional<std::filesystem::path>& log_folder) {
  if (!log_folder) return std::nullopt;
  auto text = read_file(*log_folder / kPanicFile, kMaxRecordBytes);
  if (!text) return std::nullopt;
  auto record = parse_panic_record(*text);
  if (!record) {
    // write_new_file refuses an existing file, so a damaged record left in place would block a
    // recorder that uses the same path.
    remove_panic_record(log_folder);
    shell::log_warn(kAppLogTarget, "the record of a panic could not be read: " + record.error());
    return std::nullopt;
  }
  shell::log_error(kAppLogTarget, "the run before ended in a panic at " + record->time + " (Quavelin " +
                                      record->version + ", thread " + record->thread + "): " + record->message +
                                      " at " + record->location);
  return std::move(*record);
}

void remove_panic_record(const std::optional<std::filesystem::path>& log_folder) {
  if (!log_folder) return;
  std::error_code ec;
  std::filesystem::remove(*log_folder / kPanicFile, ec);
}

// The order of the tests decides. With a version present, a panic read and ended true, the answer
// is "panic", not "quit"; without a version it is "off" even if a panic was read.
PreviousRun decide_previous_run(const std::optional<LastStart>& previous, bool panic_read) {
  if (!previous) return {"first", std::nullopt};
  if (!previous->version) return {"off", std::nullopt};
  if (panic_read) return {"panic", previous->version};
  if (previous->ended) return {"quit", previous->version};
  return {"unknown", previous->version};
}

// ---- the panic recorder ----

namespace {

// Recorder::previous is indexed in step with this array: slot i holds the former action of signal
// i.
constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr std::size_t kSignalCount = sizeof kFatalSignals / sizeof kFatalSignals[0];

// Everything the signal path needs is prepared at install, in fixed buffers.
struct Recorder {
  std::atomic<bool> installed{false};
  char path[4096] = {};
  char version_json[256] = {};  // the version as a JSON string literal, quotes included
  char process_name[16] = {};
  std::string version;
  std::terminate_handler previous_terminate = nullptr;
  struct sigaction previous[kSignalCount] = {};
  // The longest record fits: the quoted version takes at most 255 bytes and a thread name of 16
  // bytes at most 98 when fully escaped and quoted, with fixed text around them.
  char signal_buffer[1024] = {};
  // Lets only the first fatal signal fill the shared buffer; a later one, even from another
  // thread, goes straight to the former handler.
  std::atomic<bool> in_signal{false};
};

Recorder& recorder() {
  static Recorder* r = new Recorder();  // never destroyed: a late failure may still need it
  return *r;
}

// Writes the whole text to a file that must not exist yet; any failure leaves things as they are.
void write_new_file(const char* path, const char* text, std::size_t size) noexcept {
  // O_EXCL keeps the first record. After on_terminate has written one, the SIGABRT from std::abort
  // reaches on_fatal_signal, which finds the file there and leaves the fuller message alone.
  int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return;
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = ::write(fd, text + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
}

// ---- async-signal-safe helpers ----

struct Out {
  char* buf;
  std::size_t cap;
  // Stops at cap - 1 and silently drops the rest. No terminating zero is written, so len is what
  // marks the end.
  std::size_t len = 0;
  void put(const char* s) noexcept {
    while (*s && len + 1 < cap) buf[len++] = *s++;
  }
  void put_char(char c) noexcept {
    if (len + 1 < cap) buf[len++] = c;
  }
  // A JSON string literal of a short text such as a thread name.
  void put_json_string(const char* s) noexcept {
    static const char hex[] = "0123456789abcdef";
    put_char('"');
    for (; *s; ++s) {
      unsigned char c = static_cast<unsigned char>(*s);
      if (c == '"' || c == '\\') {
        put_char('\\');
        put_char(static_cast<char>(c));
      } else if (c < 0x20) {
        put("\\u00");
        put_char(hex[c >> 4]);
        put_char(hex[c & 15]);
      } else {
        put_char(static_cast<char>(c));
      }
    }
    put_char('"');
  }
};

const char* signal_name(int sig) noexcept {
  switch (sig) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGILL: return "SIGILL";
    case SIGABRT: return "SIGABRT";
    default: return "a fatal signal";
  }
}

void thread_name_signal_safe(char (&out)[17]) noexcept {
  // On Linux the main thread's id equals the process id.
  if (static_cast<pid_t>(syscall(SYS_gettid)) == getpid()) {
    std::memcpy(out, "main", 5);
    return;
  }
  char name[17] = {};
  // A new thread inherits its creator's name, so a name equal to the process name says nothing
  // about the thread.
  if (prctl(PR_GET_NAME, name, 0, 0, 0) != 0 || name[0] == '\0' ||
      std::strncmp(name, recorder().process_name, sizeof name) == 0) {
    std::memcpy(out, "unnamed", 8);
    return;
  }
  std::memcpy(out, name, sizeof name);
}

void on_fatal_signal(int sig, siginfo_t* info, void* context) {
  Recorder& r = recorder();
  if (r.installed.load() && !r.in_signal.exchange(true)) {
    struct timespec ts {};
    clock_gettime(CLOCK_REALTIME, &ts);
    char time[21];
    utc_timestamp_to(unix_ms_from_timespec(ts), time);
    char thread[17] = {};
    thread_name_signal_safe(thread);
    Out o{r.signal_buffer, sizeof r.signal_buffer};
    o.put("{\"time\":\"");
    o.put(time);
    o.put("\",\"version\":");
    o.put(r.version_json);
    o.put(",\"thread\":");
    o.put_json_string(thread);
    o.put(",\"message\":\"fatal signal ");
    o.put(signal_name(sig));
    o.put("\",\"location\":\"unknown\"}");
    write_new_file(r.path, r.signal_buffer, o.len);
  }
  // Hand the signal to whoever had it before (the default action ends the process).
  for (std::size_t i = 0; i < kSignalCount; ++i) {
    if (kFatalSignals[i] != sig) continue;
    const struct sigaction& prev = r.previous[i];
    if ((prev.sa_flags & SA_SIGINFO) && prev.sa_sigaction) {
      // Reinstated before the call, so a repeat of the signal goes to that handler directly and
      // not through here again.
      sigaction(sig, &prev, nullptr);
      prev.sa_sigaction(sig, info, context);
      return;
    }
    sigaction(sig, &prev, nullptr);
    if (prev.sa_handler == SIG_IGN) return;
    if (prev.sa_handler != SIG_DFL && prev.sa_handler) {
      prev.sa_handler(sig);
      return;
    }
  }
  // Back to the default action; a fault re-executes and ends the process, a raised signal is raised again.
  if (info && info->si_code <= 0) raise(sig);
}

std::string exception_message(std::exception_ptr e) {
  // std::terminate can be called with no exception in flight, and then there is nothing to
  // rethrow.
  if (!e) return "(no message)";
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return ex.what();
  } catch (const std::string& s) {
    return s;
  } catch (const char* s) {
    return s ? s : "(no message)";
  } catch (...) {
    return "(no message)";
  }
}

void on_terminate() {
  Recorder& r = recorder();
  record_panic(exception_message(std::current_exception()), "unknown");
  // The comparison keeps this handler from calling itself without end. If the former handler
  // returns, the abort below still ends the process.
  if (r.previous_terminate && r.previous_terminate != &on_terminate) r.previous_terminate();
  std::abort();
}

// sigaltstack applies to the calling thread only, so this serves the thread that runs
// install_panic_recorder. The block is reused on a later install and never freed, since the kernel
// keeps its address.
void install_alternate_stack() {
  // A stack overflow can only be reported from a stack of its own.
  static char* stack = nullptr;
  constexpr std::size_t kSize = 64 * 1024;
  if (!stack) stack = new char[kSize];
  stack_t ss{};
  ss.ss_sp = stack;
  ss.ss_size = kSize;
  ss.ss_flags = 0;
  sigaltstack(&ss, nullptr);
}

}  // namespace

void install_panic_recorder(std::string version, std::filesystem::path panic_file) {
  Recorder& r = recorder();
  // Without this, a second install would save the recorder's own handlers as the former ones, and
  // forwarding a signal would lead back here.
  if (r.installed.load()) uninstall_panic_recorder();
  std::string path = panic_file.string();
  std::string quoted = json_quote(version);
  // Both need room for a terminating zero: a path of 4095 bytes fits, one of 4096 does not. Too
  // long a value leaves the recorder uninstalled, including one that was active before the call.
  if (path.size() >= sizeof r.path || quoted.size() >= sizeof r.version_json) return;
  std::memcpy(r.path, path.c_str(), path.size() + 1);
  std::memcpy(r.version_json, quoted.c_str(), quoted.size() + 1);
  r.version = std::move(version);
  std::memset(r.process_name, 0, sizeof r.process_name);
  prctl(PR_GET_NAME, r.process_name, 0, 0, 0);
  // The main thread's name is its process name; record it so other threads that kept it count as unnamed.
  if (static_cast<pid_t>(syscall(SYS_gettid)) != getpid()) {
    if (FILE* f = std::fopen("/proc/self/comm", "r")) {
      char b[17] = {};
      if (std::fgets(b, sizeof b, f)) {
        for (char& c : b)
          if (c == '\n') c = '\0';
        std::memcpy(r.process_name, b, sizeof r.process_name);
      }
      std::fclose(f);
    }
  }
  r.in_signal.store(false);
  install_alternate_stack();
  for (std::size_t i = 0; i < kSignalCount; ++i) {
    struct sigaction sa {};
    sa.sa_sigaction = &on_fatal_signal;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    // Only the signal being handled is blocked, so a different fatal signal can interrupt the
    // handler; in_signal then keeps it off the buffer.
    sigemptyset(&sa.sa_mask);
    sigaction(kFatalSignals[i], &sa, &r.previous[i]);
  }
  r.previous_terminate = std::set_terminate(&on_terminate);
  // Set last, because both recording paths check it before they use the prepared fields. A signal
  // that arrives earlier is forwarded without a record.
  r.installed.store(true);
}

bool panic_recorder_installed() { return recorder().installed.load(); }

// For ordinary code, not signal handlers, as it allocates. It does nothing unless the recorder is
// installed, and does not end the process itself.
void record_panic(std::string_view message, std::string_view location) {
  Recorder& r = recorder();
  if (!r.installed.load()) return;
  try {
    PanicRecord record{utc_timestamp(now_unix_ms()), r.version, shell::current_thread_name(), std::string(message),
                       std::string(location)};
    std::string text = panic_record_json(record);
    write_new_file(r.path, text.data(), text.size());
  } catch (...) {
    // Recording a failure must never become one.
  }
}

void uninstall_panic_recorder() {
  Recorder& r = recorder();
  // Clearing the flag first stops recording before the handlers are put back, and makes a second
  // call do nothing instead of restoring a cleared terminate handler.
  if (!r.installed.exchange(false)) return;
  for (std::size_t i = 0; i < kSignalCount; ++i) sigaction(kFatalSignals[i], &r.previous[i], nullptr);
  std::set_terminate(r.previous_terminate);
  r.previous_terminate = nullptr;
}

}  // namespace quav::app
