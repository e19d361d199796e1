#include "socle/http.hpp"
#include "socle/erreurs_transfert.hpp"
#include "socle/texte.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>

namespace velmora::http {

struct AccesConnexion {
  static CURL* facile(Connexion& c) { return static_cast<CURL*>(c._facile); }
  static CURLM* multiple(Connexion& c) { return static_cast<CURLM*>(c._multiple); }
};

namespace {

using Horloge = std::chrono::steady_clock;

// Période de réveil de la boucle de transfert : latence maximale d'une annulation.
constexpr int PERIODE_MS = 25;

void initialiser_curl() {
  static std::once_flag fait;
  std::call_once(fait, [] { curl_global_init(CURL_GLOBAL_ALL); });
}

std::string minuscules(std::string_view s) {
  std::string r(s);
  for (auto& c : r) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return r;
}

bool egal_sans_casse(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string_view rogner(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

bool est_redirection(long statut) {
  return statut == 301 || statut == 302 || statut == 303 || statut == 307 || statut == 308;
}

// La règle du changement de méthode, seule écrite : suivre cette redirection fait-il de la requête un
// GET sans corps ? 303, sauf pour GET et HEAD (qui restent ce qu'ils sont) ; 301 et 302 après un POST.
bool change_de_methode(long statut, std::string_view methode) {
  if (statut == 303) return methode != "GET" && methode != "HEAD";
  return (statut == 301 || statut == 302) && methode == "POST";
}

// Parties d'une URL analysée par curl ; vide si l'URL ne s'analyse pas.
struct Url {
  std::string schema, hote, port, chemin;
};

std::optional<Url> analyser(const std::string& url) {
  CURLU* u = curl_url();
  if (!u) return std::nullopt;
  std::optional<Url> r;
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    Url x;
    auto part = [&](CURLUPart p, std::string& dest, unsigned drapeaux) {
      char* v = nullptr;
      if (curl_url_get(u, p, &v, drapeaux) == CURLUE_OK && v) dest = v;
      curl_free(v);
    };
    part(CURLUPART_SCHEME, x.schema, 0);
    part(CURLUPART_HOST, x.hote, 0);
    part(CURLUPART_PORT, x.port, CURLU_DEFAULT_PORT);
    part(CURLUPART_PATH, x.chemin, 0);
    x.schema = minuscules(x.schema);
    x.hote = minuscules(x.hote);
    r = x;
  }
  curl_url_cleanup(u);
  return r;
}

// URL montrable dans un message : sans identifiants ni chaîne de requête (qui peuvent porter un secret).
std::string url_montrable(const std::string& url) {
  auto u = analyser(url);
  if (!u) return "(URL invalide)";
  std::string r = u->schema + "://" + u->hote;
  if (!u->port.empty() && !((u->schema == "http" && u->port == "80") || (u->schema == "https" && u->port == "443")))
    r += ":" + u->port;
  r += u->chemin;
  return r;
}

enum class Arret { aucun, annule, trop_gros, demande, inactivite, exception };

// État d'un appel, partagé avec les rappels de curl (tous sur le fil de l'appel).
struct Etat {
  const Requete* req = nullptr;
  Reponse* rep = nullptr;
  const std::function<bool(std::string_view)>* puits = nullptr;  // absent : corps gardé en mémoire
  std::string_view methode;    // méthode du saut en cours
  // Réponse en cours (redirections comprises).
  long statut = 0;
  Entetes entetes;
  bool a_location = false;
  bool redirection = false;    // réponse en cours : une redirection que l'on va suivre (corps ignoré)
  bool vers_puits = false;     // corps de la réponse finale livré au puits
  std::size_t recu = 0;        // octets du corps final
  Accumulateur corps;          // corps gardé pour la réponse (hors puits), borné par `max_corps`
  std::size_t borne = 0;       // la borne dépassée (arrêt « trop_gros »)
  Arret arret = Arret::aucun;
  std::exception_ptr exception;  // levée par un rappel de l'appelant : relancée une fois curl quitté
  Horloge::time_point activite;
};

bool doit_arreter(Etat& e) {
  if (e.arret != Arret::aucun) return true;
  if (e.req->annulation && e.req->annulation->load()) {
    e.arret = Arret::annule;
    return true;
  }
  if (e.req->delai_inactivite && Horloge::now() - e.activite > *e.req->delai_inactivite) {
    e.arret = Arret::inactivite;
    return true;
  }
  return false;
}

std::size_t sur_entete(char* tampon, std::size_t taille, std::size_t n, void* ptr) {
  auto& e = *static_cast<Etat*>(ptr);
  std::size_t total = taille * n;
  e.activite = Horloge::now();
  std::string_view ligne(tampon, total);
  if (ligne.substr(0, 5) == "HTTP/") {
    e.statut = 0;
    e.entetes.clear();
    e.a_location = false;
    e.redirection = false;
    auto esp = ligne.find(' ');
    if (esp != std::string_view::npos) {
      auto reste = ligne.substr(esp + 1);
      long s = 0;
      for (char c : reste.substr(0, 3))
        if (std::isdigit(static_cast<unsigned char>(c))) s = s * 10 + (c - '0');
      e.statut = s;
    }
    return total;
  }
  if (rogner(ligne).empty()) {
    if (e.statut < 200) return total;  // réponse intermédiaire (100 Continue…)
    e.redirection = e.req->suivre_redirections && est_redirection(e.statut) && e.a_location &&
                    !(e.req->garder_methode && change_de_methode(e.statut, e.methode));
    if (!e.redirection) {
      e.rep->statut = e.statut;
      e.rep->entetes = e.entetes;
      e.vers_puits = e.puits && e.statut >= 200 && e.statut < 300;
      if (e.req->sur_entetes) {
        // Une exception ne doit jamais traverser libcurl : elle est gardée et le transfert interrompu.
        try {
          e.req->sur_entetes(e.statut, e.rep->entetes);
        } catch (...) {
          e.exception = std::current_exception();
          e.arret = Arret::exception;
          return 0;
        }
      }
    }
    return total;
  }
  auto deux_points = ligne.find(':');
  if (deux_points == std::string_view::npos) return total;
  std::string nom = minuscules(rogner(ligne.substr(0, deux_points)));
  if (nom == "location") e.a_location = true;
  e.entetes.emplace_back(std::move(nom), std::string(rogner(ligne.substr(deux_points + 1))));
  return total;
}

std::size_t sur_corps(char* tampon, std::size_t taille, std::size_t n, void* ptr) {
  auto& e = *static_cast<Etat*>(ptr);
  std::size_t total = taille * n;
  e.activite = Horloge::now();
  if (e.redirection) return total;
  if (doit_arreter(e)) return 0;
  if (e.req->max_octets && e.recu + total > e.req->max_octets) {
    e.borne = e.req->max_octets;
    e.arret = Arret::trop_gros;
    return 0;
  }
  if (!e.vers_puits && !e.corps.ajouter(std::string_view(tampon, total))) {
    e.borne = e.req->max_corps;
    e.arret = Arret::trop_gros;
    return 0;
  }
  e.recu += total;
  if (e.vers_puits) {
    try {
      if (!(*e.puits)(std::string_view(tampon, total))) {
        e.arret = Arret::demande;
        return 0;
      }
    } catch (...) {
      e.exception = std::current_exception();
      e.arret = Arret::exception;
      return 0;
    }
  }
  return total;
}

int sur_progression(void* ptr, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return doit_arreter(*static_cast<Etat*>(ptr)) ? 1 : 0;
}

// Texte français de l'échec, suivi du détail de curl (en anglais, tel que les appelants le cherchent).
void echouer(Reponse& rep, Echec echec, const std::string& message) {
  rep.echec = echec;
  rep.message = message;
  rep.cause = message;
}

void classer(Reponse& rep, CURLcode code, const char* detail_curl, long erreur_systeme) {
  std::string detail = detail_curl && *detail_curl ? detail_curl : curl_easy_strerror(code);
  if (erreur_systeme != 0) {
    detail += " (";
    detail += std::strerror(static_cast<int>(erreur_systeme));
    detail += ')';
  }
  if (erreurs_transfert::echec_tls(code)) {
    echouer(rep, Echec::tls, "échec TLS : " + detail);
  } else switch (code) {
    case CURLE_COULDNT_CONNECT:
      if (erreur_systeme == ECONNREFUSED)
        echouer(rep, Echec::connexion, "connexion refusée : " + detail);
      else if (erreur_systeme == ETIMEDOUT)
        echouer(rep, Echec::delai, "délai de connexion dépassé : " + detail);
      else
        echouer(rep, Echec::connexion, "connexion impossible : " + detail);
      break;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      echouer(rep, Echec::connexion, "hôte introuvable : " + detail);
      break;
    case CURLE_OPERATION_TIMEDOUT:
      echouer(rep, Echec::delai, "délai dépassé : " + detail);
      break;
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
      echouer(rep, Echec::connexion, "connexion interrompue : " + detail);
      break;
    default:
      echouer(rep, Echec::autre, "échec de l'appel HTTP : " + detail);
  }
  rep.cause = erreurs_transfert::cause(code, erreur_systeme);
}

// Corps d'une requête : morceaux lus dans l'ordre par curl, sans recopie préalable.
struct Corps {
  std::vector<std::string_view> morceaux;
  curl_off_t total = 0;
  std::size_t i = 0, pos = 0;  // morceau et position de lecture

  void rembobiner() { i = pos = 0; }
};

std::size_t lire_corps(char* tampon, std::size_t taille, std::size_t n, void* ptr) {
  auto& c = *static_cast<Corps*>(ptr);
  const std::size_t place = taille * n;
  std::size_t ecrit = 0;
  while (ecrit < place && c.i < c.morceaux.size()) {
    const std::string_view m = c.morceaux[c.i];
    const std::size_t k = std::min(place - ecrit, m.size() - c.pos);
    std::memcpy(tampon + ecrit, m.data() + c.pos, k);
    ecrit += k;
    c.pos += k;
    if (c.pos == m.size()) {
      ++c.i;
      c.pos = 0;
    }
  }
  return ecrit;
}

int chercher_corps(void* ptr, curl_off_t decalage, int origine) {
  auto& c = *static_cast<Corps*>(ptr);
  if (origine != SEEK_SET || decalage < 0 || decalage > c.total) return CURL_SEEKFUNC_CANTSEEK;
  c.rembobiner();
  auto reste = static_cast<std::size_t>(decalage);
  while (c.i < c.morceaux.size() && reste >= c.morceaux[c.i].size() - c.pos) {
    reste -= c.morceaux[c.i].size() - c.pos;
    ++c.i;
    c.pos = 0;
  }
  c.pos += reste;
  return CURL_SEEKFUNC_OK;
}

// Règle la méthode et le corps d'un saut (`corps` nul : sans corps).
void regler_methode(CURL* h, const std::string& methode, Corps* corps) {
  curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, nullptr);
  curl_easy_setopt(h, CURLOPT_NOBODY, 0L);
  curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  if (methode == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    return;
  }
  if (corps) {
    corps->rembobiner();
    if (corps->morceaux.size() == 1) {
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, corps->total);
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, corps->morceaux[0].data());
    } else {
      curl_easy_setopt(h, CURLOPT_POST, 1L);
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, nullptr);
      curl_easy_setopt(h, CURLOPT_READFUNCTION, lire_corps);
      curl_easy_setopt(h, CURLOPT_READDATA, corps);
      curl_easy_setopt(h, CURLOPT_SEEKFUNCTION, chercher_corps);
      curl_easy_setopt(h, CURLOPT_SEEKDATA, corps);
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, corps->total);
    }
  }
  if (methode != "GET" && !(methode == "POST" && corps)) curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, methode.c_str());
}

