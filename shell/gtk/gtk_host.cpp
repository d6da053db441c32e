/*
 * Shows the application's page in one GTK window with a WebKit view, and serves it through two URI
 * schemes: app for the assets and ipc for the commands. Widgets and window state belong to the
 * thread that called create; work from other threads reaches it through post_main, or through
 * on_main when the caller needs the result. A command goes from the ipc scheme to the plugins or
 * through the gate to the command handler, and its answer is posted back to finish the request.
 * Handlers are copied under the mutex and called after it is released. Destroying the window asks
 * the loop to exit, which lets run return.
 */
#include "shell/gtk/gtk_host.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "shell/command_gate.hpp"
#include "shell/gtk/window_state.hpp"
#include "shell/log.hpp"

namespace quav::shell {

namespace {

constexpr const char* kLogTarget = "quavelin_lib::window";
constexpr const char* kAppOrigin = "app://localhost";

std::string no_window(std::string_view label) { return "window not found: " + std::string(label); }

// rfind with position 0 looks at the start of the text alone, so a scheme found later in the URI
// does not count. The match is case-sensitive, and other schemes, such as file:, are not opened
// outside.
bool is_outside_link(std::string_view uri) {
  return uri.rfind("https://", 0) == 0 || uri.rfind("http://", 0) == 0 || uri.rfind("mailto:", 0) == 0;
}

void open_outside(const char* uri) {
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(uri, nullptr, &error)) {
    log_warn(kLogTarget, std::string("cannot open a link: ") + (error ? error->message : "unknown error"));
    if (error) g_error_free(error);
  }
}

// A DRM render node (a GPU that GL can use without the display server).
bool has_render_node() {
  // Without a /dev/dri folder the iterator's constructor sets ec, the loop body never runs and the
  // answer is false. Passing ec to increment as well keeps a failure in the middle of the listing
  // from throwing.
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/dev/dri", ec), end; !ec && it != end; it.increment(ec))
    if (it->path().filename().string().rfind("renderD", 0) == 0) return true;
  return false;
}

// A pattern that matches the extension in any case, since GTK3 file filters are case-sensitive.
std::string any_case_pattern(const std::string& ext) {
  // Each letter becomes a set of its two cases and other characters are copied: "mp3" gives
  // "*.[mM][pP]3".
  std::string out = "*.";
  for (char c : ext) {
    if (std::isalpha(static_cast<unsigned char>(c))) {
      out += '[';
      out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      out += ']';
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

// The state behind GtkHost, in three groups with different rules: the atomics may be read from any
// thread, the handlers are reached under the mutex, and the widgets and what follows them are
// touched on the main thread alone. Its address is handed to signals, URI schemes and posted
// tasks, so it must not move while the host lives.
struct GtkHost::Impl {
  GtkHost* self = nullptr;
  const AppContext& context;
  GtkHostOptions options;
  // The thread that called create. on_main compares against it to choose between a direct call and
  // a posted one, so run has to be called on that same thread.
  std::thread::id main_id;
  bool software_gl = false;  // no GPU render node: the page paints on the CPU, uncomposited
  std::unique_ptr<PluginCommands> plugins;

  // These follow the life of the loop. running holds from the start of run to its end; stopping is
  // latched by the first accepted exit request; loop_done is set as soon as gtk_main returns and
  // frees the callers waiting in on_main; stopped, set after the exit events or by the destructor,
  // makes post_main drop new tasks and skip queued ones.
  std::atomic<bool> running{false}, stopping{false}, stopped{false}, loop_done{false};
  // Written by the one request_exit call that wins stopping, before it queues the quit, and read
  // after the loop has ended.
  int exit_status = 0;

  mutable std::mutex mutex;  // guards the handlers
  CommandHandler command_handler;
  // The page's commands wait here while the back end opens.
  CommandGate gate;
  WindowEventHandler window_handler;
  MenuEventHandler menu_handler;
  RunEventHandler run_handler;
  PageLoadHandler page_load_handler;

  // main thread only
  WebKitWebContext* web_context = nullptr;
  GtkWidget* window = nullptr;
  GtkWidget* box = nullptr;
  GtkWidget* view = nullptr;
  GtkWidget* menubar = nullptr;  // owned by us until packed
  GtkAccelGroup* accel = nullptr;
  // Ordinary items by id, as the menu setters look them up; separators and predefined items are
  // not here. The pointers are borrowed from the menu, so the map is cleared whenever those
  // widgets are destroyed.
  std::map<std::string, GtkWidget*, std::less<>> items;
  // The menu's shortcuts, connected to the window's accelerator group itself rather than to the
  // items: a hidden menu bar (full screen) would otherwise switch off every shortcut, F11 included.
  std::vector<GClosure*> shortcuts;
  bool menu_set = false;
  // What the is_* methods answer. The window-state-event handler keeps them current, while
  // create_window and set_fullscreen set some of them ahead of the window manager's report.
  bool maximized = false, fullscreen = false, iconified = false;
  // Last place and size seen by the configure handler, in GTK's units before scaling. The starting
  // values match no real window, so the first event counts as both a move and a resize.
  int last_x = INT32_MIN, last_y = INT32_MIN, last_w = -1, last_h = -1;
  // Loaded once by create, read by create_window and updated by save_window_state. Sizes and
  // places are in GTK's units, not physical pixels.
  SavedWindows saved;

  Impl(const AppContext& c, GtkHostOptions o) : context(c), options(std::move(o)) {}

  bool on_main_thread() const { return std::this_thread::get_id() == main_id; }

  // Runs `f` on the main thread and waits for its result.
  template <class F>
  auto on_main(F&& f) const -> decltype(f()) {
    using R = decltype(f());
    // A direct call is needed here, not just quicker: the main thread would otherwise wait for a
    // task that its own blocked loop could not run.
    if (on_main_thread()) return f();
    // The promise is shared with the task because a caller may stop waiting while the task is
    // still queued. A call from another thread before run has started the loop waits until the
    // loop takes up the task.
    auto promise = std::make_shared<std::promise<R>>();
    auto future = promise->get_future();
    self->post_main([promise, f = std::forward<F>(f)]() mutable {
      if constexpr (std::is_void_v<R>) {
        f();
        promise->set_value();
      } else {
        promise->set_value(f());
      }
    });
    // Once the loop has ended nothing runs posted work; a caller waiting then (a worker that the
    // exit sequence is joining, say) gets an empty answer instead of waiting for ever.
    while (future.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
      // The result type needs a default constructor for this: an optional comes back empty and a
      // bool as false.
      if (loop_done) return R();
    }
    return future.get();
  }

  // The window pointer is cleared when the window is destroyed, so from then on "main" is as
  // unknown as any other label. Reads main-thread state, so callers go through on_main.
  bool is_main(std::string_view label) const { return label == kMainWindow && window != nullptr; }

  // The handler is copied under the lock and called after it is released. A handler that sets
  // another handler would otherwise block on the mutex its own thread holds.
  void window_event(WindowEvent e) {
    WindowEventHandler h;
    {
      std::lock_guard lock(mutex);
      h = window_handler;
    }
    if (h) h(e);
  }

  void run_event(RunEvent e) {
    RunEventHandler h;
    {
      std::lock_guard lock(mutex);
      h = run_handler;
    }
    if (h) h(e);
  }

  // Physical pixels per GTK unit; the size and position methods multiply by it on the way out and
  // divide on the way in. At scale 2, a window of 800 by 600 units is 1600 by 1200 physical
  // pixels.
  double scale() const { return window ? gtk_widget_get_scale_factor(window) : 1.0; }

  std::vector<Monitor> monitors() const {
    std::vector<Monitor> out;
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return out;
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i)
      out.push_back(monitor_of(gdk_display_get_monitor(display, i)));
    return out;
  }

  // GDK gives the geometry in scaled units, so place and size are multiplied back to physical
  // pixels: at scale 2, a monitor at x 1920 with a width of 1920 is reported at x 3840 with a
  // width of 3840. GDK may not know the model, and the name is then empty.
  static Monitor monitor_of(GdkMonitor* m) {
    GdkRectangle g;
    gdk_monitor_get_geometry(m, &g);
    int s = gdk_monitor_get_scale_factor(m);
    const char* model = gdk_monitor_get_model(m);
    return Monitor{model ? model : "",
                   {g.x * s, g.y * s},
                   {static_cast<std::uint32_t>(g.width * s), static_cast<std::uint32_t>(g.height * s)},
                   double(s)};
  }

  void build_menubar(const std::vector<Submenu>& menus);
  void add_shortcut(GtkWidget* item, guint key, GdkModifierType mods);
  void predefined(PredefinedItem kind);
  void install_view();
  void finish_ipc(WebKitURISchemeRequest* request, Answer answer);
};

// ---- schemes ----

namespace {

// Finishes a scheme request with a status, headers and a body held in memory. WebKit reads the
// body later, after this call has returned, so the bytes have to outlive the function. The header
// table needs no release here, since the response takes it over.
void respond(WebKitURISchemeRequest* request, int status, const char* reason, std::string_view content_type,
             std::vector<std::uint8_t> body, const std::vector<std::pair<const char*, std::string>>& headers) {
  // Read before the move below, after which body can no longer be asked for its size.
  auto size = body.size();
  auto* holder = new std::vector<std::uint8_t>(std::move(body));
  // The bytes are not copied: GBytes points into the vector on the heap and deletes it when the
  // last reference goes. The stream keeps a reference, so ours can be dropped straight away.
  GBytes* bytes = g_bytes_new_with_free_func(
      holder->data(), holder->size(), [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); }, holder);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(response, status, reason);
  webkit_uri_scheme_response_set_content_type(response, std::string(content_type).c_str());
  // The page reads the type from the headers (a raw answer is told apart by it), so it goes there too.
  SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(h, "Content-Type", std::string(content_type).c_str());
  for (const auto& [name, value] : headers) soup_message_headers_append(h, name, value.c_str());
  webkit_uri_scheme_response_set_http_headers(response, h);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

// Collects the whole request body in blocks of up to 64 KiB, blocking the main thread until the
// stream ends. A request without a body gives an empty vector. The stream is handed over to the
// caller, hence the unref at the end.
std::vector<std::uint8_t> read_body(WebKitURISchemeRequest* request) {
  std::vector<std::uint8_t> out;
  GInputStream* body = webkit_uri_scheme_request_get_http_body(request);
  if (!body) return out;
  std::uint8_t buf[65536];
  for (;;) {
    gssize n = g_input_stream_read(body, buf, sizeof buf, nullptr, nullptr);
    if (n <= 0) break;
    out.insert(out.end(), buf, buf + n);
  }
  g_object_unref(body);
  return out;
}

// Serves the page's files out of the embedded assets. A path that is not found finishes the
// request with an error, so the load fails rather than showing a page with a status. The policy
// header is added only when serve_asset supplies one.
void on_app_scheme(WebKitURISchemeRequest* request, gpointer data) {
  auto* impl = static_cast<GtkHost::Impl*>(data);
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto served = serve_asset(*impl->context.assets, path ? path : "/", impl->context.policy);
  if (!served) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "asset not found: %s", path ? path : "");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  std::vector<std::pair<const char*, std::string>> headers = {{"Cache-Control", "no-store"}};
  if (served->policy) headers.emplace_back("Content-Security-Policy", *served->policy);
  respond(request, 200, "OK", served->content_type, std::move(served->bytes), headers);
}

const std::vector<std::pair<const char*, std::string>>& cors_headers() {
  static const std::vector<std::pair<const char*, std::string>> h = {
      {"Access-Control-Allow-Origin", kAppOrigin},
      {"Access-Control-Allow-Methods", "POST, OPTIONS"},
      {"Access-Control-Allow-Headers", "Content-Type"},
      {"Cache-Control", "no-store"},
  };
  return h;
}

// Takes one command from the page: the path names it, the body carries its arguments. It runs on
// the main thread, but the answer may come later and from another thread through the Reply. Plugin
// commands are split off before the locality refusal and the gate; the rest must pass both.
void on_ipc_scheme(WebKitURISchemeRequest* request, gpointer data) {
  auto* impl = static_cast<GtkHost::Impl*>(data);
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  // A POST with a JSON or binary content type makes WebKit ask first with OPTIONS. That question
  // is answered here and runs no command.
  if (method && std::string_view(method) == "OPTIONS") {
    respond(request, 204, "No Content", "text/plain", {}, cors_headers());
    return;
  }
  const char* path = webkit_uri_scheme_request_get_path(request);
  // The leading slash is not part of the name: "/open_file" calls "open_file".
  std::string name = percent_decode(path && *path == '/' ? path + 1 : (path ? path : ""));
  CommandBody body;
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* type = headers ? soup_message_headers_get_one(headers, "Content-Type") : nullptr;
  // The start of the type is compared, so parameters after it do not matter. A missing type counts
  // as JSON.
  body.kind = type && std::string_view(type).rfind("application/octet-stream", 0) == 0 ? CommandBody::Kind::Bytes
                                                                                       : CommandBody::Kind::Json;
  body.data = read_body(request);

  // Only the application's own page may call: the view must be showing an app:// page.
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  const char* page = view ? webkit_web_view_get_uri(view) : nullptr;
  bool local = page && std::string_view(page).rfind(std::string(kAppOrigin) + "/", 0) == 0;

  // Keeps the request alive until the answer arrives; finish_ipc gives this reference back.
  g_object_ref(request);
  // The answer may be produced on a worker thread, while WebKit objects belong to the main thread,
  // so finishing always goes through post_main, even for an answer given at once.
  Reply reply([impl, request](Answer answer) {
    impl->self->post_main(
        [impl, request, answer = std::move(answer)]() mutable { impl->finish_ipc(request, std::move(answer)); });
  });

  if (Capabilities::is_plugin_command(name)) {
    // The plugins are told the window and whether the page is local instead of being cut off by
    // the test below. These calls do not go through the gate, so holding the commands does not
    // hold them.
    impl->plugins->call(name, body, std::move(reply), CallOrigin{kMainWindow, local});
    return;
  }
  if (!local) return reply.reject("Command " + name + " not allowed from this page");
  Host::CommandHandler handler;
  {
    std::lock_guard lock(impl->mutex);
    handler = impl->command_handler;
  }
  // The handler is the one set at this moment. Commands that the gate holds back are run later
  // with the handler that release_commands reads.
  impl->gate.pass(std::move(name), std::move(body), std::move(reply), handler);
}

}  // namespace

// Turns an Answer into an HTTP reply on the main thread: bytes go out raw, the other kinds as JSON
// text. An error has status 400 with its JSON as the body, so the page can tell it from a result
// and still read it.
void GtkHost::Impl::finish_ipc(WebKitURISchemeRequest* request, Answer answer) {
  bool error = answer.kind == Answer::Kind::Error;
  std::vector<std::uint8_t> body;
  std::string type = "application/json";
  if (answer.kind == Answer::Kind::Bytes) {
    body = std::move(answer.bytes);
    type = "application/octet-stream";
  } else {
    // Compact output. Text that is not valid UTF-8 has its bad bytes replaced, where the default
    // setting would throw and leave the page without an answer.
    std::string text = answer.json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    body.assign(text.begin(), text.end());
  }
  respond(request, error ? 400 : 200, error ? "Bad Request" : "OK", type, std::move(body), cors_headers());
  g_object_unref(request);
}

// ---- host ----

Result<std::unique_ptr<GtkHost>> GtkHost::create(const AppContext& context, GtkHostOptions options) {
  // The web view's system-wide memory watch reads /proc every few seconds for as long as the
  // window is open, which is most of what an idle window costs; the page's process still keeps
  // to its own memory limits. Set before any web context exists, and only when nobody chose.
  setenv("WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR", "1", 0);
  // Without a GPU render node, GL is Mesa's software rasteriser, whose set-up (LLVM, dozens of
  // shaders compiled) held the first frame back by most of a second: the page is then painted on
  // the CPU without compositing (the page blurs behind its dialogs with a plain filter, which needs
  // none), and GTK is kept from probing GL for a window that never draws with it.
  const bool software_gl = !has_render_node();
  if (software_gl) {
    // The last argument 0 leaves a value that is already in the environment as it is.
    setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", 0);
    setenv("GDK_GL", "disable", 0);
    setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);  // it serves the compositing only
  }
  // Comes after the environment is set, because GDK and WebKit read those variables when they
  // start up. A failure here is returned as an error, and no host is made.
  if (!gtk_init_check(nullptr, nullptr)) return err("cannot open the display");
  auto impl = std::make_unique<Impl>(context, std::move(options));
  impl->software_gl = software_gl;
  impl->main_id = std::this_thread::get_id();
  // An empty config folder switches window state off: nothing is loaded here, and
  // save_window_state writes nothing.
  if (!impl->options.config_folder.empty())
    impl->saved = load_window_state_file(impl->options.config_folder / kWindowStateFile);
  return std::unique_ptr<GtkHost>(new GtkHost(std::move(impl)));
}

// Sets up what must exist before a window or menu does: the way back from Impl to the host, the
// plugins, the shortcut group, the styles and icon, and the web context with its schemes. The
// window itself waits for create_window, while set_menu may come before it.
GtkHost::GtkHost(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {
  impl_->self = this;
  impl_->plugins = std::make_unique<PluginCommands>(*this, impl_->context, this);
  impl_->accel = gtk_accel_group_new();

  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
  // The window shows the page's colour before the page paints, so there is no light flash.
  GtkCssProvider* css = gtk_css_provider_new();
  // The background value goes into the style sheet as it stands and is also parsed by
  // install_view, so it has to be a colour that both CSS and GDK understand.
  std::string rule = "window, window > box { background-color: " + impl_->context.main_window.window.background + "; }";
  gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr);
  gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(css),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  // The screen holds its own reference to the provider, so the style stays in force.
  g_object_unref(css);

  // The application icon: the brand image among the embedded assets.
  for (const auto& path : impl_->context.assets->paths()) {
    // Matches by prefix and ending, so the middle of the file name is free, as in
    // "/assets/quavelin-icon-abc.png". The first match settles it: the loop ends there whether or
    // not the image loads.
    if (path.rfind("/assets/quavelin-icon-", 0) != 0 || !path.ends_with(".png")) continue;
    auto png = impl_->context.assets->get(path);
    if (!png) break;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    if (gdk_pixbuf_loader_write(loader, png->data(), png->size(), nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr)) {
      // The pixbuf belongs to the loader. GTK takes a reference of its own for the default icon,
      // so the loader can be released afterwards.
      if (GdkPixbuf* icon = gdk_pixbuf_loader_get_pixbuf(loader)) gtk_window_set_default_icon(icon);
    } else {
      log_warn(kLogTarget, "failed to load the default window icon from the application icon resource: not a PNG");
    }
    g_object_unref(loader);
    break;
  }

  // An ephemeral context keeps cookies, caches and page storage in memory and writes none of them
  // to disk.
  impl_->web_context = webkit_web_context_new_ephemeral();
  // Both schemes get the Impl as their data with no destroy function, so the Impl has to outlive
  // the context. They are registered before a view exists, since the first load already needs
  // app:.
  webkit_web_context_register_uri_scheme(impl_->web_context, "app", on_app_scheme, impl_.get(), nullptr);
  webkit_web_context_register_uri_scheme(impl_->web_context, "ipc", on_ipc_scheme, impl_.get(), nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(impl_->web_context);
  // Marking both schemes secure gives the page a secure context and keeps its ipc: calls from
  // counting as mixed content. The CORS entry below lets the app: page make cross-origin requests
  // to ipc: in the first place.
  webkit_security_manager_register_uri_scheme_as_secure(security, "app");
  webkit_security_manager_register_uri_scheme_as_secure(security, "ipc");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "ipc");
}

// stopped is set first, so that whatever the teardown sets off cannot post new tasks. Destroying
// the window runs its "destroy" handler, which clears menubar; the unref after it therefore
// applies only to a menu bar that was never packed into a window.
GtkHost::~GtkHost() {
  impl_->stopped = true;
  if (impl_->window) gtk_widget_destroy(impl_->window);
  if (impl_->menubar) g_object_unref(impl_->menubar);
  if (impl_->accel) g_object_unref(impl_->accel);
  if (impl_->web_context) g_object_unref(impl_->web_context);
}

// Blocks until request_exit ends the loop, then returns the status given there. on_ready and the
// Ready event are posted rather than called, so they run inside the loop, in that order.
int GtkHost::run(std::function<void()> on_ready) {
  impl_->running = true;
  post_main([this, on_ready = std::move(on_ready)] {
    if (on_ready) on_ready();
    impl_->run_event(RunEvent::Ready);
  });
  gtk_main();
  // Set before the exit events go out. A handler of those events may join a worker that is waiting
  // in on_main, and with the loop gone this flag is what lets that worker go on.
  impl_->loop_done = true;
  impl_->run_event(RunEvent::ExitRequested);
  impl_->run_event(RunEvent::Exit);
  impl_->stopped = true;
  impl_->running = false;
  return impl_->exit_status;
}

// Accepts one request per run: if request_exit(3) is followed by request_exit(0), the second
// returns false and run returns 3. Before run has started the answer is false too, and stopping is
// left untouched, so a later request still counts.
bool GtkHost::request_exit(int status) {
  if (!impl_->running || impl_->stopping.exchange(true)) return false;
  impl_->exit_status = status;
  // gtk_main_quit has to run on the main thread, while the request may come from another. Tasks
  // posted earlier have the same priority and so run before the quit.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer) -> gboolean {
        gtk_main_quit();
        return G_SOURCE_REMOVE;
      },
      nullptr, nullptr);
  return true;
}

