// The kept update at the next start: verified again while it is copied beside the installed
// program, renamed over it, and started with --after-update (the installed program put back when
// that start fails); or deleted.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <vector>

#include "base/fs.hpp"
#include "base/json.hpp"
#include "base/test_support/temp_dir.hpp"
#include "updates/kept.hpp"
#include "updates/minisign.hpp"
#include "updates/test_support/signing.hpp"

// posix_spawn takes the environment as an argument, and POSIX leaves the declaration of this
// variable to the program.
extern char** environ;

namespace quav::updates {
namespace {

// A temporary folder with an installed program and a place for a kept update, plus settings whose
// hooks record log lines and started commands. The hooks hold this object's address, so it must
// not be copied or moved. dir must stay the first member, because kept and program are built from
// its path.
struct Install {
  quav::test_support::TempDir dir;
  test_support::TestKey key = test_support::make_key();
  std::filesystem::path kept = dir.path() / "cache" / kKeptFolder;
  std::filesystem::path program = dir.path() / "bin" / "quavelin";
  std::vector<std::string> lines;
  std::vector<std::vector<std::string>> started;
  ApplySettings settings;

  // The checks here are EXPECT because the ASSERT macros return from the function, which
  // GoogleTest does not support in a constructor.
  Install() {
    std::filesystem::create_directories(kept);
    std::filesystem::create_directories(program.parent_path());
    EXPECT_TRUE(write_file_atomic(program, "old program"));
    settings.kept_folder = kept;
    settings.updater.pubkey = key.pubkey();
    settings.running_version = "1.2.0";
    settings.executable = program;
    settings.arguments = {"--serve", "song.gp5"};
    settings.log = [this](LogLevel, std::string_view, std::string_view m) { lines.emplace_back(m); };
    // Nothing is really started: the hook notes the arguments and answers success. Tests about a
    // failing start put their own function here.
    settings.spawn = [this](const std::filesystem::path&, const std::vector<std::string>& argv) {
      started.push_back(argv);
      return Status{};
    };
  }

