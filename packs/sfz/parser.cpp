/*
 * Turns SFZ text into a flat list of regions. parse_sfz has the preprocessor expand includes and
 * defines, then one scan splits the result into headers and opcodes. Opcodes are kept as views in
 * a list per header level and are interpreted when a region ends, at the next header or at the end
 * of the text. The levels are then merged from global down to region, the inner one winning, and
 * one region is emitted or dropped. The expanded text must outlive the scan, because names and
 * values point into it until a region copies them.
 */
#include "packs/sfz/parser.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>

#include "base/utf8.hpp"

namespace quav::packs {

namespace {

bool is_word_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}
bool is_skipped_byte(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }
// White space inside a value, before a following opcode.
bool is_value_space(char c) { return c == ' ' || c == '\t' || c == '\f' || c == '\r'; }

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Decimal digits with an optional "+", read into 64 bits (saturating, so no text wraps around).
std::optional<std::uint64_t> unsigned_text(std::string_view s) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (!all_digits(s)) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
    // Once past 32 bits the value is pinned to 2^40. A further digit multiplies that by ten, which
    // still fits in 64 bits, and it is pinned again, so a number of any length stays above every
    // limit parse_integer can be given.
    if (v > std::numeric_limits<std::uint32_t>::max()) v = std::uint64_t{1} << 40;
  }
  return v;
}

std::optional<std::uint32_t> parse_integer(std::string_view s,
                                           std::uint32_t max = std::numeric_limits<std::uint32_t>::max()) {
  auto v = unsigned_text(s);
  if (!v || *v > max) return std::nullopt;
  return static_cast<std::uint32_t>(*v);
}

std::optional<std::int32_t> parse_signed(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (!all_digits(s)) return std::nullopt;
  std::int64_t v = 0;
  for (char c : s) {
    v = v * 10 + (c - '0');
    // Leaving early keeps v * 10 far from 64-bit overflow however many digits follow. The exact
    // range test waits for the sign, since -2147483648 fits in 32 bits and 2147483648 does not.
    if (v > (std::int64_t{1} << 32)) return std::nullopt;
  }
  if (negative) v = -v;
  if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
  return static_cast<std::int32_t>(v);
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return (x >= 'A' && x <= 'Z' ? x + 32 : x) == (y >= 'A' && y <= 'Z' ? y + 32 : y);
         });
}

// Decimal notation (sign, digits with an optional point and fraction, an optional exponent) or
// the words inf, infinity and nan, read as a 32-bit float.
std::optional<float> parse_real(std::string_view s) {
  // std::from_chars takes no leading "+", so the sign is removed here and put back on the result.
  // A second sign, as in "+-1", then fails for want of a digit.
  bool negative = false;
  std::string_view body = s;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  if (equals_ignoring_case(body, "inf") || equals_ignoring_case(body, "infinity"))
    return negative ? -std::numeric_limits<float>::infinity() : std::numeric_limits<float>::infinity();
  if (equals_ignoring_case(body, "nan")) return std::numeric_limits<float>::quiet_NaN();
  std::size_t i = 0, digits = 0;
  while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++digits;
  if (i < body.size() && body[i] == '.') {
    ++i;
    while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++digits;
  }
  if (digits == 0) return std::nullopt;
  bool negative_exponent = false;
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) negative_exponent = body[i++] == '-';
    std::size_t exp_digits = 0;
    while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++exp_digits;
    if (exp_digits == 0) return std::nullopt;
  }
  if (i != body.size()) return std::nullopt;
  double v = 0;
  const auto r = std::from_chars(body.data(), body.data() + body.size(), v);
  // from_chars leaves v untouched when the number does not fit a double, so the sign of the
  // exponent decides: 1e-400 becomes 0 and 1e400 infinity.
  if (r.ec == std::errc::result_out_of_range)
    v = negative_exponent ? 0.0 : std::numeric_limits<double>::infinity();
  else if (r.ec != std::errc() || r.ptr != body.data() + body.size())
    return std::nullopt;
  return static_cast<float>(negative ? -v : v);
}

std::optional<float> parse_real_in(std::string_view s, float low, float high) {
  auto v = parse_real(s);
  // Written as a negated "inside" test so that NaN, for which both comparisons are false, is
  // refused too. Infinity fails against the finite bounds that apply passes.
  if (!v || !(*v >= low && *v <= high)) return std::nullopt;
  return v;
}