// Queues a task for the main thread from any thread and returns at once; even on the main thread
// the task waits for a later turn of the loop. An empty task, or one posted after the host has
// stopped, is dropped.
void GtkHost::post_main(Task task) {
  if (impl_->stopped || !task) return;
  struct Posted {
    Impl* impl;
    Task task;
  };
  auto* posted = new Posted{impl_.get(), std::move(task)};
  // Default priority, instead of the lower one usual for idle work, keeps posted tasks from
  // waiting behind redrawing. The destroy function frees the Posted whether or not its task ran.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        auto* posted = static_cast<Posted*>(p);
        // Checked again here, since the host may have stopped after the task was queued.
        if (!posted->impl->stopped) {
          // An exception must not travel up through GLib's C code, so it ends here as a log line
          // and the loop carries on.
          try {
            posted->task();
          } catch (const std::exception& e) {
            log_error(kLogTarget, std::string("a task of the main thread failed: ") + e.what());
          }
        }
        return G_SOURCE_REMOVE;
      },
      posted, [](gpointer p) { delete static_cast<Posted*>(p); });
}

void GtkHost::set_command_handler(CommandHandler h) {
  std::lock_guard lock(impl_->mutex);
  impl_->command_handler = std::move(h);
}
void GtkHost::hold_commands() { impl_->gate.hold(); }

