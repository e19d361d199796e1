/*
 * Remembers which workspace files the user has accepted and words the refusal for the others.
 * accepter stores the digest of the text in the user's settings under the workspace path, and
 * est_accepte recomputes it and looks for the same pair, so both must build the key and the digest
 * in the same way.
 */
#include "mcp/acceptation.hpp"

#include <system_error>

#include "run_policy.hpp"
#include "socle/fichiers.hpp"
#include "socle/hachage.hpp"
#include "socle/json.hpp"
#include "socle/texte.hpp"

namespace velmora::mcp {

using Valeur = json::Valeur;

// The digest covers the text already held in f, not a fresh read of the disk, so the decision
// concerns the content the caller has in hand.
std::string empreinte(const FichierEspace& f) { return hachage::sha256_hex(f.contenu); }

bool est_accepte(const FichierEspace& f) {
  Valeur reglages;
  try {
    // A missing settings file and an unreadable one end alike: not accepted.
    if (lire_objet(chemin_config(), reglages) != EtatFichier::lisible) return false;
  } catch (const std::exception&) {
    return false;  // pas de dossier personnel : rien d'accepté
  }
  auto it = reglages.find(CLE_ACCEPTES);
  if (it == reglages.end() || !it->is_object()) return false;
  auto e = it->find(f.workspace.string());
  return e != it->end() && e->is_string() && e->get_ref<const std::string&>() == empreinte(f);
}

std::optional<std::string> accepter(const FichierEspace& f) {
  fs::path chemin;
  try {
    chemin = chemin_config();
  } catch (const std::exception&) {
    return std::string("acceptation non enregistrée : dossier personnel introuvable");
  }
  // Starting from an empty object lets a first acceptance create the settings when no file exists;
  // only an unreadable file stops the write.
  Valeur reglages = Valeur::object();
  if (lire_objet(chemin, reglages) == EtatFichier::illisible)
    return "acceptation non enregistrée : " + texte::assainir(chemin.string()) + " est illisible (fichier laissé intact)";
  Valeur& acceptes = reglages[std::string(CLE_ACCEPTES)];
  // The lookup above adds a null member when the key is absent. That null, or any other value that
  // is not an object, becomes an empty object before an entry is added.
  if (!acceptes.is_object()) acceptes = Valeur::object();
  // The same workspace path overwrites its previous digest, so one acceptance is kept per
  // workspace.
  acceptes[f.workspace.string()] = empreinte(f);
  if (auto echec = fichiers::ecrire_reglages(chemin, ::velmora::json::reglages(reglages), true))
    return "acceptation non enregistrée : " + texte::assainir(echec->texte());
  return std::nullopt;
}

std::string texte_recours(Recours r) {
  switch (r) {
    case Recours::question:
      return "tape /mcp reload : la question te sera reposée";
    case Recours::lecture_seule:
      return "lance velmora sans --read-only dans ce dossier, ou passe --yes";
    case Recours::interactif:
      break;
  }
  // Recours::interactif leaves the switch to reach this sentence, which also answers for a value
  // outside the enumeration.
  return "lance velmora en interactif dans ce dossier, ou passe --yes";
}

std::string ligne_refus(const FichierEspace& f, Recours r) {
  return texte::assainir("MCP : serveurs de " + f.chemin.string() + " non démarrés (fichier non accepté) — pour les accepter, " +
                         texte_recours(r) + ".");
}

}  // namespace velmora::mcp
