// Problem reports and feature requests against a loopback maker API and upload relay: the
// answers, the multipart upload byte for byte, the report's limits and what it leaves out.
#include <gtest/gtest.h>

#include <fstream>

#include "base/fs.hpp"
#include "base/json.hpp"
#include "base/test_support/temp_dir.hpp"
#include "net/http_client.hpp"
#include "net/test_support/https_server.hpp"
#include "reports/computer.hpp"
#include "reports/problem_report.hpp"

namespace quav::reports {

// Failures read in their log form in a test's messages.
void PrintTo(const SendFailure& failure, std::ostream* out) { *out << send_failure_log(failure); }

namespace {

namespace fs = std::filesystem;
using net::test_support::HttpsServer;
using net::test_support::Received;
using net::test_support::Reply;
using test_support::TempDir;

// An answer of the status alone.
inline Reply status_answer(int status) { return Reply{status, {}, {}}; }

// Binary mode, so the sizes and bytes that the tests compare are those on the disk. An existing
// file is replaced.
void put_file(const fs::path& p, std::string_view text) {
  std::ofstream out(p, std::ios::binary);
  out << text;
}

TEST(MakerApiAnswers, EachStatus) {
  using K = SendFailure::Kind;
  // Only 201 counts as sent; even 200 and 204 do not. A 400 gives its reason only when the body is
  // JSON with a single "error" text, and otherwise a standard one. A 429 without such a body
  // counts as offline, since it need not come from the API itself.
  struct Case {
    long status;
    std::string body;
    Sent expected;
  } cases[] = {
      {201, "", std::nullopt},
      {200, "", SendFailure::offline()},
      {204, "", SendFailure::offline()},
      {400, R"({"error":"Too short.","extra":1})", SendFailure::refused("Too short.")},
      {400, "", SendFailure::refused("The relay refused it.")},
      {400, "<html>no</html>", SendFailure::refused("The relay refused it.")},
      {400, R"({"message":"x"})", SendFailure::refused("The relay refused it.")},
      {400, R"({"error":"a","error":"b"})", SendFailure::refused("The relay refused it.")},
      {413, "", SendFailure{K::TooLarge, {}}},
      {429, R"({"error":"slow down"})", SendFailure{K::TooMany, {}}},
      {429, "busy", SendFailure::offline()},
      {401, "", SendFailure::offline()},
      {500, R"({"error":"x"})", SendFailure::offline()},
  };
  for (const auto& c : cases) EXPECT_EQ(read_answer(c.status, c.body), c.expected) << c.status << " " << c.body;
  EXPECT_EQ(dump_json(send_failure_json(SendFailure::refused("The description is empty."))),
            R"({"kind":"refused","reason":"The description is empty."})");
  // The log form quotes and escapes the reason, so a line break inside it cannot split the log
  // line.
  EXPECT_EQ(send_failure_log(SendFailure::refused("a \"b\" \\ c\n")), R"(Refused("a \"b\" \\ c\n"))");
  EXPECT_EQ(send_failure_log(SendFailure{K::FileTooLarge, {}}), "FileTooLarge");
  EXPECT_EQ(dump_json(send_failure_json(SendFailure{K::TooMany, {}})), R"({"kind":"tooMany"})");
}

TEST(MakerApiAnswers, CutsByUtf16Units) {
  // The emoji takes two UTF-16 units, so "ab" and the emoji make four. A limit of 3 falls inside
  // the pair and drops it whole, because half a pair is not valid text.
  EXPECT_EQ(cut_to_utf16("ab\U0001F600c", 3), "ab");
  EXPECT_EQ(cut_to_utf16("ab\U0001F600c", 4), "ab\U0001F600");
  // A tab and the control character U+0085 each become a space, so words stay apart.
  EXPECT_EQ(clean_short_text("a\tb\u0085c", 10), "a b c");
  // A character outside the permitted set becomes one underscore, even where UTF-8 uses two bytes
  // for it, as for the Ü.
  EXPECT_EQ(safe_file_name("Über song.gp5"), "_ber_song.gp5");
}

// The maker's API with its upload relay on one loopback server.
class Relay : public ::testing::Test {
 protected:
  // The loopback server has its own certificate authority, and requests fail until it is trusted.
  void SetUp() override { net::trust_extra_ca(server.ca_pem()); }
  std::string reports_url() const { return server.base_url() + "/reports"; }
  // The least a report needs; tests add to it or compare it as it is.
  static ProblemReport small_report() {
    ProblemReport r;
    r.installation = std::string(32, 'c');
    r.description = "It broke.";
    return r;
  }