void GtkHost::release_commands() {
  // Opening the gate is posted, so the held commands run on the main thread in a later turn. The
  // handler is read at that point, so one set after this call but before that turn is the one they
  // get.
  post_main([impl = impl_.get()] {
    CommandHandler handler;
    {
      std::lock_guard lock(impl->mutex);
      handler = impl->command_handler;
    }
    impl->gate.open(handler);
  });
}

// Unlike release_commands, this acts at once on the calling thread. Replies made from here still
// reach WebKit through post_main.
void GtkHost::fail_commands(std::string text) { impl_->gate.fail(text); }

void GtkHost::set_window_event_handler(WindowEventHandler h) {
  std::lock_guard lock(impl_->mutex);
  impl_->window_handler = std::move(h);
}
void GtkHost::set_menu_event_handler(MenuEventHandler h) {
  std::lock_guard lock(impl_->mutex);
  impl_->menu_handler = std::move(h);
}
void GtkHost::set_run_event_handler(RunEventHandler h) {
  std::lock_guard lock(impl_->mutex);
  impl_->run_handler = std::move(h);
}

void GtkHost::set_page_load_handler(PageLoadHandler h) {
  std::lock_guard lock(impl_->mutex);
  impl_->page_load_handler = std::move(h);
}

// May be called from any thread: the payload becomes text on the caller's side, and the main
// thread delivers it. Bytes that are not valid UTF-8 are replaced instead of throwing.
void GtkHost::emit(std::string event, nlohmann::ordered_json payload) {
  std::string text = payload.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  post_main([impl = impl_.get(), event = std::move(event), text = std::move(text)] {
    // Tested at delivery, not when emit is called. An event is dropped when the window has gone or
    // the page has no listener for it by then; it is not kept for later.
    if (!impl->view || !impl->plugins->listening(event)) return;
    // The payload goes in as a string argument and is parsed in the page: nothing is pasted into
    // script text, so no payload can change what runs.
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&args, "{sv}", "event", g_variant_new_string(event.c_str()));
    g_variant_builder_add(&args, "{sv}", "payload", g_variant_new_string(text.c_str()));
    // Nothing waits for the script's result. The test inside it makes the call do nothing on a
    // page that has not defined the function yet.
    webkit_web_view_call_async_javascript_function(
        WEBKIT_WEB_VIEW(impl->view), "if (window.__quavEmit) window.__quavEmit(event, JSON.parse(payload));", -1,
        g_variant_builder_end(&args), nullptr, nullptr, nullptr, nullptr, nullptr);
  });
}

