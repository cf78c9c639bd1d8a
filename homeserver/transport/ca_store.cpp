#include "homeserver/transport/ca_store.h"

#include <dirent.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <utility>

#include "modules/file/file.h"

namespace homeserver {
namespace {

constexpr const char* kSystemCertDir = "/etc/ssl/certs";
constexpr const char* kSystemCertFile = "/etc/ssl/certs/ca-certificates.crt";

struct DirCloser {
  void operator()(DIR* d) const { closedir(d); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

bool IsDirectory(const char* path) {
  struct stat st;
  return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// "1a2b3c4d.0" (a certificate) or "1a2b3c4d.r0" (a revocation list): the names c_rehash gives its links.
bool IsHashName(std::string_view name) {
  if (name.size() < 10 || name[8] != '.') return false;
  for (size_t i = 0; i < 8; ++i) {
    if (!std::isxdigit(static_cast<unsigned char>(name[i]))) return false;
  }
  std::string_view counter = name.substr(9);
  if (counter.starts_with('r')) counter.remove_prefix(1);
  return !counter.empty() && std::all_of(counter.begin(), counter.end(), [](char c) { return c >= '0' && c <= '9'; });
}

struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
struct InfoListFree {
  void operator()(STACK_OF(X509_INFO) * list) const { sk_X509_INFO_pop_free(list, X509_INFO_free); }
};

// The certificates and revocation lists of a PEM text into the store, as X509_STORE_load_file adds
// those of a file.
void AddPem(X509_STORE* store, const std::string& pem) {
  if (pem.size() > static_cast<std::size_t>(INT_MAX)) return;
  std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) return;
  std::unique_ptr<STACK_OF(X509_INFO), InfoListFree> infos(
      PEM_X509_INFO_read_bio(bio.get(), nullptr, nullptr, nullptr));
  if (!infos) return;
  for (int i = 0; i < sk_X509_INFO_num(infos.get()); ++i) {
    const X509_INFO* info = sk_X509_INFO_value(infos.get(), i);
    if (info->x509) X509_STORE_add_cert(store, info->x509);
    if (info->crl) X509_STORE_add_crl(store, info->crl);
  }
}

// Whether a directory can be searched by hash: it holds hash links, and each of them is a regular
// file (or a link to one, or to nothing). OpenSSL opens the one it looks for with a blocking open and
// reads it to its end, so a FIFO or a device under such a name would hold the run for ever; a
// directory holding one is read whole instead, where only regular files are read.
bool SearchableByHash(const std::string& dir) {
  DirHandle d(opendir(dir.c_str()));
  if (!d) return false;
  bool links = false;
  while (const dirent* e = readdir(d.get())) {
    if (!IsHashName(e->d_name)) continue;
    links = true;
    if (e->d_type == DT_REG) continue;
    struct stat st;
    if (fstatat(dirfd(d.get()), e->d_name, &st, 0) == 0 && !S_ISREG(st.st_mode)) return false;
  }
  return links;
}

}  // namespace

result::Result<std::string, result::Error> ReadCertificateFile(const std::string& path) {
  return file::ReadRegularFile(path, kMaxCertificateFileBytes);
}

CaStore ReadCaStore(const EnvironmentLookup& environment) {
  auto env = [&](const char* name) -> std::string {
    const char* v = environment ? environment(name) : std::getenv(name);
    return v ? v : "";
  };
  CaStore store;
  const std::string file = env("SSL_CERT_FILE");
  const std::string dirs = env("SSL_CERT_DIR");
  if (!dirs.empty()) {
    // The hashed lookup finds nothing in a directory without hash links, so the files of such a
    // directory (and of one whose hash links are not all files) are read when a TLS connection is set
    // up.
    for (size_t start = 0; start <= dirs.size();) {
      const size_t colon = std::min(dirs.find(':', start), dirs.size());
      std::string dir = dirs.substr(start, colon - start);
      start = colon + 1;
      if (dir.empty()) continue;
      if (SearchableByHash(dir)) {
        store.dirs += (store.dirs.empty() ? "" : ":") + dir;
      } else {
        store.readDirs.push_back(std::move(dir));
      }
    }
    store.file = file.empty() ? std::string(kSystemCertFile) : file;
  } else if (IsDirectory(kSystemCertDir)) {
    store.dirs = kSystemCertDir;
    store.file = file;
  } else {
    store.file = file.empty() ? std::string(kSystemCertFile) : file;
  }
  if (!store.file.empty()) {
    auto text = ReadCertificateFile(store.file);
    if (text) {
      store.fileText = std::move(text).value();
    } else {
      store.fault = std::move(text).error().message;
    }
  }
  return store;
}

// Symbolic links are followed; files without certificates, and those that cannot be read as the
// certificate file is (a FIFO, a file too large), are passed over, as they are when the directory is
// searched by hash.
CURLcode AddReadDirectories(CURL*, void* sslContext, void* user) {
  const auto* dirs = static_cast<const std::vector<std::string>*>(user);
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(sslContext));
  for (const std::string& dir : *dirs) {
    DirHandle d(opendir(dir.c_str()));
    if (!d) continue;
    while (const dirent* e = readdir(d.get())) {
      const std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      if (auto pem = ReadCertificateFile(dir + "/" + name)) AddPem(store, pem.value());
    }
  }
  ERR_clear_error();
  return CURLE_OK;
}

}  // namespace homeserver
