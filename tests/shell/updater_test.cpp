#include "shell/updater.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "core/error.h"

namespace vellmar::shell {
namespace {

std::string b64(std::string_view in) {
  std::string out(4 * ((in.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), reinterpret_cast<const unsigned char*>(in.data()),
                          static_cast<int>(in.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// A minisign key pair made with OpenSSL, producing key and signature files in minisign's layout.
struct Signer {
  EVP_PKEY* key = nullptr;
  std::string key_id = "KEYID123";
  Signer() {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    EVP_PKEY_keygen_init(ctx);
    EVP_PKEY_keygen(ctx, &key);
    EVP_PKEY_CTX_free(ctx);
  }
  ~Signer() { EVP_PKEY_free(key); }
  std::string sign(std::string_view msg) const {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key);
    std::size_t len = 64;
    std::string sig(64, '\0');
    EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(sig.data()), &len, reinterpret_cast<const unsigned char*>(msg.data()),
                   msg.size());
    EVP_MD_CTX_free(ctx);
    return sig;
  }
  std::string public_key_file() const {
    std::string raw(32, '\0');
    std::size_t len = 32;
    EVP_PKEY_get_raw_public_key(key, reinterpret_cast<unsigned char*>(raw.data()), &len);
    return b64("untrusted comment: minisign public key\n" + b64("Ed" + key_id + raw) + "\n");
  }
  std::string signature_file(std::string_view data, bool prehashed, std::string trusted = "timestamp:1\tfile:app") const {
    std::string msg(data);
    if (prehashed) {
      unsigned char h[64];
      unsigned int n = 0;
      EVP_Digest(data.data(), data.size(), h, &n, EVP_blake2b512(), nullptr);
      msg.assign(reinterpret_cast<char*>(h), 64);
    }
    std::string sig = sign(msg);
    std::string global = sign(sig + trusted);
    return b64("untrusted comment: signature\n" + b64((prehashed ? "ED" : "Ed") + key_id + sig) + "\ntrusted comment: " +
               trusted + "\n" + b64(global) + "\n");
  }
};

TEST(Updater, VersionPrecedence) {
  struct Case {
    const char* a;
    const char* b;
    int sign;
  };
  for (auto c : std::vector<Case>{{"0.1.16", "0.1.16", 0},
                                  {"v0.1.17", "0.1.16", 1},
                                  {"0.2.0", "0.10.0", -1},
                                  {"1.0.0-beta.2", "1.0.0-beta.11", -1},
                                  {"1.0.0-rc.1", "1.0.0", -1},
                                  {"1.0.0-alpha", "1.0.0-alpha.1", -1},
                                  {"1.0.0+build.5", "1.0.0", 0},
                                  {"1.2", "1.2.0", 0}}) {
    int r = compare_versions(c.a, c.b);
    EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " vs " << c.b;
  }
  EXPECT_THROW(compare_versions("latest", "1.0.0"), AppError);
}

TEST(Updater, ManifestGivesOnlyNewerVersionsForTheTarget) {
  UpdaterConfig config{.current_version = "0.1.16"};
  std::string manifest = R"({"version":"v0.2.0","notes":"fixes","pub_date":"2026-01-01T00:00:00Z",
    "platforms":{"linux-x86_64":{"url":"https://example.com/v.tar.gz","signature":"c2ln"}}})";
  auto info = parse_update_manifest(manifest, config);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->version, "0.2.0");
  EXPECT_EQ(info->url, "https://example.com/v.tar.gz");
  config.current_version = "0.2.0";
  EXPECT_FALSE(parse_update_manifest(manifest, config));
  config.current_version = "0.1.0";
  config.target = "windows-x86_64";
  EXPECT_THROW(parse_update_manifest(manifest, config), AppError);
  EXPECT_THROW(parse_update_manifest("[]", config), AppError);
  EXPECT_THROW(install_update(*info), AppError);
}

TEST(Updater, MinisignSignatures) {
  Signer signer;
  const std::string data = "release archive bytes";
  for (bool prehashed : {false, true}) {
    std::string sig = signer.signature_file(data, prehashed);
    EXPECT_NO_THROW(verify_update_signature(signer.public_key_file(), sig, data));
    EXPECT_THROW(verify_update_signature(signer.public_key_file(), sig, data + "!"), AppError);
  }
  Signer other;
  EXPECT_THROW(verify_update_signature(other.public_key_file(), signer.signature_file(data, false), data), AppError);
  other.key_id = signer.key_id;  // same id, different key
  EXPECT_THROW(verify_update_signature(other.public_key_file(), signer.signature_file(data, false), data), AppError);
  // A trusted comment changed after signing breaks the global signature.
  std::string sig = signer.signature_file(data, false);
  std::string decoded(sig.size(), '\0');
  decoded.resize(static_cast<std::size_t>(EVP_DecodeBlock(reinterpret_cast<unsigned char*>(decoded.data()),
                                                          reinterpret_cast<const unsigned char*>(sig.data()),
                                                          static_cast<int>(sig.size()))));
  while (!decoded.empty() && decoded.back() == '\0') decoded.pop_back();
  auto pos = decoded.find("timestamp:1");
  decoded.replace(pos, 11, "timestamp:2");
  EXPECT_THROW(verify_update_signature(signer.public_key_file(), b64(decoded), data), AppError);
  EXPECT_THROW(verify_update_signature("not base64!", sig, data), AppError);
}

// Serves one fixed HTTP answer on 127.0.0.1.
class OneShotServer {
 public:
  explicit OneShotServer(std::string response) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    listen(fd_, 1);
    thread_ = std::thread([this, response] {
      int c = accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      char buf[4096];
      (void)!recv(c, buf, sizeof buf, 0);
      (void)!send(c, response.data(), response.size(), MSG_NOSIGNAL);
      close(c);
    });
  }
  ~OneShotServer() {
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/latest.json"; }

 private:
  int fd_;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

std::string http_response(int status, const std::string& body) {
  return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

TEST(Updater, CheckFetchesTheManifest) {
  {
    OneShotServer server(http_response(
        200, R"({"version":"9.0.0","platforms":{"linux-x86_64":{"url":"https://e.invalid/a","signature":"c2ln"}}})"));
    auto info = check_for_update(UpdaterConfig{.endpoint = server.url(), .current_version = "0.1.16"});
    ASSERT_TRUE(info);
    EXPECT_EQ(info->version, "9.0.0");
  }
  {
    OneShotServer server(http_response(404, "gone"));
    try {
      check_for_update(UpdaterConfig{.endpoint = server.url(), .current_version = "0.1.16"});
      ADD_FAILURE() << "expected an error";
    } catch (const AppError& e) {
      EXPECT_EQ(e.kind(), AppError::Kind::HttpStatus);
      EXPECT_EQ(e.status(), 404);
    }
  }
  EXPECT_THROW(check_for_update(UpdaterConfig{.endpoint = "file:///etc/passwd", .current_version = "0.1.16"}), AppError);
}

}  // namespace
}  // namespace vellmar::shell