// ---- the window ----

void GtkHost::Impl::install_view() {
  // The view must come from our own context, since the app and ipc schemes are registered there.
  view = webkit_web_view_new_with_context(web_context);
  WebKitSettings* settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view));
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  if (software_gl)
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  GdkRGBA bg;
  gdk_rgba_parse(&bg, context.main_window.window.background.c_str());
  // The view paints a background of its own over the window's, so the style sheet's colour alone
  // would not cover the time before the page draws.
  webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(view), &bg);

  g_signal_connect(
      view, "decide-policy",
      G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                     gpointer) -> gboolean {
        // FALSE leaves a response to WebKit's usual handling. The two remaining types, a
        // navigation and a new window, both carry a navigation decision, which the cast below
        // relies on.
        if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
        auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        std::string_view u = uri ? uri : "";
        // Moving within the application's pages goes ahead in the view. The type is tested too, so
        // an app: link that asks for a new window is not let through here.
        if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && u.rfind(std::string(kAppOrigin) + "/", 0) == 0) {
          return FALSE;
        }
        // Whatever else it is, the view stays on its page. A click on an https link opens it in
        // the desktop's browser, while a script that navigates there without a user gesture gets
        // nothing. TRUE tells WebKit that the decision has been made.
        webkit_policy_decision_ignore(decision);
        if (is_outside_link(u) && webkit_navigation_action_is_user_gesture(action)) open_outside(uri);
        return TRUE;
      }),
      nullptr);
  g_signal_connect(view, "create",
                   G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction* action, gpointer) -> GtkWidget* {
                     const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
                     if (uri && is_outside_link(uri) && webkit_navigation_action_is_user_gesture(action))
                       open_outside(uri);
                     return nullptr;  // no new windows
                   }),
                   nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                     auto* im = static_cast<Impl*>(data);
                     // A new page starts without the old page's subscriptions.
                     if (event == WEBKIT_LOAD_COMMITTED) im->plugins->reset_listeners();
                     // The handler hears of the load at its start, before the new page can run
                     // scripts. The subscriptions are cleared later, at the commit, when the new
                     // document takes over from the old one but has not yet subscribed to
                     // anything. A reload goes through both steps as well.
                     if (event == WEBKIT_LOAD_STARTED) {
                       PageLoadHandler h;
                       {
                         std::lock_guard lock(im->mutex);
                         h = im->page_load_handler;
                       }
                       if (h) h(kMainWindow);
                     }
                   }),
                   this);
}

