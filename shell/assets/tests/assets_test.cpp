/*
 * Checks the path from a stored asset to a served answer: compressing and decompressing single
 * files, finding a request in a table, falling back to the page and building the policy header.
 * The serving tests fill a Fixture, build an AssetTable from its entries and ask serve_asset for a
 * request path. The entries hold raw pointers into buffers the fixture owns, so the fixture stays
 * alive beside its table. The last two tests use no made-up files: one walks the embedded table,
 * the other pins the values of the generated context.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "shell/assets/assets.hpp"
#include "shell/assets/brotli_codec.hpp"
#include "shell/assets/context.hpp"

namespace quav::shell {
namespace {

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }
std::string text_of(const std::vector<std::uint8_t>& b) { return {b.begin(), b.end()}; }

// A table built the way the build builds it: each file compressed on its own.
using Files = std::vector<std::pair<std::string, std::string>>;

// The entries point into `stored`, so they are made in a last pass, once `stored` has stopped
// growing. Adding to `stored` afterwards could move its elements away from under them.
struct Fixture {
  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> stored;
  std::vector<EmbeddedAsset> entries;

  // `raw` files go in without compression, which lets a test plant bytes that do not decode.
  explicit Fixture(Files files, std::vector<std::pair<std::string, std::vector<std::uint8_t>>> raw = {}) {
    for (auto& [path, text] : files) stored.emplace_back(path, compress_asset(bytes_of(text)));
    for (auto& r : raw) stored.push_back(std::move(r));
    for (auto& [path, data] : stored) entries.push_back({path, data.data(), data.size()});
  }
};

TEST(AssetCodec, RoundTripsAcrossStepBoundaries) {
  // A fixed seed, so a failing size fails again with the same bytes.
  std::mt19937 rng(7);
  // The sizes sit around multiples of 4096: nothing, one byte, one short of a step, exactly one,
  // one over, three steps and 5 bytes (12293), and one large input.
  for (std::size_t size : {0u, 1u, 4095u, 4096u, 4097u, 3u * 4096u + 5u, 700'000u}) {
    std::vector<std::uint8_t> data(size);
    // half random, half repetitive, so both the literal and the match paths are used
    for (std::size_t i = 0; i < size; ++i) data[i] = i < size / 2 ? rng() & 0xff : "abcabd"[i % 6];
    auto stream = compress_asset(data);
    auto back = decompress_asset(stream);
    ASSERT_TRUE(back) << size;
    EXPECT_EQ(*back, data) << size;
  }
}

TEST(AssetCodec, DamagedStreamsCountAsMissing) {
  std::string text(20'000, 'x');
  // 7919 leaves 15 when divided by 26, so the letters advance by 15 each time (a, p, e, t, ...)
  // and all 26 occur before the pattern repeats.
  for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + (i * 7919) % 26);
  auto stream = compress_asset(bytes_of(text));

  auto truncated = stream;
  truncated.resize(stream.size() / 2);
  EXPECT_FALSE(decompress_asset(truncated));

  // The stream itself is whole here. Decoding has to notice the byte left over after its end
  // instead of returning the text it already has.
  auto trailing = stream;
  trailing.push_back(0x42);
  EXPECT_FALSE(decompress_asset(trailing));

  std::vector<std::uint8_t> garbage = bytes_of("this is not a brotli stream at all");
  EXPECT_FALSE(decompress_asset(garbage));

  // No input at all is not an empty file: the size 0 round trip above yields a stream that does
  // decode.
  EXPECT_FALSE(decompress_asset({}));
}

// Has neither script-src nor style-src, so either one in a served header was added by the code
// under test.
const ContentSecurityPolicy kPolicy = {
    {"base-uri", "'none'"},      {"connect-src", "ipc:"},  {"default-src", "'self'"},
    {"img-src", "'self' blob:"}, {"object-src", "'none'"},
};

TEST(ServeAsset, PathsAndFallbacks) {
  Fixture f(Files{{"/index.html", "<!doctype html><div id=\"root\"></div>"},
                  {"/about.html", "about page"},
                  {"/docs/index.html", "docs page"},
                  {"/assets/index-AbC12345.js", "console.log(1)"},
                  {"/assets/index-AbC12345.css", "body{}"},
                  {"/assets/quavelin-icon-x1.png", "PNG"},
                  {"/assets/Bravura-x2.woff2", "WOFF2"}},
            {{"/assets/broken.js", bytes_of("not brotli")}});
  AssetTable table(f.entries);

  // The type is compared by prefix because a served type can carry a charset after it, as in
  // "text/javascript; charset=utf-8".
  struct Case {
    const char* request;
    const char* found;
    std::string_view type_prefix;
  };
  // "/about" is found by adding ".html", "/docs" by adding "/index.html", and "/today" by neither,
  // so it gets the root page. An escaped "%2D" matches the "-" in the stored name, and "?v=2"
  // plays no part in the lookup.
  const Case cases[] = {
      {"/", "/index.html", "text/html"},
      {"", "/index.html", "text/html"},
      {"/index.html", "/index.html", "text/html"},
      {"/today", "/index.html", "text/html"},
      {"/today/", "/index.html", "text/html"},
      {"/about", "/about.html", "text/html"},
      {"/docs", "/docs/index.html", "text/html"},
      {"/docs/", "/docs/index.html", "text/html"},
      {"/assets/index-AbC12345.js", "/assets/index-AbC12345.js", "text/javascript"},
      {"/assets/index%2DAbC12345.js", "/assets/index-AbC12345.js", "text/javascript"},
      {"/assets/index-AbC12345.js?v=2", "/assets/index-AbC12345.js", "text/javascript"},
      {"/assets/index-AbC12345.css", "/assets/index-AbC12345.css", "text/css"},
      {"/assets/quavelin-icon-x1.png", "/assets/quavelin-icon-x1.png", "image/png"},
      {"/assets/Bravura-x2.woff2", "/assets/Bravura-x2.woff2", "font/woff2"},
      {"/assets/broken.js", "/index.html", "text/html"},  // undecodable counts as missing
      {"/%zz", "/index.html", "text/html"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    auto served = serve_asset(table, c.request, kPolicy);
    ASSERT_TRUE(served);
    EXPECT_EQ(served->path, c.found);
    EXPECT_EQ(served->content_type.substr(0, c.type_prefix.size()), c.type_prefix);
    // The policy goes with the file that was found, not the one requested: "/today" carries one
    // because it ends up at "/index.html".
    EXPECT_EQ(served->policy.has_value(), served->path.ends_with(".html"));
  }
  // Dereferences without a check; the loop's ASSERT has already stopped the test if this path is
  // not served.
  EXPECT_EQ(text_of(serve_asset(table, "/assets/index-AbC12345.js", kPolicy)->bytes), "console.log(1)");
}

// The fallback needs "/index.html" in the table. Without it a miss has no answer, while an exact
// hit still works.
TEST(ServeAsset, NoPageAtAllIsAnError) {
  Fixture f(Files{{"/assets/a.js", "x"}});
  AssetTable table(f.entries);
  EXPECT_FALSE(serve_asset(table, "/", kPolicy));
  EXPECT_FALSE(serve_asset(table, "/missing.css", kPolicy));
  EXPECT_TRUE(serve_asset(table, "/assets/a.js", kPolicy));
}

TEST(PolicyHeader, ScriptHashesFollowSelfAndNoStyleDirectiveIsAdded) {
  // Shaped like a real source: a SHA-256 digest is 32 bytes, which base64 writes as 43 characters
  // and one "=".
  const std::string h1 = "'sha256-" + std::string(43, 'A') + "='";
  const std::string h2 = "'sha256-" + std::string(43, 'B') + "='";
  Fixture f(Files{{"/index.html", "page"}});
  // The page is listed with no style hashes, and an empty list must not bring in a style-src
  // directive.
  AssetTable table(f.entries, {h1, h2}, {{"/index.html", {}}});
  auto served = serve_asset(table, "/", kPolicy);
  ASSERT_TRUE(served && served->policy);
  EXPECT_EQ(*served->policy,
            "base-uri 'none'; connect-src ipc:; default-src 'self'; img-src 'self' blob:; object-src 'none'; "
            "script-src 'self' " +
                h1 + " " + h2);
  EXPECT_EQ(served->policy->find("style-src"), std::string::npos);
}

TEST(PolicyHeader, Variants) {
  struct Case {
    ContentSecurityPolicy policy;
    std::vector<std::string> scripts, styles, connect;
    std::string expected;
  };
  // Hashes join the end of a directive that exists, whose own sources stay as written. A missing
  // directive is created with 'self' in front, and with no hashes nothing is added.
  const Case cases[] = {
      {{{"default-src", "'self'"}}, {}, {}, {}, "default-src 'self'"},
      {{{"script-src", "'self'"}}, {"'sha256-x'"}, {}, {}, "script-src 'self' 'sha256-x'"},
      {{{"script-src", "'none' 'self'"}}, {"'sha256-x'"}, {}, {}, "script-src 'none' 'self' 'sha256-x'"},
      {{{"default-src", "'self'"}}, {}, {"'sha256-s'"}, {}, "default-src 'self'; style-src 'self' 'sha256-s'"},
      {{{"connect-src", "ipc:"}},
       {},
       {},
       {"http://127.0.0.1:4000", "ws://127.0.0.1:4000"},
       "connect-src ipc: http://127.0.0.1:4000 ws://127.0.0.1:4000"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(build_policy_header(c.policy, c.scripts, c.styles, c.connect), c.expected);
  }
}

TEST(PercentDecode, Cases) {
  EXPECT_EQ(percent_decode("a%20b"), "a b");
  EXPECT_EQ(percent_decode("%e2%80%a6"), "\xe2\x80\xa6");
  // An escape that is cut short or has a non-hex digit stays in the text as it is; it neither
  // fails nor loses characters.
  EXPECT_EQ(percent_decode("100%"), "100%");
  EXPECT_EQ(percent_decode("%4"), "%4");
  EXPECT_EQ(percent_decode("%g1"), "%g1");
}

// The table generated from the front end's real build output.
TEST(EmbeddedAssets, HoldTheBuiltPage) {
  const AssetTable& table = embedded_assets();
  auto paths = table.paths();
  ASSERT_FALSE(paths.empty());
  bool script = false;
  for (const auto& p : paths) {
    SCOPED_TRACE(p);
    EXPECT_EQ(p.front(), '/');
    auto bytes = table.get(p);
    ASSERT_TRUE(bytes);
    if (p.ends_with(".js")) {
      script = true;
      auto served = serve_asset(table, p, generate_context(table).policy);
      ASSERT_TRUE(served);
      EXPECT_FALSE(served->policy);
      EXPECT_EQ(served->bytes.size(), bytes->size());
      EXPECT_EQ(served->content_type, "text/javascript; charset=utf-8");
    }
  }
  // The script checks in the loop run just for paths ending in ".js", so without this a table with
  // no script would pass.
  EXPECT_TRUE(script);

  auto page = serve_asset(table, "/", generate_context(table).policy);
  ASSERT_TRUE(page && page->policy);
  std::string html = text_of(page->bytes);
  EXPECT_NE(html.find("<div id=\"root\"></div>"), std::string::npos);
  EXPECT_NE(html.find("<html lang=\"en\" class=\"dark\">"), std::string::npos);
  // The policy expected below has no style-src and no data: source, so a browser would block
  // inline styles and data: images in this page.
  EXPECT_EQ(html.find("<style"), std::string::npos);
  EXPECT_EQ(html.find("data:"), std::string::npos);
  EXPECT_EQ(*page->policy,
            "base-uri 'none'; connect-src ipc:; default-src 'self'; img-src 'self' blob:; object-src 'none'");
}

TEST(Context, FixedValues) {
  // An empty table is enough, as none of the values checked here depends on a file being present.
  AssetTable empty({});
  AppContext c = generate_context(empty);
  EXPECT_EQ(c.product_name, "Quavelin");
  EXPECT_EQ(c.version, "0.9.0");
  EXPECT_EQ(c.identifier, "com.morlend.quavelin.desktop");
  EXPECT_EQ(c.package.description, "Quavelin desktop app");
  EXPECT_EQ(c.package.package_name, "quavelin");
  const WindowConfig& w = c.main_window.window;
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.title, "Quavelin");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.width, 1638);
  EXPECT_EQ(w.height, 989);
  EXPECT_EQ(w.min_width, 960);
  EXPECT_EQ(w.min_height, 600);
  EXPECT_EQ(w.background, "#1C1C1E");
  EXPECT_TRUE(c.main_window.center);
  EXPECT_TRUE(c.main_window.prevent_overflow);
  auto updater = c.plugin_config("updater");
  ASSERT_TRUE(updater);
  // The count makes an extra updater key fail the test, even one that is not looked up by name.
  EXPECT_EQ(updater->size(), 2u);
  EXPECT_EQ((*updater)["requireSignedVersion"], true);
  EXPECT_FALSE(c.plugin_config("dialog"));
}

}  // namespace
}  // namespace quav::shell