// What the opcodes of one header level set; a later opcode's value replaces an earlier one's.
struct Patch {
  std::optional<std::string_view> sample;
  std::optional<std::uint8_t> lokey, hikey, pitch_keycenter, lovel, hivel;
  // Set by a key of -1 and cleared by a later valid key, lokey or hikey, also by one from an inner
  // level: key=-1 on a group drops its regions, but one with lokey=60 of its own is kept.
  std::optional<bool> no_key;
  std::optional<std::int32_t> tune;
  std::optional<std::uint32_t> offset;
  std::optional<float> volume, ampeg_release;
  std::optional<SfzTrigger> trigger;
  std::optional<SfzLoopMode> loop_mode;
  std::optional<std::uint32_t> loop_start, loop_end, seq_length, seq_position;
  std::array<std::optional<std::uint8_t>, 3> cc_low, cc_high;  // controllers 102, 103, 104
  std::optional<float> rand_low, rand_high;

  // Values set in `p` win and unset ones leave this patch alone, so patches have to be applied
  // from the outermost level inward. A field added to Patch must be taken here as well, or it is
  // lost in the merge.
  void over(const Patch& p) {
    auto take = [](auto& mine, const auto& theirs) {
      if (theirs) mine = theirs;
    };
    take(sample, p.sample), take(lokey, p.lokey), take(hikey, p.hikey), take(pitch_keycenter, p.pitch_keycenter);
    take(lovel, p.lovel), take(hivel, p.hivel), take(no_key, p.no_key), take(tune, p.tune), take(offset, p.offset);
    take(volume, p.volume), take(ampeg_release, p.ampeg_release), take(trigger, p.trigger);
    take(loop_mode, p.loop_mode), take(loop_start, p.loop_start), take(loop_end, p.loop_end);
    take(seq_length, p.seq_length), take(seq_position, p.seq_position);
    for (std::size_t c = 0; c < 3; ++c) take(cc_low[c], p.cc_low[c]), take(cc_high[c], p.cc_high[c]);
    take(rand_low, p.rand_low), take(rand_high, p.rand_high);
  }
};

struct Opcode {
  std::string_view name, value;
};

Status bad_value(const Opcode& op) {
  return err("Bad value for " + std::string(op.name) + ": " + std::string(op.value));
}

// Controller opcodes: locc102..locc104 and hicc102..hicc104.
std::optional<std::pair<bool, std::size_t>> controller_opcode(std::string_view name) {
  // Yields whether the opcode is a low bound, and the controller's index: hicc103 gives {false,
  // 1}. Other controllers give nothing, and apply then ignores them.
  if (name.size() != 7 || !(name.starts_with("locc") || name.starts_with("hicc"))) return std::nullopt;
  const std::string_view number = name.substr(4);
  for (std::size_t c = 0; c < 3; ++c)
    if (number == std::string_view("102103104").substr(c * 3, 3)) return std::pair{name[0] == 'l', c};
  return std::nullopt;
}