// Builds the window on the main thread: widgets first, then size and place, then the signals, and
// last the page load and showing. The signals are connected before the window is shown, so its
// first events are seen. One window is supported, and a second call while it exists is refused.
Status GtkHost::create_window(const WindowConfig& config) {
  return impl_->on_main([&]() -> Status {
    // A reference to the Impl itself, so the &im passed to the signals below stays valid after
    // this lambda has returned.
    Impl& im = *impl_;
    if (config.label != kMainWindow) return err("only the window \"main\" is supported");
    if (im.window) return err("a window labelled main already exists");
    im.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(im.window), config.title.c_str());
    gtk_window_set_resizable(GTK_WINDOW(im.window), config.resizable);
    gtk_window_add_accel_group(GTK_WINDOW(im.window), im.accel);

    im.box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_container_add(GTK_CONTAINER(im.window), im.box);
    // set_menu may have made the bar already. Sinking the floating reference makes it ours, so in
    // both cases we hold one reference, which is dropped after packing.
    if (!im.menubar) im.menubar = GTK_WIDGET(g_object_ref_sink(gtk_menu_bar_new()));
    gtk_box_pack_start(GTK_BOX(im.box), im.menubar, FALSE, FALSE, 0);
    im.install_view();
    gtk_box_pack_start(GTK_BOX(im.box), im.view, TRUE, TRUE, 0);

    // Size and place: the configured size shrunk to the work area, centred, unless a saved place
    // on a present monitor says otherwise.
    GdkDisplay* display = gdk_display_get_default();
    // Some displays, Wayland ones among them, name no primary monitor; the first one stands in.
    // With no monitor at all, work keeps its default value.
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
    Rect work;
    if (monitor) {
      GdkRectangle wa;
      gdk_monitor_get_workarea(monitor, &wa);
      work = {wa.x, wa.y, wa.width, wa.height};
    }
    // Collected in GTK's units, like the saved place, so that place_window compares like with
    // like.
    std::vector<Rect> monitors;
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
      GdkRectangle g;
      gdk_monitor_get_geometry(gdk_display_get_monitor(display, i), &g);
      monitors.push_back({g.x, g.y, g.width, g.height});
    }
    std::optional<SavedWindow> saved;
    if (auto it = im.saved.find(config.label); it != im.saved.end()) saved = it->second;
    // A minimum that is not configured becomes 0, and the size hint below is left out when both
    // are 0.
    int min_w = static_cast<int>(config.min_width.value_or(0)), min_h = static_cast<int>(config.min_height.value_or(0));
    Placement p = place_window(static_cast<int>(config.width), static_cast<int>(config.height), min_w, min_h, work,
                               saved, monitors);
    GdkGeometry geometry{};
    geometry.min_width = min_w;
    geometry.min_height = min_h;
    if (min_w > 0 || min_h > 0)
      gtk_window_set_geometry_hints(GTK_WINDOW(im.window), nullptr, &geometry, GDK_HINT_MIN_SIZE);
    gtk_window_set_default_size(GTK_WINDOW(im.window), p.width, p.height);
    // place_window gives a position or leaves it out. Without one, the window manager centres the
    // window if the configuration asks for that, and otherwise puts it where it likes.
    if (p.x && p.y) {
      gtk_window_move(GTK_WINDOW(im.window), *p.x, *p.y);
    } else if (im.context.main_window.center) {
      gtk_window_set_position(GTK_WINDOW(im.window), GTK_WIN_POS_CENTER);
    }
    // Known at once, as set_fullscreen knows it: the menu is built (and its bar hidden for full
    // screen) before the window manager reports the state.
    if (saved && saved->maximized) {
      gtk_window_maximize(GTK_WINDOW(im.window));
      im.maximized = true;
    }
    if (saved && saved->fullscreen) {
      gtk_window_fullscreen(GTK_WINDOW(im.window));
      im.fullscreen = true;
    }

    // FALSE lets GTK go on to destroy the window, which fires "destroy" next. The handler
    // therefore sees CloseRequested while the window can still be read, and Destroyed after it has
    // gone.
    g_signal_connect(im.window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                       auto* im = static_cast<Impl*>(data);
                       im->window_event({WindowEvent::Kind::CloseRequested, kMainWindow});
                       return FALSE;  // the close goes on
                     }),
                     &im);
    // The pointers are cleared before the event goes out, so a handler that asks about the window
    // is told there is none. The exit request comes last, which makes closing the window end the
    // application with status 0.
    g_signal_connect(im.window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                       auto* im = static_cast<Impl*>(data);
                       im->window = nullptr;
                       im->view = nullptr;
                       im->box = nullptr;
                       im->items.clear();
                       im->menubar = nullptr;  // destroyed with the window it was packed into
                       im->window_event({WindowEvent::Kind::Destroyed, kMainWindow});
                       im->self->request_exit(0);
                     }),
                     &im);
    // One GTK event covers moving and resizing, so the last values tell which of them happened. At
    // scale 2, a move to x 100, y 50 with the size unchanged sends Moved with 200, 100 and no
    // Resized. FALSE leaves the event to GTK, which needs it for its own layout.
    auto configure = +[](GtkWidget* w, GdkEventConfigure* e, gpointer data) -> gboolean {
      auto* im = static_cast<Impl*>(data);
      int s = gtk_widget_get_scale_factor(w);
      if (e->x != im->last_x || e->y != im->last_y) {
        im->last_x = e->x;
        im->last_y = e->y;
        WindowEvent ev{WindowEvent::Kind::Moved, kMainWindow};
        ev.position = {e->x * s, e->y * s};
        im->window_event(ev);
      }
      if (e->width != im->last_w || e->height != im->last_h) {
        im->last_w = e->width;
        im->last_h = e->height;
        WindowEvent ev{WindowEvent::Kind::Resized, kMainWindow};
        ev.size = {static_cast<std::uint32_t>(e->width * s), static_cast<std::uint32_t>(e->height * s)};
        im->window_event(ev);
      }
      return FALSE;
    };
    g_signal_connect(im.window, "configure-event", G_CALLBACK(configure), &im);
    // Serves both focus signals; the event's in field tells gaining from losing.
    auto focus = +[](GtkWidget*, GdkEventFocus* e, gpointer data) -> gboolean {
      WindowEvent ev{WindowEvent::Kind::Focused, kMainWindow};
      ev.focused = e->in != 0;
      static_cast<Impl*>(data)->window_event(ev);
      return FALSE;
    };
    g_signal_connect(im.window, "focus-in-event", G_CALLBACK(focus), &im);
    g_signal_connect(im.window, "focus-out-event", G_CALLBACK(focus), &im);
    g_signal_connect(im.window, "window-state-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEventWindowState* e, gpointer data) -> gboolean {
                       auto* im = static_cast<Impl*>(data);
                       // The window manager's report has the last word: it replaces what
                       // create_window or set_fullscreen assumed, for instance when a request was
                       // not granted.
                       im->maximized = e->new_window_state & GDK_WINDOW_STATE_MAXIMIZED;
                       im->fullscreen = e->new_window_state & GDK_WINDOW_STATE_FULLSCREEN;
                       im->iconified = e->new_window_state & GDK_WINDOW_STATE_ICONIFIED;
                       return FALSE;
                     }),
                     &im);

    std::string page = std::string(kAppOrigin) + "/" + config.url;
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(im.view), page.c_str());
    gtk_widget_show_all(im.window);
    // show_all has just shown the bar too, so without a menu it is hidden again and leaves no
    // empty strip above the page.
    if (!im.menu_set) gtk_widget_hide(im.menubar);
    g_object_unref(im.menubar);  // the box holds it now
    // Keys then go to the page from the start.
    gtk_widget_grab_focus(im.view);
    return {};
  });
}

Status GtkHost::disable_browser_keys(std::string_view label) {
  // WebKitGTK binds no browser shortcuts of its own; the developer tools are off already.
  return impl_->on_main([&]() -> Status {
    if (!impl_->is_main(label)) return err(no_window(label));
    return {};
  });
}

bool GtkHost::window_exists(std::string_view label) const {
  return impl_->on_main([&] { return impl_->is_main(label); });
}

Status GtkHost::show(std::string_view label) {
  return impl_->on_main([&]() -> Status {
    if (!impl_->is_main(label)) return err(no_window(label));
    gtk_widget_show(impl_->window);
    return {};
  });
}

Status GtkHost::unminimize(std::string_view label) {
  return impl_->on_main([&]() -> Status {
    if (!impl_->is_main(label)) return err(no_window(label));
    gtk_window_deiconify(GTK_WINDOW(impl_->window));
    return {};
  });
}

// Presenting does more than focus: GTK also shows a hidden window, restores a minimised one and
// asks for it to be raised.
Status GtkHost::set_focus(std::string_view label) {
  return impl_->on_main([&]() -> Status {
    if (!impl_->is_main(label)) return err(no_window(label));
    gtk_window_present(GTK_WINDOW(impl_->window));
    return {};
  });
}

