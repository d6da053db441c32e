// Opens the real window with the embedded front end and a small menu, waits until the page has
// drawn on its dark background, saves a screenshot of the screen and reports what it saw.
//   quav_window_smoke <screenshot.png> [seconds]
#include <gtk/gtk.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "shell/gtk/gtk_host.hpp"

using namespace quav::shell;

namespace {

struct Seen {
  long page = 0;    // pixels of the page colour #1C1C1E
  long bright = 0;  // light pixels: the page's text
  long total = 0;
};

Seen look(GdkPixbuf* pb) {
  Seen s;
  int w = gdk_pixbuf_get_width(pb), h = gdk_pixbuf_get_height(pb);
  int stride = gdk_pixbuf_get_rowstride(pb), n = gdk_pixbuf_get_n_channels(pb);
  const guchar* px = gdk_pixbuf_get_pixels(pb);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const guchar* p = px + y * stride + x * n;
      if (std::abs(p[0] - 28) <= 3 && std::abs(p[1] - 28) <= 3 && std::abs(p[2] - 30) <= 3) ++s.page;
      if (p[0] > 200 && p[1] > 200 && p[2] > 200) ++s.bright;
      ++s.total;
    }
  }
  return s;
}

GdkPixbuf* grab() {
  GdkWindow* root = gdk_get_default_root_window();
  return gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root), gdk_window_get_height(root));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: quav_window_smoke <screenshot.png> [seconds]\n");
    return 2;
  }
  std::string out = argv[1];
  int seconds = argc > 2 ? std::atoi(argv[2]) : 30;

  AppContext context = generate_context(embedded_assets());
  int verdict = 1;
  return run_gtk_host(context, {}, [&](Host& host) -> std::function<void()> {
    host.set_command_handler(
        [](std::string name, CommandBody, Reply reply) { reply.reject("Command " + name + " not found"); });
    return [&host, &context, &verdict, out, seconds] {
      std::vector<Submenu> menu = {
          {"File",
           false,
           {{MenuEntry::Kind::Item, "settings", "Settings…", "CmdOrCtrl+,"},
            {MenuEntry::Kind::Predefined, "", "", {}, true, PredefinedItem::Quit}}},
          {"View", false, {{MenuEntry::Kind::Item, "full-screen", "Full Screen", "F11"}}},
      };
      if (auto s = host.set_menu(menu); !s.ok()) std::fprintf(stderr, "menu: %s\n", s.error().c_str());
      if (auto s = host.create_window(context.main_window.window); !s.ok()) {
        std::fprintf(stderr, "window: %s\n", s.error().c_str());
        host.request_exit(1);
        return;
      }
      auto started = std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::now());
      auto seen_text = std::make_shared<int>(0);
      // Polls the screen until the page's text shows on the page colour, then keeps the picture.
      auto* poll = new std::function<bool()>([&host, &verdict, out, seconds, started, seen_text] {
        GdkPixbuf* pb = grab();
        if (!pb) return true;
        Seen s = look(pb);
        bool drawn = s.page * 10 > s.total * 3 && s.bright > 300;
        bool late = std::chrono::steady_clock::now() - *started > std::chrono::seconds(seconds);
        if (drawn) ++*seen_text;
        // a second look after the first, so the answer of the page's first command is on screen too
        if (*seen_text >= 3 || late) {
          gdk_pixbuf_save(pb, out.c_str(), "png", nullptr, nullptr);
          std::printf("page-colour pixels %ld of %ld, text pixels %ld\n", s.page, s.total, s.bright);
          verdict = drawn ? 0 : 1;
          g_object_unref(pb);
          host.request_exit(verdict);
          return false;
        }
        g_object_unref(pb);
        return true;
      });
      g_timeout_add_full(
          G_PRIORITY_DEFAULT, 500,
          [](gpointer p) -> gboolean {
            return (*static_cast<std::function<bool()>*>(p))() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
          },
          poll, [](gpointer p) { delete static_cast<std::function<bool()>*>(p); });
    };
  });
}