  HttpsServer server{[](const Received&) { return status_answer(201); }};
  ClientFactory clients = default_client_factory();
};

TEST_F(Relay, UploadsTheAttachmentByteForByteThenPostsTheReport) {
  std::string slot_answer;
  // One handler plays three parts, told apart by path: it grants the upload slot, takes the file,
  // and takes the report.
  server.set_handler([&](const Received& r) {
    if (r.target == "/reports/uploads")
      return Reply{
          // The field "b" is a number where a text is expected. The upload must still carry the
          // field, with an empty value.
          201,
          {},
          R"({"key":"up/1","fields":{"a":"1","b":2,"policy":"x=y"},"url":")" + server.base_url() + "/relay/put\"}"};
    if (r.target == "/relay/put") return status_answer(204);
    return status_answer(201);
  });
  // The content has a zero byte, a line break and two hyphens like those before a boundary, so any
  // handling of it as text would show. The length is given because the zero byte would otherwise
  // end the string after two characters.
  std::string bytes("GP\0\r\n--x", 8);
  ProblemReport report = small_report();
  Attachment attachment{"Süß song\t1.gp5", bytes};
  // An empty result means that the report was sent.
  ASSERT_EQ(deliver_report(report, attachment, reports_url(), clients), std::nullopt);
  auto got = server.received();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].target, "/reports/uploads");
  EXPECT_EQ(got[0].header("content-type"), "application/json");
  // The slot request has the file's name as it is, with the tab escaped by JSON, and the size in
  // bytes.
  EXPECT_EQ(got[0].body, R"({"installation":")" + std::string(32, 'c') + R"(","name":"Süß song\t1.gp5","bytes":8})");

  // The boundary differs from one upload to the next, so it is read from the header and then used
  // to build the expected body.
  const std::string type = got[1].header("content-type");
  const std::string prefix = "multipart/form-data; boundary=";
  ASSERT_EQ(type.rfind(prefix, 0), 0u);
  const std::string boundary = type.substr(prefix.size());
  // Nine characters for "quavelin-" and 32 after it.
  ASSERT_EQ(boundary.size(), 9u + 32u);
  EXPECT_EQ(boundary.rfind("quavelin-", 0), 0u);
  // The fields keep the order of the slot's answer and the file comes last, as form uploads to
  // storage services commonly require. The file name is reduced to plain characters: ü, ß, the
  // space and the tab each become an underscore.
  const std::string expected = "--" + boundary +
                               "\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1\r\n"
                               "--" +
                               boundary +
                               "\r\nContent-Disposition: form-data; name=\"b\"\r\n\r\n\r\n"
                               "--" +
                               boundary +
                               "\r\nContent-Disposition: form-data; name=\"policy\"\r\n\r\nx=y\r\n"
                               "--" +
                               boundary +
                               "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"S___song_1.gp5\"\r\n"
                               "Content-Type: application/octet-stream\r\n\r\n" +
                               bytes + "\r\n--" + boundary + "--\r\n";
  EXPECT_EQ(got[1].target, "/relay/put");
  EXPECT_EQ(got[1].body, expected);

  EXPECT_EQ(got[2].target, "/reports");
  // The ordered form keeps the keys as they arrived, so the comparison below covers their order
  // too. The name in the report is cleaned more gently than the upload's: the tab becomes a space
  // and the letters stay.
  auto posted = nlohmann::ordered_json::parse(got[2].body);
  EXPECT_EQ(dump_json(posted["file"]), R"({"key":"up/1","name":"Süß song 1.gp5","bytes":8})");
  // The posted body contains the file entry, so this equality also shows that deliver_report adds
  // that entry to the caller's own report.
  EXPECT_EQ(got[2].body, compact_report(report));
}