// Réglages de la poignée communs à tous les sauts d'un appel.
void regler_poignee(CURL* h, const Requete& r, Etat& e, char* detail) {
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, detail);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, sur_entete);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &e);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, sur_corps);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &e);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, sur_progression);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &e);
  if (r.delai_connexion) curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(r.delai_connexion->count()));
  if (!r.verifier_tls) {
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 0L);
  } else if (r.ca) {
    if (r.ca->rfind("-----BEGIN", 0) == 0) {
      curl_blob blob{const_cast<char*>(r.ca->data()), r.ca->size(), CURL_BLOB_COPY};
      curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &blob);
    } else {
      curl_easy_setopt(h, CURLOPT_CAINFO, r.ca->c_str());
    }
    curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
  }
}

// Ce qui change d'un saut à l'autre : adresse, méthode, corps et en-têtes.
struct Saut {
  std::string url;
  std::string methode;
  Corps* corps = nullptr;  // nul : sans corps
  Entetes entetes;
  int sauts = 0;           // redirections déjà suivies
};

// Un saut : la requête part vers `s.url` et sa réponse est lue jusqu'au bout, ou jusqu'à l'arrêt.
// Sortie : le code de fin de curl (CURLE_ABORTED_BY_CALLBACK pour un arrêt demandé).
CURLcode transferer(CURL* h, CURLM* m, const Saut& s, const Requete& r, Etat& e, char* detail,
                    Horloge::time_point debut) {
  curl_easy_setopt(h, CURLOPT_URL, s.url.c_str());
  regler_methode(h, s.methode, s.corps);
  curl_slist* liste = nullptr;
  bool type_donne = false;
  for (const auto& [k, v] : s.entetes) {
    if (egal_sans_casse(k, "content-type")) type_donne = true;
    liste = curl_slist_append(liste, (k + ": " + v).c_str());
  }
  if (s.corps && !type_donne) liste = curl_slist_append(liste, "Content-Type: application/json");
  // Un POST (PUT, PATCH) sans corps annonce un corps vide : sans longueur, un serveur peut attendre
  // un corps jusqu'à la fermeture de la connexion.
  if (!s.corps && (s.methode == "POST" || s.methode == "PUT" || s.methode == "PATCH"))
    liste = curl_slist_append(liste, "Content-Length: 0");
  liste = curl_slist_append(liste, "Expect:");
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, liste);
  if (r.delai) {
    auto reste = std::chrono::duration_cast<std::chrono::milliseconds>(*r.delai - (Horloge::now() - debut));
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, std::max<long>(1, static_cast<long>(reste.count())));
  }
  detail[0] = '\0';
  e.methode = s.methode;
  e.statut = 0;
  e.entetes.clear();
  e.redirection = false;
  e.activite = Horloge::now();

  curl_multi_add_handle(m, h);
  std::optional<CURLcode> fin;
  while (!fin) {
    int actifs = 0;
    curl_multi_perform(m, &actifs);
    int restants = 0;
    while (CURLMsg* msg = curl_multi_info_read(m, &restants))
      if (msg->msg == CURLMSG_DONE && msg->easy_handle == h) fin = msg->data.result;
    if (fin) break;
    if (doit_arreter(e)) {
      fin = CURLE_ABORTED_BY_CALLBACK;
      break;
    }
    curl_multi_poll(m, nullptr, 0, PERIODE_MS, nullptr);
  }
  curl_multi_remove_handle(m, h);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
  curl_slist_free_all(liste);
  return *fin;
}

