// This program is linked as quavelin is (quav_add_lazy_executable): the fixture it only calls is
// loaded at the first call, the one whose variable it reads at start. ctest runs each test in a
// process of its own, so each starts with nothing bound.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/lazy/lazy.hpp"
#include "base/test_support/temp_dir.hpp"

extern "C" {
long lazy_sum(long a, long b, long c, long d, long e, long f, long g, long h);
double lazy_mix(int n, double x0, double x1, double x2, double x3, double x4, double x5, double x6, double x7,
                double x8);
int lazy_format(char* out, unsigned long size, const char* format, ...);
int lazy_errno_seen(void);
int lazy_apply(int (*f)(int), int x);
int lazy_square(int x);
extern int lazy_data_value;
int lazy_data_twice(void);
}

extern char** environ;

namespace {

constexpr const char* kCalls = "libquav_lazy_fixture_calls.so";
constexpr const char* kData = "libquav_lazy_fixture_data.so";

// RTLD_NOLOAD has dlopen answer a handle only for a library already in the process, so asking
// never loads it. A handle found this way still counts as a reference, which dlclose gives back.
bool loaded(const char* soname) {
  void* h = ::dlopen(soname, RTLD_LAZY | RTLD_NOLOAD);
  if (h) ::dlclose(h);
  return h != nullptr;
}

struct Child {
  // Stays -1 when the pipe or the spawn fails. WIFEXITED is false for -1, so the tests stop there
  // instead of reading it as an exit.
  int status = -1;
  std::string out;
};

// This program again, doing `what` (see main) with a broken copy of the called fixture ahead of
// the real one.
Child run_broken(const std::string& what) {
  quav::test_support::TempDir dir("quav-lazy");
  std::ofstream(dir / kCalls) << "not a library\n";
  // The loader reads LD_LIBRARY_PATH at program start, so the broken copy's folder has to be in
  // the child's environment from the beginning. An inherited value is left out below, so that the
  // name appears once.
  std::vector<std::string> env_text{"QUAV_LAZY_TEST_CHILD=" + what, "LD_LIBRARY_PATH=" + dir.path().string()};
  for (char** e = environ; *e; ++e)
    if (!std::string_view(*e).starts_with("LD_LIBRARY_PATH=")) env_text.emplace_back(*e);
  // These pointers lead into the strings of env_text, which must not change from here until the
  // spawn.
  std::vector<char*> env;
  for (auto& e : env_text) env.push_back(e.data());
  env.push_back(nullptr);
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 2);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  char program[] = QUAV_LAZY_TEST_PROGRAM;
  char* argv[] = {program, nullptr};
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, program, &actions, nullptr, argv, env.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  Child child;
  char buf[4096];
  // The read answers 0 only once no write end is open, hence the parent closes its own first.
  // Reading to the end before waitpid keeps a child with much output from blocking on a full pipe.
  for (ssize_t n; (n = ::read(pipe_fds[0], buf, sizeof buf)) > 0;) child.out.append(buf, static_cast<std::size_t>(n));
  ::close(pipe_fds[0]);
  if (rc == 0) ::waitpid(pid, &child.status, 0);
  return child;
}

TEST(LazyLibraries, ACalledLibraryLoadsAtItsFirstCallAndOneWhoseDataIsReadAtStart) {
  EXPECT_EQ(quav::lazy::libraries(), std::vector<std::string>{kCalls});
  EXPECT_TRUE(loaded(kData));
  // Must come before any call into the fixture, since the first one loads it for the rest of the
  // process.
  EXPECT_FALSE(loaded(kCalls));
  EXPECT_EQ(lazy_data_value, 42);
  EXPECT_EQ(lazy_data_twice(), 84);
  EXPECT_EQ(lazy_square(7), 49);
  EXPECT_TRUE(loaded(kCalls));
  EXPECT_EQ(lazy_square(8), 64);
}

