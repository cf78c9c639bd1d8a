// Which certificate authorities the transport trusts: the system's, or those SSL_CERT_FILE and
// SSL_CERT_DIR name.
#pragma once

#include <curl/curl.h>

#include <string>
#include <vector>

#include "homeserver/transport/transport.h"

namespace homeserver {

struct CaStore {
  std::string file;                   // for CURLOPT_CAINFO; empty: none
  std::string dirs;                   // searched by hash, joined by ":"; empty: none
  std::vector<std::string> readDirs;  // directories without hash links: every file in them is read
};

// The variables replace the system's file and directory each; without SSL_CERT_FILE the system's
// certificates are looked up by hash in its directory, which is much faster than parsing the whole
// bundle and trusts the same authorities.
CaStore ReadCaStore(const EnvironmentLookup& environment);

// libcurl's SSL context callback: adds every certificate in the files of the CaStore::readDirs given as
// `user` (a std::vector<std::string>*) to the connection's trust store.
CURLcode AddReadDirectories(CURL*, void* sslContext, void* user);

}  // namespace homeserver
