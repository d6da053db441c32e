/*
 * Hand-made requests go through build_piece, and JSON text goes through load_request_from_json,
 * which is tested on its own and stops at the LoadRequest. The build tests check which error a
 * broken request yields, then what is derived from a sound one: the tempo map, event order, end
 * tick, channel mask and controller snapshots. The JSON tests check that the object and array
 * forms give the same values and pin the exact error texts. A last test puts out-of-range
 * metronome settings through clamp_metronome_settings, which corrects values instead of refusing
 * them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <tuple>

#include "base/json.hpp"
#include "engine/control.hpp"
#include "engine/score.hpp"
#include "engine/tests/support.hpp"

namespace quav::engine {
namespace {

using testing::cc;
using testing::note_off;
using testing::note_on;
using testing::program;
using testing::request;

// The refusal table spoils a fresh copy of this request for each row, so it must itself build
// without error; otherwise a row could fail for a reason other than its own.
LoadRequest good() { return request({{0, 120}}, {note_on(0, 0, 60)}, 960); }

TEST(BuildPiece, RefusesBadRequestsWithTheFirstFailingCheck) {
  struct Case {
    const char* what;
    // A plain function pointer accepts only lambdas without captures, so each row has to spell out
    // its values inside its own body.
    void (*mutate)(LoadRequest&);
    PieceError want;
  };
  const double inf = std::numeric_limits<double>::infinity();
  (void)inf;
  const Case cases[] = {
      {"ppq 0 wins over a broken tempo",
       [](LoadRequest& r) {
         // Two faults at once: the expected ZeroResolution shows that the resolution is checked
         // before the tempo list.
         r.ppq = 0;
         r.tempos.clear();
       },
       PieceError::ZeroResolution},
      {"beatTicks 0", [](LoadRequest& r) { r.beatTicks = 0; }, PieceError::ZeroResolution},
      {"no tempos", [](LoadRequest& r) { r.tempos.clear(); }, PieceError::TempoMustStartAtTickZero},
      {"first tempo later",
       [](LoadRequest& r) {
         r.tempos = {{480, 90}};
       },
       PieceError::TempoMustStartAtTickZero},
      {"bpm 0",
       [](LoadRequest& r) {
         r.tempos = {{0, 0.0}};
       },
       PieceError::InvalidBpm},
      {"bpm -0",
       [](LoadRequest& r) {
         // Negative zero compares equal to zero, so a test for bpm below zero alone would let it
         // through.
         r.tempos = {{0, -0.0}};
       },
       PieceError::InvalidBpm},
      {"bpm -60",
       [](LoadRequest& r) {
         r.tempos = {{0, -60}};
       },
       PieceError::InvalidBpm},
      {"bpm inf",
       [](LoadRequest& r) {
         r.tempos = {{0, std::numeric_limits<double>::infinity()}};
       },
       PieceError::InvalidBpm},
      {"bpm nan",
       [](LoadRequest& r) {
         // Every ordered comparison with NaN is false, so a check written as "refuse if bpm <= 0"
         // would accept it.
         r.tempos = {{0, std::nan("")}};
       },
       PieceError::InvalidBpm},
      {"channel 64", [](LoadRequest& r) { r.events = {note_on(0, 64, 60)}; }, PieceError::InvalidMessage},
      {"cc value 128", [](LoadRequest& r) { r.events = {cc(0, 0, 7, 128)}; }, PieceError::InvalidMessage},
      {"bend 16384", [](LoadRequest& r) { r.events = {PieceEvent::bend(0, 0, 16384)}; }, PieceError::InvalidMessage},
      {"sampled channel 64",
       [](LoadRequest& r) {
         // The sampled list shares the channel limit of the events and reports the same error.
         r.sampled = {{64, 0}};
       },
       PieceError::InvalidMessage},
      {"pluck end before start",
       [](LoadRequest& r) {
         Pluck p;
         p.tick = 10;
         // Only an end before the start is refused; a pluck with equal ticks builds, as the
         // ordering test below shows.
         p.endTick = 9;
         r.plucks = {p};
       },
       PieceError::InvalidPluck},
      {"pluck 33 points",
       [](LoadRequest& r) {
         Pluck p;
         p.curve.resize(33);
         r.plucks = {p};
       },
       PieceError::InvalidPluck},
      {"pluck infinite gain",
       [](LoadRequest& r) {
         Pluck p;
         p.gain = INFINITY;
         r.plucks = {p};
       },
       PieceError::InvalidPluck},
      {"pluck key 128",
       [](LoadRequest& r) {
         Pluck p;
         p.key = 128;
         r.plucks = {p};
       },
       PieceError::InvalidPluck},
      {"pluck nan cents",
       [](LoadRequest& r) {
         Pluck p;
         p.curve = {{0, NAN}};
         r.plucks = {p};
       },
       PieceError::InvalidPluck},
  };
  for (const Case& c : cases) {
    LoadRequest r = good();
    c.mutate(r);
    auto p = build_piece(std::move(r));
    // Stops the test at the first row that is wrongly accepted, because error() is read next and
    // needs a failed result.
    ASSERT_FALSE(p.ok()) << c.what;
    EXPECT_EQ(piece_error_name(p.error()), piece_error_name(c.want)) << c.what;
  }
  LoadRequest r = good();
  // 200 is beyond the data range that refuses the controller value 128 above, yet the note off
  // passes.
  r.events = {PieceEvent{EventKind::NoteOff, 0, 60, 200, 0, 0}};  // a note off's data2 is not looked at
  EXPECT_TRUE(build_piece(std::move(r)).ok());
  r = good();
  r.tempos = {{0, 5e-324}};  // positive subnormal passes
  EXPECT_TRUE(build_piece(std::move(r)).ok());
}

// The three entries at tick 0 collapse into one and the entry at 1920 moves behind it, which
// leaves two.
TEST(BuildPiece, BuildsTheTempoMapFromUnsortedAndRepeatedEntries) {
  auto p = build_piece(request({{1920, 60}, {0, 120}, {0, 100}, {0, 120}}, {}));
  ASSERT_TRUE(p.ok());
  ASSERT_EQ(p->tempos.size(), 2u);
  EXPECT_EQ(p->tempos[0].bpm, 120);  // the last in request order at tick 0 wins
  // At 120 bpm a beat lasts 0.5 s, so 1920 ticks of 960 per beat take 1.0 s. The next 960 ticks
  // run at 60 bpm and add another second, hence 2.0 s at tick 2880.
  EXPECT_DOUBLE_EQ(p->tempos[1].seconds, 1.0);
  EXPECT_DOUBLE_EQ(p->seconds_at_tick(2880), 2.0);
  EXPECT_DOUBLE_EQ(p->tick_at_seconds(2.0), 2880);
  // The rule that a tempo must start at tick zero applies after sorting: 480 comes first in the
  // request, but an entry at 0 exists.
  auto q = build_piece(request({{480, 90}, {0, 120}}, {}));
  EXPECT_TRUE(q.ok());
}

TEST(BuildPiece, OrdersEventsWithinATickAndAddsPluckEvents) {
  LoadRequest r = request({{0, 120}}, {note_on(5, 0, 60), note_off(5, 0, 60), cc(5, 0, 7, 90), note_on(5, 0, 61, 0)});
  Pluck pl;
  pl.tick = 5;
  // A pluck that ends on its own start tick has its end event moved one tick on, to 6, so that the
  // end follows the start.
  pl.endTick = 5;
  pl.channel = 2;
  r.plucks = {pl};
  r.clicks = {{20, false}, {3, true}};
  // Deliberately too small: the pluck end lies at 6 and the last click at 20, so the builder has
  // to raise it.
  r.endTick = 1;
  auto p = build_piece(std::move(r));
  ASSERT_TRUE(p.ok());
  // Kind and tick cannot tell the two note offs apart, so the key of the second is checked
  // separately below.
  std::vector<std::pair<EventKind, std::uint64_t>> got;
  for (const PieceEvent& e : p->events) got.push_back({e.kind, e.tick});
  const std::vector<std::pair<EventKind, std::uint64_t>> want = {
      {EventKind::NoteOff, 5}, {EventKind::NoteOff, 5},    {EventKind::ControlChange, 5},
      {EventKind::NoteOn, 5},  {EventKind::PluckStart, 5}, {EventKind::PluckEnd, 6}};
  EXPECT_EQ(got, want);
  EXPECT_EQ(p->events[1].data1, 61);  // velocity-0 note on became a note off in its place
  EXPECT_EQ(p->clicks[0].tick, 3u);
  EXPECT_EQ(p->endTick, 20u);  // raised to the last click
  // Bit 0 comes from the events on channel 0 and bit 2 from the pluck alone, so plucks count as
  // channel use.
  EXPECT_EQ(p->used_channels, 0b101u);
}

TEST(BuildPiece, SnapshotsHoldTheControllerStateBeforeEachPass) {
  // Controllers 101 and 100 at zero select the pitch bend range, which data entry (controller 6)
  // then sets to 12. Setting 101 to 1 selects another parameter, so the later 5 must not reach the
  // bend range.
  LoadRequest r = request({{0, 120}}, {cc(0, 1, 101, 0), cc(0, 1, 100, 0), cc(10, 1, 6, 12), cc(20, 1, 101, 1),
                                       cc(30, 1, 6, 5), program(40, 1, 30), PieceEvent::bend(40, 1, 100)});
  // Unsorted with a repeat: the passes become three snapshots, at ticks 0, 35 and 1920.
  r.passes = {1920, 0, 0, 35};
  auto p = build_piece(std::move(r));
  ASSERT_TRUE(p.ok());
  ASSERT_EQ(p->snapshots.size(), 3u);
  // Events on the pass's own tick are not folded in: the two at tick 0 are still to be played, so
  // the state is the default and first_event is 0.
  EXPECT_EQ(p->snapshots[0].channels[1], ChannelState{});
  EXPECT_EQ(p->snapshots[0].first_event, 0u);
  EXPECT_EQ(p->snapshots[1].channels[1].bend_range, 12);  // the data entry after 101=1 was ignored
  // Five events (ticks 0, 0, 10, 20 and 30) come before 35, so playback from this pass resumes at
  // index 5.
  EXPECT_EQ(p->snapshots[1].first_event, 5u);
  EXPECT_EQ(p->snapshots[2].channels[1].program, 30);
  EXPECT_EQ(p->snapshots[2].channels[1].bend, 100);
  auto none = build_piece(request({{0, 120}}, {}));
  ASSERT_EQ(none->snapshots.size(), 1u);
  EXPECT_EQ(none->snapshots[0].tick, 0u);
}

TEST(PieceJson, ReadsObjectAndArrayFormsAndConvertsStatuses) {
  // An event is tick, status, channel and two data values. A bend carries its whole 14-bit value
  // in the first of these, so 16383 is allowed there while 300 is refused for a controller. The
  // unknown key "extra" is ignored.
  const char* object = R"({"ppq":960,"beatTicks":960,"endTick":0,"tempos":[[0,120]],
    "events":[[0,144,0,60,100],[10,144,0,60,0],[20,224,1,16383,0]],"clicks":[[0,true]],"passes":[0],
    "plucks":[{"tick":0,"endTick":5,"channel":2,"string":1,"key":40,"velocity":90,"technique":0,"stroke":1,
               "cue":"afterAttack","gain":1,"letRing":false,"curve":[[0,50.5]]}],
    "sampled":[[2,0]],"extra":1})";
  auto j = parse_json_strict(object);
  ASSERT_TRUE(j.ok());
  auto r = load_request_from_json(*j);
  ASSERT_TRUE(r.ok()) << r.error();
  // Status 144 with velocity 0 is already a note off when the loader returns, before any build.
  EXPECT_EQ(r->events[1].kind, EventKind::NoteOff);
  EXPECT_EQ(r->events[2].bend_value(), 16383);
  EXPECT_EQ(r->plucks[0].cue, 1);
  EXPECT_FLOAT_EQ(r->plucks[0].curve[0].value, 50.5f);
  // The array form is positional, and plucks and sampled may be left off its end.
  auto arr = parse_json_strict(R"([960,960,0,[[0,120]],[],[],[]])");
  EXPECT_TRUE(load_request_from_json(*arr).ok());

  struct Case {
    const char* json;
    const char* error;
  };
  // The channel has its own field, so a status with channel bits, such as 133 (0x85), is unknown
  // instead of being read as a note off on channel 5.
  const Case bad[] = {
      {R"([960,960,0,[[0,120]],[[0,133,0,1,1]],[],[]])", "unknown MIDI status 0x85"},
      {R"([960,960,0,[[0,120]],[[0,240,0,1,1]],[],[]])", "unknown MIDI status 0xf0"},
      {R"([960,960,0,[[0,120]],[[0,176,0,300,1]],[],[]])", "data byte 300 out of range"},
      {R"({"ppq":960})", "missing field `beatTicks`"},
  };
  for (const Case& c : bad) {
    auto jj = parse_json_strict(c.json);
    ASSERT_TRUE(jj.ok()) << c.json;
    auto rr = load_request_from_json(*jj);
    ASSERT_FALSE(rr.ok()) << c.json;
    EXPECT_EQ(rr.error(), c.error);
  }
  auto neg = parse_json_strict(R"([960,960,-1,[[0,120]],[],[],[]])");
  EXPECT_FALSE(load_request_from_json(*neg).ok());
}

// The front end sends plucks in their array form, the values in declared order.
TEST(PieceJson, ReadsPluckArraysAsTheirObjects) {
  auto plucks = [](const char* list) {
    auto j = parse_json_strict(std::string(R"({"ppq":960,"beatTicks":960,"endTick":0,"tempos":[[0,120]],)") +
                               R"("events":[],"clicks":[],"passes":[],"plucks":)" + list + "}");
    // EXPECT rather than ASSERT, since ASSERT returns without a value and this lambda returns a
    // result.
    EXPECT_TRUE(j.ok()) << list;
    return load_request_from_json(*j);
  };
  // The keys are out of declared order and include an unknown "x", so the match with the array
  // shows that objects are read by name.
  auto named = plucks(R"([{"curve":[[10,-20.5],[20,0]],"tick":7,"endTick":900,"channel":3,"string":6,"key":40,
    "velocity":95,"technique":4,"stroke":1,"cue":"slideStep","gain":0.5,"letRing":true,"vibrato":0.375,"x":[]}])");
  auto listed = plucks(R"([[7,900,3,6,40,95,4,1,"slideStep",0.5,true,0.375,[[10,-20.5],[20,0]]]])");
  ASSERT_TRUE(named.ok()) << named.error();
  ASSERT_TRUE(listed.ok()) << listed.error();
  const Pluck& a = named->plucks.at(0);
  const Pluck& b = listed->plucks.at(0);
  EXPECT_EQ(std::tie(a.tick, a.endTick, a.channel, a.string, a.key, a.velocity, a.technique, a.stroke, a.cue),
            std::tie(b.tick, b.endTick, b.channel, b.string, b.key, b.velocity, b.technique, b.stroke, b.cue));
  // Literal checks as well, because two forms misread in the same way would still compare equal.
  EXPECT_EQ(b.tick, 7u);
  EXPECT_EQ(b.cue, kCueSlideStep);
  EXPECT_EQ(std::tie(a.gain, a.letRing, a.vibrato), std::tie(b.gain, b.letRing, b.vibrato));
  EXPECT_FLOAT_EQ(b.vibrato, 0.375f);
  ASSERT_EQ(b.curve.size(), 2u);
  EXPECT_EQ(a.curve[0].tick, b.curve[0].tick);
  EXPECT_FLOAT_EQ(b.curve[0].value, -20.5f);

  // Eleven values are the minimum; vibrato and curve may be missing and default to zero and empty.
  auto shortest = plucks(R"([[0,10,0,1,40,90,0,0,"start",1,false]])");
  ASSERT_TRUE(shortest.ok()) << shortest.error();
  EXPECT_EQ(shortest->plucks[0].vibrato, 0.0f);
  EXPECT_TRUE(shortest->plucks[0].curve.empty());

  struct Case {
    const char* list;
    const char* error;
  };
  // Lengths 10 and 14 lie just outside the accepted 11 to 13. In the row with {"afterAttack":null}
  // the error concerns letRing, which shows that a cue written as a one-key object is accepted.
  const Case bad[] = {
      {R"([[0,10,0,1,40,90,0,0,"start",1]])", "invalid length 10, expected a pluck"},
      {R"([[0,10,0,1,40,90,0,0,"start",1,false,0,[],1]])", "invalid length 14, expected a pluck"},
      {R"([{"tick":0,"endTick":10,"channel":0,"string":1,"key":40,"velocity":90,"technique":0,"stroke":0,"cue":"start",
            "gain":1}])",
       "missing field `letRing`"},
      {R"([[0,10,0,1,40,90,0,0,"pick",1,false]])",
       "unknown variant `pick`, expected one of `start`, `afterAttack`, `slideStep`"},
      {R"([[0,10,0,1,40,90,0,0,{"afterAttack":null},1,1]])", "invalid type: integer `1`, expected a boolean"},
      {R"([[0,10,0,1,256,90,0,0,"start",1,false]])", "invalid value: integer `256`, expected u8"},
  };
  for (const Case& c : bad) {
    auto r = plucks(c.list);
    ASSERT_FALSE(r.ok()) << c.list;
    EXPECT_EQ(r.error(), c.error) << c.list;
  }
}

}  // namespace
}  // namespace quav::engine

namespace quav::engine {
namespace {

TEST(MetronomeClamps, KeepEveryValueInItsRange) {
  MetronomeRequest q;
  q.bpm = 1000;
  q.has_ramp = true;
  q.ramp_start = 10;
  q.ramp_target = 5;
  q.ramp_increase = 99;
  q.ramp_every = 0;
  q.beats = 12;
  // Ten flags for at most eight beats: flag i becomes bit i and the last two are dropped, so the
  // single false at index 1 gives 0b11111101.
  q.accents = {true, false, true, true, true, true, true, true, true, true};
  q.startBar = -3;
  struct SkipCase {
    std::int64_t in;
    std::uint8_t out;
  };
  // Values round to the nearest multiple of 5 and stay within 0 to 70: 37 gives 35, 38 gives 40,
  // and 72 ends at the upper limit.
  for (SkipCase c :
       {SkipCase{2, 0}, SkipCase{3, 5}, SkipCase{72, 70}, SkipCase{-5, 0}, SkipCase{37, 35}, SkipCase{38, 40}}) {
    q.skipPercent = c.in;
    EXPECT_EQ(clamp_metronome_settings(q).skipPercent, c.out) << c.in;
  }
  const MetronomeSettings s = clamp_metronome_settings(q);
  EXPECT_EQ(s.bpm, 300);
  EXPECT_EQ(s.ramp.start, 30);
  EXPECT_EQ(s.ramp.target, 30);
  EXPECT_EQ(s.ramp.increase, 50);
  EXPECT_EQ(s.ramp.every, 1);
  EXPECT_EQ(s.beats, 8);
  EXPECT_EQ(s.accents, 0b11111101);
  // The result is unsigned, so -3 has to be raised to 0 before conversion or it would wrap to a
  // huge bar number.
  EXPECT_EQ(s.startBar, 0u);
}

}  // namespace
}  // namespace quav::engine