// Issue d'un saut fini : vrai quand l'appel s'arrête là (réponse finale, arrêt, ou échec écrit dans
// `rep`) ; faux quand une redirection est à suivre. Relance l'exception d'un rappel de l'appelant.
bool saut_final(CURL* h, CURLcode fin, const Requete& r, const Etat& e, Reponse& rep, const char* detail) {
  if (e.exception) std::rethrow_exception(e.exception);
  switch (e.arret) {
    case Arret::demande:
      return true;  // l'appelant a eu ce qu'il voulait
    case Arret::annule:
      echouer(rep, Echec::annule, "appel annulé");
      return true;
    case Arret::trop_gros:
      echouer(rep, Echec::trop_gros, "réponse trop grosse : plus de " + std::to_string(e.borne) + " octets");
      return true;
    case Arret::inactivite:
      echouer(rep, Echec::delai,
              "délai dépassé : aucune donnée reçue depuis " + std::to_string(r.delai_inactivite->count()) +
                  " ms (timed out)");
      rep.cause = "délai dépassé : aucune donnée reçue depuis " + std::to_string(r.delai_inactivite->count()) + " ms";
      return true;
    default:
      break;
  }
  if (fin != CURLE_OK) {
    long erreur_systeme = 0;
    curl_easy_getinfo(h, CURLINFO_OS_ERRNO, &erreur_systeme);
    classer(rep, fin, detail, erreur_systeme);
    return true;
  }
  return !e.redirection;
}

