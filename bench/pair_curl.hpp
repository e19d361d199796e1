// Pair des mesures HTTP : un appel libcurl nu (une poignée par appel) qui envoie des octets donnés et lit
// toute la réponse, sans rien interpréter.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

#include <curl/curl.h>

#include "commun.hpp"

namespace velmora::bench {

inline std::size_t ajouter_reponse(char* p, std::size_t t, std::size_t n, void* sortie) {
  static_cast<std::string*>(sortie)->append(p, t * n);
  return t * n;
}

// POST `corps` vers `url` avec `entetes` ; rend le corps de la réponse (abandonne en cas d'échec).
inline std::string post_curl_nu(const std::string& url, const std::string& corps, const std::vector<std::string>& entetes) {
  CURL* c = curl_easy_init();
  curl_slist* liste = nullptr;
  for (const auto& e : entetes) liste = curl_slist_append(liste, e.c_str());
  std::string reponse;
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, liste);
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, corps.data());
  curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(corps.size()));
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, ajouter_reponse);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &reponse);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  if (curl_easy_perform(c) != CURLE_OK) std::abort();
  curl_slist_free_all(liste);
  curl_easy_cleanup(c);
  return reponse;
}

}  // namespace velmora::bench