TEST_F(Relay, FailuresOfTheSlotAndTheUploadStopBeforeTheReport) {
  using K = SendFailure::Kind;
  const std::string good_url = server.base_url() + "/relay/put";
  // The text "U" in a slot body is exchanged for good_url in the loop, as the server's address is
  // known only at run time. The last two cases hold characters that would change the structure of
  // the multipart body if they were copied into it, so the slot counts as unusable.
  struct Case {
    int slot_status;
    std::string slot_body;
    int put_status;
    SendFailure expected;
    const char* why;
  } cases[] = {
      {413, "", 204, {K::FileTooLarge, {}}, "a 413 to the slot is the file's"},
      {400, R"({"error":"No."})", 204, SendFailure::refused("No."), "a refusal is the API's"},
      {429, R"({"error":"x"})", 204, {K::TooMany, {}}, "too many"},
      {200, "", 204, SendFailure::offline(), "only 201 is a slot"},
      {201, R"({"key":"k","fields":{}})", 204, SendFailure::offline(), "no url"},
      {201, R"({"key":"k","fields":[],"url":"U"})", 204, SendFailure::offline(), "fields not an object"},
      {201, R"({"key":"k","fields":{},"url":"U"} x)", 204, SendFailure::offline(), "trailing text"},
      {201, R"({"key":"k","fields":{},"url":"U"})", 403, SendFailure::offline(), "upload refused"},
      {201, R"({"key":"k","fields":{},"url":"http://localhost:1/x"})", 204, SendFailure::offline(), "not https"},
      {201, R"({"key":"k","fields":{"a\"; filename=\"x":"1"},"url":"U"})", 204, SendFailure::offline(),
       "a quote in a field name"},
      {201, R"({"key":"k","fields":{"a":"1\r\nContent-Type: text/html"},"url":"U"})", 204, SendFailure::offline(),
       "a line break in a field value"},
  };
  for (const auto& c : cases) {
    std::string slot = c.slot_body;
    // Three characters are replaced: the letter and its two quotes. Bodies without it are served
    // as they stand.
    if (auto at = slot.find("\"U\""); at != std::string::npos) slot.replace(at, 3, "\"" + good_url + "\"");
    // The handler refers to this pass's slot and case, so every pass installs its own.
    server.set_handler([&](const Received& r) {
      if (r.target == "/reports/uploads") return Reply{c.slot_status, {}, slot};
      if (r.target == "/relay/put") return status_answer(c.put_status);
      return status_answer(201);
    });
    // The server keeps the requests of all passes, so this pass looks just at those that come
    // after this count.
    const std::size_t before = server.received().size();
    ProblemReport report = small_report();
    EXPECT_EQ(deliver_report(report, Attachment{"a.gp5", "x"}, reports_url(), clients), c.expected) << c.why;
    auto got = server.received();
    // Whatever went wrong, no report may follow: it would name a file that was never stored.
    for (std::size_t i = before; i < got.size(); ++i) EXPECT_NE(got[i].target, "/reports") << c.why;
  }
}

TEST_F(Relay, AReportWithoutAttachmentIsOneRequestAndAnAnswerOf200IsOffline) {
  server.set_handler([](const Received&) { return status_answer(200); });
  ProblemReport report = small_report();
  // Without an attachment there is no slot request. A 200 is not the answer the API gives for a
  // stored report, so it does not count as sent.
  EXPECT_EQ(deliver_report(report, std::nullopt, reports_url(), clients), SendFailure::offline());
  ASSERT_EQ(server.received().size(), 1u);
  EXPECT_EQ(server.received()[0].target, "/reports");
  server.set_handler([](const Received&) { return status_answer(413); });
  // The same 413 means different things by step: here the report is too large, while for the slot
  // request it is the file.
  EXPECT_EQ(deliver_report(report, std::nullopt, reports_url(), clients),
            (SendFailure{SendFailure::Kind::TooLarge, {}}));
  // A failed connection ends in the same result as an unexpected answer, so the caller has one
  // case to handle.
  EXPECT_EQ(deliver_report(report, std::nullopt, "https://localhost:1/reports", clients), SendFailure::offline());
}

