/*
 * Looks for a newer release and downloads it. check_feed() fetches the manifest and
 * read_manifest() turns it into an announced update, or into nothing when the running version is
 * current. download_update() then streams that executable into a part file while feeding the same
 * bytes to a signature verifier. The part file remains only if every step succeeds, and failures
 * of key, signature or signed version carry a flag that sets them apart from network and storage
 * errors.
 */
#include "updates/feed.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/json.hpp"
#include "updates/minisign.hpp"

namespace quav::updates {

namespace {

Err<UpdateFailure> failure(std::string text, bool signature_fault = false) {
  return Err<UpdateFailure>{UpdateFailure{std::move(text), signature_fault}};
}

// The search resumes behind the inserted text, so a replacement that contains the searched text
// can't loop. The searched text must not be empty, since it would match for ever.
void replace_all(std::string& s, std::string_view what, std::string_view with) {
  for (std::size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + with.size()))
    s.replace(at, what.size(), with);
}

// A write may take only part of the data: if 4 of 10 bytes go out, the loop continues with the
// other 6. An interrupted call is repeated.
bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

// The version goes in last, so placeholder text within it would not be filled by the earlier
// steps. Values are inserted as they are, without URL encoding.
std::string fill_placeholders(std::string address, std::string_view running_version) {
  replace_all(address, "{{target}}", kTargetName);
  replace_all(address, "{{arch}}", kArchName);
  replace_all(address, "{{current_version}}", running_version);
  return address;
}

Result<std::optional<Announced>, UpdateFailure> read_manifest(std::string_view text, const SemVer& running) {
  auto parsed = parse_json_strict(text);
  if (!parsed) return failure("the feed's manifest is not JSON: " + parsed.error());
  if (!parsed->is_object()) return failure("the feed's manifest is not an object");
  auto version = parsed->find("version");
  if (version == parsed->end() || !version->is_string()) return failure("the feed's manifest names no version");
  const std::string text_version = version->get<std::string>();
  auto announced = parse_semver(text_version);
  if (!announced) return failure("the feed's version " + text_version + " is not a version: " + announced.error());
  // Only a strictly newer version counts: never a downgrade, never the same one again.
  if (compare_semver(*announced, running) <= 0) return std::optional<Announced>();
  // Looked at only for a newer version, so a manifest without a build for this platform is no
  // failure while the application is current.
  auto builds = parsed->find("builds");
  if (builds == parsed->end() || !builds->is_object()) return failure("the feed's manifest lists no builds");
  auto build = builds->find(kBuildKey);
  if (build == builds->end()) return failure(std::string("the feed has no build for ") + kBuildKey);
  if (!build->is_object()) return failure(std::string("the feed's build for ") + kBuildKey + " is not an object");
  auto executable = build->find("executable");
  auto signature = build->find("signature");
  if (executable == build->end() || !executable->is_string())
    return failure(std::string("the feed's build for ") + kBuildKey + " names no executable");
  if (signature == build->end() || !signature->is_string())
    return failure(std::string("the feed's build for ") + kBuildKey + " has no signature");
  Announced a{text_version, executable->get<std::string>(), signature->get<std::string>()};
  // The executable comes over https like the feed; nothing may lower that.
  if (!a.executable.starts_with("https://")) return failure("the executable's address is not an https address");
  return std::optional<Announced>(std::move(a));
}

Result<std::optional<Announced>, UpdateFailure> check_feed(net::HttpClient& client, const std::string& manifest_address,
                                                           const SemVer& running) {
  auto answer = client.get(manifest_address, {{"Accept", "application/json"}}, kManifestCap);
  if (!answer) return failure(answer.error().text);
  // Stricter than the download below: even another 2xx status is a failure here.
  if (answer->status != 200) return failure("the feed answered " + std::to_string(answer->status));
  return read_manifest(answer->body, running);
}

// Returns the number of bytes stored in the part file, which is closed by then. An existing file
// at that path is removed once the key, signature and address checks pass.
Result<std::uint64_t, UpdateFailure> download_update(net::HttpClient& client, const Announced& update,
                                                     std::string_view pubkey, const std::filesystem::path& part,
                                                     std::uint64_t cap, const std::atomic<bool>* stop) {
  // Key and signature are read first: a download they could never verify is not made at all.
  auto key = read_public_key_base64(pubkey);
  if (!key) return failure(key.error(), true);
  auto signature = read_signature_base64(update.signature);
  if (!signature) return failure(signature.error(), true);
  auto verifier = StreamVerifier::begin(*key, *signature);
  if (!verifier) return failure(verifier.error(), true);
  // Repeated here because the update is a plain argument and need not have come from
  // read_manifest().
  if (!update.executable.starts_with("https://")) return failure("the executable's address is not an https address");

  ::unlink(part.c_str());
  // O_EXCL insists on creating the file, so a leftover must be unlinked first or the open fails.
  // Together with O_NOFOLLOW it keeps the bytes from going through an existing link. The file is
  // readable and writable by its owner only.
  const int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0)
    return failure("the download could not be stored: " + part.filename().string() + ": " + std::strerror(errno));
  // For failures while fd is open: closes it and deletes the partial file.
  auto drop = [&](std::string text, bool signature_fault = false) {
    ::close(fd);
    ::unlink(part.c_str());
    return failure(std::move(text), signature_fault);
  };
  std::string write_error;
  // The verifier sees each piece as it arrives, so the file needn't be read again. Returning false
  // ends the transfer, and write_error keeps the reason. The stop flag is looked at only when a
  // piece arrives.
  auto answer = client.get_streamed(
      update.executable, {{"Accept", "application/octet-stream"}},
      [&](std::string_view piece) {
        if (stop && stop->load(std::memory_order_relaxed)) {
          write_error = "the application is ending";
          return false;
        }
        (*verifier)->update(piece);
        if (!write_all(fd, piece)) {
          write_error = std::string("it could not be stored: ") + std::strerror(errno);
          return false;
        }
        return true;
      },
      cap);
  if (!answer) {
    if (answer.error().kind == net::FailureKind::TooLarge)
      return drop("the installer is over " + std::to_string(cap) + " bytes");
    // The sink's own reason is preferred to the client's error text, which can't know why the sink
    // refused.
    if (!write_error.empty()) return drop("the download was not finished: " + write_error);
    return drop(answer.error().text);
  }
  // The body has already been streamed by now, so an error page may be in the file; drop() removes
  // it.
  if (answer->status < 200 || answer->status > 299)
    return drop("Download request failed with status: " + std::to_string(answer->status));
  if (::fsync(fd) != 0) return drop(std::string("the download could not be stored: ") + std::strerror(errno));
  const off_t size = ::lseek(fd, 0, SEEK_END);
  // Verification can finish only after the last piece. The version check that follows refuses a
  // validly signed build of a different version from the one announced.
  if (auto st = (*verifier)->finish(); !st) return drop(st.error(), true);
  // At download time the signature must always name the version the feed announced.
  if (auto st = check_signed_version((*signature).trusted_comment, update.version, true); !st)
    return drop(st.error(), true);
  // A close can still report a failed write. drop() is not used here because it would close the
  // descriptor a second time.
  if (::close(fd) != 0) {
    ::unlink(part.c_str());
    return failure(std::string("the download could not be stored: ") + std::strerror(errno));
  }
  // lseek returns -1 on error, which the unsigned cast would turn into a huge size; it is reported
  // as 0.
  return static_cast<std::uint64_t>(size < 0 ? 0 : size);
}

}  // namespace quav::updates
