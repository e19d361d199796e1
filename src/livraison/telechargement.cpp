/*
 * Fetches release manifests and archives, and settles which manifest serves a target. resoudre
 * drives the search: it reads the site manifest, obtains a repository from the environment or from
 * that manifest, then tries the repository's release manifest before falling back to the site's.
 * Both manifests pass through telecharger_json and so through telecharger, which turns address,
 * redirect, transport, status and size failures into fixed LivraisonError messages.
 */
#include "livraison/telechargement.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "socle/http.hpp"
#include "socle/json.hpp"
#include "socle/texte.hpp"
#include "socle/tls.hpp"

namespace velmora::livraison {

using ordered_json = velmora::json::Valeur;

namespace {

std::chrono::milliseconds en_ms(double secondes) {
  return std::chrono::milliseconds(static_cast<long long>(secondes * 1000.0));
}

bool succes(long statut) { return statut >= 200 && statut < 300; }

}  // namespace

std::string telecharger(const std::string& url, std::size_t limite, double timeout,
                        const std::optional<std::string>& ca) {
  if (!http::url_sure(url)) throw LivraisonError(ERR_ADRESSE);
  http::Requete r;
  r.url = url;
  r.entetes = {{"User-Agent", "velmora"}, {"Accept", "*/*"}};
  // The same timeout serves the connection and inactivity separately; it does not limit the
  // duration of the whole transfer.
  r.delai_connexion = en_ms(timeout);
  r.delai_inactivite = en_ms(timeout);
  // Paquet d'AC du programme quand il est lisible, sinon le magasin du système ; jamais sans vérification.
  r.ca = ::velmora::_contexte_ssl(ca).ca;
  r.verifier_tls = true;
  r.suivre_redirections = true;
  r.max_redirections = 10;
  // Chaque étape passe par la règle des adresses avant d'être suivie.
  r.avant_redirection = [](const std::string& cible) { return http::url_sure(cible); };
  // Lecture bornée à `limite` + 1 octets au plus (0 veut dire « sans borne » pour le client HTTP).
  r.max_octets = std::max<std::size_t>(limite, 1);
  http::Reponse rep = http::appeler(r);
  // Tested before the general failure below so that a refused redirect keeps its own message.
  if (rep.echec == http::Echec::redirection_refusee) throw LivraisonError(ERR_REDIRECTION);
  // An oversized body is let through here so that the status is judged first: a huge error page is
  // reported as a failed download, not as a file that is too big.
  if (!rep.ok() && rep.echec != http::Echec::trop_gros) throw LivraisonError(ERR_TELECHARGEMENT);
  if (!succes(rep.statut)) throw LivraisonError(ERR_TELECHARGEMENT);
  if (!http::url_sure(rep.url_finale)) throw LivraisonError(ERR_REDIRECTION);
  // The test on the body size matters when limite is 0: max_octets is then 1, since 0 would mean
  // unbounded, and a one-byte body must still be refused.
  if (rep.echec == http::Echec::trop_gros || rep.corps.size() > limite) throw LivraisonError(ERR_TROP_GROS);
  return std::move(rep.corps);
}

ordered_json telecharger_json(const std::string& url, const std::optional<std::string>& ca) {
  const std::string octets = telecharger(url, LIMITE_MANIFESTE, DELAI_MANIFESTE, ca);
  // UTF-8 strict ; une marque d'ordre des octets en tête n'est pas du JSON.
  if (!texte::utf8_valide(octets) || octets.rfind("\xEF\xBB\xBF", 0) == 0) throw LivraisonError(ERR_MANIFESTE);
  std::optional<ordered_json> v = json::parse(octets);
  // Valid JSON such as an array or a number is refused too, so callers can count on an object.
  if (!v || !v->is_object()) throw LivraisonError(ERR_MANIFESTE);
  return std::move(*v);
}

std::string _depot_depuis(const ordered_json& manifest) {
  const char* env = std::getenv("VELMORA_GITHUB_REPO");
  // An unset variable becomes the empty text, which depot_valide rejects, so unset and malformed
  // values both fall through to the manifest.
  if (std::string d = depot_valide(std::string(env != nullptr ? env : "")); !d.empty()) return d;
  if (!manifest.is_object()) return "";
  const auto cli = manifest.find("cli");
  if (cli == manifest.end() || !cli->is_object()) return "";
  const auto repo = cli->find("github_repo");
  if (repo == cli->end() || !repo->is_string()) return "";
  return depot_valide(repo->get<std::string>());
}

std::string url_manifeste_github(const std::string& depot, const std::string& base_github) {
  // Trailing slashes are removed because the path is joined with its own "/", which would
  // otherwise be doubled.
  std::string base = base_github;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base + "/" + depot + "/releases/latest/download/latest.json";
}

std::pair<ordered_json, ordered_json> resoudre(std::string_view nom_cible, const Sources& sources) {
  std::optional<LivraisonError> erreur_reseau;
  ordered_json site = ordered_json::object();
  try {
    site = telecharger_json(url_manifeste(), sources.ca);
  } catch (const LivraisonError& e) {
    // A site failure does not end the search: site stays an empty object, and the environment may
    // still name a repository.
    erreur_reseau = e;
  }
  const std::string depot = _depot_depuis(site);
  if (!depot.empty()) {
    ordered_json distant = ordered_json::object();
    try {
      distant = telecharger_json(url_manifeste_github(depot, sources.base_github), sources.ca);
    } catch (const LivraisonError& e) {
      // This replaces any earlier site error. distant stays empty, so choisir finds nothing in it
      // and the site manifest gets its turn.
      erreur_reseau = e;
    }
    if (auto asset = choisir(distant, nom_cible)) return {std::move(distant), std::move(*asset)};
  }
  if (auto asset = choisir(site, nom_cible)) return {std::move(site), std::move(*asset)};
  // The kept error is thrown only if site has no members. When the site manifest has content but
  // no usable entry for the target, a failure on the repository side is dropped and the answer is
  // ERR_AUCUNE_VERSION.
  if (erreur_reseau && site.empty()) throw *erreur_reseau;
  throw LivraisonError(ERR_AUCUNE_VERSION);
}

}  // namespace velmora::livraison
