// The RealtimeKit client against a stand-in daemon on a private message bus: the limits read as
// the daemon types them, the requests carry the thread and level as it expects, its refusals
// come back as text, and a bus with no daemon on it is asked once.
#include <fcntl.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <mutex>
#include <thread>

#include "engine/audio_io/rtkit.hpp"

namespace quav::audio_io {
namespace {

// GDBus checks incoming arguments against these types (t and u unsigned 64 and 32 bits, i and x
// signed 32 and 64) before on_call runs, so a request with the wrong types comes back as an error.
constexpr const char* kIntrospection = R"(<node>
  <interface name="org.freedesktop.RealtimeKit1">
    <method name="MakeThreadRealtime"><arg name="thread" type="t" direction="in"/><arg name="priority" type="u" direction="in"/></method>
    <method name="MakeThreadHighPriority"><arg name="thread" type="t" direction="in"/><arg name="priority" type="i" direction="in"/></method>
    <property name="MaxRealtimePriority" type="i" access="read"/>
    <property name="MinNiceLevel" type="i" access="read"/>
    <property name="RTTimeUSecMax" type="x" access="read"/>
  </interface>
</node>)";

// A message bus of the test's own, started with dbus-daemon.
class PrivateBus {
 public:
  // Makes a directory, writes a configuration, starts dbus-daemon on a socket there and waits for
  // that socket to appear. A failed start is not reported here: up() stays false and the tests
  // skip.
  PrivateBus() {
    // An array and not a pointer to a literal, because mkdtemp writes the final name over the X's.
    char tmpl[] = "/tmp/quav-bus-XXXXXX";
    dir_ = mkdtemp(tmpl);
    address_ = "unix:path=" + (dir_ / "bus").string();
    const std::string config = (dir_ / "bus.conf").string();
    FILE* f = std::fopen(config.c_str(), "w");
    std::fprintf(f,
                 "<busconfig><type>session</type><listen>%s</listen><auth>EXTERNAL</auth>"
                 "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                 "<allow eavesdrop=\"true\"/><allow own=\"*\"/><allow user=\"*\"/></policy></busconfig>",
                 address_.c_str());
    std::fclose(f);
    pid_ = fork();
    if (pid_ == 0) {
      // Its complaints (it may not raise its file limit here) go to a file beside the socket.
      const int log = open((dir_ / "bus.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (log >= 0) dup2(log, 2);
      // With --nofork the daemon keeps the forked process's id, which is the one the destructor
      // signals and waits for.
      execlp("dbus-daemon", "dbus-daemon", "--nofork", "--nopidfile", ("--config-file=" + config).c_str(),
             static_cast<char*>(nullptr));
      // Reached when dbus-daemon cannot be run. _exit leaves out the exit handlers and stdio
      // buffers copied from the test process, which must not run or be flushed twice.
      _exit(127);
    }
    // Up to 200 waits of 10 ms, about 2 seconds, and no longer than the socket takes to appear.
    for (int i = 0; i < 200 && !std::filesystem::exists(dir_ / "bus"); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ~PrivateBus() {
    // The check matters: after a failed fork pid_ is -1, and kill(-1) would signal every process
    // the user may signal. Waiting reaps the child, so it has gone before its directory is
    // removed.
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  bool up() const { return std::filesystem::exists(dir_ / "bus"); }
  const std::string& address() const { return address_; }

 private:
  std::filesystem::path dir_;
  std::string address_;
  pid_t pid_ = -1;
};

// The daemon's side: answers with set limits, grants what it is told to and records each request.
class FakeRealtimeKit {
 public:
  // Read on the loop's thread for each request, so a test changes it with the mutex held.
  bool grant_realtime = true;
  std::mutex mutex;
  std::vector<std::string> requests;

  // Returns once run() has tried to connect and take the name, so a client made afterwards finds
  // the daemon in place. It returns after a failure too; owned() tells the two apart.
  explicit FakeRealtimeKit(const std::string& address) {
    ready_ = false;
    // Started in the body and not as an initializer: thread_ is declared before loop_, cv_ and
    // ready_, which run() uses and which must be constructed first.
    thread_ = std::thread([this, address] { run(address); });
    std::unique_lock lock(mutex);
    cv_.wait(lock, [&] { return ready_; });
  }
  ~FakeRealtimeKit() {
    // Quit from inside the loop: a quit sent before the loop has started running would be lost.
    GSource* quit = g_idle_source_new();
    g_source_set_callback(
        quit,
        [](gpointer loop) {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return gboolean(G_SOURCE_REMOVE);
        },
        loop_, nullptr);
    // Attached to the loop's own context, so the quit runs on the thread that runs the loop. The
    // context then holds its own reference, and ours can go.
    g_source_attach(quit, g_main_loop_get_context(loop_));
    g_source_unref(quit);
    thread_.join();
  }
  // Needs no lock: owned_ is written before ready_ is set under the mutex, and the constructor has
  // seen ready_ by the time anyone can call this.
  bool owned() const { return owned_; }

 private:
  void run(const std::string& address) {
    GMainContext* context = g_main_context_new();
    // GDBus delivers method calls to the context that is the thread's default at registration.
    // Without this they would go to the global context, which nobody runs here, and clients would
    // wait in vain.
    g_main_context_push_thread_default(context);
    loop_ = g_main_loop_new(context, FALSE);
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    static const GDBusInterfaceVTable vtable{&FakeRealtimeKit::on_call, &FakeRealtimeKit::on_get, nullptr, {}};
    if (bus) {
      // The object is registered before the name is requested, so whoever sees the name can
      // already call it.
      g_dbus_connection_register_object(bus, "/org/freedesktop/RealtimeKit1", node->interfaces[0], &vtable, this,
                                        nullptr, nullptr);
      GVariant* r =
          g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                      "RequestName", g_variant_new("(su)", "org.freedesktop.RealtimeKit1", 0u),
                                      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
      if (r) {
        guint32 answer = 0;
        g_variant_get(r, "(u)", &answer);
        // In the D-Bus protocol 1 means the caller is now the name's primary owner; other answers
        // leave it queued, refused or already the owner.
        owned_ = answer == 1;
        g_variant_unref(r);
      }
    }
    {
      std::lock_guard lock(mutex);
      ready_ = true;
    }
    cv_.notify_all();
    // Runs even without a connection, because the destructor ends the thread by quitting this
    // loop.
    g_main_loop_run(loop_);
    if (bus) g_object_unref(bus);
    g_dbus_node_info_unref(node);
    g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  }

  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* args,
                      GDBusMethodInvocation* call, gpointer self_) {
    auto* self = static_cast<FakeRealtimeKit*>(self_);
    guint64 thread = 0;
    std::string request = method;
    if (g_strcmp0(method, "MakeThreadRealtime") == 0) {
      guint32 p = 0;
      // The format string must match the argument types exactly, and the variables their widths: t
      // fills 64 bits, u and i 32 bits each.
      g_variant_get(args, "(tu)", &thread, &p);
      request += " " + std::to_string(thread) + " " + std::to_string(p);
    } else {
      gint32 n = 0;
      g_variant_get(args, "(ti)", &thread, &n);
      request += " " + std::to_string(thread) + " " + std::to_string(n);
    }
    bool grant = true;
    {
      // The request is recorded before the reply goes out, so a test may look at the list as soon
      // as its call has returned. Refused requests are listed too.
      std::lock_guard lock(self->mutex);
      self->requests.push_back(request);
      // Only real-time requests can be refused; a high-priority request is granted whatever the
      // flag says.
      grant = self->grant_realtime || g_strcmp0(method, "MakeThreadRealtime") != 0;
    }
    if (grant)
      g_dbus_method_invocation_return_value(call, nullptr);
    else
      g_dbus_method_invocation_return_dbus_error(call, "org.freedesktop.DBus.Error.AccessDenied",
                                                 "Operation not permitted");
  }
  static GVariant* on_get(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**,
                          gpointer) {
    if (g_strcmp0(name, "MaxRealtimePriority") == 0) return g_variant_new_int32(20);
    if (g_strcmp0(name, "MinNiceLevel") == 0) return g_variant_new_int32(-15);
    // The one property left is RTTimeUSecMax, declared x, so it must be a 64-bit value where the
    // other two are 32-bit.
    return g_variant_new_int64(200000);
  }

  std::thread thread_;
  GMainLoop* loop_ = nullptr;
  std::condition_variable cv_;
  bool ready_ = false;
  bool owned_ = false;
};

TEST(RealtimeKitBus, ReadsTheLimitsAndSendsTheRequestsAsTheDaemonTypesThem) {
  PrivateBus bus;
  if (!bus.up()) GTEST_SKIP() << "dbus-daemon could not start a private bus";
  // Declared after the bus and so destroyed before it, which lets the daemon's connection close
  // while the bus still runs.
  FakeRealtimeKit daemon(bus.address());
  ASSERT_TRUE(daemon.owned());

  RealtimeKitBus client(bus.address());
  auto limits = client.limits();
  ASSERT_TRUE(limits.ok()) << limits.error();
  EXPECT_EQ(limits->max_realtime_priority, 20);
  EXPECT_EQ(limits->min_nice_level, -15);
  EXPECT_EQ(limits->rttime_usec_max, 200000);

  // This id is 4294967297, one more than 32 bits can hold plus one; cut to 32 bits it would arrive
  // as 1 and the list below would differ.
  EXPECT_TRUE(client.make_thread_realtime(0x1'0000'0001ull, 20).ok());
  {
    std::lock_guard lock(daemon.mutex);
    daemon.grant_realtime = false;
  }
  const Status refused = client.make_thread_realtime(77, 20);
  ASSERT_FALSE(refused.ok());
  // Searched for and not compared, since GLib puts the D-Bus error name in front of the daemon's
  // own text.
  EXPECT_NE(refused.error().find("Operation not permitted"), std::string::npos) << refused.error();
  EXPECT_TRUE(client.make_thread_high_priority(77, -11).ok());
  std::lock_guard lock(daemon.mutex);
  EXPECT_EQ(daemon.requests, (std::vector<std::string>{"MakeThreadRealtime 4294967297 20", "MakeThreadRealtime 77 20",
                                                       "MakeThreadHighPriority 77 -11"}));
}

TEST(RealtimeKitBus, ABusWithoutTheDaemonOrNoBusAtAllIsAClearErrorAskedOnce) {
  PrivateBus bus;
  if (!bus.up()) GTEST_SKIP() << "dbus-daemon could not start a private bus";
  RealtimeKitBus client(bus.address());
  auto first = client.limits();
  ASSERT_FALSE(first.ok());
  EXPECT_NE(first.error().find("org.freedesktop.RealtimeKit1"), std::string::npos) << first.error();
  // A daemon that comes later is not asked: the first render thread alone paid for the question.
  FakeRealtimeKit daemon(bus.address());
  // The daemon now owns the name, yet the answer is the same error text: the first result, a
  // failure included, is kept by the client.
  EXPECT_EQ(client.limits().error(), first.error());

  // No socket exists at this path, so the connection itself fails, and the error says so instead
  // of naming the missing service. Requests on such a client return an error as well.
  RealtimeKitBus nowhere("unix:path=/nonexistent/quav-bus");
  auto none = nowhere.limits();
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().rfind("the system bus could not be reached: ", 0), 0u) << none.error();
  EXPECT_FALSE(nowhere.make_thread_realtime(1, 1).ok());
}

}  // namespace
}  // namespace quav::audio_io