// Prépare le saut suivant vers la cible de la redirection reçue. Faux, échec écrit dans `rep`, quand
// la redirection est refusée (cible invalide, trop de sauts, refus de l'appelant).
bool rediriger(CURL* h, const Requete& r, Etat& e, Reponse& rep, Saut& s) {
  char* cible_c = nullptr;
  curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &cible_c);
  std::string cible = cible_c ? cible_c : "";
  rep.statut = e.statut;
  rep.entetes = e.entetes;
  auto u_cible = cible.empty() ? std::nullopt : analyser(cible);
  if (!u_cible || (u_cible->schema != "http" && u_cible->schema != "https")) {
    echouer(rep, Echec::redirection_refusee, "redirection refusée : cible invalide");
    return false;
  }
  if (++s.sauts > r.max_redirections) {
    echouer(rep, Echec::autre, "trop de redirections (plus de " + std::to_string(r.max_redirections) + ")");
    return false;
  }
  if (r.avant_redirection && !r.avant_redirection(cible)) {
    echouer(rep, Echec::redirection_refusee, "redirection refusée : " + url_montrable(cible));
    return false;
  }
  auto retirer = [&s](std::initializer_list<std::string_view> noms) {
    s.entetes.erase(std::remove_if(s.entetes.begin(), s.entetes.end(),
                                   [&](const auto& p) {
                                     return std::any_of(noms.begin(), noms.end(),
                                                        [&](std::string_view n) { return egal_sans_casse(p.first, n); });
                                   }),
                    s.entetes.end());
  };
  // Les éléments d'authentification ne suivent pas vers une autre origine.
  if (!meme_origine(s.url, cible)) retirer({"authorization", "cookie"});
  if (change_de_methode(e.statut, s.methode)) {
    s.methode = "GET";
    s.corps = nullptr;
    retirer({"content-type", "content-length"});
  }
  s.url = cible;
  e.corps.vider();
  return true;
}