// The size without the window manager's frame, in physical pixels. Like the other getters, it
// answers nullopt for an unknown label.
std::optional<PhysicalSize> GtkHost::inner_size(std::string_view label) const {
  return impl_->on_main([&]() -> std::optional<PhysicalSize> {
    if (!impl_->is_main(label)) return std::nullopt;
    int w, h;
    gtk_window_get_size(GTK_WINDOW(impl_->window), &w, &h);
    double s = impl_->scale();
    return PhysicalSize{static_cast<std::uint32_t>(w * s), static_cast<std::uint32_t>(h * s)};
  });
}

// Includes the title bar and borders, which GDK knows only once the window has its GdkWindow;
// before that the answer is nullopt.
std::optional<PhysicalSize> GtkHost::outer_size(std::string_view label) const {
  return impl_->on_main([&]() -> std::optional<PhysicalSize> {
    if (!impl_->is_main(label)) return std::nullopt;
    GdkWindow* gw = gtk_widget_get_window(impl_->window);
    if (!gw) return std::nullopt;
    GdkRectangle r;
    gdk_window_get_frame_extents(gw, &r);
    double s = impl_->scale();
    return PhysicalSize{static_cast<std::uint32_t>(r.width * s), static_cast<std::uint32_t>(r.height * s)};
  });
}

// Takes physical pixels and divides by the scale, dropping fractions: at scale 2, a width of 1601
// becomes 800 units, which is 1600 physical pixels.
Status GtkHost::set_inner_size(std::string_view label, PhysicalSize size) {
  return impl_->on_main([&]() -> Status {
    if (!impl_->is_main(label)) return err(no_window(label));
    double s = impl_->scale();
    gtk_window_resize(GTK_WINDOW(impl_->window), static_cast<int>(size.width / s), static_cast<int>(size.height / s));
    return {};
  });
}

std::optional<PhysicalPosition> GtkHost::outer_position(std::string_view label) const {
  return impl_->on_main([&]() -> std::optional<PhysicalPosition> {
    if (!impl_->is_main(label)) return std::nullopt;
    int x, y;
    gtk_window_get_position(GTK_WINDOW(impl_->window), &x, &y);
    double s = impl_->scale();
    return PhysicalPosition{static_cast<std::int32_t>(x * s), static_cast<std::int32_t>(y * s)};
  });
}

// The counterpart of outer_position: both use the corner of the frame, so a position read there
// can be passed back here.
Status GtkHost::set_outer_position(std::string_view label, PhysicalPosition position) {
  return impl_->on_main([&]() -> Status {
    if (!impl_->is_main(label)) return err(no_window(label));
    double s = impl_->scale();
    gtk_window_move(GTK_WINDOW(impl_->window), static_cast<int>(position.x / s), static_cast<int>(position.y / s));
    return {};
  });
}

std::optional<double> GtkHost::scale_factor(std::string_view label) const {
  return impl_->on_main([&]() -> std::optional<double> {
    if (!impl_->is_main(label)) return std::nullopt;
    return impl_->scale();
  });
}

std::optional<bool> GtkHost::is_visible(std::string_view label) const {
  return impl_->on_main([&]() -> std::optional<bool> {
    if (!impl_->is_main(label)) return std::nullopt;
    return static_cast<bool>(gtk_widget_get_visible(impl_->window));
  });
}

std::optional<bool> GtkHost::is_minimized(std::string_view label) const {
  return impl_->on_main([&]() -> std::optional<bool> {
    if (!impl_->is_main(label)) return std::nullopt;
    return impl_->iconified;
  });
}

std::optional<bool> GtkHost::is_maximized(std::string_view label) const {
  return impl_->on_main([&]() -> std::optional<bool> {
    if (!impl_->is_main(label)) return std::nullopt;
    return impl_->maximized;
  });
}

// Sends a request and leaves the flag alone, so is_maximized keeps its old answer until the
// window-state event arrives. set_fullscreen differs in this.
Status GtkHost::set_maximized(std::string_view label, bool maximized) {
  return impl_->on_main([&]() -> Status {
    if (!impl_->is_main(label)) return err(no_window(label));
    maximized ? gtk_window_maximize(GTK_WINDOW(impl_->window)) : gtk_window_unmaximize(GTK_WINDOW(impl_->window));
    return {};
  });
}

std::optional<bool> GtkHost::is_fullscreen(std::string_view label) const {
  return impl_->on_main([&]() -> std::optional<bool> {
    if (!impl_->is_main(label)) return std::nullopt;
    return impl_->fullscreen;
  });
}

Status GtkHost::set_fullscreen(std::string_view label, bool fullscreen) {
  return impl_->on_main([&]() -> Status {
    if (!impl_->is_main(label)) return err(no_window(label));
    // Tracked here as well, so a read right after the request answers what was asked.
    impl_->fullscreen = fullscreen;
    fullscreen ? gtk_window_fullscreen(GTK_WINDOW(impl_->window)) : gtk_window_unfullscreen(GTK_WINDOW(impl_->window));
    return {};
  });
}

// For a window that spans several monitors, GDK picks the one that holds the largest part of it.
std::optional<Monitor> GtkHost::current_monitor(std::string_view label) const {
  return impl_->on_main([&]() -> std::optional<Monitor> {
    if (!impl_->is_main(label)) return std::nullopt;
    GdkWindow* gw = gtk_widget_get_window(impl_->window);
    if (!gw) return std::nullopt;
    GdkMonitor* m = gdk_display_get_monitor_at_window(gdk_display_get_default(), gw);
    if (!m) return std::nullopt;
    return Impl::monitor_of(m);
  });
}

// There is no fallback to the first monitor here, unlike in create_window: a display without a
// primary one gives nullopt.
std::optional<Monitor> GtkHost::primary_monitor() const {
  return impl_->on_main([&]() -> std::optional<Monitor> {
    GdkMonitor* m = gdk_display_get_primary_monitor(gdk_display_get_default());
    if (!m) return std::nullopt;
    return Impl::monitor_of(m);
  });
}

std::vector<Monitor> GtkHost::available_monitors() const {
  return impl_->on_main([&] { return impl_->monitors(); });
}

// ---- menu ----

void GtkHost::Impl::predefined(PredefinedItem kind) {
  // Sends the command to the view, where it acts on whatever has the focus in the page. After the
  // window has gone it does nothing.
  auto edit = [this](const char* command) {
    if (view) webkit_web_view_execute_editing_command(WEBKIT_WEB_VIEW(view), command);
  };
  switch (kind) {
    case PredefinedItem::Undo: return edit(WEBKIT_EDITING_COMMAND_UNDO);
    case PredefinedItem::Redo: return edit(WEBKIT_EDITING_COMMAND_REDO);
    case PredefinedItem::Cut: return edit(WEBKIT_EDITING_COMMAND_CUT);
    case PredefinedItem::Copy: return edit(WEBKIT_EDITING_COMMAND_COPY);
    case PredefinedItem::Paste: return edit(WEBKIT_EDITING_COMMAND_PASTE);
    case PredefinedItem::SelectAll: return edit(WEBKIT_EDITING_COMMAND_SELECT_ALL);
    case PredefinedItem::Quit:
      // Takes the same path as the user closing the window: CloseRequested, Destroyed, then the
      // exit request.
      if (window) gtk_window_close(GTK_WINDOW(window));
      return;
    case PredefinedItem::About:
      gtk_show_about_dialog(window ? GTK_WINDOW(window) : nullptr, "program-name", context.product_name.c_str(),
                            "version", context.version.c_str(), nullptr);
      return;
  }
}

