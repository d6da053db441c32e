// The seven marketplace commands. Each read runs whole on the blocking pool (its HTTP requests
// included) and answers a value or one refusal word; the cause goes to the log only.
#include "app/marketplace/commands.hpp"

#include <algorithm>
#include <cctype>
#include <exception>
#include <set>

#include "app/library/library_state.hpp"
#include "app/marketplace/marketplace.hpp"
#include "library/packs.hpp"
#include "marketplace/catalogue.hpp"
#include "marketplace/pack_files.hpp"
#include "marketplace/pages.hpp"
#include "shell/log.hpp"

namespace quav::app {

namespace mk = quav::marketplace;

namespace {

// log_marketplace_failure picks among the first three words by the kind of error. Once its
// arguments are read, marketplace_add answers only the last two, so a market that can't be reached
// is plain kFailed there.
constexpr const char* kUnreadable = "unreadable";
constexpr const char* kUnreachable = "unreachable";
constexpr const char* kNeedsNewerApp = "needs_newer_app";
constexpr const char* kAlreadyAdded = "already_added";
constexpr const char* kFailed = "failed";

// A missing HTTPS client counts as unreadable, so log_marketplace_failure logs it as an error and
// answers kUnreadable, not kUnreachable.
mk::MarketError no_client() { return mk::MarketError::unreadable(kNoHttpsClient); }

// Every line here may carry names from the market: their control characters are written out.
void say(void (*log)(std::string_view, std::string_view), const std::string& line) {
  log(kMarketLog, mk::escape_controls(line));
}

// Tells the page how a pack's files come in: once per hundredth of the whole (every 256 KiB while
// the whole is not known), and at the end.
class ProgressEvents {
 public:
  // `step` is kept as a bare pointer, so it must outlive the object; the callers here pass
  // literals. Without an `item` the payload has no such key at all.
  ProgressEvents(App& app, std::string pack, const char* step, std::optional<std::string> item = std::nullopt)
      : app_(app), pack_(std::move(pack)), step_(step), item_(std::move(item)) {}
  void operator()(std::uint64_t received, std::uint64_t total) {
    // next_ starts at 0, so the first call always sends. A count equal to the total passes
    // whatever the threshold, so the page gets the end even when the last piece is small.
    if (received < next_ && received != total) return;
    // The threshold is set from the count just sent, not from fixed marks: with a total of 1000,
    // an event at 12 puts the next at 22, and a jump to 500 sends one event, not many. For totals
    // under 100 the division gives 0, and the floor of 1 keeps a repeated count from being sent
    // again.
    next_ = received + (total > 0 ? std::max<std::uint64_t>(total / 100, 1) : 256 * 1024);
    nlohmann::ordered_json payload;
    payload["pack"] = pack_;
    payload["step"] = step_;
    if (item_) payload["item"] = *item_;
    payload["received"] = received;
    payload["total"] = total;
    app_.emit(kMarketProgressEvent, std::move(payload));
  }