// Un appel complet, redirections suivies à la main. Sans `gardee`, une poignée propre à l'appel ;
// avec, celle de la connexion gardée (remise à zéro avant et après, son cache de connexions reste).
Reponse executer(const Requete& r, const std::function<bool(std::string_view)>* puits, Connexion* gardee) {
  initialiser_curl();
  Reponse rep;
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> poignee(nullptr, curl_easy_cleanup);
  std::unique_ptr<CURLM, decltype(&curl_multi_cleanup)> multi(nullptr, curl_multi_cleanup);
  CURL* h = nullptr;
  CURLM* m = nullptr;
  if (gardee) {
    h = AccesConnexion::facile(*gardee);
    m = AccesConnexion::multiple(*gardee);
    if (h) curl_easy_reset(h);
  } else {
    poignee.reset(curl_easy_init());
    multi.reset(curl_multi_init());
    h = poignee.get();
    m = multi.get();
  }
  // Une poignée gardée ne retient aucun pointeur vers cet appel (tampon d'erreur, état, corps).
  struct Remise {
    CURL* h;
    ~Remise() {
      if (h) curl_easy_reset(h);
    }
  } remise{gardee ? h : nullptr};
  if (!h || !m) {
    echouer(rep, Echec::autre, "échec de l'appel HTTP : initialisation de libcurl impossible");
    return rep;
  }
  Etat e;
  e.req = &r;
  e.rep = &rep;
  e.puits = puits;
  e.corps = Accumulateur(r.max_corps);
  char detail[CURL_ERROR_SIZE];

  const auto debut = Horloge::now();
  // Le corps de la requête, jamais recopié (il peut peser des centaines de kilo-octets) ; nul sans corps.
  Corps corps_requete;
  if (r.corps) corps_requete.morceaux.push_back(*r.corps);
  else corps_requete.morceaux = r.corps_morceaux;
  for (const auto m : corps_requete.morceaux) corps_requete.total += static_cast<curl_off_t>(m.size());
  Saut s;
  s.url = r.url;
  s.methode = r.methode.empty() ? "GET" : r.methode;
  s.corps = r.corps || !r.corps_morceaux.empty() ? &corps_requete : nullptr;
  s.entetes = r.entetes;

  regler_poignee(h, r, e, detail);
  for (;;) {
    const CURLcode fin = transferer(h, m, s, r, e, detail, debut);
    char* effective = nullptr;
    curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &effective);
    rep.url_finale = effective ? effective : s.url;
    if (saut_final(h, fin, r, e, rep, detail) || !rediriger(h, r, e, rep, s)) break;
  }
  // Un corps coupé à la borne n'est pas rendu.
  if (rep.echec == Echec::trop_gros) e.corps.vider();
  rep.corps = e.corps.prendre();
  return rep;
}

}  // namespace

