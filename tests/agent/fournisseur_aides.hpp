// Aides des tests des fournisseurs : noms des outils de test d'usage courant, forme écrite d'une valeur,
// outil partagé, URL sans écoute, et un environnement cloud isolé (HOME temporaire, coffre en fichier,
// aucune variable cloud héritée). Un test les reçoit tous par « using namespace aides_fournisseur ».
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "agent/outil.hpp"
#include "fakes/serveur_http.hpp"
#include "outils/fixtures.hpp"
#include "socle/json.hpp"

namespace velmora::aides_fournisseur {

namespace fs = std::filesystem;
using ordered_json = velmora::json::Valeur;
using test::DossierTemp;
using test::FauxServeurHttp;
using test::HomeTemp;
using test::lire_fichier;
using test::Morceau;
using test::ReponseScriptee;
using test::VariablesEnv;

inline std::string forme(const json::Valeur& v) { return json::dumps(v); }

inline OutilPtr outil(Outil o) { return std::make_shared<const Outil>(std::move(o)); }

// URL d'un port où plus rien n'écoute.
inline std::string url_refusee() {
  test::FauxServeurHttp s;
  return s.url();
}

// HOME temporaire, coffre en fichier, aucune variable cloud héritée.
struct EnvCloud {
  test::HomeTemp home;
  test::VariablesEnv env;
  EnvCloud() {
    env.poser("VELMORA_SECRET_STORE", "file");
    for (const char* k : {"VELMORA_CLOUD_URL", "VELMORA_CLOUD_TOKEN", "VELMORA_CLOUD_TIMEOUT"}) env.retirer(k);
  }
};

}  // namespace velmora::aides_fournisseur
