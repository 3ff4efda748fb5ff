// The ceiling for the signature benchmark: sign or verify in a tight loop on
// T threads, calling OpenSSL exactly as the pool's jobs do (message assembled
// and copied, a digest-sign or digest-verify context per operation), with no
// JavaScript in between. Exported: run(op, alg, keyDer, message, parts, signature, threads, seconds) -> ops/s.
#include <node_api.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Task {
  bool sign = true;
  std::string alg;
  EVP_PKEY* key = nullptr;
  std::vector<std::vector<uint8_t>> parts;  // empty parts list = raw form over `message`
  bool parts_form = false;
  std::vector<uint8_t> message;
  std::vector<uint8_t> signature;
};

const EVP_MD* sha256() {
  static const EVP_MD* md = EVP_MD_fetch(nullptr, "SHA2-256", nullptr);
  return md;
}

std::vector<uint8_t> assemble(const Task& task) {
  if (!task.parts_form) return task.message;
  std::vector<uint8_t> out(32 * task.parts.size());
  for (size_t i = 0; i < task.parts.size(); ++i) {
    unsigned int len = 0;
    EVP_Digest(task.parts[i].data(), task.parts[i].size(), out.data() + 32 * i, &len, sha256(), nullptr);
  }
  return out;
}

bool once(const Task& task) {
  std::vector<uint8_t> message = assemble(task);
  const EVP_MD* md = task.alg == "Rsa2048_8192" ? sha256() : nullptr;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  bool ok;
  if (task.sign) {
    size_t len = 0;
    ok = EVP_DigestSignInit(ctx, nullptr, md, nullptr, task.key) == 1 &&
         EVP_DigestSign(ctx, nullptr, &len, message.data(), message.size()) == 1;
    std::vector<uint8_t> sig(len);
    ok = ok && EVP_DigestSign(ctx, sig.data(), &len, message.data(), message.size()) == 1;
  } else {
    ok = EVP_DigestVerifyInit(ctx, nullptr, md, nullptr, task.key) == 1 &&
         EVP_DigestVerify(ctx, task.signature.data(), task.signature.size(), message.data(), message.size()) == 1;
  }
  EVP_MD_CTX_free(ctx);
  return ok;
}

std::vector<uint8_t> bytes_of(napi_env env, napi_value value) {
  void* data = nullptr;
  size_t len = 0;
  napi_get_buffer_info(env, value, &data, &len);
  auto* p = static_cast<uint8_t*>(data);
  return std::vector<uint8_t>(p, p + len);
}

napi_value run(napi_env env, napi_callback_info info) {
  size_t argc = 8;
  napi_value argv[8];
  napi_get_cb_info(env, info, &argc, argv, nullptr, nullptr);
  char text[64];
  size_t len = 0;
  Task task;
  napi_get_value_string_utf8(env, argv[0], text, sizeof text, &len);
  task.sign = std::string(text, len) == "sign";
  napi_get_value_string_utf8(env, argv[1], text, sizeof text, &len);
  task.alg.assign(text, len);
  std::vector<uint8_t> key = bytes_of(env, argv[2]);
  const unsigned char* cursor = key.data();
  task.key = task.sign ? d2i_AutoPrivateKey(nullptr, &cursor, static_cast<long>(key.size()))
                       : d2i_PUBKEY(nullptr, &cursor, static_cast<long>(key.size()));
  task.message = bytes_of(env, argv[3]);
  bool is_array = false;
  napi_is_array(env, argv[4], &is_array);
  if (is_array) {
    task.parts_form = true;
    uint32_t n = 0;
    napi_get_array_length(env, argv[4], &n);
    for (uint32_t i = 0; i < n; ++i) {
      napi_value element;
      napi_get_element(env, argv[4], i, &element);
      task.parts.push_back(bytes_of(env, element));
    }
  }
  if (!task.sign) task.signature = bytes_of(env, argv[5]);
  uint32_t threads = 1;
  napi_get_value_uint32(env, argv[6], &threads);
  double seconds = 1;
  napi_get_value_double(env, argv[7], &seconds);

  std::atomic<uint64_t> done{0};
  std::atomic<bool> stop{false};
  std::atomic<bool> failed{false};
  auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> workers;
  for (uint32_t t = 0; t < threads; ++t) {
    workers.emplace_back([&] {
      uint64_t local = 0;
      while (!stop.load(std::memory_order_relaxed)) {
        if (!once(task)) failed = true;
        ++local;
      }
      done += local;
    });
  }
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  stop = true;
  for (auto& w : workers) w.join();
  double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EVP_PKEY_free(task.key);
  napi_value result;
  napi_create_double(env, failed ? -1.0 : static_cast<double>(done.load()) / elapsed, &result);
  return result;
}

}  // namespace

NAPI_MODULE_INIT() {
  napi_value fn;
  napi_create_function(env, "run", NAPI_AUTO_LENGTH, run, nullptr, &fn);
  napi_set_named_property(env, exports, "run", fn);
  return exports;
}
