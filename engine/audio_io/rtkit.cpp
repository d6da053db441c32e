/*
 * Blocking requests to the RealtimeKit daemon over one private system bus connection, opened by
 * the first request that needs it. The public methods take the mutex and go through call(), which
 * connects if necessary, sends the request and turns a GLib error into text. The limits are read
 * once and their outcome is kept, success or failure, and a failed connect is likewise kept for
 * the life of the object. Since the mutex is held while waiting for an answer, threads sharing one
 * object queue behind each other.
 */
#include "engine/audio_io/rtkit.hpp"

#include <gio/gio.h>

#include <mutex>
#include <optional>

namespace quav::audio_io {

namespace {
constexpr const char* kName = "org.freedesktop.RealtimeKit1";
constexpr const char* kPath = "/org/freedesktop/RealtimeKit1";

// Takes ownership: the error is freed here, so the caller must not touch it afterwards. Null is
// accepted and gives the fallback text.
std::string take_error(GError* e) {
  std::string text = e && e->message ? e->message : "unknown error";
  if (e) g_error_free(e);
  return text;
}

// Integer properties come as int32 or int64, depending on the property.
std::optional<std::int64_t> integer(GVariant* v) {
  // Each getter demands exactly its own type, so the type is tested first. A uint32 always fits in
  // the int64 result.
  if (g_variant_is_of_type(v, G_VARIANT_TYPE_INT32)) return g_variant_get_int32(v);
  if (g_variant_is_of_type(v, G_VARIANT_TYPE_INT64)) return g_variant_get_int64(v);
  if (g_variant_is_of_type(v, G_VARIANT_TYPE_UINT32)) return g_variant_get_uint32(v);
  return std::nullopt;
}
}  // namespace

struct RealtimeKitBus::Impl {
  std::string address;
  int timeout_ms;
  std::mutex mutex;
  GDBusConnection* bus = nullptr;
  // Both remembered: a bus or daemon that is not there costs its wait once, not every stream.
  std::optional<std::string> connect_error;
  std::optional<Result<RealtimeKitLimits>> limits;

  ~Impl() {
    if (bus) g_object_unref(bus);
  }

  // Mutex held.
  Status connect() {
    if (bus) return {};
    if (connect_error) return err(*connect_error);
    GError* e = nullptr;
    std::string where = address;
    if (where.empty()) {
      gchar* a = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, &e);
      if (!a) {
        connect_error = "no system bus: " + take_error(e);
        return err(*connect_error);
      }
      where = a;
      // The string has its own copy by now, so GLib's buffer can go.
      g_free(a);
    }
    // A connection of our own: a shared one belongs to whoever else in the process uses it.
    bus = g_dbus_connection_new_for_address_sync(
        where.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &e);
    if (!bus) {
      connect_error = "the system bus could not be reached: " + take_error(e);
      return err(*connect_error);
    }
    // With exit-on-close set, GDBus would end the whole process when the bus goes away.
    g_dbus_connection_set_exit_on_close(bus, FALSE);
    return {};
  }

  // Mutex held.
  Result<GVariant*> call(const char* interface, const char* method, GVariant* args, const GVariantType* reply) {
    // The arguments arrive as a floating reference, which the D-Bus call consumes. When there is
    // no connection nothing consumes them, so they are sunk and released here. On success the
    // caller owns the reply and must unref it.
    if (Status s = connect(); !s.ok()) {
      g_variant_unref(g_variant_ref_sink(args));
      return err(s.error());
    }
    GError* e = nullptr;
    GVariant* r = g_dbus_connection_call_sync(bus, kName, kPath, interface, method, args, reply, G_DBUS_CALL_FLAGS_NONE,
                                              timeout_ms, nullptr, &e);
    if (!r) return err(take_error(e));
    return r;
  }

  // Mutex held, as for call(). Get answers with the value boxed in a variant inside a tuple.
  // Unpacking yields a new reference to the inner value, so both it and the reply are released,
  // after the integer has been copied out.
  Result<std::int64_t> property(const char* name) {
    auto r = call("org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", kName, name), G_VARIANT_TYPE("(v)"));
    if (!r.ok()) return err(r.error());
    GVariant* v = nullptr;
    g_variant_get(*r, "(v)", &v);
    const auto n = integer(v);
    g_variant_unref(v);
    g_variant_unref(*r);
    if (!n) return err(std::string(name) + " is not an integer");
    return *n;
  }

  // Mutex held. Up to three round trips, stopping at the first failure, so a partly filled set of
  // limits is never returned.
  Result<RealtimeKitLimits> read_limits() {
    auto prio = property("MaxRealtimePriority");
    if (!prio.ok()) return err(prio.error());
    auto nice = property("MinNiceLevel");
    if (!nice.ok()) return err(nice.error());
    auto rttime = property("RTTimeUSecMax");
    if (!rttime.ok()) return err(rttime.error());
    return RealtimeKitLimits{static_cast<int>(*prio), static_cast<int>(*nice), *rttime};
  }
};

RealtimeKitBus::RealtimeKitBus(std::string address, int timeout_ms) : impl_(std::make_unique<Impl>()) {
  impl_->address = std::move(address);
  impl_->timeout_ms = timeout_ms;
}

RealtimeKitBus::~RealtimeKitBus() = default;

Result<RealtimeKitLimits> RealtimeKitBus::limits() {
  std::lock_guard lock(impl_->mutex);
  // An error is stored as well, so later calls return the same error without asking the daemon
  // again.
  if (!impl_->limits) impl_->limits = impl_->read_limits();
  return *impl_->limits;
}

Status RealtimeKitBus::make_thread_realtime(std::uint64_t thread, std::uint32_t priority) {
  std::lock_guard lock(impl_->mutex);
  // The arguments are variadic, so their widths must match the format exactly: t reads 64 bits, u
  // an unsigned 32.
  auto r = impl_->call(kName, "MakeThreadRealtime", g_variant_new("(tu)", static_cast<guint64>(thread), priority),
                       G_VARIANT_TYPE("()"));
  if (!r.ok()) return err(r.error());
  g_variant_unref(*r);
  return {};
}

Status RealtimeKitBus::make_thread_high_priority(std::uint64_t thread, std::int32_t nice) {
  std::lock_guard lock(impl_->mutex);
  // Here the second argument is i, signed, because raised nice levels are negative.
  auto r = impl_->call(kName, "MakeThreadHighPriority", g_variant_new("(ti)", static_cast<guint64>(thread), nice),
                       G_VARIANT_TYPE("()"));
  if (!r.ok()) return err(r.error());
  g_variant_unref(*r);
  return {};
}

}  // namespace quav::audio_io