  // Without a signature argument the update is signed correctly for these bytes and this version,
  // so a test can pass one that is wrong in a single respect. The additional "notes" member shows
  // that a record with unknown members is still accepted.
  void keep(const std::string& version, const std::string& bytes, std::string signature = "") {
    if (signature.empty()) signature = test_support::sign_for_feed(key, bytes, version);
    EXPECT_TRUE(write_file_atomic(kept / kKeptExecutable, bytes));
    nlohmann::ordered_json r = {{"version", version}, {"signature", signature}, {"notes", "ignored"}};
    EXPECT_TRUE(write_file_atomic(kept / kKeptRecord, r.dump()));
  }
  std::string installed() { return *read_file(program, 1 << 20); }
};

TEST(KeptUpdate, ReplacesTheProgramAndStartsTheNewOne) {
  Install t;
  t.keep("1.2.1", "new program");
  ASSERT_TRUE(install_kept_update(t.settings));
  EXPECT_EQ(t.installed(), "new program");
  struct stat st {};
  ASSERT_EQ(::stat(t.program.c_str(), &st), 0);
  // The kept file has mode 0600, as the last test checks, so installing has to add the execute
  // bits. The mask drops the file-type bits that stat returns as well.
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  ASSERT_EQ(t.started.size(), 1u);
  // The flag goes directly after the program path, ahead of the arguments taken over from the
  // settings.
  EXPECT_EQ(t.started[0], (std::vector<std::string>{t.program.string(), "--after-update", "--serve", "song.gp5"}));
  EXPECT_EQ(t.lines, std::vector<std::string>{"Installing update 1.2.1"});
  EXPECT_FALSE(std::filesystem::exists(t.kept));
  // Nothing is left beside the program.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(t.program.parent_path()), {}), 1);
}

// Each case damages one thing in a fresh Install, and the loop then expects the same end for them
// all: a false result, the old program in place, nothing started and the kept folder gone. Only
// the log differs. An empty list means the refusal is silent, as with no kept update or a record
// that lacks its signature.
TEST(KeptUpdate, RefusalsDeleteTheKeptFolderAndLeaveTheProgram) {
  struct Case {
    const char* name;
    std::function<void(Install&)> arrange;
    std::vector<std::string> lines;
  } cases[] = {
      {"nothing kept", [](Install& t) { std::filesystem::remove_all(t.kept); }, {}},
      {"equal version",
       [](Install& t) { t.keep("1.2.0", "x"); },
       {"Update 1.2.0 kept for a restart is not newer: deleted"}},
      {"pre-release of the running version",
       [](Install& t) { t.keep("1.2.0-beta.1", "x"); },
       {"Update 1.2.0-beta.1 kept for a restart is not newer: deleted"}},
      {"record without a signature",
       [](Install& t) { ASSERT_TRUE(write_file_atomic(t.kept / kKeptRecord, R"({"version":"1.3.0"})")); },
       {}},
      {"executable changed after it was kept",
       [](Install& t) {
         // The signature covers the first bytes, so replacing the file afterwards leaves a valid
         // record beside an executable it no longer fits.
         t.keep("1.3.0", "new program");
         ASSERT_TRUE(write_file_atomic(t.kept / kKeptExecutable, "evil program"));
       },
       {"Update 1.3.0 refused: its signature did not match (the signature does not match the file)"}},
      {"signed for another version",
       [](Install& t) { t.keep("1.3.1", "p", test_support::sign_for_feed(t.key, "p", "1.3.0")); },
       {"Update 1.3.1 refused: its signature did not match (it was signed for 1.3.0, not 1.3.1)"}},
      {"no version signed, though required",
       [](Install& t) { t.keep("1.3.0", "p", encode_base64(test_support::sign_text(t.key, "p"))); },
       {"Update 1.3.0 refused: its signature did not match (the signature names no version)"}},
      {"executable missing",
       [](Install& t) {
         // The record stays readable, so the log can still name the version; the read error takes
         // the place of the signature's reason in the line.
         t.keep("1.3.0", "p");
         std::filesystem::remove(t.kept / kKeptExecutable);
       },
       {"Update 1.3.0 refused: its signature did not match (No such file or directory)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Install t;
    // An ASSERT that fails inside arrange leaves only that lambda, so the checks below still run
    // for the case.
    c.arrange(t);
    EXPECT_FALSE(install_kept_update(t.settings));
    EXPECT_EQ(t.lines, c.lines);
    EXPECT_EQ(t.installed(), "old program");
    EXPECT_TRUE(t.started.empty());
    EXPECT_FALSE(std::filesystem::exists(t.kept));
    // One entry means just the program itself: no verified copy and no set-aside old program
    // remains in its folder.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(t.program.parent_path()), {}), 1);
  }
}

// Uses the same signature text, without a version, that the table above sees refused. Only the
// setting differs, which also shows that the requirement is on by default.
TEST(KeptUpdate, UnsignedVersionPassesWhenNotRequired) {
  Install t;
  t.settings.updater.require_signed_version = false;
  t.keep("1.3.0", "p", encode_base64(test_support::sign_text(t.key, "p")));
  EXPECT_TRUE(install_kept_update(t.settings));
}

// Covers a start that fails after the new file has already taken the program's place, so the old
// one has to be brought back.
TEST(KeptUpdate, AProgramThatCannotStartIsReportedAndTheInstalledOnePutBack) {
  Install t;
  t.keep("1.3.0", "p");
  std::vector<std::string> seen;
  // Reading the file at the moment of the start proves the order: the path already holds the new
  // bytes "p" when spawn is called, and "old program" again once the install returns.
  t.settings.spawn = [&](const std::filesystem::path& program, const std::vector<std::string>&) {
    seen.push_back(*read_file(program, 100));
    return Status(err("Permission denied"));
  };
  EXPECT_FALSE(install_kept_update(t.settings));
  EXPECT_EQ(seen, std::vector<std::string>{"p"});
  // The whole list is compared, so this also shows that no "Installing update" line is written
  // when the start fails.
  EXPECT_EQ(t.lines, std::vector<std::string>{"Update 1.3.0 could not be installed: Permission denied"});
  EXPECT_EQ(t.installed(), "old program");
  EXPECT_FALSE(std::filesystem::exists(t.kept));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(t.program.parent_path()), {}), 1);
}

// Runs a program and waits for it: its exit status, or -1 when it could not be started.
int run_and_wait(const std::filesystem::path& program) {
  // The argument list must end with a null pointer. The cast is needed because posix_spawn takes
  // pointers to non-const characters.
  char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
  pid_t pid = 0;
  if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0) return -1;
  int status = 0;
  // A program ended by a signal has no exit status and gives -1 too, which cannot be mistaken for
  // a real status, as those run from 0 to 255.
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// Uses the real spawn_detached instead of the recording hook. The kept file is signed correctly,
// so verification lets it through and the failure comes only when the system tries to run it.
TEST(KeptUpdate, ASignedFileThatIsNoProgramLeavesTheInstalledProgramStarting) {
  Install t;
  // A small script stands as the installed program; its unusual status 7 later proves that this
  // very file ran.
  const std::string old_program = "#!/bin/sh\nexit 7\n";
  ASSERT_TRUE(write_file_atomic(t.program, old_program));
  // The script needs its execute bits before the install, since the last step runs whatever was
  // put back.
  ASSERT_EQ(::chmod(t.program.c_str(), 0755), 0);
  t.settings.spawn = &spawn_detached;
  t.keep("1.3.0", "this is not a program");
  EXPECT_FALSE(install_kept_update(t.settings));
  // The message is the system's text for ENOEXEC, given for a file that has neither a known
  // program format nor a "#!" line.
  EXPECT_EQ(t.lines, std::vector<std::string>{"Update 1.3.0 could not be installed: Exec format error"});
  EXPECT_EQ(t.installed(), old_program);
  // Equal bytes would not be enough: running the program also shows that its execute bits survived
  // being put back.
  EXPECT_EQ(run_and_wait(t.program), 7);
  EXPECT_FALSE(std::filesystem::exists(t.kept));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(t.program.parent_path()), {}), 1);
}

