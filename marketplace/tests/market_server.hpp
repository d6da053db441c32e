#pragma once
// A loopback HTTPS market for the tests: files by market path, answered under "/v1/", with the
// fetch object the application would make for it.
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "marketplace/fetch.hpp"
#include "net/http_client.hpp"
#include "net/test_support/https_server.hpp"

namespace quav::marketplace::testing {

using net::test_support::Received;
using net::test_support::Reply;

class MarketServer {
 public:
  MarketServer() : server_([this](const Received& r) { return answer(r); }) { net::trust_extra_ca(server_.ca_pem()); }

  void put(const std::string& path, std::string body) { put(path, Reply{200, {}, std::move(body)}); }
  void put_json(const std::string& path, const nlohmann::json& value) { put(path, value.dump()); }
  void put(const std::string& path, Reply reply) {
    std::lock_guard lock(mu_);
    files_[path] = std::move(reply);
  }
  void remove(const std::string& path) {
    std::lock_guard lock(mu_);
    files_.erase(path);
  }

  std::string origin() const { return server_.base_url(); }
  std::string base() const { return origin() + "/v1"; }
  // The targets asked for, in order, without the "/v1/" prefix.
  std::vector<std::string> asked() const {
    std::vector<std::string> out;
    for (const auto& r : server_.received()) out.push_back(r.target.substr(std::min<std::size_t>(4, r.target.size())));
    return out;
  }
  std::vector<Received> received() const { return server_.received(); }
  // Waits (at most a guard far past any test) until n requests came; the count reached.
  std::size_t wait_for_requests(std::size_t n) const { return server_.wait_for_requests(n, std::chrono::minutes(2)); }

  // The fetch with the market client's settings, ending a fetch after `stall_seconds` without a byte.
  std::unique_ptr<HttpsMarketFetch> fetch(int stall_seconds = 10) const {
    return std::make_unique<HttpsMarketFetch>(base(), "Quavelin/1.2.0 (Windows)",
                                              std::make_unique<net::HttpClient>(market_client_settings(stall_seconds)));
  }

 private:
  static std::string decoded(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
      if (s[i] == '%' && i + 2 < s.size()) {
        out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
        i += 2;
      } else {
        out += s[i];
      }
    }
    return out;
  }

  Reply answer(const Received& r) {
    std::string target = decoded(r.target.substr(0, r.target.find('?')));
    std::lock_guard lock(mu_);
    if (!target.starts_with("/v1/")) return Reply{404, {}, ""};
    auto it = files_.find(target.substr(4));
    if (it == files_.end()) return Reply{404, {}, "no such file"};
    return it->second;
  }

  mutable std::mutex mu_;
  std::map<std::string, Reply> files_;
  net::test_support::HttpsServer server_;
};

}  // namespace quav::marketplace::testing
