// Relais de libcurl (voir socle/liaison.hpp) : les fonctions de libcurl qu'emploie le programme.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>

#include <cstdarg>

#include "socle/liaison.hpp"

namespace {

constexpr const char* CURL_NOMS[] = {"libcurl.so.4", "libcurl.so", nullptr};

template <class F>
F curl(const char* nom) {
  return velmora::liaison::fonction<F>(CURL_NOMS, nom);
}

}  // namespace

// `dlsym` is given the library's handle, so it finds libcurl's function and not the relay of the
// same name defined below.
#define VELMORA_RELAIS(nom) static const auto f = curl<decltype(&::nom)>(#nom)

extern "C" {

CURLcode curl_global_init(long flags) {
  VELMORA_RELAIS(curl_global_init);
  return f(flags);
}
CURL* curl_easy_init() {
  VELMORA_RELAIS(curl_easy_init);
  return f();
}
void curl_easy_cleanup(CURL* h) {
  VELMORA_RELAIS(curl_easy_cleanup);
  f(h);
}
void curl_easy_reset(CURL* h) {
  VELMORA_RELAIS(curl_easy_reset);
  f(h);
}
// Le type de la valeur suit la plage de l'option : long, pointeur (objet ou fonction), curl_off_t, blob.
CURLcode curl_easy_setopt(CURL* h, CURLoption option, ...) {
  VELMORA_RELAIS(curl_easy_setopt);
  // A variadic argument cannot be passed on as it is: it must be read with its exact type, then
  // given again to `f`, itself variadic.
  va_list ap;
  va_start(ap, option);
  CURLcode r;
  // The ranges start at 0, 10000, 30000 and 40000: `CURLOPT_TIMEOUT` (13) is read as long,
  // `CURLOPT_URL` (10002) as a pointer, `CURLOPT_INFILESIZE_LARGE` (30115) as curl_off_t. The
  // tests must stay in rising order, and callers must pass a true long, not an int, for the first
  // range.
  if (option < CURLOPTTYPE_OBJECTPOINT) r = f(h, option, va_arg(ap, long));
  else if (option < CURLOPTTYPE_OFF_T) r = f(h, option, va_arg(ap, void*));
  else if (option < CURLOPTTYPE_BLOB) r = f(h, option, va_arg(ap, curl_off_t));
  else r = f(h, option, va_arg(ap, void*));
  va_end(ap);
  return r;
}
// Toutes les informations se lisent par un pointeur.
CURLcode curl_easy_getinfo(CURL* h, CURLINFO info, ...) {
  VELMORA_RELAIS(curl_easy_getinfo);
  va_list ap;
  va_start(ap, info);
  // `void*` stands for char**, long* or another result pointer; libcurl picks the real type from
  // `info`.
  const CURLcode r = f(h, info, va_arg(ap, void*));
  va_end(ap);
  return r;
}
const char* curl_easy_strerror(CURLcode c) {
  VELMORA_RELAIS(curl_easy_strerror);
  return f(c);
}
void curl_free(void* p) {
  VELMORA_RELAIS(curl_free);
  f(p);
}
CURLM* curl_multi_init() {
  VELMORA_RELAIS(curl_multi_init);
  return f();
}
CURLMcode curl_multi_cleanup(CURLM* m) {
  VELMORA_RELAIS(curl_multi_cleanup);
  return f(m);
}
CURLMcode curl_multi_add_handle(CURLM* m, CURL* h) {
  VELMORA_RELAIS(curl_multi_add_handle);
  return f(m, h);
}
CURLMcode curl_multi_remove_handle(CURLM* m, CURL* h) {
  VELMORA_RELAIS(curl_multi_remove_handle);
  return f(m, h);
}
CURLMcode curl_multi_perform(CURLM* m, int* en_cours) {
  VELMORA_RELAIS(curl_multi_perform);
  return f(m, en_cours);
}
CURLMcode curl_multi_poll(CURLM* m, struct curl_waitfd extra[], unsigned int n, int delai_ms, int* nb) {
  VELMORA_RELAIS(curl_multi_poll);
  return f(m, extra, n, delai_ms, nb);
}
// The message belongs to the multi handle and does not survive the removal of its easy handle, so
// its result must be copied first.
CURLMsg* curl_multi_info_read(CURLM* m, int* restants) {
  VELMORA_RELAIS(curl_multi_info_read);
  return f(m, restants);
}
// Returns the list's head, or null on failure with the old list intact, so keep `l` until the
// result is checked.
struct curl_slist* curl_slist_append(struct curl_slist* l, const char* s) {
  VELMORA_RELAIS(curl_slist_append);
  return f(l, s);
}
void curl_slist_free_all(struct curl_slist* l) {
  VELMORA_RELAIS(curl_slist_free_all);
  f(l);
}
CURLU* curl_url() {
  VELMORA_RELAIS(curl_url);
  return f();
}
void curl_url_cleanup(CURLU* u) {
  VELMORA_RELAIS(curl_url_cleanup);
  f(u);
}
CURLUcode curl_url_get(CURLU* u, CURLUPart partie, char** valeur, unsigned int drapeaux) {
  VELMORA_RELAIS(curl_url_get);
  return f(u, partie, valeur, drapeaux);
}
CURLUcode curl_url_set(CURLU* u, CURLUPart partie, const char* valeur, unsigned int drapeaux) {
  VELMORA_RELAIS(curl_url_set);
  return f(u, partie, valeur, drapeaux);
}

}  // extern "C"