TEST_F(Relay, FeatureRequests) {
  TempDir dir;
  FeatureRequestSources s;
  s.config_folder = dir / "config";
  s.version = "1.0";
  s.os = "Linux";
  s.os_version = "Debian 12";
  s.url = server.base_url() + "/feature-requests";
  s.clients = clients;
  // Both refusals come from checks made before any request, as the empty list of received requests
  // shows below.
  EXPECT_EQ(send_feature_request(s, " \n\t", ""), SendFailure::refused("The description is empty."));
  EXPECT_EQ(send_feature_request(s, "x", "a@b@c"), SendFailure::refused("The e-mail address is not valid."));
  EXPECT_TRUE(server.received().empty());
  // The text is trimmed first. The 1999 letters and the emoji are then 2001 units, one over the
  // limit of 2000, and the cut drops the whole emoji, which leaves the letters.
  EXPECT_EQ(send_feature_request(s, "  " + std::string(1999, 'd') + "\U0001F600  ", "  me@x  "), std::nullopt);
  ASSERT_EQ(server.received().size(), 1u);
  // The id is read after the sending and must match the posted one, so the id made for the first
  // request was stored and not just used once.
  const std::string id = *read_installation_id(dir / "config");
  EXPECT_EQ(server.received()[0].body,
            R"({"installation":")" + id + R"(","description":")" + std::string(1999, 'd') +
                R"(","email":"me@x","app":{"version":"1.0","os":"Linux","macos":"Debian 12"}})");
  // A blank address is the same as none: the request is sent and the key is left out.
  EXPECT_EQ(send_feature_request(s, "x", " "), std::nullopt);
  EXPECT_EQ(server.received()[1].body.find("email"), std::string::npos);
}

// The API took the post when it answered 201, whatever became of the body after the status: a
// report counted as not sent would be sent again by the user's retry.
TEST_F(Relay, AnAnswerWhoseBodyCannotBeReadIsJudgedByItsStatus) {
  TempDir dir;
  FeatureRequestSources s;
  s.config_folder = dir / "config";
  s.version = "1.0";
  s.os = "Linux";
  s.os_version = "Debian 12";
  s.url = server.base_url() + "/feature-requests";
  s.clients = clients;
  // Builds an answer that announces 4096 bytes, sends a few and closes. The client gets a valid
  // status and then fails while reading the body.
  auto cut = [](int status, const char* reason) {
    Reply r;
    r.raw = "HTTP/1.1 " + std::to_string(status) + " " + reason +
            "\r\nContent-Type: application/json\r\nContent-Length: 4096\r\nConnection: close\r\n\r\n{\"id\":\"r-";
    return r;
  };
  // A 201 stands whatever its body. For the other statuses a lost body counts as no body: the 400
  // gets the standard reason, and the 429 cannot show an "error" text, so it is offline.
  struct Case {
    const char* why;
    Reply reply;
    Sent expected;
  } cases[] = {
      {"a 201 whose body is cut off", cut(201, "Created"), std::nullopt},
      {"a 201 whose body is 2 MiB", Reply{201, {}, std::string(2u << 20, ' ')}, std::nullopt},
      {"a 400 whose body is cut off", cut(400, "Bad Request"), SendFailure::refused("The relay refused it.")},
      {"a 429 whose body is 2 MiB", Reply{429, {}, std::string(2u << 20, ' ')}, SendFailure::offline()},
      {"a 500 whose body is cut off", cut(500, "Internal Server Error"), SendFailure::offline()},
  };
  for (const auto& c : cases) {
    server.set_handler([&](const Received&) { return c.reply; });
    ProblemReport report = small_report();
    const std::size_t before = server.received().size();
    EXPECT_EQ(deliver_report(report, std::nullopt, reports_url(), clients), c.expected) << "report: " << c.why;
    EXPECT_EQ(send_feature_request(s, "More scales.", ""), c.expected) << "feature request: " << c.why;
    // Two requests, one for each call: neither is repeated automatically after an answer that
    // could not be read.
    EXPECT_EQ(server.received().size(), before + 2) << c.why;
  }
}