Connexion::Connexion() {
  initialiser_curl();
  _facile = curl_easy_init();
  _multiple = curl_multi_init();
}

Connexion::~Connexion() {
  if (_facile) curl_easy_cleanup(static_cast<CURL*>(_facile));
  if (_multiple) curl_multi_cleanup(static_cast<CURLM*>(_multiple));
}

std::optional<std::string> Reponse::entete(std::string_view nom) const {
  for (const auto& [k, v] : entetes)
    if (egal_sans_casse(k, nom)) return v;
  return std::nullopt;
}

Reponse appeler(const Requete& r) { return executer(r, nullptr, nullptr); }

Reponse appeler(Connexion& c, const Requete& r) { return executer(r, nullptr, &c); }

Reponse flux_octets(const Requete& r, const std::function<bool(std::string_view)>& sur_morceau) {
  return executer(r, &sur_morceau, nullptr);
}

Reponse flux_octets(Connexion& c, const Requete& r, const std::function<bool(std::string_view)>& sur_morceau) {
  return executer(r, &sur_morceau, &c);
}

Reponse flux_sse(const Requete& r, const std::function<bool(const Evenement&)>& sur_evenement) {
  LecteurSse lecteur;
  bool arrete = false;
  std::function<bool(std::string_view)> puits = [&](std::string_view octets) {
    if (!lecteur.ajouter(octets, sur_evenement)) arrete = true;
    return !arrete;
  };
  Reponse rep = executer(r, &puits, nullptr);
  if (rep.ok() && !arrete && rep.statut >= 200 && rep.statut < 300) lecteur.terminer(sur_evenement);
  return rep;
}

// Une ligne complète (sans sa fin de ligne) : un champ, un commentaire, ou la ligne vide qui livre
// l'événement en cours. Faux quand `f` a demandé l'arrêt ou que la borne est passée.
bool LecteurSse::_traiter_ligne(std::string_view ligne, const std::function<bool(const Evenement&)>& f) {
  if (_premier) {
    _premier = false;
    if (ligne.substr(0, 3) == BOM) ligne.remove_prefix(3);
  }
  if (ligne.empty()) return _livrer(f);
  const auto dp = ligne.find(':');
  const std::string_view champ = ligne.substr(0, dp);
  std::string_view valeur = dp == std::string_view::npos ? std::string_view() : ligne.substr(dp + 1);
  if (!valeur.empty() && valeur.front() == ' ') valeur.remove_prefix(1);
  if (champ == "data") return _ajouter_data(valeur);
  if (!_ligne_tient(ligne.size())) return false;
  if (ligne.front() == ':') return true;
  if (champ == "event") {
    _courant.event.assign(valeur);
  } else if (champ == "id") {
    if (valeur.find('\0') == std::string_view::npos) {
      _courant.id.assign(valeur);
      _id_propre = true;
    }
  } else if (champ == "retry") {
    // Des chiffres seulement, sinon le champ est ignoré.
    if (!valeur.empty() && valeur.size() <= 9 &&
        std::all_of(valeur.begin(), valeur.end(), [](char c) { return c >= '0' && c <= '9'; }))
      _retry = std::stol(std::string(valeur));
  }
  return true;
}

