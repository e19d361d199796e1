// Configuration des serveurs MCP : les deux fichiers `mcp.json` (utilisateur et espace de travail),
// leur lecture, leur fusion, la validation d'une entrée et la réécriture d'un fichier.
// Le module ne garde aucun état : chaque appel relit les fichiers.
#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "socle/json.hpp"

namespace velmora::mcp {

namespace fs = std::filesystem;
using Entree = json::Valeur;    // une entrée de serveur (objet JSON)
using Serveurs = json::Valeur;  // nom de serveur → entrée, dans l'ordre

// Clé de premier niveau qui liste les serveurs.
inline constexpr std::string_view _CLE_SERVEURS = "mcpServers";

// Échec de validation : son texte (français) est montré tel quel à l'utilisateur.
class ErreurValidation : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Fichier cible existant mais illisible (JSON invalide, octets non UTF-8, premier niveau qui n'est
// pas un objet…) : la modification est refusée pour ne pas écraser son contenu.
class FichierIllisible : public ErreurValidation {
 public:
  explicit FichierIllisible(const fs::path& chemin);
  fs::path chemin;
};

// Serveur absent des deux fichiers (`definir_enabled`) ; `what()` et `nom` donnent le nom nettoyé.
class ServeurIntrouvable : public std::runtime_error {
 public:
  explicit ServeurIntrouvable(const std::string& nom) : std::runtime_error(nom), nom(nom) {}
  std::string nom;
};

// Chemin du fichier de l'utilisateur : ~/.velmora/mcp.json.
fs::path chemin_global();
// Chemin du fichier de l'espace : <espace résolu>/.velmora/mcp.json ; absent sans espace.
// Un texte vide désigne le dossier courant.
std::optional<fs::path> chemin_workspace(const std::optional<std::string>& workspace);

// Identifiant en minuscules fait de lettres et chiffres ASCII et de « _ » isolés, jamais vide,
// ne commençant jamais par un chiffre (« My Server! » → « my_server », « 123abc » → « x_123abc »).
std::string normaliser_nom(std::string_view nom);

// Configuration fusionnée : les serveurs du fichier de l'utilisateur, puis ceux du fichier de
// l'espace (une entrée de même nom remplace celle de l'utilisateur en entier, à sa place).
// Ne lève jamais : un fichier absent ou illisible ne liste aucun serveur.
Serveurs charger_serveurs(const std::optional<std::string>& workspace = std::nullopt);

// Le fichier de l'espace tel qu'il a été lu une fois : son texte exact (celui que l'on accepte) et les
// serveurs qu'il déclare.
struct FichierEspace {
  fs::path workspace;   // l'espace, liens résolus
  fs::path chemin;      // <espace>/.velmora/mcp.json
  std::string contenu;  // les octets lus
  Serveurs serveurs;    // les serveurs tirés de ces octets (objet vide quand il est illisible)
};

// Lit le fichier de l'espace une seule fois. Absent sans espace, quand le fichier n'existe pas, ou quand
// c'est le fichier de l'utilisateur lui-même (l'espace est le dossier personnel) : celui-là n'est
// jamais un fichier d'espace à accepter. Ne lève jamais pour un fichier illisible (aucun serveur).
std::optional<FichierEspace> lire_fichier_espace(const std::optional<std::string>& workspace);

// Vrai quand `chemin` désigne le fichier de l'utilisateur (même chemin une fois les liens résolus, ou
// même fichier). Ne lève jamais : sans dossier personnel, faux.
bool est_fichier_utilisateur(const fs::path& chemin);

// Vrai quand au moins un des serveurs est activé (il y a alors quelque chose à démarrer).
bool demarre_quelque_chose(const Serveurs& serveurs);

// Les serveurs du fichier de l'utilisateur seuls.
Serveurs serveurs_globaux();

// `base` puis `dessus` : une entrée de même nom de `dessus` remplace celle de `base` en entier, à sa place.
Serveurs fusionner(Serveurs base, const Serveurs& dessus);

// Forme validée et normalisée d'une entrée.
// Exceptions : ErreurValidation (« config serveur invalide », « args doit être une liste »…).
Entree valider_entree(const Entree& cfg);

// Seule règle du transport d'une entrée : un `url`, pris en texte et sans blancs autour, non vide fait
// un serveur HTTP (même avec un `command`) ; sinon c'est un serveur stdio. Rend cette URL, ou rien
// pour un serveur stdio.
std::optional<std::string> url_http(const Entree& entree);

// Vrai sauf quand `enabled` est présent et de valeur de vérité fausse (false, null, 0, "", [], {}).
bool serveur_active(const Entree& cfg);

// Options communes des fonctions d'édition.
struct Cible {
  std::optional<std::string> workspace;  // l'espace de travail (absent : aucun)
  bool dans_workspace = false;           // vrai : fichier de l'espace ; faux : fichier de l'utilisateur
};

// Valide `cfg` et l'enregistre sous `nom` dans le fichier cible (ajout ou remplacement à sa place).
// Sortie : le chemin écrit.
// Exceptions : ErreurValidation (dont FichierIllisible) ; std::filesystem::filesystem_error si
//   l'écriture échoue.
// Effets de bord : crée le dossier ; le fichier de l'utilisateur est privé (0600, dossier 0700) ;
//   écriture atomique.
fs::path sauver_serveur(std::string_view nom, const Entree& cfg, const Cible& cible = {});

// Retire `nom` du fichier cible. Sortie : le chemin écrit ; absent (rien d'écrit) quand le fichier
// cible ne le liste pas. Exceptions : comme `sauver_serveur`.
std::optional<fs::path> retirer_serveur(std::string_view nom, const Cible& cible = {});

// Règle `enabled` du serveur `nom` dans le fichier cible ; un serveur listé seulement par la
// configuration fusionnée y est copié en entier. Sortie : le chemin écrit.
// Exceptions : ServeurIntrouvable ; ErreurValidation ; échec d'écriture.
fs::path definir_enabled(std::string_view nom, bool enabled, const Cible& cible = {});

// Lecture d'un fichier de réglages JSON : absent (ou fait de blancs), objet lu, ou illisible (pas un
// fichier ordinaire, octets non UTF-8, JSON invalide, premier niveau qui n'est pas un objet).
enum class EtatFichier { absent, lisible, illisible };
EtatFichier lire_objet(const fs::path& chemin, json::Valeur& objet);

// --- Fonctions internes, exposées pour les tests ---------------------------------------------

// Lecture d'un fichier : l'objet de premier niveau, ou un objet vide.
json::Valeur _lire_fichier(const fs::path& chemin);
// Liste des serveurs d'un objet de premier niveau (noms nettoyés, entrées non objets sautées).
Serveurs _serveurs_depuis(const json::Valeur& data);
// Écrit `serveurs` sous `mcpServers`, indenté de deux espaces, avec une fin de ligne finale.
void _ecrire(const fs::path& chemin, const Serveurs& serveurs);

}  // namespace velmora::mcp