TEST(InstallationId, KeepsAValidIdAndReplacesAnyOtherAtomically) {
  TempDir dir;
  // Upper-case hex digits are valid, and a file with a valid id is not rewritten, so its other
  // keys survive.
  put_file(dir / "installation.json", R"({"id":")" + std::string(32, 'A') + R"(","other":1})");
  EXPECT_EQ(*read_installation_id(dir.path()), std::string(32, 'A'));
  EXPECT_EQ(*read_file(dir / "installation.json", 1000), R"({"id":")" + std::string(32, 'A') + R"(","other":1})");
  // One digit short, the right length with a letter that is not hex, and empty.
  for (std::string bad : {std::string(31, 'a'), std::string(31, 'a') + "g", std::string("")}) {
    put_file(dir / "installation.json", R"({"id":")" + bad + R"("})");
    const std::string id = *read_installation_id(dir.path());
    EXPECT_NE(id, bad);
    // The new file holds the id alone, and the id returned is the one stored, so the next read
    // gives the same.
    EXPECT_EQ(*read_file(dir / "installation.json", 1000), R"({"id":")" + id + R"("})");
  }
  std::size_t files = 0;
  // A true value adds one, so this counts the regular files.
  for (auto& e : fs::directory_iterator(dir.path())) files += e.is_regular_file();
  EXPECT_EQ(files, 1u);  // no temporary left beside it
  // Missing folders are made, including those above the last one.
  EXPECT_TRUE(read_installation_id(dir / "made" / "on" / "first use").ok());
  EXPECT_FALSE(check_email("a@b@c").ok());
  EXPECT_FALSE(check_email("ab").ok());
  // Exactly one "@" is all the check asks for, with nothing needed on either side. A blank address
  // is no error but an absent one.
  EXPECT_EQ(*check_email(" @ "), "@");
  EXPECT_EQ(*check_email(" \t"), std::nullopt);
}

TEST(ProblemReportRecord, FitsTheReportByDroppingTheOldestLines) {
  ProblemReport r;
  r.installation = std::string(32, 'c');
  // Trimming comes before the cut, so the white space does not use up any of the 5000 characters.
  r.description = "  " + std::string(5001, 'd') + "\n";
  r.open = OpenItem{std::string(41, 'k'), "a\tb", Json::object()};
  r.log.push_back(std::string(2001, 'l'));
  // About 400 kB of log, more than a report may hold, so lines have to go. The letters change from
  // line to line, which makes the last one recognisable.
  for (int i = 0; i < 400; ++i) r.log.push_back(std::string(999, 'a' + i % 26));
  fit_report(r);
  EXPECT_EQ(r.description, std::string(5000, 'd'));
  EXPECT_EQ(r.open->kind, std::string(40, 'k'));
  EXPECT_EQ(r.open->name, "a b");
  const std::string text = compact_report(r);
  // In the compact form a line of 999 letters costs 1002 bytes: the letters, two quotes and a
  // comma.
  EXPECT_LE(text.size(), kMaxReportBytes);
  // Exactly the oldest lines went: one more would have fit the rest.
  EXPECT_GT(text.size() + 1002, kMaxReportBytes);
  // The newest line survives. It is number 399, and 399 % 26 is 9, so it is made of "j".
  EXPECT_EQ(r.log.back(), std::string(999, 'a' + 399 % 26));

  // The boundary: a report of exactly the limit keeps every line; one byte more drops the oldest.
  ProblemReport edge;
  edge.installation = "i";
  edge.log = {"old", "new"};
  // The key is added with an empty text before measuring, so the size already includes the key and
  // its quotes. Every "p" then adds one byte, and the report lands exactly on the limit.
  edge.settings["pad"] = "";
  edge.settings["pad"] = std::string(kMaxReportBytes - compact_report(edge).size(), 'p');
  // Copied before either report is fitted, so the two differ by a single byte.
  ProblemReport over = edge;
  over.settings["pad"] = edge.settings["pad"].get<std::string>() + "p";
  fit_report(edge);
  fit_report(over);
  EXPECT_EQ(compact_report(edge).size(), kMaxReportBytes);
  EXPECT_EQ(edge.log.size(), 2u);
  EXPECT_EQ(over.log, std::vector<std::string>{"new"});

  // The settings alone exceed the limit here. Dropping lines cannot help, and the fitting has to
  // end once the log is empty.
  ProblemReport hopeless;
  hopeless.settings = Json::object();
  hopeless.settings["big"] = std::string(kMaxReportBytes, 'z');
  hopeless.log = {"a", "b"};
  fit_report(hopeless);
  EXPECT_TRUE(hopeless.log.empty());
}