// Keeps two updates in the same folder, one after the other, so the second round must overwrite
// the files of the first. "sig" is accepted as it stands, since keeping does not verify the
// signature; install_kept_update does that at the next start.
TEST(KeptUpdate, KeepingReplacesRecordAndExecutableTogether) {
  quav::test_support::TempDir dir;
  const auto kept = dir.path() / kKeptFolder;
  for (const char* version : {"1.3.0", "1.4.0"}) {
    std::filesystem::create_directories(kept);
    ASSERT_TRUE(write_file_atomic(kept / kDownloadPart, std::string("bytes of ") + version));
    auto size = keep_update_for_restart(kept, version, "sig", kept / kDownloadPart);
    ASSERT_TRUE(size) << size.error();
    // The size is that of the file's bytes: 9 for "bytes of " and 5 for the version, 14 in both
    // rounds.
    EXPECT_EQ(*size, std::string("bytes of ").size() + 5);
  }
  EXPECT_EQ(*read_file(kept / kKeptExecutable, 100), "bytes of 1.4.0");
  EXPECT_EQ(parse_kept_record(*read_file(kept / kKeptRecord, 100))->version, "1.4.0");
  struct stat st {};
  ASSERT_EQ(::stat((kept / kKeptExecutable).c_str(), &st), 0);
  // While it is kept, the file is readable and writable by its owner only and cannot be executed.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // A record may also be an array, with the version first and the signature second.
  EXPECT_EQ(parse_kept_record(R"(["1.0.0","s"])")->signature, "s");
  // A repeated member is refused instead of letting one of the two versions win.
  EXPECT_FALSE(parse_kept_record(R"({"version":"1","version":"2","signature":"s"})"));
  EXPECT_EQ(keep_update_for_restart(kept, "1.5.0", "s", kept / "gone").error(),
            "it could not be kept for the restart: the download is gone");
}

}  // namespace
}  // namespace quav::updates
