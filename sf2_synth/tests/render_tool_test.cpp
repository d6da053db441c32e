// The render tool as its users run it: a child process over files in a scratch folder.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/fs.hpp"
#include "base/test_support/temp_dir.hpp"
#include "sf2_synth/tests/sf2_builder.hpp"
#include "sf2_synth/tests/smf_builder.hpp"

namespace quav::sf2_synth::testing {
namespace {

// status holds the exit code, and stays -1 when the fork or the wait fails or a signal ends the
// child. out gathers both standard output and standard error.
struct ToolRun {
  int status = -1;
  long peak_kib = 0;  // the child's peak resident memory
  std::string out;
};

// Forks and execs the tool with both output streams sent to stdout.txt in dir, then reads that
// file back once the child has ended. Each run truncates the same file, so runs sharing a folder
// must follow one another.
ToolRun run_tool(const quav::test_support::TempDir& dir, std::vector<std::string> args) {
  args.insert(args.begin(), QUAV_SF2_RENDER_PATH);
  const auto out_path = dir / "stdout.txt";
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int fd = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(fd, 1);
    ::dup2(fd, 2);
    // execv wants mutable, null-terminated pointers. They point into args, which stays alive until
    // the child's image is replaced; exit code 127 marks an exec that failed.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ToolRun r;
  struct rusage usage {};
  int status = 0;
  // wait4 reports the usage of this one child, so an earlier, hungrier run can't raise a later
  // peak.
  if (pid < 0 || ::wait4(pid, &status, 0, &usage) != pid) return r;
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.peak_kib = usage.ru_maxrss;
  r.out = quav::read_file(out_path, 1 << 20).value();
  return r;
}

// `notes` notes of key 60 at full velocity together at the start, released at `seconds`.
std::string song(double seconds, int notes) {
  // 0x0F4240 is 1,000,000 microseconds a quarter, and with 1000 ticks to the quarter a tick is one
  // millisecond. The explicit lengths here keep the zero bytes, which would otherwise end the
  // literals.
  std::string events = std::string("\x00\xFF\x51\x03\x0F\x42\x40", 7);  // a quarter a second, 1000 ticks
  for (int i = 0; i < notes; ++i) events += std::string("\x00\x90\x3C\x7F", 4);
  // Only the first note off carries the wait; the others follow at delta 0. 60 seconds give 60000
  // ticks, written as 83 D4 60.
  events += smf_delta(static_cast<std::size_t>(seconds * 1000)) + std::string("\x80\x3C\x00", 3);
  for (int i = 1; i < notes; ++i) events += std::string("\x00\x80\x3C\x00", 4);
  events += std::string("\x00\xFF\x2F\x00", 4);
  return smf_header(0, 1, 1000) + smf_track(events);
}

// ASSERT_TRUE needs a void function, and its failure leaves only this helper, not the calling
// test.
void write(const std::filesystem::path& p, const std::string& bytes) {
  ASSERT_TRUE(quav::write_file_atomic(p, bytes).ok());
}

TEST(Sf2RenderTool, WritesAsItRendersInEitherFormatAndCountsTheClipped) {
  quav::test_support::TempDir dir;
  // Generator 54 set to 1 loops the sample, so a note can outlast its 2000 points. Amplitude 32000
  // is close to the 16-bit limit.
  write(dir / "bank.sf2", build_sf2(simple_font({sine_sample(100, 20, 44100, 60, 32000)}, {{{54, 1}}})));
  write(dir / "short.mid", song(60, 1));
  write(dir / "long.mid", song(480, 1));
  write(dir / "loud.mid", song(1, 16));
  const std::string bank = (dir / "bank.sf2").string();

  // Eight minutes take no more memory than one: the song is never held whole.
  const ToolRun one = run_tool(dir, {bank, (dir / "short.mid").string(), (dir / "short.wav").string(), "--tail", "0"});
  const ToolRun eight = run_tool(dir, {bank, (dir / "long.mid").string(), (dir / "long.wav").string(), "--tail", "0"});
  ASSERT_EQ(one.status, 0) << one.out;
  ASSERT_EQ(eight.status, 0) << eight.out;
  // Seven more minutes of 16-bit stereo would be about 70 MiB, far over the 16 MiB allowed.
  EXPECT_LT(eight.peak_kib - one.peak_kib, 16 * 1024) << one.peak_kib << " KiB against " << eight.peak_kib << " KiB";
  EXPECT_EQ(std::filesystem::file_size(dir / "long.wav"), 44u + 480u * 44100 * 4);
  // 60 seconds of 44100 frames with two samples each make 5292000.
  EXPECT_NE(one.out.find("0 of 5292000 samples clipped\n"), std::string::npos) << one.out;

  // Sixteen notes in phase pass full scale: 16-bit cuts them and says how many, float keeps them.
  const ToolRun cut = run_tool(dir, {bank, (dir / "loud.mid").string(), (dir / "loud.wav").string()});
  ASSERT_EQ(cut.status, 0) << cut.out;
  const auto at = cut.out.find(" samples clipped (--float keeps them)\n");
  ASSERT_NE(at, std::string::npos) << cut.out;
  const ToolRun kept = run_tool(dir, {bank, (dir / "loud.mid").string(), (dir / "loud.f32.wav").string(), "--float"});
  ASSERT_EQ(kept.status, 0) << kept.out;
  EXPECT_NE(kept.out.find("32-bit float"), std::string::npos) << kept.out;
  // Cuts out the count text between the previous newline and the match. With no earlier newline,
  // rfind gives npos, which wraps to start 0 and length at.
  const std::string clipped_line = cut.out.substr(cut.out.rfind('\n', at) + 1, at - cut.out.rfind('\n', at) - 1);
  EXPECT_NE(kept.out.find(clipped_line + " samples beyond full scale, kept as they are\n"), std::string::npos)
      << cut.out << kept.out;
  EXPECT_NE(clipped_line.substr(0, 2), "0 ") << cut.out;
  const std::string f = quav::read_file(dir / "loud.f32.wav", 8 << 20).value();
  // Byte 20 is the format tag. The fact chunk starts at 38, after 12 bytes of RIFF header and a
  // format chunk of 8 + 18.
  EXPECT_EQ(f[20], 3) << "IEEE float samples";
  EXPECT_EQ(f.substr(38, 4), "fact");

  const ToolRun bad = run_tool(dir, {bank, (dir / "loud.mid").string(), (dir / "x.wav").string(), "--bits"});
  EXPECT_EQ(bad.status, 2);
  EXPECT_NE(bad.out.find("[--float]"), std::string::npos) << bad.out;
}

}  // namespace
}  // namespace quav::sf2_synth::testing