TEST(ProblemReportRecord, JsonFormsAndHelpers) {
  ProblemReport r;
  r.installation = "i";
  r.description = "d";
  r.email = std::nullopt;
  // The absent address has no key, while empty objects and the empty log are written out.
  EXPECT_EQ(compact_report(r), R"({"installation":"i","description":"d","app":{},"log":[],"settings":{},"device":{}})");
  EXPECT_EQ(indented_report(r),
            "{\n  \"installation\": \"i\",\n  \"description\": \"d\",\n  \"app\": {},\n  \"log\": [],\n"
            "  \"settings\": {},\n  \"device\": {}\n}");
  // Ids go at every depth, also inside arrays. Removing a key moves the object's last one into its
  // place: "z" takes the place of "id" and so comes before "b".
  Json v = Json::parse(R"({"a":1,"id":2,"b":{"id":3,"c":[{"id":4,"d":5}]},"z":6})");
  strip_ids(v);
  EXPECT_EQ(dump_json(v), R"({"a":1,"z":6,"b":{"c":[{"d":5}]}})");
  // Keys are cleaned like values, and numbers and null pass through unchanged.
  Json named = Json::parse(R"({"Alice":"/home/alice/x","k":["Alice Smith",1,null]})");
  EXPECT_EQ(dump_json(redact_json(named, {"Alice"}, std::string("/home/alice"))),
            R"({"…":"~/x","k":["… Smith",1,null]})");
  // The words are found in any letter case, with or without an underscore, and inside a longer
  // key. The second list guards against ordinary settings being taken for credentials.
  for (const char* key : {"quavelin.authToken", "quavelin.api_key", "quavelin.SESSION", "quavelin.passwd"})
    EXPECT_TRUE(looks_like_credential(key)) << key;
  for (const char* key : {"quavelin.sidebar", "quavelin.volume", "quavelin.tabView"})
    EXPECT_FALSE(looks_like_credential(key)) << key;
}

