#include "mcp/fils_http.hpp"

#include <algorithm>
#include <cmath>
#include <csignal>
#include <thread>

#include <pthread.h>

#include "mcp/message_json.hpp"
#include "socle/texte.hpp"

namespace velmora::mcp {

using namespace std::chrono;

namespace {

constexpr auto DELAI_CONNEXION = seconds(30);
constexpr auto DELAI_FIN_DE_SESSION = seconds(5);
// Réponse à la fin de session jetée : rien n'en est gardé au-delà d'un petit corps.
constexpr std::size_t MAX_CORPS_FIN_DE_SESSION = 64 * 1024;
// Sans échéance donnée, une reprise s'arrête au bout de ce temps.
constexpr auto ECHEANCE_PAR_DEFAUT = seconds(120);
// Un transfert (requête, reprise) va un peu au-delà de l'échéance de l'appel : l'attente de l'appelant,
// bornée par la même échéance, a alors déjà pris fin et rapporte elle-même le délai dépassé.
constexpr auto MARGE_TRANSFERT = seconds(1);
// Reconnexions sans le moindre progrès avant d'abandonner (reprise, flux autonome).
constexpr int MAX_ECHECS = 2;
// Délai de reconnexion sans `retry` du serveur : 1 s, puis ×1,5 à chaque échec, au plus 30 s.
constexpr auto PAUSE_INITIALE = milliseconds(1000);
constexpr auto PAUSE_MAX = seconds(30);
// Un flux autonome resté ouvert au moins ce temps compte comme un progrès, même sans événement.
constexpr auto DUREE_FLUX_UTILE = seconds(30);
// Période de vérification d'un drapeau d'arrêt pendant une pause.
constexpr auto PERIODE_ARRET = milliseconds(25);
// Redirections suivies par requête (vers la même origine seulement).
constexpr int MAX_REDIRECTIONS = 3;

// Une requête vers le serveur : ses redirections vers la même origine sont suivies quand elles gardent
// la méthode et le corps (307, 308 ; 301/302 pour un GET) ; une autre origine est refusée, si bien que
// ni les en-têtes ni le jeton ne la quittent.
http::Requete requete_vers(const Commun& k, const char* methode, const http::Entetes& entetes) {
  http::Requete r;
  r.methode = methode;
  r.url = k.url;
  r.ca = k.ca;
  r.entetes = entetes;
  r.delai_connexion = DELAI_CONNEXION;
  r.suivre_redirections = true;
  r.garder_methode = true;
  r.max_redirections = MAX_REDIRECTIONS;
  r.avant_redirection = [url = k.url](const std::string& cible) { return http::meme_origine(url, cible); };
  return r;
}

// Pause avant une reconnexion : `retry` du serveur, sinon 1 s × 1,5^échecs, au plus 30 s.
milliseconds pause_avant(std::optional<long> retry, int echecs) {
  if (retry) return milliseconds(std::max(0L, *retry));
  double ms = static_cast<double>(PAUSE_INITIALE.count()) * std::pow(1.5, echecs);
  return milliseconds(static_cast<long long>(std::min(ms, static_cast<double>(milliseconds(PAUSE_MAX).count()))));
}

// Attend `duree` sauf si `arret` est levé entre-temps ; faux dans ce cas.
bool pauser(const std::atomic<bool>& arret, milliseconds duree) {
  const auto fin = steady_clock::now() + duree;
  while (!arret.load()) {
    auto reste = fin - steady_clock::now();
    if (reste <= steady_clock::duration::zero()) return true;
    std::this_thread::sleep_for(std::min<steady_clock::duration>(reste, PERIODE_ARRET));
  }
  return false;
}

// Fils de travail : nommés, et sans SIGPIPE (une écriture sur une connexion fermée échoue, simplement).
void preparer_fil() {
  ::pthread_setname_np(::pthread_self(), "velmora-mcp-h");
  sigset_t bloques;
  sigemptyset(&bloques);
  sigaddset(&bloques, SIGPIPE);
  ::pthread_sigmask(SIG_BLOCK, &bloques, nullptr);
}

bool succes(const Echange& e) { return e.reponse.ok() && e.reponse.statut >= 200 && e.reponse.statut < 300; }

// Le serveur ne connaît plus la session envoyée : 404, ou 400 dont le message parle de session.
bool session_inconnue(const Echange& e) {
  if (!e.reponse.ok()) return false;
  if (e.reponse.statut == 404) return true;
  if (e.reponse.statut != 400) return false;
  return texte::minuscules(message_erreur_http(e.reponse.corps)).find("session") != std::string::npos;
}

std::string texte_echec_http(const Echange& e) {
  if (!e.reponse.ok()) return "erreur HTTP : " + e.reponse.cause;
  std::string t = "erreur HTTP " + std::to_string(e.reponse.statut);
  std::string m = message_erreur_http(e.reponse.corps);
  if (!m.empty()) t += " : " + m;
  return t;
}

// Reprend par GET + Last-Event-ID le flux d'une requête coupé avant sa réponse.
Resultat reprendre(Travail& t, http::Connexion& c, const Commun& k, const Echange& coupe) {
  Registre& reg = *k.registre;
  auto repondu = [&](const Echange& e) { return e.reponse_vue || !reg.attendue(*t.id); };
  std::string dernier = coupe.dernier_id;
  std::optional<long> retry = coupe.retry ? coupe.retry : reg.retry();
  const Echeance limite = (t.limite ? *t.limite : steady_clock::now() + ECHEANCE_PAR_DEFAUT) + MARGE_TRANSFERT;
  int echecs = 0;
  for (;;) {
    auto pause = pause_avant(retry, echecs);
    if (steady_clock::now() + pause >= limite) return Resultat::rate(REPONSE_ABSENTE);
    if (!pauser(*t.arret, pause)) break;
    http::Requete r = requete_vers(k, "GET", t.entetes);
    r.entetes.emplace_back("Accept", "text/event-stream");
    r.entetes.emplace_back("Last-Event-ID", dernier);
    r.delai = duration_cast<milliseconds>(limite - steady_clock::now());
    r.annulation = t.arret.get();
    OptionsEchange o;
    o.attendu = t.id;
    o.arreter_a_la_reponse = true;
    o.livrer = k.livrer;
    Echange e = echanger(c, std::move(r), reg, o);
    if (repondu(e)) return Resultat::reussite();
    if (t.arret->load()) break;
    if (e.trop_gros) return Resultat::rate(MESSAGE_TROP_GROS);
    if (e.retry) retry = e.retry;
    if (succes(e) && !e.dernier_id.empty() && e.dernier_id != dernier) {
      dernier = e.dernier_id;  // des événements sont passés : on repart de là
      echecs = 0;
      continue;
    }
    // Refus du serveur (GET non offert, session inconnue…) : aucun chemin de retour.
    if (e.reponse.ok() && e.reponse.statut >= 400 && e.reponse.statut < 500) return Resultat::rate(REPONSE_ABSENTE);
    if (++echecs >= MAX_ECHECS) return Resultat::rate(REPONSE_ABSENTE);
  }
  if (!reg.attendue(*t.id)) return Resultat::reussite();
  return Resultat::rate(CONNEXION_FERMEE);
}

// Envoie un message (ou la fin de session) et lit ce qui revient, reprise comprise.
Resultat executer(Travail& t, http::Connexion& c, const Commun& k) {
  http::Requete r = requete_vers(k, t.fin_de_session ? "DELETE" : "POST", t.entetes);
  r.annulation = t.arret.get();
  if (t.fin_de_session) {
    r.delai = DELAI_FIN_DE_SESSION;
    r.max_corps = MAX_CORPS_FIN_DE_SESSION;
    http::appeler(c, r);  // son échec ne change rien
    return Resultat::reussite();
  }
  // L'appelant cesse d'attendre à l'échéance : le transfert s'arrête peu après (comme une reprise).
  if (t.limite) r.delai = duration_cast<milliseconds>(*t.limite + MARGE_TRANSFERT - steady_clock::now());
  r.entetes.emplace_back("Content-Type", "application/json");
  r.entetes.emplace_back("Accept", "application/json, text/event-stream");
  r.corps = t.corps;
  OptionsEchange o;
  o.attendu = t.id;
  o.capture = t.capture;
  o.livrer = k.livrer;
  if (t.methode == "initialize") o.session = k.session;  // l'id de session vient avec InitializeResult
  Registre& reg = *k.registre;
  Echange e = echanger(c, std::move(r), reg, o);
  if (t.capture && e.capturee) {
    Resultat res;
    res.capturee = std::move(e.capturee);
    return res;
  }
  if (t.id && (e.reponse_vue || !reg.attendue(*t.id))) return Resultat::reussite();
  if (t.arret->load()) return Resultat::rate(CONNEXION_FERMEE);
  if (e.trop_gros) return Resultat::rate(MESSAGE_TROP_GROS);
  const bool a_reprendre = t.id && !e.dernier_id.empty();
  if (!e.reponse.ok()) return a_reprendre ? reprendre(t, c, k, e) : Resultat::rate(texte_echec_http(e));
  if (!succes(e)) {
    if (t.session && !t.interne && session_inconnue(e))
      return {Resultat::Sorte::session_expiree, texte_echec_http(e), {}};
    return Resultat::rate(texte_echec_http(e));
  }
  if (!t.id && !t.capture) return Resultat::reussite();
  if (e.corps_invalide) return Resultat::rate("réponse MCP invalide");
  if (a_reprendre) return reprendre(t, c, k, e);
  return Resultat::rate(REPONSE_ABSENTE);
}

}  // namespace

std::shared_ptr<Ouvrier> Ouvrier::lancer(std::shared_ptr<const Commun> commun, Rendre rendre,
                                         std::function<void()> fin) {
  auto o = std::make_shared<Ouvrier>();
  std::thread([o, commun = std::move(commun), rendre = std::move(rendre), fin = std::move(fin)] {
    preparer_fil();
    {
      http::Connexion connexion;
      for (;;) {
        std::shared_ptr<Travail> t;
        {
          std::unique_lock l(o->_m);
          o->_cv.wait(l, [&] { return o->_travail || o->_arret; });
          if (!o->_travail) break;
          t = std::move(o->_travail);
          o->_travail.reset();
        }
        Resultat r = executer(*t, connexion, *commun);
        rendre(o, std::move(t), std::move(r));
      }
    }
    fin();
  }).detach();
  return o;
}

void Ouvrier::confier(std::shared_ptr<Travail> t) {
  {
    std::lock_guard l(_m);
    _travail = std::move(t);
  }
  _cv.notify_one();
}

void Ouvrier::arreter() {
  {
    std::lock_guard l(_m);
    _arret = true;
  }
  _cv.notify_one();
}

std::shared_ptr<FluxAutonome> FluxAutonome::lancer(std::shared_ptr<const Commun> commun, http::Entetes entetes,
                                                   std::function<void()> issue, std::function<void()> fin) {
  auto f = std::make_shared<FluxAutonome>();
  std::thread([f, commun = std::move(commun), entetes = std::move(entetes), issue = std::move(issue),
               fin = std::move(fin)] {
    preparer_fil();
    bool signalee = false;
    auto une_fois = [&] {
      if (!signalee && issue) issue();
      signalee = true;
    };
    f->_tourner(*commun, entetes, une_fois);
    une_fois();
    fin();
  }).detach();
  return f;
}

void FluxAutonome::_tourner(const Commun& k, const http::Entetes& entetes, const std::function<void()>& issue) {
  http::Connexion c;
  std::string dernier;
  int echecs = 0;
  while (!_arret.load()) {
    http::Requete r = requete_vers(k, "GET", entetes);
    r.entetes.emplace_back("Accept", "text/event-stream");
    if (!dernier.empty()) r.entetes.emplace_back("Last-Event-ID", dernier);
    r.annulation = &_arret;
    OptionsEchange o;
    o.livrer = k.livrer;
    o.sur_statut = [&](long) { issue(); };
    const auto debut = steady_clock::now();
    Echange e = echanger(c, std::move(r), *k.registre, o);
    issue();
    if (_arret.load()) break;
    // 405 : pas de flux offert ; tout autre refus (session inconnue…) : inutile d'insister.
    if (e.reponse.ok() && e.reponse.statut >= 400 && e.reponse.statut < 500) break;
    bool progres = false;
    if (succes(e) && !e.trop_gros) {
      if (!e.dernier_id.empty()) dernier = e.dernier_id;
      progres = e.evenements > 0 || steady_clock::now() - debut >= DUREE_FLUX_UTILE;
    }
    echecs = progres ? 0 : echecs + 1;
    if (echecs > MAX_ECHECS) break;
    if (!pauser(_arret, pause_avant(e.retry ? e.retry : k.registre->retry(), echecs))) break;
  }
}

}  // namespace velmora::mcp