 private:
  App& app_;
  std::string pack_;
  const char* step_;
  std::optional<std::string> item_;
  std::uint64_t next_ = 0;
};

// The fetch object, or none when start-up could make no HTTPS client (or made no state at all).
struct Market {
  // Owning the state here keeps it alive for the whole command, and with it the raw pointer
  // fetch() hands out; don't let that pointer outlive the Market.
  std::shared_ptr<Marketplace> state;
  const mk::MarketFetch* fetch() const { return state && state->fetch ? state->fetch.get() : nullptr; }
  std::string version() const { return state ? state->version : std::string(); }
};

Market market_of(App& app) { return Market{app.state<Marketplace>()}; }

// A job that throws ends without an outcome: logged, and refused with the word given.
template <class F>
void guarded(Request& request, const char* word, F&& body) {
  try {
    // The body answers the request itself. A `return request.fail(...)` inside it leaves only the
    // lambda, so nothing that must be skipped on failure may follow the guarded call.
    body();
  } catch (const std::exception& e) {
    say(shell::log_error, std::string("marketplace: a read ended early: ") + e.what());
    request.fail(word);
  }
}

std::string pack_label(std::string_view id) { return "pack " + std::string(id); }

// The first card with the id, byte for byte; failures logged under their labels.
std::optional<mk::Card> find_card(const Market& market, Request& request, const std::string& id) {
  // An empty result means the request has already been refused, so callers just return. A card in
  // hand also proves that fetch() isn't null, which is why they dereference it without a test of
  // their own.
  const auto* fetch = market.fetch();
  if (!fetch) {
    request.fail(log_marketplace_failure(mk::kCataloguePath, no_client()));
    return std::nullopt;
  }
  auto catalogue = mk::read_catalogue(*fetch, market.version());
  if (!catalogue) {
    request.fail(log_marketplace_failure(mk::kCataloguePath, catalogue.error()));
    return std::nullopt;
  }
  // The catalogue is local and dropped on return, so the card is moved out of it; the loop
  // variable must stay non-const for that.
  for (auto& card : catalogue->packs)
    if (card.id == id) return std::move(card);
  // An id that no card has is answered as kUnreadable, the same word as for a catalogue that can't
  // be parsed; only the log tells them apart.
  request.fail(log_marketplace_failure(pack_label(id), mk::MarketError::unreadable("not in the catalogue")));
  return std::nullopt;
}

// Copies the whole length, NUL bytes included; a char of -1 becomes 255, so bytes above 127 keep
// their pattern.
std::vector<std::uint8_t> bytes_of(const std::string& s) { return std::vector<std::uint8_t>(s.begin(), s.end()); }

// {"pack": id} or {"kind": one of the four names}, and nothing else.
Result<std::variant<std::string, mk::ContentKind>> read_page_argument(const Args& args) {
  auto v = args.value_ref("page");
  if (!v) return err(std::move(v).error());
  const nlohmann::json& page = **v;
  if (!page.is_object()) return err(args.error("page", invalid_type(page, "a map")));
  // Refuses {} as well as {"pack": ..., "kind": ...}, and so guarantees that begin() below points
  // at an entry.
  if (page.size() != 1) return err(args.error("page", "expected exactly one of `pack` or `kind`"));
  const auto entry = page.begin();
  const std::string key = entry.key();
  const nlohmann::json& value = entry.value();
  // The key is judged before its value, so a wrong key is named even when its value has the wrong
  // type too.
  if (key != "pack" && key != "kind")
    return err(args.error("page", "unknown variant `" + key + "`, expected `pack` or `kind`"));
  if (!value.is_string()) return err(args.error("page", invalid_type(value, "a string")));
  const auto text = value.get<std::string>();
  // Any text passes as a pack id here, an empty one included; find_card refuses those the
  // catalogue doesn't have.
  if (key == "pack") return std::variant<std::string, mk::ContentKind>(text);
  auto kind = mk::parse_content_kind(text);
  if (!kind)
    return err(args.error(
        "page",
        "unknown variant `" + text + "`, expected one of `exercises`, `routines`, `chord-progressions`, `drum-beats`"));
  return std::variant<std::string, mk::ContentKind>(*kind);
}

Result<mk::Practices> read_practices(const Args& args) {
  auto v = args.value_ref("practices");
  if (!v) return err(std::move(v).error());
  const nlohmann::json& object = **v;
  if (!object.is_object()) return err(args.error("practices", invalid_type(object, "a map")));
  mk::Practices out;
  for (const auto& [item, value] : object.items()) {
    // The first bad item ends the read and nothing is kept of the others. The reader knows only
    // the value, so the item's name is put in front of its message here. An empty map is fine and
    // gives no practices.
    auto practice = library::read_exercise_practice(value);
    if (!practice) return err(args.error("practices", "`" + item + "`: " + practice.error()));
    out.insert_or_assign(item, std::move(*practice));
  }
  return out;
}

// Item to {"size": bytes, "sha256": 64 hexadecimal digits}: what the store read of each file it
// worked the settings out from.
Result<mk::CheckedFiles> read_checked(const Args& args) {
  auto v = args.value_ref("checked");
  if (!v) return err(std::move(v).error());
  const nlohmann::json& object = **v;
  if (!object.is_object()) return err(args.error("checked", invalid_type(object, "a map")));
  mk::CheckedFiles out;
  for (const auto& [item, value] : object.items()) {
    // clang 14 cannot capture a structured binding, so the lambda takes a plain copy of the name
    auto bad = [&args, name = item](const std::string& why) {
      return err(args.error("checked", "`" + name + "`: " + why));
    };
    if (!value.is_object()) return bad(invalid_type(value, "a map"));
    // Only these two fields are looked up; others in the entry are ignored, unlike in
    // read_page_argument. Both must be present before either one's type is checked.
    auto size = value.find("size");
    auto hash = value.find("sha256");
    if (size == value.end()) return bad("missing field `size`");
    if (hash == value.end()) return bad("missing field `sha256`");
    auto bytes = read_u64(*size);
    if (!bytes) return bad("`size`: " + bytes.error());
    if (!hash->is_string()) return bad("`sha256`: " + invalid_type(*hash, "a string"));
    std::string digest = hash->get<std::string>();
    // The length is compared first, so 63 or 65 digits fail without a look at the characters. The
    // cast matters: isxdigit is undefined for a negative char.
    const bool hex = digest.size() == 64 && std::all_of(digest.begin(), digest.end(), [](char c) {
                       return std::isxdigit(static_cast<unsigned char>(c)) != 0;
                     });
    if (!hex) return bad("`sha256`: expected 64 hexadecimal digits");
    // Digests are kept in lower case, so "AB12..." and "ab12..." give the same CheckedFile.
    for (char& c : digest) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    out.insert_or_assign(item, mk::CheckedFile{*bytes, std::move(digest)});
  }
  return out;
}

// Takes the prepared pack apart: texts, settings and file bytes are moved, so the pack is spent
// afterwards and the file contents aren't copied.
library::PackInstall install_of(mk::PackToAdd&& pack) {
  library::PackInstall out;
  out.pack_id = std::move(pack.id);
  out.title = std::move(pack.title);
  out.items = std::move(pack.items);
  out.version = pack.version;
  for (auto& f : pack.files) {
    library::ExerciseFields fields;
    fields.name = std::move(f.name);
    fields.instructions = std::move(f.instructions);
    fields.target_bpm = f.target;
    library::TabContent content;
    content.track = f.track;
    // A file without a bar range leaves content.bars as TabContent sets it up; a range is carried
    // over unchecked.
    if (f.bars) content.bars = library::BarRange{f.bars->first, f.bars->last};
    content.along = std::move(f.along);
    fields.content = std::move(content);
    fields.practice = std::move(f.practice);
    out.exercises.push_back({std::move(f.file), std::move(fields), std::move(f.bytes)});
  }
  return out;
}

}  // namespace

// Logs the cause and returns the word, so a caller can refuse and log in one expression. The level
// follows the kind: info for a newer app needed, error for unreadable, warning for unreachable.
std::string log_marketplace_failure(std::string_view label, const mk::MarketError& error) {
  const std::string l(label);
  switch (error.kind) {
    case mk::MarketErrorKind::NeedsNewer:
      say(shell::log_info, "marketplace: " + l + " needs a newer Quavelin");
      return kNeedsNewerApp;
    case mk::MarketErrorKind::Unreadable:
      say(shell::log_error, "marketplace: " + l + " can't be read: " + error.text());
      return kUnreadable;
    // Leaves the switch for the lines below, which give the function a return on every path. A new
    // kind added without a case would end there too and be answered as unreachable.
    case mk::MarketErrorKind::Unreachable: break;
  }
  say(shell::log_warn, "marketplace: " + l + " can't be reached: " + error.text());
  return kUnreachable;
}

void handlers::marketplace_catalogue(App& app, Request& request, const Command&) {
  guarded(request, kUnreadable, [&] {
    const Market market = market_of(app);
    if (!market.fetch()) return request.fail(log_marketplace_failure(mk::kCataloguePath, no_client()));
    auto catalogue = mk::read_catalogue(*market.fetch(), market.version());
    if (!catalogue) return request.fail(log_marketplace_failure(mk::kCataloguePath, catalogue.error()));
    // Warnings don't refuse the command: each is logged and the rest of the catalogue is still
    // answered.
    for (const auto& warning : catalogue->warnings) say(shell::log_warn, "marketplace: " + warning + ", left out");
    request.resolve(mk::catalogue_json(*catalogue));
  });
}

void handlers::marketplace_page(App& app, Request& request, const Command&) {
  QUAV_ARG(page, request, read_page_argument(request.args()));
  guarded(request, kUnreadable, [&] {
    const Market market = market_of(app);
    if (const auto* kind = std::get_if<mk::ContentKind>(&page)) {
      const std::string label = "kind " + std::string(mk::content_kind_name(*kind));
      if (!market.fetch()) return request.fail(log_marketplace_failure(label, no_client()));
      auto blocks = mk::read_kind_page(*market.fetch(), *kind);
      if (!blocks) return request.fail(log_marketplace_failure(label, blocks.error()));
      return request.resolve(mk::kind_page_json(*blocks));
    }
    // The kind branch above returns on every path, so the variant holds the id here and std::get
    // can't throw.
    const auto& id = std::get<std::string>(page);
    auto card = find_card(market, request, id);
    if (!card) return;
    auto content = mk::read_pack_page(*market.fetch(), *card);
    if (!content) return request.fail(log_marketplace_failure(pack_label(id), content.error()));
    request.resolve(mk::pack_page_json(*content));
  });
}

void handlers::marketplace_image(App& app, Request& request, const Command&) {
  QUAV_ARG(name, request, request.args().text("name"));
  guarded(request, kUnreadable, [&] {
    const Market market = market_of(app);
    // Both arms need one type, so the missing client is wrapped as a failed result and takes the
    // same path as a failed read.
    auto image = market.fetch() ? mk::read_market_image(*market.fetch(), name)
                                : mk::MarketResult<std::string>(Err<mk::MarketError>{no_client()});
    if (image) return request.resolve_bytes(bytes_of(*image));
    // Doesn't go through log_marketplace_failure: each failed image is only a warning, and a
    // NeedsNewer error is answered as kUnreadable.
    say(shell::log_warn, "marketplace: an image can't be read, drawn instead: " + image.error().text());
    request.fail(image.error().kind == mk::MarketErrorKind::Unreachable ? kUnreachable : kUnreadable);
  });
}

void handlers::marketplace_pack_lines(App& app, Request& request, const Command&) {
  QUAV_ARG(pack, request, request.args().text("pack"));
  guarded(request, kUnreadable, [&] {
    const Market market = market_of(app);
    auto card = find_card(market, request, pack);
    if (!card) return;
    auto lines = mk::read_pack_lines(*market.fetch(), *card);
    if (!lines) return request.fail(log_marketplace_failure(pack_label(pack), lines.error()));
    request.resolve(mk::pack_lines_json(*lines));
  });
}

void handlers::marketplace_exercise_file(App& app, Request& request, const Command&) {
  const Args args = request.args();
  QUAV_ARG(pack, request, args.text("pack"));
  QUAV_ARG(item, request, args.text("item"));
  // Only these two words get through, so below anything that isn't "listen" is "settings".
  QUAV_ARG(why, request, args.choice("why", {"listen", "settings"}));
  guarded(request, kUnreadable, [&] {
    const Market market = market_of(app);
    auto card = find_card(market, request, pack);
    if (!card) return;
    // The settings are read for an add, whose progress the page shows from its first byte.
    ProgressEvents events(app, pack, "settings", item);
    // The callback is always passed but forwards counts for "settings" only; a file fetched to
    // listen to sends no progress events.
    auto file = mk::fetch_exercise_file(*market.fetch(), *card, item,
                                        why == "listen" ? mk::FetchWhy::Listen : mk::FetchWhy::Plain,
                                        [&](std::uint64_t received, std::uint64_t total) {
                                          if (why == "settings") events(received, total);
                                        });
    if (!file) return request.fail(log_marketplace_failure(pack_label(pack), file.error()));
    request.resolve_bytes(bytes_of(*file));
  });
}

void handlers::marketplace_add(App& app, Request& request, const Command&) {
  auto state = take_state<LibraryState>(app, request, "library");
  if (!state) return;
  const Args args = request.args();
  QUAV_ARG(id, request, args.text("id"));
  QUAV_ARG(practices, request, read_practices(args));
  QUAV_ARG(checked, request, read_checked(args));
  guarded(request, kFailed, [&] {
    // Writes the full cause to the log and answers the bare word. It returns nothing, so `return
    // failed(...)` ends the job in one step.
    auto failed = [&](const std::string& text) {
      say(shell::log_error, "marketplace: pack " + id + " couldn't be added: " + text);
      request.fail(kFailed);
    };
    const Market market = market_of(app);
    if (!market.fetch()) return failed(kNoHttpsClient);

    // The add takes the library lock twice, here to list what is present and below to install, and
    // holds it during neither the download nor the checks. The library may change in between, so
    // this list can be out of date by the time of the install.
    std::set<std::string> in_library;
    std::optional<std::string> listing_error;
    // Two failures are kept apart: `refused` means the library couldn't be used at all, while
    // listing_error carries a failed listing out of the lambda, which has no result of its own.
    if (auto refused = with_library(*state, [&](const library::Library& l) {
          auto listed = library::list_library_pack_items(l);
          if (!listed.ok()) {
            listing_error = listed.error().text();
            return;
          }
          // Several entries may share the pack id, and their items are merged: {a, b} and {b, c}
          // give {a, b, c}.
          for (const auto& entry : listed.value())
            if (entry.pack_id == id) in_library.insert(entry.items.begin(), entry.items.end());
        }))
      return failed(*refused);
    if (listing_error) return failed(*listing_error);

    auto catalogue = mk::read_catalogue(*market.fetch(), market.version());
    if (!catalogue) return failed(catalogue.error().text());
    // The card stays an iterator into `catalogue`, which must therefore live unchanged until
    // check_pack_content returns. find_card isn't used, as it would answer its own words instead
    // of kFailed.
    auto card =
        std::find_if(catalogue->packs.begin(), catalogue->packs.end(), [&](const mk::Card& c) { return c.id == id; });
    if (card == catalogue->packs.end()) return failed("not in the catalogue");
    // No item is named, so the page gets these counts for the pack as a whole.
    ProgressEvents events(app, id, "add");
    auto prepared =
        mk::check_pack_content(*market.fetch(), *card, market.version(), in_library, practices, checked,
                               [&](std::uint64_t received, std::uint64_t total) { events(received, total); });
    if (!prepared) return failed(prepared.error().text());

    // Built before the lock is taken, so the lock covers only the install itself.
    const library::PackInstall install = install_of(std::move(*prepared));
    // Starts empty because the result exists only once the lambda has run; past the refusal check
    // below it is always set.
    std::optional<library::LibResult<library::PackInstalled>> installed;
    if (auto refused = with_library(
            *state, [&](const library::Library& l) { installed.emplace(library::install_pack_exercises(l, install)); }))
      return failed(*refused);
    // Same order as change_library: the event goes out after the lock is released and before the
    // answer, even when the install failed. It is written out here because the error must first be
    // sorted into two words.
    app.emit(kLibraryChanged, nullptr);
    if (installed->ok()) {
      say(shell::log_info,
          "marketplace: pack " + id + " added, " + std::to_string(installed->value().added) + " exercises");
      return request.resolve();
    }
    // A pack that is already there has its own word and isn't logged as a failure.
    if (installed->error().kind == library::LibraryErrorKind::PackInLibrary) return request.fail(kAlreadyAdded);
    failed(installed->error().text());
  });
}

void handlers::marketplace_packs_in_library(App& app, Request& request, const Command&) {
  auto state = take_state<LibraryState>(app, request, "library");
  if (!state) return;
  // Failures here are answered with the library's own text, not with one of the words above,
  // because read_library writes the answer.
  read_library(request, *state, library::list_library_pack_items, [](const std::vector<library::PackItems>& packs) {
    // Made as an array from the start, so a library without packs answers [] rather than null.
    auto out = nlohmann::ordered_json::array();
    for (const auto& p : packs) {
      nlohmann::ordered_json entry;
      entry["id"] = p.pack_id;
      entry["items"] = p.items;
      out.push_back(std::move(entry));
    }
    return out;
  });
}

}  // namespace quav::app