TEST(LazyLibraries, EveryArgumentReachesTheFunctionThroughTheBind) {
  // Each first call goes through the bind; the second goes straight to the function.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    // Each argument has its own weight, so a swap shows: the sum is 76, and 75 with the first two
    // exchanged.
    EXPECT_EQ(lazy_sum(1, 2, 3, 4, 5, 6, 7, -8), 1 + 4 + 9 + 16 + 25 + 36 + 49 - 64);
    EXPECT_DOUBLE_EQ(lazy_mix(-3, 0.5, 1.5, 2.5, 3.5, 4.5, 5.5, 6.5, 7.5, 8.5),
                     -3 * (0.5 + 3.0 + 7.5 + 14.0 + 22.5 + 33.0 + 45.5 + 60.0 + 76.5));
    char text[64], want[64];
    // With the buffer, size and format, the three integer and pointer values fill all six integer
    // registers. 1L << 40 would not survive being cut to 32 bits.
    const int n = std::snprintf(want, sizeof want, "%d %.2f %s %.3f %ld", 7, 2.5, "x", -1.125, 1L << 40);
    EXPECT_EQ(lazy_format(text, sizeof text, "%d %.2f %s %.3f %ld", 7, 2.5, "x", -1.125, 1L << 40), n);
    EXPECT_STREQ(text, want);
  }
}

TEST(LazyLibraries, TheBindLeavesErrnoAsTheCallerSetIt) {
  errno = 1234;
  EXPECT_EQ(lazy_errno_seen(), 1234);
}

TEST(LazyLibraries, AStubsAddressIsTheFunctionForTheLibraryToCall) {
  // The address is that of the stub in this executable, so lazy_square is bound only when
  // lazy_apply calls back through it.
  int (*square)(int) = &lazy_square;  // not called yet: the library calls it through the stub
  EXPECT_EQ(lazy_apply(square, 9), 81);
}

TEST(LazyLibraries, ThreadsMakingTheFirstCallAtOnceAllReachTheFunction) {
  constexpr int kThreads = 8;
  std::atomic<int> ready{0};
  std::vector<long> got(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      // Each thread counts itself in and spins until all eight have, so that the first calls come
      // as close together as possible.
      ready.fetch_add(1);
      while (ready.load() < kThreads) std::this_thread::yield();
      got[i] = lazy_sum(i, 0, 0, 0, 0, 0, 0, 1);
    });
  }
  for (auto& t : threads) t.join();
  // The last argument weighs 8, so thread 3 gets 3 + 8 = 11.
  for (int i = 0; i < kThreads; ++i) EXPECT_EQ(got[i], i + 8);
}

TEST(LazyLibraries, ALibraryThatCannotLoadEndsTheProgramNamingIt) {
  const Child child = run_broken("call");
  ASSERT_TRUE(WIFEXITED(child.status)) << child.out;  // an exit, not a signal
  EXPECT_EQ(WEXITSTATUS(child.status), 127);
  EXPECT_NE(child.out.find("before the call\n"), std::string::npos) << child.out;
  EXPECT_NE(
      child.out.find("the shared library libquav_lazy_fixture_calls.so can't be loaded, and lazy_square needs it"),
      std::string::npos)
      << child.out;
  // The broken copy's 14 bytes are less than an ELF header, and the loader's own reason must reach
  // the message.
  EXPECT_NE(child.out.find("file too short"), std::string::npos) << child.out;
  EXPECT_EQ(child.out.find("after the call"), std::string::npos) << child.out;
}

TEST(LazyLibraries, LoadingAllAtOnceNamesALibraryThatCannotLoad) {
  const Child child = run_broken("load_all");
  ASSERT_TRUE(WIFEXITED(child.status)) << child.out;
  EXPECT_EQ(WEXITSTATUS(child.status), 3);
  EXPECT_NE(child.out.find("the shared library libquav_lazy_fixture_calls.so can't be loaded: "), std::string::npos)
      << child.out;

  EXPECT_TRUE(quav::lazy::load_all());
  EXPECT_TRUE(loaded(kCalls));
}

}  // namespace

int main(int argc, char** argv) {
  // Checked before the tests start: a child that ran them would start children of its own.
  if (const char* what = std::getenv("QUAV_LAZY_TEST_CHILD")) {
    if (std::strcmp(what, "call") == 0) {
      std::printf("before the call\n");
      // Standard output is a pipe here and so buffered; without the flush this text could be lost
      // when the failed call ends the process.
      std::fflush(stdout);
      std::printf("after the call: %d\n", lazy_square(3));
      return 0;
    }
    auto all = quav::lazy::load_all();
    std::printf("%s\n", all ? "loaded" : all.error().c_str());
    // 3 tells a failure reported by load_all from the 127 of a failed first call.
    return all ? 0 : 3;
  }
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