// Reads one opcode into the patch and fails on a value it can't read, while an unknown name passes
// silently. Text order counts: key=60 followed by lokey=48 leaves a range of 48 to 60.
Status apply(Patch& p, const Opcode& op) {
  const std::string_view n = op.name, v = op.value;
  const auto key_or_none = [&](std::optional<std::uint8_t>& field) -> Status {
    // Has to come before parse_sfz_key, which refuses -1. The field keeps its earlier value;
    // no_key alone makes end_region drop the region.
    if (v == "-1") {
      p.no_key = true;
      return {};
    }
    auto k = parse_sfz_key(v);
    if (!k) return bad_value(op);
    field = k;
    p.no_key = false;
    return {};
  };
  const auto byte_field = [&](std::optional<std::uint8_t>& field) -> Status {
    auto x = parse_integer(v, 127);
    if (!x) return bad_value(op);
    field = static_cast<std::uint8_t>(*x);
    return {};
  };
  const auto u32_field = [&](std::optional<std::uint32_t>& field, bool at_least_one) -> Status {
    auto x = parse_integer(v);
    if (!x) return bad_value(op);
    // A written seq_length or seq_position of 0 becomes 1, which is also SfzRegion's default,
    // while offset and the loop points keep their 0.
    field = at_least_one && *x == 0 ? 1 : *x;
    return {};
  };
  if (n == "sample") {
    p.sample = v;
  } else if (n == "key") {
    if (v == "-1") {
      p.no_key = true;
      return {};
    }
    auto k = parse_sfz_key(v);
    if (!k) return bad_value(op);
    p.lokey = p.hikey = p.pitch_keycenter = k;
    p.no_key = false;
  } else if (n == "lokey") {
    return key_or_none(p.lokey);
  } else if (n == "hikey") {
    return key_or_none(p.hikey);
  } else if (n == "pitch_keycenter") {
    // Leaves the patch as it is, so a key centre from an outer level or an earlier key opcode
    // stays in force.
    if (v == "sample") return {};
    auto k = parse_sfz_key(v);
    if (!k) return bad_value(op);
    p.pitch_keycenter = k;
  } else if (n == "lovel") {
    return byte_field(p.lovel);
  } else if (n == "hivel") {
    return byte_field(p.hivel);
  } else if (auto cc = controller_opcode(n)) {
    return byte_field(cc->first ? p.cc_low[cc->second] : p.cc_high[cc->second]);
  } else if (n == "lorand" || n == "hirand") {
    auto x = parse_real_in(v, 0, 1);
    if (!x) return bad_value(op);
    (n == "lorand" ? p.rand_low : p.rand_high) = x;
  } else if (n == "tune") {
    auto x = parse_signed(v);
    if (!x) return bad_value(op);
    p.tune = x;
  } else if (n == "offset") {
    return u32_field(p.offset, false);
  } else if (n == "volume") {
    auto x = parse_real_in(v, -144, 24);
    if (!x) return bad_value(op);
    p.volume = x;
  } else if (n == "ampeg_release") {
    auto x = parse_real_in(v, 0, 100);
    if (!x) return bad_value(op);
    p.ampeg_release = x;
  } else if (n == "trigger") {
    if (v == "attack" || v == "first" || v == "legato")
      p.trigger = SfzTrigger::Attack;
    else if (v == "release" || v == "release_key")
      p.trigger = SfzTrigger::Release;
    else
      return bad_value(op);
  } else if (n == "loop_mode" || n == "loopmode") {
    if (v == "no_loop")
      p.loop_mode = SfzLoopMode::NoLoop;
    else if (v == "one_shot")
      p.loop_mode = SfzLoopMode::OneShot;
    else if (v == "loop_continuous")
      p.loop_mode = SfzLoopMode::LoopContinuous;
    else if (v == "loop_sustain")
      p.loop_mode = SfzLoopMode::LoopSustain;
    else
      return bad_value(op);
  } else if (n == "loop_start" || n == "loopstart") {
    return u32_field(p.loop_start, false);
  } else if (n == "loop_end" || n == "loopend") {
    return u32_field(p.loop_end, false);
  } else if (n == "seq_length") {
    return u32_field(p.seq_length, true);
  } else if (n == "seq_position") {
    return u32_field(p.seq_position, true);
  }
  // amp_veltrack, amp_velcurve_N and every opcode not named above have no effect.
  return {};
}

// The values index lists_ and ready_ and give the merge order, so they must run from the outermost
// level to the innermost.
enum class Level { Global = 0, Master = 1, Group = 2, Region = 3 };
// What the last header was. Opcodes before the first header (None) or under an unrecognised one
// (Unknown) are dropped, yet an unrecognised header still ends the region before it.
enum class Kind { None, Control, Global, Master, Group, Region, Unknown };

class Parser {
 public:
  explicit Parser(const std::string& text) : text_(text) {}

  Result<ParsedSfz> run() {
    std::size_t i = 0;
    const std::size_t n = text_.size();
    while (i < n) {
      const char c = text_[i];
      if (is_skipped_byte(c)) {
        ++i;
      } else if (c == '<') {
        const std::size_t close = text_.find('>', i + 1);
        const std::size_t end = close == std::string::npos ? n : close;
        const std::string_view name = trim_unicode(std::string_view(text_).substr(i + 1, end - i - 1));
        if (auto st = header(name); !st) return Err{std::move(st).error()};
        i = close == std::string::npos ? n : close + 1;
      } else if (is_word_byte(c)) {
        std::size_t w = i;
        while (w < n && is_word_byte(text_[w])) ++w;
        // The "=" has to touch the name: in "key =60" both parts are skipped as unreadable.
        if (w < n && text_[w] == '=') {
          const std::size_t end = value_end(w + 1);
          opcode(Opcode{std::string_view(text_).substr(i, w - i),
                        trim_unicode(std::string_view(text_).substr(w + 1, end - w - 1))});
          i = end;
        } else {
          // Skips from the start of the word to the next white space or "<", so all of "a-b=3" is
          // dropped and no opcode b is read from its tail.
          i = unreadable_end(i);
        }
      } else {
        i = unreadable_end(i);
      }
    }
    if (auto st = end_region(); !st) return Err{std::move(st).error()};
    return std::move(parsed_);
  }

