// Pair des mesures HTTP : un appel libcurl nu (une poignée par appel) qui envoie des octets donnés et lit
// toute la réponse, sans rien interpréter ; mesure alternée des deux côtés.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <utility>
#include <string>
#include <vector>

#include <curl/curl.h>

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

// Médianes (secondes) de `nous` et de `pair` mesurés en alternance, `n` fois chacun après un tour
// d'échauffement, pour que la charge de la machine pèse pareil sur les deux. Avec BENCH_DETAIL dans
// l'environnement, imprime aussi les deux temps.
inline std::pair<double, double> medianes_alternees(const std::function<void()>& nous, const std::function<void()>& pair,
                                                    int n = 21) {
  nous();
  pair();
  std::vector<double> a, b;
  auto chrono = [](const std::function<void()>& f) {
    const auto d = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - d).count();
  };
  for (int i = 0; i < n; ++i) {
    a.push_back(chrono(nous));
    b.push_back(chrono(pair));
  }
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  if (std::getenv("BENCH_DETAIL")) std::printf("  nous=%.6fs pair=%.6fs\n", a[a.size() / 2], b[b.size() / 2]);
  return {a[a.size() / 2], b[b.size() / 2]};
}

}  // namespace velmora::bench