// Ties a key to a menu item through the window's accelerator group. The Shortcut record belongs to
// the closure and is deleted when the closure is finalised, for example after build_menubar
// disconnects it; shortcuts keeps the pointer for that.
void GtkHost::Impl::add_shortcut(GtkWidget* item, guint key, GdkModifierType mods) {
  struct Shortcut {
    GtkWidget* item;  // weak: cleared when the item goes with its menu or window
  };
  auto* sc = new Shortcut{item};
  g_object_add_weak_pointer(G_OBJECT(item), reinterpret_cast<gpointer*>(&sc->item));
  GClosure* closure =
      g_cclosure_new(G_CALLBACK(+[](GtkAccelGroup*, GObject*, guint, GdkModifierType, gpointer data) -> gboolean {
                       auto* sc = static_cast<Shortcut*>(data);
                       // A disabled item's shortcut does nothing, as the item itself would.
                       if (!sc->item || !gtk_widget_get_sensitive(sc->item)) return FALSE;
                       // Activating the item runs the same handler as a click. TRUE marks the key
                       // as used, while the FALSE above lets it travel on to the page.
                       gtk_menu_item_activate(GTK_MENU_ITEM(sc->item));
                       return TRUE;
                     }),
                     sc, [](gpointer data, GClosure*) {
                       auto* sc = static_cast<Shortcut*>(data);
                       // If the item is still alive, its weak pointer has to be removed first;
                       // GObject would otherwise write into the deleted record when the item dies.
                       if (sc->item)
                         g_object_remove_weak_pointer(G_OBJECT(sc->item), reinterpret_cast<gpointer*>(&sc->item));
                       delete sc;
                     });
  gtk_accel_group_connect(accel, key, mods, GTK_ACCEL_VISIBLE, closure);
  shortcuts.push_back(closure);
  // The label shows the shortcut as an item's own accelerator would.
  if (GtkWidget* label = gtk_bin_get_child(GTK_BIN(item)); label && GTK_IS_ACCEL_LABEL(label))
    gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), key, mods);
}

// Replaces the whole menu. The old shortcuts are disconnected first, then the old widgets
// destroyed and the map of borrowed pointers cleared, so nothing still refers to an old item when
// the new ones are added.
void GtkHost::Impl::build_menubar(const std::vector<Submenu>& menus) {
  for (GClosure* c : shortcuts) gtk_accel_group_disconnect(accel, c);
  shortcuts.clear();
  gtk_container_foreach(
      GTK_CONTAINER(menubar), [](GtkWidget* child, gpointer) { gtk_widget_destroy(child); }, nullptr);
  items.clear();
  struct Activation {
    Impl* impl;
    std::string id;
    std::optional<PredefinedItem> predefined;
  };
  for (const Submenu& sub : menus) {
    GtkWidget* top = gtk_menu_item_new_with_label(sub.title.c_str());
    GtkWidget* menu = gtk_menu_new();
    gtk_menu_set_accel_group(GTK_MENU(menu), accel);
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), menu);
    for (const MenuEntry& e : sub.entries) {
      GtkWidget* item = nullptr;
      // Each clickable item gets its own record, which its "activate" connection deletes along
      // with itself. A separator has no such connection, so its record is deleted by hand.
      auto* act = new Activation{this, e.id, std::nullopt};
      if (e.kind == MenuEntry::Kind::Separator) {
        delete act;
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
        continue;
      }
      if (e.kind == MenuEntry::Kind::Item) {
        item = gtk_menu_item_new_with_label(e.text.c_str());
        gtk_widget_set_sensitive(item, e.enabled);
        if (e.accelerator) {
          guint key = 0;
          GdkModifierType mods{};
          if (auto text = gtk_accelerator_text(*e.accelerator)) gtk_accelerator_parse(text->c_str(), &key, &mods);
          // key stays 0 when the shortcut cannot be read, and the item then appears without one.
          // "CmdOrCtrl+Shift+N" becomes "<Control><Shift>n", which GTK parses into the key n with
          // the Control and Shift bits.
          if (key != 0) add_shortcut(item, key, mods);
        }
        // If two items share an id, the later one takes the entry. Both stay in the menu, but the
        // setters reach the later one.
        items[e.id] = item;
      } else {
        static const std::map<PredefinedItem, const char*> labels = {
            {PredefinedItem::Undo, "_Undo"},   {PredefinedItem::Redo, "_Redo"},
            {PredefinedItem::Cut, "Cu_t"},     {PredefinedItem::Copy, "_Copy"},
            {PredefinedItem::Paste, "_Paste"}, {PredefinedItem::SelectAll, "Select _All"},
            {PredefinedItem::Quit, "_Quit"},   {PredefinedItem::About, "_About"}};
        // at throws for a kind that is not in the table, so a new predefined item needs a label
        // here as well as a case in predefined. About alone may bring its own text.
        std::string label = e.predefined == PredefinedItem::About && !e.text.empty() ? e.text : labels.at(e.predefined);
        item = gtk_menu_item_new_with_mnemonic(label.c_str());
        act->predefined = e.predefined;
        // The editing items leave their keys to the web view, which handles them where the focus is.
        if (e.predefined == PredefinedItem::Quit) add_shortcut(item, GDK_KEY_q, GDK_CONTROL_MASK);
      }
      g_signal_connect_data(
          item, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
            auto* act = static_cast<Activation*>(data);
            // Predefined items are dealt with inside the host, and the menu handler never hears of
            // them.
            if (act->predefined) return act->impl->predefined(*act->predefined);
            MenuEventHandler h;
            {
              std::lock_guard lock(act->impl->mutex);
              h = act->impl->menu_handler;
            }
            if (h) h(act->id);
          }),
          act, [](gpointer data, GClosure*) { delete static_cast<Activation*>(data); }, GConnectFlags(0));
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(menubar), top);
  }
  // Shows the bar itself along with its items, so a bar that was hidden comes back after a
  // rebuild; a caller that wants it hidden has to hide it again after set_menu.
  gtk_widget_show_all(menubar);
}

Status GtkHost::set_menu(const std::vector<Submenu>& menus) {
  return impl_->on_main([&]() -> Status {
    // Lets the menu be set before the window exists. The bar then waits, owned by the host and
    // hidden, until create_window packs and shows it.
    if (!impl_->menubar) impl_->menubar = GTK_WIDGET(g_object_ref_sink(gtk_menu_bar_new()));
    impl_->build_menubar(menus);
    impl_->menu_set = true;
    if (!impl_->window) gtk_widget_hide(impl_->menubar);
    return {};
  });
}

// Finds ordinary items of the current menu. The id of a predefined item, or a call after the
// window has been destroyed, gives the error.
Status GtkHost::set_menu_item_text(std::string_view id, std::string_view text) {
  return impl_->on_main([&]() -> Status {
    auto it = impl_->items.find(id);
    if (it == impl_->items.end()) return err("menu item not found: " + std::string(id));
    gtk_menu_item_set_label(GTK_MENU_ITEM(it->second), std::string(text).c_str());
    return {};
  });
}

Status GtkHost::set_menu_item_enabled(std::string_view id, bool enabled) {
  return impl_->on_main([&]() -> Status {
    auto it = impl_->items.find(id);
    if (it == impl_->items.end()) return err("menu item not found: " + std::string(id));
    // This switches the item's shortcut as well, since the shortcut's closure tests the item's
    // sensitivity.
    gtk_widget_set_sensitive(it->second, enabled);
    return {};
  });
}

