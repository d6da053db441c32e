/*
 * Carries an update over a restart. keep_update_for_restart stores the downloaded executable and
 * then its record; install_kept_update reads the record, verifies the executable while copying it,
 * renames the copy over the installed program and starts it. The two halves share only the kept
 * folder, where the record marks a complete pair, so it is written last and removed first. An
 * update that fails a check or cannot be started is deleted with its folder, so it is not tried
 * again at each start.
 */
#include "updates/kept.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "base/fs.hpp"
#include "base/json.hpp"
#include "updates/minisign.hpp"
#include "updates/semver.hpp"

extern char** environ;

namespace quav::updates {

namespace {

// Owns one descriptor and closes it on each way out of a scope; -1 means nothing is owned. Copying
// is deleted because two owners would close the same number twice.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
};

// Reads errno as it stands, so it has to be called before any other call that may change it.
std::string errno_text() { return std::strerror(errno); }

// A rename or unlink is durable only once the folder itself is synced. Done as best effort: a
// folder that cannot be opened or synced does not fail the caller.
void sync_folder(const std::filesystem::path& folder) {
  Fd d(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (d.fd >= 0) ::fsync(d.fd);
}

// The error code overload keeps a failed deletion from throwing out of the update; the result is
// ignored.
void remove_kept(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
}

bool write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    // A signal before any byte was written is no failure, so the same write is tried again. A
    // result of 0 does end the loop below, which could otherwise spin without progress.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Reads the kept executable once from its descriptor: every piece is hashed and written to the
// copy beside the installed program, so what is verified is exactly what goes into place.
Status copy_verified(int from, int to, StreamVerifier& verifier) {
  std::vector<char> buffer(kVerifyChunk);
  for (;;) {
    ssize_t n = ::read(from, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return err("the kept executable could not be read: " + errno_text());
    if (n == 0) break;
    verifier.update(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
    // The piece reaches the copy before the verdict is known, so after any error the caller must
    // discard what was written.
    if (!write_all(to, buffer.data(), static_cast<std::size_t>(n)))
      return err("the new executable could not be written: " + errno_text());
  }
  return verifier.finish();
}

}  // namespace

// Checks only the record's shape; whether the version can be parsed is decided in
// install_kept_update.
Result<KeptRecord> parse_kept_record(std::string_view text) {
  auto parsed = parse_json_strict(text);
  if (!parsed) return err(std::move(parsed).error());
  KeptRecord r;
  if (parsed->is_array()) {
    if (parsed->size() != 2 || !(*parsed)[0].is_string() || !(*parsed)[1].is_string())
      return err("expected [version, signature]");
    r.version = (*parsed)[0].get<std::string>();
    r.signature = (*parsed)[1].get<std::string>();
    return r;
  }
  if (!parsed->is_object()) return err("invalid type: expected a kept update record");
  auto version = parsed->find("version");
  auto signature = parsed->find("signature");
  if (version == parsed->end()) return err("missing field `version`");
  if (signature == parsed->end()) return err("missing field `signature`");
  if (!version->is_string() || !signature->is_string()) return err("invalid type: expected a string");
  r.version = version->get<std::string>();
  r.signature = signature->get<std::string>();
  return r;
}

Result<std::uint64_t> keep_update_for_restart(const std::filesystem::path& kept_folder, const std::string& version,
                                              const std::string& signature, const std::filesystem::path& part) {
  auto fail = [](const std::string& why) { return err("it could not be kept for the restart: " + why); };
  std::error_code ec;
  std::filesystem::create_directories(kept_folder, ec);
  if (ec) return fail(ec.message());
  // The old record goes first: it must never describe the new executable.
  if (::unlink((kept_folder / kKeptRecord).c_str()) != 0 && errno != ENOENT) return fail(errno_text());
  struct stat st {};
  // lstat does not follow a symbolic link, so a link in the download's place is refused rather
  // than moved. The size answered at the end is the one taken here.
  if (::lstat(part.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return fail("the download is gone");
  if (::chmod(part.c_str(), 0600) != 0) return fail(errno_text());
  // A rename works only within one file system, which holds while the part file lies in the kept
  // folder.
  if (::rename(part.c_str(), (kept_folder / kKeptExecutable).c_str()) != 0) return fail(errno_text());
  sync_folder(kept_folder);
  nlohmann::ordered_json record = nlohmann::ordered_json::object();
  record["version"] = version;
  record["signature"] = signature;
  // Written last: if the process stops before this, the folder holds an executable without a
  // record, which install_kept_update deletes instead of installing.
  if (auto w = write_file_atomic(kept_folder / kKeptRecord, dump_json(record)); !w) return fail(w.error());
  return static_cast<std::uint64_t>(st.st_size);
}

Status spawn_detached(const std::filesystem::path& program, const std::vector<std::string>& argv) {
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  // posix_spawn takes non-const pointers. They point into argv's own strings, which must live
  // until the call returns; the null entry after them ends the list.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Its own process group: a terminal's Ctrl+C aimed at this run does not reach the new one.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  const int rc = ::posix_spawn(&pid, program.c_str(), nullptr, &attr, args.data(), environ);
  posix_spawnattr_destroy(&attr);
  // posix_spawn returns its error number instead of reporting it through errno, so rc is what gets
  // translated.
  if (rc != 0) return err(std::strerror(rc));
  return {};
}

bool install_kept_update(const ApplySettings& s) {
  if (!s.kept_folder) return false;
  const std::filesystem::path& folder = *s.kept_folder;
  if (s.updater.pubkey.empty()) {
    log_to(s.log, LogLevel::Error, kKeptTarget,
           "Update: the updater's configuration could not be read: this build has no public key");
    return false;
  }
  auto record_text = read_file(folder / kKeptRecord, 1 << 16);
  // Usually this just means that nothing was kept. The removal also clears an executable left
  // behind without its record.
  if (!record_text) {
    remove_kept(folder);
    return false;
  }
  auto record = parse_kept_record(*record_text);
  if (!record) {
    remove_kept(folder);
    return false;
  }
  auto kept_version = parse_semver(record->version);
  auto running = parse_semver(s.running_version);
  if (!kept_version || !running) {
    remove_kept(folder);
    return false;
  }
  const std::string& version = record->version;
  // Equal counts as not newer: with 1.4.0 kept and 1.4.0 running the comparison gives 0 and the
  // folder is deleted.
  if (compare_semver(*kept_version, *running) <= 0) {
    log_to(s.log, LogLevel::Info, kKeptTarget, "Update " + version + " kept for a restart is not newer: deleted");
    remove_kept(folder);
    return false;
  }

  const std::filesystem::path target = s.executable;
  // For /opt/app/prog this is /opt/app/.prog.update. Being in the same folder, it can replace the
  // program by a single rename.
  const std::filesystem::path temp = target.parent_path() / ("." + target.filename().string() + ".update");
  // For faults in the kept files, the key or the signature, while not_installed is for faults in
  // putting the program in place. Both clean up alike and differ in the log line. The reason is
  // passed as finished text, so the unlink inside cannot disturb the errno it came from.
  auto refuse = [&](const std::string& why) {
    ::unlink(temp.c_str());
    log_to(s.log, LogLevel::Error, kKeptTarget,
           "Update " + version + " refused: its signature did not match (" + why + ")");
    remove_kept(folder);
    return false;
  };
  auto not_installed = [&](const std::string& why) {
    ::unlink(temp.c_str());
    log_to(s.log, LogLevel::Error, kKeptTarget, "Update " + version + " could not be installed: " + why);
    remove_kept(folder);
    return false;
  };

  Fd kept(::open((folder / kKeptExecutable).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (kept.fd < 0) return refuse(errno_text());
  auto key = read_public_key_base64(s.updater.pubkey);
  if (!key) return refuse(key.error());
  auto signature = read_signature_base64(record->signature);
  if (!signature) return refuse(signature.error());
  auto verifier = StreamVerifier::begin(*key, *signature);
  if (!verifier) return refuse(verifier.error());

  ::unlink(temp.c_str());
  // O_EXCL makes the open fail if the name exists again after the unlink, so the copy always goes
  // into a new file. Mode 0600 keeps it from being run until it is verified.
  Fd copy(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (copy.fd < 0) return not_installed(temp.filename().string() + ": " + errno_text());
  if (auto st = copy_verified(kept.fd, copy.fd, **verifier); !st) {
    // Tells a local write fault from a bad executable by the start of copy_verified's message, so
    // the two texts must be changed together.
    if (st.error().starts_with("the new executable could not be written")) return not_installed(st.error());
    return refuse(st.error());
  }
  // Has to follow copy_verified: only its finish shows that the trusted comment belongs to the
  // signature.
  if (auto st = check_signed_version(signature->trusted_comment, version, s.updater.require_signed_version); !st)
    return refuse(st.error());
  // Only the verified copy becomes executable, and only once it is whole on disk.
  if (::fchmod(copy.fd, 0755) != 0 || ::fsync(copy.fd) != 0) return not_installed(errno_text());
  // Closed by hand because close can still report a write error, and because Linux refuses to run
  // a file that is open for writing. Setting -1 on both paths stops the destructor from closing a
  // number that may have been reused.
  if (::close(copy.fd) != 0) {
    copy.fd = -1;
    return not_installed(errno_text());
  }
  copy.fd = -1;

  // The installed program is kept under a second name until the new one has started: a file the
  // signature covers may still be no program for this machine, and the installation must always
  // start. A hard link keeps it without a moment in which the program's name is missing.
  const std::filesystem::path previous = target.parent_path() / ("." + target.filename().string() + ".previous");
  ::unlink(previous.c_str());
  // Where hard links are not possible, a plain copy serves instead. If that fails too, the update
  // stops while the installed program is still untouched.
  if (::link(target.c_str(), previous.c_str()) != 0) {
    std::error_code ec;
    std::filesystem::copy_file(target, previous, ec);
    if (ec) {
      ::unlink(previous.c_str());
      return not_installed("the installed program could not be kept aside: " + ec.message());
    }
  }
  // The program's name leads to either the old or the new file at every moment, and the second
  // name still holds the old one.
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    const std::string why = errno_text();
    ::unlink(previous.c_str());
    return not_installed(why);
  }
  sync_folder(target.parent_path());
  ::unlink((folder / kKeptRecord).c_str());

  std::vector<std::string> argv{target.string(), kAfterUpdate};
  argv.insert(argv.end(), s.arguments.begin(), s.arguments.end());
  if (auto st = s.spawn(target, argv); !st) {
    std::string why = st.error();
    // Puts the old program back over the new one in one step. If this fails, the second name is
    // left in place, as it is then the remaining way to the old program.
    if (::rename(previous.c_str(), target.c_str()) != 0)
      why += "; the installed program could not be put back: " + errno_text();
    sync_folder(target.parent_path());
    return not_installed(why);
  }
  ::unlink(previous.c_str());
  log_to(s.log, LogLevel::Info, kKeptTarget, "Installing update " + version);
  // The executable was copied into place; nothing runs from the kept folder.
  remove_kept(folder);
  return true;
}

}  // namespace quav::updates