// Livre l'événement en cours (s'il a des données) ; ses données lui sont données, pas recopiées.
bool LecteurSse::_livrer(const std::function<bool(const Evenement&)>& f) {
  bool continuer = true;
  if (_donnees) {
    Evenement ev;
    ev.data = _data.prendre();
    ev.event = _courant.event.empty() ? std::string("message") : _courant.event;
    ev.id = _courant.id;
    ev.id_propre = _id_propre;
    continuer = f(ev);
  }
  _courant.event.clear();
  _data.vider();
  _donnees = false;
  _id_propre = false;
  return continuer;
}

bool LecteurSse::_place(std::size_t n) {
  if (_max && n > _max - _data.taille()) _trop_gros = true;
  return !_trop_gros;
}

bool LecteurSse::_ligne_tient(std::size_t n) {
  if (_max && n > _max) _trop_gros = true;
  return !_trop_gros;
}

// Une ligne `data` de plus (ou le début d'une ligne `data` qui continue) : jointe aux précédentes par
// « \n », comme l'événement la livrera.
bool LecteurSse::_ajouter_data(std::string_view valeur) {
  if (!_place(valeur.size() + (_donnees ? 1 : 0))) return false;
  if (_donnees) _data.ajouter("\n");
  _data.ajouter(valeur);
  _donnees = true;
  return true;
}

// Le début de la ligne inachevée (hors BOM) peut-il encore être celui d'un champ `data` ?
bool LecteurSse::_indecise() const {
  std::string_view t = _tampon;
  if (_premier) {
    if (t.size() < BOM.size() && BOM.substr(0, t.size()) == t) return true;  // BOM encore incomplet
    if (t.substr(0, BOM.size()) == BOM) t.remove_prefix(BOM.size());
  }
  return t.size() <= DATA.size() && DATA.substr(0, t.size()) == t;
}

// Longueur de la ligne inachevée, BOM du début du flux écarté.
std::size_t LecteurSse::_longueur_tampon() const {
  return _premier && std::string_view(_tampon).substr(0, BOM.size()) == BOM ? _tampon.size() - BOM.size()
                                                                             : _tampon.size();
}

// Suite de la ligne inachevée. Ses premiers octets disent si c'est un champ `data` : dès que sa valeur
// a commencé, ses octets vont droit dans les données de l'événement, sans passer par le tampon ; une
// autre ligne reste dans le tampon, jamais au-delà de la borne. Faux quand la borne est passée.
bool LecteurSse::_continuer_ligne(std::string_view morceau) {
  while (!morceau.empty() && !_dans_data && _indecise()) {
    _tampon.push_back(morceau.front());
    morceau.remove_prefix(1);
    std::string_view t = _tampon;
    if (_premier && t.substr(0, BOM.size()) == BOM) t.remove_prefix(BOM.size());
    // « data: » sans rien après : l'espace facultatif n'est pas encore connu.
    if (t.size() <= DATA.size() || t.substr(0, DATA.size()) != DATA) continue;
    t.remove_prefix(DATA.size());
    if (t.front() == ' ') t.remove_prefix(1);
    _premier = false;
    if (!_ajouter_data(t)) return false;
    _tampon.clear();
    _dans_data = true;
  }
  if (_dans_data) {
    if (!_place(morceau.size())) return false;
    _data.ajouter(morceau);
    return true;
  }
  if (!_ligne_tient(_longueur_tampon() + morceau.size())) return false;
  _tampon.append(morceau);
  return true;
}