bool GtkHost::has_menu(std::string_view label) const {
  return impl_->on_main([&] { return impl_->is_main(label) && impl_->menu_set; });
}

Status GtkHost::set_menu_bar_visible(std::string_view label, bool visible) {
  return impl_->on_main([&]() -> Status {
    if (!impl_->is_main(label)) return err(no_window(label));
    if (!impl_->menubar) return err("the window has no menu");
    visible ? gtk_widget_show(impl_->menubar) : gtk_widget_hide(impl_->menubar);
    return {};
  });
}

// ---- dialogs ----

void GtkHost::open_dialog(const OpenDialogOptions& options, PathsCallback done) {
  // The call returns before the dialog appears, so the options are copied into the task. done runs
  // later on the main thread, with the chosen paths, or with nullopt if the user cancels.
  post_main([impl = impl_.get(), options, done = std::move(done)]() mutable {
    GtkFileChooserAction action =
        options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
        options.title.c_str(), impl->window ? GTK_WINDOW(impl->window) : nullptr, action, "_Open", "_Cancel");
    GtkFileChooser* fc = GTK_FILE_CHOOSER(chooser);
    gtk_file_chooser_set_select_multiple(fc, options.multiple);
    for (const auto& f : options.filters) {
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, f.name.c_str());
      for (const auto& ext : f.extensions) gtk_file_filter_add_pattern(filter, any_case_pattern(ext).c_str());
      gtk_file_chooser_add_filter(fc, filter);
    }
    if (options.default_path) {
      // A folder is opened as the starting place, while a file is preselected in its own folder.
      // When folders are being chosen, the path is taken as a folder without looking at the disk.
      if (options.directory || std::filesystem::is_directory(*options.default_path)) {
        gtk_file_chooser_set_current_folder(fc, options.default_path->c_str());
      } else {
        gtk_file_chooser_set_filename(fc, options.default_path->c_str());
      }
    }
    // The callback lives on the heap and is attached to the dialog, which deletes it when it is
    // finalised itself.
    auto* cb = new PathsCallback(std::move(done));
    g_object_set_data_full(G_OBJECT(chooser), "quav-done", cb,
                           [](gpointer p) { delete static_cast<PathsCallback*>(p); });
    g_signal_connect(chooser, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer) {
                       auto* cb = static_cast<PathsCallback*>(g_object_get_data(G_OBJECT(dialog), "quav-done"));
                       std::optional<std::vector<std::filesystem::path>> answer;
                       if (response == GTK_RESPONSE_ACCEPT) {
                         answer.emplace();
                         GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
                         for (GSList* f = files; f; f = f->next) {
                           // Both the list and the names in it are handed over by GTK: each name
                           // is freed once copied into a path, and the list after the loop.
                           answer->emplace_back(static_cast<char*>(f->data));
                           g_free(f->data);
                         }
                         g_slist_free(files);
                       }
                       if (cb && *cb) (*cb)(std::move(answer));
                       // Drops the reference from creation, and the callback goes with the dialog,
                       // so this has to come after the callback has been called.
                       g_object_unref(dialog);
                     }),
                     nullptr);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
  });
}

void GtkHost::message_dialog(const MessageDialogOptions& options, ConfirmCallback done) {
  // Returns at once, like open_dialog, and calls done on the main thread with a yes or no.
  post_main([impl = impl_.get(), options, done = std::move(done)]() mutable {
    GtkMessageType type = options.kind == MessageDialogOptions::Kind::Error     ? GTK_MESSAGE_ERROR
                          : options.kind == MessageDialogOptions::Kind::Warning ? GTK_MESSAGE_WARNING
                                                                                : GTK_MESSAGE_INFO;
    GtkButtonsType buttons = options.buttons == MessageDialogOptions::Buttons::OkCancel ? GTK_BUTTONS_OK_CANCEL
                             : options.buttons == MessageDialogOptions::Buttons::YesNo  ? GTK_BUTTONS_YES_NO
                                                                                        : GTK_BUTTONS_OK;
    // The message goes in through "%s", so a percent sign in it is shown as written and not read
    // as a format.
    GtkWidget* dialog =
        gtk_message_dialog_new(impl->window ? GTK_WINDOW(impl->window) : nullptr, GTK_DIALOG_DESTROY_WITH_PARENT, type,
                               buttons, "%s", options.message.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), options.title.c_str());
    auto* cb = new ConfirmCallback(std::move(done));
    g_object_set_data_full(G_OBJECT(dialog), "quav-done", cb,
                           [](gpointer p) { delete static_cast<ConfirmCallback*>(p); });
    g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer) {
                       auto* cb = static_cast<ConfirmCallback*>(g_object_get_data(G_OBJECT(d), "quav-done"));
                       // OK and Yes count as true. Cancel, No and closing the dialog each give
                       // another response, and so false.
                       if (cb && *cb) (*cb)(response == GTK_RESPONSE_OK || response == GTK_RESPONSE_YES);
                       gtk_widget_destroy(GTK_WIDGET(d));
                     }),
                     nullptr);
    gtk_widget_show(dialog);
  });
}

Status GtkHost::save_window_state(std::uint32_t flags) {
  return impl_->on_main([&]() -> Status {
    Impl& im = *impl_;
    if (im.options.config_folder.empty()) return {};
    // Once the window has been destroyed there is nothing to measure, and the entry from an
    // earlier save or from the file is written again.
    if (im.window) {
      SavedWindow now;
      int w, h, x, y;
      gtk_window_get_size(GTK_WINDOW(im.window), &w, &h);
      gtk_window_get_position(GTK_WINDOW(im.window), &x, &y);
      // Kept in GTK's units without scaling, which is how create_window reads them back.
      now.width = w, now.height = h, now.x = x, now.y = y;
      now.maximized = im.maximized;
      now.fullscreen = im.fullscreen;
      SavedWindow before;
      if (auto it = im.saved.find(kMainWindow); it != im.saved.end()) before = it->second;
      // merge_saved combines the earlier entry with the present state according to flags. Without
      // an earlier entry, before holds the defaults.
      im.saved[kMainWindow] = merge_saved(before, now, flags);
    }
    return save_window_state_file(im.options.config_folder / kWindowStateFile, im.saved);
  });
}

Status GtkHost::start_dragging(std::string_view label) {
  return impl_->on_main([&]() -> Status {
    if (!impl_->is_main(label)) return err(no_window(label));
    GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return err("no pointer to drag with");
    int x, y;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    // Hands the move over to the window manager as if button 1 had been pressed at the pointer.
    // The request does not come from a GTK event, so there is no event time to give and the
    // current time is used.
    gtk_window_begin_move_drag(GTK_WINDOW(impl_->window), 1, x, y, GDK_CURRENT_TIME);
    return {};
  });
}

// Creates the host, lets app prepare it and runs the loop, whose exit status it returns. If the
// display cannot be opened, the error goes to the log and to stderr and the result is 1. The host
// is destroyed when this function returns.
int run_gtk_host(const AppContext& context, GtkHostOptions options, HostEntry app) {
  auto host = GtkHost::create(context, std::move(options));
  if (!host.ok()) {
    log_error(kLogTarget, host.error());
    std::fprintf(stderr, "%s\n", host.error().c_str());
    return 1;
  }
  // app runs on the main thread before the loop starts, so the host methods it calls there take
  // effect directly, while anything posted waits for run.
  std::function<void()> on_ready = app ? app(**host) : nullptr;
  return (*host)->run(std::move(on_ready));
}

}  // namespace quav::shell