 private:
  // A value ends before a line feed, a "<", or white space that a further opcode follows.
  std::size_t value_end(std::size_t i) const {
    const std::size_t n = text_.size();
    while (i < n) {
      const char c = text_[i];
      if (c == '\n' || c == '<') return i;
      if (!is_value_space(c)) {
        ++i;
        continue;
      }
      // Looks past the white space for a word directly followed by "=". In "sample=Grand Piano.wav
      // key=60" the word after the first space is "Piano", followed by a point, so the value goes
      // on; after the second it is "key", followed by "=", so the value ends as "Grand Piano.wav".
      std::size_t k = i;
      while (k < n && is_value_space(text_[k])) ++k;
      std::size_t w = k;
      while (w < n && is_word_byte(text_[w])) ++w;
      if (w > k && w < n && text_[w] == '=') return i;
      i = k;
    }
    return n;
  }

  std::size_t unreadable_end(std::size_t i) const {
    while (i < text_.size() && !is_skipped_byte(text_[i]) && text_[i] != '<') ++i;
    return i;
  }

  Status header(std::string_view name) {
    // The region must be ended before clear_from empties the lists it inherits from. Its bad
    // values therefore surface at the header after it.
    if (auto st = end_region(); !st) return st;
    if (name == "control") {
      kind_ = Kind::Control;
    } else if (name == "global") {
      clear_from(Level::Global);
      kind_ = Kind::Global;
    } else if (name == "master") {
      clear_from(Level::Master);
      kind_ = Kind::Master;
    } else if (name == "group") {
      clear_from(Level::Group);
      kind_ = Kind::Group;
    } else if (name == "region") {
      kind_ = Kind::Region;
    } else {
      kind_ = Kind::Unknown;
    }
    return {};
  }

  // A new header discards its own level and those inside it: <master> drops master and group
  // opcodes and keeps the global ones. The region level is left out because end_region empties it.
  void clear_from(Level level) {
    for (int l = static_cast<int>(level); l <= static_cast<int>(Level::Group); ++l) {
      lists_[l].clear();
      ready_[l].reset();
    }
  }

  void opcode(const Opcode& op) {
    switch (kind_) {
      case Kind::Control:
        if (op.name == "default_path") {
          default_path_ = std::string(op.value);
          std::replace(default_path_.begin(), default_path_.end(), '\\', '/');
        }
        break;
      case Kind::Global: add(Level::Global, op); break;
      case Kind::Master: add(Level::Master, op); break;
      case Kind::Group: add(Level::Group, op); break;
      case Kind::Region: add(Level::Region, op); break;
      case Kind::None:
      case Kind::Unknown: break;
    }
  }

  void add(Level level, const Opcode& op) {
    lists_[static_cast<int>(level)].push_back(op);
    ready_[static_cast<int>(level)].reset();
  }

  // A level's opcodes are read once however many regions they apply to; their values are
  // checked only when a region is ended under them.
  Result<const Patch*> level_patch(int level) {
    if (!ready_[level]) {
      Patch p;
      for (const Opcode& op : lists_[level])
        if (auto st = apply(p, op); !st) return Err{std::move(st).error()};
      ready_[level] = p;
    }
    // The pointer goes into ready_ and holds until that level is reset, so end_region merges it at
    // once.
    return &*ready_[level];
  }