bool LecteurSse::ajouter(std::string_view octets, const std::function<bool(const Evenement&)>& f) {
  // Chaque octet reçu n'est examiné qu'une fois, quelle que soit la découpe des morceaux : seule la
  // ligne inachevée est gardée, et une longue ligne `data` est copiée au fil de l'eau. Ce qui est compté
  // contre la borne ne dépend que du flux : les données de l'événement telles qu'il les livrera, et
  // chaque autre ligne pour elle seule.
  if (_trop_gros) return false;
  std::size_t pos = 0;
  while (pos < octets.size()) {
    if (_apres_cr) {
      _apres_cr = false;
      if (octets[pos] == '\n') {
        ++pos;
        continue;
      }
    }
    const auto fin = octets.find_first_of("\r\n", pos);
    const std::string_view morceau = octets.substr(pos, fin == std::string_view::npos ? fin : fin - pos);
    if (fin == std::string_view::npos) return _continuer_ligne(morceau);
    _apres_cr = octets[fin] == '\r';
    pos = fin + 1;
    bool continuer = true;
    if (_tampon.empty() && !_dans_data) {
      continuer = _traiter_ligne(morceau, f);
    } else {
      if (!_continuer_ligne(morceau)) return false;
      if (_dans_data) {
        _dans_data = false;
      } else {
        const std::string ligne = std::move(_tampon);
        _tampon.clear();
        continuer = _traiter_ligne(ligne, f);
      }
    }
    if (!continuer) return false;
  }
  return true;
}

bool LecteurSse::terminer(const std::function<bool(const Evenement&)>& f) {
  bool continuer = true;
  // Un CR final a déjà fini sa ligne : le « \n » ajouté ci-dessous n'est pas la fin d'un CR LF.
  _apres_cr = false;
  if (_dans_data || !_tampon.empty()) continuer = ajouter("\n", f);
  if (continuer && _donnees) continuer = ajouter("\n", f);
  _tampon.clear();
  _courant.event.clear();
  _data.vider();
  _donnees = false;
  _dans_data = false;
  _id_propre = false;
  _apres_cr = false;
  return continuer;
}

std::string hote_url(std::string_view url) {
  std::string_view s = url;
  if (const auto p = s.find("://"); p != std::string_view::npos) s = s.substr(p + 3);
  // L'autorité finit au premier « / », « ? » ou « # » : un « @ » placé après appartient au chemin, à la
  // requête ou au fragment, jamais aux identifiants.
  s = s.substr(0, s.find_first_of("/?#"));
  if (const auto p = s.rfind('@'); p != std::string_view::npos) s = s.substr(p + 1);
  if (!s.empty() && s[0] == '[') {
    const auto f = s.find(']');
    return f == std::string_view::npos ? std::string() : texte::minuscules(s.substr(1, f - 1));
  }
  return texte::minuscules(s.substr(0, s.find(':')));
}

bool meme_origine(const std::string& a, const std::string& b) {
  const auto ua = analyser(a);
  const auto ub = analyser(b);
  return ua && ub && ua->schema == ub->schema && ua->hote == ub->hote && ua->port == ub->port;
}

bool url_sure(std::string_view url) {
  if (url.rfind("https://", 0) == 0) return true;
  if (url.rfind("http://", 0) != 0) return false;
  const std::string h = hote_url(url);
  return h == "localhost" || h == "127.0.0.1" || h == "::1";
}

std::string encoder_url(std::string_view s) {
  static const char* hex = "0123456789ABCDEF";
  std::string r;
  r.reserve(s.size() * 3);
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      r.push_back(static_cast<char>(c));
    } else {
      r.push_back('%');
      r.push_back(hex[c >> 4]);
      r.push_back(hex[c & 15]);
    }
  }
  return r;
}

}  // namespace velmora::http