TEST(ProblemReportRecord, ReadsTheRequestStrictly) {
  // The unknown key is ignored, the storage keeps its order with "z" before "a", and the file's
  // kind may be an object with one key. The missing "open" is simply absent.
  auto ok = read_send_request(Json::parse(
      R"({"description":"d","email":"","language":"en","route":"#/tabs","storage":{"quavelin.z":1,"quavelin.a":2},"file":{"id":"t1","kind":{"tab":null}},"crash":false,"x":1})"));
  ASSERT_TRUE(ok.ok()) << ok.error();
  EXPECT_EQ(dump_json(ok->storage), R"({"quavelin.z":1,"quavelin.a":2})");
  EXPECT_FALSE(ok->open);
  ASSERT_TRUE(ok->file);
  EXPECT_EQ(ok->file->id, "t1");
  // The same request as an array: the values stand in field order, and the open item and the file
  // are arrays in turn.
  EXPECT_TRUE(read_send_request(Json::parse(R"(["d","","en","#/",{},["tab","T",{}],["exercise","e"],true])")).ok());
  // The needle is the part of the error that tells which field or value was wrong.
  struct Bad {
    const char* text;
    const char* needle;
  } bad[] = {
      {R"({"description":"d","email":"","language":"en","route":"#/","storage":{},"crash":false,"file":{"kind":"progression","id":"x"}})",
       "unknown variant"},
      {R"({"description":"d","email":"","language":"en","route":"#/","storage":{}})", "missing field `crash`"},
      {R"({"description":"d","email":"","language":"en","route":"#/","storage":[],"crash":false})", "storage"},
      {R"({"description":"d","email":"","language":"en","route":"#/","storage":{},"crash":false,"file":{"kind":"tab"}})",
       "missing field `id`"},
  };
  for (const auto& b : bad) {
    auto r = read_send_request(Json::parse(b.text));
    ASSERT_FALSE(r.ok()) << b.text;
    EXPECT_NE(r.error().find(b.needle), std::string::npos) << r.error();
  }
}

TEST(ProblemReportRecord, BuildsFromTheRequestAndTheComputer) {
  TempDir dir;
  fs::create_directories(dir / "config");
  fs::create_directories(dir / "logs");
  put_file(dir / "config" / "audio-output.json",
           R"({"device":{"id":"pulse:x","name":"Alice's DAC"},"bufferFrames":128})");
  // A settings file that is not valid JSON is left out of the report and does not make it fail.
  put_file(dir / "config" / ".window-state.json", "not json");
  put_file(dir / "logs" / "Quavelin.log", "a\nAlice b\n");
  SendRequest request;
  request.description = "d";
  request.email = " me@x ";
  request.language = "en-GB";
  request.route = "#/tabs/t1";
  // The key that looks like a credential must vanish with its value. The id inside "quavelin.z"
  // stays, unlike the device id in the settings file above, because ids are stripped from the
  // files and not from the storage.
  request.storage =
      Json::parse(R"({"quavelin.z":{"id":1},"quavelin.authToken":"s3cret","quavelin.Alice":"/home/alice/t"})");
  request.open = OpenItem{"tab", "/home/alice/Alice.gp5", Json::parse(R"({"id":"kept","p":"Alice"})")};
  request.crash = true;
  ProblemSources s;
  s.config_folder = dir / "config";
  s.computer = {"1.0", "Linux", "Debian 12", "Box", "Chip", "8 GB", "Alice's DAC"};
  s.log_folder = dir / "logs";
  s.home = "/home/alice";
  s.crash = CrashPanic{"at /home/alice/x", "src/a.cpp:1:2", "Alice"};
  // The personal words come together with the description and are used to clean the whole report,
  // so the log and the settings depend on this call.
  s.describe = [] {
    DeviceSources d;
    d.os_release = "NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n";
    d.kernel = "6.1.0";
    d.displays = {{2560, 1440, 150, true}};
    // One headset is listed twice, once as an output and once as an input. The description merges
    // the two into one entry with both directions.
    d.audio = {{"Headset", true, false}, {"Alice's Mic", false, true}, {"Headset", false, true}};
    d.default_output = "Headset";
    d.default_input = "Alice's Mic";
    return DeviceDescription{{"Alice"}, device_description(d, {"Alice"})};
  };
  auto r = build_report(request, s);
  ASSERT_TRUE(r.ok()) << r.error();
  fit_report(*r);
  Json j = problem_report_json(*r);
  // The system's version stands under "macos" on Linux too, so the key must keep that name.
  EXPECT_EQ(
      dump_json(j["app"]),
      R"({"version":"1.0","os":"Linux","macos":"Debian 12","model":"Box","chip":"Chip","memory":"8 GB","audio":"…'s DAC","language":"en-GB"})");
  EXPECT_EQ(dump_json(j["log"]), R"(["a","… b"])");
  EXPECT_EQ(
      dump_json(j["settings"]),
      R"({"route":"#/tabs/t1","storage":{"quavelin.z":{"id":1},"quavelin.…":"~/t"},"shell":{"audio-output.json":{"device":{"name":"…'s DAC"},"bufferFrames":128}}})");
  EXPECT_EQ(dump_json(j["open"]), R"({"kind":"tab","name":"~/….gp5","settings":{"id":"kept","p":"…"}})");
  EXPECT_EQ(dump_json(j["crash"]), R"({"panic":{"message":"at ~/x","location":"src/a.cpp:1:2","thread":"…"}})");
  EXPECT_EQ(dump_json(j["device"]),
            R"({"linux":{"distribution":"Debian GNU/Linux","release":"12","kernel":"6.1.0"},)"
            R"("displays":[{"resolution":"2560 x 1440","scaling":"150 %","main":true}],)"
            R"("audio":[{"name":"Headset","inputs":true,"outputs":true,"defaultInput":false,"defaultOutput":true},)"
            R"({"name":"…'s Mic","inputs":true,"outputs":false,"defaultInput":true,"defaultOutput":false}]})");
  // The address is copied with its spaces; building the report neither trims nor checks it.
  EXPECT_EQ(j["email"], " me@x ");
  // Building does not add the file entry, which comes with the delivery of an attachment.
  EXPECT_EQ(j.find("file"), j.end());

  // A missing settings folder is an error of the whole report, with the cause kept after a fixed
  // beginning.
  s.config_folder = err("no home");
  EXPECT_EQ(build_report(request, s).error(), "No settings folder: no home");
  // The folder is put back first, or its error could hide the one tested next. An exception from
  // the description must come back as an error and not leave build_report.
  s.config_folder = dir / "config";
  s.describe = []() -> DeviceDescription { throw std::runtime_error("gone"); };
  EXPECT_EQ(build_report(request, s).error(), "The computer could not be described: gone");
}

TEST(Attachments, ReadUpToTheCapAndRefuseMore) {
  TempDir dir;
  // The cap is inclusive: 1000 bytes are read and 1001 are refused, with no part of the larger
  // file returned.
  put_file(dir / "at-cap.gp5", std::string(1000, 'x'));
  put_file(dir / "over.gp5", std::string(1001, 'x'));
  auto ok = read_attachment(dir / "at-cap.gp5", 1000);
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok->name, "at-cap.gp5");
  EXPECT_EQ(ok->bytes.size(), 1000u);
  EXPECT_EQ(read_attachment(dir / "over.gp5", 1000).error(), (SendFailure{SendFailure::Kind::FileTooLarge, {}}));
  auto missing = read_attachment(dir / "none.gp5", 1000);
  ASSERT_FALSE(missing.ok());
  // Just the beginning is compared, as the rest describes the system's own error.
  EXPECT_EQ(missing.error().reason.rfind("The attached file could not be read: ", 0), 0u);
}

TEST(ComputerDescriptionText, ReadsLinuxSources) {
  EXPECT_EQ(clean_chip_name("Intel(R) Core(TM) i5-10400 CPU  "), "Intel Core i5-10400 CPU");
  // Once the marks and spaces are gone nothing is left, and the name becomes "unknown" and not an
  // empty text.
  EXPECT_EQ(clean_chip_name(" (R)(TM) "), "unknown");
  // The first is exactly 16 GiB. The second is 7.75 GiB, as when part of the memory is reserved,
  // and is rounded to 8.
  EXPECT_EQ(memory_text(16'777'216ull * 1024), "16 GB");
  EXPECT_EQ(memory_text(8'126'464ull * 1024), "8 GB");
  EXPECT_EQ(memory_text(std::nullopt), "unknown");
  EXPECT_EQ(os_version_text("NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n", "6.1.0"), "Debian GNU/Linux 12 (6.1.0)");
  EXPECT_EQ(os_version_text("", ""), "unknown");
  // With no sources at all every key is still there, with "unknown" for the texts and empty lists.
  const Json d = device_description({}, {});
  EXPECT_EQ(dump_json(d),
            R"({"linux":{"distribution":"unknown","release":"unknown","kernel":"unknown"},"displays":[],"audio":[]})");
}

}  // namespace
}  // namespace quav::reports