  // Does nothing unless the current header is a region, so header and run can call it without
  // asking. Values are checked before the test for a sample, so even a region that would be
  // dropped can fail the parse.
  Status end_region() {
    if (kind_ != Kind::Region) return {};
    Patch merged;
    for (int level = 0; level <= static_cast<int>(Level::Region); ++level) {
      auto p = level_patch(level);
      if (!p) return Err{std::move(p).error()};
      merged.over(**p);
    }
    // Emptied before the early return below, or a dropped region's opcodes would leak into the
    // next one.
    lists_[static_cast<int>(Level::Region)].clear();
    ready_[static_cast<int>(Level::Region)].reset();
    // Regions without a key, without a sample or with a "*" name (SFZ's notation for generated
    // sounds such as *sine) are left out without an error.
    if (merged.no_key.value_or(false) || !merged.sample || merged.sample->empty() || merged.sample->front() == '*')
      return {};
    SfzRegion r;
    std::string sample(*merged.sample);
    std::replace(sample.begin(), sample.end(), '\\', '/');
    // A plain join with no separator added: a default path of "Samples/" needs its own slash to
    // give "Samples/a.wav".
    r.sample = default_path_ + sample;
    // SfzRegion's own initialisers serve as the defaults, so a default is changed there and not
    // here.
    r.lokey = merged.lokey.value_or(r.lokey);
    r.hikey = merged.hikey.value_or(r.hikey);
    r.pitch_keycenter = merged.pitch_keycenter.value_or(r.pitch_keycenter);
    r.lovel = merged.lovel.value_or(r.lovel);
    r.hivel = merged.hivel.value_or(r.hivel);
    r.tune = merged.tune.value_or(r.tune);
    r.offset = merged.offset.value_or(r.offset);
    r.volume = merged.volume.value_or(r.volume);
    r.ampeg_release = merged.ampeg_release;
    r.trigger = merged.trigger.value_or(r.trigger);
    r.loop_mode = merged.loop_mode.value_or(r.loop_mode);
    r.loop_start = merged.loop_start;
    r.loop_end = merged.loop_end;
    r.seq_length = merged.seq_length.value_or(r.seq_length);
    r.seq_position = merged.seq_position.value_or(r.seq_position);
    std::optional<SfzControllerRange>* ranges[3] = {&r.cc102, &r.cc103, &r.cc104};
    // One written bound is enough and the other is filled in: locc102=64 alone gives 64 to 127,
    // while no bound leaves the range unset.
    for (std::size_t c = 0; c < 3; ++c)
      if (merged.cc_low[c] || merged.cc_high[c])
        *ranges[c] = SfzControllerRange{merged.cc_low[c].value_or(0), merged.cc_high[c].value_or(127)};
    if (merged.rand_low || merged.rand_high)
      r.random = SfzRandomRange{merged.rand_low.value_or(0), merged.rand_high.value_or(1)};
    parsed_.regions.push_back(std::move(r));
    return {};
  }

  const std::string& text_;
  std::string default_path_;
  std::array<std::vector<Opcode>, 4> lists_;
  std::array<std::optional<Patch>, 4> ready_;
  Kind kind_ = Kind::None;
  ParsedSfz parsed_;
};

}  // namespace

// Tries a plain number first, then a letter with an optional accidental and a required octave. c4
// gives 0 + (4 + 1) * 12 = 60, and bb1 gives 11 - 1 + 24 = 34.
std::optional<std::uint8_t> parse_sfz_key(std::string_view text) {
  if (auto n = unsigned_text(text); n && *n <= 255) {
    if (*n >= 128) return std::nullopt;
    return static_cast<std::uint8_t>(*n);
  }
  if (text.empty()) return std::nullopt;
  static constexpr int kSemitones[7] = {9, 11, 0, 2, 4, 5, 7};  // a..g
  const char letter = static_cast<char>(text[0] >= 'A' && text[0] <= 'Z' ? text[0] + 32 : text[0]);
  if (letter < 'a' || letter > 'g') return std::nullopt;
  std::int64_t key = kSemitones[letter - 'a'];
  std::string_view rest = text.substr(1);
  // The accidental is looked for just after the letter, so b4 is the note B (71) and bb4 is B flat
  // (70).
  if (!rest.empty() && rest[0] == '#') {
    ++key;
    rest.remove_prefix(1);
  } else if (!rest.empty() && (rest[0] == 'b' || rest[0] == 'B')) {
    --key;
    rest.remove_prefix(1);
  }
  auto octave = parse_signed(rest);
  if (!octave) return std::nullopt;
  // Done in 64 bits, since parse_signed lets any 32-bit octave through. The range test then
  // refuses cb-1 (-1) and g#9 (128).
  key += (static_cast<std::int64_t>(*octave) + 1) * 12;
  if (key < 0 || key > 127) return std::nullopt;
  return static_cast<std::uint8_t>(key);
}

Result<ParsedSfz> parse_sfz(std::string text, SfzIncludeContext& context) {
  SfzExpansion expansion;
  if (auto st = preprocess_sfz(std::move(text), context, expansion, 0); !st) return Err{std::move(st).error()};
  return Parser(expansion.text).run();
}

}  // namespace quav::packs
